// The recorder's working store and file handling, sample-exact, without a sound device.

#include "platform/audio/soundengine.h"
#include "tests/platform/audio/wavfixture.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <random>

using wk::audio::AudioError;
using wk::audio::RecordMode;
using wk::audio::SoundEngine;

namespace {

// A 16-bit mono file at 'rate' holding 'samples' exactly.
void writePcm16(const QString& path, const std::vector<short>& samples, int rate = 8000,
                int channels = 1) {
    SF_INFO info = {};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.samplerate = rate;
    info.channels = channels;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    QVERIFY(file);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    QCOMPARE(sf_close(file), 0);
}

std::vector<short> ramp(int count, int first) {
    std::vector<short> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<short>(first + i);
    }
    return samples;
}

std::vector<short> contentsOf(const SoundEngine& engine) {
    const int channels = engine.format().channels;
    std::vector<short> samples(static_cast<size_t>(engine.frames() * channels));
    const qint64 got = engine.readAt(0, reinterpret_cast<char*>(samples.data()), engine.frames());
    samples.resize(static_cast<size_t>(got * channels));
    return samples;
}

// Records 'sound' at the engine's position, handed over in chunks of 'chunkBytes'.
void recordInto(SoundEngine& engine, RecordMode how, const std::vector<short>& sound,
                int chunkBytes) {
    engine.beginRecording(how);
    const char* bytes = reinterpret_cast<const char*>(sound.data());
    const qint64 total = static_cast<qint64>(sound.size() * sizeof(short));
    for (qint64 done = 0; done < total; done += chunkBytes) {
        engine.feed(bytes + done, std::min<qint64>(chunkBytes, total - done));
    }
    engine.endRecording();
}

// What recording does to a plain list of samples.
std::vector<short> edited(std::vector<short> base, qint64 at, RecordMode how,
                          const std::vector<short>& sound) {
    auto pos = base.begin() + at;
    if (how == RecordMode::Overwrite) {
        const auto replaced = std::min<qint64>(static_cast<qint64>(sound.size()), base.end() - pos);
        pos = base.erase(pos, pos + replaced);
    }
    base.insert(pos, sound.begin(), sound.end());
    return base;
}

double snrDb(const std::vector<short>& reference, const std::vector<short>& actual) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < actual.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - actual[i];
        noise += d * d;
    }
    return noise == 0 ? 1000 : 10 * std::log10(signal / noise);
}

std::vector<double> sine(int frames, int channels, double hz, int rate, double amplitude) {
    std::vector<double> samples(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<size_t>(i * channels + c)] =
                amplitude * std::sin(2 * M_PI * hz * (c + 1) * i / rate);
        }
    }
    return samples;
}

}  // namespace

class TestSoundEngine : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path(const QString& name) const { return dir_->filePath(name); }
    QString work() const { return dir_->filePath(QStringLiteral("work")); }

private slots:
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }

    void recordingEditsTheSound_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("count");
        const int insert = int(RecordMode::Insert), overwrite = int(RecordMode::Overwrite);
        QTest::newRow("insert at start") << insert << qint64(0) << 300;
        QTest::newRow("insert in middle") << insert << qint64(500) << 300;
        QTest::newRow("insert at end") << insert << qint64(1000) << 300;
        QTest::newRow("overwrite at start") << overwrite << qint64(0) << 300;
        QTest::newRow("overwrite in middle") << overwrite << qint64(500) << 300;
        QTest::newRow("overwrite at end grows") << overwrite << qint64(1000) << 300;
        QTest::newRow("overwrite across end") << overwrite << qint64(900) << 300;
        QTest::newRow("overwrite everything") << overwrite << qint64(0) << 1000;
        QTest::newRow("nothing recorded") << overwrite << qint64(500) << 0;
    }

    void recordingEditsTheSound() {
        QFETCH(int, how);
        QFETCH(qint64, at);
        QFETCH(int, count);
        const std::vector<short> base = ramp(1000, 1);
        writePcm16(path("take.wav"), base);
        SoundEngine engine(work());
        engine.load(path("take.wav"));
        QCOMPARE(engine.frames(), 1000);

        engine.seek(at);
        const std::vector<short> sound = ramp(count, 10000);
        // 37 frames at a time, as a sound device hands sound over in small blocks.
        recordInto(engine, RecordMode(how), sound, 37 * 2);

        const std::vector<short> expected = edited(base, at, RecordMode(how), sound);
        QCOMPARE(engine.frames(), qint64(expected.size()));
        QCOMPARE(engine.position(), at + count);
        QVERIFY(contentsOf(engine) == expected);

        // And so it is saved.
        engine.save(path("take.wav"));
        const auto saved = wk::test::readWavFixture(path("take.wav"));
        QVERIFY(saved.ok);
        QVERIFY(saved.samples == expected);
    }

    // Sound arrives in blocks that do not end on a frame: no byte is lost or shifted.
    void partialFramesWaitForTheRest() {
        const std::vector<short> base = ramp(400, 1);  // 200 stereo frames
        writePcm16(path("stereo.wav"), base, 8000, 2);
        SoundEngine engine(work());
        engine.load(path("stereo.wav"));
        engine.seek(100);
        const std::vector<short> sound = ramp(202, 5000);  // 101 frames
        recordInto(engine, RecordMode::Insert, sound, 3);
        QCOMPARE(engine.frames(), 301);
        QVERIFY(contentsOf(engine) == edited(base, 200, RecordMode::Insert, sound));
    }

    // Many recordings over one another, at random places, in both modes: the store keeps
    // exactly what a plain list would.
    void manyEditsMatchAPlainList() {
        std::vector<short> model = ramp(2000, 1);
        writePcm16(path("many.wav"), model);
        SoundEngine engine(work());
        engine.load(path("many.wav"));
        std::mt19937 random(20261217);
        short next = 3000;
        for (int edit = 0; edit < 300; ++edit) {
            const qint64 at =
                std::uniform_int_distribution<qint64>(0, qint64(model.size()))(random);
            const RecordMode how = random() % 2 ? RecordMode::Insert : RecordMode::Overwrite;
            const int count = std::uniform_int_distribution<int>(1, 400)(random);
            const int chunk = 2 * std::uniform_int_distribution<int>(1, 64)(random);
            const std::vector<short> sound = ramp(count, next);
            next = static_cast<short>(next + count);
            engine.seek(at);
            recordInto(engine, how, sound, chunk);
            model = edited(model, at, how, sound);
            QCOMPARE(engine.frames(), qint64(model.size()));
        }
        QVERIFY(contentsOf(engine) == model);
        // Reads that start inside a piece and cross several.
        std::vector<short> window(777);
        QCOMPARE(engine.readAt(1234, reinterpret_cast<char*>(window.data()), 777), 777);
        QVERIFY(std::equal(window.begin(), window.end(), model.begin() + 1234));
    }

    // Every frame handed over is in the store's file at once, not held in memory.
    void recordedSoundIsOnDiskAsItArrives() {
        writePcm16(path("empty.wav"), {});
        SoundEngine engine(work());
        engine.load(path("empty.wav"));
        const QString raw = engine.storeFolder() + QStringLiteral("/sound.raw");
        engine.beginRecording(RecordMode::Insert);
        const std::vector<short> block = ramp(800, 1);
        for (int i = 1; i <= 5; ++i) {
            engine.feed(reinterpret_cast<const char*>(block.data()), 1600);
            QCOMPARE(QFileInfo(raw).size(), qint64(i) * 1600);
        }
    }

    void seekHoldsWithinTheRecording_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("seekMs");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("middle") << 8000 << qint64(5000) << qint64(5000);
        QTest::newRow("start") << 8000 << qint64(0) << qint64(0);
        QTest::newRow("before start") << 8000 << qint64(-20) << qint64(0);
        QTest::newRow("end") << 8000 << qint64(10000) << qint64(10000);
        QTest::newRow("past end") << 8000 << qint64(12000) << qint64(10000);
        // At rates that do not divide into milliseconds a seek still reads back as itself.
        QTest::newRow("11025 Hz, 1 ms") << 11025 << qint64(1) << qint64(1);
        QTest::newRow("11025 Hz, 9001 ms") << 11025 << qint64(9001) << qint64(9001);
        QTest::newRow("22050 Hz, 3333 ms") << 22050 << qint64(3333) << qint64(3333);
    }

    void seekHoldsWithinTheRecording() {
        QFETCH(int, rate);
        QFETCH(qint64, seekMs);
        QFETCH(qint64, expectedMs);
        writePcm16(path("ten.wav"), std::vector<short>(size_t(rate) * 10, 7), rate);
        SoundEngine engine(work());
        engine.load(path("ten.wav"));
        QCOMPARE(engine.lengthMs(), 10000);
        engine.seekMs(seekMs);
        QCOMPARE(engine.positionMs(), expectedMs);
        // Playback reads from there.
        std::vector<short> one(1);
        const qint64 expectedRead = engine.position() < engine.frames() ? 1 : 0;
        QCOMPARE(engine.read(reinterpret_cast<char*>(one.data()), 1), expectedRead);
    }

    // The length shown after a stop counts whole milliseconds recorded: 999 ms is still
    // under a second, 1000 ms is one.
    void lengthCountsWholeMilliseconds_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("999 ms at 8000 Hz") << 8000 << 7992 << qint64(999);
        QTest::newRow("1 frame short of 1 s") << 8000 << 7999 << qint64(999);
        QTest::newRow("1000 ms at 8000 Hz") << 8000 << 8000 << qint64(1000);
        QTest::newRow("1000 ms at 11025 Hz") << 11025 << 11025 << qint64(1000);
        QTest::newRow("nothing") << 8000 << 0 << qint64(0);
    }

    void lengthCountsWholeMilliseconds() {
        QFETCH(int, rate);
        QFETCH(int, frames);
        QFETCH(qint64, expectedMs);
        writePcm16(path("empty.wav"), {}, rate);
        SoundEngine engine(work());
        engine.load(path("empty.wav"));
        QCOMPARE(engine.lengthMs(), 0);
        recordInto(engine, RecordMode::Insert, std::vector<short>(size_t(frames), 100), 512);
        QCOMPARE(engine.lengthMs(), expectedMs);
        QCOMPARE(engine.positionMs(), expectedMs);
    }

    // Each encoding the site's "empty.wav" may have: a recording made from it and saved
    // keeps the encoding, the rate, the channels and the sound.
    void savesInTheFilesOwnFormat_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("baseFrames");
        // How closely the saved file holds the template's sound (1000: sample-exact) and
        // the recorded sound (which the encoding may coarsen).
        QTest::addColumn<double>("baseSnrDb");
        QTest::addColumn<double>("recordedSnrDb");
        const int wav = SF_FORMAT_WAV;
        QTest::newRow("8-bit PCM") << (wav | SF_FORMAT_PCM_U8) << 1 << 4000 << 1000.0 << 30.0;
        QTest::newRow("16-bit PCM") << (wav | SF_FORMAT_PCM_16) << 1 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("16-bit PCM stereo")
            << (wav | SF_FORMAT_PCM_16) << 2 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("24-bit PCM") << (wav | SF_FORMAT_PCM_24) << 1 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("32-bit PCM") << (wav | SF_FORMAT_PCM_32) << 2 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("32-bit float") << (wav | SF_FORMAT_FLOAT) << 1 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("u-law") << (wav | SF_FORMAT_ULAW) << 1 << 4000 << 1000.0 << 30.0;
        QTest::newRow("A-law") << (wav | SF_FORMAT_ALAW) << 1 << 4000 << 1000.0 << 30.0;
        QTest::newRow("IMA ADPCM") << (wav | SF_FORMAT_IMA_ADPCM) << 1 << 4000 << 15.0 << 15.0;
        QTest::newRow("MS ADPCM") << (wav | SF_FORMAT_MS_ADPCM) << 1 << 4000 << 15.0 << 15.0;
        QTest::newRow("GSM 6.10") << (wav | SF_FORMAT_GSM610) << 1 << 4160 << 5.0 << 5.0;
        QTest::newRow("WAVE_FORMAT_EXTENSIBLE")
            << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 2 << 4000 << 1000.0 << 1000.0;
        QTest::newRow("empty 16-bit PCM") << (wav | SF_FORMAT_PCM_16) << 1 << 0 << 1000.0 << 1000.0;
        QTest::newRow("empty u-law") << (wav | SF_FORMAT_ULAW) << 1 << 0 << 1000.0 << 30.0;
        QTest::newRow("empty IMA ADPCM") << (wav | SF_FORMAT_IMA_ADPCM) << 1 << 0 << 15.0 << 15.0;
        QTest::newRow("empty GSM 6.10") << (wav | SF_FORMAT_GSM610) << 1 << 0 << 5.0 << 5.0;
    }

    void savesInTheFilesOwnFormat() {
        QFETCH(int, format);
        QFETCH(int, channels);
        QFETCH(int, baseFrames);
        QFETCH(double, baseSnrDb);
        QFETCH(double, recordedSnrDb);
        QVERIFY(wk::test::writeWavFixture(path("empty.wav"), format, 8000, channels,
                                          sine(baseFrames, channels, 440, 8000, 0.5)));
        // What the template holds as libsndfile decodes it (block codecs pad a last block).
        const auto original = wk::test::readWavFixture(path("empty.wav"));
        QVERIFY(original.ok);
        SoundEngine engine(work());
        engine.load(path("empty.wav"));
        QCOMPARE(engine.format().fileFormat, format);
        QCOMPARE(engine.format().channels, channels);
        QCOMPARE(engine.format().sampleRate, 8000);
        QCOMPARE(engine.frames(), original.info.frames);

        // Record 0.4 s of another tone into the middle, in the store's sample layout as the
        // sound device delivers it.
        const int recorded = 3200;
        const std::vector<double> tone = sine(recorded, channels, 300, 8000, 0.4);
        std::vector<char> sound(size_t(recorded) * engine.format().bytesPerFrame());
        std::vector<short> tone16(tone.size());
        for (size_t i = 0; i < tone.size(); ++i) {
            tone16[i] = short(std::lround(tone[i] * 32767));
            switch (engine.format().sampleType) {
                case wk::audio::SampleType::Int16:
                    reinterpret_cast<short*>(sound.data())[i] = tone16[i];
                    break;
                case wk::audio::SampleType::Int32:
                    reinterpret_cast<int*>(sound.data())[i] = int(tone16[i]) << 16;
                    break;
                case wk::audio::SampleType::Float:
                    reinterpret_cast<float*>(sound.data())[i] = float(tone16[i]) / 32768.0f;
                    break;
            }
        }
        const qint64 at = original.info.frames / 2;
        engine.seek(at);
        engine.beginRecording(RecordMode::Insert);
        engine.feed(sound.data(), qint64(sound.size()));
        engine.endRecording();
        const qint64 frames = original.info.frames + recorded;
        QCOMPARE(engine.frames(), frames);

        engine.save(path("empty.wav"));
        const auto saved = wk::test::readWavFixture(path("empty.wav"));
        QVERIFY(saved.ok);
        QCOMPARE(saved.info.format, format);
        QCOMPARE(saved.info.channels, channels);
        QCOMPARE(saved.info.samplerate, 8000);
        // Block codecs may pad their last block; nothing is cut.
        QVERIFY2(saved.info.frames >= frames && saved.info.frames < frames + 512,
                 qPrintable(QString::number(saved.info.frames)));

        // The template's sound before and after the recorded part, then the recorded part.
        const auto sample = [channels](qint64 frame) { return size_t(frame * channels); };
        std::vector<short> base(original.samples.begin(), original.samples.end());
        std::vector<short> savedBase(saved.samples.begin(), saved.samples.begin() + sample(at));
        savedBase.insert(savedBase.end(), saved.samples.begin() + sample(at + recorded),
                         saved.samples.begin() + sample(frames));
        const double baseSnr = snrDb(base, savedBase);
        QVERIFY2(baseSnr >= baseSnrDb,
                 qPrintable(QStringLiteral("template SNR %1 dB").arg(baseSnr)));
        const std::vector<short> savedRecorded(saved.samples.begin() + sample(at),
                                               saved.samples.begin() + sample(at + recorded));
        const double recordedSnr = snrDb(tone16, savedRecorded);
        QVERIFY2(recordedSnr >= recordedSnrDb,
                 qPrintable(QStringLiteral("recorded SNR %1 dB").arg(recordedSnr)));

        // The saved file opens again as the same recording.
        SoundEngine again(work());
        again.load(path("empty.wav"));
        QCOMPARE(again.format(), engine.format());
        QCOMPARE(again.frames(), saved.info.frames);
    }

    // A template that is no WAV file, or one in an encoding that cannot be written, is
    // refused when opened, not when the recording is saved.
    void refusesATemplateItCannotRecordInto_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("empty file") << "zero";
        QTest::newRow("text") << "text";
        QTest::newRow("AIFF") << "aiff";
        QTest::newRow("MP3 in a WAV") << "mp3";
        QTest::newRow("cut-off header") << "cut";
    }

    void refusesATemplateItCannotRecordInto() {
        QFETCH(QString, kind);
        const QString file = path("empty.wav");
        auto write = [&file](const QByteArray& bytes) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        if (kind == "zero") {
            write({});
        } else if (kind == "text") {
            write("This is not a sound.\r\n");
        } else if (kind == "aiff") {
            QVERIFY(wk::test::writeWavFixture(file, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1,
                                              sine(100, 1, 440, 8000, 0.5)));
        } else if (kind == "mp3" || kind == "cut") {
            // RIFF/WAVE with a format chunk naming MPEG layer 3 (tag 0x55).
            QByteArray fmt;
            QDataStream s(&fmt, QIODevice::WriteOnly);
            s.setByteOrder(QDataStream::LittleEndian);
            s << quint16(0x55) << quint16(1) << quint32(8000) << quint32(1000) << quint16(1)
              << quint16(0) << quint16(12);
            fmt += QByteArray(12, '\0');
            QByteArray body = "WAVEfmt ";
            QDataStream b(&body, QIODevice::Append);
            b.setByteOrder(QDataStream::LittleEndian);
            b << quint32(fmt.size());
            body += fmt + "data";
            b << quint32(64);
            body += QByteArray(64, '\0');
            QByteArray riff = "RIFF";
            QDataStream r(&riff, QIODevice::Append);
            r.setByteOrder(QDataStream::LittleEndian);
            r << quint32(body.size());
            riff += body;
            write(kind == "cut" ? riff.left(20) : riff);
        }
        SoundEngine engine(work());
        QVERIFY_THROWS_EXCEPTION(AudioError, engine.load(file));
        QVERIFY(!engine.isLoaded());
        QCOMPARE(engine.frames(), 0);
        QVERIFY_THROWS_EXCEPTION(AudioError, engine.beginRecording(RecordMode::Insert));
    }

    // The file is replaced only by a complete new one: no half-written file under its name,
    // no temporary file left beside it, its permissions kept.
    void saveReplacesTheFileWhole() {
        writePcm16(path("take.wav"), ramp(500, 1));
        QFile::setPermissions(path("take.wav"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        SoundEngine engine(work());
        engine.load(path("take.wav"));
        engine.seek(500);
        recordInto(engine, RecordMode::Insert, ramp(100, 900), 64);
        // A reader of the old file (a converter, a player) keeps reading the old sound.
        QFile reader(path("take.wav"));
        QVERIFY(reader.open(QIODevice::ReadOnly));
        const QByteArray old = wk::test::fileBytes(path("take.wav"));
        engine.save(path("take.wav"));
        QCOMPARE(QFile::permissions(path("take.wav")) & 0xF0FF,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("take.wav")});
        QCOMPARE(wk::test::readWavFixture(path("take.wav")).info.frames, 600);
        QCOMPARE(reader.readAll(), old);
        // The old file's space is given back, not kept in the store.
        const QStringList parked{QStringLiteral("replaced-*")};
        QTRY_VERIFY(QDir(engine.storeFolder()).entryList(parked, QDir::Files).isEmpty());
        engine.save(path("take.wav"));  // and again, over the file just written
        QCOMPARE(wk::test::readWavFixture(path("take.wav")).info.frames, 600);
        QTRY_VERIFY(QDir(engine.storeFolder()).entryList(parked, QDir::Files).isEmpty());

        // A save that cannot be written leaves the old file as it was.
        const QString missingFolder = path("gone/take.wav");
        QVERIFY_THROWS_EXCEPTION(AudioError, engine.save(missingFolder));
        QVERIFY(!QFileInfo::exists(path("gone")));
        QFile::remove(path("take.wav"));
        QVERIFY(QDir().mkdir(path("take.wav")));  // a folder in the file's place
        QVERIFY_THROWS_EXCEPTION(AudioError, engine.save(path("take.wav")));
        QVERIFY(QFileInfo(path("take.wav")).isDir());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // The store cannot take more sound: recording fails clearly and the recording keeps
    // everything it had, frame for frame.
    void aFullStoreKeepsTheRecording() {
        const std::vector<short> base = ramp(1000, 1);
        writePcm16(path("body.wav"), base);
        SoundEngine engine(work());
        engine.load(path("body.wav"));
        engine.seek(500);
        engine.beginRecording(RecordMode::Insert);
        const std::vector<short> first = ramp(300, 5000);
        engine.feed(reinterpret_cast<const char*>(first.data()), 600);
        const std::vector<short> expected = edited(base, 500, RecordMode::Insert, first);
        {
            // Room for 100 more frames, not for the 400 that come.
            const wk::test::FileSizeLimit limit(
                QFileInfo(engine.storeFolder() + "/sound.raw").size() + 200);
            const std::vector<short> more = ramp(400, 9000);
            QVERIFY_THROWS_EXCEPTION(AudioError,
                                     engine.feed(reinterpret_cast<const char*>(more.data()), 800));
        }
        QCOMPARE(engine.frames(), qint64(expected.size()));
        QCOMPARE(engine.position(), 800);
        QVERIFY(contentsOf(engine) == expected);
        // Once there is room again, recording goes on where it was.
        const std::vector<short> last = ramp(50, 20000);
        engine.feed(reinterpret_cast<const char*>(last.data()), 100);
        engine.endRecording();
        QVERIFY(contentsOf(engine) == edited(expected, 800, RecordMode::Insert, last));
    }

    // The journal cannot take the end of a recording: stopping still works and keeps the
    // sound, and the journal is given up rather than left to mislead a recovery.
    void aJournalThatCannotBeWrittenIsGivenUp() {
        writePcm16(path("body.wav"), ramp(100, 1));
        SoundEngine engine(work());
        engine.load(path("body.wav"));
        engine.beginRecording(RecordMode::Insert);
        const std::vector<short> sound = ramp(2000, 700);
        engine.feed(reinterpret_cast<const char*>(sound.data()), 4000);
        const QString journal = engine.storeFolder() + QStringLiteral("/journal");
        {
            const wk::test::FileSizeLimit limit(QFileInfo(journal).size() + 4);
            engine.endRecording();
        }
        QCOMPARE(engine.frames(), 2100);
        QVERIFY(contentsOf(engine) == edited(ramp(100, 1), 0, RecordMode::Insert, sound));
        QCOMPARE(QFileInfo(journal).size(), 0);
        QVERIFY_THROWS_EXCEPTION(AudioError, SoundEngine::recover(engine.storeFolder()));
        // Recording goes on without a journal.
        recordInto(engine, RecordMode::Overwrite, ramp(10, 1), 4);
        QCOMPARE(engine.frames(), 2100);
    }

    // A save that runs out of room part-way leaves the file as it was and no temporary
    // file beside it.
    void aSaveCutShortLeavesTheFile() {
        writePcm16(path("body.wav"), ramp(1000, 1));
        const QByteArray before = [&] {
            QFile file(path("body.wav"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        SoundEngine engine(work());
        engine.load(path("body.wav"));
        engine.seek(1000);
        recordInto(engine, RecordMode::Insert, std::vector<short>(400000, 3), 4096);
        {
            const wk::test::FileSizeLimit limit(300000);  // the new file needs 2.8 MB
            QVERIFY_THROWS_EXCEPTION(AudioError, engine.save(path("body.wav")));
        }
        QFile file(path("body.wav"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("body.wav")});
    }

    // A crash leaves the store folder behind; the recording comes back from it as it stood,
    // a recording in progress up to its last frame.
    void recoversTheRecordingAfterACrash_data() {
        QTest::addColumn<bool>("midRecording");
        QTest::addColumn<int>("how");
        QTest::newRow("while inserting") << true << int(RecordMode::Insert);
        QTest::newRow("while overwriting") << true << int(RecordMode::Overwrite);
        QTest::newRow("between recordings") << false << int(RecordMode::Overwrite);
    }

    void recoversTheRecordingAfterACrash() {
        QFETCH(bool, midRecording);
        QFETCH(int, how);
        writePcm16(path("body.wav"), ramp(1000, 1));
        SoundEngine engine(work());
        engine.load(path("body.wav"));
        engine.seek(200);
        recordInto(engine, RecordMode::Insert, ramp(300, 5000), 100);
        engine.seek(400);
        engine.beginRecording(RecordMode(how));
        const std::vector<short> more = ramp(250, 9000);
        engine.feed(reinterpret_cast<const char*>(more.data()), qint64(more.size()) * 2);
        if (!midRecording) {
            engine.endRecording();
        }
        const std::vector<short> expected = contentsOf(engine);

        // What a crash leaves on disk: the store folder as it is now.
        const QString left = path("left");
        QVERIFY(QDir().mkpath(left));
        for (const QString& name : QDir(engine.storeFolder()).entryList(QDir::Files)) {
            QVERIFY(QFile::copy(engine.storeFolder() + u'/' + name, left + u'/' + name));
        }

        auto recovered = SoundEngine::recover(left);
        QCOMPARE(recovered->sourcePath(), path("body.wav"));
        QCOMPARE(recovered->format(), engine.format());
        QVERIFY(contentsOf(*recovered) == expected);
        recovered->save(path("recovered.wav"));
        QVERIFY(wk::test::readWavFixture(path("recovered.wav")).samples == expected);
        recovered.reset();
        QVERIFY(!QFileInfo::exists(left));
    }

    void storeFolderGoesWithTheEngine() {
        writePcm16(path("take.wav"), ramp(10, 1));
        QString folder;
        {
            SoundEngine engine(work());
            engine.load(path("take.wav"));
            folder = engine.storeFolder();
            QVERIFY(QFileInfo(folder).isDir());
            QVERIFY(folder.startsWith(work()));
        }
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(path("take.wav")));
    }
};

QTEST_GUILESS_MAIN(TestSoundEngine)
#include "tst_soundengine.moc"
