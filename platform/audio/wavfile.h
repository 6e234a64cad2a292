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

// How many frames of sound the WAV file at 'path' holds. Throws AudioError when it cannot
// be read.
qint64 readWavFrames(const QString& path);

// Decodes the whole sound of 'path' (which must have 'format') and hands it over in
// blocks of whole frames. Throws AudioError.
void decodeWav(const QString& path, const SoundFormat& format,
               const std::function<void(const char* data, qint64 frames)>& take);

// Writes a new WAV file at 'path' in 'format' holding 'frames' frames of sound, which
// 'read' gives from any frame on: it fills the buffer with up to 'maxFrames' frames from
// frame 'at' and returns how many it gave. The file at 'path' is replaced only once the
// new one is complete: the sound is written to a temporary file beside it that is then
// renamed over it. Throws AudioError.
//
// 'copy', when given, copies the first frames of the sound as held straight into a file
// (descriptor, byte offset, frames; false when it cannot): for an encoding that stores
// samples as they are held, the sound then goes to the file without passing through
// this process.
//
// 'aside', when given, is a folder on the same disc where the replaced file is parked for
// the moment of the rename: the rename then only swaps names, and the old recording's
// space is given back on a thread of its own (a long recording's blocks take tens of
// milliseconds to free). Where no link can be made there, the file is replaced directly.
using ReadFrames = std::function<qint64(qint64 at, char* data, qint64 maxFrames)>;
using CopyFrames = std::function<bool(int fd, qint64 offset, qint64 frames)>;
void encodeWav(const QString& path, const SoundFormat& format, qint64 frames,
               const ReadFrames& read, const CopyFrames& copy = {}, const QString& aside = {});

// The recording template ("empty.wav") is meant to hold no sound: whatever it holds
// starts every recording made from it. Sound up to this long is taken for none.
inline constexpr qint64 kTemplateSilenceMs = 100;

// The sound the recording template at 'path' holds, in milliseconds: 0 when it holds no
// more than kTemplateSilenceMs. Throws AudioError when it cannot be read or recorded into.
qint64 templateSoundMs(const QString& path);

}  // namespace wk::audio
