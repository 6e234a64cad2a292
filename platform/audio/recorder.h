#pragma once

// A sound recorder and player bound to one WAV file: what each recording panel of the
// dictation window drives. The file's format (PCM, u-law, A-law, IMA or MS ADPCM,
// GSM 6.10: whatever libsndfile reads and writes) is kept; sound goes to and comes from
// the system's sound server. Recording inserts at the position or overwrites from it, at
// a cost that does not grow with the recording's length; recorded sound is kept on disk
// as it arrives, so a long dictation neither fills memory nor vanishes with a crash.
// Positions and lengths are milliseconds.

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>

namespace wk::audio {

// A file that cannot be opened, read or written, a format that cannot be recorded into,
// or a sound device that cannot be used.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class RecorderMode { NotReady, Stopped, Playing, Recording, Paused };
enum class RecordMode { Insert, Overwrite };

class Recorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Recorder() override = default;

    // Opens the recording in 'wavPath' (its sound is loaded into the recorder's working
    // store); the position is 0 and the mode Stopped. Throws AudioError.
    virtual void open(const QString& wavPath) = 0;
    // Stops whatever runs and lets go of the file (unsaved sound is discarded).
    virtual void close() = 0;
    // Stops whatever runs and lets go of the file, leaving unsaved sound in the working
    // store on disk, where the next start finds it (see leftrecordings.h).
    virtual void closeKeepingStore() = 0;
    virtual bool isOpen() const = 0;
    virtual QString fileName() const = 0;

    virtual RecorderMode mode() const = 0;
    virtual qint64 lengthMs() const = 0;
    virtual qint64 positionMs() const = 0;

    // Moves to ms (held within 0 and the length); a running playback or recording stops
    // there first, so the mode is Stopped afterwards.
    virtual void seek(qint64 ms) = 0;

    // Plays from the position to the end (no rewind at the end); finished() follows.
    virtual void play() = 0;
    // Pauses while playing; resumes while paused; nothing otherwise.
    virtual void pause() = 0;
    // Ends playback or recording, staying at the position reached.
    virtual void stop() = 0;
    // Records from the position: Insert shifts what follows; Overwrite replaces the sound
    // from the position on for as long as the recording lasts (and lengthens the
    // recording past its end).
    virtual void record(RecordMode how) = 0;

    // Writes the recording back to its file in the file's own format. The file is
    // replaced only once the new one is complete. Throws AudioError.
    virtual void save() = 0;

signals:
    void modeChanged(wk::audio::RecorderMode mode);
    // Playback ran to the end of the recording.
    void finished();
    // Playback or recording ended by itself because the sound device or the working
    // store failed; what was recorded until then is kept and the mode is Stopped.
    void failed(const QString& message);
};

// The real recorder over libsndfile and Qt Multimedia.
std::unique_ptr<Recorder> createRecorder(QObject* parent = nullptr);

}  // namespace wk::audio
