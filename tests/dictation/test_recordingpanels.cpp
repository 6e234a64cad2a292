// The two recording panels: button events, enabled sets, length labels, the record
// light, positioning, timers and the keyboard shortcuts.

#include "core/log.h"
#include "tests/dictation/dictationfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>
#include <cmath>

using wk::audio::RecorderMode;
using wk::audio::RecordMode;
using wk::dictation::PlayerButton;
using wk::dictation::PlayerButtons;
using wk::dictation::RecordingPanel;
using wk::test::DictationWindow;
using wk::test::DropFolder;

// Checks the two recording panels of a dictation window by clicking, pressing keys, calling the
// panels directly and letting the timer run. Apart from the length text test, each test builds its
// own Shown, which supplies a site, a request, a pretend device and a window with keyboard focus.
// The panels are reached through the window, while the recorder behind a panel is a test double
// that notes its commands as text in `calls`. A typical test sets the sound, runs TimerTick if the
// track bar matters, activates a panel, clears `calls`, acts, then compares. The enum types must
// be declared as metatypes before they can be columns in the data tables.
Q_DECLARE_METATYPE(PlayerButton)
Q_DECLARE_METATYPE(PlayerButtons)

namespace {

// A dictation window shown for the usual request, with a device whose record light is
// watched.
struct Shown {
    // Declared before the window, so the folder is made first and is removed after the window has
    // gone.
    DropFolder drop;
    DictationWindow w;
    QStringList light;
    // The site and request files are written, and the device hooks replaced, before show(), so the
    // window already finds them in place when it appears.
    Shown() {
        wk::test::writeSite(drop);
        drop.writeRequest("dictateme.msg", wk::test::usualRequest());
        // A non-zero kind, so the light is written to; noDeviceNoLight returns 0 to get the
        // opposite.
        w->setDeviceKind([] { return 4; });
        // Keeps the writes in order, repeats included: two switch-ons would read "on,on" once
        // joined, so a comparison with "on" also proves that there was a single write.
        w->setRecordLightWriter([this](bool on) { light.append(on ? "on" : "off"); });
        w->show();
        // Qt gives keyboard focus only inside the active window, so this has to come before
        // setFocus() and before tests that look at focusWidget().
        QApplication::setActiveWindow(w.form.get());
        w->Edit1->setFocus();
    }
};

// The full set is the starting point for the table rows; they remove buttons from it with `& ~`.
const PlayerButtons kDesigned = wk::dictation::kAllPlayerButtons;

// Relative luminance and contrast ratio as accessibility guidelines define them.
double luminance(QColor c) {
    // Turns a channel from 0 to 1 back into linear light: a straight line near black, a power
    // curve above it. The weights below then add up to 1, so white gives 1 and pure yellow 0.2126
    // + 0.7152 = 0.9278.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the arguments does not matter, because the lighter colour always goes on top. Equal
// colours give 1; black against pure yellow gives 0.9778 / 0.05, about 19.6. The 0.05 also keeps
// the division defined for black.
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Qt Test runs the private slots in the order declared here and calls a slot's `_data` partner
// first, then the slot once for each row. A new table-driven test therefore needs both names to
// match.
class TestRecordingPanels : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the tests. Several of them read the log through logMessages(), so logging
    // has to be on before the first window is built.
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }

    void lengthText_data();
    void lengthText();
    void buttonEvents_data();
    void buttonEvents();
    void stopOutsideTheEnabledSetOnlyActivates();
    void recordModes_data();
    void recordModes();
    void oneSecondSteps_data();
    void oneSecondSteps();
    void activeFrameStandsOut();
    void playerButtonsSayWhatAndWhichKey_data();
    void playerButtonsSayWhatAndWhichKey();
    void shortcuts_data();
    void shortcuts();
    void switchPanelAndToEnd();
    void timerFollowsThePlayer();
    void noSeekWhilePlaying();
    void firstKeySwitchesOffAutomaticEnabling();
    void noDeviceNoLight();
    void soundFailuresAreShown_data();
    void soundFailuresAreShown();
    void aRecorderGivingOutMidRecordingStopsThePanel();
    void recordModeChoicesShow_data();
    void recordModeChoicesShow();
};

// The rows on either side of a second pin down that milliseconds are cut off, not rounded: 999 is
// still "0 sec" and 12345 is "12 sec".
void TestRecordingPanels::lengthText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << qint64(0) << "0 sec";
    QTest::newRow("999") << qint64(999) << "0 sec";
    QTest::newRow("1000") << qint64(1000) << "1 sec";
    QTest::newRow("12345") << qint64(12345) << "12 sec";
}

void TestRecordingPanels::lengthText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(RecordingPanel::lengthText(ms), text);
}

// Each row gives the enabled set before the event, the button, and the state expected afterwards.
// An empty `light` means that the light was not written at all, which differs from "off".
void TestRecordingPanels::buttonEvents_data() {
    QTest::addColumn<PlayerButtons>("before");
    QTest::addColumn<PlayerButton>("button");
    QTest::addColumn<PlayerButtons>("after");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("red");
    QTest::addColumn<bool>("timer");
    QTest::addColumn<QString>("light");
    // The four moving buttons stay enabled in all the outcomes below, so the rows spell out just
    // Play, Pause, Stop and Record.
    const PlayerButtons others =
        PlayerButton::Next | PlayerButton::Prev | PlayerButton::Step | PlayerButton::Back;
    // Recording takes away Record alone; the rest of the set stays as it was.
    QTest::newRow("record") << kDesigned << PlayerButton::Record
                            << (kDesigned & ~PlayerButtons(PlayerButton::Record)) << "RECORDING"
                            << true << true << "on";
    // Stop drops itself and Pause and brings Record back. The label returns to the length, 7400 ms
    // cut to "7 sec".
    QTest::newRow("stop") << (kDesigned & ~PlayerButtons(PlayerButton::Record))
                          << PlayerButton::Stop
                          << (others | PlayerButton::Play | PlayerButton::Record) << "7 sec"
                          << false << false << "off";
    // Playing swaps Play and Record for Stop and Pause, and the light is written "off" even though
    // nothing was recording.
    QTest::newRow("play") << (others | PlayerButton::Play | PlayerButton::Record)
                          << PlayerButton::Play
                          << (others | PlayerButton::Stop | PlayerButton::Pause) << "7 sec" << false
                          << true << "off";
    // Pause keeps the timer running and leaves Stop enabled, unlike Stop, which ends the timer.
    QTest::newRow("pause") << (others | PlayerButton::Stop | PlayerButton::Pause)
                           << PlayerButton::Pause
                           << (others | PlayerButton::Stop | PlayerButton::Play |
                               PlayerButton::Record)
                           << "7 sec" << false << true << "off";
    // When Record is not in the set, the event ends a recording instead of starting one: timer
    // off, light off, label back to the length. Play is not added, so only Record joins the moving
    // buttons.
    QTest::newRow("record, Record not in the set")
        << (others | PlayerButton::Stop) << PlayerButton::Record << (others | PlayerButton::Record)
        << "7 sec" << false << false << "off";
    // The label keeps the text it had before any length was shown. "0.0 sec" is not a form
    // lengthText() gives, so seeing it proves that the label was not rewritten, although the sound
    // is 7400 ms long.
    QTest::newRow("next only restarts the timer")
        << kDesigned << PlayerButton::Next << kDesigned << "0.0 sec" << false << true << "";
}

void TestRecordingPanels::buttonEvents() {
    QFETCH(PlayerButtons, before);
    QFETCH(PlayerButton, button);
    QFETCH(PlayerButtons, after);
    QFETCH(QString, label);
    QFETCH(bool, red);
    QFETCH(bool, timer);
    QFETCH(QString, light);
    Shown s;
    RecordingPanel* body = s.w->bodyPanel();
    s.w.body->setSound(7400, 2000);
    // Forces the set the row starts from, whatever the window had chosen when it opened.
    body->player()->setEnabledSet(before);
    // Starts with the timer off, so an active timer afterwards must have been started by the
    // event.
    body->disableTimer();
    // Passed to the handler, which must turn it to true; starting from false makes that visible.
    bool defaultAction = false;
    body->ButtonEvent(button, defaultAction);
    QVERIFY(defaultAction);
    QCOMPARE(s.w->activePanel(), body);
    QCOMPARE(body->player()->enabledSet(), after);
    QCOMPARE(body->lengthLabel()->text(), label);
    QCOMPARE(body->lengthLabelRed(), red);
    QCOMPARE(body->timer()->isActive(), timer);
    QCOMPARE(s.light.join(","), light);
    // The buttons answer the mouse exactly as the enabled set says.
    QCOMPARE(body->player()->button(PlayerButton::Record)->isEnabled(),
             after.testFlag(PlayerButton::Record));
}

void TestRecordingPanels::stopOutsideTheEnabledSetOnlyActivates() {
    Shown s;
    RecordingPanel* notes = s.w->notesPanel();
    // Gives the panel a recording state that a Stop acted upon would visibly undo.
    notes->RecordOrStop();  // recording: label red, light on
    const PlayerButtons set = PlayerButton::Play | PlayerButton::Record;
    notes->player()->setEnabledSet(set);
    // Makes the other panel active first, so that the Stop event has an activation to perform.
    s.w->activatePanel(s.w->bodyPanel());
    // Drops the "on" from RecordOrStop(), so the list shows only what the Stop event writes.
    s.light.clear();
    notes->ButtonEvent(PlayerButton::Stop);
    QCOMPARE(s.w->activePanel(), notes);
    QVERIFY(!notes->lengthLabelRed());
    // The red is gone, yet the text still reads RECORDING, the timer runs and the set is
    // unchanged: the stopping itself did not take place.
    QCOMPARE(notes->lengthLabel()->text(), QStringLiteral("RECORDING"));
    QVERIFY(notes->timer()->isActive());
    QCOMPARE(notes->player()->enabledSet(), set);
    QVERIFY(s.light.isEmpty());
}

// The sound is 10 s long with the position at 5 s, and 2 s are recorded. Overwriting replaces 5 s
// to 7 s and leaves 10000 ms; inserting pushes the rest back and gives 12000 ms.
void TestRecordingPanels::recordModes_data() {
    QTest::addColumn<RecordMode>("mode");
    QTest::addColumn<bool>("mouse");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("command");
    QTest::newRow("overwrite, mouse")
        << RecordMode::Overwrite << true << qint64(10000) << "record overwrite";
    QTest::newRow("overwrite, key")
        << RecordMode::Overwrite << false << qint64(10000) << "record overwrite";
    QTest::newRow("insert, mouse")
        << RecordMode::Insert << true << qint64(12000) << "record insert";
    QTest::newRow("insert, key") << RecordMode::Insert << false << qint64(12000) << "record insert";
}

void TestRecordingPanels::recordModes() {
    QFETCH(RecordMode, mode);
    QFETCH(bool, mouse);
    QFETCH(qint64, length);
    QFETCH(QString, command);
    Shown s;
    RecordingPanel* body = s.w->bodyPanel();
    body->setRecordMode(mode);
    s.w.body->setSound(10000, 5000);
    // Anything noted while the test was being set up must not count, since the whole list is
    // compared with one command.
    s.w.body->calls.clear();
    // The mouse goes straight to a panel's own button, while the key acts on the active panel, so
    // only the key path has to activate the panel first.
    if (mouse) {
        body->player()->click(PlayerButton::Record);
    } else {
        s.w->activatePanel(body);
        wk::test::pressKey(s.w.form.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    }
    QCOMPARE(s.w.body->calls, QStringList{command});  // one recording command, no other
    // Lets the test recorder behave as if 2 s had gone by, without waiting for them.
    s.w.body->advance(2000);
    QCOMPARE(s.w.body->lengthMs(), length);
}

// A step is exactly 1000 ms and does not snap to whole seconds: 1001 goes back to 1. Near the end
// it stops at the length, so 9001 goes to 10000 and not 10001.
void TestRecordingPanels::oneSecondSteps_data() {
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::newRow("back at 1000") << false << qint64(1000) << qint64(0);
    QTest::newRow("back at 1001") << false << qint64(1001) << qint64(1);
    QTest::newRow("back at 5500") << false << qint64(5500) << qint64(4500);
    QTest::newRow("forward at 9001") << true << qint64(9001) << qint64(10000);
    QTest::newRow("forward at 8999") << true << qint64(8999) << qint64(9999);
}

void TestRecordingPanels::oneSecondSteps() {
    QFETCH(bool, forward);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    Shown s;
    // TimerTick is deliberately not called here: it moves a stopped player to the whole second
    // shown, so 5500 would become 5000 before the key was pressed.
    s.w.body->setSound(10000, from);
    s.w->activatePanel(s.w->bodyPanel());
    wk::test::pressKey(s.w.form.get(), forward ? Qt::Key_F : Qt::Key_W,
                       Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s.w.body->positionMs(), to);
    QVERIFY(s.w->bodyPanel()->timer()->isActive());
}

// The active panel's frame keeps its yellow and stands out at least 3:1 against what is
// around it, by a dark edge on either side.
void TestRecordingPanels::activeFrameStandsOut() {
    Shown s;
    RecordingPanel* body = s.w->bodyPanel();
    s.w->activatePanel(body);
    QVERIFY(body->frameVisible());
    // Looks at the painted pixels, since frameVisible() says nothing about the colours drawn.
    const QImage shot = s.w->grab().toImage();
    // The middle of the panel's left edge, in window coordinates. Going right from here the
    // samples cross the dark edge, the yellow, the inner dark edge and the panel's inside, 2
    // pixels apart. The offsets therefore depend on the frame's line widths and have to change
    // with them.
    const QPoint at = body->mapTo(s.w.form.get(), QPoint(0, body->height() / 2));
    const QColor outside = shot.pixelColor(at - QPoint(2, 0));
    const QColor edge = shot.pixelColor(at);
    const QColor yellow = shot.pixelColor(at + QPoint(2, 0));
    const QColor inner = shot.pixelColor(at + QPoint(4, 0));
    const QColor inside = shot.pixelColor(at + QPoint(6, 0));
    QCOMPARE(yellow, QColor(Qt::yellow));
    QVERIFY2(contrast(edge, outside) >= 3.0, qPrintable(QString::number(contrast(edge, outside))));
    QVERIFY(contrast(edge, yellow) >= 3.0);
    QVERIFY(contrast(inner, inside) >= 3.0);
    // The other panel shows no frame.
    RecordingPanel* notes = s.w->notesPanel();
    QVERIFY(!notes->frameVisible());
}

void TestRecordingPanels::playerButtonsSayWhatAndWhichKey_data() {
    QTest::addColumn<PlayerButton>("button");
    QTest::addColumn<QString>("name");  // on the body panel
    QTest::addColumn<QString>("tip");
    // Play and Pause name the same key because one shortcut switches between them; Record and Stop
    // share Ctrl+Shift+R in the same way.
    QTest::newRow("play") << PlayerButton::Play << "Body of letter: play"
                          << "Play (Ctrl+Shift+P)";
    QTest::newRow("pause") << PlayerButton::Pause << "Body of letter: pause"
                           << "Pause (Ctrl+Shift+P)";
    QTest::newRow("stop") << PlayerButton::Stop << "Body of letter: stop"
                          << "Stop (Ctrl+Shift+R while recording)";
    QTest::newRow("next") << PlayerButton::Next << "Body of letter: to the end"
                          << "To the end (Ctrl+E)";
    QTest::newRow("prev") << PlayerButton::Prev << "Body of letter: to the start"
                          << "To the start (Ctrl+B)";
    QTest::newRow("record") << PlayerButton::Record << "Body of letter: record"
                            << "Record (Ctrl+Shift+R)";
}

// Each picture-only button has a name that says which panel and what it does, and a tip
// naming the key that does the same.
void TestRecordingPanels::playerButtonsSayWhatAndWhichKey() {
    QFETCH(PlayerButton, button);
    QFETCH(QString, name);
    QFETCH(QString, tip);
    Shown s;
    const QToolButton* body = s.w->bodyPanel()->player()->button(button);
    const QToolButton* notes = s.w->notesPanel()->player()->button(button);
    QCOMPARE(body->accessibleName(), name);
    QCOMPARE(body->toolTip(), tip);
    QCOMPARE(notes->toolTip(), tip);
    // Takes what follows the first ": " of the body name, so "Body of letter: play" gives "play",
    // and puts the notes panel's title in front. The table thus needs names for one panel only.
    QCOMPARE(notes->accessibleName(), QStringLiteral("Instructions To Transcriptionist: ") +
                                          name.section(QLatin1String(": "), 1));
}

// Both recorders' calls are listed in each row, so a key that reaches the wrong panel fails as
// surely as one that does nothing.
void TestRecordingPanels::shortcuts_data() {
    QTest::addColumn<QString>("active");  // "notes", "body" or "none"
    QTest::addColumn<int>("key");
    // Key and modifiers travel as plain ints and are turned back into Qt types when the key is
    // pressed.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("notesCalls");
    QTest::addColumn<QStringList>("bodyCalls");
    QTest::addColumn<bool>("focusInTree");
    const int cs = int(Qt::ControlModifier | Qt::ShiftModifier);
    const int c = int(Qt::ControlModifier);
    QTest::newRow("play on body") << "body" << int(Qt::Key_P) << cs << QStringList{}
                                  << QStringList{"play"} << false;
    QTest::newRow("record on notes") << "notes" << int(Qt::Key_R) << cs
                                     << QStringList{"record insert"} << QStringList{} << false;
    QTest::newRow("Alt is not looked at") << "notes" << int(Qt::Key_R) << int(cs | Qt::AltModifier)
                                          << QStringList{"record insert"} << QStringList{} << false;
    QTest::newRow("to the start") << "body" << int(Qt::Key_B) << c << QStringList{}
                                  << QStringList{"seek 0"} << false;
    // Shift makes no difference to B, whereas W in the next two rows does nothing unless Ctrl and
    // Shift are both held.
    QTest::newRow("to the start with Shift")
        << "body" << int(Qt::Key_B) << cs << QStringList{} << QStringList{"seek 0"} << false;
    QTest::newRow("Ctrl+W alone") << "body" << int(Qt::Key_W) << c << QStringList{} << QStringList{}
                                  << false;
    QTest::newRow("Shift+W alone") << "body" << int(Qt::Key_W) << int(Qt::ShiftModifier)
                                   << QStringList{} << QStringList{} << false;
    // A tree takes typed letters for its own item search; this row proves that the shortcut still
    // gets through when the tree has the focus.
    QTest::newRow("play on body, focus in the letter types")
        << "body" << int(Qt::Key_P) << cs << QStringList{} << QStringList{"play"} << true;
    // With no panel active the key must neither reach a recorder nor make a panel active.
    QTest::newRow("no panel active")
        << "none" << int(Qt::Key_P) << cs << QStringList{} << QStringList{} << false;
}

void TestRecordingPanels::shortcuts() {
    QFETCH(QString, active);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QStringList, notesCalls);
    QFETCH(QStringList, bodyCalls);
    QFETCH(bool, focusInTree);
    Shown s;
    if (focusInTree) {
        s.w->Outline1->setFocus();
        // Without this check the row would pass just as well if the focus had never moved to the
        // tree.
        QCOMPARE(QApplication::focusWidget(), s.w->Outline1);
    }
    // The positions are away from 0 so that "to the start" has somewhere to go; a slider reports
    // no change when it is set to the value it already has.
    s.w.body->setSound(8000, 3000);
    s.w.notes->setSound(4000, 2000);
    s.w->bodyPanel()->TimerTick();  // the track bars follow the players
    s.w->notesPanel()->TimerTick();
    if (active == "notes") {
        s.w->activatePanel(s.w->notesPanel());
    } else if (active == "body") {
        s.w->activatePanel(s.w->bodyPanel());
    }
    s.w.body->calls.clear();
    s.w.notes->calls.clear();
    wk::test::pressKey(s.w.form.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(s.w.notes->calls, notesCalls);
    QCOMPARE(s.w.body->calls, bodyCalls);
    if (active == "none") {
        QCOMPARE(s.w->activePanel(), nullptr);
    }
}

void TestRecordingPanels::switchPanelAndToEnd() {
    Shown s;
    s.w.body->setSound(7600, 1000);
    s.w->bodyPanel()->TimerTick();  // the track bar learns the length: 7 whole seconds
    s.w->activatePanel(s.w->notesPanel());
    s.w.body->calls.clear();
    // With the notes panel active, this key moves to the body panel and to its end in one press.
    wk::test::pressKey(s.w.form.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s.w->activePanel(), s.w->bodyPanel());
    QCOMPARE(s.w->bodyPanel()->trackBar()->value(), 7);
    // The seek follows the track bar, which counts whole seconds, so it goes to 7000 and not to
    // the true end at 7600.
    QCOMPARE(s.w.body->calls, QStringList{"seek 7000"});
    // And back.
    wk::test::pressKey(s.w.form.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s.w->activePanel(), s.w->notesPanel());
}

// Follows the timer from its starting interval of 1000 ms to the 500 ms that the first tick sets.
void TestRecordingPanels::timerFollowsThePlayer() {
    Shown s;
    RecordingPanel* body = s.w->bodyPanel();
    QCOMPARE(body->timer()->interval(), 1000);
    s.w.body->setSound(9000, 4500);  // stopped half way into a second
    body->TimerTick();
    QCOMPARE(body->timer()->interval(), 500);
    QVERIFY(body->timer()->isActive());
    // The bar works in whole seconds: 9000 ms gives a maximum of 9, and 4500 ms is cut to 4.
    QCOMPARE(body->trackBar()->maximum(), 9);
    QCOMPARE(body->trackBar()->value(), 4);
    QCOMPARE(s.w.body->positionMs(), qint64(4000));  // moved to the second shown
    // The interval stays 500 for later requests.
    body->TimerTick();
    QCOMPARE(body->timer()->interval(), 500);
    // A real tick of the timer.
    s.w.body->setSound(3000, 2000);
    // TimerTick is not called here, so the new maximum can only come from the running timer. The
    // 2000 ms limit leaves room for several intervals of 500 ms.
    QTRY_COMPARE_WITH_TIMEOUT(body->trackBar()->maximum(), 3, 2000);
}

void TestRecordingPanels::noSeekWhilePlaying() {
    Shown s;
    s.w.body->setSound(10000, 1000);
    // Gives the bar its range of 10 seconds and the value 1, so that setting it to 6 is a real
    // change within range.
    s.w->bodyPanel()->TimerTick();
    s.w->bodyPanel()->PlayOrPause();
    // Removes the command that started playing, leaving the list empty unless the bar causes a
    // seek.
    s.w.body->calls.clear();
    s.w->bodyPanel()->trackBar()->setValue(6);  // dragged while playing
    QVERIFY(s.w.body->calls.isEmpty());
    QCOMPARE(s.w.body->mode(), RecorderMode::Playing);
}

void TestRecordingPanels::firstKeySwitchesOffAutomaticEnabling() {
    Shown s;
    // The two panels start differently: automatic enabling is on for the notes panel and off for
    // the body panel.
    QVERIFY(s.w->notesPanel()->player()->autoEnable());
    QVERIFY(!s.w->bodyPanel()->player()->autoEnable());
    // A plain letter, not a shortcut, is enough to switch it off.
    wk::test::pressKey(s.w.form.get(), Qt::Key_A);
    QVERIFY(!s.w->notesPanel()->player()->autoEnable());
}

// Without a device, neither the light nor the log is touched. With a device whose light fails, the
// attempt and the error are both logged.
void TestRecordingPanels::noDeviceNoLight() {
    Shown s;
    s.w->setDeviceKind([] { return 0; });
    s.w->notesPanel()->RecordOrStop();
    QVERIFY(s.light.isEmpty());
    QVERIFY(!s.drop.logMessages().contains("Watchkeep - DICTATE - flashing recording button"));
    s.w->setDeviceKind([] { return 5; });
    // The exception must be caught on the way: RecordOrStop() has to return normally for the log
    // to be checked.
    s.w->setRecordLightWriter([](bool) { throw std::runtime_error("device gone"); });
    s.w->notesPanel()->RecordOrStop();
    // The order matters: the attempt is logged before the write, so the error follows it.
    QVERIFY(wk::test::containsInOrder(s.drop.logMessages(),
                                      {"Watchkeep - DICTATE - flashing recording button",
                                       "Watchkeep - DICTATE - ERROR flashing recording button"}));
}

void TestRecordingPanels::soundFailuresAreShown_data() {
    QTest::addColumn<RecordMode>("mode");
    QTest::addColumn<bool>("mouse");
    QTest::newRow("insert, mouse") << RecordMode::Insert << true;
    QTest::newRow("insert, key") << RecordMode::Insert << false;
    QTest::newRow("overwrite, mouse") << RecordMode::Overwrite << true;
}

void TestRecordingPanels::soundFailuresAreShown() {
    QFETCH(RecordMode, mode);
    QFETCH(bool, mouse);
    Shown s;
    wk::test::PromptScript& prompts = s.w.prompts();
    // Makes the test recorder refuse to record, with "no microphone" as its reason.
    s.w.body->failRecord = true;
    s.w->bodyPanel()->setRecordMode(mode);
    if (mouse) {
        s.w->bodyPanel()->player()->click(PlayerButton::Record);
    } else {
        s.w->activatePanel(s.w->bodyPanel());
        wk::test::pressKey(s.w.form.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    }
    // Exactly one prompt: a failure reported along two paths would annoy the user twice.
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts().first().text.contains("no microphone"));
    QVERIFY(s.drop.logMessages().contains("DICTATION - ERROR - sound: no microphone"));
    QVERIFY(s.w->isVisible());
    // The panel does not go on claiming to record: it shows the length, Record is offered
    // again, and the next record press records rather than acting as Stop.
    QVERIFY(s.w.body->mode() != wk::audio::RecorderMode::Recording);
    QVERIFY(s.w->bodyPanel()->lengthLabel()->text().endsWith(QStringLiteral(" sec")));
    QVERIFY(!s.w->bodyPanel()->lengthLabelRed());
    QVERIFY(s.w->bodyPanel()->player()->enabledSet().testFlag(PlayerButton::Record));
    // The second half lets recording work again and shows that the failed start left no state
    // behind that would turn this press into a Stop.
    s.w.body->failRecord = false;
    s.w->bodyPanel()->setRecordMode(RecordMode::Insert);
    s.w->bodyPanel()->RecordOrStop();
    QCOMPARE(s.w.body->mode(), wk::audio::RecorderMode::Recording);
}

void TestRecordingPanels::aRecorderGivingOutMidRecordingStopsThePanel() {
    Shown s;
    wk::test::PromptScript& prompts = s.w.prompts();
    s.w->activatePanel(s.w->bodyPanel());
    s.w->bodyPanel()->RecordOrStop();
    QCOMPARE(s.w.body->mode(), wk::audio::RecorderMode::Recording);
    QCOMPARE(s.w->bodyPanel()->lengthLabel()->text(), QStringLiteral("RECORDING"));
    // The recorder stops by itself, keeping the sound, and says why.
    s.w.body->setModeForTest(wk::audio::RecorderMode::Stopped);
    emit s.w.body->failed(QStringLiteral("sound server lost"));
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts().first().text.contains("sound server lost"));
    QVERIFY(s.drop.logMessages().contains("DICTATION - ERROR - sound: sound server lost"));
    QVERIFY(s.w->bodyPanel()->lengthLabel()->text().endsWith(QStringLiteral(" sec")));
    QVERIFY(!s.w->bodyPanel()->lengthLabelRed());
}

void TestRecordingPanels::recordModeChoicesShow_data() {
    // 0 stands for leaving the application font as it is; other values set its point size.
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<QSize>("size");
    QTest::newRow("designed size") << 0 << QSize(452, 439);
    QTest::newRow("designed size, 11 pt") << 11 << QSize(452, 439);
    QTest::newRow("designed size, 14 pt") << 14 << QSize(452, 439);
    QTest::newRow("wider, 14 pt") << 14 << QSize(700, 600);
}

// Both record-mode choices are drawn inside their group, whole and readable, at the
// window's designed size and with larger fonts: a doctor must see which mode is on.
void TestRecordingPanels::recordModeChoicesShow() {
    QFETCH(int, pointSize);
    QFETCH(QSize, size);
    // The font belongs to the whole application, so it is kept here and put back for whatever runs
    // later.
    const QFont original = QApplication::font();
    QFont font = original;
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    // Set before the window is built, so that its widgets and layouts are created with this font.
    QApplication::setFont(font);
    {
        // The inner block destroys the window before the original font is put back, so it never
        // sees that second change.
        Shown s;
        s.w->resize(size);
        // Lets the resize and the layout work it causes finish before any geometry is read.
        QCoreApplication::processEvents();
        // The window keeps its designed size where its contents fit in it.
        if (pointSize == 0) {
            QCOMPARE(s.w->size(), size);
        }
        for (const char* group : {"RadioGroup1", "RadioGroup2"}) {
            auto* box = s.w->findChild<QWidget*>(QString::fromLatin1(group));
            QVERIFY(box);
            QVERIFY(box->isVisible());
            const QRect inside = box->contentsRect();
            // The group's corner is mapped to window coordinates first, because its own position
            // is relative to its parent.
            QVERIFY2(s.w->rect().contains(QRect(box->mapTo(s.w.form.get(), QPoint()), box->size())),
                     group);
            for (const QString& choice : {QStringLiteral("Overwrite"), QStringLiteral("Insert")}) {
                // Found by its text within this group, since both groups have the same two
                // choices; it stays null if the text is missing, and the check after the loop
                // reports that.
                QRadioButton* radio = nullptr;
                for (QRadioButton* r : box->findChildren<QRadioButton*>()) {
                    if (r->text() == choice) {
                        radio = r;
                    }
                }
                QVERIFY2(radio, qPrintable(choice));
                // Puts the group, the choice and both rectangles into the failure message, so a
                // clipped button can be understood from the test output alone.
                const QString what = QStringLiteral("%1 %2: %3,%4 %5x%6 in %7,%8 %9x%10")
                                         .arg(QString::fromLatin1(group), choice)
                                         .arg(radio->x())
                                         .arg(radio->y())
                                         .arg(radio->width())
                                         .arg(radio->height())
                                         .arg(inside.x())
                                         .arg(inside.y())
                                         .arg(inside.width())
                                         .arg(inside.height());
                QVERIFY2(radio->isVisible(), qPrintable(what));
                // Both rectangles are in the group's coordinates, which holds as long as the
                // buttons are its direct children.
                QVERIFY2(inside.contains(radio->geometry()), qPrintable(what));
                // Room for the whole of its text and its mark, as the style asks.
                QVERIFY2(radio->width() >= radio->sizeHint().width() &&
                             radio->height() >= radio->sizeHint().height(),
                         qPrintable(what));
            }
        }
    }
    QApplication::setFont(original);
}

// Supplies main() with a QApplication, which the widgets, the focus handling and the font changes
// above all need.
QTEST_MAIN(TestRecordingPanels)
#include "test_recordingpanels.moc"
