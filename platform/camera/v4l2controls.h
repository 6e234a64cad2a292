#pragma once

// The settings a V4L2 device offers (brightness, contrast, exposure...), read and written
// through the device node while another handle streams from it, as V4L2 allows.

#include "platform/camera/videosource.h"

namespace wk::camera {

// The standard picture and camera controls of the device at 'devicePath' that can be
// changed now (integer, boolean and menu controls; read-only, inactive and
// driver-private ones are left out). Empty when the device cannot be opened.
QList<DeviceSetting> readV4l2Settings(const QString& devicePath);

// Sets one control; false when the device cannot be opened or refuses the value.
bool writeV4l2Setting(const QString& devicePath, quint32 id, int value);

// The dialog a control belongs to.
SettingGroup v4l2GroupOf(quint32 id);

}  // namespace wk::camera
