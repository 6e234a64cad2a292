// The dictation window with the real recorder against a real sound server (started by
// with-pulseaudio.sh, whose microphone hears a 440 Hz tone) and the real WAV2WMA: keys
// record the body and the notes, OK saves, converts and reports.

#include "core/log.h"
#include "platform/text/ansitext.h"
#include "tests/dictation/dictationfixture.h"

#include <sndfile.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QtTest>

using wk::dictation::RecordingPanel;

namespace {

qint64 wavLengthMs(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (!f) {
        return -1;
    }
    sf_close(f);
    return info.frames * 1000 / info.samplerate;
}

void waitMs(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

}  // namespace

class TestDictationLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }
    void dictateConvertAndReport();
    void trackBarFollowsPlayback();
    void noSoundServerLeavesCancelAsTheWayOut();
};

// The real recorder with no sound server at all: Record fails with the recorder's own
// reason, and Cancel still closes the window (asked first, no result written).
void TestDictationLive::noSoundServerLeavesCancelAsTheWayOut() {
    if (qgetenv("WK_NO_SOUND_SERVER") != "1") {
        QSKIP("runs on its own, without a sound server (see CMakeLists.txt)");
    }
    const auto recorders = wk::dictation::systemRecorders();
    QVERIFY2(recorders, "built without the real recorder");
    wk::test::DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    wk::test::TestServices services(wk::test::TestServices::Time::Real, wk::ui::Answer::Yes);
    services.services().recorders = recorders;
    wk::test::PromptScript& prompts = services.prompts();
    TDictateLetterForm form(services);
    form.show();
    QVERIFY(form.prepared());
    form.bodyPanel()->RecordOrStop();
    QTRY_VERIFY(!prompts.prompts().isEmpty());
    QVERIFY2(prompts.prompts().first().text.startsWith(
                 QStringLiteral("The recorder reported a problem: ")),
             qPrintable(prompts.prompts().first().text));
    QVERIFY(form.TavroBitBtn1->isEnabled());
    form.TavroBitBtn1->click();
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(prompts.prompts().last().text, QString("Are you sure you want to close dictation ?"));
    QVERIFY(!drop.exists("dictateme.ok"));
}

void TestDictationLive::dictateConvertAndReport() {
    const auto recorders = wk::dictation::systemRecorders();
    QVERIFY2(recorders, "built without the real recorder");
    wk::test::DropFolder drop;
    wk::test::writeSite(drop);
    QFile::remove(drop.path("WAV2WMA.exe"));
    QVERIFY(QFile::copy(qEnvironmentVariable("WK_WAV2WMA"), drop.path("WAV2WMA.exe")));
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    wk::test::TestServices services;
    services.services().recorders = recorders;
    wk::test::PromptScript& prompts = services.prompts();

    TDictateLetterForm form(services);
    form.show();
    QVERIFY(form.prepared());
    QApplication::setActiveWindow(&form);
    form.Edit1->setFocus();
    const auto press = [&form](Qt::Key key) {
        wk::test::pressKey(&form, key, Qt::ControlModifier | Qt::ShiftModifier);
    };

    // Notes first (the first switch makes the notes panel active), then the body.
    press(Qt::Key_E);
    QCOMPARE(form.activePanel(), form.notesPanel());
    press(Qt::Key_R);
    QTRY_COMPARE(form.notesPanel()->recorder()->mode(), wk::audio::RecorderMode::Recording);
    waitMs(600);
    press(Qt::Key_R);
    QTRY_COMPARE(form.notesPanel()->recorder()->mode(), wk::audio::RecorderMode::Stopped);
    press(Qt::Key_E);
    QCOMPARE(form.activePanel(), form.bodyPanel());
    press(Qt::Key_R);
    QTRY_COMPARE(form.bodyPanel()->recorder()->mode(), wk::audio::RecorderMode::Recording);
    waitMs(1500);
    press(Qt::Key_R);
    QTRY_COMPARE(form.bodyPanel()->recorder()->mode(), wk::audio::RecorderMode::Stopped);
    const qint64 bodyMs = form.bodyPanel()->recorder()->lengthMs();
    QVERIFY2(bodyMs >= 1000 && bodyMs <= 15000, qPrintable(QString::number(bodyMs)));
    QCOMPARE(form.bodyPanel()->lengthLabel()->text(), QStringLiteral("%1 sec").arg(bodyMs / 1000));

    // Play a moment, then stop.
    press(Qt::Key_B);
    press(Qt::Key_P);
    QTRY_COMPARE(form.bodyPanel()->recorder()->mode(), wk::audio::RecorderMode::Playing);
    waitMs(300);
    press(Qt::Key_R);  // record or stop: Record is out while playing, so this stops
    QTRY_VERIFY(form.bodyPanel()->recorder()->mode() != wk::audio::RecorderMode::Playing);

    wk::test::DictationWindow::chooseIn(&form, "To GP");
    QVERIFY(form.BitBtn4->isEnabled());
    form.BitBtn4->click();
    QVERIFY(!form.isVisible());
    QVERIFY(prompts.prompts().isEmpty());

    QCOMPARE(wavLengthMs(drop.path("body1.wav")), bodyMs);
    QVERIFY(wavLengthMs(drop.path("notes1.wav")) >= 400);
    QVERIFY(QFileInfo(drop.path("body1.wma")).size() > 5035);
    const QStringList result = wk::text::readLines(drop.path("dictateme.ok"));
    QCOMPARE(result.value(3), QString::number(bodyMs));
    QCOMPARE(result.value(4), QStringLiteral("COMPLETED"));
    QVERIFY(drop.logMessages().contains("DICTATION - WAV2WMA.EXE completed OK"));
}

// Recorded, back to the start and played: the body track bar's thumb follows the sound
// heard, and the recorder's position grows with the time played within one timer tick.
void TestDictationLive::trackBarFollowsPlayback() {
    wk::test::DropFolder drop;
    wk::test::writeSite(drop);
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    wk::test::TestServices services;
    services.services().recorders = wk::dictation::systemRecorders();
    wk::test::PromptScript& prompts = services.prompts();
    TDictateLetterForm form(services);
    form.show();
    QVERIFY(form.prepared());
    RecordingPanel* body = form.bodyPanel();
    const auto press = [&form](Qt::Key key, Qt::KeyboardModifiers mods) {
        wk::test::pressKey(&form, key, mods);
    };
    press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form.activePanel(), body);
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Recording);
    waitMs(3300);
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Stopped);
    const qint64 length = body->recorder()->lengthMs();
    QVERIFY2(length >= 2500, qPrintable(QString::number(length)));

    press(Qt::Key_B, Qt::ControlModifier);  // to the start
    QCOMPARE(body->recorder()->positionMs(), 0);
    QCOMPARE(body->trackBar()->value(), 0);
    press(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);  // play
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Playing);

    // Within one tick (500 ms) the position moves on with the time played.
    QElapsedTimer clock;
    clock.start();
    waitMs(200);
    const qint64 first = body->recorder()->positionMs();
    const qint64 firstAt = clock.elapsed();
    waitMs(400);
    const qint64 second = body->recorder()->positionMs();
    const qint64 secondAt = clock.elapsed();
    QVERIFY2(second - first >= (secondAt - firstAt) / 2,
             qPrintable(QStringLiteral("%1 ms then %2 ms, %3 ms apart")
                            .arg(first)
                            .arg(second)
                            .arg(secondAt - firstAt)));
    // The thumb leaves 0 while the sound plays, before playback has ended.
    QTRY_VERIFY_WITH_TIMEOUT(body->trackBar()->value() >= 1, 2500);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Playing);
    QTRY_COMPARE_WITH_TIMEOUT(body->recorder()->mode(), wk::audio::RecorderMode::Stopped, 6000);
    QTRY_COMPARE(body->trackBar()->value(), body->trackBar()->maximum());
    QVERIFY(prompts.prompts().isEmpty());
}

QTEST_MAIN(TestDictationLive)
#include "test_dictationlive.moc"
