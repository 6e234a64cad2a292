#pragma once

// Scanners through SANE: the devices on this machine, one opened device with its
// options, and the acquisition of one image or of every page in the document feeder.
// The few settings the windows and the scan program need (resolution, colour mode,
// paper source) are offered as such; any other option is reached by its SANE name.
//
// SANE is initialised while a Session (or an open Scanner, which holds one) is alive,
// and shut down with the last of them. A Scanner is used from one thread at a time;
// only cancel() may be called from another thread while an acquisition runs.

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace wk::scanner {

// A failed SANE call. status() is the SANE status code (SANE_STATUS_*), 0 when the
// failure did not come from SANE itself.
class ScannerError : public std::runtime_error {
public:
    explicit ScannerError(const QString& message, int status = 0);
    int status() const { return status_; }
    QString message() const { return QString::fromUtf8(what()); }
    // The document feeder has no (more) pages.
    bool noDocuments() const;
    // The acquisition was cancelled (by cancel() or at the device).
    bool cancelled() const;

private:
    int status_;
};

struct DeviceInfo {
    QString name;  // what Scanner opens, e.g. "test:0" or "epson2:libusb:001:004"
    QString vendor;
    QString model;
    QString type;  // "flatbed scanner", "sheetfed scanner", ...
    // "vendor model (name)" for lists shown to the user.
    QString label() const;
};

enum class ColourMode { Colour, Grey, Lineart };
enum class Source { Flatbed, Feeder, Duplex };

struct OptionInfo {
    QString name;
    QString title;
    enum class Kind { Bool, Int, Fixed, String, Button, Group } kind = Kind::Int;
    bool active = false;
    bool settable = false;
    QStringList choices;                           // for a string list constraint
    QList<double> values;                          // for a word list constraint
    std::optional<double> minimum, maximum, step;  // for a range constraint
};

// Keeps SANE initialised while alive. Cheap to copy; SANE ends with the last copy
// (also counting open scanners).
class Session {
public:
    // Throws ScannerError when SANE cannot be initialised.
    Session();
    ~Session();
    Session(const Session& other);
    Session& operator=(const Session& other);

    // The devices SANE knows now, in SANE's order.
    QList<DeviceInfo> devices() const;
};

// The device to use when the user chose none: $SANE_DEFAULT_DEVICE when it names a
// device in the list, otherwise the first device of the list; empty for an empty list.
QString defaultDeviceName(const QList<DeviceInfo>& devices);

class Scanner {
public:
    // Opens a device by its SANE name. Throws ScannerError.
    explicit Scanner(const QString& deviceName);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    QString deviceName() const { return name_; }

    // The device's options by name (the unnamed option 0 and groups are left out).
    QStringList optionNames() const;
    std::optional<OptionInfo> option(const QString& name) const;
    // The option's current value (bool, int, double or string); invalid when the option
    // is missing, inactive or has no value.
    QVariant value(const QString& name) const;
    // Sets an option. Returns false when the device has no such active, settable option;
    // throws ScannerError when the device refuses a value it offers. Numbers are moved to
    // the nearest value the device allows.
    bool setValue(const QString& name, const QVariant& value);

    // Resolution in dots per inch, moved to the nearest the device offers; returns the
    // resolution in effect (0 when the device has no resolution option).
    int setResolution(int dpi);
    int resolution() const;

    // The colour modes the device can deliver, and choosing one. Lineart is also offered
    // by a grey mode with a bit depth of 1.
    QList<ColourMode> colourModes() const;
    bool setColourMode(ColourMode mode);

    // The paper sources the device offers (a device without a source option is a
    // flatbed), and choosing one.
    QList<Source> sources() const;
    bool setSource(Source source);

    // Acquires one image with the current settings. Throws ScannerError: noDocuments()
    // when a feeder is empty, cancelled() after cancel().
    QImage acquire();

    // Acquires pages until the feeder is empty, maxPages pages were taken (maxPages <= 0:
    // no limit) or page() returns false. Each page is handed over as it arrives. Returns
    // the number of pages taken. A feeder that is empty from the start gives 0; any
    // other failure throws ScannerError (pages handed over before it stay handed over).
    int acquirePages(int maxPages, const std::function<bool(const QImage&)>& page);

    // Asks a running acquisition to stop; it then throws a cancelled() error. A cancel()
    // that comes before the acquisition has started stops it as soon as it starts.
    void cancel();

    // Told, on the acquiring thread, how far the image being acquired has come: bytes read
    // of the bytes the device announced (expected is 0 when the device does not know the
    // image's height beforehand). Set it before acquiring.
    using ProgressReport = std::function<void(qint64 read, qint64 expected)>;
    void setProgressReport(ProgressReport report) { progress_ = std::move(report); }

private:
    struct Impl;
    Session session_;
    QString name_;
    std::unique_ptr<Impl> d_;
    std::atomic<bool> cancelRequested_{false};
    ProgressReport progress_;

    QImage readImage();
    void finishAcquisition();
};

// What a mode or source word of a device means, for devices that name them in their own
// way ("Color", "24bit Color", "Lineart", "Binary", "ADF Front", "ADF Duplex", ...).
std::optional<ColourMode> colourModeOf(const QString& word);
std::optional<Source> sourceOf(const QString& word);

}  // namespace wk::scanner
