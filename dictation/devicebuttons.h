#pragma once

// The buttons of the dictation devices and their record light: which byte of an input
// report holds the button code for each device kind, which panel action each code
// triggers, and the output report that switches the record light.

#include <QByteArray>
#include <QList>
#include <QString>

namespace wk::dictation {

enum class ButtonAction {
    BackOneSecond,
    ForwardOneSecond,
    PlayOrPause,
    Stop,
    StopEventOnly,
    RecordOrStop,
    SwitchRecordMode,
    SwitchPanel,
};

struct DecodedButtons {
    // In the order they apply; a panel switch always comes last.
    QList<ButtonAction> actions;
    // A SpeechMike II report: its log line is written before acting.
    bool logSpeechMikeII = false;
    // The code's two upper-case hexadecimal digits; empty when the report is too short.
    // For a DirectRec, the A code.
    QString code;
};

// Decodes one input report of a device of `kind` (the dictation-device kind: 1 SpeechMike
// Pro, 2 SpeechMike II, 4 SpeechMike Air, 5 and 6 DirectRec); `data` are the bytes after
// the report id. Other kinds give nothing.
DecodedButtons decodeDeviceButtons(int kind, const QByteArray& data);

// The record-light output report for `kind`, `outputReportLength` bytes long (report id 0
// first); empty for kinds without a light report and for a device without output reports.
QByteArray recordLightReport(int kind, bool on, int outputReportLength);

}  // namespace wk::dictation
