#pragma once

// The HID controller: hands out the attached HID devices one by one, tells when the set of
// attached devices changes, and reads each taken device's input reports on a thread of
// its own, handing them to the user-interface thread one at a time.
//
// Byte numbering follows the Windows HID interfaces the handlers were written against:
// an input report always starts with its report id (0 when the device declares none) and
// the output report length counts that byte. hidraw leaves the id out for devices without
// report ids; the layer puts the 0 back, so a handler's byte numbers mean the same here.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace wk::hid {

class HidDevice;

// Called on the user-interface thread for every input report of a device, never during
// another handler: (device, report id = the report's first byte, the bytes that follow it).
using DataHandler = std::function<void(HidDevice& device, quint8 reportId, const QByteArray& data)>;

class HidDevice {
public:
    virtual ~HidDevice() = default;

    // The product string, empty when the device has none.
    virtual QString productString() const = 0;
    // The serial number string; empty when the device has none, and when it equals the
    // device's string 0 (its language list), which some devices report as their serial.
    virtual QString serialNumberString() const = 0;
    // String descriptor `index` of the USB device the HID device belongs to; empty for a
    // device without a USB parent or when the string cannot be read.
    virtual QString indexedString(int index) const = 0;

    virtual quint16 vendorId() const = 0;
    virtual quint16 productId() const = 0;
    // The USB device's release number (bcdDevice); 0 for a HID device without a USB device
    // behind it (uhid, for one), which hidraw gives no version for.
    virtual quint16 versionNumber() const = 0;

    // Length in bytes of the device's longest output report, report id byte included;
    // 0 when the device has no output report.
    virtual int outputReportLength() const = 0;
    // Whether the device could be opened for reading and writing (it is opened on first
    // need: this call, a handler or a write).
    virtual bool openedReadWrite() const = 0;
    // Whether the device is still attached.
    virtual bool attached() const = 0;

    // How many reports the device may queue while the handler is busy. hidraw's queue is
    // fixed (64 reports per open node), so on Linux this asks for nothing.
    virtual void setNumInputBuffers(int count) = 0;
    // Sets the handler; reading starts when the device is open for reading and writing.
    // An empty handler stops the reading.
    virtual void setDataHandler(DataHandler handler) = 0;
    // Writes one output report: byte 0 is the report id, the rest its data. Throws
    // std::runtime_error when it cannot be written (device gone, short write).
    virtual void writeOutputReport(const QByteArray& report) = 0;
};

class HidController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~HidController() override = default;

    // The next attached device not yet taken (marked as taken: each device is handed out
    // once), or null when none is left. A device unplugged and plugged again is new.
    virtual std::shared_ptr<HidDevice> takeNextDevice() = 0;

signals:
    // The set of attached devices changed; also sent once shortly after the controller
    // is made, through the event loop.
    void deviceChange();
};

// The real controller over hidraw (hidapi) with libudev's device notifications.
std::unique_ptr<HidController> createHidController(QObject* parent = nullptr);

}  // namespace wk::hid
