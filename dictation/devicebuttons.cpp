/*
 * Translates between raw HID report bytes and panel actions, by device kind and without keeping
 * any state. For input, decodeDeviceButtons picks the code byte for the kind, and apply looks it
 * up in that kind's table and appends the matching action. For output, recordLightReport fills a
 * zeroed buffer of the device's own report length. A code without a row yields no action, and a
 * kind without a light yields an empty report.
 */
#include "dictation/devicebuttons.h"

#include <optional>

namespace wk::dictation {

namespace {

struct Row {
    quint8 code;
    ButtonAction action;
};

// The button code in data byte `index`, none when the report is too short for it.
std::optional<quint8> codeAt(const QByteArray& data, qsizetype index) {
    if (index < 0 || index >= data.size()) {
        return std::nullopt;
    }
    return static_cast<quint8>(data.at(index));
}

// Padded to two digits: 8 reads "08", and 0 reads "00", which keeps it apart from the empty text
// of a missing byte.
QString digits(std::optional<quint8> code) {
    return code ? QStringLiteral("%1").arg(*code, 2, 16, QLatin1Char('0')).toUpper() : QString();
}

template <std::size_t N>
void apply(const Row (&table)[N], std::optional<quint8> code, QList<ButtonAction>& actions) {
    if (!code) {
        return;
    }
    // The whole byte must match a row, so a combined code such as 0x03, which no table lists, does
    // nothing.
    for (const Row& row : table) {
        if (row.code == *code) {
            actions.append(row.action);
            return;
        }
    }
}

// Single-code devices: the code's byte and its table.
constexpr Row kAir[] = {
    {0x10, ButtonAction::BackOneSecond}, {0x08, ButtonAction::ForwardOneSecond},
    {0x04, ButtonAction::PlayOrPause},   {0x02, ButtonAction::StopEventOnly},
    {0x01, ButtonAction::RecordOrStop},  {0x40, ButtonAction::SwitchRecordMode},
    {0x20, ButtonAction::SwitchPanel},
};
constexpr Row kSpeechMikeII[] = {
    {0x10, ButtonAction::BackOneSecond},    {0x08, ButtonAction::ForwardOneSecond},
    {0x04, ButtonAction::PlayOrPause},      {0x01, ButtonAction::RecordOrStop},
    {0x40, ButtonAction::SwitchRecordMode}, {0x20, ButtonAction::SwitchPanel},
};
// Codes do not carry over between kinds: 0x10 is play or pause here but one second back in the two
// tables above.
constexpr Row kPro[] = {
    {0x80, ButtonAction::BackOneSecond},    {0x02, ButtonAction::ForwardOneSecond},
    {0x10, ButtonAction::PlayOrPause},      {0x20, ButtonAction::RecordOrStop},
    {0x04, ButtonAction::SwitchRecordMode}, {0x08, ButtonAction::SwitchPanel},
};

// DirectRec: the A code (byte 0) picks the player action; B (byte 3) 01 switches the
// record mode and C (byte 1) 04 the panel.
constexpr Row kDirectRec2x00[] = {
    {0x05, ButtonAction::BackOneSecond}, {0x09, ButtonAction::ForwardOneSecond},
    {0x02, ButtonAction::PlayOrPause},   {0x01, ButtonAction::Stop},
    {0x10, ButtonAction::RecordOrStop},
};
// Only the two skip codes differ from kDirectRec2x00: 04 and 08 in place of 05 and 09.
constexpr Row kDirectRec1200[] = {
    {0x04, ButtonAction::BackOneSecond}, {0x08, ButtonAction::ForwardOneSecond},
    {0x02, ButtonAction::PlayOrPause},   {0x01, ButtonAction::Stop},
    {0x10, ButtonAction::RecordOrStop},
};
constexpr Row kDirectRecB[] = {{0x01, ButtonAction::SwitchRecordMode}};
constexpr Row kDirectRecC[] = {{0x04, ButtonAction::SwitchPanel}};

}  // namespace

DecodedButtons decodeDeviceButtons(int kind, const QByteArray& data) {
    DecodedButtons decoded;
    switch (kind) {
        case 4: {
            const auto code = codeAt(data, 2);
            decoded.code = digits(code);
            apply(kAir, code, decoded.actions);
            break;
        }
        case 2: {
            // Byte 8 needs a report of at least nine bytes; a shorter one gives an empty code and
            // no action, but is still flagged for the log.
            const auto code = codeAt(data, 8);
            decoded.code = digits(code);
            decoded.logSpeechMikeII = true;
            apply(kSpeechMikeII, code, decoded.actions);
            break;
        }
        case 1: {
            const auto code = codeAt(data, 0);
            decoded.code = digits(code);
            apply(kPro, code, decoded.actions);
            break;
        }
        case 5:
        case 6: {
            const auto a = codeAt(data, 0);
            decoded.code = digits(a);
            if (kind == 5) {
                apply(kDirectRec2x00, a, decoded.actions);
            } else {
                apply(kDirectRec1200, a, decoded.actions);
            }
            // The three bytes are looked up independently, so one report can carry several
            // actions: 10 04 00 01 gives RecordOrStop, SwitchRecordMode, SwitchPanel. Byte 1 comes
            // last to keep the panel switch at the end.
            apply(kDirectRecB, codeAt(data, 3), decoded.actions);
            apply(kDirectRecC, codeAt(data, 1), decoded.actions);
            break;
        }
        default:
            break;
    }
    return decoded;
}

QByteArray recordLightReport(int kind, bool on, int outputReportLength) {
    if (outputReportLength <= 0) {
        return {};
    }
    // Byte 0 is the report id, always 0; the bytes not named stay 0.
    QByteArray report(outputReportLength, '\0');
    // A byte beyond the report length is dropped: with length 2, kind 4 keeps byte 1 and loses
    // byte 2.
    const auto set = [&report](int index, quint8 value) {
        if (index < report.size()) {
            report[index] = static_cast<char>(value);
        }
    };
    switch (kind) {
        case 4:  // SpeechMike Air
            set(1, 0x02);
            set(2, on ? 0x0C : 0x00);
            break;
        // The light bit is inverted here: 0x37 is 0x3F with bit 0x08 cleared, so switching on
        // clears it.
        case 1:  // SpeechMike Pro
            set(1, on ? 0x37 : 0x3F);
            break;
        case 2:  // SpeechMike II
            set(1, 0x02);
            set(7, on ? 0x08 : 0x00);
            break;
        default:  // the DirectRecs have no light report
            return {};
    }
    return report;
}

}  // namespace wk::dictation
