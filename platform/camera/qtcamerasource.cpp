#include "platform/camera/qtcamerasource.h"

#include "platform/camera/v4l2controls.h"
#include "platform/os/eventwait.h"

#include <QHash>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace wk::camera {
namespace {

// Starting a camera and switching its format can take seconds on a slow machine.
constexpr int kStartTimeoutMs = 15000;
constexpr int kStillTimeoutMs = 10000;
// A frame older than this is no longer the live picture.
constexpr int kFreshFrameMs = 2000;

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
    QHash<QString, int> seen;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        const int occurrence = seen[device.description()]++;
        out.append({device.description(), [device, occurrence] {
                        return std::make_unique<QtCameraSource>(
                            device, v4l2NodeFor(device.id(), device.description(), occurrence));
                    }});
    }
    return out;
}

QtCameraSource::QtCameraSource(const QCameraDevice& device, const QString& node, QObject* parent)
    : VideoSource(parent), device_(device), node_(node), camera_(device) {
    session_.setCamera(&camera_);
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
    if (!sink_) {
        camera_.setCameraFormat(wanted);
        return true;
    }
    // Changing the format of a running pipeline can stall GStreamer's negotiation: the
    // camera is stopped, set and started again instead.
    const QCameraFormat previous = camera_.cameraFormat();
    const auto restart = [this](const QCameraFormat& f) {
        error_.clear();
        camera_.stop();
        camera_.setCameraFormat(f);
        camera_.start();
        return waitForFrames(f.isNull() ? QSize() : f.resolution(), kStartTimeoutMs);
    };
    if (restart(wanted)) {
        return true;
    }
    // Refused or failed: back to what worked.
    restart(previous);
    return false;
}

void QtCameraSource::start(QVideoSink* sink) {
    sink_ = sink;
    error_.clear();
    lostReported_ = false;
    session_.setVideoSink(sink);
    lastFrameClock_.invalidate();
    frameWatch_ = connect(sink, &QVideoSink::videoFrameChanged, this,
                          [this](const QVideoFrame&) { lastFrameClock_.start(); });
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
    disconnect(frameWatch_);
    camera_.stop();
    session_.setVideoSink(nullptr);
    sink_ = nullptr;
}

bool QtCameraSource::isActive() const {
    return sink_ && camera_.isActive() && !lostReported_;
}

QList<DeviceSetting> QtCameraSource::settings() const {
    return node_.isEmpty() ? QList<DeviceSetting>{} : readV4l2Settings(node_);
}

bool QtCameraSource::setSetting(quint32 id, int value) {
    return !node_.isEmpty() && writeV4l2Setting(node_, id, value);
}

QImage QtCameraSource::captureStill() {
    if (!isActive()) {
        throw CaptureError("no capture device is connected");
    }
    // The frame being shown, as long as the device is still delivering: a picture that
    // stopped moving is not taken for the current one.
    if (!lastFrameClock_.isValid() || lastFrameClock_.elapsed() > kFreshFrameMs) {
        if (!waitForFrames(QSize(), kStillTimeoutMs)) {
            throw CaptureError(lostReported_ ? "the device was lost"
                                             : "the device gave no picture in time");
        }
    }
    QImage still = sink_->videoFrame().toImage();
    if (still.isNull()) {
        throw CaptureError("the device's picture could not be read");
    }
    return still;
}

}  // namespace wk::camera
