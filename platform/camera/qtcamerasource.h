#pragma once

// A camera as Qt Multimedia sees it (V4L2 through GStreamer on Linux): live video through
// QCamera and QMediaCaptureSession into the preview's video sink, stills taken from the
// frame being shown, and the device's picture and camera settings straight from its V4L2
// node. (Qt 6.4's GStreamer still-image branch proved unreliable: stills that never came,
// and stalls when the format changed while it was attached.)

#include "platform/camera/videosource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>

namespace wk::camera {

class QtCameraSource : public VideoSource {
    Q_OBJECT
public:
    // 'node' is the device's V4L2 node for its settings (empty: no settings offered).
    QtCameraSource(const QCameraDevice& device, const QString& node, QObject* parent = nullptr);
    ~QtCameraSource() override;

    QList<VideoFormat> formats() const override;
    VideoFormat format() const override;
    bool setFormat(const VideoFormat& format) override;
    void start(QVideoSink* sink) override;
    void stop() override;
    bool isActive() const override;
    QList<DeviceSetting> settings() const override;
    bool setSetting(quint32 id, int value) override;
    QImage captureStill() override;

private:
    QCameraFormat cameraFormatFor(const VideoFormat& format) const;
    // Waits with events processed until the first frame of 'size' arrives or the camera
    // fails; false on failure or after timeoutMs.
    bool waitForFrames(const QSize& size, int timeoutMs);
    void checkStillPresent();

    QCameraDevice device_;
    QString node_;
    QCamera camera_;
    QMediaCaptureSession session_;
    QElapsedTimer lastFrameClock_;
    QMetaObject::Connection frameWatch_;
    QMediaDevices devices_;
    QVideoSink* sink_ = nullptr;
    QString error_;
    bool lostReported_ = false;
};

}  // namespace wk::camera
