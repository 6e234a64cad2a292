// Figures of the device subsystem as the program runs it (the main window, the dictation
// window and the device monitor over the real HID controller) with real virtual devices:
// - idle CPU of the program with no device and with one dictation device attached and
//   being read but sending nothing, in turns;
// - plug (uhid device made) -> the device detected: its "detected" log line written and
//   the device handed to the dictation window (and, within it, -> its hidraw node there);
// - plug -> the "Device Change" log line, for each kind of device (dictation devices, the
//   foot switch, vendor-page devices, one on a bus hidapi does not list);
// - a button report written on the device side -> its panel action done on the UI thread
//   (the panel switch, its frame shown), while the window records the letter's body, with
//   a bare reader of the same node as the floor;
// - pedal press -> marker file present, release -> marker file gone, for joystick pedals
//   (uinput) and the Olympus foot switch (uhid), seen by inotify as a reader would.
// Needs /dev/uhid and /dev/uinput (root): run it in the device guest, see README.md. With a
// sound server ($PULSE_SERVER) the window records for real; without, a recorder without
// sound stands in and the figure is the window's own work only.
// Usage: bench_devices [REPORTS=300] [PRESSES=100] [IDLE_SECONDS=15]

#include "bench/devices/benchsupport.h"
#include "core/Watchkeep1.h"
#include "devices/devicemonitor.h"
#include "dictation/dictateletter.h"
#include "platform/hid/hidcontroller.h"
#include "tests/dictation/dictationfixture.h"
#include "tests/support/hiddescriptors.h"
#include "tests/support/testsupport.h"
#include "tests/vm/support/virtualdevices.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace wk::bench;
using wk::test::UhidDevice;

namespace {

// The drop folder's marker files as a reader sees them: every creation (renamed into place
// or made there) and removal of a file, with the time it was seen, from a thread of its own.
class FolderWatch {
public:
    explicit FolderWatch(const QString& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 &&
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                              IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) >= 0) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~FolderWatch() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool watching() const { return thread_.joinable(); }

    // When `name` was last seen coming (present) or going (!present) at or after `since`;
    // 0 when it was not.
    qint64 seen(const QByteArray& name, bool present, qint64 since) {
        std::lock_guard lock(mutex_);
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->at >= since && it->name == name && it->present == present) {
                return it->at;
            }
        }
        return 0;
    }

private:
    struct Event {
        QByteArray name;
        bool present;
        qint64 at;
    };

    void run() {
        pollfd wait{fd_, POLLIN, 0};
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            const qint64 at = nowNs();
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0) {
                    const bool present = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0;
                    std::lock_guard lock(mutex_);
                    events_.push_back({QByteArray(event->name), present, at});
                }
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Runs the event loop until `done` holds (or 15 s have passed: a slow udev daemon takes
// seconds); whether it held.
bool runUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(15000)) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    }
    return true;
}

// When a panel's frame was last shown: the moment a panel became the active one.
class FrameShown : public QObject {
public:
    qint64 at = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            at = nowNs();
        }
        return QObject::eventFilter(watched, event);
    }
};

void printFigure(const char* what, const std::vector<double>& ms, const char* goal) {
    if (ms.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%s, %zu samples:\n  p50 %.1f ms, p99 %.1f ms, max %.1f ms   (goal %s)\n", what,
                ms.size(), percentile(ms, 50), percentile(ms, 99), percentile(ms, 100), goal);
}

// The SpeechMike Air: no report ids, its button code in byte 2, 8 output bytes.
UhidDevice::Description airDescription() {
    return wk::test::uhidDescription(QStringLiteral("SpeechMike Air"), 0x0911, 0x0c1c,
                                     wk::test::vendorDescriptor(8, 8));
}

QByteArray airButton(int code) {
    QByteArray r(8, '\0');
    r[2] = static_cast<char>(code);
    return r;
}

// A pause that does not keep step with the 100 ms pedal timers: presses fall at every point
// of their period.
int jitterMs(int i) {
    return 20 + (i * 37) % 97;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int reports = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    const int presses = argc > 2 ? std::max(5, atoi(argv[2])) : 100;
    const int idleSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 15;
    constexpr int plugs = 10;
    if (!QFile::exists(QStringLiteral("/dev/uhid")) ||
        !QFile::exists(QStringLiteral("/dev/uinput"))) {
        std::fprintf(stderr,
                     "bench_devices: no /dev/uhid or /dev/uinput; run it in the device guest\n");
        return 77;
    }
    QStandardPaths::setTestModeEnabled(true);

    // The program's windows and its device monitor, as it starts them.
    wk::test::DropFolder drop;
    wk::test::TestServices services;
    wk::test::writeSite(drop);
    const bool realSound = qEnvironmentVariableIsSet("PULSE_SERVER");
    TWatchkeepForm mainWindow(services.services(), wk::RequestWindows{});
    const wk::RecorderFactory standIn = [] {
        return std::unique_ptr<wk::audio::Recorder>(std::make_unique<wk::test::FakeRecorder>());
    };
    services.services().recorders = realSound ? wk::dictation::systemRecorders() : standIn;
    TDictateLetterForm dictation(services);
    auto monitor = std::make_unique<wk::devices::DeviceMonitor>(mainWindow, dictation,
                                                                wk::hid::createHidController());
    mainWindow.show();
    const QString kDeviceChange =
        QStringLiteral("Watchkeep - HID (Human Interface Device) - Device Change");
    if (!runUntil([&] { return drop.logMessages().contains(kDeviceChange); })) {
        std::fprintf(stderr, "bench_devices: the first device notification did not come\n");
        return 1;
    }
    runEventsFor(1000);

    // Plugged in again and again: when its hidraw node is there (the kernel's part), and
    // when the detection has handed it over (udev's rules, the controller, the detection).
    std::vector<double> plugMs;
    std::vector<double> nodeMs;
    const auto plugAir = [&]() -> std::unique_ptr<UhidDevice> {
        const auto before = monitor->detection().DictationDevice();
        const qint64 pluggedAt = nowNs();
        auto uhid = std::make_unique<UhidDevice>(airDescription());
        qint64 nodeAt = 0;
        if (!runUntil([&] {
                if (!nodeAt && !hidrawNodeNamed(QStringLiteral("SpeechMike Air")).isEmpty()) {
                    nodeAt = nowNs();
                }
                const auto now = monitor->detection().DictationDevice();
                return now && now != before;
            })) {
            return nullptr;
        }
        plugMs.push_back(double(nowNs() - pluggedAt) / 1e6);
        nodeMs.push_back(double((nodeAt ? nodeAt : nowNs()) - pluggedAt) / 1e6);
        return uhid;
    };
    const auto unplug = [&](std::unique_ptr<UhidDevice>& device) {
        const auto previous = monitor->detection().DictationDevice();
        device.reset();
        runUntil([&] { return !previous->attached(); });
        runEventsFor(300);
    };

    // Idle, in turns with no device and with one attached and being read: the idle figure
    // of an emulated guest drifts, turns side by side are compared.
    constexpr int idleTurns = 3;
    std::vector<double> idleWithout;
    std::vector<double> idleWith;
    std::unique_ptr<UhidDevice> air;
    for (int turn = 0; turn < idleTurns; ++turn) {
        idleWithout.push_back(idleCpuPercent(idleSeconds));
        air = plugAir();
        if (!air) {
            std::fprintf(stderr, "bench_devices: the SpeechMike Air was not detected\n");
            return 1;
        }
        runEventsFor(1000);
        idleWith.push_back(idleCpuPercent(idleSeconds));
        if (turn + 1 < idleTurns) {
            unplug(air);
        }
    }
    while (int(plugMs.size()) < plugs) {
        unplug(air);
        air = plugAir();
        if (!air) {
            std::fprintf(stderr, "bench_devices: plug %zu was not detected\n", plugMs.size());
            return 1;
        }
    }
    const qsizetype detectedLines =
        drop.logMessages().count(QStringLiteral("Watchkeep - HID SpeechMike Air detected"));

    // A dictation: the body panel made active and recording from the device's buttons.
    drop.writeRequest(QStringLiteral("dictateme.msg"), wk::test::usualRequest());
    dictation.show();
    if (!dictation.AcceptsDeviceButtons()) {
        std::fprintf(stderr, "bench_devices: the dictation did not start (%s)\n",
                     realSound ? "is the sound server running?" : "no recorder");
        return 1;
    }
    FrameShown shown;
    dictation.notesPanel()->frame()->installEventFilter(&shown);
    dictation.bodyPanel()->frame()->installEventFilter(&shown);
    wk::audio::Recorder* body = dictation.bodyPanel()->recorder();
    for (const int code : {0x20, 0x00, 0x20, 0x00, 0x01, 0x00}) {
        air->sendInput(airButton(code));
    }
    if (!runUntil([&] { return body->mode() == wk::audio::RecorderMode::Recording; })) {
        std::fprintf(stderr, "bench_devices: the body did not start recording\n");
        return 1;
    }
    while (air->nextOutput(0)) {  // the record light's report
    }
    const qint64 recordingSince = nowNs();
    std::vector<double> reportMs;
    std::vector<qint64> sentAts;
    // Two reports a turn (the button and its release) reach a bare reader of the node too.
    auto baseline = std::make_unique<BaselineReader>(
        hidrawNodeNamed(QStringLiteral("SpeechMike Air")), 2 * reports);
    for (int i = 0; i < reports; ++i) {
        const qint64 sentAt = nowNs();
        air->sendInput(airButton(0x20));
        if (!runUntil([&] { return shown.at >= sentAt; })) {
            std::fprintf(stderr, "bench_devices: report %d switched no panel\n", i);
            return 1;
        }
        reportMs.push_back(double(shown.at - sentAt) / 1e6);
        sentAts.push_back(sentAt);
        air->sendInput(airButton(0x00));
        runEventsFor(10 + i % 30);
    }
    runEventsFor(200);
    std::vector<double> floorMs;
    for (int i = 0; baseline->running() && i < reports; ++i) {
        if (baseline->seenAt(2 * i)) {
            floorMs.push_back(double(baseline->seenAt(2 * i) - sentAts[i]) / 1e6);
        }
    }
    baseline.reset();
    const bool stillRecording = body->mode() == wk::audio::RecorderMode::Recording;
    const double recordedS = double(nowNs() - recordingSince) / 1e9;
    const qint64 bodyLengthMs = body->lengthMs();

    // Joystick pedals, "Monitor footpedals ?" ticked; then the Olympus foot switch.
    FolderWatch watch(drop.root());
    if (!watch.watching()) {
        std::fprintf(stderr, "bench_devices: cannot watch the drop folder\n");
        return 1;
    }
    std::vector<double> joystickPressMs;
    std::vector<double> joystickReleaseMs;
    std::vector<double> olympusPressMs;
    std::vector<double> olympusReleaseMs;
    const auto pedalTimes = [&](const std::function<void(bool)>& press, std::vector<double>& down,
                                std::vector<double>& up) {
        for (int i = 0; i < presses; ++i) {
            for (const bool pressed : {true, false}) {
                const qint64 at = nowNs();
                press(pressed);
                if (!runUntil([&] { return watch.seen("leftpedal.msg", pressed, at) != 0; })) {
                    return false;
                }
                (pressed ? down : up)
                    .push_back(double(watch.seen("leftpedal.msg", pressed, at) - at) / 1e6);
                runEventsFor(jitterMs(i));
            }
        }
        return true;
    };
    mainWindow.CheckBox1->click();
    {
        wk::test::UinputJoystick pedals;
        runEventsFor(1500);  // joydev's node, and the joystick looked for again
        if (!pedalTimes([&](bool down) { pedals.setButton(1, down); }, joystickPressMs,
                        joystickReleaseMs)) {
            std::fprintf(stderr, "bench_devices: a joystick pedal was not followed\n");
            return 1;
        }
    }
    UhidDevice footSwitch(wk::test::uhidDescription(QStringLiteral("HID FOOTSWITCH RS SERIES"),
                                                    0x07b4, 0x0218,
                                                    wk::test::vendorDescriptor(4, 0, 1)));
    if (!runUntil([&] { return monitor->detection().PedalDevice() != nullptr; })) {
        std::fprintf(stderr, "bench_devices: the foot switch was not found\n");
        return 1;
    }
    runEventsFor(300);
    if (!pedalTimes(
            [&](bool down) {
                QByteArray r(5, '\0');
                r[0] = 1;
                r[3] = down ? 0x01 : 0x00;
                footSwitch.sendInput(r);
            },
            olympusPressMs, olympusReleaseMs)) {
        std::fprintf(stderr, "bench_devices: an Olympus pedal was not followed\n");
        return 1;
    }

    // Each kind of device plugged in and out again: plug -> its "Device Change" line, the
    // same for every kind, also for a node hidapi does not list (a virtual bus).
    // Each without report ids, one 8-byte input and one 8-byte output report, on its bus
    // with no USB device behind it; `found` is the line its detection writes, if any.
    struct Kind {
        const char* label;
        const char* name;
        quint16 vendor;
        quint16 product;
        quint16 bus;
        const char* found;
    };
    static constexpr Kind kKinds[] = {
        {"SpeechMike Air", "SpeechMike Air", 0x0911, 0x0c1c, 0x03,
         "Watchkeep - HID SpeechMike Air detected"},
        {"SpeechMike Pro", "SpeechMike Pro USB HID-Key's & LED's", 0x0911, 0x0c1e, 0x03,
         "Watchkeep - SPEECHMIKE PRO FOUND"},
        {"DirectRec DR-1200", "DirectRec DR Series", 0x07b4, 0x0255, 0x03,
         "HID: Olympus DirectRec found - MODEL DR-1200"},
        {"DirectRec of another model", "DirectRec DR Series", 0x07b4, 0x0257, 0x03,
         "HID: Olympus DirectRec found"},
        {"foot switch", "HID FootSwitch RS Series", 0x07b4, 0x0218, 0x03,
         "Watchkeep - OLYMPUS FOOTPEDAL FOUND"},
        {"vendor-page device", "Bars Pointer", 0x1234, 0x5678, 0x03, nullptr},
        {"vendor-page device on a virtual bus", "Bars Pointer", 0x1234, 0x5678, 0x06, nullptr},
    };
    constexpr int kindPlugs = 5;
    std::vector<std::pair<const char*, std::vector<double>>> kindMs;
    std::vector<std::pair<const char*, std::vector<double>>> kindFoundMs;
    for (const Kind& kind : kKinds) {
        std::vector<double> ms;
        std::vector<double> foundMs;
        const QString foundLine = QString::fromUtf8(kind.found ? kind.found : "");
        for (int i = 0; i < kindPlugs; ++i) {
            const qsizetype before = drop.logMessages().count(kDeviceChange);
            const qsizetype foundBefore = drop.logMessages().count(foundLine);
            UhidDevice::Description description =
                wk::test::uhidDescription(QString::fromUtf8(kind.name), kind.vendor, kind.product,
                                          wk::test::vendorDescriptor(8, 8));
            description.bus = kind.bus;
            const qint64 pluggedAt = nowNs();
            {
                UhidDevice device(description);
                if (!runUntil([&] { return drop.logMessages().count(kDeviceChange) > before; })) {
                    std::fprintf(stderr, "bench_devices: no device change for the %s\n",
                                 kind.label);
                    return 1;
                }
                ms.push_back(double(nowNs() - pluggedAt) / 1e6);
                if (kind.found) {
                    if (!runUntil(
                            [&] { return drop.logMessages().count(foundLine) > foundBefore; })) {
                        std::fprintf(stderr, "bench_devices: the %s was not found\n", kind.label);
                        return 1;
                    }
                    foundMs.push_back(double(nowNs() - pluggedAt) / 1e6);
                }
                runEventsFor(300);
            }
            runEventsFor(500);
        }
        kindMs.emplace_back(kind.label, std::move(ms));
        if (kind.found) {
            kindFoundMs.emplace_back(kind.label, std::move(foundMs));
        }
    }

    std::printf("recorder: %s\n",
                realSound ? "real, on the sound server" : "stand-in without sound");
    printFigure("device report -> panel switched on the UI thread, the body recording", reportMs,
                "< 10 ms p99");
    printFigure("  the same reports -> a bare thread reading the node (the floor)", floorMs,
                "none");
    std::printf("  the body recorded throughout: %s (%.1f s on the clock, %lld ms recorded)\n",
                stillRecording ? "yes" : "NO", recordedS, static_cast<long long>(bodyLengthMs));
    printFigure("joystick pedal pressed -> marker present", joystickPressMs, "< 110 ms p99");
    printFigure("joystick pedal released -> marker gone", joystickReleaseMs, "< 110 ms p99");
    printFigure("Olympus pedal report -> marker present", olympusPressMs, "< 110 ms p99");
    printFigure("Olympus release report -> marker gone", olympusReleaseMs, "< 110 ms p99");
    printFigure("plug -> detected (log line written, device handed over)", plugMs, "< 1000 ms");
    printFigure("  of which plug -> its hidraw node there (the kernel)", nodeMs, "none");
    std::printf("  \"Watchkeep - HID SpeechMike Air detected\" lines: %lld for %zu plugs\n",
                static_cast<long long>(detectedLines), plugMs.size());
    for (const auto& [label, ms] : kindMs) {
        printFigure((QByteArrayLiteral("plug -> \"Device Change\" line, ") + label).constData(), ms,
                    "< 1000 ms");
    }
    for (const auto& [label, ms] : kindFoundMs) {
        printFigure((QByteArrayLiteral("plug -> its \"found\" line, ") + label).constData(), ms,
                    "< 1000 ms");
    }
    std::printf("idle CPU of the program, turns of %d s each, event loop running:\n", idleSeconds);
    for (int turn = 0; turn < idleTurns; ++turn) {
        std::printf(
            "  turn %d: no device %.4f %%, one dictation device being read %.4f %%: "
            "added %.4f %% of a core\n",
            turn + 1, idleWithout[turn], idleWith[turn], idleWith[turn] - idleWithout[turn]);
    }
    std::printf("  median added by the device: %.4f %% of a core   (goal < 0.1 %%)\n",
                percentile(idleWith, 50) - percentile(idleWithout, 50));

    monitor.reset();
    return 0;
}
