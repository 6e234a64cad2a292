#pragma once

// The device subsystem attached to the two long-lived windows: the HID controller's
// notifications run the detection, recognised dictation devices report to the dictation
// window and get its record light, the Olympus foot switch and the first joystick drive
// the pedal marker files through the main window's two pedal timers.

#include "devices/footpedals.h"
#include "devices/hiddetection.h"
#include "platform/hid/hidcontroller.h"
#include "platform/hid/joystick.h"

#include <QObject>
#include <QString>
#include <memory>

class TWatchkeepForm;
class TDictateLetterForm;

namespace wk::devices {

class DeviceMonitor : public QObject {
    Q_OBJECT
public:
    DeviceMonitor(TWatchkeepForm& mainWindow, TDictateLetterForm& dictation,
                  std::unique_ptr<wk::hid::HidController> controller,
                  QString joystickNode = QStringLiteral("/dev/input/js0"));
    ~DeviceMonitor() override;

    HidDetection& detection() { return *detection_; }
    FootPedals& pedals() { return *pedals_; }
    wk::hid::HidController& controller() { return *controller_; }

private:
    void WriteRecordLight(bool on);

    TWatchkeepForm& mainWindow_;
    TDictateLetterForm& dictation_;
    wk::hid::Joystick joystick_;
    std::unique_ptr<FootPedals> pedals_;
    std::unique_ptr<HidDetection> detection_;
    // Last, so that it goes first: its reading threads end before their handlers' targets.
    std::unique_ptr<wk::hid::HidController> controller_;
};

}  // namespace wk::devices
