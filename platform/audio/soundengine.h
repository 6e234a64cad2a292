#pragma once

// The sound of one recording while it is edited: decoded from its WAV file into a
// working store on disk, read for playback, recorded into at the position (inserting or
// overwriting) and encoded back into the file's own format. No sound device is involved:
// the recorder feeds it what the device records and plays what it reads.
//
// The store lives in a folder of its own: the raw frames, and a journal of the piece
// table written at each edit's start and end. A recording cut short by a crash can be
// put back together from that folder (recover), up to the last frame handed over.

#include "platform/audio/recorder.h"
#include "platform/audio/samplestore.h"
#include "platform/audio/soundformat.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace wk::audio {

class SoundEngine {
public:
    // Makes a store folder of its own inside 'workFolder' (created when missing).
    // Throws AudioError.
    explicit SoundEngine(const QString& workFolder = defaultWorkFolder());
    // Closes the store and removes its folder.
    ~SoundEngine();
    SoundEngine(const SoundEngine&) = delete;
    SoundEngine& operator=(const SoundEngine&) = delete;

    // Where the stores are kept: "recordings" in the program's data folder.
    static QString defaultWorkFolder();
    // Takes over the store folder left behind by an engine that did not end normally:
    // the recording as it stood, with any recording in progress up to its last frame.
    // The folder is removed when the returned engine is. Throws AudioError.
    static std::unique_ptr<SoundEngine> recover(const QString& storeFolder);

    // Replaces the recording with the sound of the WAV file at 'wavPath', whose format
    // becomes the recording's; the position is 0. Throws AudioError.
    void load(const QString& wavPath);
    // Writes the recording to 'wavPath' in the recording's format, replacing the file
    // once the new one is complete. Throws AudioError.
    void save(const QString& wavPath) const;

    // The store folder stays on disk when this engine goes (for a later recovery).
    void keepStoreFolder() { ownsFolder_ = false; }

    bool isLoaded() const { return store_ != nullptr; }
    QString storeFolder() const { return folder_; }
    QString sourcePath() const { return source_; }
    const SoundFormat& format() const { return format_; }

    qint64 frames() const;
    qint64 lengthMs() const { return format_.framesToMs(frames()); }
    qint64 position() const { return position_; }
    qint64 positionMs() const { return format_.framesToMs(position_); }
    // Moves to a frame or millisecond, held within 0 and the length. Not while
    // recording.
    void seek(qint64 frame);
    void seekMs(qint64 ms) { seek(format_.msToFrames(ms)); }

    // Reads up to 'maxFrames' frames from the position on, which moves past them.
    qint64 read(char* out, qint64 maxFrames);
    // Reads without moving.
    qint64 readAt(qint64 at, char* out, qint64 maxFrames) const;

    // Recording from the position: frames fed are inserted there, or replace what is
    // there, and the position follows them.
    void beginRecording(RecordMode how);
    // Takes recorded sound in the recording's sample layout; a partial frame at the end
    // waits for the rest. Throws AudioError (the store could not be written).
    void feed(const char* data, qint64 bytes);
    // Never throws.
    void endRecording();
    bool isRecording() const { return recording_; }

private:
    struct Adopt {};
    SoundEngine(Adopt, const QString& storeFolder) : folder_(storeFolder) {}
    void requireLoaded() const;
    // Throws AudioError when 'required'; otherwise a journal that cannot be written is
    // given up.
    void writeJournal(const QByteArray& line, bool required = true);
    void journalPieces(bool required = true);

    QString folder_;
    bool ownsFolder_ = true;
    int journal_ = -1;
    QString source_;
    SoundFormat format_;
    std::unique_ptr<SampleStore> store_;
    qint64 position_ = 0;
    bool recording_ = false;
    RecordMode recordMode_ = RecordMode::Insert;
    QByteArray partial_;
};

}  // namespace wk::audio
