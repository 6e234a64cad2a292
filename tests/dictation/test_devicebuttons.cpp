// The dictation devices' button codes per device kind and the record-light reports.

#include "dictation/devicebuttons.h"

#include <QtTest>

using wk::dictation::ButtonAction;
using wk::dictation::decodeDeviceButtons;
using wk::dictation::recordLightReport;
using Actions = QList<ButtonAction>;

// Feeds byte reports to decodeDeviceButtons and compares the actions, the code text and the log
// flag it returns, then compares the bytes recordLightReport builds for switching the light on and
// off. Both functions are called directly with a device kind number, so no device is needed and
// the tests share no state. Each test takes its cases from the function of the same name ending in
// _data, and report() builds most of the byte arrays. The declaration below lets QtTest carry
// lists of actions as a data column.
Q_DECLARE_METATYPE(ButtonAction)

namespace {

// `size` data bytes, all 0 but the given (offset, value) pairs.
QByteArray report(int size, std::initializer_list<std::pair<int, quint8>> bytes) {
    // Offsets must lie below the size, since writing through the index does not lengthen the
    // array. report(4, {{3, 0x01}}) gives 00 00 00 01.
    QByteArray data(size, '\0');
    for (const auto& [offset, value] : bytes) {
        data[offset] = static_cast<char>(value);
    }
    return data;
}

}  // namespace

class TestDeviceButtons : public QObject {
    Q_OBJECT

private slots:
    void singleCodeKinds_data();
    void singleCodeKinds();
    void directRec_data();
    void directRec();
    void shortReports_data();
    void shortReports();
    void speechMikeIILogCode_data();
    void speechMikeIILogCode();
    void lightReports_data();
    void lightReports();
};

// Every code of the SpeechMike tables, in its byte; every byte value that is no code of the
// table does nothing.
void TestDeviceButtons::singleCodeKinds_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("code");
    QTest::addColumn<Actions>("expected");
    // Each entry gives the kind number, the byte that holds the code, a name for the rows and the
    // codes that act. Kind 2 has no entry for 0x02, so that value must do nothing there, while on
    // kind 4 it gives StopEventOnly.
    const struct {
        int kind;
        int offset;
        const char* name;
        QList<std::pair<int, ButtonAction>> table;
    } kinds[] = {
        {4,
         2,
         "Air",
         {{0x10, ButtonAction::BackOneSecond},
          {0x08, ButtonAction::ForwardOneSecond},
          {0x04, ButtonAction::PlayOrPause},
          {0x02, ButtonAction::StopEventOnly},
          {0x01, ButtonAction::RecordOrStop},
          {0x40, ButtonAction::SwitchRecordMode},
          {0x20, ButtonAction::SwitchPanel}}},
        {2,
         8,
         "II",
         {{0x10, ButtonAction::BackOneSecond},
          {0x08, ButtonAction::ForwardOneSecond},
          {0x04, ButtonAction::PlayOrPause},
          {0x01, ButtonAction::RecordOrStop},
          {0x40, ButtonAction::SwitchRecordMode},
          {0x20, ButtonAction::SwitchPanel}}},
        {1,
         0,
         "Pro",
         {{0x80, ButtonAction::BackOneSecond},
          {0x02, ButtonAction::ForwardOneSecond},
          {0x10, ButtonAction::PlayOrPause},
          {0x20, ButtonAction::RecordOrStop},
          {0x04, ButtonAction::SwitchRecordMode},
          {0x08, ButtonAction::SwitchPanel}}},
    };
    for (const auto& k : kinds) {
        // All 256 values are tried for each of the three kinds, 768 rows in all. A value missing
        // from the table leaves the expected list empty, so two codes held together, such as 0x11
        // on kind 4, must also give no action.
        for (int code = 0; code < 256; ++code) {
            Actions expected;
            for (const auto& [c, action] : k.table) {
                if (c == code) {
                    expected = {action};
                }
            }
            // The row name carries the code as two hex digits, so value 10 on kind 4 appears as
            // "Air 0A".
            QTest::addRow("%s %.2X", k.name, code) << k.kind << k.offset << code << expected;
        }
    }
}

void TestDeviceButtons::singleCodeKinds() {
    QFETCH(int, kind);
    QFETCH(int, offset);
    QFETCH(int, code);
    QFETCH(Actions, expected);
    // The code in its byte, the other bytes holding values that would act elsewhere.
    QByteArray data(16, char(0x20));
    // Replaces one of the 0x20 bytes. On kind 4, where 0x20 is the panel switch, a decoder reading
    // any byte but 2 would report that switch in nearly every row.
    data[offset] = static_cast<char>(code);
    const auto decoded = decodeDeviceButtons(kind, data);
    QCOMPARE(decoded.actions, expected);
    // The code text is filled up to two digits and in capitals: 10 gives "0a" and then "0A". It is
    // expected for values without an action too.
    QCOMPARE(decoded.code, QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper());
    // The flag depends on the kind alone, not on whether the code acts.
    QCOMPARE(decoded.logSpeechMikeII, kind == 2);
    // The same code in any other byte is no button.
    QByteArray elsewhere(16, '\0');
    // The byte after the right one is used, so kind 4 gets its code in byte 3 and kind 2 in byte
    // 9. The remainder keeps the index inside the 16 bytes for any offset.
    elsewhere[(offset + 1) % 16] = static_cast<char>(code);
    QVERIFY(decodeDeviceButtons(kind, elsewhere).actions.isEmpty());
}

void TestDeviceButtons::directRec_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Actions>("expected");
    // The typed parameters let the rows pass plain brace lists, and an empty pair of braces for no
    // action. Rows with computed names call addRow themselves and have to spell out Actions.
    const auto row = [](const char* name, int kind, QByteArray data, Actions expected) {
        QTest::newRow(name) << kind << data << expected;
    };
    // A = byte 0 per kind.
    row("2x00 A=05 back", 5, report(4, {{0, 0x05}}), {ButtonAction::BackOneSecond});
    row("2x00 A=09 forward", 5, report(4, {{0, 0x09}}), {ButtonAction::ForwardOneSecond});
    row("2x00 A=02 play", 5, report(4, {{0, 0x02}}), {ButtonAction::PlayOrPause});
    row("2x00 A=01 stop", 5, report(4, {{0, 0x01}}), {ButtonAction::Stop});
    row("2x00 A=10 record", 5, report(4, {{0, 0x10}}), {ButtonAction::RecordOrStop});
    // 0x04 and 0x08 are the back and forward codes of kind 6. Here they must do nothing, just as
    // 0x05 and 0x09 must do nothing on kind 6, so the two tables cannot be merged.
    row("2x00 A=04 nothing", 5, report(4, {{0, 0x04}}), {});
    row("2x00 A=08 nothing", 5, report(4, {{0, 0x08}}), {});
    row("1200 A=04 back", 6, report(4, {{0, 0x04}}), {ButtonAction::BackOneSecond});
    row("1200 A=08 forward", 6, report(4, {{0, 0x08}}), {ButtonAction::ForwardOneSecond});
    row("1200 A=02 play", 6, report(4, {{0, 0x02}}), {ButtonAction::PlayOrPause});
    row("1200 A=01 stop", 6, report(4, {{0, 0x01}}), {ButtonAction::Stop});
    row("1200 A=10 record", 6, report(4, {{0, 0x10}}), {ButtonAction::RecordOrStop});
    row("1200 A=05 nothing", 6, report(4, {{0, 0x05}}), {});
    row("1200 A=09 nothing", 6, report(4, {{0, 0x09}}), {});
    // B = byte 3, C = byte 1, for both kinds.
    for (const int kind : {5, 6}) {
        // Bytes 1 and 3 mean the same for kinds 5 and 6, so one loop covers both. The rows with
        // 0x04 in byte 3 and 0x01 in byte 1 swap the two codes and must give nothing.
        QTest::addRow("%d B=01 record mode", kind)
            << kind << report(4, {{3, 0x01}}) << Actions{ButtonAction::SwitchRecordMode};
        QTest::addRow("%d B=04 nothing", kind) << kind << report(4, {{3, 0x04}}) << Actions{};
        QTest::addRow("%d C=04 panel", kind)
            << kind << report(4, {{1, 0x04}}) << Actions{ButtonAction::SwitchPanel};
        QTest::addRow("%d C=01 nothing", kind) << kind << report(4, {{1, 0x01}}) << Actions{};
        QTest::addRow("%d byte 2 is no code", kind) << kind << report(4, {{2, 0x01}}) << Actions{};
    }
    // All three in one report: A's action, the record mode, the panel switch last.
    row("2x00 A B C", 5, report(4, {{0, 0x10}, {3, 0x01}, {1, 0x04}}),
        {ButtonAction::RecordOrStop, ButtonAction::SwitchRecordMode, ButtonAction::SwitchPanel});
    row("1200 A=04 C=04", 6, report(4, {{0, 0x04}, {1, 0x04}}),
        {ButtonAction::BackOneSecond, ButtonAction::SwitchPanel});
    // Each code is read from what the report holds: C without B in a 2-byte report.
    row("2x00 short A C", 5, report(2, {{0, 0x02}, {1, 0x04}}),
        {ButtonAction::PlayOrPause, ButtonAction::SwitchPanel});
}

void TestDeviceButtons::directRec() {
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    QFETCH(Actions, expected);
    const auto decoded = decodeDeviceButtons(kind, data);
    // Comparing lists checks the order as well, which matters for the rows where one report yields
    // several actions.
    QCOMPARE(decoded.actions, expected);
    QVERIFY(!decoded.logSpeechMikeII);
}

// A report too short for the kind's byte, and kinds without a table, do nothing.
void TestDeviceButtons::shortReports_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("data");
    // One byte short: kind 4 reads byte 2 and so needs at least 3 bytes. The row below does the
    // same for kind 2, which reads byte 8 and gets only 8 bytes. Both are filled with 0x01, a
    // record code on these kinds, so an action would show that a wrong byte was read.
    QTest::newRow("Air 2 bytes") << 4 << QByteArray("\x01\x01", 2);
    QTest::newRow("II 8 bytes") << 2 << QByteArray(8, char(0x01));
    QTest::newRow("Pro empty") << 1 << QByteArray();
    QTest::newRow("DirectRec empty") << 5 << QByteArray();
    // Kinds 0, 3 and 7 get a full 16 bytes holding values that act on other kinds, so the empty
    // result comes from the kind and not from the length.
    QTest::newRow("no device") << 0 << QByteArray(16, char(0x01));
    QTest::newRow("kind 3") << 3 << QByteArray(16, char(0x01));
    QTest::newRow("kind 7") << 7 << QByteArray(16, char(0x10));
}

void TestDeviceButtons::shortReports() {
    QFETCH(int, kind);
    QFETCH(QByteArray, data);
    const auto decoded = decodeDeviceButtons(kind, data);
    QVERIFY(decoded.actions.isEmpty());
    // The code text stays empty as well, which sets a report that could not be decoded apart from
    // one whose code has no action.
    QVERIFY(decoded.code.isEmpty());
}

void TestDeviceButtons::speechMikeIILogCode_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("code");
    QTest::newRow("8 bytes") << QByteArray(8, char(0x10)) << QString();
    // 0x4A is not in the table for kind 2 but must still be given as text, since the log shows
    // whatever the byte held. In the row below, byte 9 holds 0x20, which must not get into the
    // text.
    QTest::newRow("9 bytes") << report(9, {{8, 0x4a}}) << QStringLiteral("4A");
    QTest::newRow("longer") << report(20, {{8, 0x01}, {9, 0x20}}) << QStringLiteral("01");
}

void TestDeviceButtons::speechMikeIILogCode() {
    QFETCH(QByteArray, data);
    QFETCH(QString, code);
    const auto decoded = decodeDeviceButtons(2, data);
    // Set even for the report that is too short, where the code is empty.
    QVERIFY(decoded.logSpeechMikeII);
    QCOMPARE(decoded.code, code);
}

void TestDeviceButtons::lightReports_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    const auto bytes = [](int length, std::initializer_list<std::pair<int, quint8>> set) {
        return report(length, set);
    };
    // On and off differ in one byte per kind. Kind 4 puts 0x0C in byte 2 or leaves it 0, and kind
    // 2 does so with 0x08 in byte 7. Kind 1 works the other way round: 0x37 for on lacks the bit
    // 0x08 that 0x3F for off has.
    QTest::newRow("Air on") << 4 << true << 9 << bytes(9, {{1, 0x02}, {2, 0x0C}});
    QTest::newRow("Air off") << 4 << false << 9 << bytes(9, {{1, 0x02}});
    QTest::newRow("Pro on") << 1 << true << 2 << bytes(2, {{1, 0x37}});
    QTest::newRow("Pro off") << 1 << false << 2 << bytes(2, {{1, 0x3F}});
    QTest::newRow("II on") << 2 << true << 9 << bytes(9, {{1, 0x02}, {7, 0x08}});
    QTest::newRow("II off") << 2 << false << 9 << bytes(9, {{1, 0x02}});
    QTest::newRow("Air 65") << 4 << true << 65 << bytes(65, {{1, 0x02}, {2, 0x0C}});
    // Longer than the 65 bytes devices usually have: the report is as long as the device's.
    QTest::newRow("Air 100") << 4 << true << 100 << bytes(100, {{1, 0x02}, {2, 0x0C}});
    QTest::newRow("II 100") << 2 << true << 100 << bytes(100, {{1, 0x02}, {7, 0x08}});
    // A device shorter than the light's byte gets what fits.
    QTest::newRow("II 4") << 2 << true << 4 << bytes(4, {{1, 0x02}});
    // A length of 0 gives an empty array, as do the kinds without a light report below, whatever
    // length they are given.
    QTest::newRow("Air no output report") << 4 << true << 0 << QByteArray();
    QTest::newRow("DirectRec 2x00") << 5 << true << 65 << QByteArray();
    QTest::newRow("DirectRec 1200") << 6 << false << 65 << QByteArray();
    QTest::newRow("no device") << 0 << true << 65 << QByteArray();
}

void TestDeviceButtons::lightReports() {
    QFETCH(int, kind);
    QFETCH(bool, on);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    const QByteArray light = recordLightReport(kind, on, length);
    // Compared as hex text so that a failure prints the bytes legibly. A report of the wrong
    // length fails too, because every byte adds to the text.
    QCOMPARE(light.toHex(' '), expected.toHex(' '));
}

// Only plain functions are tested, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestDeviceButtons)
#include "test_devicebuttons.moc"
