// The recorder for real, against a sound server: a private PulseAudio server with a
// 440 Hz sine source and a null sink (started by with-pulseaudio.sh).

#include "platform/audio/recorder.h"
#include "tests/platform/audio/wavfixture.h"
#include "tests/support/testsupport.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <csignal>

using wk::audio::Recorder;
using wk::audio::RecorderMode;
using wk::audio::RecordMode;

namespace {

constexpr int kRate = 16000;

struct Tone {
    double rms = 0;        // of full scale
    double frequency = 0;  // from the median distance of rising zero crossings
};

// The median period is not thrown by a glitch or two of a busy test machine.
Tone measure(const std::vector<short>& samples, int rate) {
    Tone tone;
    if (samples.size() < 2) {
        return tone;
    }
    double sum = 0;
    std::vector<size_t> periods;
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        sum += double(samples[i]) * samples[i];
        if (i > 0 && samples[i - 1] < 0 && samples[i] >= 0) {
            if (last > 0) {
                periods.push_back(i - last);
            }
            last = i;
        }
    }
    tone.rms = std::sqrt(sum / double(samples.size())) / 32768.0;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        tone.frequency = double(rate) / double(periods[periods.size() / 2]);
    }
    return tone;
}

// The sound file of the recording store written last (the recorder's own).
QString newestStoreSound() {
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                    {QStringLiteral("sound.raw")}, QDir::Files, QDirIterator::Subdirectories);
    QString newest;
    QDateTime when;
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (newest.isEmpty() || info.lastModified() > when) {
            newest = info.filePath();
            when = info.lastModified();
        }
    }
    return newest;
}

}  // namespace

class TestRecorderLive : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Recorder> recorder_;
    QString file_;

    qint64 lastRecordingMs_ = 0;

    // Records for about 'ms' milliseconds and stops; lastRecordingMs_ is how long it ran.
    void recordFor(RecordMode how, int ms) {
        recorder_->record(how);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(recorder_->mode(), RecorderMode::Recording);
        QTest::qWait(ms);
        lastRecordingMs_ = clock.elapsed();
        recorder_->stop();
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
    }

private slots:
    // The recorder's working stores go under the test's own data folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        file_ = dir_->filePath(QStringLiteral("body.wav"));
        QVERIFY(wk::test::writeWavFixture(file_, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, {}));
        recorder_ = wk::audio::createRecorder();
        recorder_->open(file_);
    }

    void cleanup() { recorder_.reset(); }

    void recordsTheSoundOfTheDevice() {
        recordFor(RecordMode::Insert, 1000);
        const qint64 length = recorder_->lengthMs();
        // What the server delivered while recording: as much sound as time passed, less the
        // start of the stream, never more than the sound still in flight at the stop (no
        // burst, nothing twice).
        QVERIFY2(length >= lastRecordingMs_ * 6 / 10 && length <= lastRecordingMs_ + 150,
                 qPrintable(QStringLiteral("%1 ms in %2 ms").arg(length).arg(lastRecordingMs_)));
        QCOMPARE(recorder_->positionMs(), length);

        recorder_->save();
        const auto saved = wk::test::readWavFixture(file_);
        QVERIFY(saved.ok);
        QCOMPARE(saved.info.samplerate, kRate);
        QCOMPARE(recorder_->lengthMs(), saved.info.frames * 1000 / kRate);
        const Tone tone = measure(saved.samples, kRate);
        QVERIFY2(tone.rms > 0.01, qPrintable(QStringLiteral("RMS %1").arg(tone.rms)));
        // The test tone's own player stutters on a loaded machine (seen: 398 to 413 Hz
        // measured); noise or a wrong rate would be far further off.
        QVERIFY2(std::abs(tone.frequency - 440) < 66,
                 qPrintable(QStringLiteral("%1 Hz").arg(tone.frequency)));
    }

    void playsToTheEnd() {
        recordFor(RecordMode::Insert, 700);
        const qint64 length = recorder_->lengthMs();
        recorder_->seek(0);
        QSignalSpy finished(recorder_.get(), &Recorder::finished);
        QSignalSpy modes(recorder_.get(), &Recorder::modeChanged);
        QElapsedTimer clock;
        clock.start();
        recorder_->play();
        QCOMPARE(recorder_->mode(), RecorderMode::Playing);
        QTest::qWait(200);
        const qint64 during = recorder_->positionMs();
        QVERIFY2(during > 0 && during < length, qPrintable(QString::number(during)));
        QVERIFY(finished.wait(5000));
        // The sound was played out, not skipped over.
        QVERIFY2(clock.elapsed() >= length / 2, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
        QCOMPARE(recorder_->positionMs(), length);
        QCOMPARE(modes.last().at(0).value<RecorderMode>(), RecorderMode::Stopped);

        // At the end, play does not rewind: it finishes at once.
        recorder_->play();
        QVERIFY(finished.wait(2000));
        QCOMPARE(recorder_->positionMs(), length);
    }

    void pauseHoldsThePosition() {
        recordFor(RecordMode::Insert, 1200);
        recorder_->seek(0);
        recorder_->play();
        QTest::qWait(300);
        recorder_->pause();
        QCOMPARE(recorder_->mode(), RecorderMode::Paused);
        const qint64 held = recorder_->positionMs();
        QVERIFY(held > 0);
        QTest::qWait(300);
        QCOMPARE(recorder_->positionMs(), held);
        recorder_->pause();
        QCOMPARE(recorder_->mode(), RecorderMode::Playing);
        QVERIFY(recorder_->positionMs() >= held);  // on from there, never back
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->positionMs() > held, 2000);
        recorder_->stop();
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
        const qint64 stoppedAt = recorder_->positionMs();
        QVERIFY(stoppedAt > held && stoppedAt < recorder_->lengthMs());
    }

    void overwriteKeepsTheLengthInsertAddsToIt() {
        recordFor(RecordMode::Insert, 1000);
        const qint64 first = recorder_->lengthMs();

        recorder_->seek(100);
        recordFor(RecordMode::Overwrite, 400);
        const qint64 overwritten = recorder_->positionMs() - 100;
        QVERIFY(overwritten > 0 && overwritten < first - 100);
        QCOMPARE(recorder_->lengthMs(), first);

        recorder_->seek(500);
        recordFor(RecordMode::Insert, 400);
        const qint64 inserted = recorder_->positionMs() - 500;
        QVERIFY(inserted > 0);
        QVERIFY(std::abs(recorder_->lengthMs() - (first + inserted)) <= 1);

        // Seeking while recording stops the recording there.
        recorder_->record(RecordMode::Insert);
        QTest::qWait(200);
        recorder_->seek(0);
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
        QCOMPARE(recorder_->positionMs(), 0);
        QVERIFY(recorder_->lengthMs() > first + inserted);
    }

    // Record pressed during playback: playback ends where it was heard and the recording
    // goes in there.
    void recordDuringPlaybackStartsWhereHeard() {
        recordFor(RecordMode::Insert, 1000);
        const qint64 first = recorder_->lengthMs();
        recorder_->seek(0);
        recorder_->play();
        QTest::qWait(300);
        const qint64 heard = recorder_->positionMs();
        recorder_->record(RecordMode::Insert);
        QCOMPARE(recorder_->mode(), RecorderMode::Recording);
        const qint64 from = recorder_->positionMs();
        QVERIFY2(from >= heard && from < heard + 200,
                 qPrintable(QStringLiteral("%1 after %2").arg(from).arg(heard)));
        QTest::qWait(300);
        recorder_->stop();
        const qint64 inserted = recorder_->positionMs() - from;
        QVERIFY(inserted > 0);
        QVERIFY(std::abs(recorder_->lengthMs() - (first + inserted)) <= 1);
    }

    // The disc fills just as a dictation is stopped: the sound the device still held cannot
    // be stored. The recording stops, keeps all it had and says so.
    void aFullDiscWhenStoppingKeepsTheRecording() {
        QSignalSpy failed(recorder_.get(), &Recorder::failed);
        recorder_->record(RecordMode::Insert);
        QTest::qWait(500);
        const qint64 before = recorder_->lengthMs();
        QVERIFY(before > 0);
        const QString sound = newestStoreSound();
        QVERIFY(!sound.isEmpty());
        {
            const wk::test::FileSizeLimit full(quint64(QFileInfo(sound).size()));
            // Sound gathers in the device while nothing takes it.
            QThread::msleep(200);
            recorder_->stop();
        }
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
        QCOMPARE(failed.count(), 1);
        const qint64 kept = recorder_->lengthMs();
        QVERIFY2(kept >= before, qPrintable(QStringLiteral("%1 < %2").arg(kept).arg(before)));
        recorder_->save();
        const auto saved = wk::test::readWavFixture(file_);
        QVERIFY(saved.ok);
        QCOMPARE(saved.info.frames * 1000 / kRate, kept);
        // And it records again once there is room.
        recordFor(RecordMode::Insert, 200);
        QVERIFY(recorder_->lengthMs() > kept);
    }

    // The sound server goes away in the middle of a dictation: the recorder stops by
    // itself and says so, and what was recorded until then is kept and can be saved.
    // (Last: it ends the server for the rest of this run.)
    void aLostSoundServerKeepsTheRecording() {
        const qint64 server = qEnvironmentVariableIntValue("WK_TEST_PULSE_PID");
        if (server <= 0) {
            QSKIP("run by with-pulseaudio.sh, which names the server");
        }
        QSignalSpy failed(recorder_.get(), &Recorder::failed);
        recorder_->record(RecordMode::Insert);
        QTest::qWait(600);
        QVERIFY(recorder_->lengthMs() > 0);
        QCOMPARE(::kill(pid_t(server), SIGKILL), 0);
        QVERIFY(failed.wait(5000));
        QCOMPARE(recorder_->mode(), RecorderMode::Stopped);
        const qint64 kept = recorder_->lengthMs();
        QVERIFY2(kept >= 300, qPrintable(QString::number(kept)));
        recorder_->save();
        const auto saved = wk::test::readWavFixture(file_);
        QVERIFY(saved.ok);
        QCOMPARE(saved.info.frames * 1000 / kRate, kept);
        QVERIFY(measure(saved.samples, kRate).rms > 0.01);
        // And a sound device that is not there is a clear error, not a crash.
        QVERIFY_THROWS_EXCEPTION(wk::audio::AudioError, recorder_->record(RecordMode::Insert));
    }
};

QTEST_GUILESS_MAIN(TestRecorderLive)
#include "tst_recorderlive.moc"
