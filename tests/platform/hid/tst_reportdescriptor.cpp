// Report descriptors as devices send them: the report lengths the dictation code sizes its
// light reports by, and whether the reports carry an id.

#include "platform/hid/reportdescriptor.h"
#include "tests/support/hiddescriptors.h"

#include <QtTest>

using wk::hid::parseReportDescriptor;
using wk::hid::ReportLayout;

using wk::test::bytes;

class TestReportDescriptor : public QObject {
    Q_OBJECT

private slots:
    void layouts_data() {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<bool>("usesIds");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::addColumn<bool>("truncated");

        // The devices of the guest tests.
        QTest::newRow("no report ids")
            << wk::test::descriptorWithoutReportIds() << false << 17 << 17 << false;
        QTest::newRow("report ids")
            << wk::test::descriptorWithReportIds() << true << 9 << 9 << false;
        QTest::newRow("a 100-byte output report")
            << wk::test::descriptorWithLongOutput() << true << 5 << 101 << false;
        QTest::newRow("made: no ids, 8 in, 8 out")
            << wk::test::vendorDescriptor(8, 8) << false << 9 << 9 << false;
        QTest::newRow("made: no ids, 4 in, 100 out")
            << wk::test::vendorDescriptor(4, 100) << false << 5 << 101 << false;
        QTest::newRow("made: ids, 8 in, no output")
            << wk::test::vendorDescriptor(8, 0, 1) << true << 9 << 0 << false;
        QTest::newRow("made: ids, 3 in, 300 out")
            << wk::test::vendorDescriptor(3, 300, 1, 2) << true << 4 << 301 << false;
        // The boot keyboard: 8 input bytes, 5 LED bits padded to one output byte.
        QTest::newRow("boot keyboard")
            << bytes({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15,
                      0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08,
                      0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91,
                      0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00,
                      0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0})
            << false << 9 << 2 << false;
        // Output reports 1 (4 bytes), 3 (100 bytes, a two-byte count) and 2 (64 bytes): the
        // longest counts, however long, plus its id byte.
        QTest::newRow("several output reports, one over 65 bytes")
            << bytes({0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95,
                      0x04, 0x91, 0x02, 0x85, 0x03, 0x96, 0x64, 0x00, 0x91, 0x02, 0x85, 0x02,
                      0x95, 0x40, 0x91, 0x02, 0x85, 0x04, 0x95, 0x02, 0x81, 0x02, 0xC0})
            << true << 3 << 101 << false;
        // One report made of several main items: 3 bytes and 5 bits plus 3 bits of padding.
        QTest::newRow("items of one report add up")
            << bytes({0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02, 0x75, 0x01, 0x95,
                      0x05, 0x91, 0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x03, 0xC0})
            << false << 0 << 5 << false;
        // A long item (vendor data) in the middle is stepped over whole.
        QTest::newRow("long item") << bytes({0xA1, 0x01, 0xFE, 0x03, 0x10, 0x75, 0x08, 0x95, 0x75,
                                             0x08, 0x95, 0x06, 0x91, 0x02, 0xC0})
                                   << false << 0 << 7 << false;
        // Push keeps the size and count; Pop brings them back.
        QTest::newRow("push and pop") << bytes({0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0xA4, 0x95,
                                                0x0A, 0x81, 0x02, 0xB4, 0x81, 0x02, 0xC0})
                                      << false << 13 << 0 << false;
        // Report Size and Count in four-byte items.
        QTest::newRow("four-byte data") << bytes({0xA1, 0x01, 0x77, 0x08, 0x00, 0x00, 0x00, 0x97,
                                                  0x20, 0x00, 0x00, 0x00, 0x91, 0x02, 0xC0})
                                        << false << 0 << 33 << false;
        QTest::newRow("cut inside an item")
            << wk::test::descriptorWithoutReportIds().left(20) + bytes({0x95}) << false << 17 << 0
            << true;
        QTest::newRow("cut inside a long item")
            << bytes({0x75, 0x08, 0x95, 0x02, 0x91, 0x02, 0xFE, 0x10, 0x00, 0x01}) << false << 0
            << 3 << true;
        QTest::newRow("long item prefix alone") << bytes({0xFE}) << false << 0 << 0 << true;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0 << false;
        QTest::newRow("no reports, only a collection")
            << bytes({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}) << false << 0 << 0 << false;
    }

    void layouts() {
        QFETCH(QByteArray, descriptor);
        const ReportLayout layout = parseReportDescriptor(descriptor);
        QTEST(layout.usesReportIds, "usesIds");
        QTEST(layout.inputReportLength, "input");
        QTEST(layout.outputReportLength, "output");
        QTEST(layout.truncated, "truncated");
    }

    // A broken descriptor with an absurd size must not overflow the length.
    void hugeSizesStayBounded() {
        const ReportLayout layout = parseReportDescriptor(
            bytes({0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x91, 0x02}));
        QVERIFY(layout.outputReportLength > 0);
        QVERIFY(layout.outputReportLength <= (1 << 20) + 1);
    }
};

QTEST_GUILESS_MAIN(TestReportDescriptor)
#include "tst_reportdescriptor.moc"
