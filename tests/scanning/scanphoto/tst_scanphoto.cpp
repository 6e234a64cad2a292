// The scan photo window, offscreen, scanning from SANE's test backend.

#include "controls/TavroButtons.h"
#include "core/log.h"
#include "platform/scanner/sourcedialog.h"
#include "platform/text/ansitext.h"
#include "platform/ui/progresspanel.h"
#include "scanning/ScanPhoto.h"
#include "scanning/photoview.h"
#include "scanning/scanrules.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <algorithm>

using wk::test::DropFolder;
using wk::test::PromptScript;
using wk::test::TestServices;

namespace {

// Some cases need SANE set up otherwise (no scanner at all, a jammed or a slow one).
// CTest runs each of them on its own with that set-up (see CMakeLists.txt), which names
// the case in WK_SANE_CASE; in the ordinary run they are skipped.
#define REQUIRE_SANE_CASE(name)                                        \
    if (qgetenv("WK_SANE_CASE") != name) {                             \
        QSKIP("runs on its own, with SANE set up for the case " name); \
    }

// The text expected in the date field of a new window and on the first line of the result file; 5
// March 2024 gives 05/03/2024.
QString today() {
    return QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
}

// Answers the next "Select Scanner" dialog: picks a row (or cancels when row < 0).
// The devices are listed first, so the dialog comes a little later.
void answerSourceDialog(int row) {
    // The timer is on the heap because it must outlive this function. Callers arm it first and
    // then click Select Scanner; that click does not return until the dialog closes, and the timer
    // fires in the dialog's own event loop.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, row] {
        // The cast gives null while no modal window is up or while it is of another type, and the
        // timer then simply tries again 10 ms later.
        auto* dialog = qobject_cast<wk::scanner::SourceDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        // Deletion waits for the event loop because this code is still running from the timer's
        // own signal. Stopping it as well keeps a further tick from answering a second dialog.
        poll->deleteLater();
        poll->stop();
        if (row < 0) {
            dialog->reject();
            return;
        }
        dialog->list()->setCurrentRow(row);
        dialog->accept();
    });
    poll->start();
}

}  // namespace

// Each case builds its own drop folder, services and form, in that order, so the form is destroyed
// before the things it works with. Buttons are driven through click() or their handlers, and the
// outcome is read from the form, the recorded prompts and the files in the drop folder.
class TestScanPhoto : public QObject {
    Q_OBJECT
private slots:
    // The log has to be on because showTakesTheRequest counts the lines written to it.
    void initTestCase() { wk::ActivityLog::instance().setEnabled(true); }
    void showTakesTheRequest_data();
    void showTakesTheRequest();
    void scanThenOkHandsBackPhotoAndResult();
    void resultLines_data();
    void resultLines();
    void cancelWritesNothing();
    void anOldPhotoThatCannotBeRemovedStopsTheScan();
    void noScannerAtAll();
    void paperJam();
    void selectScannerHoldsTheChoiceForThisWindowOnly();
    void choosingAScannerKeepsTheWindowOpen_data();
    void choosingAScannerKeepsTheWindowOpen();
    void escapeDuringAScanStopsTheScan();
    void enterMovesToTheNextField();
    void tabLeavesTheNotes();
    void windowScalesWithTheScreen();
};

void TestScanPhoto::showTakesTheRequest_data() {
    QTest::addColumn<QStringList>("request");  // empty: no request file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("choices");
    QTest::newRow("name and choices") << QStringList{"Zoë Smith", "Skin lesion", "", "Wound"}
                                      << "Zoë Smith" << QStringList{"Skin lesion", "", "Wound"};
    QTest::newRow("name only") << QStringList{"Jones, Ann"} << "Jones, Ann" << QStringList{};
    QTest::newRow("no request") << QStringList{} << "" << QStringList{};
}

void TestScanPhoto::showTakesTheRequest() {
    QFETCH(QStringList, request);
    QFETCH(QString, name);
    QFETCH(QStringList, choices);
    DropFolder drop;
    TestServices services;
    // The request file has to be in place before the form is built and shown. The row without a
    // request leaves it out altogether, which is not the same as writing an empty file.
    if (!request.isEmpty()) {
        drop.writeRequest(QStringLiteral("scanphotome.msg"), request);
    }
    TScanPhotoForm form(services);
    QVERIFY(!form.BitBtn6->isEnabled());
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Scan Photo / Image"));
    QCOMPARE(form.NameEdit->text(), name);
    QVERIFY(form.NameEdit->isReadOnly());
    // The name only shows whose photo this is. As it takes no focus, the cursor starts in the date
    // field, which is checked below.
    QCOMPARE(form.NameEdit->focusPolicy(), Qt::NoFocus);
    QStringList items;
    for (int i = 0; i < form.DBLookupComboPlus1->count(); ++i) {
        items.append(form.DBLookupComboPlus1->itemText(i));
    }
    QCOMPARE(items, choices);
    // The list is filled but nothing is chosen for the user, even when the request brings choices.
    QCOMPARE(form.DBLookupComboPlus1->currentText(), QString());
    QCOMPARE(form.MaskEdit1->text(), today());
    QCOMPARE(form.focusWidget(), form.MaskEdit1);
    // Showing the window uses the request up, so a later window cannot pick up the same patient
    // again.
    QVERIFY(!drop.exists(QStringLiteral("scanphotome.msg")));
    QVERIFY(!form.BitBtn6->isEnabled());
    // Only a request that is not there is a read failure here, and it is logged.
    const QStringList log = drop.logMessages();
    // Counts the lines that begin with the read error: exactly one without a request, none with
    // one. The reason at the end of the line is left open.
    QCOMPARE(std::count_if(log.cbegin(), log.cend(),
                           [](const QString& line) {
                               return line.startsWith(QStringLiteral(
                                   "SCANPHOTO - ERROR - scanphotome.msg not read - "));
                           }),
             request.isEmpty() ? 1 : 0);
}

void TestScanPhoto::scanThenOkHandsBackPhotoAndResult() {
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    drop.writeRequest(QStringLiteral("scanphotome.msg"), {"Smith", "Wound", "Mole"});
    TScanPhotoForm form(services);
    form.show();
    // The click returns only when the scan is over, so the picture can be checked on the very next
    // lines.
    form.BitBtn1->click();
    QVERIFY(prompts.prompts().isEmpty());
    const QImage scanned = form.PMultiImage1->image();
    QVERIFY(!scanned.isNull());
    QCOMPARE(scanned.format(), QImage::Format_RGB888);  // photos are scanned in colour
    QVERIFY(form.BitBtn6->isEnabled());
    // After a scan the focus moves to OK, so Enter accepts the photo.
    QCOMPARE(form.focusWidget(), form.BitBtn6);

    form.Memo1->setPlainText(QStringLiteral("healing well"));
    // Index 1 is the second choice of the request, "Mole", which must come back as the last line
    // of the result.
    form.DBLookupComboPlus1->setCurrentIndex(1);
    form.BitBtn6->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QVERIFY(!form.isVisible());
    QVERIFY(prompts.prompts().isEmpty());

    // Only the size is compared, since JPEG is lossy and the pixels need not match the scanned
    // picture.
    const QImage photo(drop.path(QStringLiteral("scanned.jpg")), "JPEG");
    QCOMPARE(photo.size(), scanned.size());
    // The result is the date, the notes and the choice, each ended by CR LF, with one byte per
    // character.
    QCOMPARE(drop.readBytes(QStringLiteral("scanphotome.ok")),
             (today() + QStringLiteral("\r\nhealing well\r\nMole\r\n")).toLatin1());
}

void TestScanPhoto::resultLines_data() {
    QTest::addColumn<QString>("typedDate");  // "" keeps today's date, "clear" empties it
    QTest::addColumn<QString>("dateLine");   // "" for today's date
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QByteArray>("afterDate");
    // With nothing entered, the three breaks end the date line, an empty notes line and an empty
    // choice line. The empty lines are written too, so a reader can still count lines.
    QTest::newRow("empty note, empty choice") << ""
                                              << ""
                                              << ""
                                              << "" << QByteArray("\r\n\r\n\r\n");
    // The single line feed inside the note becomes CR LF, and the choice is free text that no
    // request offered.
    QTest::newRow("two-line note") << ""
                                   << ""
                                   << "a\nb"
                                   << "typed" << QByteArray("\r\na\r\nb\r\ntyped\r\n");
    // The note's own closing break is kept and the field's line end is added to it, which leaves
    // an empty line between "a" and the choice.
    QTest::newRow("note ending in a line break") << ""
                                                 << ""
                                                 << "a\n"
                                                 << "x" << QByteArray("\r\na\r\n\r\nx\r\n");
    // The expected literal is split before the last "e" because e is a hex digit and would
    // otherwise be read as part of the \xDF escape.
    QTest::newRow("8-bit text") << ""
                                << ""
                                << "café"
                                << "Größe"
                                << QByteArray(
                                       "\r\ncaf\xE9\r\nGr\xF6\xDF"
                                       "e\r\n");
    // Each tab becomes one space, so two tabs give two spaces, while the escape, delete and 0x01
    // characters are dropped. The pasted CR LF stays a single line break.
    QTest::newRow("tabs and control characters pasted")
        << ""
        << ""
        << "Lesion\t\t\r\nleft\x1b\x7f"
        << "Mo\tle\x01" << QByteArray("\r\nLesion  \r\nleft\r\nMo le\r\n");
    // Only the eight digits are typed; the field's mask supplies the slashes.
    QTest::newRow("date typed") << "05032024"
                                << "05/03/2024"
                                << ""
                                << "" << QByteArray("\r\n\r\n\r\n");
    // An emptied field still yields its mask, with two, two and four blanks around the slashes,
    // and that goes into the file as it is.
    QTest::newRow("date emptied") << "clear"
                                  << "  /  /    "
                                  << ""
                                  << "" << QByteArray("\r\n\r\n\r\n");
}

// OK without a picture (a scan that was cancelled or failed): the save fails with a
// message and the result file is still written.
void TestScanPhoto::resultLines() {
    QFETCH(QString, typedDate);
    QFETCH(QString, dateLine);
    QFETCH(QString, notes);
    QFETCH(QString, choice);
    QFETCH(QByteArray, afterDate);
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    drop.writeRequest(QStringLiteral("scanphotome.msg"), {"Smith"});
    TScanPhotoForm form(services);
    form.show();
    if (typedDate == QStringLiteral("clear")) {
        form.MaskEdit1->clear();
    } else if (!typedDate.isEmpty()) {
        // Selecting everything first makes the typed digits replace today's date.
        form.MaskEdit1->selectAll();
        QTest::keyClicks(form.MaskEdit1, typedDate);
    }
    if (dateLine.isEmpty()) {
        dateLine = today();
    }
    form.Memo1->setPlainText(notes);
    form.DBLookupComboPlus1->setEditText(choice);
    // The handler is called directly because OK is disabled until a scan has been tried, and
    // click() does nothing on a disabled button.
    form.BitBtn6Click();
    QCOMPARE(prompts.prompts().size(), 1);
    QCOMPARE(prompts.prompts()[0].kind, wk::ui::PromptKind::Warning);
    QVERIFY(!drop.exists(QStringLiteral("scanned.jpg")));
    QCOMPARE(drop.readBytes(QStringLiteral("scanphotome.ok")), dateLine.toLatin1() + afterDate);
}

// Cancels after a scan that worked: the picture is in the window by then, but neither photo nor
// result may reach the drop folder. The request is gone all the same.
void TestScanPhoto::cancelWritesNothing() {
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    drop.writeRequest(QStringLiteral("scanphotome.msg"), {"Smith"});
    TScanPhotoForm form(services);
    form.show();
    form.BitBtn1->click();
    QVERIFY(!form.PMultiImage1->image().isNull());
    QVERIFY(prompts.prompts().isEmpty());
    form.Cancel->click();
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(!form.isVisible());
    QVERIFY(!drop.exists(QStringLiteral("scanned.jpg")));
    QVERIFY(!drop.exists(QStringLiteral("scanphotome.ok")));
    QVERIFY(!drop.exists(QStringLiteral("scanphotome.msg")));
}

// No SANE device: a clear message, and the window stays usable. An old photo in the
// drop folder is gone all the same, so OK can never hand it back for this patient.
void TestScanPhoto::noScannerAtAll() {
    // Comes first so that a skipped case sets nothing up; the skip returns from the test function
    // itself.
    REQUIRE_SANE_CASE("noscanner");
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    drop.writeBytes(QStringLiteral("scanned.jpg"), "an earlier patient's photo");
    drop.writeRequest(QStringLiteral("scanphotome.msg"), {"Smith"});
    TScanPhotoForm form(services);
    form.show();
    form.BitBtn1->click();
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts()[0].text.startsWith(QStringLiteral("No scanner was found")));
    QVERIFY(!drop.exists(QStringLiteral("scanned.jpg")));
    QVERIFY(form.BitBtn1->isEnabled());
    QVERIFY(form.BitBtn6->isEnabled());

    // With no device to list, Select Scanner gives the same message as a scan, and the choice
    // stays empty.
    form.BitBtn3->click();
    QCOMPARE(prompts.prompts().size(), 2);
    QVERIFY(prompts.prompts()[1].text.startsWith(QStringLiteral("No scanner was found")));
    QCOMPARE(form.chosenDevice(), QString());

    form.BitBtn6->click();  // "no picture to save", and the result all the same
    QCOMPARE(prompts.prompts().size(), 3);
    QVERIFY(!drop.exists(QStringLiteral("scanned.jpg")));
    QVERIFY(drop.exists(QStringLiteral("scanphotome.ok")));
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

// The scan starts and then fails in the device. The message must name the cause, the old photo
// must be gone, no picture may be shown, and both buttons must work again.
void TestScanPhoto::paperJam() {
    REQUIRE_SANE_CASE("jammed");
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    drop.writeBytes(QStringLiteral("scanned.jpg"), "an earlier patient's photo");
    TScanPhotoForm form(services);
    form.show();
    form.BitBtn1->click();
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY2(prompts.prompts()[0].text.contains(QStringLiteral("jammed")),
             qPrintable(prompts.prompts()[0].text));
    QVERIFY(!drop.exists(QStringLiteral("scanned.jpg")));
    QVERIFY(form.PMultiImage1->image().isNull());
    QVERIFY(form.BitBtn1->isEnabled());
    QVERIFY(form.BitBtn6->isEnabled());
}

// A folder in the photo's place makes the removal fail. The old item has to go before a scan may
// begin, since otherwise OK could hand it back as the new photo.
void TestScanPhoto::anOldPhotoThatCannotBeRemovedStopsTheScan() {
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    QVERIFY(QDir(drop.root()).mkdir(QStringLiteral("scanned.jpg")));  // cannot be deleted
    TScanPhotoForm form(services);
    form.show();
    form.BitBtn1->click();
    QCOMPARE(prompts.prompts().size(), 1);
    QVERIFY(prompts.prompts()[0].text.contains(QStringLiteral("could not be removed")));
    QVERIFY(form.PMultiImage1->image().isNull());
    // Unlike after a failed or cancelled scan, OK stays disabled here, because what lies in the
    // drop folder is not from this window.
    QVERIFY(!form.BitBtn6->isEnabled());
    QVERIFY(form.BitBtn1->isEnabled());
}

void TestScanPhoto::selectScannerHoldsTheChoiceForThisWindowOnly() {
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    {
        TScanPhotoForm form(services);
        form.show();
        QCOMPARE(form.chosenDevice(), QString());
        // Rows count from zero, so row 1 is the second device, "test:1".
        answerSourceDialog(1);
        form.BitBtn3->click();
        QCOMPARE(form.chosenDevice(), QStringLiteral("test:1"));
        answerSourceDialog(-1);  // cancelled: the choice stays
        form.BitBtn3->click();
        QCOMPARE(form.chosenDevice(), QStringLiteral("test:1"));
        // Scans with the chosen device, which shows that the name kept by the window is one that
        // can be opened.
        form.BitBtn1->click();
        QVERIFY(!form.PMultiImage1->image().isNull());
    }
    // The first form is gone by now but the services are the same, so an empty choice here shows
    // that it was held by the window alone.
    TScanPhotoForm next(services);
    QCOMPARE(next.chosenDevice(), QString());
    QVERIFY(prompts.prompts().isEmpty());
}

// While the scanners are listed and the source dialog is up, events run: OK, Cancel,
// Escape, the title bar's close, another Select Scanner or a scan must then neither end
// the window nor start anything under the choice in hand.
void TestScanPhoto::choosingAScannerKeepsTheWindowOpen_data() {
    QTest::addColumn<QString>("action");
    // These names serve both as row names and as the strings the test compares; a name it does not
    // recognise would fall through to the scan branch.
    for (const char* action : {"OK", "Cancel", "Escape", "close", "Select Scanner", "Scan"}) {
        QTest::newRow(action) << QString::fromLatin1(action);
    }
}

void TestScanPhoto::choosingAScannerKeepsTheWindowOpen() {
    QFETCH(QString, action);
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    TScanPhotoForm form(services);
    form.show();
    int dialogs = 0;
    // The timer's code only records what it sees in these variables, and the checks follow once
    // the click has returned, because a failing QVERIFY inside the lambda would leave only the
    // lambda.
    bool choosing = false;
    bool visibleAfterAction = false;
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<wk::scanner::SourceDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            return;
        }
        ++dialogs;
        // Stopped before the action, because processEvents below could otherwise fire the timer
        // again and run the action a second time.
        poll->stop();
        choosing = form.choosingScanner();
        if (action == QLatin1String("OK")) {
            // Calling the handler directly reaches it whether or not the button is enabled, so the
            // handler itself has to turn the request down.
            form.BitBtn6Click();
        } else if (action == QLatin1String("Cancel")) {
            form.Cancel->click();
        } else if (action == QLatin1String("Escape")) {
            // Escape in a QDialog ends in reject(), so that is called instead of sending a key.
            form.reject();
        } else if (action == QLatin1String("close")) {
            form.close();
        } else if (action == QLatin1String("Select Scanner")) {
            form.BitBtn3Click();
        } else {
            form.BitBtn1Click();
        }
        // Lets events queued by the action take effect before the window's visibility is noted.
        QCoreApplication::processEvents();
        visibleAfterAction = form.isVisible();
        // Finishes the first choice normally, so the device checked below shows that the action
        // did not disturb it.
        dialog->list()->setCurrentRow(1);
        dialog->accept();
    });
    poll->start();
    form.BitBtn3->click();
    // The timer's code refers to local variables, so it must be gone before they are, even if no
    // dialog ever appeared and it is still running.
    delete poll;
    // One means that the dialog came up and the action was run; it cannot be higher, as the timer
    // stops at the first dialog.
    QCOMPARE(dialogs, 1);
    QVERIFY(choosing);
    QVERIFY(visibleAfterAction);
    QVERIFY(form.isVisible());
    QVERIFY(!form.choosingScanner());
    QCOMPARE(form.chosenDevice(), QStringLiteral("test:1"));
    // No result file shows that OK did nothing, and the empty picture below shows the same for
    // Scan.
    QVERIFY(!drop.exists(QStringLiteral("scanphotome.ok")));
    QVERIFY(form.PMultiImage1->image().isNull());
    QVERIFY(prompts.prompts().isEmpty());
    // Once the choice is over the window closes as it always does.
    form.Cancel->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

void TestScanPhoto::escapeDuringAScanStopsTheScan() {
    REQUIRE_SANE_CASE("slow");  // a pause after every block of the picture
    DropFolder drop;
    TestServices services;
    PromptScript& prompts = services.prompts();
    TScanPhotoForm form(services);
    form.show();
    bool wasAcquiring = false;
    bool progressShown = false;
    // Starts outside the accepted range of 0 to 99, so the check below fails if the timer never
    // fired.
    int percent = -2;
    QString stopping;
    // Armed before the click, because the click stays inside the scan until it ends; this code
    // runs from the events handled meanwhile, 300 ms in.
    QTimer::singleShot(300, [&] {
        wasAcquiring = form.acquiring();
        QVERIFY(!form.BitBtn6->isEnabled());
        // The window shows how far the scan has come (the device knows the picture's size).
        progressShown = form.ScanProgress->isVisible() &&
                        form.ScanProgress->text() == QStringLiteral("Scanning the photo...");
        percent = form.ScanProgress->percent();
        QTest::keyClick(&form, Qt::Key_Escape);
        // Read straight after the key press, so the window must announce the stop at once, before
        // the device has actually finished.
        stopping = form.ScanProgress->text();
    });
    QElapsedTimer clock;
    clock.start();
    form.BitBtn1->click();
    QVERIFY(wasAcquiring);
    QVERIFY(progressShown);
    QVERIFY2(percent >= 0 && percent < 100, qPrintable(QString::number(percent)));
    QCOMPARE(stopping, QStringLiteral("Stopping the scan..."));
    QVERIFY(!form.ScanProgress->isVisible());
    QVERIFY(clock.elapsed() < 8000);  // stopped, not scanned to the end
    QVERIFY(form.isVisible());        // Escape stopped the scan, not the window
    QVERIFY(form.PMultiImage1->image().isNull());
    QVERIFY(prompts.prompts().isEmpty());  // a cancelled scan is no error
    // OK is available after a cancelled scan too; pressing it then leads to the save warning and a
    // result file, as resultLines checks.
    QVERIFY(form.BitBtn6->isEnabled());
}

void TestScanPhoto::enterMovesToTheNextField() {
    DropFolder drop;
    TestServices services;
    TScanPhotoForm form(services);
    form.show();
    // QApplication::focusWidget() reports a widget only in the active window, so the form has to
    // be active before the focus checks mean anything.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.MaskEdit1->setFocus();
    QTest::keyClick(form.MaskEdit1, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), form.DBLookupComboPlus1);

    form.Memo1->setFocus();
    // Return in the notes must move the focus on and add no line break, so the text is still empty
    // afterwards.
    QTest::keyClick(form.Memo1, Qt::Key_Return);
    QCOMPARE(form.Memo1->toPlainText(), QString());
    QCOMPARE(QApplication::focusWidget(), form.BitBtn3);

    // A focused button takes Enter as its own press.
    form.Cancel->setFocus();
    QTest::keyClick(form.Cancel, Qt::Key_Return);
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(!form.isVisible());
}

// The notes box takes one paragraph of text: Tab and Shift+Tab move on, as in every field,
// and type nothing into it.
void TestScanPhoto::tabLeavesTheNotes() {
    DropFolder drop;
    TestServices services;
    TScanPhotoForm form(services);
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    form.Memo1->setFocus();
    // Some text is typed first, so the last check can tell both an added tab and lost text.
    QTest::keyClicks(form.Memo1, QStringLiteral("Lesion"));
    QTest::keyClick(form.Memo1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.BitBtn3);
    form.Memo1->setFocus();
    // Qt delivers Shift+Tab as Key_Backtab with the shift modifier, not as Key_Tab.
    QTest::keyClick(form.Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget() != form.Memo1);
    QCOMPARE(form.Memo1->toPlainText(), QStringLiteral("Lesion"));
}

void TestScanPhoto::windowScalesWithTheScreen() {
    DropFolder drop;
    TestServices services;
    // Taken from the same function and the primary screen, so the expected size follows whatever
    // screen the test runs on.
    const int percent = wk::scanning::screenPercent(QGuiApplication::primaryScreen()->size());
    TScanPhotoForm form(services);
    form.show();
    // Waits until the window is on screen, as its frame and layout are measured below.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The picture area is laid out at 620 x 320 scaled with the screen; it gives way only
    // where the window would not fit the screen (see tst_windowsfit).
    const QSize designed = QSize(620, 320) * percent / 100;
    const QRect available = form.screen()->availableGeometry();
    // The frame includes the title bar and borders, and it has to fit in the area left free by
    // panels and the like.
    QVERIFY(available.contains(form.frameGeometry()));
    // A window narrower than the free area was not squeezed, so the picture must have its full
    // width. If it fills the area, the picture may be smaller and is not checked. Height is judged
    // separately, as one direction can be tight without the other.
    if (form.frameGeometry().width() < available.width()) {
        QCOMPARE(form.PMultiImage1->width(), designed.width());
    }
    if (form.frameGeometry().height() < available.height()) {
        QCOMPARE(form.PMultiImage1->height(), designed.height());
    }
}

// The form needs a full QApplication, which this macro creates before running the cases.
QTEST_MAIN(TestScanPhoto)
#include "tst_scanphoto.moc"
