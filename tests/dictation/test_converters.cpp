// The drop folder's converters WAV2WMA and WMA2WAV on real recordings, and the dictation
// window running the real WAV2WMA.

#include "core/log.h"
#include "platform/text/ansitext.h"
#include "tests/dictation/dictationfixture.h"
#include "tools/audioconvert/audioconvert.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <sndfile.h>
#include <sys/stat.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

namespace {

// Runs the two converter programs as separate processes on sounds made here and checks what they
// leave behind, then lets the dictation window run one of them itself. writeTone makes a source
// WAV, readWav measures its length, loudness, rate and channels through libsndfile, and probe asks
// libavformat for the container and codec, so the results are not judged by the converters' own
// word. The programs are found through environment variables that hold their paths. The
// table-driven tests share one temporary folder, where the data row's name keeps their files
// apart.
struct SoundFacts {
    QString container;
    QString codec;
    int rate = 0;
    int channels = 0;
};

SoundFacts probe(const QString& path) {
    SoundFacts facts;
    AVFormatContext* ctx = nullptr;
    // When opening fails, libavformat frees the context itself, so there is nothing to close here.
    // The caller gets empty names and zeros, which fail its comparison with a real codec name.
    if (avformat_open_input(&ctx, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        return facts;
    }
    avformat_find_stream_info(ctx, nullptr);
    facts.container = QString::fromLatin1(ctx->iformat->name);
    if (ctx->nb_streams > 0) {
        const AVCodecParameters* p = ctx->streams[0]->codecpar;
        facts.codec = QString::fromLatin1(avcodec_get_name(p->codec_id));
        facts.rate = p->sample_rate;
        facts.channels = p->ch_layout.nb_channels;
    }
    avformat_close_input(&ctx);
    return facts;
}

// Writes a 440 Hz tone at half scale.
void writeTone(const QString& path, int rate, int channels, int format, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_WRITE, &info);
    QVERIFY(f);
    // The cast drops a part frame: 3.7 s at 11025 Hz is 40792.5, so 40792 frames are written. The
    // round trip therefore compares with the length read back from the file, not with the seconds
    // asked for.
    const auto frames = static_cast<sf_count_t>(seconds * rate);
    std::vector<double> data(static_cast<size_t>(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved: in stereo, frame 3 fills elements 6 and 7, both with the
            // same value. M_PI makes the whole product a double, so dividing by the rate loses no
            // fraction.
            data[static_cast<size_t>(i * channels + c)] = 0.5 * std::sin(2 * M_PI * 440 * i / rate);
        }
    }
    sf_writef_double(f, data.data(), frames);
    sf_close(f);
}

// A length of -1 stands for a file that could not be opened; a readable file without frames gives
// 0.
struct WavFacts {
    double seconds = -1;
    double rms = 0;
    int rate = 0;
    int channels = 0;
};

WavFacts readWav(const QString& path) {
    WavFacts facts;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toUtf8().constData(), SFM_READ, &info);
    if (!f) {
        return facts;
    }
    facts.rate = info.samplerate;
    facts.channels = info.channels;
    facts.seconds = double(info.frames) / info.samplerate;
    std::vector<double> data(static_cast<size_t>(info.frames * info.channels));
    // Reading as double scales the integer formats to the range -1 to 1, so the loudness of a
    // u-law source can be compared with that of a 16-bit result.
    sf_readf_double(f, data.data(), info.frames);
    double sum = 0;
    for (double v : data) {
        sum += v * v;
    }
    // Root mean square over the samples of all channels; an empty file gives 0 instead of a
    // division by zero. A sine with its peak at 0.5 comes out near 0.5 / sqrt(2), about 0.354.
    facts.rms = data.empty() ? 0 : std::sqrt(sum / double(data.size()));
    sf_close(f);
    return facts;
}

// The name is that of an environment variable holding the program's path. An unset variable gives
// an empty path, the program does not start, and the test that wanted it fails.
QString tool(const char* name) {
    return qEnvironmentVariable(name);
}

}  // namespace

class TestConverters : public QObject {
    Q_OBJECT

private slots:
    void roundTripKeepsSoundAndLength_data();
    void roundTripKeepsSoundAndLength();
    void unreadableInputIsRefused_data();
    void unreadableInputIsRefused();
    void usage();
    void dictationRunsTheRealConverter();

private:
    QTemporaryDir dir_;
};

void TestConverters::roundTripKeepsSoundAndLength_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("seconds");
    // The formats are cast because a row's values must have exactly the type of their column, here
    // int, while libsndfile defines them as enum constants.
    QTest::newRow("11025 Hz mono 16-bit") << 11025 << 1 << int(SF_FORMAT_PCM_16) << 3.7;
    QTest::newRow("44100 Hz stereo 16-bit") << 44100 << 2 << int(SF_FORMAT_PCM_16) << 2.3;
    QTest::newRow("8000 Hz mono u-law") << 8000 << 1 << int(SF_FORMAT_ULAW) << 1.5;
    QTest::newRow("22050 Hz mono IMA ADPCM") << 22050 << 1 << int(SF_FORMAT_IMA_ADPCM) << 2.0;
    QTest::newRow("16000 Hz mono GSM 6.10") << 16000 << 1 << int(SF_FORMAT_GSM610) << 1.0;
}

void TestConverters::roundTripKeepsSoundAndLength() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, format);
    QFETCH(double, seconds);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString wav = dir_.filePath(tag + ".wav");
    const QString wma = dir_.filePath(tag + ".wma");
    const QString back = dir_.filePath(tag + ".back.wav");
    writeTone(wav, rate, channels, format, seconds);
    const WavFacts original = readWav(wav);

    // execute waits for the program and returns its exit code, or a negative number when it
    // crashed or could not be started, so comparing with 0 covers those cases too.
    QCOMPARE(QProcess::execute(tool("WK_WAV2WMA"), {wav, wma}), 0);
    const SoundFacts compressed = probe(wma);
    QCOMPARE(compressed.container, QStringLiteral("asf"));
    QCOMPARE(compressed.codec, QStringLiteral("wmav2"));
    QCOMPARE(compressed.rate, rate);
    QCOMPARE(compressed.channels, channels);

    QCOMPARE(QProcess::execute(tool("WK_WMA2WAV"), {wma, back}), 0);
    const WavFacts restored = readWav(back);
    // The way back gives 16-bit PCM for every row, also where the source was u-law, ADPCM or GSM.
    QCOMPARE(probe(back).codec, QStringLiteral("pcm_s16le"));
    QCOMPARE(restored.rate, rate);
    QCOMPARE(restored.channels, channels);
    // Within one WMA frame (at most 2048 samples) of the original, and not shorter than
    // the original by more than that either: no words lost at the end.
    const double frame = 2048.0 / rate;
    // The allowance depends on the rate: 2048 samples are about 0.186 s at 11025 Hz but only about
    // 0.046 s at 44100 Hz.
    QVERIFY2(
        std::abs(restored.seconds - original.seconds) <= frame,
        qPrintable(QStringLiteral("%1 s became %2 s").arg(original.seconds).arg(restored.seconds)));
    // Lossy coding changes the samples, so loudness is compared and not the data. For a source
    // near 0.354 the result must stay above about 0.248, which silence or a mostly lost tone would
    // not reach.
    QVERIFY2(
        restored.rms > 0.7 * original.rms,
        qPrintable(QStringLiteral("loudness %1 became %2").arg(original.rms).arg(restored.rms)));
    QVERIFY(!QFile::exists(wma + ".part") && !QFile::exists(back + ".part"));
}

void TestConverters::unreadableInputIsRefused_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("content");  // "missing": no file; "folder": a folder
    QTest::newRow("WAV2WMA, missing") << "WK_WAV2WMA" << QByteArray("missing");
    QTest::newRow("WAV2WMA, text") << "WK_WAV2WMA" << QByteArray("not a sound\r\n");
    QTest::newRow("WAV2WMA, empty file") << "WK_WAV2WMA" << QByteArray("");
    QTest::newRow("WAV2WMA, folder") << "WK_WAV2WMA" << QByteArray("folder");
    // The explicit length keeps the zero bytes: without it the array would end at the first one,
    // after 5 bytes. All 16 bytes reach the file, which then stops where the format description
    // should begin.
    QTest::newRow("WAV2WMA, cut-off header")
        << "WK_WAV2WMA" << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16);
    QTest::newRow("WMA2WAV, missing") << "WK_WMA2WAV" << QByteArray("missing");
    QTest::newRow("WMA2WAV, text") << "WK_WMA2WAV" << QByteArray("not a sound\r\n");
    // A FIFO nobody writes: refused at once instead of holding the converter.
    QTest::newRow("WMA2WAV, fifo") << "WK_WMA2WAV" << QByteArray("fifo");
    QTest::newRow("WAV2WMA, fifo") << "WK_WAV2WMA" << QByteArray("fifo");
}

void TestConverters::unreadableInputIsRefused() {
    QFETCH(QString, program);
    QFETCH(QByteArray, content);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString input = dir_.filePath(tag + ".in");
    const QString output = dir_.filePath(tag + ".out");
    if (content == "folder") {
        QDir().mkdir(input);
    } else if (content == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
    } else if (content != "missing") {
        // The file object goes out of scope at the end of this branch, which flushes and closes it
        // before the converter starts.
        QFile f(input);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QProcess p;
    p.start(tool(program.toLatin1().constData()), {input, output});
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so a
    // converter that simply opened its input would run into this limit.
    QVERIFY(p.waitForFinished(30000));
    // Checked before the exit code, because the code means nothing after a crash. Refused input
    // gives 2, apart from the 1 that usage() expects for wrong arguments.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains(QFileInfo(input).fileName().toUtf8()));
    QVERIFY(!QFile::exists(output));
    QVERIFY(!QFile::exists(output + ".part"));
}

void TestConverters::usage() {
    QProcess p;
    p.start(tool("WK_WAV2WMA"), {"only-one"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("usage"));
}

void TestConverters::dictationRunsTheRealConverter() {
    wk::ActivityLog::instance().setEnabled(true);
    wk::test::DropFolder drop;
    wk::test::writeSite(drop);
    // QFile::copy does not overwrite, so a program already standing under this name has to go
    // first.
    QFile::remove(drop.path("WAV2WMA.exe"));
    QVERIFY(QFile::copy(tool("WK_WAV2WMA"), drop.path("WAV2WMA.exe")));
    // The fake recorder leaves the files as copied: give the body real sound.
    drop.writeRequest("dictateme.msg", wk::test::usualRequest());
    wk::test::DictationWindow w;
    w->show();
    QVERIFY(w->prepared());
    // Written after the window has prepared its recordings and before OK starts the converter;
    // earlier, the preparation would put the empty template in its place.
    writeTone(drop.path("body1.wav"), 11025, 1, SF_FORMAT_PCM_16, 2.0);
    // Tells the fake recorder the length of the sound. OK needs more than 500 ms, and the same
    // 2000 must come back as the fourth line of the result file.
    w.body->setSound(2000);
    w.chooseLetterType("To GP");
    w->BitBtn4->click();
    QVERIFY(!w->isVisible());
    QCOMPARE(probe(drop.path("body1.wma")).codec, QStringLiteral("wmav2"));
    QVERIFY(drop.logMessages().contains("DICTATION - WAV2WMA.EXE completed OK"));
    QCOMPARE(wk::text::readLines(drop.path("dictateme.ok")).value(3), QStringLiteral("2000"));
}

QTEST_MAIN(TestConverters)
#include "test_converters.moc"
