/*
 * Joins the HID controller, the joystick and the two windows through callbacks. A device change
 * runs the detection, which gives recognised devices a handler: dictation reports go to the
 * dictation window, while foot-switch reports only update states in the pedal object. The marker
 * files follow later, when the main window calls one of its two polling hooks. Record-light
 * requests travel the other way, from the dictation window to the last recognised device.
 */
#include "devices/devicemonitor.h"

#include "core/Watchkeep1.h"
#include "dictation/devicebuttons.h"
#include "dictation/dictateletter.h"

#include <QTimer>

namespace wk::devices {

DeviceMonitor::DeviceMonitor(TWatchkeepForm& mainWindow, TDictateLetterForm& dictation,
                             std::unique_ptr<wk::hid::HidController> controller,
                             QString joystickNode)
    : mainWindow_(mainWindow),
      dictation_(dictation),
      joystick_(std::move(joystickNode)),
      controller_(std::move(controller)) {
    const auto log = [&mainWindow](const QString& line) { mainWindow.Log(line); };
    // An empty folder: the program's drop folder, found afresh for every marker.
    pedals_ = std::make_unique<FootPedals>(QString(), log);

    DetectionTargets targets;
    targets.log = log;
    targets.dictationHandler = [&dictation](wk::hid::HidDevice& device, quint8 reportId,
                                            const QByteArray& data) {
        dictation.SpeechMikeShowRead(device, reportId, data);
    };
    targets.pedalHandler = [this](wk::hid::HidDevice& device, quint8 reportId,
                                  const QByteArray& data) {
        pedals_->PedalsShowRead(device, reportId, data);
    };
    // The states are cleared before the main window hears of the switch, so a pedal held on an
    // earlier switch does not reappear as a marker.
    targets.footSwitchFound = [this] {
        pedals_->ClearOlympusStates();
        mainWindow_.FootSwitchFound();
    };
    detection_ = std::make_unique<HidDetection>(std::move(targets));

    mainWindow_.PollJoystickPedals = [this] { pedals_->JoystickPedalsTick(joystick_.buttons()); };
    mainWindow_.ShowOlympusPedals = [this] { pedals_->OlympusTimerTimer(); };
    dictation_.setDeviceKind([this] { return detection_->DictationDeviceKind(); });
    dictation_.setRecordLightWriter([this](bool on) { WriteRecordLight(on); });

    // Connected last because the slot dereferences detection_, which must exist by the first
    // notification.
    connect(controller_.get(), &wk::hid::HidController::deviceChange, this,
            [this] { detection_->HidCtlDeviceChange(*controller_); });
}

DeviceMonitor::~DeviceMonitor() {
    // The windows may outlive the monitor: nothing of it stays plugged into them.
    mainWindow_.PollJoystickPedals = nullptr;
    mainWindow_.ShowOlympusPedals = nullptr;
    dictation_.setDeviceKind(nullptr);
    dictation_.setRecordLightWriter(nullptr);
    // The reading threads end with the controller, before the handlers' targets go.
    controller_.reset();
}

void DeviceMonitor::WriteRecordLight(bool on) {
    // The local shared pointer keeps the device alive through the write.
    const std::shared_ptr<wk::hid::HidDevice> device = detection_->DictationDevice();
    if (!device) {
        return;
    }
    const QByteArray report = wk::dictation::recordLightReport(detection_->DictationDeviceKind(),
                                                               on, device->outputReportLength());
    // Empty for a kind without a light or a device without output reports; nothing is sent then.
    if (!report.isEmpty()) {
        device->writeOutputReport(report);
    }
}

}  // namespace wk::devices
