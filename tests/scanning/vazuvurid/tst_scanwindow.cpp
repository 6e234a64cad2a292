// The scan program's window, in-process against SANE's test backend set to deliver each
// page slowly: which page, how far it has come, and Cancel, which keeps the pages
// scanned before it; between flatbed pages the window itself asks for the next page.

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

// Runs the scan program's window for real while a timer plays the user. runScanWithWindow does not
// return until the scan is over, so each test starts a 20 ms timer first; its ticks arrive during
// that call, look up the visible ScanWindow, note what it shows and press its buttons or keys. The
// results are checked after the call, from the return code, the messages, the pages in the TIFF
// file and what the ticks noted. The lookup gives null when no such window is visible, which also
// serves to show that the window has gone at the end.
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
        QStringList texts;
        // Stays at -1 unless a tick sees a page partly done.
        int percentWithin = -1;
        bool cancelled = false;
        QTimer watch;
        // The lambda works on the locals above by reference. They are declared before the timer
        // and so outlive it.
        connect(&watch, &QTimer::timeout, this, [&] {
            ScanWindow* window = shownScanWindow();
            // Ticks can come before the window is up. After the cancel they must do nothing, or a
            // later text would take the place of the one noted last.
            if (!window || cancelled) {
                return;
            }
            // Happens in the flatbed row only. The question has to be answered to get to page 2,
            // where the cancel takes place, and its text is kept out of the list.
            if (window->asking()) {
                window->okButton->click();  // "Place page 2 ..."
                return;
            }
            const QString text = window->progress->text();
            // The same text is seen on many ticks, so only changes are noted.
            if (texts.isEmpty() || texts.last() != text) {
                texts.append(text);
            }
            const int percent = window->progress->percent();
            // 0 and 100 would also be seen if the progress only jumped at the ends of a page, so
            // they do not count.
            if (percent > 0 && percent < 100) {
                percentWithin = percent;
            }
            // Waiting for progress on page 2 makes sure that page 1 is finished and that the
            // cancel falls in the middle of a page.
            if (text == QStringLiteral("Scanning page 2 of 4") && percent > 0) {
                // Set before the click, so that a tick arriving while the cancel is being handled
                // returns at once.
                cancelled = true;
                if (byEscape) {
                    QTest::keyClick(window, Qt::Key_Escape);
                } else {
                    window->cancelButton->click();
                }
                // Read in the same tick as the cancel: the window has to change its text at once,
                // not when the scanner has come to a halt.
                texts.append(window->progress->text());
            }
        });
        watch.start(20);
        QString messages;
        QTextStream stream(&messages);
        // Starts with the wrong value, so the check below passes only if the call really sets it
        // to false.
        bool givenUp = true;
        const int code = runScanWithWindow(request(file, 4, feeder), stream, !feeder,
                                           std::chrono::seconds(30), &givenUp);
        watch.stop();
        // Comes first because the other checks mean nothing if page 2 was never cancelled. The
        // output then shows the messages, the texts seen and the code.
        QVERIFY2(cancelled, qPrintable(messages + texts.join(u'|') + QString::number(code)));
        QCOMPARE(code, int(kCancelled));
        QVERIFY(!givenUp);
        QCOMPARE(texts.value(0), QStringLiteral("Scanning page 1 of 4"));
        QVERIFY(texts.contains(QStringLiteral("Scanning page 2 of 4")));
        // The list cannot be empty here: once cancelled is set, at least two texts have been
        // added.
        QCOMPARE(texts.last(), QStringLiteral("Stopping the scan..."));
        QVERIFY(percentWithin > 0);
        const int kept = int(readTiffPages(file).size());
        // Page 1 must survive and page 4 must not be reached. What becomes of the page under way
        // is left open, so 1 to 3 pages pass.
        QVERIFY2(kept >= 1 && kept < 4, qPrintable(QString::number(kept)));
        QVERIFY(messages.contains(QStringLiteral("cancelled")));
        QVERIFY(!shownScanWindow());
    }

    // No SANE device at all: the program says so in a window of its own, as well as in its
    // messages, and adds nothing to the scan file.
    void noScannerIsSaidInAWindow() {
        // The variable has to be set by whoever starts the test. In a normal run it is unset,
        // qgetenv gives an empty array and the test is skipped.
        if (qgetenv("WK_SANE_CASE") != "noscanner") {
            QSKIP("runs on its own, with no SANE backend (see CMakeLists.txt)");
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
        wk::test::PromptScript prompts(wk::ui::Answer::Ok);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        // The script is handed in so that the notice is recorded and answered by it; a real
        // message box would wait for a user.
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
        // Not even an empty file may be created.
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
        // This row and the next have the same code but different notices, so the reason text
        // decides as well as the code.
        QTest::newRow("no scanner") << int(kNoScanner) << "no scanner was found"
                                    << "No scanner was found.";
        // Here the reason becomes part of the sentence, with a full stop added after it.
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
            // The empty case needs a comparison of its own, as every string contains the empty
            // string and the check below would pass for any notice.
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
        // Once true the flag stays true, so ticks after the window has closed do not clear it.
        connect(&watch, &QTimer::timeout, this,
                [&] { sawWindow = sawWindow || shownScanWindow(); });
        watch.start(20);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        // With the feeder there is no question to answer, so the timer only watches and the window
        // must close on its own.
        QCOMPARE(runScanWithWindow(request(file, 2, true), stream, false, std::chrono::seconds(30),
                                   &givenUp),
                 int(kScanned));
        QVERIFY(sawWindow);
        QVERIFY(!givenUp);
        QCOMPARE(readTiffPages(file).size(), 2);
        QVERIFY(!shownScanWindow());
    }

    // The question for the next flatbed page is asked in the scan window itself, which
    // stays shown and on top, with no other window over it; OK scans the next page,
    // Cancel (button, Escape or the close button) ends the scan with the pages it has.
    void questionForTheNextPageIsInTheWindow_data() {
        QTest::addColumn<QString>("answers");  // one per question: ok, cancel, escape, close
        QTest::addColumn<int>("pagesKept");
        QTest::newRow("OK, OK") << QStringLiteral("ok,ok") << 3;
        QTest::newRow("OK, Cancel") << QStringLiteral("ok,cancel") << 2;
        // A single answer and a single page: page 1 is scanned without a question, so refusing the
        // first question still leaves it in the file.
        QTest::newRow("Cancel at once") << QStringLiteral("cancel") << 1;
        QTest::newRow("Escape") << QStringLiteral("escape") << 1;
        QTest::newRow("close button") << QStringLiteral("close") << 1;
    }

    void questionForTheNextPageIsInTheWindow() {
        QFETCH(QString, answers);
        QFETCH(int, pagesKept);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("SCAN.TIF"));
        QStringList toGive = answers.split(u',');
        QStringList questions;
        QStringList problems;
        QTimer watch;
        // Problems are collected in a list because QVERIFY in here would only leave the lambda,
        // while the scan went on.
        connect(&watch, &QTimer::timeout, this, [&] {
            ScanWindow* window = shownScanWindow();
            if (!window || !window->asking()) {
                return;
            }
            // Taken before the answer is given, as the answer changes the text.
            questions.append(window->progress->text());
            // In sight: the scan window is the only window shown, with OK and a live Cancel.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w != window) {
                    problems.append(QStringLiteral("another window: ") + w->windowTitle());
                }
            }
            if (!window->okButton->isVisible() || !window->cancelButton->isEnabled()) {
                problems.append(QStringLiteral("no OK or no Cancel"));
            }
            // A question too many is answered with OK, so that the scan can end and the surplus
            // shows in the number of questions.
            const QString answer = toGive.isEmpty() ? QStringLiteral("ok") : toGive.takeFirst();
            if (answer == QStringLiteral("ok")) {
                window->okButton->click();
            } else if (answer == QStringLiteral("cancel")) {
                window->cancelButton->click();
            } else if (answer == QStringLiteral("escape")) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else {
                window->close();
            }
            // The answer must take effect before the click or key press returns. Otherwise the
            // next tick would answer the same question again and use up the next answer.
            if (window->asking()) {
                problems.append(QStringLiteral("still asking after ") + answer);
            }
        });
        watch.start(20);
        QString messages;
        QTextStream stream(&messages);
        bool givenUp = true;
        const int code = runScanWithWindow(request(file, 3, false), stream, true,
                                           std::chrono::seconds(30), &givenUp);
        watch.stop();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'|')));
        // Cancel at a question ends with the code for a finished scan, unlike Cancel in the middle
        // of a page, which gives kCancelled.
        QCOMPARE(code, int(kScanned));
        QVERIFY(!givenUp);
        QCOMPARE(questions.value(0),
                 QStringLiteral("Place page 2 of 3 on the scanner glass, then press OK.\n"
                                "Cancel ends the scan here."));
        // Three pages bring two questions at most. "ok,ok" keeps 3 pages after 2 questions,
        // "ok,cancel" keeps 2 after 2, and "cancel" keeps 1 after 1.
        QCOMPARE(questions.size(), qMin(pagesKept, 2));
        QCOMPARE(int(readTiffPages(file).size()), pagesKept);
        QVERIFY(!shownScanWindow());
    }
};

QTEST_MAIN(TestScanWindow)
#include "tst_scanwindow.moc"
