#pragma once

// The workstation's cameras as the capture windows see them: where the devices come from,
// and the format chosen for each in the Video Format dialog, kept for the rest of the run
// (the next window connects the device in that format).

#include "platform/camera/videosource.h"

#include <QHash>
#include <QList>
#include <QString>

namespace wk::camera {

class CameraSource {
public:
    // 'devices' lists the cameras each time a capture control is made; empty: none.
    explicit CameraSource(DeviceProvider devices = {}) : devices_(std::move(devices)) {}

    QList<DeviceEntry> devices() const { return devices_ ? devices_() : QList<DeviceEntry>(); }

    void rememberFormat(const QString& deviceName, const VideoFormat& format) {
        formats_.insert(deviceName, format);
    }
    // The format chosen last for the device; an empty resolution when none was.
    VideoFormat rememberedFormat(const QString& deviceName) const {
        return formats_.value(deviceName);
    }

private:
    DeviceProvider devices_;
    QHash<QString, VideoFormat> formats_;
};

}  // namespace wk::camera
