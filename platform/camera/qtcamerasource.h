#pragma once

// A camera as Qt Multimedia sees it (V4L2 through GStreamer on Linux): live video through
// QCamera and QMediaCaptureSession into the preview's video sink, stills taken from the
// frame being shown, and the device's picture and camera settings straight from its V4L2
// node. (Qt 6.4's GStreamer still-image branch proved unreliable, with stills that never
// came, and so did changing the format of a running camera: a format change builds the
// camera anew.)

#include "platform/camera/videosource.h"

#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <memory>

namespace wk::camera {

class QtCameraSource : public VideoSource {
    Q_OBJECT
public:
    // 'node' is the device's V4L2 node as far as it can be told before the camera runs;
    // once it streams, the node it opened is found for certain.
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

    QString node() const { return node_; }

private:
    QCameraFormat cameraFormatFor(const VideoFormat& format) const;
    // Builds and starts the camera in 'format' and waits for its first frame; false when
    // none came.
    bool openCamera(const QCameraFormat& format);
    void closeCamera();
    // Waits with events processed until the first frame of 'size' arrives or the camera
    // fails; false on failure or after timeoutMs.
    bool waitForFrames(const QSize& size, int timeoutMs);
    void checkStillPresent();

    QCameraDevice device_;
    QString node_;
    QCameraFormat format_;
    std::unique_ptr<QMediaCaptureSession> session_;
    std::unique_ptr<QCamera> camera_;
    QMediaDevices devices_;
    QVideoSink* sink_ = nullptr;
    QString error_;
    bool lostReported_ = false;
    QElapsedTimer lastFrameClock_;
    QMetaObject::Connection frameWatch_;
};

}  // namespace wk::camera
