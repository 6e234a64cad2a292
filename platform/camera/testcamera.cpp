/*
 * Simulates a capture device in software. start() sends one frame at once and then lets the timer
 * call deliverFrame(), which has picture() paint the current frame number, copies the result into
 * a QVideoFrame and hands it to the sink. Stills are painted by the same picture(), not read back
 * from the sink. The options decide which calls fail or wait, and loseDevice() stops the frames
 * before it emits lost(). testDevices() wraps sets of options as device entries.
 */
#include "platform/camera/testcamera.h"

#include "platform/os/eventwait.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstring>

namespace wk::camera {

QList<DeviceSetting> TestCamera::defaultSettings() {
    DeviceSetting brightness;
    brightness.id = 1;
    // picture() finds this setting by its name, so renaming it would cut its effect on the bars.
    brightness.name = QStringLiteral("Brightness");
    brightness.group = SettingGroup::Display;
    brightness.minimum = 0;
    brightness.maximum = 255;
    brightness.defaultValue = brightness.value = 128;
    // The copy takes over the range 0..255 and the default 128; only id and name differ.
    DeviceSetting contrast = brightness;
    contrast.id = 2;
    contrast.name = QStringLiteral("Contrast");
    DeviceSetting autoGain;
    autoGain.id = 3;
    autoGain.name = QStringLiteral("Gain, Automatic");
    autoGain.kind = DeviceSetting::Kind::Boolean;
    autoGain.group = SettingGroup::Source;
    autoGain.maximum = 1;
    autoGain.defaultValue = autoGain.value = 1;
    DeviceSetting powerLine;
    powerLine.id = 4;
    powerLine.name = QStringLiteral("Power Line Frequency");
    powerLine.kind = DeviceSetting::Kind::Menu;
    powerLine.group = SettingGroup::Source;
    powerLine.maximum = 2;
    powerLine.defaultValue = powerLine.value = 1;
    powerLine.menu = {{0, QStringLiteral("Disabled")},
                      {1, QStringLiteral("50 Hz")},
                      {2, QStringLiteral("60 Hz")}};
    return {brightness, contrast, autoGain, powerLine};
}

TestCamera::TestCamera(Options options, QObject* parent)
    : VideoSource(parent), options_(std::move(options)) {
    // With no formats, format_ keeps an invalid size and deliverFrame() sends nothing.
    if (!options_.formats.isEmpty()) {
        format_ = options_.formats.first();
    }
    timer_.setInterval(options_.frameIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TestCamera::deliverFrame);
}

TestCamera::~TestCamera() {
    stop();
}

bool TestCamera::setFormat(const VideoFormat& format) {
    // Checked before anything changes, so a refusal leaves the previous format in use.
    if (!options_.formats.contains(format) || options_.refusedSizes.contains(format.resolution)) {
        return false;
    }
    format_ = format;
    if (active_) {
        // Shows the new size at once instead of at the next timer tick.
        deliverFrame();
    }
    return true;
}

void TestCamera::start(QVideoSink* sink) {
    if (options_.failToStart) {
        throw CaptureError(QStringLiteral("%1 could not be started: the device is busy")
                               .arg(options_.name)
                               .toStdString());
    }
    sink_ = sink;
    active_ = true;
    deliverFrame();
    timer_.start();
}

void TestCamera::stop() {
    timer_.stop();
    active_ = false;
    sink_ = nullptr;
}

bool TestCamera::setSetting(quint32 id, int value) {
    for (DeviceSetting& s : options_.settings) {
        if (s.id == id) {
            // Both limits are allowed; a value outside them leaves the old one in place. The step
            // is not checked.
            if (value < s.minimum || value > s.maximum) {
                return false;
            }
            s.value = value;
            return true;
        }
    }
    return false;
}

QImage TestCamera::picture(int n) const {
    int brightness = 128;
    for (const DeviceSetting& s : options_.settings) {
        if (s.name == QLatin1String("Brightness")) {
            brightness = s.value;
        }
    }
    // The bars are drawn once per size and brightness; each frame only moves a block.
    if (bars_.size() != format_.resolution || barsBrightness_ != brightness) {
        bars_ = QImage(format_.resolution, QImage::Format_RGB32);
        barsBrightness_ = brightness;
        static const QColor colours[] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                                         Qt::magenta, Qt::red,    Qt::blue, Qt::black};
        QPainter p(&bars_);
        const int w = bars_.width();
        for (int i = 0; i < 8; ++i) {
            // Multiplying before dividing spreads the bars over the full width, and the extra
            // pixel closes rounding gaps: at width 100, bar 1 starts at 12 and is 13 wide, meeting
            // bar 2 at 25. Brightness 128 gives factor 100, the plain colour; 28 gives 200, half
            // as bright. qMax keeps the factor above zero, which darker() needs.
            p.fillRect(i * w / 8, 0, w / 8 + 1, bars_.height(),
                       colours[i].darker(qMax(1, 100 + 128 - brightness)));
        }
    }
    // The block is painted on a copy, so the cached bars stay clear of it.
    QImage image = bars_.copy();
    QPainter p(&image);
    const int side = qMax(4, image.height() / 8);
    // The block moves 4 pixels a frame and wraps: at 640 x 480 its side is 60, so it is back at
    // the left after 145 frames. qMax prevents a division by zero when the image is no wider than
    // the block.
    p.fillRect((n * 4) % qMax(1, image.width() - side), image.height() / 2, side, side, Qt::gray);
    return image;
}

void TestCamera::deliverFrame() {
    if (!active_ || !sink_ || format_.resolution.isEmpty()) {
        return;
    }
    const QImage image = picture(frames_);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
    if (frame.map(QVideoFrame::WriteOnly)) {
        // The two buffers may pad their rows differently, so each row is copied by the shorter
        // length and placed by the frame's own stride.
        const int rowBytes = qMin<int>(frame.bytesPerLine(0), image.bytesPerLine());
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y),
                        rowBytes);
        }
        frame.unmap();
        // Counts only frames that could be mapped; a failed map leaves the number for the next
        // try.
        ++frames_;
        sink_->setVideoFrame(frame);
    }
}

QImage TestCamera::captureStill() {
    if (!active_) {
        throw CaptureError("no capture device is connected");
    }
    if (options_.stillWaitMs > 0) {
        if (options_.loseDuringStill) {
            // Runs from the event loop, that is, inside the wait just below.
            QTimer::singleShot(0, this, [this] {
                loseDevice(QStringLiteral("the device was removed during a still"));
            });
        }
        os::pumpEventsFor(options_.stillWaitMs);
        // The wait processes events, so the device may have been stopped or lost meanwhile.
        if (!active_) {
            throw CaptureError("the device was lost");
        }
    }
    if (options_.failStills) {
        throw CaptureError("the device gave no picture");
    }
    return picture(frames_);
}

void TestCamera::loseDevice(const QString& reason) {
    // Stopping first means slots of lost() already see an inactive source.
    stop();
    emit lost(reason);
}

QList<DeviceEntry> testDevices(const QList<TestCamera::Options>& devices,
                               std::function<void(TestCamera*)> opened) {
    QList<DeviceEntry> out;
    for (const TestCamera::Options& options : devices) {
        // Options and callback are captured by value, so an entry outlives the list it came from
        // and makes a new camera each time it is opened.
        out.append({options.name, [options, opened]() -> std::unique_ptr<VideoSource> {
                        auto camera = std::make_unique<TestCamera>(options);
                        if (opened) {
                            // The callback gets a plain pointer; ownership goes to whoever opened
                            // the entry.
                            opened(camera.get());
                        }
                        return camera;
                    }});
    }
    return out;
}

}  // namespace wk::camera
