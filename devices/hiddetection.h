#pragma once

// Detection of the HID dictation devices and the Olympus foot switch. At every device-change
// notification of the HID controller the newly attached devices are taken, identified by
// their strings and identifiers, and the recognised ones are handed over: dictation devices
// to the dictation window's report handler, the foot switch to the pedal monitor.

#include "platform/hid/hidcontroller.h"

#include <QString>
#include <deque>
#include <functional>
#include <memory>

namespace wk::devices {

// Dictation-device kinds (3 is never used).
enum DictationKind : int {
    kNoDictationDevice = 0,
    kSpeechMikePro = 1,
    kSpeechMikeII = 2,
    kSpeechMikeAir = 4,
    kDirectRecDr2x00 = 5,  // DR-2100, DR-2200, DR-2300
    kDirectRecDr1200 = 6,
};

// The device's identity: its product string, or "Device VID=xxxx PID=xxxx" when it has
// none, followed by " (Serial=...)" when it reports a serial number. Never throws: a
// failure ends the text where it happened.
QString HidDeviceIdentity(const wk::hid::HidDevice& device);

// Where the recognised devices go.
struct DetectionTargets {
    // The activity log.
    std::function<void(const QString&)> log;
    // Reports of dictation devices (the dictation window's SpeechMikeShowRead).
    wk::hid::DataHandler dictationHandler;
    // Reports of the Olympus foot switch (FootPedals::PedalsShowRead).
    wk::hid::DataHandler pedalHandler;
    // The foot switch was found: the joystick polling stops, the Olympus states are
    // cleared and the Olympus timer starts.
    std::function<void()> footSwitchFound;
};

class HidDetection {
public:
    explicit HidDetection(DetectionTargets t);

    // The controller's device-change notification: examines every device not examined
    // yet. A device that fails while being examined is logged and dropped; the devices
    // after it are examined at the next notification.
    void HidCtlDeviceChange(wk::hid::HidController& controller);

    // The kind of the last recognised dictation device (0 before the first); kept when
    // that device is unplugged.
    int DictationDeviceKind() const { return kind_; }
    // The last recognised dictation device, null before the first.
    std::shared_ptr<wk::hid::HidDevice> DictationDevice() const { return dictationDevice_; }
    // The Olympus foot switch, null until one is found.
    std::shared_ptr<wk::hid::HidDevice> PedalDevice() const { return pedalDevice_; }

private:
    void Examine(const std::shared_ptr<wk::hid::HidDevice>& device);
    void HandOverDictationDevice(const std::shared_ptr<wk::hid::HidDevice>& device);
    void log(const QString& line) const;

    DetectionTargets targets_;
    int kind_ = kNoDictationDevice;
    std::shared_ptr<wk::hid::HidDevice> dictationDevice_;
    std::shared_ptr<wk::hid::HidDevice> pedalDevice_;
    // Taken from the controller but not examined yet: a failure stopped the notification
    // that took them. Examined first at the next notification.
    std::deque<std::shared_ptr<wk::hid::HidDevice>> pending_;
};

}  // namespace wk::devices
