/*
 * Simulates a recorder as a small state machine in which every command takes effect at once and no
 * time passes by itself. A test opens a file, may set a length and position, issues commands and
 * calls advance(), whose effect depends on the current mode. Mode changes go through one setter
 * that emits modeChanged, so the window under test follows them as signals. Failures are switched
 * on through public fields, and the list of calls shows what was asked for.
 */
#pragma once

// A recorder without sound for the dictation window's tests: it opens only real WAV
// files (RIFF), keeps a length and a position that the test moves on with advance(),
// refuses every command while closed (as the real one does) and records each command.

#include "platform/audio/recorder.h"

#include <QFile>
#include <QStringList>

namespace wk::test {

class FakeRecorder : public wk::audio::Recorder {
    Q_OBJECT
public:
    using Recorder::Recorder;

    // Only the first four bytes are checked, and the length starts at 0 whatever the file holds. A
    // refused file throws before anything changes, so a recorder that was open stays open on its
    // old file.
    void open(const QString& wavPath) override {
        QFile file(wavPath);
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != "RIFF") {
            throw wk::audio::AudioError("not a WAV file: " + wavPath.toStdString());
        }
        path_ = wavPath;
        open_ = true;
        length_ = 0;
        position_ = 0;
        setMode(wk::audio::RecorderMode::Stopped);
        calls.append(QStringLiteral("open"));
    }
    void close() override {
        open_ = false;
        setMode(wk::audio::RecorderMode::NotReady);
        calls.append(QStringLiteral("close"));
    }
    // Differs from close() only in the logged text, which lets a test tell which of the two was
    // used.
    void closeKeepingStore() override {
        open_ = false;
        setMode(wk::audio::RecorderMode::NotReady);
        calls.append(QStringLiteral("close keeping store"));
    }
    bool isOpen() const override { return open_; }
    QString fileName() const override { return path_; }
    wk::audio::RecorderMode mode() const override { return mode_; }
    qint64 lengthMs() const override {
        needOpen();
        return length_;
    }
    qint64 positionMs() const override {
        needOpen();
        return position_;
    }
    // The position is clamped and logged as clamped: with 500 ms of sound, seek(900) logs "seek
    // 500". Playing or recording ends.
    void seek(qint64 ms) override {
        needOpen();
        position_ = qBound<qint64>(0, ms, length_);
        setMode(wk::audio::RecorderMode::Stopped);
        calls.append(QStringLiteral("seek %1").arg(position_));
    }
    void play() override {
        needOpen();
        setMode(wk::audio::RecorderMode::Playing);
        calls.append(QStringLiteral("play"));
    }
    // Toggles between Playing and Paused. In other modes nothing changes, but the call is still
    // logged.
    void pause() override {
        needOpen();
        if (mode_ == wk::audio::RecorderMode::Playing) {
            setMode(wk::audio::RecorderMode::Paused);
        } else if (mode_ == wk::audio::RecorderMode::Paused) {
            setMode(wk::audio::RecorderMode::Playing);
        }
        calls.append(QStringLiteral("pause"));
    }
    void stop() override {
        needOpen();
        setMode(wk::audio::RecorderMode::Stopped);
        calls.append(QStringLiteral("stop"));
    }
    void record(wk::audio::RecordMode how) override {
        needOpen();
        // Thrown before the mode changes and before the call is logged.
        if (failRecord) {
            throw wk::audio::AudioError("no microphone");
        }
        recordMode_ = how;
        setMode(wk::audio::RecorderMode::Recording);
        calls.append(how == wk::audio::RecordMode::Insert ? QStringLiteral("record insert")
                                                          : QStringLiteral("record overwrite"));
    }
    void save() override {
        needOpen();
        // Logged before the failure, so calls holds attempts and saves holds successes: with
        // failSaves at 1, two calls log "save" twice and leave saves at 1.
        calls.append(QStringLiteral("save"));
        if (failSaves > 0) {
            --failSaves;
            throw wk::audio::AudioError("disk full");
        }
        ++saves;
    }

    // Time passes: playing moves the position, recording adds or replaces sound.
    void advance(qint64 ms) {
        if (mode_ == wk::audio::RecorderMode::Playing) {
            // Stops at the end of the sound but stays in Playing.
            position_ = std::min(length_, position_ + ms);
        } else if (mode_ == wk::audio::RecorderMode::Recording) {
            // With length 1000 and position 400, advance(300) ends at position 700; inserting
            // makes the length 1300, overwriting leaves it 1000. Overwriting from 900 extends it
            // to 1200.
            if (recordMode_ == wk::audio::RecordMode::Insert) {
                length_ += ms;
            }
            position_ += ms;
            length_ = std::max(length_, position_);
        }
    }
    // Sets what is on file (open recorders only).
    void setSound(qint64 lengthMs, qint64 positionMs = 0) {
        length_ = lengthMs;
        position_ = positionMs;
    }
    void setModeForTest(wk::audio::RecorderMode mode) { setMode(mode); }

    QStringList calls;
    int failSaves = 0;
    bool failRecord = false;
    int saves = 0;

private:
    void needOpen() const {
        if (!open_) {
            throw wk::audio::AudioError("the player is not open");
        }
    }
    void setMode(wk::audio::RecorderMode mode) {
        // Setting the same mode again emits nothing. The signal goes out before the command is
        // logged, so a command issued by a slot appears first in calls.
        if (mode_ != mode) {
            mode_ = mode;
            emit modeChanged(mode);
        }
    }

    QString path_;
    bool open_ = false;
    qint64 length_ = 0;
    qint64 position_ = 0;
    wk::audio::RecorderMode mode_ = wk::audio::RecorderMode::NotReady;
    wk::audio::RecordMode recordMode_ = wk::audio::RecordMode::Insert;
};

}  // namespace wk::test
