#include "devices/hiddetection.h"

#include "platform/text/ansitext.h"

#include <QLoggingCategory>
#include <exception>

Q_LOGGING_CATEGORY(lcDetection, "watchkeep.devices")

namespace wk::devices {

namespace {

// Device strings as 8-bit text: characters outside the code page read as '?', which is
// how a SpeechMike II's product string comes out (identity "?").
QString eightBit(const QString& text) {
    return wk::text::fromAnsi(wk::text::toAnsi(text));
}

QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

const QString kFootSwitch = QStringLiteral("HID FOOTSWITCH RS SERIES");
const QString kSpeechMikeProName = QStringLiteral("SPEECHMIKE PRO USB HID-KEY'S & LED'S");
const QString kDirectRec = QStringLiteral("DIRECTREC DR SERIES");

}  // namespace

QString HidDeviceIdentity(const wk::hid::HidDevice& device) {
    QString identity;
    try {
        const QString product = eightBit(device.productString());
        if (!product.isEmpty()) {
            identity = product;
        } else {
            const QString vendor = hex4(device.vendorId());
            identity = QStringLiteral("Device VID=%1 PID=%2").arg(vendor, hex4(device.productId()));
        }
        const QString serial = eightBit(device.serialNumberString());
        if (!serial.isEmpty()) {
            identity += QStringLiteral(" (Serial=%1)").arg(serial);
        }
    } catch (const std::exception& e) {
        // The identity is what could be read; the device is then recognised by that.
        qCWarning(lcDetection, "reading the strings of a HID device failed: %s", e.what());
    }
    return identity;
}

HidDetection::HidDetection(DetectionTargets t) : targets_(std::move(t)) {}

void HidDetection::log(const QString& line) const {
    if (targets_.log) {
        targets_.log(line);
    }
}

void HidDetection::HidCtlDeviceChange(wk::hid::HidController& controller) {
    log(QStringLiteral("Watchkeep - HID (Human Interface Device) - Device Change"));
    try {
        // Every device attached since the last notification, behind those a failure left
        // unexamined then. Taking marks them: the controller hands each out once.
        while (std::shared_ptr<wk::hid::HidDevice> device = controller.takeNextDevice()) {
            pending_.push_back(std::move(device));
        }
        while (!pending_.empty()) {
            const std::shared_ptr<wk::hid::HidDevice> device = pending_.front();
            // Dropped before it is examined: a device that fails is not tried again (it
            // comes back as a new device when it is plugged in again).
            pending_.pop_front();
            // One left over from an earlier notification may have gone since.
            if (device->attached()) {
                Examine(device);
            }
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("Watchkeep - ERROR with HID Device Change"));
        qCWarning(lcDetection, "examining a HID device failed: %s", e.what());
    }
}

void HidDetection::Examine(const std::shared_ptr<wk::hid::HidDevice>& device) {
    if (HidDeviceIdentity(*device) == QLatin1String("SpeechMike Air")) {
        log(QStringLiteral("Watchkeep - HID SpeechMike Air detected"));
        kind_ = kSpeechMikeAir;
        HandOverDictationDevice(device);
    }
    if (HidDeviceIdentity(*device).toUpper() == kFootSwitch) {
        log(QStringLiteral("Watchkeep - OLYMPUS FOOTPEDAL FOUND"));
        device->setNumInputBuffers(128);
        device->setDataHandler(targets_.pedalHandler);
        pedalDevice_ = device;
        if (targets_.footSwitchFound) {
            targets_.footSwitchFound();
        }
    }
    if (HidDeviceIdentity(*device) == QLatin1String("?")) {
        if (eightBit(device->indexedString(1)).toUpper() == QLatin1String("SPEECHMIKEII")) {
            if (device->outputReportLength() != 0 && device->openedReadWrite()) {
                log(QStringLiteral("Watchkeep - SPEECHMIKE II FOUND"));
                kind_ = kSpeechMikeII;
                HandOverDictationDevice(device);
            }
        }
    }
    if (HidDeviceIdentity(*device).toUpper() == kSpeechMikeProName) {
        log(QStringLiteral("Watchkeep - SPEECHMIKE PRO FOUND"));
        HandOverDictationDevice(device);
        kind_ = kSpeechMikePro;
    }
    if (HidDeviceIdentity(*device).toUpper() == kDirectRec) {
        log(QStringLiteral("HID: Olympus DirectRec found"));
        const QString vendor = hex4(device->vendorId());
        const QString product = hex4(device->productId());
        struct Model {
            const char* product;
            int kind;
            const char* name;
        };
        static constexpr Model kModels[] = {
            {"0254", kDirectRecDr2x00, "DR-2200"},
            {"0253", kDirectRecDr2x00, "DR-2100"},
            {"0256", kDirectRecDr2x00, "DR-2300"},
            {"0255", kDirectRecDr1200, "DR-1200"},
        };
        for (const Model& model : kModels) {
            if (vendor == QLatin1String("07B4") && product == QLatin1String(model.product)) {
                kind_ = model.kind;
                log(QStringLiteral("HID: Olympus DirectRec found - MODEL ") +
                    QLatin1String(model.name));
            }
        }
        HandOverDictationDevice(device);
    }
}

void HidDetection::HandOverDictationDevice(const std::shared_ptr<wk::hid::HidDevice>& device) {
    device->setNumInputBuffers(128);
    device->setDataHandler(targets_.dictationHandler);
    dictationDevice_ = device;
}

}  // namespace wk::devices
