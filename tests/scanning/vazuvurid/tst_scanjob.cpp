// One run of the scan program in-process, for what a child process cannot show: the
// question before each further flatbed page.

#include "tests/support/tiffread.h"
#include "tools/vazuvurid/scanjob.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace wk::vazuvurid;

// Calls runScanJob directly with a callback in the place of the user, and checks when that
// callback is asked and how many pages reach the TIFF file. On the flatbed the callback is called
// before each page after the first, and its answer decides whether the scan goes on; with the
// feeder it must not be called at all.
class TestScanJob : public QObject {
    Q_OBJECT
private slots:
    void asksBeforeEachFurtherFlatbedPage_data();
    void asksBeforeEachFurtherFlatbedPage();
    void feederAsksNothing();
};

void TestScanJob::asksBeforeEachFurtherFlatbedPage_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("stopAt");  // the page whose question is answered "stop"; 0: none
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<int>("written");
    QTest::newRow("one page: no question") << 1 << 0 << QStringList{} << 1;
    QTest::newRow("three pages") << 3 << 0 << QStringList{"2/3", "3/3"} << 3;
    // The question for page 3 is asked and refused, so both questions appear but only pages 1 and
    // 2 are written.
    QTest::newRow("stopped before the third") << 3 << 3 << QStringList{"2/3", "3/3"} << 2;
    QTest::newRow("stopped before the second") << 3 << 2 << QStringList{"2/3"} << 1;
}

void TestScanJob::asksBeforeEachFurtherFlatbedPage() {
    QFETCH(int, pages);
    QFETCH(int, stopAt);
    QFETCH(QStringList, questions);
    QFETCH(int, written);
    QTemporaryDir dir;
    ScanRequest request;
    request.scanFile = dir.filePath(QStringLiteral("SCAN.TIF"));
    request.pages = pages;
    request.resolution = 50;
    QStringList asked;
    QString messages;
    QTextStream stream(&messages);
    // The page passed in is the one about to be scanned, so it starts at 2 and a stopAt of 0 never
    // matches. With stopAt 2 of 3 pages, the first call records "2/3" and returns false, and one
    // page is written.
    const int code = runScanJob(request, stream, [&](int page, int total) {
        asked.append(QStringLiteral("%1/%2").arg(page).arg(total));
        return page != stopAt;
    });
    // Stopping at a question is a normal end: the code is the same as for a complete scan.
    QCOMPARE(code, int(kScanned));
    QCOMPARE(asked, questions);
    QCOMPARE(readTiffPages(request.scanFile).size(), written);
}

void TestScanJob::feederAsksNothing() {
    QTemporaryDir dir;
    ScanRequest request;
    request.scanFile = dir.filePath(QStringLiteral("SCAN.TIF"));
    request.pages = 4;
    request.resolution = 50;
    request.adf = true;
    QString messages;
    QTextStream stream(&messages);
    bool asked = false;
    QCOMPARE(runScanJob(request, stream,
                        [&](int, int) {
                            // Answering true lets the scan run on, so a question asked by mistake
                            // shows up in this flag and not as a missing page.
                            asked = true;
                            return true;
                        }),
             int(kScanned));
    QVERIFY(!asked);
    QCOMPARE(readTiffPages(request.scanFile).size(), 4);
}

QTEST_GUILESS_MAIN(TestScanJob)
#include "tst_scanjob.moc"
