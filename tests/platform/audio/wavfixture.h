#pragma once

// Small WAV files for the recorder's tests, written and read back with libsndfile.

#include <sndfile.h>
#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace wk::test {

// Writes 'samples' (interleaved, full-scale -1..1) as a WAV file in 'format'.
inline bool writeWavFixture(const QString& path, int format, int rate, int channels,
                            const std::vector<double>& samples) {
    SF_INFO info = {};
    info.format = format;
    info.samplerate = rate;
    info.channels = channels;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file) {
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool ok = sf_writef_double(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

struct WavContents {
    bool ok = false;
    SF_INFO info = {};
    std::vector<short> samples;  // at 16 bits, whatever the encoding
};

inline WavContents readWavFixture(const QString& path) {
    WavContents contents;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &contents.info);
    if (!file) {
        return contents;
    }
    // Read at full scale (-1..1) and brought to 16 bits here: libsndfile's own conversion
    // of float files to integers would not scale them.
    std::vector<double> full(static_cast<size_t>(contents.info.frames * contents.info.channels));
    const sf_count_t got = sf_readf_double(file, full.data(), contents.info.frames);
    contents.ok = got == contents.info.frames;
    contents.samples.reserve(full.size());
    for (double value : full) {
        contents.samples.push_back(
            static_cast<short>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L)));
    }
    sf_close(file);
    return contents;
}

}  // namespace wk::test
