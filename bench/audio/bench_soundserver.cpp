// The recorder against the running sound server as users meet it (run it through
// bench/audio/soundservers.sh, which starts PulseAudio and PipeWire in turn with a
// real-time speaker and a wall-clock-paced microphone):
// - recorded length / time between the presses, for presses 3.2 s apart (3 rounds);
// - during a 10 s playback, sampled every 20 ms: how far the position the track bar shows
//   is from the sound the speaker has played (max and median of |position - heard|, and
//   the delay of the first sound after the press). The track bar adds at most its refresh
//   (100 ms while playing) and the cut to whole seconds.
//   bench_soundserver

#include "platform/audio/recorder.h"
#include "tests/platform/audio/speakermonitor.h"
#include "tests/platform/audio/wavfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using wk::audio::RecorderMode;
using wk::audio::RecordMode;

namespace {

void waitMs(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QString server = qEnvironmentVariable("WK_TEST_SOUND_SERVER", QStringLiteral("?"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("body.wav"));
    if (!wk::test::writeWavFixture(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 11025, 1, {})) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    // As in the dictation window: two recordings open (the notes and the body), a while
    // before the first press.
    const QString notesFile = dir.filePath(QStringLiteral("notes.wav"));
    QFile::copy(file, notesFile);
    auto notes = wk::audio::createRecorder();
    notes->open(notesFile);
    auto recorder = wk::audio::createRecorder();
    recorder->open(file);
    waitMs(1000);

    for (int round = 0; round < 3; ++round) {
        const qint64 before = recorder->lengthMs();
        QElapsedTimer between;
        between.start();
        recorder->record(RecordMode::Insert);
        waitMs(3200);
        const qint64 pressed = between.elapsed();
        recorder->stop();
        const qint64 got = recorder->lengthMs() - before;
        std::printf("%s recording: %lld ms for presses %lld ms apart: %.3f\n", qPrintable(server),
                    static_cast<long long>(got), static_cast<long long>(pressed),
                    double(got) / double(pressed));
        waitMs(500);
    }
    recorder->seek(0);
    recorder->record(RecordMode::Overwrite);
    waitMs(10100);
    recorder->stop();
    recorder->seek(0);
    waitMs(1000);

    wk::test::SpeakerMonitor speaker;
    if (!speaker.started()) {
        std::fprintf(stderr, "parec did not start\n");
        return 1;
    }
    waitMs(300);
    QElapsedTimer clock;
    clock.start();
    speaker.startClock(&clock);
    recorder->play();
    std::vector<qint64> offsets;
    qint64 worst = 0;
    while (recorder->mode() == RecorderMode::Playing && clock.elapsed() < 15000) {
        waitMs(20);
        const qint64 heard = speaker.heardMs();
        const qint64 position = recorder->positionMs();
        if (recorder->mode() == RecorderMode::Playing && clock.elapsed() < 10000) {
            const qint64 off = position - heard;
            offsets.push_back(off);
            if (std::abs(off) > std::abs(worst)) {
                worst = off;
            }
        }
    }
    std::sort(offsets.begin(), offsets.end());
    const qint64 median = offsets.empty() ? 0 : offsets[offsets.size() / 2];
    std::printf(
        "%s playback: first sound %lld ms after the press; position - heard over 10 s: "
        "max %+lld ms, median %+lld ms (%zu samples)\n",
        qPrintable(server), static_cast<long long>(speaker.firstSoundAt()),
        static_cast<long long>(worst), static_cast<long long>(median), offsets.size());
    return 0;
}
