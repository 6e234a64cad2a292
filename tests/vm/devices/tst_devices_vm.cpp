// The device subsystem as the program runs it: the main window, the dictation window and
// the device monitor over the real HID controller, with real virtual devices plugged in
// while they run: uhid dictation devices and an Olympus foot switch, a uinput joystick for
// the pedals, and a USB HID gadget on the dummy host controller for the SpeechMike II
// (string descriptor 1). What the test checks is what a user and the support staff see:
// the activity log's lines, the dictation window's panels and recorders, the record-light
// reports that reach the device, and the pedal marker files. Runs in the device guest;
// skips elsewhere.

#include "core/Systray.h"
#include "core/Watchkeep1.h"
#include "core/application.h"
#include "core/waits.h"
#include "devices/devicemonitor.h"
#include "platform/hid/hidcontroller.h"
#include "platform/os/crashlog.h"
#include "platform/os/settingsstore.h"
#include "tests/dictation/dictationfixture.h"
#include "tests/support/hiddescriptors.h"
#include "tests/vm/support/virtualdevices.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>

using wk::audio::RecorderMode;
using wk::devices::DeviceMonitor;
using wk::test::bytes;
using wk::test::DictationWindow;
using wk::test::SlowUdevRules;
using wk::test::UdevHidrawEvents;
using wk::test::uhidDescription;
using wk::test::UhidDevice;
using wk::test::UinputJoystick;
using wk::test::UsbHidGadget;
using wk::test::vendorDescriptor;

namespace {

const QString kDeviceChange =
    QStringLiteral("Watchkeep - HID (Human Interface Device) - Device Change");
const QString kFlashing = QStringLiteral("Watchkeep - DICTATE - flashing recording button");
const QString kFlashingFailed =
    QStringLiteral("Watchkeep - DICTATE - ERROR flashing recording button");

// The shapes of the virtual devices: where each kind's button byte sits and how long its
// output report is.
// SpeechMike Air: no report ids, 8 input bytes (button in byte 2), 8 output bytes.
const QByteArray kAirLayout = vendorDescriptor(8, 8);
// SpeechMike Pro: no report ids, 4 input bytes (button in byte 0), a 100-byte output
// report: its record light is longer than 65 bytes.
const QByteArray kProLayout = vendorDescriptor(4, 100);
// DirectRec: input report 1 of 8 bytes (A in byte 0, C in byte 1, B in byte 3), no output.
const QByteArray kDirectRecLayout = vendorDescriptor(8, 0, 1);
// Olympus foot switch: input report 1 of 4 bytes, the pedals in byte 2.
const QByteArray kFootSwitchLayout = vendorDescriptor(4, 0, 1);

// `length` bytes, all 0 but the given ones (byte number, value).
QByteArray report(int length, std::initializer_list<std::pair<int, int>> set = {}) {
    QByteArray out(length, '\0');
    for (const auto& [at, value] : set) {
        out[at] = static_cast<char>(value);
    }
    return out;
}

// Runs the event loop until `done` holds or `timeoutMs` have passed; whether it held.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(timeoutMs)) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// The program's two long-lived windows and its device monitor over the real HID
// controller, started as the program starts them, on a drop folder of their own.
struct Workstation {
    wk::test::DropFolder drop;
    // Closing a main window must not end the test's own event loops: the test services'
    // quit ends none.
    wk::test::TestServices services;
    std::unique_ptr<TWatchkeepForm> main;
    std::unique_ptr<DictationWindow> dictation;
    std::unique_ptr<DeviceMonitor> monitor;

    Workstation() {
        wk::test::writeSite(drop);
        main = std::make_unique<TWatchkeepForm>(services.services(), wk::RequestWindows{});
        dictation = std::make_unique<DictationWindow>();
        monitor = std::make_unique<DeviceMonitor>(*main, *dictation->form,
                                                  wk::hid::createHidController());
        main->show();
    }
    ~Workstation() {
        // As the program ends: the devices first, then the windows.
        monitor.reset();
        dictation.reset();
        main.reset();
    }

    // The guest has no notification area: whether the main window said so before or after a
    // device's lines is no part of detecting it.
    QStringList log() const {
        QStringList lines = drop.logMessages();
        lines.removeAll(TSystray::kNoTrayLine);
        return lines;
    }
    TDictateLetterForm& window() const { return *dictation->form; }
    wk::devices::HidDetection& detection() const { return monitor->detection(); }

    // The controller's first notification, which comes through the event loop.
    bool started() const {
        return waitFor([this] { return log().contains(kDeviceChange); });
    }
    // A dictation request served by the dictation window: both players open.
    void startDictation() const {
        // Written and taken in one go: the main window's dispatcher never sees it.
        drop.writeRequest(QStringLiteral("dictateme.msg"), wk::test::usualRequest());
        window().show();
    }
    // Whether the current dictation device is the one with these ids.
    bool dictationDeviceIs(quint16 vendor, quint16 product) const {
        const auto device = detection().DictationDevice();
        return device && device->vendorId() == vendor && device->productId() == product;
    }
    bool exists(const char* name) const { return drop.exists(QString::fromLatin1(name)); }
};

// How a test talks to the device side of a dictation device.
struct DeviceSide {
    std::function<void(const QByteArray&)> send;  // one input report
    std::function<std::optional<QByteArray>(int timeoutMs)> nextOutput;
};

// The reports of one kind's buttons, as the device sends them.
struct ButtonReports {
    QByteArray switchPanel;
    QByteArray recordOrStop;
    QByteArray backOneSecond;
    QByteArray released;  // no button down: acts on nothing
};

// The record-light reports as the device receives them; empty for a kind without a light.
struct LightReports {
    QByteArray on;
    QByteArray off;
};

// A dictation driven from the device's buttons alone, with no panel active at first: the
// panel switch makes the notes panel active, then the body panel; record starts and stops
// the body recorder (the light following it on the device), one second back moves its
// position; the notes recorder is not touched.
void dictateWithTheButtons(const Workstation& ws, const DeviceSide& device,
                           const ButtonReports& buttons, const LightReports& light) {
    const DictationWindow& w = *ws.dictation;
    // The next report the device receives is `expected`; none when that is empty.
    const auto expectLight = [&device](const QByteArray& expected) {
        const std::optional<QByteArray> got = device.nextOutput(expected.isEmpty() ? 500 : 5000);
        QCOMPARE(got.value_or(QByteArray()).toHex(' '), expected.toHex(' '));
    };
    QVERIFY(!w->activePanel());
    const QStringList notesCalls = w.notes->calls;

    // With no panel active only the panel switch acts.
    device.send(buttons.recordOrStop);
    device.send(buttons.released);
    device.send(buttons.switchPanel);
    device.send(buttons.released);
    QTRY_COMPARE_WITH_TIMEOUT(w->activePanel(), w->notesPanel(), 5000);
    QCOMPARE(w.notes->mode(), RecorderMode::Stopped);
    device.send(buttons.switchPanel);
    device.send(buttons.released);
    QTRY_COMPARE_WITH_TIMEOUT(w->activePanel(), w->bodyPanel(), 5000);

    device.send(buttons.recordOrStop);
    device.send(buttons.released);
    QTRY_COMPARE_WITH_TIMEOUT(w.body->mode(), RecorderMode::Recording, 5000);
    QCOMPARE(w.body->calls.last(), QStringLiteral("record insert"));
    expectLight(light.on);
    if (QTest::currentTestFailed()) {
        return;
    }

    w.body->advance(3000);
    device.send(buttons.recordOrStop);
    device.send(buttons.released);
    QTRY_COMPARE_WITH_TIMEOUT(w.body->mode(), RecorderMode::Stopped, 5000);
    expectLight(light.off);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The light is switched whether or not the kind has a light report.
    QCOMPARE(ws.log().count(kFlashing), 2);

    device.send(buttons.backOneSecond);
    device.send(buttons.released);
    QTRY_COMPARE_WITH_TIMEOUT(w.body->positionMs(), qint64(2000), 5000);
    QCOMPARE(w.body->lengthMs(), qint64(3000));
    QCOMPARE(w->activePanel(), w->bodyPanel());
    QCOMPARE(w.notes->calls, notesCalls);
    QVERIFY(!ws.log().contains(kFlashingFailed));
}

DeviceSide sideOf(UhidDevice& uhid) {
    return {[&uhid](const QByteArray& r) { uhid.sendInput(r); },
            [&uhid](int timeoutMs) { return uhid.nextOutput(timeoutMs); }};
}

// The file's identity and change time: a marker rewritten in place or replaced differs.
QString fileStamp(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return {};
    }
    return QStringLiteral("%1:%2.%3").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec);
}

const QByteArray kPressed = QByteArrayLiteral("pressed\r\n");

}  // namespace

class TestDevicesVm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // It plugs in devices (a joystick, a USB gadget): never on a real machine.
        if (!qEnvironmentVariableIsSet("WATCHKEEP_IN_GUEST")) {
            QSKIP("this test plugs in virtual devices and runs only in the device guest");
        }
        if (!QFile::exists(QStringLiteral("/dev/uhid")) ||
            !QFile::exists(QStringLiteral("/dev/uinput"))) {
            QFAIL("no /dev/uhid or /dev/uinput in the guest: the modules did not load");
        }
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(crashDir_.isValid());
        wk::os::installCrashLog(crashDir_.filePath(QStringLiteral("Watchkeep.Log")));
    }

    void init() { wk::os::openSettings()->clear(); }

    // Whatever a test did, nothing escaped an event handler into the crash log.
    void cleanup() {
        QFile crashLog(wk::os::crashLogPath());
        if (crashLog.open(QIODevice::ReadOnly)) {
            const QByteArray recorded = crashLog.readAll();
            crashLog.close();
            crashLog.remove();
            QVERIFY2(recorded.isEmpty(), recorded.constData());
        }
    }

    // Plugged in while the program runs: the exact log lines of the detection, the kind,
    // and which device becomes the dictation device.
    void detectionLogLines_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("handedOver");
        const QString directRec = QStringLiteral("HID: Olympus DirectRec found");
        QTest::newRow("SpeechMike Air")
            << "SpeechMike Air"
            << "" << 0x0911 << 0x0c1c << kAirLayout
            << QStringList{"Watchkeep - HID SpeechMike Air detected"} << 4 << true;
        QTest::newRow("SpeechMike Air with a serial number: not recognised")
            << "SpeechMike Air"
            << "A1B2C3" << 0x0911 << 0x0c1c << kAirLayout << QStringList{} << 0 << false;
        QTest::newRow("SpeechMike Pro")
            << "SpeechMike Pro USB HID-Key's & LED's"
            << "" << 0x0911 << 0x0c1e << kProLayout
            << QStringList{"Watchkeep - SPEECHMIKE PRO FOUND"} << 1 << true;
        QTest::newRow("DirectRec DR-2200")
            << "DirectRec DR Series"
            << "" << 0x07b4 << 0x0254 << kDirectRecLayout
            << QStringList{directRec, directRec + " - MODEL DR-2200"} << 5 << true;
        QTest::newRow("DirectRec DR-1200")
            << "DIRECTREC DR SERIES"
            << "" << 0x07b4 << 0x0255 << kDirectRecLayout
            << QStringList{directRec, directRec + " - MODEL DR-1200"} << 6 << true;
        QTest::newRow("DirectRec of another model: handed over, no kind")
            << "DirectRec DR Series"
            << "" << 0x07b4 << 0x0257 << kDirectRecLayout << QStringList{directRec} << 0 << true;
        QTest::newRow("unknown device")
            << "USB Optical Mouse"
            << "" << 0x093a << 0x2510 << kAirLayout << QStringList{} << 0 << false;
    }

    void detectionLogLines() {
        QFETCH(QString, name);
        QFETCH(QString, serial);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QByteArray, layout);
        QFETCH(QStringList, lines);
        QFETCH(int, kind);
        QFETCH(bool, handedOver);
        Workstation ws;
        QVERIFY(ws.started());
        const qsizetype before = ws.log().size();
        UhidDevice uhid(uhidDescription(name, vendor, product, layout, serial));
        QVERIFY(waitFor([&] { return ws.log().mid(before).contains(kDeviceChange); }));
        // Anything the detection had still to say would come now.
        QTest::qWait(500);
        QCOMPARE(ws.log().mid(before), QStringList{kDeviceChange} + lines);
        QCOMPARE(ws.detection().DictationDeviceKind(), kind);
        QCOMPARE(ws.dictationDeviceIs(vendor, product), handedOver);
    }

    // Every hidraw node that appears is announced, whatever its kind and bus, also one
    // hidapi does not list: plugged in one after the other while the program runs, each
    // gets its own "Device Change" line while it is still plugged in.
    void everyNodeIsAnnounced_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<int>("bus");
        constexpr int usb = 0x03, bluetooth = 0x05, virtualBus = 0x06;
        QTest::newRow("SpeechMike Air")
            << "SpeechMike Air" << 0x0911 << 0x0c1c << kAirLayout << usb;
        QTest::newRow("SpeechMike Pro without report ids")
            << "SpeechMike Pro USB HID-Key's & LED's" << 0x0911 << 0x0c1e << kAirLayout << usb;
        QTest::newRow("DirectRec without report ids")
            << "DirectRec DR Series" << 0x07b4 << 0x0255 << kAirLayout << usb;
        QTest::newRow("foot switch without report ids")
            << "HID FootSwitch RS Series" << 0x07b4 << 0x0218 << kAirLayout << usb;
        QTest::newRow("vendor-page device")
            << "Bars Pointer" << 0x1234 << 0x5678 << kAirLayout << usb;
        QTest::newRow("vendor-page device over Bluetooth")
            << "Bars Pointer" << 0x1234 << 0x5678 << kAirLayout << bluetooth;
        QTest::newRow("virtual device: not listed by hidapi")
            << "Bars Pointer" << 0x1234 << 0x5678 << kAirLayout << virtualBus;
    }

    void everyNodeIsAnnounced() {
        QFETCH(QString, name);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QByteArray, layout);
        QFETCH(int, bus);
        Workstation ws;
        QVERIFY(ws.started());
        // A device plugged in and out before: its leaving is no announcement of this one.
        {
            UhidDevice earlier(
                uhidDescription(QStringLiteral("USB Optical Mouse"), 0x093a, 0x2510, kAirLayout));
            QVERIFY(waitFor([&] { return ws.log().count(kDeviceChange) == 2; }));
        }
        QVERIFY(waitFor([&] { return ws.log().count(kDeviceChange) == 3; }));
        const qsizetype before = ws.log().size();
        UhidDevice::Description description = uhidDescription(name, vendor, product, layout);
        description.bus = static_cast<quint16>(bus);
        UhidDevice uhid(description);
        QVERIFY(waitFor([&] { return ws.log().mid(before).contains(kDeviceChange); }));
    }

    // With a udev daemon that announces nodes seconds late, a device the program can open
    // is announced and detected ahead of the daemon's event, and the daemon's event
    // announces it no second time.
    void detectedAheadOfASlowUdev_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("bus");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("SpeechMike Air")
            << "SpeechMike Air" << 0x03
            << QStringList{kDeviceChange, "Watchkeep - HID SpeechMike Air detected"};
        QTest::newRow("virtual device: not listed by hidapi")
            << "Bars Pointer" << 0x06 << QStringList{kDeviceChange};
    }

    void detectedAheadOfASlowUdev() {
        QFETCH(QString, name);
        QFETCH(int, bus);
        QFETCH(QStringList, lines);
        std::unique_ptr<SlowUdevRules> slow;
        std::unique_ptr<UdevHidrawEvents> udevEvents;
        try {
            slow = std::make_unique<SlowUdevRules>(3);
            udevEvents = std::make_unique<UdevHidrawEvents>(0x0911, 0x0c1c);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        Workstation ws;
        QVERIFY(ws.started());
        const qsizetype before = ws.log().size();
        UhidDevice::Description description = uhidDescription(name, 0x0911, 0x0c1c, kAirLayout);
        description.bus = static_cast<quint16>(bus);
        UhidDevice uhid(description);
        QVERIFY(waitFor([&] { return ws.log().mid(before) == lines; }));
        QCOMPARE(udevEvents->count("add"), 0);
        QVERIFY(waitFor([&] { return udevEvents->count("add") == 1; }));
        QTest::qWait(500);
        QCOMPARE(ws.log().mid(before), lines);
    }

    // Buttons pressed on the device drive the real dictation window; the record light's
    // report reaches the device with the exact bytes.
    void buttonsDriveTheDictation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<QByteArray>("switchPanel");
        QTest::addColumn<QByteArray>("recordOrStop");
        QTest::addColumn<QByteArray>("backOneSecond");
        QTest::addColumn<QByteArray>("released");
        QTest::addColumn<QByteArray>("lightOn");
        QTest::addColumn<QByteArray>("lightOff");
        // The Air's code in byte 2; its light report is 9 bytes (report id 0 first).
        QTest::newRow("SpeechMike Air")
            << "SpeechMike Air" << 0x0911 << 0x0c1c << kAirLayout << report(8, {{2, 0x20}})
            << report(8, {{2, 0x01}}) << report(8, {{2, 0x10}}) << report(8)
            << report(9, {{1, 0x02}, {2, 0x0c}}) << report(9, {{1, 0x02}});
        // The Pro's code in byte 0; its light report is as long as its output report, 101.
        QTest::newRow("SpeechMike Pro")
            << "SpeechMike Pro USB HID-Key's & LED's" << 0x0911 << 0x0c1e << kProLayout
            << report(4, {{0, 0x08}}) << report(4, {{0, 0x20}}) << report(4, {{0, 0x80}})
            << report(4) << report(101, {{1, 0x37}}) << report(101, {{1, 0x3f}});
        // DirectRec: report id 1, then A, C, -, B. The panel switch is C = 04; no light.
        QTest::newRow("DirectRec DR-2200")
            << "DirectRec DR Series" << 0x07b4 << 0x0254 << kDirectRecLayout
            << report(9, {{0, 1}, {2, 0x04}}) << report(9, {{0, 1}, {1, 0x10}})
            << report(9, {{0, 1}, {1, 0x05}}) << report(9, {{0, 1}}) << QByteArray()
            << QByteArray();
        QTest::newRow("DirectRec DR-1200")
            << "DirectRec DR Series" << 0x07b4 << 0x0255 << kDirectRecLayout
            << report(9, {{0, 1}, {2, 0x04}}) << report(9, {{0, 1}, {1, 0x10}})
            << report(9, {{0, 1}, {1, 0x04}}) << report(9, {{0, 1}}) << QByteArray()
            << QByteArray();
    }

    void buttonsDriveTheDictation() {
        QFETCH(QString, name);
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QByteArray, layout);
        QFETCH(QByteArray, switchPanel);
        QFETCH(QByteArray, recordOrStop);
        QFETCH(QByteArray, backOneSecond);
        QFETCH(QByteArray, released);
        QFETCH(QByteArray, lightOn);
        QFETCH(QByteArray, lightOff);
        Workstation ws;
        QVERIFY(ws.started());
        ws.startDictation();
        QVERIFY(ws.window().AcceptsDeviceButtons());
        UhidDevice uhid(uhidDescription(name, vendor, product, layout));
        QVERIFY(waitFor([&] { return ws.dictationDeviceIs(vendor, product); }));
        dictateWithTheButtons(ws, sideOf(uhid),
                              {switchPanel, recordOrStop, backOneSecond, released},
                              {lightOn, lightOff});
    }

    // Reports of a device that was plugged in before the dictation started, and after it
    // ended, act on nothing: the players are closed.
    void buttonsOutsideADictationActOnNothing() {
        Workstation ws;
        QVERIFY(ws.started());
        UhidDevice uhid(uhidDescription("SpeechMike Air", 0x0911, 0x0c1c, kAirLayout));
        QVERIFY(waitFor([&] { return ws.dictationDeviceIs(0x0911, 0x0c1c); }));
        const DictationWindow& w = *ws.dictation;
        QVERIFY(!ws.window().AcceptsDeviceButtons());
        uhid.sendInput(report(8, {{2, 0x20}}));
        uhid.sendInput(report(8, {{2, 0x01}}));
        QTest::qWait(500);
        QVERIFY(!w->activePanel());
        QVERIFY(!w.notes->isOpen() && !w.body->isOpen());
        QVERIFY(!uhid.nextOutput(300));
        // The same reports once the dictation has started do act.
        ws.startDictation();
        uhid.sendInput(report(8, {{2, 0x20}}));
        QTRY_COMPARE_WITH_TIMEOUT(w->activePanel(), w->notesPanel(), 5000);
    }

    // The device unplugged while recording: the dictation goes on from the keyboard, the
    // light's report that can no longer be written is logged, and the device plugged in
    // again is found and drives the window again.
    void unpluggedMidDictation() {
        Workstation ws;
        QVERIFY(ws.started());
        ws.startDictation();
        const DictationWindow& w = *ws.dictation;
        auto uhid = std::make_unique<UhidDevice>(
            uhidDescription("SpeechMike Air", 0x0911, 0x0c1c, kAirLayout));
        QVERIFY(waitFor([&] { return ws.dictationDeviceIs(0x0911, 0x0c1c); }));
        const std::shared_ptr<wk::hid::HidDevice> first = ws.detection().DictationDevice();
        uhid->sendInput(report(8, {{2, 0x20}}));
        uhid->sendInput(report(8, {{2, 0x01}}));
        QTRY_COMPARE_WITH_TIMEOUT(w.notes->mode(), RecorderMode::Recording, 5000);
        QVERIFY(uhid->nextOutput(5000));

        const qsizetype before = ws.log().size();
        uhid.reset();
        QVERIFY(waitFor(
            [&] { return !first->attached() && ws.log().mid(before).contains(kDeviceChange); }));
        QCOMPARE(ws.detection().DictationDeviceKind(), 4);  // kept
        w.notes->advance(2000);
        QCOMPARE(w.notes->mode(), RecorderMode::Recording);
        // The user stops the recording from the keyboard.
        wk::test::pressKey(w.form.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(w.notes->mode(), RecorderMode::Stopped, 5000);
        QCOMPARE(w.notes->lengthMs(), qint64(2000));
        QCOMPARE(ws.log().mid(before), (QStringList{kDeviceChange, kFlashing, kFlashingFailed}));
        QVERIFY(ws.window().AcceptsDeviceButtons());

        uhid = std::make_unique<UhidDevice>(
            uhidDescription("SpeechMike Air", 0x0911, 0x0c1c, kAirLayout));
        QVERIFY(waitFor([&] {
            const auto device = ws.detection().DictationDevice();
            return device && device != first && device->attached();
        }));
        QCOMPARE(ws.log().count(QStringLiteral("Watchkeep - HID SpeechMike Air detected")), 2);
        uhid->sendInput(report(8, {{2, 0x01}}));
        QTRY_COMPARE_WITH_TIMEOUT(w.notes->mode(), RecorderMode::Recording, 5000);
        const std::optional<QByteArray> on = uhid->nextOutput(5000);
        QVERIFY(on);
        QCOMPARE(on->toHex(' '), report(9, {{1, 0x02}, {2, 0x0c}}).toHex(' '));
    }

    // Joystick pedals with "Monitor footpedals ?" ticked: each marker is there exactly
    // while its pedal is held, made once, and unticking takes them away and stops polling.
    void joystickPedals() {
        Workstation ws;
        QVERIFY(ws.started());
        QVERIFY(!ws.main->FootPedalTimer->isActive());
        ws.main->CheckBox1->click();
        QVERIFY(ws.main->CheckBox1->isChecked());
        QVERIFY(ws.main->FootPedalTimer->isActive());
        UinputJoystick pedals;
        QVERIFY(waitFor([] { return QFile::exists(QStringLiteral("/dev/input/js0")); }));

        const struct {
            int button;
            const char* marker;
        } table[] = {{1, "leftpedal.msg"}, {3, "centrepedal.msg"}, {2, "rightpedal.msg"}};
        for (const auto& row : table) {
            pedals.setButton(row.button, true);
            QVERIFY2(waitFor([&] { return ws.exists(row.marker); }), row.marker);
            QCOMPARE(ws.drop.readBytes(QString::fromLatin1(row.marker)), kPressed);
            // Held: the marker stays as it was made.
            const QString stamp = fileStamp(ws.drop.path(QString::fromLatin1(row.marker)));
            QTest::qWait(600);
            QCOMPARE(fileStamp(ws.drop.path(QString::fromLatin1(row.marker))), stamp);
            for (const auto& other : table) {
                QCOMPARE(ws.exists(other.marker), other.button == row.button);
            }
            pedals.setButton(row.button, false);
            QVERIFY2(waitFor([&] { return !ws.exists(row.marker); }), row.marker);
        }

        // Two pedals together, then "Monitor footpedals ?" unticked while they are held.
        pedals.setButton(1, true);
        pedals.setButton(2, true);
        QVERIFY(waitFor([&] { return ws.exists("leftpedal.msg") && ws.exists("rightpedal.msg"); }));
        QVERIFY(!ws.exists("centrepedal.msg"));
        ws.main->CheckBox1->click();
        QVERIFY(!ws.main->FootPedalTimer->isActive());
        QVERIFY(!ws.exists("leftpedal.msg") && !ws.exists("rightpedal.msg"));
        QTest::qWait(500);
        QVERIFY(!ws.exists("leftpedal.msg") && !ws.exists("rightpedal.msg"));
    }

    // The Olympus foot switch: found and logged, the joystick polling stopped, the Olympus
    // timer running; its reports' third data byte moves the markers.
    void olympusFootSwitch() {
        Workstation ws;
        QVERIFY(ws.started());
        ws.main->CheckBox1->click();
        QVERIFY(ws.main->FootPedalTimer->isActive());
        const qsizetype before = ws.log().size();
        UhidDevice footSwitch(
            uhidDescription("HID FOOTSWITCH RS SERIES", 0x07b4, 0x0218, kFootSwitchLayout));
        QVERIFY(waitFor([&] { return ws.detection().PedalDevice() != nullptr; }));
        QCOMPARE(ws.log().mid(before),
                 (QStringList{kDeviceChange, "Watchkeep - OLYMPUS FOOTPEDAL FOUND"}));
        QVERIFY(!ws.main->FootPedalTimer->isActive());
        QVERIFY(ws.main->OlympusTimer->isActive());
        QCOMPARE(ws.main->OlympusTimer->interval(), 100);
        QCOMPARE(ws.detection().DictationDeviceKind(), 0);

        // Report id 1, then the data bytes; the pedals are in the third.
        const auto pedals = [](int code) { return report(5, {{0, 1}, {3, code}}); };
        const struct {
            int code;
            bool left, centre, right;
        } steps[] = {
            {0x02, false, false, true},                               // right
            {0x00, false, false, false}, {0x04, false, true, false},  // centre
            {0x06, false, true, false},  // two pedals at once: no change
            {0x01, true, false, false},  // left
            {0x00, false, false, false},
        };
        for (const auto& step : steps) {
            footSwitch.sendInput(pedals(step.code));
            const QByteArray label = QByteArray::number(step.code, 16);
            QVERIFY2(waitFor([&] {
                         return ws.exists("leftpedal.msg") == step.left &&
                                ws.exists("centrepedal.msg") == step.centre &&
                                ws.exists("rightpedal.msg") == step.right;
                     }),
                     label.constData());
            // It stays so (the timer keeps it, the joystick polling does not undo it).
            QTest::qWait(300);
            QCOMPARE(ws.exists("leftpedal.msg"), step.left);
            QCOMPARE(ws.exists("centrepedal.msg"), step.centre);
            QCOMPARE(ws.exists("rightpedal.msg"), step.right);
        }
        footSwitch.sendInput(pedals(0x04));
        QVERIFY(waitFor([&] { return ws.exists("centrepedal.msg"); }));
        QCOMPARE(ws.drop.readBytes(QStringLiteral("centrepedal.msg")), kPressed);
    }

    // A real USB device: product "?" and string descriptor 1 "SpeechMikeII" make it a
    // SpeechMike II, whose button code is data byte 8 and whose every report is logged.
    void speechMikeIIOverUsb() {
        Workstation ws;
        QVERIFY(ws.started());
        ws.startDictation();
        UsbHidGadget::Description description;
        description.vendorId = 0x0911;
        description.productId = 0x0c30;
        description.manufacturer = QStringLiteral("SpeechMikeII");
        description.product = QStringLiteral("?");
        description.configuration = QStringLiteral("Dictation");
        description.reportLength = 16;
        description.reportDescriptor = wk::test::descriptorWithoutReportIds();  // 16 in, 16 out
        const qsizetype before = ws.log().size();
        std::unique_ptr<UsbHidGadget> gadget;
        try {
            gadget = std::make_unique<UsbHidGadget>(description);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        QVERIFY(waitFor([&] { return ws.dictationDeviceIs(0x0911, 0x0c30); }, 30000));
        QCOMPARE(ws.log().mid(before),
                 (QStringList{kDeviceChange, "Watchkeep - SPEECHMIKE II FOUND"}));
        QCOMPARE(ws.detection().DictationDeviceKind(), 2);

        const qsizetype beforeButtons = ws.log().size();
        const DeviceSide side{[&gadget](const QByteArray& r) { gadget->sendInput(r); },
                              [&gadget](int timeoutMs) { return gadget->nextOutput(timeoutMs); }};
        // The host leaves out the 0 report id: the gadget sees bytes 1 to 16 of the light.
        dictateWithTheButtons(
            ws, side,
            {report(16, {{8, 0x20}}), report(16, {{8, 0x01}}), report(16, {{8, 0x10}}), report(16)},
            {report(16, {{0, 0x02}, {6, 0x08}}), report(16, {{0, 0x02}})});
        if (QTest::currentTestFailed()) {
            return;
        }
        // The last release may still be on its way when the buttons' work is seen done.
        const auto codes = [&ws, beforeButtons] {
            QStringList logged;
            for (const QString& line : ws.log().mid(beforeButtons)) {
                if (line.startsWith(QStringLiteral("Watchkeep - SPEECHMIKE II FOUND:"))) {
                    logged << line.mid(32);
                }
            }
            return logged;
        };
        QTRY_COMPARE_WITH_TIMEOUT(
            codes(),
            (QStringList{"01", "00", "20", "00", "20", "00", "01", "00", "01", "00", "10", "00"}),
            5000);
    }

private:
    QTemporaryDir crashDir_;
};

int main(int argc, char** argv) {
    // The program's own application: what escapes a handler goes to the crash log.
    wk::WatchkeepApplication app(argc, argv);
    TestDevicesVm test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devices_vm.moc"
