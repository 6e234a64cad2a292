/*
 * Drives one camera at a time inside a widget: a device is opened, started into the video widget's
 * sink and laid out by stretch mode, and its formats, settings and stills are reached through
 * source_. Connect, setVideoFormat and CaptureFrame run under deviceStep, so each throws
 * CaptureError while another is under way. releaseSource is the shared way out for Disconnect and
 * for a lost device, and may run in the middle of such a step. Formats the device accepts go to
 * cameras_, where the next Connect looks first.
 */
#include "platform/camera/capturecontrol.h"

#include "platform/camera/capturedialogs.h"
#include "platform/camera/jpegfile.h"
#include "platform/os/eventwait.h"
#include "platform/ui/prompts.h"

#include <QHash>
#include <QResizeEvent>
#include <QVideoSink>
#include <QVideoWidget>

namespace wk::camera {
namespace {

// Marks the control busy for the length of a device step, so that a click processed
// during one of its waits cannot start another step on the same device. A source let go
// during the step is parked until then: the step's call into it is still running.
os::BusyScope deviceStep(bool& busy, QPointer<VideoSource>& parked) {
    if (busy) {
        throw CaptureError("the capture device is busy");
    }
    return os::BusyScope(busy, [&parked] {
        if (parked) {
            parked->deleteLater();
            parked = nullptr;
        }
    });
}

}  // namespace

QString VideoFormat::text() const {
    QString out = QStringLiteral("%1 x %2").arg(resolution.width()).arg(resolution.height());
    if (!pixelFormat.isEmpty()) {
        out += QStringLiteral(", ") + pixelFormat;
    }
    if (maxFrameRate > 0) {
        out += QStringLiteral(", %1 fps").arg(maxFrameRate, 0, 'g', 3);
    }
    return out;
}

VideoFormat CaptureControl::startFormat(const QList<VideoFormat>& formats) {
    // Compared left to right: within 1920 x 1080 first, then fluent, then area, then frame rate.
    // So 1280 x 720 at 30 fps beats 1920 x 1080 at 5 fps. Above the limit the area is negated, so
    // that the smallest of the oversized pictures wins. A rate of 0 or less counts as fluent.
    const auto rank = [](const VideoFormat& f) {
        const qint64 area = qint64(f.resolution.width()) * f.resolution.height();
        const bool fluent = f.maxFrameRate >= 15 || f.maxFrameRate <= 0;
        const bool modest = area <= 1920 * 1080;
        return std::tuple(modest, fluent, modest ? area : -area, f.maxFrameRate);
    };
    VideoFormat best;
    for (const VideoFormat& f : formats) {
        // A tie keeps the earlier format; an empty list gives back the default one.
        if (best.resolution.isEmpty() || rank(f) > rank(best)) {
            best = f;
        }
    }
    return best;
}

CaptureControl::CaptureControl(std::shared_ptr<CameraSource> cameras,
                               std::shared_ptr<ui::Prompts> prompts, QWidget* parent)
    : QWidget(parent),
      cameras_(std::move(cameras)),
      prompts_(std::move(prompts)),
      video_(new QVideoWidget(this)) {
    devices_ = cameras_ ? cameras_->devices() : QList<DeviceEntry>();
    video_->setObjectName(QStringLiteral("LiveVideo"));
    video_->hide();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
}

CaptureControl::~CaptureControl() {
    // Left to QWidget, the children would go in the order they were added, video_ before the
    // source that plays into its sink. So the source is stopped and deleted here first.
    if (source_) {
        source_->stop();
        delete source_.data();
    }
}

QString CaptureControl::DeviceName(int index) const {
    return index >= 0 && index < devices_.size() ? devices_.at(index).name : QString();
}

void CaptureControl::Connect(int index) {
    if (index < 0 || index >= devices_.size()) {
        throw CaptureError(
            QStringLiteral("there is no capture device number %1").arg(index).toStdString());
    }
    // The index is checked before this, so a bad one leaves the present connection alone. Once
    // past it, a failure leaves the control disconnected.
    if (source_) {
        Disconnect();
    }
    const os::BusyScope busy = deviceStep(busy_, parked_);
    const DeviceEntry& entry = devices_.at(index);
    std::unique_ptr<VideoSource> opened = entry.open();
    if (!opened) {
        throw CaptureError(QStringLiteral("%1 cannot be opened").arg(entry.name).toStdString());
    }
    const QList<VideoFormat> formats = opened->formats();
    VideoFormat wanted = cameras_ ? cameras_->rememberedFormat(entry.name) : VideoFormat();
    // A remembered format counts only while the device still lists it.
    if (!formats.contains(wanted)) {
        wanted = startFormat(formats);
    }
    if (!wanted.resolution.isEmpty()) {
        opened->setFormat(wanted);
    }
    opened->start(video_->videoSink());  // throws; 'opened' then goes with the exception

    // The members change only after start() has succeeded; from here the control owns the source
    // as its parent.
    source_ = opened.release();
    source_->setParent(this);
    connect(source_, &VideoSource::lost, this, [this](const QString& reason) {
        // A source already let go may still be alive until its deferred deletion; its late signal
        // must not disconnect the device that followed it.
        if (!source_ || sender() != source_) {
            return;
        }
        // Released before the signal, so that a receiver finds the control disconnected and may
        // call Connect.
        releaseSource();
        emit deviceLost(reason);
    });
    deviceIndex_ = index;
    // Asked of the source and not taken from 'wanted', because the result of setFormat was not
    // checked. If the sink knows no size either, the control keeps its own.
    QSize size = source_->format().resolution;
    if (size.isEmpty()) {
        size = video_->videoSink()->videoSize();
    }
    if (!size.isEmpty()) {
        resize(size);
    }
    layoutVideo();
}

void CaptureControl::releaseSource() {
    deviceIndex_ = -1;
    preview_ = false;
    video_->hide();
    // The next device is laid out at its own size, not at this one's preview.
    previewSize_ = QSize();
    if (source_) {
        // source_ is cleared before stop(), so a 'lost' emitted while stopping is ignored by the
        // handler made in Connect.
        VideoSource* gone = source_;
        source_ = nullptr;
        gone->stop();
        if (busy_) {
            // A device step is inside one of this source's waits further up the stack; the
            // step lets it go when it ends.
            parked_ = gone;
        } else {
            // It may be in the middle of emitting a signal further up the stack.
            gone->deleteLater();
        }
    }
}

void CaptureControl::Disconnect() {
    releaseSource();
}

void CaptureControl::setPreview(bool on) {
    // Without a device the preview stays off, and Connect does not turn it on: it has to be asked
    // for after connecting.
    preview_ = on && source_;
    video_->setVisible(preview_);
    layoutVideo();
}

void CaptureControl::setAutoStretch(int stretch) {
    stretch_ = stretch;
    layoutVideo();
}

void CaptureControl::setPreviewWidth(int width) {
    // Width and height arrive separately, and each is laid out at once when the other is already
    // set: going from 640 x 480 to 320 x 240 passes through 320 x 480. From an unset size nothing
    // is scaled until both are positive.
    previewSize_.setWidth(width);
    layoutVideo();
}

void CaptureControl::setPreviewHeight(int height) {
    previewSize_.setHeight(height);
    layoutVideo();
}

void CaptureControl::layoutVideo() {
    // StretchPreview without a complete preview size falls through to the last branch, as does any
    // unknown mode, and shows the video at its own size.
    if (stretch_ == StretchPreview && previewSize_.width() > 0 && previewSize_.height() > 0) {
        // The control takes the size of its picture.
        if (size() != previewSize_) {
            resize(previewSize_);
        }
        video_->setAspectRatioMode(Qt::IgnoreAspectRatio);
        video_->setGeometry(QRect(QPoint(0, 0), previewSize_));
    } else if (stretch_ == StretchFit) {
        video_->setAspectRatioMode(Qt::KeepAspectRatio);
        video_->setGeometry(rect());
    } else {
        QSize own = source_ ? source_->format().resolution : QSize();
        if (own.isEmpty()) {
            own = size();
        }
        video_->setAspectRatioMode(Qt::IgnoreAspectRatio);
        video_->setGeometry(QRect(QPoint(0, 0), own));
    }
}

void CaptureControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // In StretchPreview the size comes from layoutVideo itself, whose resize() leads back here;
    // laying out again would be a needless second pass.
    if (stretch_ != StretchPreview) {
        layoutVideo();
    }
}

bool CaptureControl::hasSettings(SettingGroup group) const {
    if (!source_) {
        return false;
    }
    const QList<DeviceSetting> all = source_->settings();
    return std::any_of(all.begin(), all.end(),
                       [group](const DeviceSetting& s) { return s.group == group; });
}

bool CaptureControl::HasDlgVideoSource() const {
    return hasSettings(SettingGroup::Source);
}

bool CaptureControl::HasDlgVideoDisplay() const {
    return hasSettings(SettingGroup::Display);
}

bool CaptureControl::HasDlgVideoFormat() const {
    // With a single format there is nothing to choose.
    return source_ && source_->formats().size() > 1;
}

bool CaptureControl::setVideoFormat(const VideoFormat& format) {
    if (!source_) {
        return false;
    }
    const os::BusyScope busy = deviceStep(busy_, parked_);
    // Read before the change, since afterwards the source reports the new format.
    const QSize before = source_->format().resolution;
    if (!source_->setFormat(format)) {
        return false;
    }
    // Remembered only once accepted, so a refused format is not tried at the next Connect.
    if (cameras_) {
        cameras_->rememberFormat(DeviceName(deviceIndex_), format);
    }
    // The picture keeps the box it was given, now with the new proportions.
    if (stretch_ == StretchPreview && !previewSize_.isEmpty() && before != format.resolution) {
        // The old preview size serves as the bounding box: 640 x 480 with a new format of 1280 x
        // 720 becomes 640 x 360.
        previewSize_ = format.resolution.scaled(previewSize_, Qt::KeepAspectRatio);
    }
    layoutVideo();
    return true;
}

void CaptureControl::ShowVideoFormatDlg() {
    if (!source_) {
        return;
    }
    VideoFormatDialog dialog(source_->formats(), source_->format(), this);
    // exec() runs an event loop in which the device can be lost, hence the second look at source_.
    if (dialog.exec() != QDialog::Accepted || !source_) {
        return;
    }
    const VideoFormat chosen = dialog.chosen();
    if (chosen.resolution.isEmpty() || chosen == source_->format()) {
        return;
    }
    if (!setVideoFormat(chosen)) {
        prompts_->warn(this, tr("The capture device refused the format %1; it keeps its previous "
                                "format.")
                                 .arg(chosen.text()));
    }
}

void CaptureControl::showSettingsDialog(const QString& title, SettingGroup group) {
    if (!source_) {
        return;
    }
    QList<DeviceSetting> settings;
    for (const DeviceSetting& s : source_->settings()) {
        if (s.group == group) {
            settings.append(s);
        }
    }
    if (settings.isEmpty()) {
        return;
    }
    // The dialog can outlive the device; the guarded pointer then turns null and changes are
    // answered with false.
    QPointer<VideoSource> device = source_;
    DeviceSettingsDialog dialog(
        title, settings,
        [device](quint32 id, int value) { return device && device->setSetting(id, value); }, this);
    dialog.exec();
}

void CaptureControl::ShowVideoSourceDlg() {
    showSettingsDialog(tr("Video Source"), SettingGroup::Source);
}

void CaptureControl::ShowVideoDisplayDlg() {
    showSettingsDialog(tr("Video Display"), SettingGroup::Display);
}

void CaptureControl::ShowVideoCompressionDlg() {
    prompts_->inform(this, tr("The capture device offers no compression settings: stills are saved "
                              "as JPEG files."));
}

void CaptureControl::CaptureFrame() {
    if (!source_) {
        throw CaptureError("no capture device is connected");
    }
    if (frameFile_.isEmpty()) {
        throw CaptureError("no frame file is set");
    }
    const os::BusyScope busy = deviceStep(busy_, parked_);
    // The source can be let go while the still is being taken, which clears source_. The call goes
    // through a pointer of its own, and deviceStep keeps the object until the step ends.
    QPointer<VideoSource> device = source_;
    const QImage still = device->captureStill();
    writeJpegFile(still, frameFile_, jpegQualityForLumFactor(lumFactor_), progressive_);
}

}  // namespace wk::camera
