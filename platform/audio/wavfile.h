#pragma once

// WAV files through libsndfile: what a recording's file holds and how it is encoded, its
// sound decoded in blocks, and the sound written back in the file's own encoding.

#include "platform/audio/soundformat.h"

#include <QString>
#include <functional>

namespace wk::audio {

// The format of the WAV file at 'path'. Throws AudioError when the file cannot be read,
// is not a WAV file, or is encoded in a way that cannot be written back (so cannot be
// recorded into).
SoundFormat readWavFormat(const QString& path);

// Decodes the whole sound of 'path' (which must have 'format') and hands it over in
// blocks of whole frames. Throws AudioError.
void decodeWav(const QString& path, const SoundFormat& format,
               const std::function<void(const char* data, qint64 frames)>& take);

// Writes a new WAV file at 'path' in 'format', taking the sound from 'give', which fills
// the buffer with up to 'maxFrames' frames and returns how many it gave (0 at the end).
// The file at 'path' is replaced only once the new one is complete: the sound is written
// to a temporary file beside it that is then renamed over it. Throws AudioError.
void encodeWav(const QString& path, const SoundFormat& format,
               const std::function<qint64(char* data, qint64 maxFrames)>& give);

}  // namespace wk::audio
