#pragma once

// The foot-pedal monitor: the state of a transcription foot pedal's three pedals shown as
// marker files in the drop folder ("leftpedal.msg", "centrepedal.msg", "rightpedal.msg"),
// each present exactly while its pedal is held down. Two sources write them: pedals on the
// first joystick (polled) and the Olympus HID foot switch (reports kept as three states,
// written by its timer).

#include "platform/hid/hidcontroller.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace wk::devices {

class FootPedals {
public:
    // `dropFolder` is the folder of the marker files; empty means the program's drop
    // folder. `log` writes the activity log.
    FootPedals(QString dropFolder, std::function<void(const QString&)> log);

    // The Olympus foot switch's report handler: the third data byte is 00 (no pedal),
    // 01 (left), 02 (right) or 04 (centre); anything else, or a shorter report, changes
    // nothing.
    void PedalsShowRead(wk::hid::HidDevice& device, quint8 reportId, const QByteArray& data);
    // All three Olympus states released (when the foot switch is found).
    void ClearOlympusStates();
    // One tick of the Olympus timer: the marker files follow the three states.
    void OlympusTimerTimer();
    // One tick of the joystick timer with the joystick's button mask: bit value 1 is the
    // left pedal, 4 the centre pedal, 2 the right pedal.
    void JoystickPedalsTick(std::uint32_t buttons);
    // Deletes the three marker files.
    void RemoveMarkers();

    bool LeftPedalDown() const { return left_; }
    bool CentrePedalDown() const { return centre_; }
    bool RightPedalDown() const { return right_; }

    // Creates or replaces the file at `path` with the one line "pressed". The file is
    // written beside it first and renamed into place, so a reader never finds it empty.
    // Throws wk::text::TextFileError when it cannot be written.
    static void WritePedalMarker(const QString& path);

    static const char* const kMarkerNames[3];  // left, centre, right

private:
    enum Pedal { Left, Centre, Right };
    QString markerPath(Pedal pedal) const;
    // Makes the marker present or absent; a failure to write it is logged once per
    // failure streak of that marker, and the next tick tries again.
    void ShowPedal(Pedal pedal, bool down);

    QString dropFolder_;
    std::function<void(const QString&)> log_;
    bool left_ = false;
    bool centre_ = false;
    bool right_ = false;
    bool failing_[3] = {false, false, false};
};

}  // namespace wk::devices
