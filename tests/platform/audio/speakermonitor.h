#pragma once

// For tests and benchmarks run by with-sound-server.sh: what the speaker (the default sink,
// named "speaker") has played, read back from the sound server.

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>

namespace wk::test {

// What the speaker has played: the sound server's own record of the speaker (its
// monitor), taken at low latency while the test runs. The sink plays in real time, so the
// sound it has played so far is the sound heard.
class SpeakerMonitor : public QObject {
public:
    SpeakerMonitor() {
        connect(&listener_, &QProcess::readyReadStandardOutput, this, [this] { take(); });
        listener_.start(
            QStringLiteral("parec"),
            {QStringLiteral("-d"), QStringLiteral("speaker.monitor"), QStringLiteral("--raw"),
             QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
             QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
    }
    ~SpeakerMonitor() override {
        listener_.kill();
        listener_.waitForFinished(2000);
    }
    bool started() { return listener_.waitForStarted(3000); }
    // Milliseconds of the recording played so far: from the first sound on, silences of up
    // to 500 ms counted as played (the recording's own quiet moments), longer ones not (a
    // pause); a silence is counted once sound follows it.
    qint64 heardMs() {
        take();
        return heard_ * 10;
    }
    // How long the speaker has been silent since its last sound (0 while it sounds): a
    // silence still going on may turn out to be part of the recording, so the recording may
    // have played up to this much further than heardMs() says.
    qint64 silenceMs() {
        take();
        return silence_ * 10;
    }
    // When the first sound arrived, on the clock given to start(); -1 while none has.
    qint64 firstSoundAt() {
        take();
        return firstSoundAt_;
    }
    void startClock(const QElapsedTimer* clock) { clock_ = clock; }

private:
    static constexpr int kRate = 11025;
    static constexpr int kBlock = kRate / 100;  // 10 ms
    static constexpr int kLongestQuietBlocks = 50;
    void take() {
        pending_ += listener_.readAllStandardOutput();
        while (pending_.size() >= kBlock * 2) {
            int peak = 0;
            for (int i = 0; i < kBlock; ++i) {
                peak = std::max(
                    peak, std::abs(int(qFromLittleEndian<qint16>(pending_.constData() + 2 * i))));
            }
            pending_.remove(0, kBlock * 2);
            if (peak > 1000) {
                heard_ += 1 + (silence_ <= kLongestQuietBlocks ? silence_ : 0);
                silence_ = 0;
                if (!sounded_ && clock_) {
                    firstSoundAt_ = clock_->elapsed();
                }
                sounded_ = true;
            } else if (sounded_) {
                ++silence_;
            }
        }
    }
    QProcess listener_;
    QByteArray pending_;
    qint64 heard_ = 0;
    qint64 silence_ = 0;
    bool sounded_ = false;
    const QElapsedTimer* clock_ = nullptr;
    qint64 firstSoundAt_ = -1;
};

}  // namespace wk::test
