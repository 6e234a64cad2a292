// The device subsystem attached to the real main window and dictation window: device
// notifications, a SpeechMike Air's buttons and record light, the Olympus foot switch and
// joystick pedals through the main window's timers.

#include "core/Watchkeep1.h"
#include "core/log.h"
#include "core/waits.h"
#include "devices/devicemonitor.h"
#include "platform/os/settingsstore.h"
#include "tests/devices/fakehid.h"
#include "tests/dictation/dictationfixture.h"

#include <QCheckBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

using wk::devices::DeviceMonitor;
using wk::test::DropFolder;
using wk::test::FakeHidController;

namespace {

// The two windows and the monitor over a fake controller; the joystick is a pipe the test
// writes joystick events into.
struct Station {
    DropFolder drop;
    QTemporaryDir joystickDir;
    QString joystickNode = joystickDir.filePath("js0");
    int joystickWriter = -1;
    wk::test::TestServices services;
    TWatchkeepForm form{services.services(), {}};
    wk::test::DictationWindow dictation;
    FakeHidController* controller = new FakeHidController;
    std::unique_ptr<DeviceMonitor> monitor;

    Station() {
        wk::test::writeSite(drop);
        if (::mkfifo(QFile::encodeName(joystickNode).constData(), 0600) == 0) {
            // Held open both ways, so the joystick's reads wait for events instead of ending.
            joystickWriter =
                ::open(QFile::encodeName(joystickNode).constData(), O_RDWR | O_NONBLOCK);
        }
        monitor = std::make_unique<DeviceMonitor>(
            form, *dictation.form, std::unique_ptr<wk::hid::HidController>(controller),
            joystickNode);
        form.show();
    }
    ~Station() {
        monitor.reset();
        if (joystickWriter >= 0) {
            ::close(joystickWriter);
        }
    }
    void press(int button, bool down) {
        js_event event{};
        event.type = JS_EVENT_BUTTON;
        event.number = static_cast<__u8>(button);
        event.value = down ? 1 : 0;
        QCOMPARE(::write(joystickWriter, &event, sizeof event), ssize_t(sizeof event));
    }
    void tick(bool on) {
        if (form.CheckBox1->isChecked() != on) {
            form.CheckBox1->click();
        }
    }
};

}  // namespace

class TestDeviceMonitor : public QObject {
    Q_OBJECT
    // Settings of this test program's own: the test programs run side by side.
    QTemporaryDir settingsDir_;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    void init() { wk::os::openSettings()->clear(); }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void airDrivesTheDictationWindow();
    void footSwitchTakesOverThePedals();
    void joystickPedalsFollowTheBox();
    void noJoystickNoPedals();
};

void TestDeviceMonitor::airDrivesTheDictationWindow() {
    Station s;
    s.drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    auto air = s.controller->plug();
    air->product = "SpeechMike Air";
    air->outputLength = 9;
    // The notification comes through the event loop.
    QMetaObject::invokeMethod(
        s.controller, [&s] { s.controller->notify(); }, Qt::QueuedConnection);
    QTRY_COMPARE(s.monitor->detection().DictationDeviceKind(), 4);
    QVERIFY(wk::test::containsInOrder(s.drop.logMessages(),
                                      {"Watchkeep - HID (Human Interface Device) - Device Change",
                                       "Watchkeep - HID SpeechMike Air detected"}));
    QVERIFY(air->handler);

    TDictateLetterForm* w = s.dictation.form.get();
    w->show();
    w->activatePanel(w->bodyPanel());
    w->bodyPanel()->setRecordMode(wk::audio::RecordMode::Insert);
    s.dictation.body->calls.clear();
    air->send(QByteArray::fromHex("000001"));
    QCOMPARE(s.dictation.body->calls, QStringList{"record insert"});
    air->send(QByteArray::fromHex("000001"));
    QCOMPARE(s.dictation.body->calls, (QStringList{"record insert", "stop"}));
    QCOMPARE(air->written, (QList<QByteArray>{QByteArray::fromHex("00020c000000000000"),
                                              QByteArray::fromHex("000200000000000000")}));
    // Switch panel, then the device goes mid-dictation: the light cannot be written, the
    // dictation goes on.
    air->send(QByteArray::fromHex("000020"));
    QCOMPARE(w->activePanel(), w->notesPanel());
    air->isAttached = false;
    s.dictation.notes->calls.clear();
    air->send(QByteArray::fromHex("000001"));
    QCOMPARE(s.dictation.notes->mode(), wk::audio::RecorderMode::Recording);
    QVERIFY(wk::test::containsInOrder(s.drop.logMessages(),
                                      {"Watchkeep - DICTATE - flashing recording button",
                                       "Watchkeep - DICTATE - ERROR flashing recording button"}));
    QCOMPARE(air->written.size(), 2);
}

void TestDeviceMonitor::footSwitchTakesOverThePedals() {
    Station s;
    s.tick(true);
    QVERIFY(s.form.FootPedalTimer->isActive());
    QVERIFY(!s.form.OlympusTimer->isActive());
    auto pedal = s.controller->plug();
    pedal->product = "HID FOOTSWITCH RS SERIES";
    s.controller->notify();
    QVERIFY(s.drop.logMessages().contains("Watchkeep - OLYMPUS FOOTPEDAL FOUND"));
    QVERIFY(!s.form.FootPedalTimer->isActive());
    QVERIFY(s.form.OlympusTimer->isActive());
    QCOMPARE(s.form.OlympusTimer->interval(), 100);
    QCOMPARE(s.monitor->detection().PedalDevice(),
             std::static_pointer_cast<wk::hid::HidDevice>(pedal));

    pedal->send(QByteArray::fromHex("000002"));
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("rightpedal.msg"), 2000);
    QCOMPARE(s.drop.readBytes("rightpedal.msg"), QByteArray("pressed\r\n"));
    pedal->send(QByteArray::fromHex("000000"));
    QTRY_VERIFY_WITH_TIMEOUT(!s.drop.exists("rightpedal.msg"), 2000);
    // Unticking the box deletes the markers; the Olympus timer puts back the one still held.
    pedal->send(QByteArray::fromHex("000001"));
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("leftpedal.msg"), 2000);
    s.tick(false);
    QVERIFY(!s.drop.exists("leftpedal.msg"));
    QVERIFY(s.form.OlympusTimer->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("leftpedal.msg"), 2000);
    // The switch unplugged while a pedal is held: the marker stays until the tidy-up.
    pedal->isAttached = false;
    QTest::qWait(300);
    QVERIFY(s.drop.exists("leftpedal.msg"));
    s.form.TidyUp();
    QVERIFY(!s.drop.exists("leftpedal.msg"));
}

void TestDeviceMonitor::joystickPedalsFollowTheBox() {
    Station s;
    QVERIFY(s.joystickWriter >= 0);
    s.tick(true);
    s.press(0, true);  // button 1: left
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("leftpedal.msg"), 2000);
    s.press(2, true);  // button 3: centre
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("centrepedal.msg"), 2000);
    s.press(0, false);
    QTRY_VERIFY_WITH_TIMEOUT(!s.drop.exists("leftpedal.msg"), 2000);
    QVERIFY(s.drop.exists("centrepedal.msg"));
    // Unticked: the markers go and the joystick is no longer polled.
    s.tick(false);
    QVERIFY(!s.drop.exists("centrepedal.msg"));
    QVERIFY(!s.form.FootPedalTimer->isActive());
    s.press(1, true);  // button 2: right
    QTest::qWait(300);
    QVERIFY(!s.drop.exists("rightpedal.msg"));
    // Ticked again, the held buttons show.
    s.tick(true);
    QTRY_VERIFY_WITH_TIMEOUT(s.drop.exists("rightpedal.msg"), 2000);
    QVERIFY(s.drop.exists("centrepedal.msg"));
}

void TestDeviceMonitor::noJoystickNoPedals() {
    Station s;
    ::close(s.joystickWriter);
    s.joystickWriter = -1;
    QFile::remove(s.joystickNode);
    s.tick(true);
    QTest::qWait(350);
    QVERIFY(s.form.FootPedalTimer->isActive());
    for (const char* name : {"leftpedal.msg", "centrepedal.msg", "rightpedal.msg"}) {
        QVERIFY(!s.drop.exists(name));
    }
}

QTEST_MAIN(TestDeviceMonitor)
#include "test_devicemonitor.moc"
