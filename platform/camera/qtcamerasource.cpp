#include "platform/camera/qtcamerasource.h"

#include "platform/camera/v4l2controls.h"
#include "platform/os/eventwait.h"

#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace wk::camera {
namespace {

// Starting a camera and switching its format can take seconds on a slow machine.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStillTimeoutMs = 10000;

VideoFormat toVideoFormat(const QCameraFormat& f) {
    VideoFormat v;
    v.resolution = f.resolution();
    v.pixelFormat = QVideoFrameFormat::pixelFormatToString(f.pixelFormat());
    v.maxFrameRate = f.maxFrameRate();
    return v;
}

// Waits with events processed until done() or the time is up; false on time-out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    bool expired = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] { expired = true; });
    deadline.start(timeoutMs);
    os::pumpEventsUntil([&] { return expired || done(); });
    return done();
}

}  // namespace

QList<DeviceEntry> systemDevices() {
    QList<DeviceEntry> out;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        out.append(
            {device.description(), [device] { return std::make_unique<QtCameraSource>(device); }});
    }
    return out;
}

QtCameraSource::QtCameraSource(const QCameraDevice& device, QObject* parent)
    : VideoSource(parent), device_(device), camera_(device) {
    session_.setCamera(&camera_);
    session_.setImageCapture(&imageCapture_);
    connect(&camera_, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& text) {
        error_ = text.isEmpty() ? QStringLiteral("the camera reported an error") : text;
        if (camera_.isActive() || sink_) {
            checkStillPresent();
        }
    });
    connect(&devices_, &QMediaDevices::videoInputsChanged, this, [this] {
        if (sink_) {
            checkStillPresent();
        }
    });
}

QtCameraSource::~QtCameraSource() {
    stop();
}

void QtCameraSource::checkStillPresent() {
    if (lostReported_ || !sink_) {
        return;
    }
    bool present = false;
    for (const QCameraDevice& d : QMediaDevices::videoInputs()) {
        present = present || d.id() == device_.id();
    }
    if (!present || !error_.isEmpty()) {
        lostReported_ = true;
        emit lost(!present ? QStringLiteral("the device was removed") : error_);
    }
}

QList<VideoFormat> QtCameraSource::formats() const {
    QList<VideoFormat> out;
    for (const QCameraFormat& f : device_.videoFormats()) {
        const VideoFormat v = toVideoFormat(f);
        if (!out.contains(v)) {
            out.append(v);
        }
    }
    return out;
}

VideoFormat QtCameraSource::format() const {
    const QCameraFormat f = camera_.cameraFormat();
    if (!f.isNull()) {
        return toVideoFormat(f);
    }
    // Negotiated without an explicit choice: the size the frames come in.
    VideoFormat v;
    if (sink_) {
        v.resolution = sink_->videoSize();
    }
    return v;
}

QCameraFormat QtCameraSource::cameraFormatFor(const VideoFormat& format) const {
    for (const QCameraFormat& f : device_.videoFormats()) {
        if (toVideoFormat(f) == format) {
            return f;
        }
    }
    return {};
}

bool QtCameraSource::waitForFrames(const QSize& size, int timeoutMs) {
    if (!sink_) {
        return false;
    }
    bool arrived = false;
    const QMetaObject::Connection c =
        connect(sink_, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame& frame) {
            arrived = arrived || !size.isValid() || frame.size() == size;
        });
    waitUntil([&] { return arrived || !error_.isEmpty() || lostReported_; }, timeoutMs);
    disconnect(c);
    return arrived && error_.isEmpty();
}

bool QtCameraSource::setFormat(const VideoFormat& format) {
    const QCameraFormat wanted = cameraFormatFor(format);
    if (wanted.isNull()) {
        return false;
    }
    const QCameraFormat previous = camera_.cameraFormat();
    error_.clear();
    camera_.setCameraFormat(wanted);
    if (!camera_.isActive() || waitForFrames(format.resolution, kStartTimeoutMs)) {
        return true;
    }
    // Refused or failed: back to what worked.
    error_.clear();
    camera_.setCameraFormat(previous);
    waitForFrames(previous.isNull() ? QSize() : previous.resolution(), kStartTimeoutMs);
    return false;
}

void QtCameraSource::start(QVideoSink* sink) {
    sink_ = sink;
    error_.clear();
    lostReported_ = false;
    session_.setVideoSink(sink);
    camera_.start();
    if (!waitForFrames(QSize(), kStartTimeoutMs)) {
        const QString why =
            error_.isEmpty() ? QStringLiteral("no picture from the device") : error_;
        stop();
        throw CaptureError(QStringLiteral("%1 could not be started: %2")
                               .arg(device_.description(), why)
                               .toStdString());
    }
}

void QtCameraSource::stop() {
    camera_.stop();
    session_.setVideoSink(nullptr);
    sink_ = nullptr;
}

bool QtCameraSource::isActive() const {
    return sink_ && camera_.isActive() && !lostReported_;
}

QList<DeviceSetting> QtCameraSource::settings() const {
    return readV4l2Settings(QString::fromUtf8(device_.id()));
}

bool QtCameraSource::setSetting(quint32 id, int value) {
    return writeV4l2Setting(QString::fromUtf8(device_.id()), id, value);
}

QImage QtCameraSource::captureStill() {
    if (!isActive()) {
        throw CaptureError("no capture device is connected");
    }
    waitUntil([&] { return imageCapture_.isReadyForCapture() || lostReported_; }, kStillTimeoutMs);
    QImage still;
    QString failure;
    bool done = false;
    int id = -2;
    const auto c1 = connect(&imageCapture_, &QImageCapture::imageCaptured, this,
                            [&](int capturedId, const QImage& image) {
                                if (capturedId == id) {
                                    still = image;
                                    done = true;
                                }
                            });
    const auto c2 = connect(&imageCapture_, &QImageCapture::errorOccurred, this,
                            [&](int failedId, QImageCapture::Error, const QString& text) {
                                if (failedId == id || failedId == -1) {
                                    failure = text;
                                    done = true;
                                }
                            });
    id = imageCapture_.capture();
    if (id < 0 && failure.isEmpty()) {
        failure = imageCapture_.errorString();
        done = true;
    }
    waitUntil([&] { return done || lostReported_; }, kStillTimeoutMs);
    disconnect(c1);
    disconnect(c2);
    if (still.isNull()) {
        if (failure.isEmpty()) {
            failure = lostReported_ ? QStringLiteral("the device was lost")
                                    : QStringLiteral("the device gave no picture in time");
        }
        throw CaptureError(failure.toStdString());
    }
    return still;
}

}  // namespace wk::camera
