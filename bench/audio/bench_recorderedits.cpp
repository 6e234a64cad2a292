// Cost of recording 2 s into the middle of a recording, inserting or overwriting, for a
// 1-minute and a 60-minute recording (16 kHz mono 16-bit, handed over in 20 ms blocks as
// a sound device does). The goal: under 5 ms, the same for both lengths.

#include "platform/audio/soundengine.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kBlockFrames = kRate / 50;  // 20 ms

std::vector<short> tone(int frames) {
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        samples[static_cast<size_t>(i)] = static_cast<short>((i * 37) % 20000 - 10000);
    }
    return samples;
}

// Feeds 'frames' frames at the position in 20 ms blocks.
void recordFrames(wk::audio::SoundEngine& engine, wk::audio::RecordMode how, qint64 frames,
                  const std::vector<short>& block) {
    engine.beginRecording(how);
    for (qint64 done = 0; done < frames; done += kBlockFrames) {
        engine.feed(reinterpret_cast<const char*>(block.data()),
                    std::min<qint64>(kBlockFrames, frames - done) * 2);
    }
    engine.endRecording();
}

void editInTheMiddle(benchmark::State& state, wk::audio::RecordMode how) {
    const qint64 minutes = state.range(0);
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    SF_INFO info = {};
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    info.samplerate = kRate;
    info.channels = 1;
    sf_close(sf_open(QFile::encodeName(empty).constData(), SFM_WRITE, &info));

    wk::audio::SoundEngine engine(dir.filePath(QStringLiteral("work")));
    engine.load(empty);
    const std::vector<short> block = tone(kBlockFrames);
    recordFrames(engine, wk::audio::RecordMode::Insert, minutes * 60 * kRate, block);

    const qint64 twoSeconds = 2 * kRate;
    for (auto _ : state) {
        engine.seek(engine.frames() / 2);
        recordFrames(engine, how, twoSeconds, block);
    }
    state.counters["recording_min"] = double(engine.lengthMs()) / 60000.0;
}

void BM_Insert2sInTheMiddle(benchmark::State& state) {
    editInTheMiddle(state, wk::audio::RecordMode::Insert);
}
void BM_Overwrite2sInTheMiddle(benchmark::State& state) {
    editInTheMiddle(state, wk::audio::RecordMode::Overwrite);
}

}  // namespace

BENCHMARK(BM_Insert2sInTheMiddle)->Arg(1)->Arg(60)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Overwrite2sInTheMiddle)
    ->Arg(1)
    ->Arg(60)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
