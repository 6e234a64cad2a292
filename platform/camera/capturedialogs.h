#pragma once

// The device's own dialogs, as the capture control shows them: the video format (one of
// the sizes and pixel formats the device offers) and the settings dialogs (the source's
// and the display's adjustable values). Settings take effect as they are changed; Cancel
// puts back the values the dialog started with.

#include "platform/camera/videosource.h"

#include <QDialog>
#include <QMap>

class QListWidget;

namespace wk::camera {

class VideoFormatDialog : public QDialog {
    Q_OBJECT
public:
    VideoFormatDialog(const QList<VideoFormat>& formats, const VideoFormat& current,
                      QWidget* parent = nullptr);
    VideoFormat chosen() const;
    QListWidget* formatList() const { return list_; }

private:
    QList<VideoFormat> formats_;
    QListWidget* list_;
};

class DeviceSettingsDialog : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<bool(quint32 id, int value)>;
    DeviceSettingsDialog(const QString& title, const QList<DeviceSetting>& settings, Apply apply,
                         QWidget* parent = nullptr);

    // The editor of a setting (a slider, a check box or a combo box), by setting id.
    QWidget* editorFor(quint32 id) const { return editors_.value(id); }
    void reject() override;

private:
    void restoreDefaults();

    QList<DeviceSetting> settings_;
    Apply apply_;
    QMap<quint32, QWidget*> editors_;
};

}  // namespace wk::camera
