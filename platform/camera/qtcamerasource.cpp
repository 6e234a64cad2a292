/*
 * Runs a Qt camera into the caller's video sink, takes stills from the frames shown there and
 * passes settings to the camera's V4L2 node. start() stores the sink, then openCamera() builds a
 * new session and camera and blocks in waitForFrames(), which processes events until a frame, an
 * error or the time-out. A set sink_ marks a started source; without one, setFormat() just stores
 * the choice for the next start. Errors and removals meet in checkStillPresent(), which emits
 * lost() at most once per start.
 */
#include "platform/camera/qtcamerasource.h"

#include "platform/camera/v4l2controls.h"
#include "platform/os/eventwait.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace wk::camera {
namespace {

// Starting a camera can take seconds on a slow machine.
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
    // Asking done() again, rather than returning !expired, counts a condition met just as the time
    // ran out as success.
    return done();
}

QSet<QString> busyNodes(const QStringList& nodes) {
    QSet<QString> out;
    for (const QString& n : nodes) {
        if (v4l2NodeBusy(n)) {
            out.insert(n);
        }
    }
    return out;
}

}  // namespace

QList<DeviceEntry> systemDevices() {
    QList<DeviceEntry> out;
    QHash<QString, int> seen;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        // Counts cameras of the same name: two alike get occurrences 0 and 1, so each is matched
        // to its own V4L2 node. The node is looked up when the entry is opened, not when it is
        // listed.
        const int occurrence = seen[device.description()]++;
        out.append({device.description(), [device, occurrence] {
                        return std::make_unique<QtCameraSource>(
                            device, v4l2NodeFor(device.id(), device.description(), occurrence));
                    }});
    }
    return out;
}

QtCameraSource::QtCameraSource(const QCameraDevice& device, const QString& node, QObject* parent)
    : VideoSource(parent), device_(device), node_(node) {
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
        // Set before the signal, so a slot that processes events cannot cause a second report. A
        // removal takes precedence over an error text.
        lostReported_ = true;
        emit lost(!present ? QStringLiteral("the device was removed") : error_);
    }
}

QList<VideoFormat> QtCameraSource::formats() const {
    QList<VideoFormat> out;
    for (const QCameraFormat& f : device_.videoFormats()) {
        const VideoFormat v = toVideoFormat(f);
        // Qt formats that differ in none of the three VideoFormat fields are listed once;
        // cameraFormatFor() then picks the first of them.
        if (!out.contains(v)) {
            out.append(v);
        }
    }
    return out;
}

VideoFormat QtCameraSource::format() const {
    if (!format_.isNull()) {
        return toVideoFormat(format_);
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
            // An invalid size accepts the first frame that comes; a valid one ignores frames of
            // other sizes.
            arrived = arrived || !size.isValid() || frame.size() == size;
        });
    waitUntil([&] { return arrived || !error_.isEmpty() || lostReported_; }, timeoutMs);
    // The slot refers to the local 'arrived', so it must be disconnected before this method
    // returns.
    disconnect(c);
    return arrived && error_.isEmpty();
}

bool QtCameraSource::openCamera(const QCameraFormat& format) {
    closeCamera();
    // An old error left here would end waitForFrames() at once. format_ is overwritten before the
    // outcome is known, so a caller that wants to go back must keep its own copy.
    error_.clear();
    format_ = format;
    session_ = std::make_unique<QMediaCaptureSession>();
    camera_ = std::make_unique<QCamera>(device_);
    if (!format.isNull()) {
        camera_->setCameraFormat(format);
    }
    connect(camera_.get(), &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString& text) {
                error_ = text.isEmpty() ? QStringLiteral("the camera reported an error") : text;
                checkStillPresent();
            });
    session_->setCamera(camera_.get());
    session_->setVideoSink(sink_);
    camera_->start();
    return waitForFrames(format.isNull() ? QSize() : format.resolution(), kStartTimeoutMs);
}

void QtCameraSource::closeCamera() {
    if (camera_) {
        // Without this, an error raised while stopping would reach the handler from openCamera()
        // and could be reported as a lost device.
        camera_->disconnect(this);
        camera_->stop();
    }
    if (session_) {
        session_->setVideoSink(nullptr);
    }
    // The session refers to the camera, so it is destroyed first.
    session_.reset();
    camera_.reset();
}

bool QtCameraSource::setFormat(const VideoFormat& format) {
    const QCameraFormat wanted = cameraFormatFor(format);
    if (wanted.isNull()) {
        return false;
    }
    if (!sink_) {
        format_ = wanted;
        return true;
    }
    // Copied now because openCamera() replaces format_ even when it fails.
    const QCameraFormat previous = format_;
    if (openCamera(wanted)) {
        return true;
    }
    // Refused or failed: back to what worked.
    openCamera(previous);
    return false;
}

void QtCameraSource::start(QVideoSink* sink) {
    sink_ = sink;
    lostReported_ = false;
    // A frame time from an earlier run must not make captureStill() take an old picture for a
    // fresh one.
    lastFrameClock_.invalidate();
    frameWatch_ = connect(sink, &QVideoSink::videoFrameChanged, this,
                          [this](const QVideoFrame&) { lastFrameClock_.start(); });
    // The node it streams from is the one that becomes busy.
    const QStringList candidates = v4l2CaptureNodes(device_.description());
    // Nodes already busy are noted before opening, so that only the newly busy one is taken for
    // this camera. With /dev/video0 busy before and /dev/video0 and /dev/video2 after, the
    // difference is /dev/video2.
    const QSet<QString> busyBefore = busyNodes(candidates);
    if (!openCamera(format_)) {
        const QString why =
            error_.isEmpty() ? QStringLiteral("no picture from the device") : error_;
        // Clears the sink and the connections before throwing, so a failed start leaves the source
        // stopped.
        stop();
        throw CaptureError(QStringLiteral("%1 could not be started: %2")
                               .arg(device_.description(), why)
                               .toStdString());
    }
    const QSet<QString> started = busyNodes(candidates) - busyBefore;
    // With no newly busy node, or several, the answer is unclear and the earlier node stays.
    if (started.size() == 1) {
        node_ = *started.begin();
    }
}

void QtCameraSource::stop() {
    // Works without a prior start too, as the destructor needs: an empty connection is ignored and
    // closeCamera() checks its pointers.
    disconnect(frameWatch_);
    closeCamera();
    sink_ = nullptr;
}

bool QtCameraSource::isActive() const {
    return sink_ && camera_ && camera_->isActive() && !lostReported_;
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
        // Any size will do here; what matters is that a new frame arrives within the still
        // time-out.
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
