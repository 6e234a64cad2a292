#pragma once

// One capture device as the capture control drives it: its video formats, the settings it
// offers (brightness, contrast, exposure...), live frames into a video sink, and stills.
// The real devices are cameras seen by Qt Multimedia; tests and benchmarks use TestCamera.

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class QVideoSink;

namespace wk::camera {

// A failure of the device or of a frame capture, with a text for the user and the log.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VideoFormat {
    QSize resolution;
    QString pixelFormat;  // "YUYV", "MJPEG", ...
    double maxFrameRate = 0;

    bool operator==(const VideoFormat& other) const = default;
    // "640 x 480, YUYV, 30 fps"
    QString text() const;
};

// Which of the device's dialogs a setting belongs to: the picture as shown (brightness,
// contrast, saturation, hue, gamma, sharpness) or the rest of what the source offers
// (exposure, gain, white balance, focus, power-line frequency, ...).
enum class SettingGroup { Source, Display };

struct DeviceSetting {
    enum class Kind { Integer, Boolean, Menu };
    quint32 id = 0;
    QString name;
    Kind kind = Kind::Integer;
    SettingGroup group = SettingGroup::Source;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
    int value = 0;
    // Menu entries: value -> text (values need not be contiguous).
    QList<QPair<int, QString>> menu;
};

class VideoSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoSource() override = default;

    virtual QList<VideoFormat> formats() const = 0;
    virtual VideoFormat format() const = 0;
    // Switches to another format while running; false when the device refused it (the
    // source is then back on its previous format).
    virtual bool setFormat(const VideoFormat& format) = 0;

    // Starts the video into 'sink'; throws CaptureError when the device cannot be opened.
    virtual void start(QVideoSink* sink) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    virtual QList<DeviceSetting> settings() const = 0;
    // False when the device refused the value.
    virtual bool setSetting(quint32 id, int value) = 0;

    // One still of what the device is showing now; throws CaptureError.
    virtual QImage captureStill() = 0;

signals:
    // The device went away or stopped with an error while running.
    void lost(const QString& reason);
};

// An installed capture device: its name and how to open it.
struct DeviceEntry {
    QString name;
    std::function<std::unique_ptr<VideoSource>()> open;
};

using DeviceProvider = std::function<QList<DeviceEntry>()>;

// The cameras Qt Multimedia sees (the default provider).
QList<DeviceEntry> systemDevices();

}  // namespace wk::camera
