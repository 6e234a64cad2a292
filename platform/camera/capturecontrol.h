#pragma once

// The video-capture control the capture window hosts: the installed capture devices,
// connection to one of them, live preview at a chosen size, the device's dialogs, and the
// frame capture that writes the frame being shown as a JPEG file. Its members keep the
// names the capture window uses (NumDevices, Connect, PreviewWidth, FrameFile, ...).

#include "platform/camera/camerasource.h"
#include "platform/camera/videosource.h"
#include "platform/ui/prompts.h"

#include <QPointer>
#include <QWidget>

class QVideoWidget;

namespace wk::camera {

class CaptureControl : public QWidget {
    Q_OBJECT
public:
    // How the live picture is scaled inside the control.
    enum Stretch {
        StretchNone = 0,     // the video's own size
        StretchFit = 1,      // as large as the control allows, proportions kept
        StretchPreview = 2,  // exactly PreviewWidth x PreviewHeight; the control takes that size
    };

    // The devices come from 'devices' (read once, here; none when it is empty); the
    // control's messages go through 'prompts'.
    CaptureControl(std::shared_ptr<CameraSource> cameras, std::shared_ptr<ui::Prompts> prompts,
                   QWidget* parent = nullptr);
    ~CaptureControl() override;

    // The format a device starts in when none was chosen: the largest picture up to
    // 1920 x 1080 that runs at 15 frames a second or more.
    static VideoFormat startFormat(const QList<VideoFormat>& formats);

    int NumDevices() const { return static_cast<int>(devices_.size()); }
    QString DeviceName(int index) const;

    // Opens device 'index' and starts its video; afterwards the control has the size of
    // the video. Throws CaptureError when the device cannot be opened.
    void Connect(int index);
    void Disconnect();
    int DeviceIndex() const { return deviceIndex_; }

    bool Preview() const { return preview_; }
    void setPreview(bool on);
    int AutoStretch() const { return stretch_; }
    void setAutoStretch(int stretch);
    int PreviewWidth() const { return previewSize_.width(); }
    void setPreviewWidth(int width);
    int PreviewHeight() const { return previewSize_.height(); }
    void setPreviewHeight(int height);

    bool HasDlgVideoSource() const;
    bool HasDlgVideoFormat() const;
    bool HasDlgVideoDisplay() const;
    void ShowVideoFormatDlg();
    void ShowVideoSourceDlg();
    void ShowVideoDisplayDlg();
    void ShowVideoCompressionDlg();

    QString FrameFile() const { return frameFile_; }
    void setFrameFile(const QString& path) { frameFile_ = path; }
    int SaveJPGLumFactor() const { return lumFactor_; }
    void setSaveJPGLumFactor(int factor) { lumFactor_ = factor; }
    bool SaveJPGProgressive() const { return progressive_; }
    void setSaveJPGProgressive(bool on) { progressive_ = on; }

    // The frame capture: writes the frame being shown to FrameFile as JPEG. It has
    // finished writing when it returns; a failure throws CaptureError and leaves no
    // partly written file behind.
    void CaptureFrame();

    // The connected device (null when none), and a direct format change with the same
    // effect as choosing it in the Video Format dialog; false when refused.
    VideoSource* source() const { return source_; }
    bool setVideoFormat(const VideoFormat& format);
    QVideoWidget* videoWidget() const { return video_; }

signals:
    // The connected device went away or failed; the control is disconnected.
    void deviceLost(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutVideo();
    void showSettingsDialog(const QString& title, SettingGroup group);
    bool hasSettings(SettingGroup group) const;
    void releaseSource();

    std::shared_ptr<CameraSource> cameras_;
    std::shared_ptr<ui::Prompts> prompts_;
    QList<DeviceEntry> devices_;
    QPointer<VideoSource> source_;
    QPointer<VideoSource> parked_;  // let go during a device step; deleted when it ends
    QVideoWidget* video_;
    int deviceIndex_ = -1;
    bool preview_ = false;
    int stretch_ = StretchNone;
    QSize previewSize_;
    QString frameFile_;
    int lumFactor_ = 0;
    bool progressive_ = false;
    bool busy_ = false;
};

}  // namespace wk::camera
