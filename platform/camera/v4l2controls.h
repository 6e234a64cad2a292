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

// The V4L2 capture node of a camera that Qt Multimedia lists as 'cameraName': the
// occurrence-th (from 0) capture node whose card name is cameraName, in the order of the
// node numbers, the order GStreamer's device list has them in. Empty when there is none.
// An id that is already a device path is returned as it is.
QString v4l2NodeFor(const QByteArray& cameraId, const QString& cameraName, int occurrence);

// The V4L2 capture nodes whose card name is 'cardName', in the order of their numbers.
QStringList v4l2CaptureNodes(const QString& cardName);

// True when another handle streams from the node (it owns the node's buffer queue).
bool v4l2NodeBusy(const QString& devicePath);

// The dialog a control belongs to.
SettingGroup v4l2GroupOf(quint32 id);

}  // namespace wk::camera
