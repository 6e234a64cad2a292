#pragma once

// The sound format of one recording: how its file is encoded (kept as it is when the
// recording is saved) and how its samples are held while it is edited, played and
// recorded into.

#include <QtGlobal>

namespace wk::audio {

// How decoded samples are held: the narrowest type that loses nothing of the file's
// encoding (16 bits for 8/16-bit PCM and the telephone and ADPCM codecs).
enum class SampleType { Int16, Int32, Float };

struct SoundFormat {
    int fileFormat = 0;  // libsndfile's format word: container and encoding
    int sampleRate = 0;
    int channels = 0;
    SampleType sampleType = SampleType::Int16;

    bool isValid() const { return sampleRate > 0 && channels > 0; }
    int bytesPerSample() const { return sampleType == SampleType::Int16 ? 2 : 4; }
    int bytesPerFrame() const { return bytesPerSample() * channels; }

    // Milliseconds are whole: a frame count shows the milliseconds it has completed, and
    // the frame of a millisecond is the first one at or after it, so that
    // framesToMs(msToFrames(ms)) == ms.
    qint64 framesToMs(qint64 frames) const {
        return sampleRate > 0 ? frames * 1000 / sampleRate : 0;
    }
    qint64 msToFrames(qint64 ms) const { return (ms * sampleRate + 999) / 1000; }

    bool operator==(const SoundFormat&) const = default;
};

}  // namespace wk::audio
