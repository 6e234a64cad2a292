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
// How much sound the sound server holds ahead of what is heard while playing.
constexpr int kPlaybackBufferMs = 150;

// Hands the recording to the sink from the engine's position on, then silence: the sink
// never runs dry, so the sound server plays the end of the recording out whatever its
// buffering, and the recorder ends playback once the end has been heard.
class PlaybackSource : public QIODevice {
public:
    explicit PlaybackSource(SoundEngine& engine) : engine_(engine) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return qint64(engine_.format().bytesPerFrame()) * engine_.format().sampleRate +
               QIODevice::bytesAvailable();
    }
    bool handedAllOver() const { return engine_.position() >= engine_.frames(); }
    QString failure() const { return failure_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int frameBytes = engine_.format().bytesPerFrame();
        const qint64 frames = maxSize / frameBytes;
        qint64 got = 0;
        try {
            got = engine_.read(data, frames);
        } catch (const AudioError& e) {
            // Called from inside the sound device: the recorder reports it on its next tick.
            failure_ = QString::fromStdString(e.what());
        }
        // Zero is silence in every sample format used here (signed integers, float).
        std::fill(data + got * frameBytes, data + frames * frameBytes, '\0');
        return frames * frameBytes;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SoundEngine& engine_;
    QString failure_;
};

class SoundRecorder final : public Recorder {
public:
    explicit SoundRecorder(QObject* parent) : Recorder(parent) {
        tick_.setInterval(kTickMs);
        connect(&tick_, &QTimer::timeout, this, [this] { onTick(); });
    }
    ~SoundRecorder() override { stopAll(); }

    void open(const QString& wavPath) override {
        close();
        auto engine = std::make_unique<SoundEngine>();
        engine->load(wavPath);
        engine_ = std::move(engine);
        file_ = wavPath;
        setMode(RecorderMode::Stopped);
    }

    void close() override {
        stopAll();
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
        engine_->beginRecording(how);
        const int generation = ++generation_;
        connect(input_, &QIODevice::readyRead, this, [this, generation] {
            if (generation == generation_) {
                takeRecorded();
            }
        });
        connect(
            source_.get(), &QAudioSource::stateChanged, this,
            [this, generation](QAudio::State state) {
                if (generation == generation_ && state == QAudio::StoppedState && source_ &&
                    source_->error() != QAudio::NoError) {
                    fail(QStringLiteral("Recording stopped: %1").arg(describe(source_->error())));
                }
            },
            Qt::QueuedConnection);
        // Sound is also taken on the tick: Qt's PulseAudio source does not always signal
        // readyRead in push mode.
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
        auto sink = std::make_unique<QAudioSink>(device, format);
        // A short buffer: the server starts playing at once, and pause and stop act at once.
        sink->setBufferSize(format.bytesForDuration(kPlaybackBufferMs * 1000));
        auto output = std::make_unique<PlaybackSource>(*engine_);
        // Unbuffered: what the sink has read is exactly what was handed to it, no more.
        output->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        sink->start(output.get());
        if (sink->error() != QAudio::NoError) {
            const QString why = describe(sink->error());
            sink->stop();
            engine_->seek(playStart_);
            throw AudioError(QStringLiteral("Cannot play on %1: %2")
                                 .arg(device.description(), why)
                                 .toStdString());
        }
        sink_ = std::move(sink);
        output_ = std::move(output);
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
        tick_.start();
        setMode(RecorderMode::Playing);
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
        const qint64 taken = handedOver - waiting;
        // Never backwards within one playback: the server's clock may lag after a resume.
        heard_ = std::max(heard_, std::clamp(std::max(clock, taken), playStart_, handedOver));
        return heard_;
    }

    void onTick() {
        if (mode_ == RecorderMode::Recording) {
            takeRecorded();
        } else if (output_ && !output_->failure().isEmpty()) {
            fail(QStringLiteral("Playback stopped: %1").arg(output_->failure()));
        } else if (mode_ == RecorderMode::Playing && output_ && output_->handedAllOver()) {
            // Everything is with the server: finish once the end has been heard, or, should
            // the server's clock not say so, once the buffered sound must have been played.
            if (!drainStarted_) {
                drainStarted_ = true;
                drainClock_.start();
            }
            if (heardFrame() >= engine_->frames() ||
                drainClock_.elapsed() > 4 * kPlaybackBufferMs + 1000) {
                playedToEnd();
            }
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
                engine_->feed(block, got);
            }
        } catch (const AudioError& e) {
            fail(QString::fromStdString(e.what()));
        }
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
        output_.reset();
        engine_->seek(heard);
    }

    void stopRecording() {
        if (!source_) {
            return;
        }
        // What the device has delivered is kept; then the device is let go. Storing it may
        // fail, and the failure stops the recording itself.
        takeRecorded();
        if (!source_) {
            return;
        }
        tick_.stop();
        ++generation_;
        source_->disconnect(this);
        if (input_) {
            input_->disconnect(this);
        }
        source_->stop();
        source_.reset();
        input_ = nullptr;
        engine_->endRecording();
    }

    void stopAll() {
        stopPlayback();
        if (engine_) {
            stopRecording();
        }
    }

    void fail(const QString& message) {
        // Recording may have failed in the store: do not feed it again on the way out.
        input_ = nullptr;
        stopAll();
        setMode(engine_ ? RecorderMode::Stopped : RecorderMode::NotReady);
        emit failed(message);
    }

    std::unique_ptr<SoundEngine> engine_;
    QString file_;
    RecorderMode mode_ = RecorderMode::NotReady;
    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<PlaybackSource> output_;
    std::unique_ptr<QAudioSource> source_;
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
};

}  // namespace

std::unique_ptr<Recorder> createRecorder(QObject* parent) {
    return std::make_unique<SoundRecorder>(parent);
}

}  // namespace wk::audio
