/*
 * Creates virtual input devices through kernel interfaces and lets a test play the device's side
 * of the conversation. The uhid and uinput devices live behind one descriptor, which creates them,
 * carries their events and is set to -1 once they are unplugged. The USB gadget is a directory
 * tree in configfs that must be complete before it is bound to a controller and is taken apart
 * from the leaves up. The remaining classes change or watch the surroundings for the length of a
 * scope: udev's rules, udev's announcements and the process's effective user. Failures in
 * constructors and send calls surface as std::runtime_error, while destructors do not let them
 * out.
 */
#include "tests/vm/support/virtualdevices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <libudev.h>
#include <linux/uhid.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace wk::test {

namespace {

// Reads errno when it runs, so call it directly after the failing system call, before anything
// else can overwrite the value.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Zeroes the whole field, then copies at most size - 1 bytes, so the text always ends in a NUL: 70
// bytes of text in a 64-byte field keep their first 63. The size must be at least 1, because size
// - 1 would wrap around at 0. The cut counts UTF-8 bytes and can fall inside a character.
void copyText(__u8* into, size_t size, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::memset(into, 0, size);
    std::memcpy(into, bytes.constData(), std::min<size_t>(bytes.size(), size - 1));
}

void writeUhid(int fd, const uhid_event& event) {
    // A result of -1 becomes a huge unsigned number in this comparison, so one test catches both
    // errors and short writes.
    if (::write(fd, &event, sizeof event) != sizeof event) {
        fail("uhid write");
    }
}

}  // namespace

UhidDevice::UhidDevice(const Description& description) {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        fail("open /dev/uhid");
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    copyText(event.u.create2.name, sizeof event.u.create2.name, description.name);
    copyText(event.u.create2.phys, sizeof event.u.create2.phys, QStringLiteral("wk-test/uhid"));
    copyText(event.u.create2.uniq, sizeof event.u.create2.uniq, description.serial);
    // This bound keeps the copy below inside the fixed array, and it also makes the narrowing of
    // the length to 16 bits lossless.
    if (description.reportDescriptor.size() >
        static_cast<qsizetype>(sizeof event.u.create2.rd_data)) {
        throw std::runtime_error("report descriptor too long for uhid");
    }
    std::memcpy(event.u.create2.rd_data, description.reportDescriptor.constData(),
                description.reportDescriptor.size());
    event.u.create2.rd_size = static_cast<__u16>(description.reportDescriptor.size());
    event.u.create2.bus = description.bus;
    event.u.create2.vendor = description.vendorId;
    event.u.create2.product = description.productId;
    event.u.create2.version = description.version;
    // The device comes into being with this write. The constructor does not wait for a hidraw
    // node, so a caller that needs one has to wait for it.
    writeUhid(fd_, event);
}

UhidDevice::Description uhidDescription(const QString& name, quint16 vendorId, quint16 productId,
                                        const QByteArray& reportDescriptor, const QString& serial) {
    UhidDevice::Description s;
    s.name = name;
    s.serial = serial;
    s.vendorId = vendorId;
    s.productId = productId;
    // Binary-coded decimal: the high byte 01 and the low byte 00 read as 1.00. The bus is not set
    // here and keeps the default of Description.
    s.version = 0x0100;
    s.reportDescriptor = reportDescriptor;
    return s;
}

UhidDevice::~UhidDevice() {
    unplug();
}

// The event has a fixed-size data array, so the real length travels beside it in size. After
// unplug() the descriptor is -1 and the write fails with an exception.
void UhidDevice::sendInput(const QByteArray& report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    if (report.size() > static_cast<qsizetype>(sizeof event.u.input2.data)) {
        throw std::runtime_error("input report too long for uhid");
    }
    std::memcpy(event.u.input2.data, report.constData(), report.size());
    event.u.input2.size = static_cast<__u16>(report.size());
    writeUhid(fd_, event);
}

std::optional<QByteArray> UhidDevice::nextOutput(int timeoutMs) {
    pollfd wait{fd_, POLLIN, 0};
    // poll ignores a negative descriptor and would merely sleep out the timeout, so testing fd_
    // first makes a call after unplug() return at once.
    while (fd_ >= 0 && ::poll(&wait, 1, timeoutMs) > 0) {
        uhid_event event{};
        if (::read(fd_, &event, sizeof event) <= 0) {
            break;
        }
        if (event.type == UHID_OUTPUT) {
            return QByteArray(reinterpret_cast<const char*>(event.u.output.data),
                              event.u.output.size);
        }
        // The host's request blocks until a reply with the same id arrives or it times out. EIO
        // tells it that the report cannot be read. Replies are sent only from this loop, so a host
        // that asks for a report is answered only while a test is in nextOutput().
        if (event.type == UHID_GET_REPORT) {
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            writeUhid(fd_, reply);
        } else if (event.type == UHID_SET_REPORT) {
            // err stays 0 from the initialisation, so the host is told that its report was
            // accepted, although the contents are dropped.
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            writeUhid(fd_, reply);
        }
    }
    return std::nullopt;
}

// Does nothing the second time, so a test may unplug early and still let the destructor run. The
// result of the write is ignored because the destructor must not throw, and closing the descriptor
// ends the device as well.
void UhidDevice::unplug() {
    if (fd_ < 0) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    ::write(fd_, &event, sizeof event);
    ::close(fd_);
    fd_ = -1;
}

namespace {

// The order is the numbering that setButton() uses. BTN_TRIGGER shares its code with BTN_JOYSTICK,
// which joydev looks for, so the device gets its js node without having any axes.
constexpr int kJoystickButtons[] = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2};

void emitEvent(int fd, int type, int code, int value) {
    input_event event{};
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    if (::write(fd, &event, sizeof event) != sizeof event) {
        fail("uinput write");
    }
}

}  // namespace

UinputJoystick::UinputJoystick() {
    fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        fail("open /dev/uinput");
    }
    // Event types and key codes must be declared before UI_DEV_CREATE. The input core drops events
    // whose code the device did not declare.
    if (::ioctl(fd_, UI_SET_EVBIT, EV_KEY) < 0) {
        fail("UI_SET_EVBIT");
    }
    for (int code : kJoystickButtons) {
        if (::ioctl(fd_, UI_SET_KEYBIT, code) < 0) {
            fail("UI_SET_KEYBIT");
        }
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_USB;
    setup.id.vendor = 0x05f3;
    setup.id.product = 0x00ff;
    std::strncpy(setup.name, "Watchkeep Test Pedals", UINPUT_MAX_NAME_SIZE - 1);
    // The setup has to be in place before creation. The || keeps that order and skips creation
    // when the setup is refused.
    if (::ioctl(fd_, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd_, UI_DEV_CREATE) < 0) {
        fail("uinput device creation");
    }
}

UinputJoystick::~UinputJoystick() {
    unplug();
}

// Buttons count from 1 and the table from 0, so button 2 reads index 1, BTN_THUMB. The range check
// must stay ahead of the lookup. Repeating the state a button already has produces no new event,
// since the input core drops unchanged key values.
void UinputJoystick::setButton(int button, bool pressed) {
    if (button < 1 || button > 3) {
        throw std::runtime_error("the test joystick has buttons 1 to 3");
    }
    emitEvent(fd_, EV_KEY, kJoystickButtons[button - 1], pressed ? 1 : 0);
    // SYN_REPORT closes the packet. The input core holds values back until it arrives, so the
    // change would not be passed on without it.
    emitEvent(fd_, EV_SYN, SYN_REPORT, 0);
}

void UinputJoystick::unplug() {
    if (fd_ < 0) {
        return;
    }
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
    fd_ = -1;
}

namespace {

const QString kGadgets = QStringLiteral("/sys/kernel/config/usb_gadget");

// Unbuffered, so that the value reaches the kernel within write() and a refusal shows in its
// result instead of at closing time. It also hands the value over whole, as configfs attributes
// expect.
void writeAttribute(const QString& path, const QByteArray& value) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(value) != value.size()) {
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
}

// Also succeeds when the directory is already there. In configfs, making a directory creates the
// kernel object behind it, along with its attribute files.
void makeDir(const QString& path) {
    if (!QDir().mkpath(path)) {
        throw std::runtime_error("cannot make " + path.toStdString());
    }
}

// Pads to four digits: 0x5f3 becomes "0x05f3".
QString hexId(quint16 id) {
    return QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
}

}  // namespace

UsbHidGadget::UsbHidGadget(const Description& description) {
    if (!QDir(kGadgets).exists()) {
        throw std::runtime_error("no configfs USB gadgets (libcomposite, configfs mounted?)");
    }
    const QStringList controllers =
        QDir(QStringLiteral("/sys/class/udc")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (controllers.isEmpty()) {
        throw std::runtime_error("no USB device controller (dummy_hcd?)");
    }
    dir_ = kGadgets + QStringLiteral("/wk-test");
    makeDir(dir_);
    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to take down whatever was built up to that point.
    try {
        writeAttribute(dir_ + "/idVendor", hexId(description.vendorId).toLatin1());
        writeAttribute(dir_ + "/idProduct", hexId(description.productId).toLatin1());
        writeAttribute(dir_ + "/bcdDevice", hexId(description.version).toLatin1());
        makeDir(dir_ + "/strings/0x409");
        writeAttribute(dir_ + "/strings/0x409/manufacturer", description.manufacturer.toUtf8());
        writeAttribute(dir_ + "/strings/0x409/product", description.product.toUtf8());
        // Without this attribute the device reports no serial number string.
        if (!description.serial.isEmpty()) {
            writeAttribute(dir_ + "/strings/0x409/serialnumber", description.serial.toUtf8());
        }
        // The part before the dot selects the kernel's HID function driver, and the part after it
        // names the instance. Protocol and subclass 0 mean that it is not a boot keyboard or
        // mouse.
        const QString function = dir_ + "/functions/hid.usb0";
        makeDir(function);
        writeAttribute(function + "/protocol", "0");
        writeAttribute(function + "/subclass", "0");
        writeAttribute(function + "/report_length", QByteArray::number(description.reportLength));
        writeAttribute(function + "/report_desc", description.reportDescriptor);
        makeDir(dir_ + "/configs/c.1/strings/0x409");
        writeAttribute(dir_ + "/configs/c.1/strings/0x409/configuration",
                       description.configuration.toUtf8());
        // The link puts the function into the configuration. It comes after the function's
        // attributes, which the driver refuses to change once linked, and before the binding,
        // which needs a complete configuration.
        if (!QFile::link(function, dir_ + "/configs/c.1/hid.usb0")) {
            throw std::runtime_error("cannot bind the HID function to the configuration");
        }
        // Writing a controller's name to UDC plugs the device in. plugged_ is set only after that
        // succeeds, so unplug() does not try to unbind a gadget that was never bound.
        writeAttribute(dir_ + "/UDC", controllers.first().toLatin1());
        plugged_ = true;
        // The gadget side's character device comes with the binding, under the function's
        // major:minor.
        QFile dev(function + "/dev");
        if (!dev.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the HID function has no device");
        }
        const QString number = QString::fromLatin1(dev.readAll().trimmed());
        // Turns the device number into a node name: "236:0" leads to /sys/dev/char/236:0/uevent,
        // where the line "DEVNAME=hidg0" loses its first 8 characters and gives "/dev/hidg0".
        QFile uevent("/sys/dev/char/" + number + "/uevent");
        if (uevent.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : uevent.readAll().split('\n')) {
                if (line.startsWith("DEVNAME=")) {
                    gadgetNode_ = "/dev/" + QString::fromLatin1(line.mid(8));
                }
            }
        }
        if (gadgetNode_.isEmpty()) {
            throw std::runtime_error("no /dev node for the HID function " + number.toStdString());
        }
        fd_ = ::open(QFile::encodeName(gadgetNode_).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            fail("open " + gadgetNode_.toStdString());
        }
    } catch (...) {
        remove();
        throw;
    }
}

UsbHidGadget::~UsbHidGadget() {
    remove();
}

// The descriptor is non-blocking, so poll does the waiting, up to 5 seconds, until the driver can
// take another report. A report longer than reportLength is cut by the driver, and the short count
// then throws.
void UsbHidGadget::sendInput(const QByteArray& report) {
    pollfd wait{fd_, POLLOUT, 0};
    if (::poll(&wait, 1, 5000) <= 0 ||
        ::write(fd_, report.constData(), report.size()) != report.size()) {
        fail("input report to " + gadgetNode_.toStdString());
    }
}

std::optional<QByteArray> UsbHidGadget::nextOutput(int timeoutMs) {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        // A read of zero bytes yields an empty report, which differs from the nullopt of a timeout
        // or a failed read.
        if (got >= 0) {
            return QByteArray(buffer, got);
        }
    }
    return std::nullopt;
}

void UsbHidGadget::unplug() {
    if (plugged_) {
        // The newline stands for an empty controller name, which unbinds the gadget; a write of no
        // bytes would not reach the attribute. The directory tree and the descriptor stay until
        // remove().
        writeAttribute(dir_ + "/UDC", "\n");
        plugged_ = false;
    }
}

void UsbHidGadget::remove() {
    if (dir_.isEmpty()) {
        return;
    }
    try {
        unplug();
    } catch (const std::exception&) {
        // Taking the gadget apart below is all that is left to do.
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // configfs refuses to remove a function or configuration while this link joins them, so it
    // goes first.
    QFile::remove(dir_ + "/configs/c.1/hid.usb0");
    // Children come before their parents, and the last, empty entry is the gadget's own directory.
    // Plain rmdir is enough because the attribute files belong to the kernel and vanish with their
    // directory. Failures are ignored, which lets this work on a half-built tree.
    for (const char* sub : {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0",
                            "/strings/0x409", ""}) {
        QDir().rmdir(dir_ + QLatin1String(sub));
    }
    // An empty dir_ marks the gadget as gone and turns a further call into a no-op.
    dir_.clear();
}

namespace {

// Rules are applied in order of file name, so the 99 lets this one's MODE override a plain
// assignment in an earlier file.
const QString kSlowRule = QStringLiteral("/run/udev/rules.d/99-wk-test-slow-hidraw.rules");

// Runs udevadm with these arguments, waiting for it; whether it worked. The guest runs in a
// chroot, where udevadm refuses to act unless told that is meant.
bool udevadm(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SYSTEMD_IGNORE_CHROOT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("udevadm"), arguments);
    // The daemon of an emulated guest on a loaded machine can take many seconds.
    if (!process.waitForFinished(60000)) {
        // Reached as well when udevadm could not be started. The second wait collects the killed
        // process before QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Has the udev daemon read its rules again and handle every event queued so far, so that
// what comes next meets the rules as they now are.
bool reloadUdevRules() {
    return udevadm({QStringLiteral("control"), QStringLiteral("--reload")}) &&
           udevadm({QStringLiteral("settle"), QStringLiteral("--timeout=60")});
}

}  // namespace

SlowUdevRules::SlowUdevRules(int seconds) {
    if (!QFile::exists(QStringLiteral("/run/udev/control"))) {
        throw std::runtime_error("no udev daemon runs");
    }
    QDir().mkpath(QFileInfo(kSlowRule).absolutePath());
    // For 5 seconds the rule ends in RUN+="/bin/sleep 5". Matching only "add" leaves removals at
    // their normal speed.
    writeAttribute(kSlowRule, QByteArrayLiteral("SUBSYSTEM==\"hidraw\", ACTION==\"add\", "
                                                "MODE=\"0666\", RUN+=\"/bin/sleep ") +
                                  QByteArray::number(seconds) + "\"\n");
    if (!reloadUdevRules()) {
        // The destructor will not run after the throw, so the rule is withdrawn here. The second
        // reload's result is ignored, since an error is being reported anyway.
        QFile::remove(kSlowRule);
        reloadUdevRules();
        throw std::runtime_error("the udev daemon did not take the slow rule");
    }
}

SlowUdevRules::~SlowUdevRules() {
    QFile::remove(kSlowRule);
    // A destructor must not throw, so a failure is only printed.
    if (!reloadUdevRules()) {
        std::fprintf(stderr, "the udev daemon did not drop the slow rule\n");
    }
}

// The kernel writes these ids in upper-case hex, so 0x05f3 and 0x00ff give ":05F3:00FF.", as found
// in a name like 0003:05F3:00FF.0001. The colons and the dot keep the digits from matching
// elsewhere in the path.
UdevHidrawEvents::UdevHidrawEvents(quint16 vendorId, quint16 productId)
    : device_(QStringLiteral(":%1:%2.")
                  .arg(vendorId, 4, 16, QLatin1Char('0'))
                  .arg(productId, 4, 16, QLatin1Char('0'))
                  .toUpper()
                  .toLatin1()) {
    udev_ = udev_new();
    // The "udev" source delivers events after the daemon has processed its rules, unlike "kernel".
    // Only events from after receiving is enabled arrive, so make this object before plugging in
    // the device.
    monitor_ = udev_ ? udev_monitor_new_from_netlink(udev_, "udev") : nullptr;
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
        throw std::runtime_error("no udev monitor for hidraw nodes");
    }
}

UdevHidrawEvents::~UdevHidrawEvents() {
    if (monitor_) {
        udev_monitor_unref(monitor_);
    }
    if (udev_) {
        udev_unref(udev_);
    }
}

// Takes in what is already queued, with a zero timeout. The action and path strings belong to the
// event, so the action is copied into actions_ before the event is released.
void UdevHidrawEvents::receive() {
    pollfd ready{udev_monitor_get_fd(monitor_), POLLIN, 0};
    while (::poll(&ready, 1, 0) > 0) {
        udev_device* event = udev_monitor_receive_device(monitor_);
        if (!event) {
            break;
        }
        const char* action = udev_device_get_action(event);
        const char* path = udev_device_get_syspath(event);
        if (path && QByteArray(path).contains(device_)) {
            actions_ << QByteArray(action ? action : "");
        }
        udev_device_unref(event);
    }
}

// The total runs from construction and is never reset, so to detect a new event compare with an
// earlier count.
int UdevHidrawEvents::count(const char* action) {
    receive();
    return static_cast<int>(actions_.count(QByteArray(action)));
}

// The old id is saved before the switch. With glibc the change applies to all threads of the
// process, not just the calling one.
EffectiveUser::EffectiveUser(unsigned uid) : previous_(::geteuid()) {
    if (::seteuid(uid) != 0) {
        fail("seteuid");
    }
}

EffectiveUser::~EffectiveUser() {
    if (::seteuid(previous_) != 0) {
        std::perror("seteuid back");
        // Carrying on under the wrong user would distort everything that runs afterwards, and a
        // destructor cannot throw, so the process ends here.
        std::abort();
    }
}

}  // namespace wk::test
