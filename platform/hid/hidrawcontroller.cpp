// The HID controller over hidraw: hidapi enumerates the devices and gives their strings,
// libudev monitors tell when hidraw nodes come and go, and each taken device is read by
// a thread of its own through its hidraw node.
//
// Two monitors listen: the kernel's own events, which come as soon as the node is made,
// and the udev daemon's, which come once its rules have run (owner, mode, access lists)
// and can be a second later. A node this user can already open is taken at the kernel's
// event; one it cannot open yet waits for the daemon's event. Either way a node is
// announced once per arrival.
//
// Reports reach the handlers through ReportDispatcher on the user-interface thread. The
// reading thread hands one report over and waits until it has been handled (or until it is
// told to stop), so a device's reports are handled in order, one at a time. A handler may
// run a nested event loop; a report that arrives meanwhile waits in the dispatcher's queue
// until the running handler returns.
//
// The device node is read and written with plain read()/write() rather than through
// hidapi's device handle: that handle keeps its last-error text unsynchronised, and the
// reading thread and a write on the user-interface thread would race on it.

#include "platform/hid/hidcontroller.h"
#include "platform/hid/reportdescriptor.h"
#include "platform/hid/usbstrings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace wk::hid {

Q_LOGGING_CATEGORY(lcHid, "watchkeep.hid")

namespace {

// A reading thread waits for a report or for its wake-up descriptor, with no time limit:
// an idle device costs no wake-ups at all, and a thread told to stop ends at once. Only
// without a wake-up descriptor does it wait in slices of this length, looking in between
// whether it should stop.
constexpr int kReadSliceMs = 100;
// hidraw hands out at most this much of one report.
constexpr int kMaxReportBytes = 16384;

QString fromWide(const wchar_t* text) {
    return text ? QString::fromWCharArray(text) : QString();
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the controller learns of a hidraw node when it appears.
struct DeviceInfo {
    QString node;       // /dev/hidrawN
    QString sysfsPath;  // the hidraw node's sysfs folder, different at every plug
    QString product;
    QString serial;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 version = 0;
    ReportLayout layout;
    QString usbSysfsPath;  // the USB device it belongs to; empty without one
    QString usbNode;       // its /dev/bus/usb node
};

class UdevDevice {
public:
    explicit UdevDevice(udev_device* device) : device_(device) {}
    ~UdevDevice() {
        if (device_) {
            udev_device_unref(device_);
        }
    }
    UdevDevice(const UdevDevice&) = delete;
    UdevDevice& operator=(const UdevDevice&) = delete;
    udev_device* get() const { return device_; }

private:
    udev_device* device_;
};

// Fills the sysfs facts of a hidraw node: its own folder, its report descriptor and the
// USB device above it. False when the node has no sysfs entry (it has just gone).
bool addSysfsFacts(udev* context, DeviceInfo& info) {
    const QByteArray name = QFileInfo(info.node).fileName().toLocal8Bit();
    UdevDevice raw(udev_device_new_from_subsystem_sysname(context, "hidraw", name.constData()));
    if (!raw.get()) {
        return false;
    }
    info.sysfsPath = QString::fromLocal8Bit(udev_device_get_syspath(raw.get()));
    // Parents belong to their child: no unref for them.
    if (udev_device* hid =
            udev_device_get_parent_with_subsystem_devtype(raw.get(), "hid", nullptr)) {
        info.layout = parseReportDescriptor(
            readAll(QString::fromLocal8Bit(udev_device_get_syspath(hid)) + "/report_descriptor"));
        if (info.layout.truncated) {
            qCWarning(lcHid, "%s: the report descriptor ends inside an item",
                      qPrintable(info.node));
        }
    }
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(raw.get(), "usb", "usb_device")) {
        info.usbSysfsPath = QString::fromLocal8Bit(udev_device_get_syspath(usb));
        if (const char* node = udev_device_get_devnode(usb)) {
            info.usbNode = QString::fromLocal8Bit(node);
        }
    }
    return true;
}

// The sysfs folder of the character device behind an open descriptor.
QString sysfsPathOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return {};
    }
    return QFileInfo(QStringLiteral("/sys/dev/char/%1:%2")
                         .arg(major(status.st_rdev))
                         .arg(minor(status.st_rdev)))
        .canonicalFilePath();
}

class HidrawDevice;

// What a reading thread shares with the user-interface thread.
struct ReaderState {
    std::mutex mutex;
    std::condition_variable handled;
    bool stop = false;
};

// A report read by a device's thread, on its way to the user-interface thread.
struct Delivery {
    std::weak_ptr<HidrawDevice> device;
    std::shared_ptr<ReaderState> reader;
    QByteArray report;
    bool done = false;  // guarded by reader->mutex
};

// Runs the handlers on the user-interface thread, one report at a time and never inside
// another handler.
class ReportDispatcher : public QObject {
public:
    // From a reading thread: queues the report for the user-interface thread.
    void send(std::shared_ptr<Delivery> delivery) {
        QMetaObject::invokeMethod(
            this,
            [this, delivery = std::move(delivery)]() mutable { enqueue(std::move(delivery)); },
            Qt::QueuedConnection);
    }

private:
    void enqueue(std::shared_ptr<Delivery> delivery) {
        queue_.push_back(std::move(delivery));
        drain();
    }
    void drain();
    void handle(const std::shared_ptr<Delivery>& delivery);

    std::deque<std::shared_ptr<Delivery>> queue_;
    bool busy_ = false;
};

void complete(Delivery& delivery) {
    {
        std::lock_guard lock(delivery.reader->mutex);
        delivery.done = true;
    }
    delivery.reader->handled.notify_all();
}

class HidrawDevice final : public HidDevice, public std::enable_shared_from_this<HidrawDevice> {
public:
    HidrawDevice(DeviceInfo info, std::shared_ptr<ReportDispatcher> dispatcher)
        : info_(std::move(info)),
          usb_(info_.usbSysfsPath, info_.usbNode),
          dispatcher_(std::move(dispatcher)) {}

    ~HidrawDevice() override {
        stopReading();
        closeNode();
    }

    QString productString() const override { return info_.product; }

    QString serialNumberString() const override {
        if (info_.serial.isEmpty() || !usb_.isValid()) {
            return info_.serial;
        }
        if (!languages_) {
            languages_ = usb_.languages();
        }
        return serialIsLanguageList(info_.serial, *languages_) ? QString() : info_.serial;
    }

    QString indexedString(int index) const override {
        return attached_ ? usb_.indexedString(index) : QString();
    }

    quint16 vendorId() const override { return info_.vendorId; }
    quint16 productId() const override { return info_.productId; }
    quint16 versionNumber() const override { return info_.version; }
    int outputReportLength() const override { return info_.layout.outputReportLength; }

    bool openedReadWrite() const override { return openNode(); }
    bool attached() const override { return attached_; }

    // hidraw queues up to 64 reports per open node and that cannot be changed; the reading
    // thread takes the next report only once the last one is handled, so that queue is
    // the device's input buffer.
    void setNumInputBuffers(int) override {}

    void setDataHandler(DataHandler handler) override {
        handler_ = std::move(handler);
        if (!handler_) {
            stopReading();
        } else if (!reader_.joinable() && attached_ && openNode()) {
            startReading();
        }
    }

    void writeOutputReport(const QByteArray& report) override {
        if (!attached_) {
            throw std::runtime_error("HID device " + info_.node.toStdString() +
                                     " is no longer attached");
        }
        if (report.isEmpty()) {
            throw std::runtime_error("empty HID output report");
        }
        if (!openNode()) {
            throw std::runtime_error("HID device " + info_.node.toStdString() +
                                     " cannot be opened for writing");
        }
        const ssize_t written = ::write(fd_, report.constData(), report.size());
        if (written != report.size()) {
            const int error = errno;
            throw std::runtime_error(
                "HID output report to " + info_.node.toStdString() +
                (written < 0 ? std::string(": ") + strerror(error) : std::string(": short write")));
        }
    }

    // The controller has seen the device go (or is going itself): reading stops for good.
    void detach() {
        attached_ = false;
        stopReading();
        closeNode();
    }

    const DataHandler& handler() const { return handler_; }

private:
    // The node is opened when first needed: a device nobody reads or writes (a mouse the
    // detection does not know) is never opened.
    bool openNode() const {
        if (fd_ >= 0) {
            return true;
        }
        if (!attached_) {
            return false;
        }
        const QByteArray node = QFile::encodeName(info_.node);
        const int fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            qCInfo(lcHid, "%s cannot be opened for reading and writing: %s", node.constData(),
                   strerror(errno));
            return false;
        }
        // The node's name may already belong to a device plugged in after this one went.
        if (sysfsPathOf(fd) != QFileInfo(info_.sysfsPath).canonicalFilePath()) {
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    void closeNode() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    void startReading() {
        state_ = std::make_shared<ReaderState>();
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) {
            qCWarning(lcHid, "no wake-up descriptor for reading %s (%s): waiting in slices",
                      qPrintable(info_.node), strerror(errno));
        }
        reader_ = std::thread([this, self = weak_from_this(), state = state_, fd = fd_,
                               wake = wake_] { readLoop(self, state, fd, wake); });
    }

    // Safe from the user-interface thread at any time, also while the reading thread
    // waits for its report to be handled.
    void stopReading() {
        if (!reader_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->stop = true;
        }
        state_->handled.notify_all();
        const quint64 one = 1;
        if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
            // Written once per reader, the counter cannot overflow: this does not happen.
            qCWarning(lcHid, "cannot wake the reader of %s: %s", qPrintable(info_.node),
                      strerror(errno));
        }
        reader_.join();
        if (wake_ >= 0) {
            ::close(wake_);
            wake_ = -1;
        }
        state_.reset();
    }

    // The reading thread. Besides what it is given it reads only the device's constant
    // facts and its dispatcher; the descriptors stay open until it has been joined.
    void readLoop(std::weak_ptr<HidrawDevice> self, std::shared_ptr<ReaderState> state, int fd,
                  int wake) const {
        const bool prependId = !info_.layout.usesReportIds;
        std::vector<char> buffer(kMaxReportBytes + 1);
        char* const into = buffer.data() + (prependId ? 1 : 0);
        buffer[0] = 0;
        pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(waits, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : kReadSliceMs);
            {
                std::lock_guard lock(state->mutex);
                if (state->stop) {
                    return;
                }
            }
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                qCWarning(lcHid, "waiting for %s failed: %s", qPrintable(info_.node),
                          strerror(errno));
                return;
            }
            if (ready == 0 || !(waits[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
                continue;
            }
            const ssize_t got = ::read(fd, into, kMaxReportBytes);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (got <= 0) {
                // Unplugged: hidraw says so with an error (or end of file) on the node.
                qCInfo(lcHid, "reading %s ended: %s", qPrintable(info_.node),
                       got < 0 ? strerror(errno) : "end of file");
                return;
            }
            auto delivery = std::make_shared<Delivery>();
            delivery->device = self;
            delivery->reader = state;
            delivery->report = QByteArray(buffer.data(), got + (prependId ? 1 : 0));
            dispatcher_->send(delivery);
            std::unique_lock lock(state->mutex);
            state->handled.wait(lock, [&] { return delivery->done || state->stop; });
            if (state->stop) {
                return;
            }
        }
    }

    const DeviceInfo info_;
    const UsbDeviceStrings usb_;
    const std::shared_ptr<ReportDispatcher> dispatcher_;
    mutable std::optional<QList<quint16>> languages_;
    std::atomic<bool> attached_{true};
    mutable int fd_ = -1;
    int wake_ = -1;
    DataHandler handler_;
    std::thread reader_;
    std::shared_ptr<ReaderState> state_;
};

void ReportDispatcher::drain() {
    while (!busy_ && !queue_.empty()) {
        std::shared_ptr<Delivery> next = std::move(queue_.front());
        queue_.pop_front();
        handle(next);
    }
}

void ReportDispatcher::handle(const std::shared_ptr<Delivery>& delivery) {
    std::shared_ptr<HidrawDevice> device = delivery->device.lock();
    bool stopped;
    {
        std::lock_guard lock(delivery->reader->mutex);
        stopped = delivery->reader->stop;
    }
    if (!device || stopped || !device->handler()) {
        complete(*delivery);
        return;
    }
    // Whatever the handler does (returns, throws), the next report may follow; a throw
    // goes on to the application's error reporting and the queue resumes from the loop.
    busy_ = true;
    auto finished = qScopeGuard([&] {
        busy_ = false;
        complete(*delivery);
        if (std::uncaught_exceptions() && !queue_.empty()) {
            QMetaObject::invokeMethod(
                this, [this] { drain(); }, Qt::QueuedConnection);
        }
    });
    const DataHandler handler = device->handler();
    const QByteArray& report = delivery->report;
    handler(*device, static_cast<quint8>(report[0]), report.mid(1));
}

class HidrawController final : public HidController {
public:
    explicit HidrawController(QObject* parent)
        : HidController(parent),
          // A handler may let go of the last device, and with it of the dispatcher that
          // is running it: it is deleted from the event loop, never inside its own call.
          dispatcher_(new ReportDispatcher, [](ReportDispatcher* d) { d->deleteLater(); }) {
        hid_init();
        udev_ = udev_new();
        if (udev_) {
            watchDeviceNodes();
        } else {
            qCWarning(lcHid, "no udev context: HID devices are not followed");
        }
        QTimer::singleShot(0, this, [this] {
            refresh();
            started_ = true;
            emit deviceChange();
        });
    }

    ~HidrawController() override {
        for (auto& [path, entry] : devices_) {
            entry.device->detach();
        }
        devices_.clear();
        for (Monitor& monitor : monitors_) {
            delete monitor.notifier;
            udev_monitor_unref(monitor.monitor);
        }
        if (udev_) {
            udev_unref(udev_);
        }
    }

    std::shared_ptr<HidDevice> takeNextDevice() override {
        for (const QString& path : order_) {
            Entry& entry = devices_.at(path);
            if (!entry.taken) {
                entry.taken = true;
                return entry.device;
            }
        }
        return nullptr;
    }

private:
    struct Entry {
        std::shared_ptr<HidrawDevice> device;
        bool taken = false;
    };

    // Where an event came from.
    enum class Source { Kernel, Daemon };

    struct Monitor {
        udev_monitor* monitor = nullptr;
        QSocketNotifier* notifier = nullptr;
    };

    void watchDeviceNodes() {
        // Without a udev daemon (a bare container) the kernel's own events are all there is,
        // and a node is taken as soon as it is made, as nobody will change its access.
        daemon_ = QFileInfo::exists(QStringLiteral("/run/udev/control"));
        bool watching = listen("kernel", Source::Kernel);
        if (daemon_) {
            watching = listen("udev", Source::Daemon) || watching;
        }
        if (!watching) {
            qCWarning(lcHid, "no udev monitor: HID devices plugged in later are not seen");
        }
    }

    bool listen(const char* name, Source source) {
        udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, name);
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            qCWarning(lcHid, "no %s monitor for hidraw nodes", name);
            if (monitor) {
                udev_monitor_unref(monitor);
            }
            return false;
        }
        auto* notifier = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, monitor, source] { nodesChanged(monitor, source); });
        monitors_.push_back({monitor, notifier});
        return true;
    }

    void nodesChanged(udev_monitor* monitor, Source source) {
        QElapsedTimer clock;
        clock.start();
        const char* from = source == Source::Kernel ? "kernel" : "udev";
        bool changed = false;
        bool received = false;
        std::vector<QString> added;
        std::set<QString> ruled;  // nodes whose udev rules have run
        // The kernel's socket wakes for every device of every subsystem; the events of
        // other subsystems are dropped here and give nothing to receive.
        while (udev_device* event = udev_monitor_receive_device(monitor)) {
            received = true;
            UdevDevice owned(event);
            const char* action = udev_device_get_action(event);
            const QString path = QString::fromLocal8Bit(udev_device_get_syspath(event));
            qCDebug(lcHid, "%s event: %s %s", from, action ? action : "(no action)",
                    qPrintable(path));
            if (action && std::strcmp(action, "remove") == 0) {
                // The first of the two events ends the device; the second finds it gone.
                changed |= forget(path);
                unlistedAnnounced_.erase(path);
            } else if (action && std::strcmp(action, "add") == 0) {
                added.push_back(path);
                if (source == Source::Daemon) {
                    ruled.insert(path);
                }
            }
        }
        if (!received) {
            return;
        }
        std::set<QString> listed;
        const bool found = refresh(ruled, &listed);
        // hidapi leaves out some nodes (a bus it does not handle): such a node has come all
        // the same, and a device change is what the system reports for it, once, at the
        // first of its two events that finds it ready. A node hidapi lists was announced
        // when it was first enumerated, perhaps by an earlier event.
        bool unlisted = false;
        for (const QString& path : added) {
            if (listed.count(path) || devices_.count(path) || unlistedAnnounced_.count(path) ||
                !QFileInfo::exists(path)) {
                continue;
            }
            const QString node = nodeOf(path);
            if (!ready(node, ruled.count(path) != 0)) {
                qCDebug(lcHid, "%s cannot be opened yet: waiting for udev", qPrintable(node));
                continue;
            }
            qCDebug(lcHid, "%s came but hidapi does not list it", qPrintable(node));
            unlistedAnnounced_.insert(path);
            unlisted = true;
        }
        changed |= found || unlisted;
        qCDebug(lcHid, "%s events handled in %lld ms: %s", from, clock.elapsed(),
                changed ? "devices changed" : "no change");
        if (changed) {
            emit deviceChange();
            qCDebug(lcHid, "device change handled %lld ms after the %s events", clock.elapsed(),
                    from);
        }
    }

    // /dev/hidrawN of a hidraw node's sysfs folder.
    static QString nodeOf(const QString& sysfsPath) {
        return QStringLiteral("/dev/") + QFileInfo(sysfsPath).fileName();
    }

    // Whether a node that has just come can be taken now: always without a udev daemon and
    // once the daemon's rules have run; before that only when this user can already open it
    // for reading and writing (root, or access given by a rule that has already run). A
    // node taken too early could not be opened, and would not be tried again.
    bool ready(const QString& node, bool ruled) const {
        if (!daemon_ || ruled) {
            return true;
        }
        return ::faccessat(AT_FDCWD, QFile::encodeName(node).constData(), R_OK | W_OK,
                           AT_EACCESS) == 0;
    }

    // Brings the list of devices up to date with what hidapi enumerates. True when a device
    // came or went. A new node is left for later while it is not ready (`ruled`: the nodes
    // the udev daemon has just announced); the first look at start-up takes every node.
    // `listed`, when given, receives the sysfs folders of every node hidapi listed.
    bool refresh(const std::set<QString>& ruled = {}, std::set<QString>* listed = nullptr) {
        QElapsedTimer clock;
        clock.start();
        std::vector<DeviceInfo> found;
        hid_device_info* list = hid_enumerate(0, 0);
        qCDebug(lcHid, "hidapi enumerated in %lld ms", clock.elapsed());
        for (hid_device_info* item = list; item; item = item->next) {
            const QString node = QString::fromLocal8Bit(item->path);
            // One entry per top-level collection: the node is one device.
            if (std::any_of(found.begin(), found.end(),
                            [&](const DeviceInfo& seen) { return seen.node == node; })) {
                continue;
            }
            DeviceInfo info;
            info.node = node;
            info.product = fromWide(item->product_string);
            info.serial = fromWide(item->serial_number);
            info.vendorId = item->vendor_id;
            info.productId = item->product_id;
            info.version = item->release_number;
            if (udev_ && addSysfsFacts(udev_, info)) {
                found.push_back(std::move(info));
            } else {
                qCDebug(lcHid, "%s is enumerated but has no sysfs entry", item->path);
            }
        }
        hid_free_enumeration(list);
        qCDebug(lcHid, "%zu hidraw nodes found in %lld ms", found.size(), clock.elapsed());

        if (listed) {
            for (const DeviceInfo& info : found) {
                listed->insert(info.sysfsPath);
            }
        }
        bool changed = false;
        for (const QString& path : std::vector<QString>(order_.begin(), order_.end())) {
            if (std::none_of(found.begin(), found.end(),
                             [&](const DeviceInfo& info) { return info.sysfsPath == path; })) {
                changed |= forget(path);
            }
        }
        for (DeviceInfo& info : found) {
            if (devices_.count(info.sysfsPath)) {
                continue;
            }
            const QString path = info.sysfsPath;
            if (started_ && !ready(info.node, ruled.count(path) != 0)) {
                qCDebug(lcHid, "%s cannot be opened yet: waiting for udev", qPrintable(info.node));
                continue;
            }
            qCDebug(lcHid, "new device %s (%04x:%04x \"%s\") at %s", qPrintable(info.node),
                    info.vendorId, info.productId, qPrintable(info.product), qPrintable(path));
            devices_.emplace(path,
                             Entry{std::make_shared<HidrawDevice>(std::move(info), dispatcher_)});
            order_.push_back(path);
            changed = true;
        }
        return changed;
    }

    // The device at this sysfs folder has gone: its reading stops, and the controller
    // lets go of it (a holder keeps a dead object).
    bool forget(const QString& sysfsPath) {
        const auto it = devices_.find(sysfsPath);
        if (it == devices_.end()) {
            return false;
        }
        std::shared_ptr<HidrawDevice> device = std::move(it->second.device);
        devices_.erase(it);
        order_.erase(std::remove(order_.begin(), order_.end(), sysfsPath), order_.end());
        device->detach();
        return true;
    }

    std::shared_ptr<ReportDispatcher> dispatcher_;
    udev* udev_ = nullptr;
    bool daemon_ = false;   // a udev daemon runs: its events follow the kernel's
    bool started_ = false;  // the first look at the attached devices is done
    std::vector<Monitor> monitors_;
    std::map<QString, Entry> devices_;
    // Nodes hidapi does not list that have been announced, by sysfs folder: their second
    // event announces nothing.
    std::set<QString> unlistedAnnounced_;
    std::vector<QString> order_;  // in the order the devices appeared
};

}  // namespace

std::unique_ptr<HidController> createHidController(QObject* parent) {
    return std::make_unique<HidrawController>(parent);
}

}  // namespace wk::hid
