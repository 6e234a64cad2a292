// The recorder as the recording panels drive it, with no sound server to reach: what
// works on the file alone, and clear errors for what needs a sound device.

#include "platform/audio/recorder.h"
#include "tests/platform/audio/wavfixture.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using wk::audio::AudioError;
using wk::audio::RecorderMode;
using wk::audio::RecordMode;

class TestRecorder : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }

    // 'ms' of a quiet tone at 8000 Hz, 16-bit.
    QString writeTake(const QString& name, int ms) {
        std::vector<double> samples(size_t(ms) * 8);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.25 * std::sin(double(i) * 0.3);
        }
        [&] {
            QVERIFY(wk::test::writeWavFixture(path(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                              samples));
        }();
        return path(name);
    }

private slots:
    // The recorder's working stores go under the test's own data folder.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    void opensStoppedAtTheStart() {
        auto recorder = wk::audio::createRecorder();
        QCOMPARE(recorder->mode(), RecorderMode::NotReady);
        QVERIFY(!recorder->isOpen());
        QSignalSpy modes(recorder.get(), &wk::audio::Recorder::modeChanged);
        recorder->open(writeTake("body.wav", 2500));
        QVERIFY(recorder->isOpen());
        QCOMPARE(recorder->fileName(), path("body.wav"));
        QCOMPARE(recorder->mode(), RecorderMode::Stopped);
        QCOMPARE(recorder->lengthMs(), 2500);
        QCOMPARE(recorder->positionMs(), 0);
        QCOMPARE(modes.count(), 1);
        QCOMPARE(modes.at(0).at(0).value<RecorderMode>(), RecorderMode::Stopped);

        recorder->seek(1200);
        QCOMPARE(recorder->positionMs(), 1200);
        recorder->seek(99999);
        QCOMPARE(recorder->positionMs(), 2500);
        recorder->seek(-5);
        QCOMPARE(recorder->positionMs(), 0);
        QCOMPARE(recorder->mode(), RecorderMode::Stopped);

        recorder->close();
        QVERIFY(!recorder->isOpen());
        QCOMPARE(recorder->mode(), RecorderMode::NotReady);
        QCOMPARE(recorder->lengthMs(), 0);
        QCOMPARE(recorder->fileName(), QString());
    }

    void refusesAFileItCannotRecordInto() {
        auto recorder = wk::audio::createRecorder();
        QFile text(path("empty.wav"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a sound");
        text.close();
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->open(path("empty.wav")));
        QVERIFY(!recorder->isOpen());
        QCOMPARE(recorder->mode(), RecorderMode::NotReady);

        // A recorder that had a file open lets go of it when the next one fails.
        recorder->open(writeTake("notes.wav", 100));
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->open(path("missing.wav")));
        QVERIFY(!recorder->isOpen());
    }

    // Commands on a recorder without a file fail, as a player that is not open does.
    void commandsNeedAnOpenFile() {
        auto recorder = wk::audio::createRecorder();
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->play());
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->record(RecordMode::Insert));
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->seek(0));
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->save());
        recorder->stop();
        recorder->pause();
        QCOMPARE(recorder->mode(), RecorderMode::NotReady);
    }

    // Without a sound server, playing and recording fail clearly and change nothing.
    void noSoundDeviceIsAClearError() {
        auto recorder = wk::audio::createRecorder();
        recorder->open(writeTake("body.wav", 1000));
        recorder->seek(400);
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->play());
        QCOMPARE(recorder->mode(), RecorderMode::Stopped);
        QVERIFY_THROWS_EXCEPTION(AudioError, recorder->record(RecordMode::Overwrite));
        QCOMPARE(recorder->mode(), RecorderMode::Stopped);
        QCOMPARE(recorder->lengthMs(), 1000);
        QCOMPARE(recorder->positionMs(), 400);
        try {
            recorder->record(RecordMode::Insert);
        } catch (const AudioError& e) {
            QVERIFY2(QByteArray(e.what()).contains("device"), e.what());
        }
    }

    // Saving an untouched recording gives back the same sound.
    void saveKeepsTheSound() {
        const QString file = writeTake("body.wav", 700);
        const auto before = wk::test::readWavFixture(file);
        auto recorder = wk::audio::createRecorder();
        recorder->open(file);
        recorder->save();
        const auto after = wk::test::readWavFixture(file);
        QVERIFY(after.ok);
        QCOMPARE(after.info.format, before.info.format);
        QVERIFY(after.samples == before.samples);
        QCOMPARE(recorder->mode(), RecorderMode::Stopped);
    }
};

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
