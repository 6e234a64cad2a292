#pragma once

// A capture device made in software, for tests, benchmarks and support tools: it paints a
// moving picture (bars and a frame counter) in the chosen format, offers settings like a
// camera does, and can be told to refuse a format, fail, or go away while running.

#include "platform/camera/videosource.h"

#include <QSet>
#include <QTimer>

namespace wk::camera {

class TestCamera : public VideoSource {
    Q_OBJECT
public:
    struct Options {
        QString name = QStringLiteral("Test Camera");
        QList<VideoFormat> formats = {{QSize(640, 480), QStringLiteral("XRGB8888"), 30},
                                      {QSize(320, 240), QStringLiteral("XRGB8888"), 30}};
        QList<DeviceSetting> settings = defaultSettings();
        QList<QSize> refusedSizes;     // formats of these sizes are refused
        bool failToStart = false;      // the device cannot be opened
        bool failStills = false;       // stills fail
        int stillWaitMs = 0;           // a still waits this long, processing events
        bool loseDuringStill = false;  // the device goes away during that wait
        int frameIntervalMs = 33;
    };
    static QList<DeviceSetting> defaultSettings();

    explicit TestCamera(Options options, QObject* parent = nullptr);
    ~TestCamera() override;

    QList<VideoFormat> formats() const override { return options_.formats; }
    VideoFormat format() const override { return format_; }
    bool setFormat(const VideoFormat& format) override;
    void start(QVideoSink* sink) override;
    void stop() override;
    bool isActive() const override { return active_; }
    QList<DeviceSetting> settings() const override { return options_.settings; }
    bool setSetting(quint32 id, int value) override;
    QImage captureStill() override;

    // The device goes away: frames stop and lost() is emitted.
    void loseDevice(const QString& reason = QStringLiteral("the device was removed"));
    int framesDelivered() const { return frames_; }
    // The picture of frame n in the current format.
    QImage picture(int n) const;

private:
    void deliverFrame();

    Options options_;
    VideoFormat format_;
    QVideoSink* sink_ = nullptr;
    QTimer timer_;
    bool active_ = false;
    int frames_ = 0;
    mutable QImage bars_;
    mutable int barsBrightness_ = -1;
};

// Devices for a test: each options set becomes one installed device. The sources are
// created when a device is opened; 'opened' (when given) receives each one.
QList<DeviceEntry> testDevices(const QList<TestCamera::Options>& devices,
                               std::function<void(TestCamera*)> opened = {});

}  // namespace wk::camera
