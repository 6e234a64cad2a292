// The scan program's window, in-process against SANE's test backend set to deliver each
// page slowly: which page, how far it has come, and Cancel, which keeps the pages
// scanned before it.

#include "platform/ui/progresspanel.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffread.h"
#include "tools/vazuvurid/scanwindow.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace wk::vazuvurid;

namespace {

ScanWindow* shownScanWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<ScanWindow*>(w); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

ScanRequest request(const QString& file, int pages, bool feeder) {
    ScanRequest r;
    r.scanFile = file;
    r.pages = pages;
    r.resolution = 600;  // pages large enough to take a while
    r.adf = feeder;
    return r;
}

}  // namespace

class TestScanWindow : public QObject {
    Q_OBJECT
private slots:
    void cancelKeepsThePagesScanned_data() {
        QTest::addColumn<bool>("feeder");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("feeder, Cancel") << true << false;
        QTest::newRow("feeder, Escape") << true << true;
        QTest::newRow("flatbed, Cancel") << false << false;
    }

    void cancelKeepsThePagesScanned() {
        QFETCH(bool, feeder);
        QFETCH(bool, byEscape);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
        wk::test::PromptScript prompts(wk::ui::Answer::Ok);  // "Place page 2 ..."
        QStringList texts;
        int percentWithin = -1;
        bool cancelled = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            ScanWindow* window = shownScanWindow();
            if (!window || cancelled) {
                return;
            }
            const QString text = window->progress->text();
            if (texts.isEmpty() || texts.last() != text) {
                texts.append(text);
            }
            const int percent = window->progress->percent();
            if (percent > 0 && percent < 100) {
                percentWithin = percent;
            }
            if (text == QStringLiteral("Scanning page 2 of 4") && percent > 0) {
                cancelled = true;
                if (byEscape) {
                    QTest::keyClick(window, Qt::Key_Escape);
                } else {
                    window->cancelButton->click();
                }
                texts.append(window->progress->text());
            }
        });
        watch.start(20);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        const int code =
            runScanWithWindow(request(file, 4, feeder), stream, {[](int, int) { return true; }},
                              std::chrono::seconds(30), &givenUp);
        watch.stop();
        QVERIFY2(cancelled, qPrintable(messages + texts.join(u'|') + QString::number(code)));
        QCOMPARE(code, int(kCancelled));
        QVERIFY(!givenUp);
        QCOMPARE(texts.value(0), QStringLiteral("Scanning page 1 of 4"));
        QVERIFY(texts.contains(QStringLiteral("Scanning page 2 of 4")));
        QCOMPARE(texts.last(), QStringLiteral("Stopping the scan..."));
        QVERIFY(percentWithin > 0);
        const int kept = int(readTiffPages(file).size());
        QVERIFY2(kept >= 1 && kept < 4, qPrintable(QString::number(kept)));
        QVERIFY(messages.contains(QStringLiteral("cancelled")));
        QVERIFY(!shownScanWindow());
    }

    // No SANE device at all: the program says so in a window of its own, as well as in its
    // messages, and adds nothing to the scan file.
    void noScannerIsSaidInAWindow() {
        if (qgetenv("WK_SANE_CASE") != "noscanner") {
            QSKIP("runs on its own, with no SANE backend (see CMakeLists.txt)");
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
        wk::test::PromptScript prompts(wk::ui::Answer::Ok);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        QCOMPARE(runScanWithWindow(request(file, 1, false), stream, {}, std::chrono::seconds(30),
                                   &givenUp, &prompts),
                 int(kNoScanner));
        QVERIFY(!givenUp);
        QVERIFY2(messages.contains(QStringLiteral("no scanner was found")), qPrintable(messages));
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts().first().kind, wk::ui::PromptKind::Warning);
        QCOMPARE(prompts.prompts().first().text,
                 QStringLiteral("No scanner was found. Check that the scanner is connected and "
                                "switched on, then try again."));
        QVERIFY(!QFile::exists(file));
        QVERIFY(!shownScanWindow());
    }

    // What each failure of the program tells the user; a scan that worked or was
    // cancelled tells nothing.
    void failureNotices_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("says");  // a part of the notice; empty: no notice
        QTest::newRow("scanned") << int(kScanned) << "2 page(s) added, 2 in the file"
                                 << "";
        QTest::newRow("cancelled") << int(kCancelled) << "cancelled"
                                   << "";
        QTest::newRow("no scanner") << int(kNoScanner) << "no scanner was found"
                                    << "No scanner was found.";
        QTest::newRow("scanner busy") << int(kNoScanner) << "Device busy"
                                      << "The scanner could not be used: Device busy.";
        QTest::newRow("jam") << int(kScanFailed) << "the paper is jammed"
                             << "The scan failed: the paper is jammed.";
        QTest::newRow("empty feeder") << int(kNothingToScan) << "the feeder is empty"
                                      << "The document feeder is empty.";
        QTest::newRow("unwritable") << int(kWriteFailed) << "disc full"
                                    << "could not be written to the scan file: disc full.";
    }
    void failureNotices() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(QString, says);
        const QString notice = failureNotice(code, reason);
        if (says.isEmpty()) {
            QCOMPARE(notice, QString());
        } else {
            QVERIFY2(notice.contains(says), qPrintable(notice));
        }
    }

    void finishedScanClosesTheWindow() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
        bool sawWindow = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this,
                [&] { sawWindow = sawWindow || shownScanWindow(); });
        watch.start(20);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        QCOMPARE(runScanWithWindow(request(file, 2, true), stream, {}, std::chrono::seconds(30),
                                   &givenUp),
                 int(kScanned));
        QVERIFY(sawWindow);
        QVERIFY(!givenUp);
        QCOMPARE(readTiffPages(file).size(), 2);
        QVERIFY(!shownScanWindow());
    }
};

QTEST_MAIN(TestScanWindow)
#include "tst_scanwindow.moc"
