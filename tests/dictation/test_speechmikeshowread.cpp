// The dictation devices' buttons driving the real dictation window: which reports are
// accepted, the panel they act on, the order of actions and panel switch, and the
// SpeechMike II's log line.

#include "core/log.h"
#include "dictation/devicebuttons.h"
#include "tests/devices/fakehid.h"
#include "tests/dictation/dictationfixture.h"

#include <QtTest>

using wk::audio::RecorderMode;
using wk::audio::RecordMode;
using wk::dictation::RecordingPanel;
using wk::test::DictationWindow;
using wk::test::DropFolder;

namespace {

// A dictation window for the usual request with a device of `kind`; the light reports
// it would send are kept. Shown (prepared) unless told otherwise.
struct Window {
    // Members are destroyed in reverse order, so the folder declared first outlives the window
    // that works in it.
    DropFolder drop;
    DictationWindow w;
    wk::test::FakeHidDevice device;
    // Read through the lambdas each time the window asks, so a test may change it after
    // construction, as the `s.kind = 5` cases do. The 4 is the kind the rows below call Air.
    int kind = 4;
    QList<QByteArray> light;
    explicit Window(bool show = true) {
        wk::test::writeSite(drop);
        drop.writeRequest("dictateme.msg", wk::test::usualRequest());
        w->setDeviceKind([this] { return kind; });
        // The window only says on or off; the bytes are built here for the kind held at that
        // moment. With 9 passed, the reports expected below are 9 bytes long.
        w->setRecordLightWriter(
            [this](bool on) { light.append(wk::dictation::recordLightReport(kind, on, 9)); });
        if (show) {
            w->show();
        }
    }
    // Calls the window's handler directly, so its effects can be checked as soon as this returns,
    // with no event loop in between.
    void send(const QByteArray& data) { w->SpeechMikeShowRead(device, 0, data); }
    // Notes calls come before body calls whatever their order in time, so this list serves to show
    // that nothing was called, not which recorder acted first.
    QStringList calls() const { return w.notes->calls + w.body->calls; }
    void clearCalls() {
        w.notes->calls.clear();
        w.body->calls.clear();
    }
};

}  // namespace

class TestSpeechMikeShowRead : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. The tests that read `logMessages()` count on
    // the log being on.
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }

    void airRecordsAndStopsWithTheLight();
    void reportsOnlyWhileThePlayersAreOpen();
    void noPanelActiveOnlySwitchesPanel_data();
    void noPanelActiveOnlySwitchesPanel();
    void everyReportSwitchesOffAutomaticEnabling();
    void speechMikeIILogsEveryReport();
    void airStopEventOnly();
    void proRecordsOverwriting();
    void directRecStopActsOnTheActivePanelOnly();
    void actionBeforePanelSwitch_data();
    void actionBeforePanelSwitch();
};

// The same report starts and then stops: what it does depends on the recorder's mode when it
// arrives. Each of the two changes must also produce one light report and one log line.
void TestSpeechMikeShowRead::airRecordsAndStopsWithTheLight() {
    Window s;
    s.w->activatePanel(s.w->bodyPanel());
    s.w->bodyPanel()->setRecordMode(RecordMode::Insert);
    // A sound of 5000 ms with the position at 2000. Inserting has to begin there, so the position
    // is still 2000 once recording has started.
    s.w.body->setSound(5000, 2000);
    s.clearCalls();
    s.send(QByteArray::fromHex("000001"));
    QCOMPARE(s.w.body->mode(), RecorderMode::Recording);
    QCOMPARE(s.w.body->calls, QStringList{"record insert"});
    QCOMPARE(s.w.body->positionMs(), qint64(2000));
    QCOMPARE(s.light.size(), 1);
    // Only the first three bytes of the light-on report are compared here, while the light-off
    // report below is compared whole.
    QVERIFY(s.light.at(0).startsWith(QByteArray::fromHex("00020c")));
    s.send(QByteArray::fromHex("000001"));
    QCOMPARE(s.w.body->mode(), RecorderMode::Stopped);
    QCOMPARE(s.w.body->calls, (QStringList{"record insert", "stop"}));
    QCOMPARE(s.light.size(), 2);
    QCOMPARE(s.light.at(1), QByteArray::fromHex("000200000000000000"));
    QVERIFY(s.w.notes->calls.isEmpty());
    QCOMPARE(s.drop.logMessages().count("Watchkeep - DICTATE - flashing recording button"), 2);
}

// Walks one window through its three states: not yet prepared, prepared, and closed after OK. The
// same two reports must act in the middle state only.
void TestSpeechMikeShowRead::reportsOnlyWhileThePlayersAreOpen() {
    Window s(false);
    // Before the preparation: the players are closed, nothing acts.
    s.send(QByteArray::fromHex("000020"));
    s.send(QByteArray::fromHex("000001"));
    QCOMPARE(s.w->activePanel(), nullptr);
    // An accepted report switches automatic enabling off, even when no button matches. That it is
    // still on proves the reports were dropped before that step.
    QVERIFY(s.w->notesPanel()->player()->autoEnable());
    QVERIFY(s.calls().isEmpty());
    // Prepared: the Cancel button is disabled and the buttons act.
    s.w->show();
    QVERIFY(s.w->prepared());
    QVERIFY(!s.w->TavroBitBtn1->isEnabled());
    s.send(QByteArray::fromHex("000020"));
    QCOMPARE(s.w->activePanel(), s.w->notesPanel());
    // Dictated and OK pressed: the players are closed and the window gone.
    s.w->bodyPanel()->RecordOrStop();
    // The fake recorder's clock is moved by hand, so three seconds of dictation take no real time.
    s.w.body->advance(3000);
    s.w->bodyPanel()->RecordOrStop();
    s.w.chooseLetterType(QStringLiteral("To GP"));
    s.w->BitBtn4->click();
    // Sending and closing go on after the click, so the condition is polled while events are
    // processed, for at most 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!s.w->isVisible(), 10000);
    QVERIFY(!s.w->AcceptsDeviceButtons());
    s.clearCalls();
    // Taken after the window has closed, so the comparison below shows that a refused report does
    // not even leave a log line.
    const QStringList logBefore = s.drop.logMessages();
    s.send(QByteArray::fromHex("000001"));
    s.send(QByteArray::fromHex("000020"));
    QVERIFY(s.calls().isEmpty());
    QCOMPARE(s.drop.logMessages(), logBefore);
}

// While no panel is active only the panel switch acts, and it makes the notes panel active.
void TestSpeechMikeShowRead::noPanelActiveOnlySwitchesPanel_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("switchPanel");
    QTest::newRow("Air") << 4 << QByteArray::fromHex("000001") << QByteArray::fromHex("000020");
    QTest::newRow("II") << 2 << QByteArray::fromHex("000000000000000001")
                        << QByteArray::fromHex("000000000000000020");
    QTest::newRow("Pro") << 1 << QByteArray::fromHex("20") << QByteArray::fromHex("08");
    QTest::newRow("DR-2200") << 5 << QByteArray::fromHex("10000001")
                             << QByteArray::fromHex("10040001");
    // This report carries "back" (first byte 04) as well as the switch (second byte 04). Likewise
    // the final 01 in the DR-2200 reports is the record mode switch. Those extra actions must do
    // nothing while no panel is active.
    QTest::newRow("DR-1200") << 6 << QByteArray::fromHex("10000001")
                             << QByteArray::fromHex("04040000");
}

// Sends the record report first, which must not make a panel active by itself, and then the
// switch. Both record modes are noted beforehand, because some of the reports also ask for a mode
// change.
void TestSpeechMikeShowRead::noPanelActiveOnlySwitchesPanel() {
    QFETCH(int, kind);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, switchPanel);
    Window s;
    s.kind = kind;
    QCOMPARE(s.w->activePanel(), nullptr);
    const RecordMode notesMode = s.w->notesPanel()->recordMode();
    const RecordMode bodyMode = s.w->bodyPanel()->recordMode();
    s.clearCalls();
    s.send(record);
    QCOMPARE(s.w->activePanel(), nullptr);
    s.send(switchPanel);
    QCOMPARE(s.w->activePanel(), s.w->notesPanel());
    // Neither the player actions nor the record mode switch of those reports acted.
    QVERIFY(s.calls().isEmpty());
    QCOMPARE(s.w->notesPanel()->recordMode(), notesMode);
    QCOMPARE(s.w->bodyPanel()->recordMode(), bodyMode);
    QVERIFY(s.light.isEmpty());
}

void TestSpeechMikeShowRead::everyReportSwitchesOffAutomaticEnabling() {
    Window s;
    // Both players are set, since a report must switch both off although neither panel is active.
    s.w->notesPanel()->player()->setAutoEnable(true);
    s.w->bodyPanel()->player()->setAutoEnable(true);
    s.send(QByteArray::fromHex("0000ee"));  // no button of the table
    QVERIFY(!s.w->notesPanel()->player()->autoEnable());
    QVERIFY(!s.w->bodyPanel()->player()->autoEnable());
    // Also for a device kind without a table.
    s.kind = 0;
    s.w->notesPanel()->player()->setAutoEnable(true);
    s.send(QByteArray::fromHex("000020"));
    QVERIFY(!s.w->notesPanel()->player()->autoEnable());
    QCOMPARE(s.w->activePanel(), nullptr);
}

// The button is the ninth byte, written to the log as two hex digits. Logging comes even for
// reports that lead to no action, but only the third report here starts a recording.
void TestSpeechMikeShowRead::speechMikeIILogsEveryReport() {
    Window s;
    s.kind = 2;
    s.w->activatePanel(s.w->notesPanel());
    s.clearCalls();
    s.send(QByteArray::fromHex("0101010101010101"));    // 8 bytes: too short
    s.send(QByteArray::fromHex("00000000000000000a"));  // no button
    // Ten bytes: the ninth is 01, the record button, and the ff after it is ignored, so the log
    // shows 01.
    s.send(QByteArray::fromHex("000000000000000001ff"));
    const QStringList log = s.drop.logMessages();
    QVERIFY(wk::test::containsInOrder(
        log, {"Watchkeep - SPEECHMIKE II FOUND:", "Watchkeep - SPEECHMIKE II FOUND:0A",
              "Watchkeep - SPEECHMIKE II FOUND:01"}));
    // The expected call is taken from the panel's current mode, so the test does not depend on
    // which mode a new panel starts in.
    QCOMPARE(s.w.notes->calls, QStringList{s.w->notesPanel()->recordMode() == RecordMode::Insert
                                               ? "record insert"
                                               : "record overwrite"});
    QCOMPARE(s.w.notes->mode(), RecorderMode::Recording);
    QCOMPARE(s.light.size(), 1);
    QCOMPARE(s.light.at(0), QByteArray::fromHex("000200000000000800"));
}

// The Air's stop event changes what the panel shows but sends the recorder nothing. A recorder
// that was playing therefore still reports Playing afterwards.
void TestSpeechMikeShowRead::airStopEventOnly() {
    Window s;
    s.w.notes->setSound(8000, 1000);
    s.w->notesPanel()->PlayOrPause();
    QCOMPARE(s.w.notes->mode(), RecorderMode::Playing);
    s.clearCalls();
    s.send(QByteArray::fromHex("000002"));
    // Shown as stopped, but no stop command reaches the player.
    QVERIFY(
        s.w->notesPanel()->player()->enabledSet().testFlag(wk::dictation::PlayerButton::Record));
    QVERIFY(!s.w->notesPanel()->timer()->isActive());
    QVERIFY(s.w.notes->calls.isEmpty());
    QCOMPARE(s.w.notes->mode(), RecorderMode::Playing);
}

// The Pro's record button follows the record mode of the active panel, and its light report
// differs from that of the other kinds: 37 in the second byte where they have 02.
void TestSpeechMikeShowRead::proRecordsOverwriting() {
    Window s;
    s.kind = 1;
    s.w->activatePanel(s.w->bodyPanel());
    s.w->bodyPanel()->setRecordMode(RecordMode::Overwrite);
    s.clearCalls();
    s.send(QByteArray::fromHex("20"));
    QCOMPARE(s.w.body->calls, QStringList{"record overwrite"});
    QCOMPARE(s.light, QList<QByteArray>{QByteArray::fromHex("003700000000000000")});
}

void TestSpeechMikeShowRead::directRecStopActsOnTheActivePanelOnly() {
    Window s;
    s.kind = 5;
    // Both panels have been used, so a stop sent to the wrong one would appear in the notes
    // recorder's calls.
    s.w->notesPanel()->RecordOrStop();
    s.w->bodyPanel()->RecordOrStop();  // the body panel is now the active one
    QCOMPARE(s.w->activePanel(), s.w->bodyPanel());
    s.clearCalls();
    s.send(QByteArray::fromHex("01000000"));
    QCOMPARE(s.w.body->calls, QStringList{"stop"});
    QCOMPARE(s.w.body->mode(), RecorderMode::Stopped);
    QVERIFY(s.w.notes->calls.isEmpty());
    QCOMPARE(s.w->activePanel(), s.w->bodyPanel());
}

// The panel's own actions come first, the switch last: the action never lands on the
// panel switched to.
void TestSpeechMikeShowRead::actionBeforePanelSwitch_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("fromNotes");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("modeSwitched");
    // From 3000 ms "back" seeks to 2000, one second earlier; the forward row goes from 3000 to
    // 4000.
    QTest::newRow("DR-1200 back and switch, notes")
        << 6 << QByteArray::fromHex("04040000") << true << QStringList{"seek 2000"} << false;
    QTest::newRow("DR-1200 back and switch, body")
        << 6 << QByteArray::fromHex("04040000") << false << QStringList{"seek 2000"} << false;
    QTest::newRow("DR-2200 forward, mode and switch")
        << 5 << QByteArray::fromHex("09040001") << true << QStringList{"seek 4000"} << true;
    QTest::newRow("DR-2200 mode only")
        << 5 << QByteArray::fromHex("00000001") << false << QStringList{} << true;
}

// Runs one combined report against a chosen starting panel, then checks that the seek and the mode
// change stayed on that panel while the active panel moved on.
void TestSpeechMikeShowRead::actionBeforePanelSwitch() {
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    QFETCH(bool, fromNotes);
    QFETCH(QStringList, calls);
    QFETCH(bool, modeSwitched);
    Window s;
    s.kind = kind;
    RecordingPanel* from = fromNotes ? s.w->notesPanel() : s.w->bodyPanel();
    RecordingPanel* other = fromNotes ? s.w->bodyPanel() : s.w->notesPanel();
    wk::test::FakeRecorder* fromRecorder = fromNotes ? s.w.notes : s.w.body;
    wk::test::FakeRecorder* otherRecorder = fromNotes ? s.w.body : s.w.notes;
    // Both recorders get the same length and position, so a seek made on either would be recorded
    // with the same number and only the recorder that received it tells them apart.
    fromRecorder->setSound(9000, 3000);
    otherRecorder->setSound(9000, 3000);
    s.w->activatePanel(from);
    const RecordMode fromMode = from->recordMode();
    const RecordMode otherMode = other->recordMode();
    s.clearCalls();
    s.send(data);
    QCOMPARE(fromRecorder->calls, calls);
    QVERIFY(otherRecorder->calls.isEmpty());
    QCOMPARE(from->recordMode() != fromMode, modeSwitched);
    QCOMPARE(other->recordMode(), otherMode);
    // In these rows the second byte is 04 exactly when the report holds the switch: 04040000 and
    // 09040001 do, 00000001 does not. The size is tested first because `at(1)` needs two bytes.
    const bool switched = data.size() > 1 && data.at(1) == 0x04;
    QCOMPARE(s.w->activePanel(), switched ? other : from);
}

// The window is a real widget, so the test needs the application object with a user interface that
// this macro makes.
QTEST_MAIN(TestSpeechMikeShowRead)
#include "test_speechmikeshowread.moc"
