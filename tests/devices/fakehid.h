#pragma once

// A HID device and controller without hardware for the device tests: the device answers
// with the strings and numbers it is given (or throws where told to), keeps its handler
// so a test can hand it reports, and records the output reports written to it.

#include "platform/hid/hidcontroller.h"

#include <QList>
#include <deque>
#include <memory>
#include <stdexcept>

namespace wk::test {

class FakeHidDevice : public wk::hid::HidDevice {
public:
    QString product;
    QString serial;
    QString string1;  // string descriptor 1
    quint16 vendor = 0;
    quint16 productNumber = 0;
    int outputLength = 0;
    bool readWrite = true;
    bool isAttached = true;
    // Its strings and ids cannot be read.
    bool failStrings = false;
    // Its other calls throw (descriptor, capabilities, buffers, handler): a device that
    // fails while being examined.
    bool failing = false;
    // A write fails, as it does once the device is unplugged.
    bool failWrites = false;

    int inputBuffers = 0;
    wk::hid::DataHandler handler;
    int handlerSets = 0;
    QList<QByteArray> written;

    QString productString() const override { return checkStrings(product); }
    QString serialNumberString() const override { return checkStrings(serial); }
    QString indexedString(int index) const override {
        return index == 1 ? check(string1) : QString();
    }
    quint16 vendorId() const override { return checkStrings(vendor); }
    quint16 productId() const override { return checkStrings(productNumber); }
    quint16 versionNumber() const override { return checkStrings(quint16(0)); }
    int outputReportLength() const override { return check(outputLength); }
    bool openedReadWrite() const override { return check(readWrite); }
    bool attached() const override { return isAttached; }
    void setNumInputBuffers(int count) override { inputBuffers = check(count); }
    void setDataHandler(wk::hid::DataHandler h) override {
        check(0);
        handler = std::move(h);
        ++handlerSets;
    }
    void writeOutputReport(const QByteArray& report) override {
        if (failWrites || !isAttached) {
            throw std::runtime_error("HID device gone");
        }
        written.append(report);
    }

    // A report from the device: report id, then its data, through the handler set.
    void send(const QByteArray& data, quint8 reportId = 0) {
        if (handler) {
            handler(*this, reportId, data);
        }
    }

private:
    template <typename T>
    T checkStrings(T value) const {
        if (failStrings) {
            throw std::runtime_error("HID device strings unreadable");
        }
        return value;
    }
    template <typename T>
    T check(T value) const {
        if (failing) {
            throw std::runtime_error("HID device does not answer");
        }
        return value;
    }
};

class FakeHidController : public wk::hid::HidController {
public:
    std::deque<std::shared_ptr<FakeHidDevice>> attachedDevices;  // not taken yet

    std::shared_ptr<FakeHidDevice> plug() {
        auto device = std::make_shared<FakeHidDevice>();
        attachedDevices.push_back(device);
        return device;
    }
    std::shared_ptr<wk::hid::HidDevice> takeNextDevice() override {
        if (attachedDevices.empty()) {
            return nullptr;
        }
        auto device = attachedDevices.front();
        attachedDevices.pop_front();
        return device;
    }
    void notify() { emit deviceChange(); }
};

}  // namespace wk::test
