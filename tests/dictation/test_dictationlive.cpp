// The dictation window with the real recorder against a real sound server (started by
// with-pulseaudio.sh, whose microphone hears a 440 Hz tone) and the real WAV2WMA: keys
// record the body and the notes, OK saves, converts and reports.

#include "core/log.h"
#include "platform/text/ansitext.h"
#include "tests/dictation/dictationfixture.h"
#include "tests/platform/audio/speakermonitor.h"

#include <sndfile.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using wk::dictation::RecordingPanel;
using wk::test::SpeakerMonitor;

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

// Where the microphone's tone is in a recording: when it is first heard, and the longest
// stretch without it after that (milliseconds; 10 ms blocks). -1 when it cannot be read.
struct ToneSpan {
    qint64 firstMs = -1;
    qint64 longestGapMs = -1;
};

ToneSpan toneSpan(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (!f) {
        return {};
    }
    const sf_count_t block = info.samplerate / 100;
    std::vector<short> samples(static_cast<size_t>(block * info.channels));
    ToneSpan span;
    qint64 gap = 0;
    for (qint64 at = 0; sf_readf_short(f, samples.data(), block) == block; at += 10) {
        const bool loud = std::any_of(samples.begin(), samples.end(),
                                      [](short s) { return std::abs(int(s)) > 1000; });
        if (loud && span.firstMs < 0) {
            span.firstMs = at;
            span.longestGapMs = 0;
        } else if (!loud && span.firstMs >= 0) {
            gap += 10;
            span.longestGapMs = std::max(span.longestGapMs, gap);
        }
        if (loud) {
            gap = 0;
        }
    }
    sf_close(f);
    return span;
}

void waitMs(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The dictation window on the usual request, with the real recorders, shown: what the live
// playback tests start from.
struct LiveWindow {
    LiveWindow() {
        wk::test::writeSite(drop);
        drop.writeRequest("dictateme.msg", wk::test::usualRequest());
        services.emplace();
        services->services().recorders = wk::dictation::systemRecorders();
        form = std::make_unique<TDictateLetterForm>(*services);
        form->show();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers mods) const {
        wk::test::pressKey(form.get(), key, mods);
    }

    wk::test::DropFolder drop;
    std::optional<wk::test::TestServices> services;
    std::unique_ptr<TDictateLetterForm> form;
};

}  // namespace

class TestDictationLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }
    void dictateConvertAndReport();
    void trackBarFollowsPlayback();
    void noSoundServerLeavesCancelAsTheWayOut();
    void trackBarKeepsUpWithTheSoundHeard();
    void playbackGoesOnAfterTheProgramWasBusy();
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
    LiveWindow window;
    QVERIFY(window.form->prepared());
    TDictateLetterForm& form = *window.form;
    RecordingPanel* body = form.bodyPanel();
    wk::test::PromptScript& prompts = window.services->prompts();
    const auto press = [&window](Qt::Key key, Qt::KeyboardModifiers mods) {
        window.press(key, mods);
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

// As a user meets it: 6 s recorded in the body panel (all of the time between the presses,
// the microphone's tone from its first moment on), to the start, played. All through the
// playback the recorder's position and the thumb are within 200 ms of the sound the speaker
// has played; paused 3.3 s in, the thumb shows 3 s, the position holds what was heard, and
// playing on goes on from there.
void TestDictationLive::trackBarKeepsUpWithTheSoundHeard() {
    if (qEnvironmentVariableIsEmpty("WK_TEST_SOUND_SERVER")) {
        QSKIP("run by with-sound-server.sh, whose speaker is listened to");
    }
    LiveWindow window;
    QVERIFY(window.form->prepared());
    TDictateLetterForm& form = *window.form;
    RecordingPanel* body = form.bodyPanel();
    const auto press = [&window](Qt::Key key, Qt::KeyboardModifiers mods) {
        window.press(key, mods);
    };
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    press(Qt::Key_E, ctrlShift);
    press(Qt::Key_E, ctrlShift);
    QCOMPARE(form.activePanel(), body);
    QElapsedTimer between;
    between.start();
    press(Qt::Key_R, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Recording);
    waitMs(6000);
    const qint64 pressedFor = between.elapsed();
    press(Qt::Key_R, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Stopped);
    // The recording holds the time between the presses: nothing lost at the start (the
    // first syllable) or at the end, nothing added.
    const qint64 length = body->recorder()->lengthMs();
    QVERIFY2(length >= pressedFor * 99 / 100 && length <= pressedFor + 300,
             qPrintable(QStringLiteral("%1 ms recorded of %2 ms").arg(length).arg(pressedFor)));
    // The microphone sounds all the time: the recording holds its tone from the start (the
    // sound heard below is counted from the speaker's first sound on, so this is also what
    // makes it the recording's position), with no gap a listener would take for a pause
    // (the test's microphone may drop out for a moment on a busy machine).
    body->recorder()->save();
    const ToneSpan tone = toneSpan(body->recorder()->fileName());
    QVERIFY2(tone.firstMs >= 0 && tone.firstMs <= 100 && tone.longestGapMs <= 500,
             qPrintable(QStringLiteral("the tone starts at %1 ms, its longest gap %2 ms")
                            .arg(tone.firstMs)
                            .arg(tone.longestGapMs)));

    SpeakerMonitor speaker;
    QVERIFY(speaker.started());
    waitMs(300);
    QCOMPARE(speaker.heardMs(), 0);  // nothing plays yet
    press(Qt::Key_B, Qt::ControlModifier);
    QElapsedTimer clock;
    clock.start();
    speaker.startClock(&clock);
    press(Qt::Key_P, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Playing);
    // Once a second of sound has been heard, the first thumb step is due. While the speaker
    // is silent (a gap in the recording, or the end of what was heard) the sound may be
    // further on by as long as the silence has lasted.
    const auto within = [&speaker](qint64 shownMs, qint64 heardMs) {
        return shownMs >= heardMs - 200 && shownMs <= heardMs + speaker.silenceMs() + 200;
    };
    const auto thumbWithin = [&speaker](int thumb, qint64 heardMs) {
        return thumb >= (heardMs - 200) / 1000 &&
               thumb <= (heardMs + speaker.silenceMs() + 200) / 1000;
    };
    QString trail;
    bool kept = true;
    qint64 heard = 0;
    while (heard < 3300 && clock.elapsed() < 8000) {
        waitMs(40);
        heard = speaker.heardMs();
        const qint64 position = body->recorder()->positionMs();
        const int thumb = body->trackBar()->value();
        trail +=
            QStringLiteral(" %1:%2/%3/%4").arg(clock.elapsed()).arg(heard).arg(position).arg(thumb);
        kept = kept && within(position, heard) && thumbWithin(thumb, heard);
    }
    QVERIFY2(kept, qPrintable(QStringLiteral("first sound at %1 ms; at ms: heard/position/thumb")
                                  .arg(speaker.firstSoundAt()) +
                              trail));
    press(Qt::Key_P, ctrlShift);  // pause
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Paused);
    const qint64 held = body->recorder()->positionMs();
    waitMs(700);  // the speaker's last sound arrives, and a timer tick passes
    heard = speaker.heardMs();
    // Paused, the silence is the pause: the position held is the sound heard.
    QVERIFY2(std::abs(held - heard) <= 200,
             qPrintable(QStringLiteral("%1 held, %2 heard").arg(held).arg(heard)));
    QCOMPARE(body->trackBar()->value(), 3);

    // Resumed: on from there to the end, still keeping up.
    press(Qt::Key_P, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Playing);
    trail.clear();
    clock.restart();
    while (body->recorder()->mode() == wk::audio::RecorderMode::Playing && clock.elapsed() < 8000) {
        waitMs(40);
        heard = speaker.heardMs();
        const qint64 position = body->recorder()->positionMs();
        const int thumb = body->trackBar()->value();
        trail +=
            QStringLiteral(" %1:%2/%3/%4").arg(clock.elapsed()).arg(heard).arg(position).arg(thumb);
        if (body->recorder()->mode() == wk::audio::RecorderMode::Playing) {
            kept = kept && within(position, heard) && thumbWithin(thumb, heard);
        }
    }
    QVERIFY2(kept,
             qPrintable(QStringLiteral("after the pause, at ms: heard/position/thumb") + trail));
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Stopped);
    waitMs(300);
    // All of it was heard, nothing skipped or played twice at the pause (a resume from the
    // whole second shown would be up to a second off). PulseAudio's speaker has played a
    // little ahead when the pause comes and plays that part again after it.
    QVERIFY2(std::abs(speaker.heardMs() - length) <= 250,
             qPrintable(QStringLiteral("%1 ms heard of %2").arg(speaker.heardMs()).arg(length)));
}

// The program busy for a moment while playing (a long save, a slow window): the sound
// server's stream runs dry. Playback goes on from where it stood and plays to the end, all of
// the recording heard, rather than standing still for good with the track bar.
void TestDictationLive::playbackGoesOnAfterTheProgramWasBusy() {
    if (qEnvironmentVariableIsEmpty("WK_TEST_SOUND_SERVER")) {
        QSKIP("run by with-sound-server.sh, whose speaker is listened to");
    }
    LiveWindow window;
    QVERIFY(window.form->prepared());
    TDictateLetterForm& form = *window.form;
    RecordingPanel* body = form.bodyPanel();
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const auto press = [&window](Qt::Key key, Qt::KeyboardModifiers mods) {
        window.press(key, mods);
    };
    press(Qt::Key_E, ctrlShift);
    press(Qt::Key_E, ctrlShift);
    press(Qt::Key_R, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Recording);
    waitMs(3000);
    press(Qt::Key_R, ctrlShift);
    const qint64 length = body->recorder()->lengthMs();

    SpeakerMonitor speaker;
    QVERIFY(speaker.started());
    waitMs(300);
    press(Qt::Key_B, Qt::ControlModifier);
    QElapsedTimer clock;
    clock.start();
    speaker.startClock(&clock);
    press(Qt::Key_P, ctrlShift);
    QCOMPARE(body->recorder()->mode(), wk::audio::RecorderMode::Playing);
    for (int busy = 0; busy < 3; ++busy) {
        waitMs(500);
        QThread::msleep(300);  // busy: no event is handled
    }
    QTRY_COMPARE_WITH_TIMEOUT(body->recorder()->mode(), wk::audio::RecorderMode::Stopped,
                              int(length) + 4000);
    waitMs(300);
    // All of it heard, with the silences of the busy moments between (counted as heard).
    QVERIFY2(speaker.heardMs() >= length - 300 && speaker.heardMs() <= length + 1200,
             qPrintable(QStringLiteral("%1 ms heard of %2").arg(speaker.heardMs()).arg(length)));
    QCOMPARE(body->trackBar()->value(), body->trackBar()->maximum());
}

// The results are all in once the tests have run. Qt Multimedia's PulseAudio client is torn
// down by the C library's exit handlers, while its own thread may still be handling the
// server's last messages; libpulse then aborts in that thread now and then (seen under
// pipewire-pulse), which would turn a run that passed into a crash. The process ends here,
// after the output is flushed, without those handlers.
int main(int argc, char** argv) {
    int result = 0;
    {
        QApplication app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);  // as QTEST_MAIN does
        TestDictationLive test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    std::fflush(nullptr);
    std::_Exit(result);
}
#include "test_dictationlive.moc"
