#pragma once

// Real virtual devices for the device tests in the guest (they need root and the uhid,
// uinput + joydev, dummy_hcd + usb_f_hid modules). Each throws std::runtime_error when the
// device cannot be made, and takes its device away again when destroyed.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

struct udev;
struct udev_monitor;

namespace wk::test {

// A HID device made through /dev/uhid: appears as a hidraw node like a plugged-in device.
class UhidDevice {
public:
    struct Description {
        QString name;  // the product string seen by hidraw
        QString serial;
        quint16 vendorId = 0;
        quint16 productId = 0;
        quint16 version = 0;
        QByteArray reportDescriptor;
        quint16 bus = 0x03;  // USB
    };

    explicit UhidDevice(const Description& description);
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Sends one input report as the device would (report id first for devices with ids).
    void sendInput(const QByteArray& report);
    // The next output report the host wrote, as uhid hands it over, waiting at most
    // `timeoutMs`; empty when none came. Other uhid events are answered or passed over.
    std::optional<QByteArray> nextOutput(int timeoutMs);
    // Unplugs the device (also done by the destructor).
    void unplug();

private:
    int fd_ = -1;
};

// The description of a uhid device on the USB bus, release number 1.00.
UhidDevice::Description uhidDescription(const QString& name, quint16 vendorId, quint16 productId,
                                        const QByteArray& reportDescriptor,
                                        const QString& serial = {});

// A joystick with three buttons (trigger, thumb, thumb 2: joystick buttons 1 to 3) made
// through /dev/uinput; joydev gives it a /dev/input/jsN node.
class UinputJoystick {
public:
    UinputJoystick();
    ~UinputJoystick();
    UinputJoystick(const UinputJoystick&) = delete;
    UinputJoystick& operator=(const UinputJoystick&) = delete;

    // Presses (or releases) joystick button `button` (1 to 3).
    void setButton(int button, bool pressed);
    void unplug();

private:
    int fd_ = -1;
};

// A real USB HID device: a configfs gadget on the dummy host controller, seen by usbhid
// (hidraw node, USB string descriptors, /dev/bus/usb node). Its gadget side is /dev/hidgN.
class UsbHidGadget {
public:
    struct Description {
        quint16 vendorId = 0;
        quint16 productId = 0;
        quint16 version = 0x0100;  // bcdDevice
        QString manufacturer;      // string descriptor 1
        QString product;
        QString serial;  // none when empty
        QString configuration;
        int reportLength = 16;
        QByteArray reportDescriptor;  // without report ids
    };

    explicit UsbHidGadget(const Description& description);
    ~UsbHidGadget();
    UsbHidGadget(const UsbHidGadget&) = delete;
    UsbHidGadget& operator=(const UsbHidGadget&) = delete;

    // Sends one input report from the device side.
    void sendInput(const QByteArray& report);
    // The next output report the host sent, waiting at most `timeoutMs`.
    std::optional<QByteArray> nextOutput(int timeoutMs);
    void unplug();

private:
    void remove();

    QString dir_;
    QString gadgetNode_;
    int fd_ = -1;  // the gadget side, open from plugging in to taking apart
    bool plugged_ = false;
};

// A udev daemon made slow for hidraw nodes, as an emulated guest or a busy machine makes it:
// while it lives, an extra rule gives every new hidraw node mode 0666 at once and then
// runs `sleep` for `seconds` before the daemon announces the node. Made and gone once the
// daemon has handled every event queued before. Throws when the rule cannot be put in
// place (no udev daemon, /run not writable).
class SlowUdevRules {
public:
    explicit SlowUdevRules(int seconds);
    ~SlowUdevRules();
    SlowUdevRules(const SlowUdevRules&) = delete;
    SlowUdevRules& operator=(const SlowUdevRules&) = delete;
};

// The udev daemon's events for the hidraw nodes of HID devices with these ids, as any
// other listener receives them.
class UdevHidrawEvents {
public:
    UdevHidrawEvents(quint16 vendorId, quint16 productId);
    ~UdevHidrawEvents();
    UdevHidrawEvents(const UdevHidrawEvents&) = delete;
    UdevHidrawEvents& operator=(const UdevHidrawEvents&) = delete;

    // How many events with this action ("add", "remove") have come so far, without waiting.
    int count(const char* action);

private:
    void receive();

    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QByteArray device_;  // in the HID device's sysfs name: ":VVVV:PPPP."
    QList<QByteArray> actions_;
};

// Runs the rest of the scope with this effective user id (the real and saved ids stay
// root, so the scope's end can go back).
class EffectiveUser {
public:
    explicit EffectiveUser(unsigned uid);
    ~EffectiveUser();
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;

private:
    unsigned previous_;
};

}  // namespace wk::test
