// A 60-minute dictation: the memory the recorder takes while 60 minutes of sound are
// handed to it (goal: under 50 MB more than at the start), and the time to save it
// compared with `cp` of the saved file in the same run (goal: under 1.5 times; medians of
// alternating rounds).
//   bench_recorderlong [minutes] [work folder]

#include "platform/audio/soundengine.h"

#include <sndfile.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kBlockFrames = kRate / 50;  // 20 ms, as the device hands sound over

// Resident and peak resident memory of this process, in kB.
std::pair<long, long> residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    long rss = 0, hwm = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                rss = line.mid(6).trimmed().split(' ').value(0).toLong();
            } else if (line.startsWith("VmHWM:")) {
                hwm = line.mid(6).trimmed().split(' ').value(0).toLong();
            }
        }
    }
    return {rss, hwm};
}

double msSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

void writeEmpty(const QString& path, int format) {
    SF_INFO info = {};
    info.format = format;
    info.samplerate = kRate;
    info.channels = 1;
    sf_close(sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info));
}

double copyMs(const QString& from, const QString& to) {
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(QStringLiteral("cp"), {from, to});
    return msSince(clock);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();

    // Memory while recording.
    const QString body = folder + QStringLiteral("/body.wav");
    writeEmpty(body, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<short> block(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i) {
        block[size_t(i)] = short((i * 37) % 20000 - 10000);
    }
    wk::audio::SoundEngine engine(folder + QStringLiteral("/work"));
    engine.load(body);
    const auto [startRss, startHwm] = residentKb();
    const qint64 blocks = qint64(minutes) * 60 * 50;
    long peakRss = startRss;
    QElapsedTimer clock;
    clock.start();
    engine.beginRecording(wk::audio::RecordMode::Insert);
    for (qint64 i = 0; i < blocks; ++i) {
        engine.feed(reinterpret_cast<const char*>(block.data()), kBlockFrames * 2);
        if (i % 3000 == 0) {
            peakRss = std::max(peakRss, residentKb().first);
        }
    }
    engine.endRecording();
    const double feedMs = msSince(clock);
    const auto [endRss, endHwm] = residentKb();
    peakRss = std::max(peakRss, endRss);
    std::printf("recording: %d min at %d Hz mono 16-bit, fed in 20 ms blocks in %.0f ms\n", minutes,
                kRate, feedMs);
    std::printf(
        "memory: resident %.1f MB at the start, %.1f MB at the end, peak %.1f MB "
        "(high-water mark %.1f MB before, %.1f MB after): %.1f MB more\n",
        startRss / 1024.0, endRss / 1024.0, peakRss / 1024.0, startHwm / 1024.0, endHwm / 1024.0,
        (std::max(peakRss, endHwm) - startRss) / 1024.0);

    // Save against cp, in several encodings; each save replaces the file, each cp copies
    // the saved file.
    struct Encoding {
        const char* name;
        int format;
    };
    for (const Encoding& encoding : {Encoding{"16-bit PCM", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                     Encoding{"u-law", SF_FORMAT_WAV | SF_FORMAT_ULAW},
                                     Encoding{"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610}}) {
        const QString file = folder + QStringLiteral("/take.wav");
        writeEmpty(file, encoding.format);
        wk::audio::SoundEngine take(folder + QStringLiteral("/work"));
        take.load(file);
        take.beginRecording(wk::audio::RecordMode::Insert);
        for (qint64 i = 0; i < blocks; ++i) {
            take.feed(reinterpret_cast<const char*>(block.data()), kBlockFrames * 2);
        }
        take.endRecording();
        // Saves and copies take turns so that both meet the same state of the disk cache.
        // Replacing the file is what the dictation does; a save to a name not yet taken
        // shows what the replacing itself costs.
        // cp is timed both ways too: over a copy it replaces (as the save replaces the
        // dictation) and to a name not yet taken.
        std::vector<double> saves, freshSaves, copies, freshCopies;
        const int rounds = encoding.format == (SF_FORMAT_WAV | SF_FORMAT_GSM610) ? 3 : 9;
        const QString fresh = folder + QStringLiteral("/fresh.wav");
        // Each timing starts on a settled disc: the save gives the old recording's space back
        // on a thread of its own, and removing a copy frees space too.
        auto settle = [] { QThread::msleep(400); };
        for (int round = 0; round < rounds; ++round) {
            settle();
            clock.restart();
            take.save(file);
            saves.push_back(msSince(clock));
            settle();
            copies.push_back(copyMs(file, folder + QStringLiteral("/copy.wav")));
            QFile::remove(folder + QStringLiteral("/fresh-copy.wav"));
            settle();
            freshCopies.push_back(copyMs(file, folder + QStringLiteral("/fresh-copy.wav")));
            QFile::remove(fresh);
            settle();
            clock.restart();
            take.save(fresh);
            freshSaves.push_back(msSince(clock));
        }
        auto median = [](std::vector<double>& values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        const double save = median(saves), freshSave = median(freshSaves), copy = median(copies),
                     freshCopy = median(freshCopies);
        std::printf(
            "save %-10s (%.1f MB): replacing the file median %.0f ms (best %.0f), to a new name "
            "%.0f ms; cp of the saved file over its copy %.0f ms (best %.0f), to a new name "
            "%.0f ms (best %.0f); save / cp: replacing %.2f, to a new name %.2f, replacing "
            "against cp to a new name %.2f\n",
            encoding.name, QFile(file).size() / 1048576.0, save, saves.front(), freshSave, copy,
            copies.front(), freshCopy, freshCopies.front(), save / copy, freshSave / freshCopy,
            save / freshCopy);
    }
    return 0;
}
