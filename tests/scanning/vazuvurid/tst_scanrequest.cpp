// The scan program's command line.

#include "tools/vazuvurid/scanrequest.h"

#include <QtTest>
#include <climits>

using namespace wk::vazuvurid;

// Feeds command lines to parseScanArguments and compares the ScanRequest that comes out, or the
// text of the UsageError when the line is refused. The lines are written as one string and split
// at blanks, dropping empty parts, much as a program would get them. A separate test covers how
// the page count is turned into a number of images, where zero means no limit.
class TestScanRequest : public QObject {
    Q_OBJECT
private slots:
    void parsesTheWindowsCommandLine_data();
    void parsesTheWindowsCommandLine();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void imagesWanted_data();
    void imagesWanted();
};

void TestScanRequest::parsesTheWindowsCommandLine_data() {
    QTest::addColumn<QString>("line");  // the arguments after the program, blank-separated
    QTest::addColumn<QString>("pagesText");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<QString>("flags");  // the nine flags as parsed, Y or N each
    // The order is file, pages, resolution and nine flags, twelve arguments in all.
    QTest::newRow("every setting at its default") << "c:\\corbeck\\SCAN.TIF 1 200 N N N N N N N N N"
                                                  << "1" << 1 << 200 << "NNNNNNNNN";
    // Alternating letters show up any two neighbouring flags that are swapped.
    QTest::newRow("each flag on its own place") << "SCAN.TIF 3 300 Y N Y N Y N Y N Y"
                                                << "3" << 3 << 300 << "YNYNYNYNY";
    QTest::newRow("lower-case flags") << "SCAN.TIF 2 150 y n n n n y n n n"
                                      << "2" << 2 << 150 << "YNNNNYNNN";
    // An empty pages field vanishes when the line is split, which leaves eleven arguments. That is
    // still valid, and the count becomes 0.
    QTest::newRow("empty pages field") << "SCAN.TIF 200 N N N N N N N N N"
                                       << "" << 0 << 200 << "NNNNNNNNN";
    // Thirteen arguments: what stands between the file and the last ten is joined with blanks to
    // form the pages text. The resolution and the flags therefore have to be found by counting
    // from the end. The number is read from the start of the text, so "2 x" gives 2.
    QTest::newRow("pages field with a blank") << "SCAN.TIF 2 x 200 N N N N N N N N N"
                                              << "2 x" << 2 << 200 << "NNNNNNNNN";
    QTest::newRow("signed pages") << "SCAN.TIF +4 200 N N N N N N N N N"
                                  << "+4" << 4 << 200 << "NNNNNNNNN";
    QTest::newRow("negative pages") << "SCAN.TIF -2 200 N N N N N N N N N"
                                    << "-2" << -2 << 200 << "NNNNNNNNN";
    // Text without a leading number is not an error but counts as 0, unlike a bad resolution,
    // which is refused.
    QTest::newRow("pages not a number") << "SCAN.TIF abc 200 N N N N N N N N N"
                                        << "abc" << 0 << 200 << "NNNNNNNNN";
    // A count that does not fit an int is held at the largest one instead of wrapping round.
    QTest::newRow("huge pages") << "SCAN.TIF 99999999999 200 N N N N N N N N N"
                                << "99999999999" << 2147483647 << 200 << "NNNNNNNNN";
    // Thirty digits do not fit 64 bits either, so reading the number as a 64-bit value and
    // limiting it afterwards would not be enough.
    QTest::newRow("pages beyond 64 bits")
        << "SCAN.TIF 123456789012345678901234567890 200 N N N N N N N N N"
        << "123456789012345678901234567890" << 2147483647 << 200 << "NNNNNNNNN";
    QTest::newRow("huge negative pages") << "SCAN.TIF -99999999999 200 N N N N N N N N N"
                                         << "-99999999999" << INT_MIN << 200 << "NNNNNNNNN";
    // U+0663 is a digit to Unicode, the Arabic-Indic three, but only the ASCII digits count as a
    // number here. The text itself is kept.
    QTest::newRow("non-ASCII digit pages") << "SCAN.TIF \u0663 200 N N N N N N N N N"
                                           << "\u0663" << 0 << 200 << "NNNNNNNNN";
}

void TestScanRequest::parsesTheWindowsCommandLine() {
    QFETCH(QString, line);
    QFETCH(QString, pagesText);
    QFETCH(int, pages);
    QFETCH(int, resolution);
    QFETCH(QString, flags);
    const ScanRequest r = parseScanArguments(line.split(u' ', Qt::SkipEmptyParts));
    QCOMPARE(r.scanFile, line.section(u' ', 0, 0));
    QCOMPARE(r.pagesText, pagesText);
    QCOMPARE(r.pages, pages);
    QCOMPARE(r.resolution, resolution);
    QString parsed;
    // The list must stay in the order of the command line, as the expected string is compared
    // letter by letter.
    for (bool f : {r.adf, r.scannerDialog, r.invert, r.autoDeskew, r.duplex, r.colour, r.autoBorder,
                   r.autoFeed, r.compatibility}) {
        parsed += f ? u'Y' : u'N';
    }
    QCOMPARE(parsed, flags);
}

void TestScanRequest::refusesBadCommandLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    // Splitting an empty string with SkipEmptyParts gives an empty list, not a list with one empty
    // argument.
    QTest::newRow("nothing") << ""
                             << "at least 11";
    // File, resolution and eight flags make ten arguments, one short of the least that is
    // accepted.
    QTest::newRow("a flag missing") << "SCAN.TIF 200 N N N N N N N N"
                                    << "at least 11";
    // The X is the fifth flag, and the message has to name that flag.
    QTest::newRow("flag not Y or N") << "SCAN.TIF 1 200 N N N N X N N N N"
                                     << "duplex flag";
    QTest::newRow("resolution not a number") << "SCAN.TIF 1 high N N N N N N N N N"
                                             << "resolution";
    QTest::newRow("resolution zero") << "SCAN.TIF 1 0 N N N N N N N N N"
                                     << "resolution";
}

void TestScanRequest::refusesBadCommandLines() {
    QFETCH(QString, line);
    QFETCH(QString, message);
    // Caught by hand because the message is checked as well as the type. QFAIL does not throw, it
    // records the failure and returns, so it cannot end up in the handler below.
    try {
        parseScanArguments(line.split(u' ', Qt::SkipEmptyParts));
        QFAIL("a bad command line was taken");
    } catch (const UsageError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
}

void TestScanRequest::imagesWanted_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<bool>("bothSides");
    QTest::addColumn<int>("images");
    QTest::newRow("one side") << 3 << false << 3;
    // With both sides a page means a sheet, so 3 sheets give 3 * 2 = 6 images.
    QTest::newRow("both sides: pages count sheets") << 3 << true << 6;
    QTest::newRow("zero: all") << 0 << true << 0;
    // A negative count becomes 0 and is not passed on as it is, so callers have one value for
    // "all" to look for.
    QTest::newRow("negative: all") << -1 << false << 0;
}

void TestScanRequest::imagesWanted() {
    QFETCH(int, pages);
    QFETCH(bool, bothSides);
    QFETCH(int, images);
    ScanRequest r;
    r.pages = pages;
    // Whether both sides are scanned comes from the argument; the request's own duplex flag is
    // left at its default here.
    QCOMPARE(r.imagesWanted(bothSides), images);
}

QTEST_MAIN(TestScanRequest)
#include "tst_scanrequest.moc"
