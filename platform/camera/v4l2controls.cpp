/*
 * Finds a camera's V4L2 nodes and reads or writes its controls through ioctl calls.
 * v4l2CaptureNodes() lists the capture nodes with a given card name, v4l2NodeFor() picks one of
 * them by position, and v4l2NodeBusy() tests whether another handle holds the buffer queue.
 * readV4l2Settings() walks the driver's controls and turns the offered ones into DeviceSetting
 * values. Device handles are opened per call and closed by DeviceHandle, so nothing is kept
 * between calls; failures show as empty results or false.
 */
#include "platform/camera/v4l2controls.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wk::camera {
namespace {

// Repeats a call that a signal interrupted. Other failures return with errno untouched, which
// v4l2NodeBusy() relies on.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

class DeviceHandle {
public:
    // A failed open leaves fd_ negative, which callers test through fd(). O_CLOEXEC keeps the
    // descriptor from programs this process starts.
    explicit DeviceHandle(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~DeviceHandle() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool isAudioControl(quint32 id) {
    return id >= V4L2_CID_AUDIO_VOLUME && id <= V4L2_CID_AUDIO_LOUDNESS;
}

// Standard user-class controls and every camera-class control; driver-private ones are
// test or maintenance switches, not picture settings.
bool isOffered(quint32 id) {
    // The audio ids lie inside the user-class range accepted below, so they must be turned away
    // first.
    if (isAudioControl(id)) {
        return false;
    }
    const quint32 ctrlClass = V4L2_CTRL_ID2CLASS(id);
    if (ctrlClass == V4L2_CTRL_CLASS_USER) {
        return id >= V4L2_CID_BASE && id < V4L2_CID_LASTP1;
    }
    return ctrlClass == V4L2_CTRL_CLASS_CAMERA;
}

}  // namespace

QStringList v4l2CaptureNodes(const QString& cardName) {
    // Device nodes are not regular files; QDir::System is what makes them appear in the list.
    QStringList nodes = QDir(QStringLiteral("/dev"))
                            .entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
        // Skips the five letters of "video" and compares numbers, so video2 comes before video10,
        // which sorting by text would reverse.
        return a.mid(5).toInt() < b.mid(5).toInt();
    });
    QStringList out;
    for (const QString& node : nodes) {
        const QString path = QStringLiteral("/dev/") + node;
        DeviceHandle dev(path);
        v4l2_capability cap{};
        if (dev.fd() < 0 || xioctl(dev.fd(), VIDIOC_QUERYCAP, &cap) != 0) {
            continue;
        }
        // 'capabilities' describes the whole device, 'device_caps' just this node. Using the
        // latter where present keeps out a camera's nodes that do not capture video, such as
        // metadata nodes.
        const quint32 caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
            continue;
        }
        // The length is bounded by the field, so a name that fills it without a closing zero is
        // not read past its end.
        const QString card =
            QString::fromUtf8(reinterpret_cast<const char*>(cap.card),
                              qstrnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        if (card == cardName) {
            out.append(path);
        }
    }
    return out;
}

bool v4l2NodeBusy(const QString& devicePath) {
    DeviceHandle dev(devicePath);
    if (dev.fd() < 0) {
        return false;
    }
    // Asking for no buffers changes nothing, but is refused while another handle owns the
    // queue.
    for (quint32 memory : {V4L2_MEMORY_MMAP, V4L2_MEMORY_DMABUF, V4L2_MEMORY_USERPTR}) {
        v4l2_requestbuffers req{};
        req.count = 0;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = memory;
        if (xioctl(dev.fd(), VIDIOC_REQBUFS, &req) == 0) {
            return false;
        }
        // Errors other than EBUSY, such as an unsupported memory type, say nothing about the
        // owner, so the next type is tried. If none gives an answer, the node counts as not busy.
        if (errno == EBUSY) {
            return true;
        }
    }
    return false;
}

QString v4l2NodeFor(const QByteArray& cameraId, const QString& cameraName, int occurrence) {
    if (cameraId.startsWith("/dev/")) {
        return QString::fromUtf8(cameraId);
    }
    const QStringList nodes = v4l2CaptureNodes(cameraName);
    // With two matching nodes, occurrence 1 gives the second; with one node it gives an empty
    // string, which QtCameraSource treats as having no settings.
    return occurrence >= 0 && occurrence < nodes.size() ? nodes.at(occurrence) : QString();
}

SettingGroup v4l2GroupOf(quint32 id) {
    switch (id) {
        case V4L2_CID_BRIGHTNESS:
        case V4L2_CID_CONTRAST:
        case V4L2_CID_SATURATION:
        case V4L2_CID_HUE:
        case V4L2_CID_GAMMA:
        case V4L2_CID_SHARPNESS:
        case V4L2_CID_BACKLIGHT_COMPENSATION:
            return SettingGroup::Display;
        default:
            return SettingGroup::Source;
    }
}

QList<DeviceSetting> readV4l2Settings(const QString& devicePath) {
    QList<DeviceSetting> out;
    DeviceHandle dev(devicePath);
    if (dev.fd() < 0) {
        return out;
    }
    v4l2_queryctrl q{};
    // The flag alone asks for the first control. The driver puts the id it found into q.id, and
    // the walk ends when the call fails because no control is left.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (xioctl(dev.fd(), VIDIOC_QUERYCTRL, &q) == 0) {
        const quint32 id = q.id;
        const bool usable =
            !(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY |
                         V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) &&
            (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN ||
             q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU);
        if (usable && isOffered(id)) {
            DeviceSetting s;
            s.id = id;
            s.name =
                QString::fromUtf8(reinterpret_cast<const char*>(q.name),
                                  qstrnlen(reinterpret_cast<const char*>(q.name), sizeof q.name));
            s.group = v4l2GroupOf(id);
            s.minimum = q.minimum;
            s.maximum = q.maximum;
            // A step of zero is raised to 1, so users of the setting can count or divide by it.
            s.step = q.step > 0 ? q.step : 1;
            s.defaultValue = q.default_value;
            s.kind = q.type == V4L2_CTRL_TYPE_BOOLEAN   ? DeviceSetting::Kind::Boolean
                     : q.type == V4L2_CTRL_TYPE_INTEGER ? DeviceSetting::Kind::Integer
                                                        : DeviceSetting::Kind::Menu;
            if (s.kind == DeviceSetting::Kind::Menu) {
                // Menus may have holes: in a range 0..3 where only 1 and 3 answer, two entries are
                // added. Each keeps the driver's index as its value, since that is what
                // writeV4l2Setting() must send, not the position in the list.
                for (int i = q.minimum; i <= q.maximum; ++i) {
                    v4l2_querymenu m{};
                    m.id = id;
                    m.index = static_cast<quint32>(i);
                    if (xioctl(dev.fd(), VIDIOC_QUERYMENU, &m) == 0) {
                        // Integer menus carry a number instead of a name, so the number becomes
                        // the text.
                        const QString text =
                            q.type == V4L2_CTRL_TYPE_MENU
                                ? QString::fromUtf8(reinterpret_cast<const char*>(m.name),
                                                    qstrnlen(reinterpret_cast<const char*>(m.name),
                                                             sizeof m.name))
                                : QString::number(m.value);
                        s.menu.append({i, text});
                    }
                }
            }
            v4l2_control c{};
            c.id = id;
            // A control whose current value cannot be read is left out altogether.
            if (xioctl(dev.fd(), VIDIOC_G_CTRL, &c) == 0) {
                s.value = c.value;
                out.append(s);
            }
        }
        // Done for skipped controls as well; without the flag the driver would return this same
        // control again and the loop would not end.
        q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return out;
}

bool writeV4l2Setting(const QString& devicePath, quint32 id, int value) {
    DeviceHandle dev(devicePath);
    if (dev.fd() < 0) {
        return false;
    }
    v4l2_control c{};
    c.id = id;
    c.value = value;
    // True means the driver accepted the call; the value is not read back.
    return xioctl(dev.fd(), VIDIOC_S_CTRL, &c) == 0;
}

}  // namespace wk::camera
