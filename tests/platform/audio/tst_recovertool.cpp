// The support tool that saves a recording a crashed program left behind.

#include "platform/audio/soundengine.h"
#include "wavfixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using wk::audio::RecordMode;
using wk::audio::SoundEngine;

// Runs the recovery program as a separate process on a store folder copied from a live
// SoundEngine, and judges it by exit code, output and the files it leaves. The one test is a
// chain: the engine makes the store, "list" must leave it in place, "save" turns it into a WAV
// file and removes it, and a second "save" must fail. Each step needs the state the one before it
// left.
class TestRecoverTool : public QObject {
    Q_OBJECT
private slots:
    void savesWhatACrashLeftBehind() {
        QTemporaryDir dir;
        const QString work = dir.filePath("recordings");
        const QString body = dir.filePath("body.wav");
        QVERIFY(wk::test::writeWavFixture(body, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                          std::vector<double>(8000, 0.25)));
        // A dictation in progress: a second of sound, then half a second recorded on top.
        const QString left = work + "/store-crashed";
        qint64 frames = 0;
        {
            SoundEngine engine(work);
            engine.load(body);
            // Frame 8000 is the end of the 8000-frame file, so the insert appends.
            engine.seek(8000);
            engine.beginRecording(RecordMode::Insert);
            const std::vector<short> spoken(4000, 1000);
            engine.feed(reinterpret_cast<const char*>(spoken.data()), qint64(spoken.size()) * 2);
            frames = engine.frames();
            // What a crash leaves on disk: the store folder as it is now.
            QVERIFY(QDir().mkpath(left));
            // Copied while the engine lives and without endRecording(), so the recording is still
            // open; the engine's own folder goes with it at the end of this block.
            for (const QString& name : QDir(engine.storeFolder()).entryList(QDir::Files)) {
                QVERIFY(QFile::copy(engine.storeFolder() + '/' + name, left + '/' + name));
            }
        }
        QCOMPARE(frames, 12000);

        QProcess list;
        list.start(WK_RECOVER_TOOL, {"--folder", work, "list"});
        QVERIFY(list.waitForFinished());
        QCOMPARE(list.exitCode(), 0);
        const QString listed = QString::fromUtf8(list.readAllStandardOutput());
        // 12000 frames at 8000 Hz make 1500 ms.
        QVERIFY2(listed.contains(left) && listed.contains(body) && listed.contains("1500 ms"),
                 qPrintable(listed));
        QVERIFY(QFileInfo::exists(left));  // listing takes nothing away

        const QString out = dir.filePath("recovered.wav");
        QProcess save;
        save.start(WK_RECOVER_TOOL, {"--folder", work, "save", left, out});
        QVERIFY(save.waitForFinished());
        QCOMPARE(save.exitCode(), 0);
        const auto recovered = wk::test::readWavFixture(out);
        QVERIFY(recovered.ok);
        QCOMPARE(recovered.info.frames, sf_count_t(12000));
        // The first recorded frame, right after the 8000 loaded ones.
        QCOMPARE(recovered.samples[8000], short(1000));
        QVERIFY(!QFileInfo::exists(left));

        // An existing file is never replaced.
        QProcess again;
        again.start(WK_RECOVER_TOOL, {"--folder", work, "save", left, out});
        QVERIFY(again.waitForFinished());
        QCOMPARE(again.exitCode(), 1);
        // The store is gone by now too, yet the error must name the existing output file.
        QVERIFY(again.readAllStandardError().contains("exists already"));
        QCOMPARE(wk::test::readWavFixture(out).info.frames, sf_count_t(12000));
    }
};

QTEST_GUILESS_MAIN(TestRecoverTool)
#include "tst_recovertool.moc"
