// The real recorder: the working store of SoundEngine, sound played through a QAudioSink
// and recorded through a QAudioSource on the system's sound server.

#include "platform/audio/recorder.h"

#include "platform/audio/soundengine.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace wk::audio {

namespace {

QAudioFormat audioFormatOf(const SoundFormat& format) {
    QAudioFormat audio;
    audio.setSampleRate(format.sampleRate);
    audio.setChannelCount(format.channels);
    switch (format.sampleType) {
        case SampleType::Int16:
            audio.setSampleFormat(QAudioFormat::Int16);
            break;
        case SampleType::Int32:
            audio.setSampleFormat(QAudioFormat::Int32);
            break;
        case SampleType::Float:
            audio.setSampleFormat(QAudioFormat::Float);
            break;
    }
    return audio;
}

QString describe(QAudio::Error error) {
    switch (error) {
        case QAudio::NoError:
            return QStringLiteral("no error");
        case QAudio::OpenError:
            return QStringLiteral("the sound device could not be opened");
        case QAudio::IOError:
            return QStringLiteral("the sound device failed");
        case QAudio::UnderrunError:
            return QStringLiteral("the sound device ran out of sound");
        case QAudio::FatalError:
            return QStringLiteral("the sound device is no longer available");
    }
    return QStringLiteral("unknown sound device error");
}

// How often the recorder takes recorded sound from the device and looks at playback.
constexpr int kTickMs = 20;
// How often the running microphone's sound is taken (and thrown away) between recordings.
constexpr int kIdleTickMs = 100;
// How much sound from just before the press a recording may start with (the server hands
// sound over in blocks).
constexpr int kRecordLeadMs = 60;
// How long stopping waits at most for the sound of the last moments before the press.
constexpr int kStopTailMs = 250;
// How much sound the sound server holds ahead of what is heard while playing.
constexpr int kPlaybackBufferMs = 100;
// Playback ends this long after the end was handed over even when the server's clock does
// not say the end was heard.
constexpr int kDrainLimitMs = 4 * kPlaybackBufferMs + 1000;
// Playback that has not moved on for this long is started again from where it stood.
constexpr int kStallLimitMs = 750;

class SoundRecorder final : public Recorder {
public:
    explicit SoundRecorder(QObject* parent) : Recorder(parent) {
        tick_.setInterval(kTickMs);
        connect(&tick_, &QTimer::timeout, this, [this] { onTick(); });
        idleTick_.setInterval(kIdleTickMs);
        connect(&idleTick_, &QTimer::timeout, this, [this] {
            if (!capturing_) {
                takeRecorded();
            }
        });
    }
    ~SoundRecorder() override {
        stopAll();
        releaseMicrophone();
    }

    void open(const QString& wavPath) override {
        close();
        auto engine = std::make_unique<SoundEngine>();
        engine->load(wavPath);
        engine_ = std::move(engine);
        file_ = wavPath;
        setMode(RecorderMode::Stopped);
        // The microphone runs from now on, so that a recording starts with the sound of the
        // press rather than once the server has started a new stream (PipeWire takes tens
        // of milliseconds, PulseAudio up to half a second for a program's first stream: a
        // first syllable). A microphone that cannot be used now is tried again, and
        // reported, when recording starts.
        try {
            armMicrophone();
        } catch (const AudioError& e) {
            qWarning("Sound input not ready: %s", e.what());
        }
    }

    void close() override {
        stopAll();
        releaseMicrophone();
        engine_.reset();
        file_.clear();
        setMode(RecorderMode::NotReady);
    }

    void closeKeepingStore() override {
        stopAll();
        if (engine_) {
            engine_->keepStoreFolder();
        }
        close();
    }

    bool isOpen() const override { return engine_ != nullptr; }
    QString fileName() const override { return file_; }
    RecorderMode mode() const override { return mode_; }
    qint64 lengthMs() const override { return engine_ ? engine_->lengthMs() : 0; }

    qint64 positionMs() const override {
        if (!engine_) {
            return 0;
        }
        const qint64 frame = sink_ ? heardFrame() : engine_->position();
        return engine_->format().framesToMs(frame);
    }

    void seek(qint64 ms) override {
        requireOpen();
        stopAll();
        engine_->seekMs(ms);
        setMode(RecorderMode::Stopped);
    }

    void play() override {
        requireOpen();
        if (mode_ == RecorderMode::Playing) {
            return;
        }
        if (mode_ == RecorderMode::Paused) {
            pause();
            return;
        }
        stopAll();
        setMode(RecorderMode::Stopped);  // whatever ran has ended, even if playing fails
        startPlayback();
    }

    void pause() override {
        if (mode_ == RecorderMode::Playing && sink_) {
            pausedAt_ = heardFrame();
            sink_->suspend();
            setMode(RecorderMode::Paused);
        } else if (mode_ == RecorderMode::Paused && sink_) {
            sink_->resume();
            setMode(RecorderMode::Playing);
            stallHeard_ = -1;
        }
    }

    void stop() override {
        if (!engine_) {
            return;
        }
        stopAll();
        setMode(RecorderMode::Stopped);
    }

    void record(RecordMode how) override {
        requireOpen();
        if (mode_ == RecorderMode::Recording) {
            return;
        }
        stopAll();
        setMode(RecorderMode::Stopped);  // whatever ran has ended, even if recording fails
        if (!source_) {
            armMicrophone();  // throws when the microphone cannot be used
        }
        // What the microphone delivered before the press is not part of the recording.
        takeRecorded();
        if (!source_) {
            throw AudioError("The sound input device stopped before recording could begin");
        }
        engine_->beginRecording(how);
        recordFrom_ = engine_->position();
        recordClock_.start();
        capturing_ = true;
        tick_.start();
        setMode(RecorderMode::Recording);
    }

    void save() override {
        requireOpen();
        if (mode_ == RecorderMode::Recording) {
            stop();
        }
        engine_->save(file_);
    }

private:
    void requireOpen() const {
        if (!engine_) {
            throw AudioError("No recording is open");
        }
    }

    void setMode(RecorderMode mode) {
        if (mode_ != mode) {
            mode_ = mode;
            emit modeChanged(mode);
        }
    }

    void startPlayback() {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            throw AudioError("No sound output device is available for playing");
        }
        const QAudioFormat format = audioFormatOf(engine_->format());
        if (!device.isFormatSupported(format)) {
            throw AudioError(QStringLiteral("The sound output device %1 cannot play %2 Hz, %3 "
                                            "channel(s)")
                                 .arg(device.description())
                                 .arg(format.sampleRate())
                                 .arg(format.channelCount())
                                 .toStdString());
        }
        playStart_ = engine_->position();
        heard_ = playStart_;
        silenceHanded_ = 0;
        auto sink = std::make_unique<QAudioSink>(device, format);
        // A short buffer: pause and stop act at once.
        sink->setBufferSize(format.bytesForDuration(kPlaybackBufferMs * 1000));
        // Pushed, not pulled: the recorder fills all the room the server offers at once and
        // on every tick. A sink that pulls takes one short period per tick, so a server that
        // waits for its buffer to fill before it starts (pipewire-pulse does) starts late
        // while the stream's clock already runs.
        QIODevice* output = sink->start();
        if (!output || sink->error() != QAudio::NoError) {
            const QString why = describe(sink->error());
            sink->stop();
            throw AudioError(QStringLiteral("Cannot play on %1: %2")
                                 .arg(device.description(), why)
                                 .toStdString());
        }
        sink_ = std::move(sink);
        output_ = output;
        const int generation = ++generation_;
        // Queued: the sink is never stopped or deleted from inside its own signal.
        connect(
            sink_.get(), &QAudioSink::stateChanged, this,
            [this, generation](QAudio::State state) {
                if (generation != generation_ || !sink_) {
                    return;
                }
                if (state == QAudio::StoppedState && sink_->error() != QAudio::NoError) {
                    fail(QStringLiteral("Playback stopped: %1").arg(describe(sink_->error())));
                }
            },
            Qt::QueuedConnection);
        drainStarted_ = false;
        stallHeard_ = -1;
        setMode(RecorderMode::Playing);
        try {
            feedSink();
        } catch (const AudioError&) {
            stopPlayback();
            setMode(RecorderMode::Stopped);
            throw;
        }
        tick_.start();
    }

    // Hands the sink as much of the recording as it has room for, then silence: the sink
    // never runs dry, so the server plays the end of the recording out whatever its
    // buffering, and the recorder ends playback once the end has been heard. Throws
    // AudioError (the store could not be read).
    void feedSink() {
        if (!sink_ || !output_ || mode_ != RecorderMode::Playing) {
            return;
        }
        const int frameBytes = engine_->format().bytesPerFrame();
        const qint64 room = sink_->bytesFree() / frameBytes;
        if (room <= 0) {
            return;
        }
        QByteArray block(room * frameBytes, '\0');
        const qint64 from = engine_->position();
        const qint64 sound = engine_->read(block.data(), room);
        // Zero is silence in every sample format used here (signed integers, float).
        const qint64 written = output_->write(block.constData(), block.size());
        const qint64 taken = std::max<qint64>(0, written) / frameBytes;
        // What the server did not take is handed over again on the next tick.
        engine_->seek(from + std::min(sound, taken));
        silenceHanded_ += std::max<qint64>(0, taken - sound);
    }

    // The frame being heard: where playback started plus what the sound server has
    // played, never past what was handed to it. The server's clock says what it has
    // played; some servers leave it standing (no timing reports) while the sound plays, so
    // what the server has taken from the stream's buffer counts as well: what was handed
    // over less what still waits in that buffer.
    qint64 heardFrame() const {
        if (mode_ == RecorderMode::Paused) {
            return pausedAt_;
        }
        const qint64 rate = engine_->format().sampleRate;
        const qint64 handedOver = engine_->position();
        const qint64 clock = playStart_ + sink_->processedUSecs() * rate / 1000000;
        const qint64 waiting = std::max<qint64>(0, sink_->bufferSize() - sink_->bytesFree()) /
                               engine_->format().bytesPerFrame();
        // Silence handed over after the end waits behind the recording's last frames.
        const qint64 taken = handedOver + silenceHanded_ - waiting;
        // Never backwards within one playback: the server's clock may lag after a resume.
        heard_ = std::max(heard_, std::clamp(std::max(clock, taken), playStart_, handedOver));
        return heard_;
    }

    void onTick() {
        if (mode_ == RecorderMode::Recording) {
            takeRecorded();
        } else if (mode_ == RecorderMode::Playing && sink_) {
            try {
                feedSink();
            } catch (const AudioError& e) {
                fail(QStringLiteral("Playback stopped: %1").arg(QString::fromStdString(e.what())));
                return;
            }
            if (stalled()) {
                restartPlayback();
                return;
            }
            if (engine_->position() < engine_->frames()) {
                return;
            }
            // Everything is with the server: finish once the end has been heard, or, should
            // the server's clock not say so, once the buffered sound must have been played.
            if (!drainStarted_) {
                drainStarted_ = true;
                drainClock_.start();
            }
            if (heardFrame() >= engine_->frames() || drainClock_.elapsed() > kDrainLimitMs) {
                playedToEnd();
            }
        }
    }

    // Whether playback has stood still for a while short of the end. Qt's PulseAudio sink
    // drains the server's stream whenever it runs dry (a pushing sink counts as at its end),
    // and pipewire-pulse plays nothing more on a drained stream: one late tick of a busy
    // program would end the sound for good, with the track bar standing where it stopped.
    bool stalled() {
        const qint64 heard = heardFrame();
        if (heard != stallHeard_ || heard >= engine_->frames()) {
            stallHeard_ = heard;
            stallClock_.start();
            return false;
        }
        return stallClock_.elapsed() > kStallLimitMs;
    }

    // Starts a new stream from the sound last heard. Fails playback when it cannot.
    void restartPlayback() {
        qWarning("Playback stood still at %lld ms; started again from there",
                 static_cast<long long>(engine_->format().framesToMs(heardFrame())));
        stopPlayback();
        try {
            startPlayback();
        } catch (const AudioError& e) {
            fail(QStringLiteral("Playback stopped: %1").arg(QString::fromStdString(e.what())));
        }
    }

    void playedToEnd() {
        stopPlayback();
        engine_->seek(engine_->frames());
        setMode(RecorderMode::Stopped);
        emit finished();
    }

    void takeRecorded() {
        if (!input_) {
            return;
        }
        // Read with a size: readAll() gets nothing from Qt's unbuffered PulseAudio source.
        char block[16384];
        try {
            qint64 got = 0;
            while (input_ && (got = input_->read(block, sizeof block)) > 0) {
                if (capturing_) {
                    keepRecorded(block, got);
                }
            }
        } catch (const AudioError& e) {
            fail(QString::fromStdString(e.what()));
        }
    }

    // Stores what the microphone delivered, less sound from before the press: a server that
    // held the idle microphone's sound back hands it over in a burst once recording starts
    // (seen: 300 ms under PipeWire), faster than time passes. Sound from the press on never
    // arrives ahead of the clock, so what would take the recording past the time since the
    // press (and a short block's worth) is the oldest of the burst and is left out.
    void keepRecorded(const char* data, qint64 bytes) {
        const qint64 frameBytes = engine_->format().bytesPerFrame();
        // Once stop is pressed, no more than the time the recording ran.
        const qint64 limit = stopDue_ >= 0 ? stopDue_
                                           : (recordClock_.elapsed() + kRecordLeadMs) *
                                                 engine_->format().sampleRate / 1000;
        const qint64 allowed = limit - recorded();
        const qint64 frames = bytes / frameBytes;
        if (frames > allowed) {
            const qint64 skip = (frames - std::max<qint64>(0, allowed)) * frameBytes;
            data += skip;
            bytes -= skip;
        }
        engine_->feed(data, bytes);
    }

    void stopPlayback() {
        if (!sink_) {
            return;
        }
        const qint64 heard = heardFrame();
        tick_.stop();
        ++generation_;
        sink_->disconnect(this);
        sink_->stop();
        sink_.reset();
        output_ = nullptr;
        engine_->seek(heard);
    }

    // Ends the recording; the microphone keeps running for the next one.
    void stopRecording() {
        if (!capturing_) {
            return;
        }
        // What the device has delivered is kept. The sound of the last moments before the
        // press is still on its way from the server (PipeWire hands it over in blocks of
        // tens of milliseconds): it is waited for, a short while at most, until the
        // recording holds the time it ran. Storing may fail, and the failure stops the
        // recording itself.
        const qint64 rate = engine_->format().sampleRate;
        const qint64 due = recordClock_.elapsed() * rate / 1000;
        QElapsedTimer waited;
        waited.start();
        stopDue_ = due;
        takeRecorded();
        while (capturing_ && source_ && recorded() < due && waited.elapsed() < kStopTailMs) {
            QThread::msleep(5);
            takeRecorded();
        }
        stopDue_ = -1;
        if (!capturing_) {
            return;
        }
        capturing_ = false;
        tick_.stop();
        engine_->endRecording();
    }

    // Frames recorded since the press (inserted, or written over what was there).
    qint64 recorded() const { return engine_->position() - recordFrom_; }

    // Starts the microphone's stream in the recording's format; its sound is thrown away
    // until a recording takes it. Throws AudioError.
    void armMicrophone() {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            throw AudioError("No sound input device is available for recording");
        }
        const QAudioFormat format = audioFormatOf(engine_->format());
        if (!device.isFormatSupported(format)) {
            throw AudioError(QStringLiteral("The sound input device %1 cannot record %2 Hz, %3 "
                                            "channel(s)")
                                 .arg(device.description())
                                 .arg(format.sampleRate())
                                 .arg(format.channelCount())
                                 .toStdString());
        }
        auto source = std::make_unique<QAudioSource>(device, format);
        QIODevice* input = source->start();
        if (!input || source->error() != QAudio::NoError) {
            const QString why = describe(source->error());
            source->stop();
            throw AudioError(QStringLiteral("Cannot record from %1: %2")
                                 .arg(device.description(), why)
                                 .toStdString());
        }
        source_ = std::move(source);
        input_ = input;
        const int generation = ++micGeneration_;
        connect(input_, &QIODevice::readyRead, this, [this, generation] {
            if (generation == micGeneration_) {
                takeRecorded();
            }
        });
        connect(
            source_.get(), &QAudioSource::stateChanged, this,
            [this, generation](QAudio::State state) {
                if (generation != micGeneration_ || state != QAudio::StoppedState || !source_ ||
                    source_->error() == QAudio::NoError) {
                    return;
                }
                const QString why = describe(source_->error());
                if (capturing_) {
                    fail(QStringLiteral("Recording stopped: %1").arg(why));
                } else {
                    qWarning("Sound input stopped: %s", qPrintable(why));
                    releaseMicrophone();
                }
            },
            Qt::QueuedConnection);
        // Sound is also taken on a timer: Qt's PulseAudio source does not always signal
        // readyRead in push mode, and a microphone nobody reads would fill the server's
        // buffer with old sound.
        idleTick_.start();
    }

    void releaseMicrophone() {
        if (capturing_) {
            stopRecording();
        }
        idleTick_.stop();
        ++micGeneration_;
        if (input_) {
            input_->disconnect(this);
        }
        input_ = nullptr;
        if (source_) {
            source_->disconnect(this);
            source_->stop();
            source_.reset();
        }
    }

    void stopAll() {
        stopPlayback();
        if (engine_) {
            stopRecording();
        }
    }

    void fail(const QString& message) {
        // Recording may have failed in the store: do not feed it again on the way out. The
        // microphone is let go: the next recording starts it afresh and says if it cannot.
        capturing_ = false;
        stopDue_ = -1;
        if (engine_) {
            engine_->endRecording();
        }
        tick_.stop();
        releaseMicrophone();
        stopAll();
        setMode(engine_ ? RecorderMode::Stopped : RecorderMode::NotReady);
        emit failed(message);
    }

    std::unique_ptr<SoundEngine> engine_;
    QString file_;
    RecorderMode mode_ = RecorderMode::NotReady;
    std::unique_ptr<QAudioSink> sink_;
    // The sink owns this device.
    QIODevice* output_ = nullptr;
    qint64 silenceHanded_ = 0;
    // The microphone, running while a recording is open.
    std::unique_ptr<QAudioSource> source_;
    bool capturing_ = false;
    int micGeneration_ = 0;
    QTimer idleTick_;
    QElapsedTimer recordClock_;
    qint64 recordFrom_ = 0;
    qint64 stopDue_ = -1;  // while stopping: the frames the recording ran for
    // The source owns this device and deletes it itself when the sound server goes away
    // (Qt's PulseAudio source does so on a lost connection): never read through a stale one.
    QPointer<QIODevice> input_;
    qint64 playStart_ = 0;
    qint64 pausedAt_ = 0;
    mutable qint64 heard_ = 0;
    int generation_ = 0;
    QTimer tick_;
    bool drainStarted_ = false;
    QElapsedTimer drainClock_;
    qint64 stallHeard_ = -1;  // the frame heard when playback was last seen moving
    QElapsedTimer stallClock_;
};

}  // namespace

std::unique_ptr<Recorder> createRecorder(QObject* parent) {
    return std::make_unique<SoundRecorder>(parent);
}

}  // namespace wk::audio
