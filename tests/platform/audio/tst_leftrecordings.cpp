// Recordings left behind by a run that did not end normally: put back into their files
// at the next start while those still hold the empty template, otherwise kept.

#include "platform/audio/leftrecordings.h"
#include "platform/audio/soundengine.h"
#include "wavfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using wk::audio::LeftRecording;
using wk::audio::RecordMode;
using wk::audio::SoundEngine;

namespace {

// What a killed program leaves: the store of a recording of 'file' (at 8000 Hz) into
// which 'frames' frames were being recorded, copied as it stood.
QString leaveStore(const QString& work, const QString& file, int frames) {
    const QString left = work + QStringLiteral("/store-killed");
    SoundEngine engine(work);
    engine.load(file);
    engine.beginRecording(RecordMode::Insert);
    const std::vector<short> spoken(size_t(frames), 1000);
    engine.feed(reinterpret_cast<const char*>(spoken.data()), qint64(spoken.size()) * 2);
    QDir().mkpath(left);
    for (const QString& name : QDir(engine.storeFolder()).entryList(QDir::Files)) {
        QFile::copy(engine.storeFolder() + '/' + name, left + '/' + name);
    }
    return left;
}

}  // namespace

class TestLeftRecordings : public QObject {
    Q_OBJECT
private slots:
    void putBackOrKept_data() {
        QTest::addColumn<QString>("fileAtStart");  // template, recording, gone
        QTest::addColumn<bool>("putBack");
        QTest::addColumn<QString>("why");
        QTest::newRow("file still the empty template") << "template" << true << "";
        QTest::newRow("file saved over since")
            << "recording" << false << "its file holds a recording already";
        QTest::newRow("file gone") << "gone" << false << "its file is gone";
    }

    void putBackOrKept() {
        QFETCH(QString, fileAtStart);
        QFETCH(bool, putBack);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString work = dir.filePath("recordings");
        const QString body = dir.filePath("body1.wav");
        QVERIFY(wk::test::writeWavFixture(body, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, {}));
        const QString store = leaveStore(work, body, 6000);
        if (fileAtStart == "recording") {
            QVERIFY(wk::test::writeWavFixture(body, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                              std::vector<double>(800, 0.5)));
        } else if (fileAtStart == "gone") {
            QVERIFY(QFile::remove(body));
        }

        const QList<LeftRecording> results = wk::audio::putBackLeftRecordings(work);
        QCOMPARE(results.size(), 1);
        const LeftRecording& left = results.first();
        QCOMPARE(left.store, store);
        QCOMPARE(left.file, body);
        QCOMPARE(left.lengthMs, 750);
        QCOMPARE(left.putBack, putBack);
        QCOMPARE(left.keptBecause, why);
        // The store goes only once its recording is in its file.
        QCOMPARE(QFileInfo::exists(store), !putBack);
        if (putBack) {
            const auto saved = wk::test::readWavFixture(body);
            QVERIFY(saved.ok);
            QCOMPARE(saved.info.frames, sf_count_t(6000));
            QCOMPARE(saved.samples[5999], short(1000));
        } else if (fileAtStart == "recording") {
            QCOMPARE(wk::test::readWavFixture(body).info.frames, sf_count_t(800));
        }
        // A kept store is still whole: the next start (or support staff) finds it again.
        if (!putBack) {
            const QList<LeftRecording> again = wk::audio::putBackLeftRecordings(work);
            QCOMPARE(again.size(), 1);
            QCOMPARE(again.first().lengthMs, 750);
        }
    }

    // A store made but never given a recording is removed; one whose journal is lost but
    // whose sound is there is kept for support staff.
    void storesWithoutAJournal() {
        QTemporaryDir dir;
        const QString work = dir.filePath("recordings");
        QVERIFY(QDir().mkpath(work + "/store-empty"));
        QVERIFY(QDir().mkpath(work + "/store-sound"));
        QFile sound(work + "/store-sound/sound.raw");
        QVERIFY(sound.open(QIODevice::WriteOnly));
        sound.write(QByteArray(1000, '\1'));
        sound.close();

        const QList<LeftRecording> results = wk::audio::putBackLeftRecordings(work);
        QCOMPARE(results.size(), 2);
        QVERIFY(results[0].heldNothing);
        QVERIFY(!QFileInfo::exists(work + "/store-empty"));
        QVERIFY(!results[1].heldNothing && !results[1].putBack);
        QVERIFY(results[1].keptBecause.contains("journal"));
        QVERIFY(QFileInfo::exists(work + "/store-sound/sound.raw"));
    }
};

QTEST_GUILESS_MAIN(TestLeftRecordings)
#include "tst_leftrecordings.moc"
