#pragma once

// A camera as Qt Multimedia sees it (V4L2 through GStreamer on Linux): live video through
// QCamera and QMediaCaptureSession, stills through QImageCapture, and the device's
// picture and camera settings straight from its V4L2 node.

#include "platform/camera/videosource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>

namespace wk::camera {

class QtCameraSource : public VideoSource {
    Q_OBJECT
public:
    explicit QtCameraSource(const QCameraDevice& device, QObject* parent = nullptr);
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
    QCamera camera_;
    QMediaCaptureSession session_;
    QImageCapture imageCapture_;
    QMediaDevices devices_;
    QVideoSink* sink_ = nullptr;
    QString error_;
    bool lostReported_ = false;
};

}  // namespace wk::camera
