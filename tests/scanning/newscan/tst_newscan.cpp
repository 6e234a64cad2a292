/*
 * Drives the scan window from the request file it picks up to the result file and zip it leaves,
 * with a shell script in place of the scan program and scripted answers in place of message boxes.
 * Each test gets a fresh drop folder and fresh services. The usual path is to lay out a multi-page
 * TIFF, install a program that copies it to SCAN.TIF, open the window and press its buttons. The
 * tests then check window, files and log order. Several act from inside a nested event loop,
 * through timers or hooks, while the window waits.
 */
#include "controls/TavroButtons.h"
#include "core/dates.h"
#include "core/dispatcher.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/os/settingsstore.h"
#include "scanning/configscan.h"
#include "scanning/newscan.h"
#include "scanning/scanpageview.h"
#include "scanning/scanrules.h"
#include "scanning/spinbutton.h"
#include "tests/scanning/newscan/scanfixtures.h"
#include "tests/support/testsupport.h"

#include <sys/mount.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <csignal>
#include <optional>

using wk::test::containsInOrder;
using wk::test::DropFolder;
using wk::test::PromptScript;
using wk::ui::Answer;

using namespace wk::test::scanfixtures;

// The settings folder lives as long as the test object; the drop folder and the services are
// rebuilt by init for each test, so files, prompts and command lines start empty.
class TestNewScan : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;
    std::unique_ptr<DropFolder> drop_;
    std::unique_ptr<wk::test::TestServices> services_;

    // The scripted message boxes: queue sets the next answer, prompts lists what was asked, and
    // whileAsking runs code while a question is open. A question without a queued answer gets the
    // Yes set in init, which addToList relies on.
    PromptScript& prompts() { return services_->prompts(); }
    // The scan program runs as the window asked for them, with the DOS style paths, before these
    // are turned into paths of the drop folder.
    const QStringList& commandLines() { return services_->programs().commandLines(); }
    // The scanner layer's source dialog stands in for by 'dialog', for the windows made
    // from now on.
    void chooseScannersWith(wk::ScannerChooser::Dialog dialog) {
        services_->services().scanners = std::make_shared<wk::ScannerChooser>(std::move(dialog));
    }

    // A window shown on a request with these lines (its FormShow has run when this returns).
    std::unique_ptr<TNewScanForm> open(const QStringList& request = {
                                           QStringLiteral("Smith, John")}) {
        // The request has to be in the folder before the window is shown, because showing it reads
        // and deletes scanme.msg.
        drop_->writeRequest(QStringLiteral("scanme.msg"), request);
        auto form = std::make_unique<TNewScanForm>(services_->services());
        form->show();
        return form;
    }

private slots:
    void initTestCase() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    void init() {
        drop_ = std::make_unique<DropFolder>();
        // The window's pauses take no time here; its timers and the scan program run for real.
        services_ = std::make_unique<wk::test::TestServices>(wk::test::TestServices::Time::Instant,
                                                             Answer::Yes);
        wk::ActivityLog::instance().setEnabled(true);
        // The settings file outlives a test: a DeleteLastPage stored by one would drop pages in
        // the next.
        wk::os::openSettings()->clear();
    }
    void cleanup() {
        // The reverse of the order in init: the services are gone before the folder they were
        // built over is removed.
        services_.reset();
        drop_.reset();
    }

    // ---- Served by the dispatcher ----

    void dispatcherServesAScanRequest() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        drop_->writeRequest(QStringLiteral("scanme.msg"), {QStringLiteral("Smith, John")});
        wk::RequestWindows windows;
        // The dispatcher makes its window through this factory; the other kinds of request stay
        // unset because no file for them is dropped.
        windows.scanDocument = [this] { return makeNewScanForm(services_->services()); };
        int minimised = 0;
        wk::RequestDispatcher dispatcher(services_->services(), windows, [&] { ++minimised; });
        bool scanned = false;
        QTimer user;
        // tick blocks while the scan window is modal, so this timer plays the user from inside
        // that loop. It acts on a TNewScanForm that is visible and has no scan running: the first
        // time it starts the scan, and later it presses OK once that is enabled.
        connect(&user, &QTimer::timeout, this, [&] {
            auto* form = qobject_cast<TNewScanForm*>(QApplication::activeModalWidget());
            if (!form || !form->isVisible() || form->scanRunning())
                return;
            if (!scanned) {
                // Set before the click: the click waits for the scan program while the timer keeps
                // firing, and a second scan must not start.
                scanned = true;
                form->BitBtn1->click();
            } else if (form->BitBtn6->isEnabled()) {
                form->BitBtn6->click();
            }
        });
        user.start(100);
        dispatcher.tick();
        user.stop();
        QCOMPARE(minimised, 1);
        QVERIFY(drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QVERIFY(drop_->exists(QStringLiteral("scanme.ok")));
        QVERIFY(!drop_->exists(QStringLiteral("scanme.msg")));
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - scanme.msg detected", "SCANNING - scanme.msg NewScanForm created",
             "SCANNING - NewScanForm displayed", "SCANNING - SCAN.TIF loaded",
             "SCANNING - \"OK\" button pressed", "SCANNING - renamed scanme.tok to scanme.ok",
             "SCANNING - Scan Complete - OK"}));
    }

    // ---- Showing ----

    void showTakesTheRequestAndTheLists() {
        // Left over from an earlier scan: showing the window removes both, so that neither can
        // pass for the result of this request.
        drop_->writeBytes(QStringLiteral("SCAN.TIF"), "old");
        drop_->writeBytes(QStringLiteral("scanned.zip"), "old");
        // The blank line in the middle has to stay an entry of its own, which makes three entries
        // in the list.
        drop_->writeRequest(QStringLiteral("users.txt"),
                            {QStringLiteral("Dr Brown"), QString(), QStringLiteral("Mrs Grey")});
        drop_->writeRequest(QStringLiteral("scantype.txt"),
                            {QStringLiteral("Clinic Letter"), QStringLiteral("X-Ray")});
        // The first line is the name and the second the caption of Label2; the third is there to
        // be ignored.
        auto form = open(
            {QStringLiteral("Smith, John"), QStringLiteral("Patient:"), QStringLiteral("ignored")});
        QCOMPARE(form->NameEdit->text(), QStringLiteral("Smith, John"));
        QCOMPARE(form->NameEdit->cursorPosition(), 0);  // a long name shows its start
        QCOMPARE(form->NameEdit->toolTip(), QStringLiteral("Smith, John"));
        QVERIFY(form->NameEdit->isReadOnly());
        QCOMPARE(form->Label2->text(), QStringLiteral("Patient:"));
        QVERIFY(!form->notesMode());
        QCOMPARE(form->MaskEdit1->text(), wk::ShortDateText(QDate::currentDate()));
        // Requests are consumed on reading, the two lists as well as scanme.msg; a file left here
        // would be read again for the next request.
        for (const char* gone :
             {"scanme.msg", "users.txt", "scantype.txt", "SCAN.TIF", "scanned.zip"}) {
            QVERIFY2(!drop_->exists(QString::fromLatin1(gone)), gone);
        }
        QCOMPARE(form->dxPickEdit1->count(), 3);
        QCOMPARE(form->dxPickEdit1->itemText(1), QString());
        QVERIFY(form->CheckBox5->isVisible());
        QCOMPARE(form->CategoryCombo->count(), 2);
        // The default type stands in the field although scantype.txt does not list it.
        QCOMPARE(form->CategoryCombo->currentText(), QStringLiteral("Scanned Letter"));
        // The listed names are joined with a bar before, between and after them. addToList shows
        // that a part of a listed name also counts as known.
        QCOMPARE(form->KnownScanTypes, QStringLiteral("|Clinic Letter|X-Ray|"));
        // Nothing is scanned yet, so there is nothing to hand back and OK is off.
        QVERIFY(!form->BitBtn6->isEnabled());
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - NewScanForm displayed", "SCANNING - information read from scanme.msg",
             "SCANNING - scanme.msg deleted", "SCANNING - scanner settings loaded"}));
    }

    void withoutListsBuiltInTypesAndNoNotification() {
        auto form = open();
        QCOMPARE(form->Label2->text(), QStringLiteral("Patient"));
        // The built-in types fill the box, but KnownScanTypes stays empty, so even a built-in type
        // counts as unlisted; the first row of addToList depends on that.
        QCOMPARE(form->CategoryCombo->count(), 8);
        QVERIFY(form->KnownScanTypes.isEmpty());
        QVERIFY(!form->CheckBox5->isVisible());
        QVERIFY(!form->dxPickEdit1->isVisible());
    }

    void missingRequestStillShows() {
        // Made by hand because open would write the request that is meant to be absent here.
        auto form = std::make_unique<TNewScanForm>(services_->services());
        form->show();
        QCOMPARE(form->NameEdit->text(), QString());
        QCOMPARE(form->Label2->text(), QStringLiteral("Patient"));
    }

    void notesMode_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("notes");
        QTest::addColumn<bool>("users");
        QTest::newRow("NOTES") << "NOTES" << true << false;
        QTest::newRow("NOTES with users") << "NOTES" << true << true;
        // The match is exact in case: 'notes' is taken as an ordinary caption for Label2.
        QTest::newRow("lower case notes") << "notes" << false << false;
    }
    void notesMode() {
        QFETCH(QString, caption);
        QFETCH(bool, notes);
        QFETCH(bool, users);
        if (users)
            drop_->writeRequest(QStringLiteral("users.txt"), {QStringLiteral("Dr Brown")});
        auto form = open({QStringLiteral("Jones"), caption});
        QCOMPARE(form->notesMode(), notes);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form->Edit1, form->CategoryCombo, form->MaskEdit1, form->SpinButton1, form->Label1,
                 form->Label3, form->Label5}) {
            QCOMPARE(w->isVisible(), !notes);
        }
        // Whether the notification box shows depends on users.txt alone, not on the mode.
        QCOMPARE(form->CheckBox5->isVisible(), users);
        if (notes) {
            // In notes mode the scan button moves to the left edge that the hidden date field had;
            // otherwise it stands further to the right.
            QCOMPARE(form->BitBtn1->x(), form->MaskEdit1->x());
            QCOMPARE(form->Label2->text(), QStringLiteral("Patient"));
        } else {
            QCOMPARE(form->Label2->text(), caption);
            QVERIFY(form->BitBtn1->x() > form->MaskEdit1->x());
        }
        form->close();
        // The hidden fields still fill their lines, today's date, an empty description and the
        // default type, so a reader of scanme.ok finds the same three lines in either mode.
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")),
                 QStringList({wk::ShortDateText(QDate::currentDate()), QString(),
                              QStringLiteral("Scanned Letter")}));
    }

    // ---- Result file ----

    void resultLines_data() {
        QTest::addColumn<bool>("users");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("count");
        // A fourth line needs all three: a users.txt, the tick and a name that is not empty. Each
        // of the first three rows takes one of them away.
        QTest::newRow("no users.txt") << false << true << "Dr Brown" << 3;
        QTest::newRow("ticked, nobody") << true << true << "" << 3;
        QTest::newRow("not ticked") << true << false << "Dr Brown" << 3;
        QTest::newRow("ticked with a name") << true << true << "Dr Brown" << 4;
        // The name need not be one from users.txt: typed text is written as it stands.
        QTest::newRow("typed name") << true << true << "Someone Else" << 4;
    }
    void resultLines() {
        QFETCH(bool, users);
        QFETCH(bool, ticked);
        QFETCH(QString, to);
        QFETCH(int, count);
        if (users)
            drop_->writeRequest(QStringLiteral("users.txt"), {QStringLiteral("Dr Brown")});
        auto form = open();
        form->Edit1->setText(QStringLiteral("Blood results"));
        form->CategoryCombo->setEditText(QStringLiteral("Scanned Results"));
        form->CheckBox5->setChecked(ticked);
        form->dxPickEdit1->setEditText(to);
        // Closing writes the result file by itself, without OK; nothing is scanned, so no question
        // comes up.
        form->close();
        const QStringList got = lines(*drop_, QStringLiteral("scanme.ok"));
        QCOMPARE(got.size(), count);
        QCOMPARE(got.mid(1, 2),
                 QStringList({QStringLiteral("Blood results"), QStringLiteral("Scanned Results")}));
        if (count == 4)
            QCOMPARE(got.at(3), to);
        // The lines go into scanme.tok, which is renamed once it is closed, so scanme.ok appears
        // with its content complete.
        QVERIFY(!drop_->exists(QStringLiteral("scanme.tok")));
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - closing scan form", "SCANNING - opening scanme.tok",
             "SCANNING - writing to scanme.tok", "SCANNING - written to scanme.tok",
             "SCANNING - closed scanme.tok", "SCANNING - renamed scanme.tok to scanme.ok"}));
    }

    // ---- Document types ----

    void addToList_data() {
        // 'typed' is in the field when it is left, 'finally' replaces it before OK, and 'written'
        // is the one line expected in scantype.new; empty means no replacement and no file.
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("finally");
        QTest::addColumn<QString>("written");
        const QStringList two{QStringLiteral("Scanned Letter"), QStringLiteral("Referral Letter")};
        QTest::newRow("no list, built-in type asks")
            << QStringList() << "Scanned Letter" << true << ""
            << "Scanned Letter";
        // 'Letter' is part of both listed names, and that is enough for it to pass as known.
        QTest::newRow("fragment counts as listed") << two << "Letter" << false << ""
                                                   << "";
        QTest::newRow("unlisted asks") << two << "Discharge Summary" << true << ""
                                       << "Discharge Summary";
        // Yes to the question does not settle it: at OK the field holds a listed type again, so
        // nothing is written.
        QTest::newRow("changed back before OK")
            << two << "Discharge Summary" << true << "Scanned Letter"
            << "";
        QTest::newRow("empty never asks") << two << "" << false << ""
                                          << "";
    }
    void addToList() {
        QFETCH(QStringList, list);
        QFETCH(QString, typed);
        QFETCH(bool, asked);
        QFETCH(QString, finally);
        QFETCH(QString, written);
        if (!list.isEmpty())
            drop_->writeRequest(QStringLiteral("scantype.txt"), list);
        auto form = open();
        form->CategoryCombo->setFocus();
        form->CategoryCombo->setEditText(typed);
        form->Edit1->setFocus();  // leaves the type field
        QCOMPARE(form->CategoryCombo->hasFocus(), false);
        form->CategoryComboExit();  // offscreen focus changes are not always delivered
        // Compared as asked or not asked, because the exit may have run through the focus change
        // as well as through the direct call.
        QCOMPARE(!prompts().prompts().isEmpty(), asked);
        if (asked)
            QCOMPARE(prompts().prompts().first().text, QStringLiteral("Add to list ?"));
        if (!finally.isEmpty())
            form->CategoryCombo->setEditText(finally);
        // No page is scanned, so the OK button is off and click would do nothing; the handler is
        // called directly.
        form->BitBtn6Click();
        if (written.isEmpty()) {
            QVERIFY(!drop_->exists(QStringLiteral("scantype.new")));
        } else {
            QCOMPARE(lines(*drop_, QStringLiteral("scantype.new")), QStringList{written});
        }
    }

    // Only leaving the field for another control of the window asks: not another window
    // taking the focus, not the field's list opening, not the window closing.
    void addToListOnlyWhenLeavingTheField_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("asked");
        QTest::newRow("tab to the next field") << int(Qt::TabFocusReason) << true;
        QTest::newRow("click on another field") << int(Qt::MouseFocusReason) << true;
        QTest::newRow("another window") << int(Qt::ActiveWindowFocusReason) << false;
        QTest::newRow("its own list") << int(Qt::PopupFocusReason) << false;
    }
    void addToListOnlyWhenLeavingTheField() {
        QFETCH(int, reason);
        QFETCH(bool, asked);
        drop_->writeRequest(QStringLiteral("scantype.txt"), {QStringLiteral("Scanned Letter")});
        auto form = open();
        form->CategoryCombo->setEditText(QStringLiteral("Discharge Summary"));
        // A hand-made event carries the exact reason, which real focus changes offscreen would not
        // reliably give.
        QFocusEvent out(QEvent::FocusOut, Qt::FocusReason(reason));
        QApplication::sendEvent(form->CategoryCombo, &out);
        QCOMPARE(prompts().prompts().size(), asked ? 1 : 0);
        // Once the window is closing the field's exit no longer asks.
        const qsizetype before = prompts().prompts().size();
        // Queued so that it arrives after the closing handler has begun or finished; processEvents
        // below delivers it at the latest.
        QTimer::singleShot(0, form.get(), [&] {
            QFocusEvent again(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(form->CategoryCombo, &again);
        });
        form->TavroBitBtn7Click();
        QCoreApplication::processEvents();
        QCOMPARE(prompts().prompts().size(), before);
    }

    void noAnswerNoNewType() {
        // Queued ahead of the question, this No takes the place of the default Yes.
        prompts().queue(Answer::No);
        auto form = open();
        form->CategoryCombo->setEditText(QStringLiteral("New Kind"));
        form->CategoryComboExit();
        QVERIFY(!form->AddScanTypeToList);
        form->BitBtn6Click();
        QVERIFY(!drop_->exists(QStringLiteral("scantype.new")));
    }

    // ---- Scan runs ----

    void scanRunShowsTheFirstPage() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        installScanProgram(*drop_, QStringLiteral("three.tif"));
        // Stored before the window opens, because the settings are loaded when it is shown.
        wk::os::openSettings()->setValue(QStringLiteral("Resolution"), QStringLiteral("300"));
        wk::os::openSettings()->setValue(QStringLiteral("ADF"), 1);
        wk::os::openSettings()->setValue(QStringLiteral("Duplex"), 1);
        auto form = open();
        QVERIFY(form->CheckBox4->isChecked());
        form->CheckBox3->setChecked(true);
        form->MaskEdit2->setText(QStringLiteral("4"));
        form->BitBtn1->click();
        // The order is file, page count, resolution and then nine flags. The stored ADF and Duplex
        // and the ticked CheckBox3 are what is switched on here, and three of the nine flags are
        // Y.
        QCOMPARE(commandLines(),
                 QStringList{QStringLiteral(
                     "c:\\corbeck\\VAZUVURID.EXE c:\\corbeck\\SCAN.TIF 4 300 Y N N N Y Y N N N")});
        const QStringList args = QString::fromUtf8(drop_->readBytes(QStringLiteral("args.txt")))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The recorded command line keeps the DOS path, while the program receives the matching
        // file in the drop folder.
        QCOMPARE(args.value(0), drop_->path(QStringLiteral("SCAN.TIF")));
        QCOMPARE(args.mid(1), QString("4 300 Y N N N Y Y N N N").split(QLatin1Char(' ')));
        QCOMPARE(form->ScanFileName, QStringLiteral("c:\\corbeck\\scan.tif"));
        QCOMPARE(form->pageIndex(), 0);
        QCOMPARE(form->pageCount(), 3);
        // The counter's caption holds a bare carriage return between its two parts, and its page
        // number starts at 1 while pageIndex starts at 0.
        QCOMPARE(form->pageCounterText(), QStringLiteral("Page 1\r of 3"));
        QVERIFY(form->BitBtn6->isEnabled());
        // Seed 1 is the first page of writeScan. Both sides are converted to RGB32, so that a
        // difference in pixel format alone does not count as a difference between the pages.
        QCOMPARE(rgb(form->ImageEnView2->image()), rgb(page(120, 160, 1)));
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - \"Scan Pages\" button pressed", "SCANNING - running VAZUVURID.EXE",
             "SCANNING - completed VAZUVURID.EXE", "SCANNING - found SCAN.TIF",
             "SCANNING - SCAN.TIF loaded"}));
        // The registry's duplex stays as stored: only the window's box changed.
        QCOMPARE(wk::os::openSettings()->value(QStringLiteral("Colour")).isValid(), false);
    }

    void secondRunShowsPageOneOfTheNewFile() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("three.tif"));
        auto form = open();
        form->BitBtn1Click();
        // Two steps take the view to page 3. The next file has just two pages, so an index kept
        // from the first run would point past its end.
        form->SpinButton2UpClick();
        form->SpinButton2UpClick();
        QCOMPARE(form->pageIndex(), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        form->BitBtn1Click();
        QCOMPARE(form->pageIndex(), 0);
        QCOMPARE(form->pageCounterText(), QStringLiteral("Page 1\r of 2"));
    }

    void deleteLastPage_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("left");
        // Deleting the last page must leave something: three pages become two, but a single page
        // stays.
        QTest::newRow("three pages") << 3 << 2;
        QTest::newRow("one page is kept") << 1 << 1;
    }
    void deleteLastPage() {
        QFETCH(int, pages);
        QFETCH(int, left);
        writeScan(*drop_, QStringLiteral("scan-source.tif"), pages);
        installScanProgram(*drop_, QStringLiteral("scan-source.tif"));
        wk::os::openSettings()->setValue(QStringLiteral("DeleteLastPage"), 1);
        auto form = open();
        // Visible until a scan has been loaded, then hidden; it still holds one entry per
        // remaining page.
        QVERIFY(form->ImageEnMView1->isVisible());
        form->BitBtn1Click();
        QVERIFY(!form->ImageEnMView1->isVisible());
        QCOMPARE(form->pageCounterText(), QStringLiteral("Page 1\r of %1").arg(left));
        QCOMPARE(form->pageCount(), left);
        QCOMPARE(form->ImageEnMView1->count(), left);
        QVERIFY(form->BitBtn6->isEnabled());
    }

    void missingScanProgram() {
        auto form = open();
        form->BitBtn1Click();
        // One message names the missing program, and no run is attempted: no command line is
        // recorded and the log ends with the button press.
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().text,
                 QStringLiteral("Missing VAZUVURID.EXE - please contact Tavro !"));
        QVERIFY(commandLines().isEmpty());
        const QStringList log = drop_->logMessages();
        QCOMPARE(log.last(), QStringLiteral("SCANNING - \"Scan Pages\" button pressed"));
        QVERIFY(!form->ImageEnView2->hasImage());
    }

    void programThatLeavesNothing_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("crashLine");
        // An exit code other than 0 is still a normal end; the error line is for a program ended
        // by a signal, which the third script brings about by killing its own shell.
        QTest::newRow("writes nothing") << "exit 0" << false;
        QTest::newRow("fails") << "exit 3" << false;
        QTest::newRow("crashes") << "kill -SEGV $$" << true;
    }
    void programThatLeavesNothing() {
        QFETCH(QString, body);
        QFETCH(bool, crashLine);
        // Installed in lower case, while the window's log and command line use capitals: the
        // program is found all the same.
        drop_->writeProgram(QStringLiteral("vazuvurid.exe"), body);
        auto form = open();
        form->BitBtn1Click();
        // Leaving no scan file brings up no message; OK stays off, and the log shows the run
        // completed but no file found.
        QVERIFY(prompts().prompts().isEmpty());
        QVERIFY(!form->BitBtn6->isEnabled());
        QVERIFY(form->ScanFileName.isEmpty());
        const QStringList log = drop_->logMessages();
        QVERIFY(log.contains(QStringLiteral("SCANNING - completed VAZUVURID.EXE")));
        QVERIFY(!log.contains(QStringLiteral("SCANNING - found SCAN.TIF")));
        QCOMPARE(
            log.contains(QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE did not end normally")),
            crashLine);
        QVERIFY(form->isVisible());
    }

    void hangingProgramLocksTheWindowUntilKilled() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        // The pages are copied first, then the process id is stored, and exec turns the shell into
        // the sleep, so the stored id is that of the process the window waits for.
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"),
                            QStringLiteral("cp \"$DROP/two.tif\" \"$1\"\n"
                                           "echo $$ > \"$DROP/scan.pid\"\n"
                                           "exec sleep 600"));
        auto form = open();
        bool tried = false;
        // Preset to the values that fail the checks below, so a poll that did not get through
        // cannot pass.
        bool okEnabled = true, cancelEnabled = true, scanEnabled = true, stillOpen = false;
        int runsDuringWait = 0;
        QTimer poll;
        // Runs while BitBtn1Click waits for the program. It acts once, when the process id file
        // exists and the window says a scan is running.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (tried || !drop_->exists(QStringLiteral("scan.pid")) || !form->scanRunning())
                return;
            const QByteArray pid = drop_->readBytes(QStringLiteral("scan.pid")).trimmed();
            // The shell creates the file before it writes the id, so an empty one means trying
            // again at the next tick.
            if (pid.isEmpty())
                return;
            tried = true;
            okEnabled = form->BitBtn6->isEnabled();
            cancelEnabled = form->TavroBitBtn7->isEnabled();
            scanEnabled = form->BitBtn1->isEnabled();
            // Handlers called anyway, and the title-bar close, change nothing.
            const int before = int(commandLines().size());
            form->BitBtn1Click();
            form->BitBtn6Click();
            form->TavroBitBtn7Click();
            form->close();
            // Escape is the keyboard's way to Cancel, so it has to be refused like the rest.
            QTest::keyClick(form->Edit1, Qt::Key_Escape);
            // Cancel would delete SCAN.TIF, so its presence shows that the refused Cancel did not
            // get that far.
            stillOpen = form->isVisible() && drop_->exists(QStringLiteral("SCAN.TIF"));
            runsDuringWait = int(commandLines().size()) - before;
            ::kill(pid.toInt(), SIGKILL);
        });
        poll.start(50);
        form->BitBtn1Click();
        poll.stop();
        QVERIFY(tried);
        QVERIFY(!okEnabled);
        QVERIFY(!cancelEnabled);
        QVERIFY(!scanEnabled);
        QVERIFY(stillOpen);
        QCOMPARE(runsDuringWait, 0);
        QVERIFY(!drop_->exists(QStringLiteral("scanme.ok")));
        // Killed: the pages it left are shown and the window works again.
        QVERIFY(drop_->logMessages().contains(
            QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE did not end normally")));
        QCOMPARE(form->pageCount(), 2);
        QVERIFY(form->BitBtn6->isEnabled());
        QVERIFY(form->TavroBitBtn7->isEnabled());
        // The OK handler was called during the run and must have turned back before logging the
        // press.
        QVERIFY(!drop_->logMessages().contains(QStringLiteral("SCANNING - \"OK\" button pressed")));
    }

    void badScanFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("says");
        // An empty file gets a text of its own, apart from the one for content that is no TIFF or
        // breaks off.
        QTest::newRow("empty") << QByteArray() << "empty file";
        QTest::newRow("not a TIFF") << QByteArray("GIF89a not a tiff") << "not a readable TIFF";
        QFile g4(QStringLiteral(WK_TIFF_FIXTURES "/pport_g4.tif"));
        g4.open(QIODevice::ReadOnly);
        // The first half of a real TIFF, so the file begins like one but breaks off.
        QTest::newRow("truncated") << g4.read(g4.size() / 2) << "not a readable TIFF";
    }
    void badScanFile() {
        QFETCH(QByteArray, content);
        QFETCH(QString, says);
        drop_->writeBytes(QStringLiteral("bad.bin"), content);
        installScanProgram(*drop_, QStringLiteral("bad.bin"));
        auto form = open();
        form->BitBtn1Click();
        QCOMPARE(prompts().prompts().size(), 1);
        QVERIFY2(prompts().prompts().first().text.contains(says),
                 qPrintable(prompts().prompts().first().text));
        QVERIFY(!form->BitBtn6->isEnabled());
        QVERIFY(form->isVisible());
        const QStringList log = drop_->logMessages();
        QVERIFY(!log.contains(QStringLiteral("SCANNING - SCAN.TIF loaded")));
        QVERIFY(std::any_of(log.cbegin(), log.cend(), [](const QString& l) {
            return l.startsWith(QStringLiteral("SCANNING - ERROR - SCAN.TIF cannot be shown"));
        }));
    }

    void referenceLayoutsAreShown_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("tiled planar") << "tiff_tiled_planar_lzw.tiff";
        QTest::newRow("16-bit") << "tiff_16bit_RGB.tiff";
        QTest::newRow("mixed") << "mixed-tiled.tif";
    }
    void referenceLayoutsAreShown() {
        QFETCH(QString, name);
        QFile::copy(QStringLiteral(WK_TIFF_FIXTURES "/") + name,
                    drop_->path(QStringLiteral("source.tif")));
        installScanProgram(*drop_, QStringLiteral("source.tif"));
        auto form = open();
        form->BitBtn1Click();
        QVERIFY(prompts().prompts().isEmpty());
        QVERIFY(form->ImageEnView2->hasImage());
        // Turn it and see it come back from the file.
        const QImage turned = wk::imaging::rotateRight(form->ImageEnView2->image());
        form->SpeedButton5Click();
        // The page is read back from disc, so the turn must have been saved and not just shown.
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 0)),
                 rgb(turned));
    }

    // ---- OK and Cancel ----

    void okHandsTheScanBack() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->BitBtn1Click();
        // Pressed as a button, not through its handler, so this also needs OK to have been enabled
        // by the scan.
        form->BitBtn6->click();
        QVERIFY(!form->isVisible());
        QVERIFY(drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")).size(), 3);
        // The order matters: the zip is made under a temporary name and renamed, then the TIFF is
        // copied, and scanme.ok comes last, so whoever waits for it finds the other files in
        // place.
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - \"OK\" button pressed", "SCANNING - SCAN.TIF zipped to scanned.tmp",
             "SCANNING - scanned.tmp renamed to SCANNED.ZIP",
             "SCANNING - SCAN.TIF copied to SCANNED.TIF", "SCANNING - closing scan form",
             "SCANNING - renamed scanme.tok to scanme.ok"}));
    }

    // A grey page turned twice in the window: the file holds the half turn of the page as
    // scanned (the first write must not change the page on view).
    void greyPageTurnedTwice() {
        QImage grey(90, 60, QImage::Format_Grayscale8);
        for (int y = 0; y < grey.height(); ++y) {
            for (int x = 0; x < grey.width(); ++x) {
                // Brightness differs along both axes, so a page turned the wrong way or mirrored
                // cannot match. The largest value is 89 x 2 + 59 = 237, which stays within a grey
                // byte.
                grey.setPixel(x, y, qRgb(x * 2 + y, x * 2 + y, x * 2 + y));
            }
        }
        wk::imaging::writeTiffPages(drop_->path(QStringLiteral("grey.tif")), {grey});
        installScanProgram(*drop_, QStringLiteral("grey.tif"));
        auto form = open();
        form->BitBtn1Click();
        form->SpeedButton4->click();
        form->SpeedButton4->click();
        const QImage halfTurn = rgb(grey).transformed(QTransform().rotate(180));
        QCOMPARE(rgb(form->ImageEnView2->image()), halfTurn);
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 0)),
                 halfTurn);
        form->close();
    }

    void cancelDiscardsTheScan() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->BitBtn1Click();
        // A handed-back file left from before: Cancel removes it along with the fresh scan.
        drop_->writeBytes(QStringLiteral("scanned.tif"), "x");
        form->TavroBitBtn7->click();
        QVERIFY(!form->isVisible());
        for (const char* gone : {"SCAN.TIF", "scanned.tif", "SCANNED.ZIP"}) {
            QVERIFY2(!drop_->exists(QString::fromLatin1(gone)), gone);
        }
        // The result file is written on Cancel too; with no zip beside it the request ends without
        // a scan.
        QVERIFY(drop_->exists(QStringLiteral("scanme.ok")));
    }

    void discardingScannedPagesAsksFirst_data() {
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<QString>("how");  // "Cancel", "Escape" or the title bar's "close"
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("closes");
        // The answer queued in the three rows without a scan is No, yet the window closes: with
        // nothing scanned the question must not come up.
        QTest::newRow("nothing scanned, Cancel") << false << "Cancel" << Answer::No << true;
        QTest::newRow("nothing scanned, Escape") << false << "Escape" << Answer::No << true;
        QTest::newRow("nothing scanned, close") << false << "close" << Answer::No << true;
        QTest::newRow("scanned, Cancel, No") << true << "Cancel" << Answer::No << false;
        QTest::newRow("scanned, Cancel, Yes") << true << "Cancel" << Answer::Yes << true;
        QTest::newRow("scanned, Escape, No") << true << "Escape" << Answer::No << false;
        QTest::newRow("scanned, Escape, Yes") << true << "Escape" << Answer::Yes << true;
        QTest::newRow("scanned, close, No") << true << "close" << Answer::No << false;
        QTest::newRow("scanned, close, Yes") << true << "close" << Answer::Yes << true;
    }

    void discardingScannedPagesAsksFirst() {
        QFETCH(bool, scanned);
        QFETCH(QString, how);
        QFETCH(Answer, answer);
        QFETCH(bool, closes);
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->activateWindow();
        // Escape is sent as a key press to a field that has to hold the focus, so the window must
        // be active first.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        if (scanned) {
            form->BitBtn1Click();
            QCOMPARE(form->pageCount(), 2);
        }
        // Questions asked so far are counted out, so the list below holds those of this closing
        // attempt.
        const qsizetype before = prompts().prompts().size();
        prompts().queue(answer);
        if (how == QLatin1String("Cancel")) {
            form->TavroBitBtn7->click();
        } else if (how == QLatin1String("Escape")) {
            form->Edit1->setFocus();
            QTest::keyClick(form->Edit1, Qt::Key_Escape);
        } else {
            form->close();  // as the title bar's close button does
        }
        QStringList asked;
        for (const wk::ui::Prompt& prompt : prompts().prompts().mid(before))
            asked.append(prompt.text);
        QCOMPARE(asked, scanned ? QStringList{QStringLiteral("Discard the scanned pages ?")}
                                : QStringList{});
        QCOMPARE(form->isVisible(), !closes);
        QCOMPARE(drop_->exists(QStringLiteral("scanme.ok")), closes);
        // Kept: the pages and the way to hand them back. Discarded by Cancel: the scan
        // file is gone (the title bar leaves it, as it always has; no zip goes back).
        QCOMPARE(drop_->exists(QStringLiteral("SCAN.TIF")),
                 scanned && (!closes || how == QLatin1String("close")));
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.ZIP")));
        if (!closes) {
            QCOMPARE(form->pageCount(), 2);
            // After a No the scan can still be handed back, so the refused closing must have left
            // the pages and the file as they were.
            form->BitBtn6->click();
            QVERIFY(!form->isVisible());
            QVERIFY(drop_->exists(QStringLiteral("SCANNED.ZIP")));
        }
    }

    // OK on a full disc: nothing half-written goes back or is logged as written, the user
    // is told, the window stays with the scan in SCAN.TIF, and OK goes through once there
    // is room again. "tmpfs": the drop folder on a small full tmpfs (needs root);
    // "size limit": the process may not write past 64 KiB (any user).
    void okOnAFullDisc_data() {
        QTest::addColumn<QString>("disc");
        QTest::newRow("tmpfs") << "tmpfs";
        QTest::newRow("size limit") << "size limit";
    }
    void okOnAFullDisc() {
        QFETCH(QString, disc);
        // Optional, so the small disc is set up for the tmpfs row alone; it has to go over the
        // drop folder before files are written there.
        std::optional<wk::test::SmallDisc> small;
        if (disc == QLatin1String("tmpfs")) {
            small.emplace(drop_->root(), "size=2m");
            if (!small->mounted()) {
                QSKIP(qPrintable(small->why()));
            }
        }
        // Noise does not compress: the zip is as large as the scan.
        QImage noise(300, 300, QImage::Format_RGB32);
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x) {
                // The top byte of an RGB32 pixel carries no colour and is kept at 0xFF; the other
                // three are random.
                noise.setPixel(x, y, random.generate() | 0xFF000000u);
            }
        }
        wk::imaging::writeTiffPages(drop_->path(QStringLiteral("noise.tif")), {noise});
        installScanProgram(*drop_, QStringLiteral("noise.tif"));
        auto form = open();
        form->BitBtn1Click();
        QVERIFY(form->BitBtn6->isEnabled());
        const QByteArray scan = drop_->readBytes(QStringLiteral("SCAN.TIF"));
        // 300 x 300 pixels of three random bytes are 270,000 bytes, over the 204,800 asked for
        // here and far over the 65,536 of the size limit, so the hand-back must fail.
        QVERIFY(scan.size() > 200 * 1024);
        const QString filler = drop_->path(QStringLiteral("filler"));
        std::optional<wk::test::FileSizeLimit> limit;
        if (disc == QLatin1String("tmpfs")) {
            QFile fill(filler);
            // Unbuffered, so a full disc shows in the return value of the write that hits it; a
            // buffer could take the block and report success.
            QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (fill.write(block) == block.size()) {
            }
        } else {
            // Set after the scan is in place, which is itself larger than the limit.
            limit.emplace(64 * 1024);
        }
        const qsizetype asked = prompts().prompts().size();
        form->BitBtn6->click();
        // Lifted before the checks, since the second OK has to write the whole scan.
        limit.reset();
        QVERIFY(form->isVisible());
        QCOMPARE(prompts().prompts().size(), asked + 1);
        QVERIFY2(prompts().prompts().last().text.startsWith(
                     QStringLiteral("The scan could not be handed back:")),
                 qPrintable(prompts().prompts().last().text));
        for (const char* none : {"SCANNED.ZIP", "SCANNED.TIF", "scanned.tmp", "scanme.ok"}) {
            QVERIFY2(!drop_->exists(QString::fromLatin1(none)), none);
        }
        // Byte for byte the same: a failed OK has not touched the scan it tried to copy.
        QCOMPARE(drop_->readBytes(QStringLiteral("SCAN.TIF")), scan);
        const QStringList log = drop_->logMessages();
        QVERIFY(!log.contains(QStringLiteral("SCANNING - SCAN.TIF zipped to scanned.tmp")));
        QVERIFY(!log.contains(QStringLiteral("SCANNING - SCAN.TIF copied to SCANNED.TIF")));
        // The log shares the full disc in the first case; under the size limit it has room.
        if (disc == QLatin1String("size limit")) {
            QVERIFY2(log.contains(QStringLiteral("SCANNING - ERROR - scan not handed back - "
                                                 "kept in SCAN.TIF")),
                     qPrintable(log.join('\n')));
        }
        // Room again: the same OK hands the scan back.
        QFile::remove(filler);
        form->BitBtn6->click();
        QVERIFY(!form->isVisible());
        QCOMPARE(drop_->readBytes(QStringLiteral("SCANNED.TIF")), scan);
        QVERIFY(drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")).size(), 3);
        form.reset();
    }

    // OK run while another close path waits on its question (the question's box lets
    // events through): once OK has begun, it alone ends the window, and what it handed
    // back stays whatever the question's answer.
    void okWhileAnotherCloseAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "Escape";
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("title bar close") << "close";
    }
    void okWhileAnotherCloseAsks() {
        QFETCH(QString, how);
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->BitBtn1Click();
        form->SpeedButton5->click();  // a page edit, as in the field
        QVERIFY(form->BitBtn6->isEnabled());
        // Yes would let the outer path discard the scan, which is the harder case: it gets its
        // answer after OK has already handed the files back.
        prompts().queue(Answer::Yes);
        bool okRan = false;
        // Called while the question is open, so OK runs nested inside the other handler.
        prompts().whileAsking = [&](const wk::ui::Prompt&) {
            form->BitBtn6->click();
            okRan = true;
        };
        if (how == QLatin1String("Escape")) {
            form->Edit1->setFocus();
            QTest::keyClick(form->Edit1, Qt::Key_Escape);
        } else if (how == QLatin1String("Cancel")) {
            form->TavroBitBtn7->click();
        } else {
            form->close();
        }
        QVERIFY(okRan);
        QVERIFY(!form->isVisible());
        // A Cancel answered with Yes normally deletes SCAN.TIF and SCANNED.TIF. That they are
        // still here shows that the answer no longer counted once OK had run.
        for (const char* kept : {"SCANNED.ZIP", "SCANNED.TIF", "SCAN.TIF", "scanme.ok"}) {
            QVERIFY2(drop_->exists(QString::fromLatin1(kept)), kept);
        }
        QCOMPARE(drop_->readBytes(QStringLiteral("SCANNED.TIF")),
                 drop_->readBytes(QStringLiteral("SCAN.TIF")));
        // One close, one result.
        QCOMPARE(drop_->logMessages().count(QStringLiteral("SCANNING - closing scan form")), 1);
    }

    // ---- Keys ----

    void escapeInTheEditedDateFieldRunsOk() {
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->MaskEdit1->setFocus();
        // Typing into the masked field fills it from the cursor, so it starts at 0; the eight
        // digits skip the slashes and give 01/01/2020.
        form->MaskEdit1->setCursorPosition(0);
        QTest::keyClicks(form->MaskEdit1, QStringLiteral("01012020"));
        // The edited state matters: Escape in this field then means OK, while the next test
        // presses it in Edit1 and gets Cancel.
        QVERIFY(form->MaskEdit1->isModified());
        QTest::keyClick(form->MaskEdit1, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(!form->isVisible());
        QVERIFY(drop_->logMessages().contains(QStringLiteral("SCANNING - \"OK\" button pressed")));
        // OK without a scan leaves no zip but still writes the result file, whose first line is
        // the typed date.
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")).value(0), QStringLiteral("01/01/2020"));
    }

    void escapeElsewherePressesCancel() {
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Edit1->setFocus();
        // A file for Cancel to delete, which proves below that Cancel's handler ran.
        drop_->writeBytes(QStringLiteral("SCANNED.TIF"), "x");
        QTest::keyClick(form->Edit1, Qt::Key_Escape);
        QVERIFY(!form->isVisible());
        QVERIFY(!drop_->logMessages().contains(QStringLiteral("SCANNING - \"OK\" button pressed")));
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.TIF")));
        QVERIFY(drop_->exists(QStringLiteral("scanme.ok")));
    }

    void enterMovesToTheNextField() {
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Edit1->setFocus();
        // Return acts like Tab here: it must not press a default button and close the window.
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QVERIFY(form->isVisible());
        QCOMPARE(QApplication::focusWidget(), form->MaskEdit1);
        form->close();
    }

    void dateKeysAndSpin() {
        auto form = open();
        // 2024 is a leap year, so one day after 28/02 is 29/02 and the next step crosses into
        // March; two steps down come back the same way.
        form->MaskEdit1->setText(QStringLiteral("28/02/2024"));
        QTest::keyClick(form->MaskEdit1, Qt::Key_Plus);
        QCOMPARE(form->MaskEdit1->text(), QStringLiteral("29/02/2024"));
        // The equals key counts as plus, so Shift is not needed on keyboards where both share a
        // key.
        QTest::keyClick(form->MaskEdit1, Qt::Key_Equal);
        QCOMPARE(form->MaskEdit1->text(), QStringLiteral("01/03/2024"));
        QTest::keyClick(form->MaskEdit1, Qt::Key_Minus);
        QTest::keyClick(form->MaskEdit1, Qt::Key_Minus);
        QCOMPARE(form->MaskEdit1->text(), QStringLiteral("28/02/2024"));
        emit form->SpinButton1->UpClick();
        QCOMPARE(form->MaskEdit1->text(), QStringLiteral("29/02/2024"));
        // A step from an empty date gives no date: the result line keeps the blanks of the mask
        // between its slashes.
        form->MaskEdit1->clear();
        emit form->SpinButton1->DownClick();
        QCOMPARE(form->resultLines().value(0), QStringLiteral("  /  /    "));
        form->close();
    }

    void pageCountKeysAndSpin() {
        auto form = open();
        // The count starts at 1. Plus gives 2, and three times minus gives 1, 0 and 0 again, so it
        // stops at zero.
        QTest::keyClick(form->MaskEdit2, Qt::Key_Plus);
        QCOMPARE(form->MaskEdit2->text(), QStringLiteral("2"));
        QTest::keyClick(form->MaskEdit2, Qt::Key_Minus);
        QTest::keyClick(form->MaskEdit2, Qt::Key_Minus);
        QTest::keyClick(form->MaskEdit2, Qt::Key_Minus);
        QCOMPARE(form->MaskEdit2->text(), QStringLiteral("0"));
        emit form->SpinButton3->UpClick();
        QCOMPARE(form->MaskEdit2->text(), QStringLiteral("1"));
        form->close();
    }

    void configureScannerReloadsTheSettings() {
        auto form = open();
        QVERIFY(!form->CheckBox4->isChecked());
        // Queued because the click on BitBtn2 does not return until the settings window has
        // closed.
        QTimer::singleShot(0, this, [] {
            auto* settings = qobject_cast<TConfigScanForm*>(QApplication::activeModalWidget());
            if (!settings)
                return;
            settings->DBCheckBox5->setChecked(true);  // Duplex
            settings->CheckBox1->setChecked(true);    // DeleteLastPage
            settings->DBComboBox1->setEditText(QStringLiteral("400"));
            settings->BitBtn1->click();
        });
        form->BitBtn2->click();
        QVERIFY(form->CheckBox4->isChecked());
        QVERIFY(form->ScannerSettings.DeleteLastPage);
        QCOMPARE(form->ScannerSettings.Resolution, 400);
        // The window's boxes are per scan: unticking one writes nothing back.
        form->CheckBox4->setChecked(false);
        form->close();
        QCOMPARE(wk::os::openSettings()->value(QStringLiteral("Duplex")).toInt(), 1);
    }

    void selectScannerUsesTheChooserOwnedByTheViewer() {
        QWidget* owner = nullptr;
        chooseScannersWith([&](QWidget* w) {
            owner = w;
            return std::nullopt;
        });
        auto form = open();
        form->BitBtn5->click();
        QCOMPARE(owner, static_cast<QWidget*>(form->ImageEnView2));
        form->close();
    }

    // While the scanners are listed and the source dialog is up, events run: a click on OK or
    // Cancel, the title bar's close, or another Select Scanner then must not end the window
    // (or start a second choice) under the choice in hand.
    void choosingAScannerKeepsTheWindowOpen_data() {
        QTest::addColumn<int>("action");
        QTest::newRow("OK") << 0;
        QTest::newRow("Cancel") << 1;
        QTest::newRow("close") << 2;
        QTest::newRow("Select Scanner again") << 3;
    }
    void choosingAScannerKeepsTheWindowOpen() {
        QFETCH(int, action);
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        installScanProgram(*drop_, QStringLiteral("one.tif"));
        // Declared before the chooser, whose code reaches the window through this variable, and
        // filled after it, because a window uses the chooser that was set when it was made.
        std::unique_ptr<TNewScanForm> form;
        int choices = 0;
        bool visibleAfterAction = false;
        chooseScannersWith([&](QWidget*) {
            ++choices;
            // The guard keeps a second choice from recursing; should one be let through, 'choices'
            // becomes 2 and the test fails.
            if (choices == 1) {
                switch (action) {
                    case 0:
                        form->BitBtn6->click();
                        break;
                    case 1:
                        form->TavroBitBtn7->click();
                        break;
                    case 2:
                        form->close();
                        break;
                    default:
                        form->BitBtn5->click();
                        break;
                }
                // Lets a closing that was merely put off take place, so it would show in the
                // visibility read next.
                QCoreApplication::processEvents();
                visibleAfterAction = form->isVisible();
            }
            return std::optional<QString>();
        });
        form = open();
        form->BitBtn1->click();  // a scanned page: OK is open to a click
        // Otherwise the click on OK in the first row would be refused for the button being off,
        // which proves nothing.
        QVERIFY(form->BitBtn6->isEnabled());
        form->BitBtn5->click();
        QVERIFY(visibleAfterAction);
        QVERIFY(form->isVisible());
        QCOMPARE(choices, 1);
        QVERIFY(!drop_->exists(QStringLiteral("scanme.ok")));
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QVERIFY(!drop_->logMessages().contains(QStringLiteral("SCANNING - \"OK\" button pressed")));
        // Once the choice is over the window closes as it always does.
        form->TavroBitBtn7->click();
        QVERIFY(!form->isVisible());
        QVERIFY(drop_->exists(QStringLiteral("scanme.ok")));
    }

    void theChosenScannerReachesTheScanProgram() {
        const QByteArray saved = qgetenv("SANE_DEFAULT_DEVICE");
        // Cleared so that the value the program reports can come from the choice alone.
        qunsetenv("SANE_DEFAULT_DEVICE");
        // Writes the variable without a line end, so the comparison below is exact.
        drop_->writeProgram(
            QStringLiteral("VAZUVURID.EXE"),
            QStringLiteral("printf '%s' \"$SANE_DEFAULT_DEVICE\" > \"$DROP/device\""));
        chooseScannersWith(
            [](QWidget*) { return std::optional<QString>(QStringLiteral("test:1")); });
        auto form = open();
        // The choice has to come before the scan: the program inherits it through its environment.
        form->BitBtn5->click();
        form->BitBtn1->click();
        QCOMPARE(drop_->readBytes(QStringLiteral("device")), QByteArray("test:1"));
        QVERIFY(
            drop_->logMessages().contains(QStringLiteral("SCANNING - scanner chosen : test:1")));
        form->close();
        qputenv("SANE_DEFAULT_DEVICE", saved);
        // qputenv with an empty value would leave the variable set but empty, so one that was not
        // set is removed again.
        if (saved.isEmpty()) {
            qunsetenv("SANE_DEFAULT_DEVICE");
        }
    }

    // ---- Panels ----

    void panelsFollowTheScreen() {
        auto form = open();
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // The expected value is worked out from the same screen with the rules' own functions, so
        // the test is not tied to one screen size.
        QCOMPARE(form->panelScalePercent(),
                 wk::scanning::panelScale(wk::scanning::screenPercent(screen)));
        // A known scale to measure from, since the starting one depends on the screen.
        form->scalePanels(100);
        const QRect base = form->BitBtn1->geometry();
        const int height = form->Panel1->height();
        QStyleOptionButton option;
        // Takes the check box's font and state into the option; the style works out the tick box
        // from it, so it is filled again after the scale has changed.
        option.initFrom(form->CheckBox5);
        const int tickAt100 =
            form->CheckBox5->style()
                ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, form->CheckBox5)
                .width();
        form->scalePanels(150);
        option.initFrom(form->CheckBox5);
        // The tick box grows with its caption.
        QVERIFY(form->CheckBox5->style()
                    ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, form->CheckBox5)
                    .width() > tickAt100);

        // From 100 to 150 is a factor of 3/2, in whole numbers: an x of 10 goes to 15, and an odd
        // 11 goes to 16.
        QCOMPARE(form->BitBtn1->geometry(), QRect(base.x() * 3 / 2, base.y() * 3 / 2,
                                                  base.width() * 3 / 2, base.height() * 3 / 2));
        QCOMPARE(form->Panel1->height(), height * 3 / 2);
        // The panel's font grows ahead of the window's own, so the scale reaches the panels and
        // not the whole window alike.
        QVERIFY(form->BitBtn6->font().pointSizeF() > form->font().pointSizeF());
        form->close();
    }

    // ---- Page tools ----

    void pagingAndRotateWriteBack() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        installScanProgram(*drop_, QStringLiteral("three.tif"));
        auto form = open();
        form->BitBtn1Click();
        form->SpinButton2DownClick();  // on page 1: nothing
        QCOMPARE(form->pageIndex(), 0);
        form->SpeedButton7->click();
        QCOMPARE(form->pageCounterText(), QStringLiteral("Page 2\r of 3"));
        // Kept for comparison after the turn has been saved and the page has been left and shown
        // again.
        const QImage second = form->ImageEnView2->image();
        form->SpeedButton4->click();  // rotate left
        QCOMPARE(form->ImageEnView2->image().size(), QSize(160, 120));
        form->SpinButton2UpClick();
        form->SpinButton2UpClick();  // on the last page: nothing
        QCOMPARE(form->pageIndex(), 2);
        QCOMPARE(rgb(form->ImageEnView2->image()), rgb(page(120, 160, 3)));
        form->SpeedButton8->click();
        // Coming back from page 3, the second page is still turned, so rotating wrote it to the
        // scan.
        QCOMPARE(rgb(form->ImageEnView2->image()), rgb(wk::imaging::rotateLeft(second)));
        form->SpeedButton8->click();
        QCOMPARE(rgb(form->ImageEnView2->image()), rgb(page(120, 160, 1)));
        QCOMPARE(form->pageCount(), 3);
        form->SpeedButton11->click();  // invert page 1
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 0)),
                 rgb(wk::imaging::invert(page(120, 160, 1))));
        // Writing a page back must not move the view or change the page count.
        QCOMPARE(form->pageCounterText(), QStringLiteral("Page 1\r of 3"));
        form->close();
    }

    void toolsBeforeAnyScanDoNothing() {
        auto form = open();
        // The handlers are called directly, past the buttons, and each must return without a page,
        // a message or a change.
        form->SpeedButton4Click();
        form->SpeedButton11Click();
        form->SpinButton2UpClick();
        form->SpinButton2DownClick();
        QVERIFY(!form->ImageEnView2->hasImage());
        QCOMPARE(form->pageCount(), 0);
        QVERIFY(prompts().prompts().isEmpty());
        form->close();
    }

    void zooms() {
        // The page is 2480 pixels wide so that fitting it to the width gives a zoom far from 100.
        writeScan(*drop_, QStringLiteral("wide.tif"), 1, QSize(2480, 40));
        installScanProgram(*drop_, QStringLiteral("wide.tif"));
        auto form = open();
        form->BitBtn1Click();
        QVERIFY(form->SpeedButton10->isChecked());
        QCOMPARE(form->ImageEnView2->zoom(), 100.0);  // a scan run leaves the zoom
        // Each press takes 5 off: 20 presses from 100 would reach 0, but the zoom stops at 5.
        for (int i = 0; i < 20; ++i)
            form->SpeedButton3->click();
        QCOMPARE(form->ImageEnView2->zoom(), 5.0);
        QVERIFY(!form->SpeedButton10->isChecked());
        form->ImageEnView2->resize(626, 300);
        form->SpeedButton10->click();
        QVERIFY(form->SpeedButton10->isChecked());
        // Page width zoom is view width over page width: 626 / 2480 x 100 is about 25.24. The
        // tolerance covers rounding in the division.
        QVERIFY(qAbs(form->ImageEnView2->zoom() - 626.0 / 2480.0 * 100.0) < 1e-9);
        form->SpeedButton10->click();  // released: the zoom stays
        QVERIFY(!form->SpeedButton10->isChecked());
        QVERIFY(qAbs(form->ImageEnView2->zoom() - 25.24) < 0.01);
        form->SpeedButton9->click();
        QVERIFY(form->ImageEnView2->autoFit());
        const double fitted = form->ImageEnView2->zoom();
        // Zooming in starts from the fitted value, adds 5 and ends the fit, so both fit buttons
        // come up.
        form->SpeedButton2->click();
        QVERIFY(!form->ImageEnView2->autoFit());
        QVERIFY(!form->SpeedButton9->isChecked());
        QVERIFY(!form->SpeedButton10->isChecked());
        QCOMPARE(form->ImageEnView2->zoom(), fitted + 5);
        form->close();
    }

    void crop_data() {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("No keeps the page") << Answer::No;
        QTest::newRow("Yes crops and writes back") << Answer::Yes;
    }
    void crop() {
        QFETCH(Answer, answer);
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->BitBtn1Click();
        // The whole file is kept, so a No can be checked byte for byte.
        const QByteArray before = drop_->readBytes(QStringLiteral("SCAN.TIF"));
        form->ImageEnView2Click();  // scroll mode: nothing
        form->SpeedButton16->click();
        QCOMPARE(form->ImageEnView2->mouseMode(), TScanPageView::Select);
        form->ImageEnView2Click();  // no selection yet: nothing
        QVERIFY(prompts().prompts().isEmpty());
        // Set directly in place of a mouse drag; the rectangle is in pixels of the page, as the
        // copy below shows.
        form->ImageEnView2->setSelection(QRect(10, 20, 50, 40));
        prompts().queue(answer);
        form->ImageEnView2Click();
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().text, QStringLiteral("Crop Image ?"));
        // Select mode and the frame end with either answer, so a frame that was refused is not
        // offered again.
        QCOMPARE(form->ImageEnView2->mouseMode(), TScanPageView::Scroll);
        QVERIFY(!form->ImageEnView2->hasSelection());
        if (answer == Answer::No) {
            QCOMPARE(drop_->readBytes(QStringLiteral("SCAN.TIF")), before);
        } else {
            const QImage cut =
                wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 0);
            QCOMPARE(rgb(cut), rgb(page(120, 160, 1).copy(10, 20, 50, 40)));
            QCOMPARE(wk::imaging::tiffPageCount(drop_->path(QStringLiteral("SCAN.TIF"))), 2);
        }
        form->close();
    }

    // Crop without a mouse: the arrows move a frame, Shift and the arrows size it, Enter
    // asks to crop, Escape leaves select mode without closing the window. The viewer shows
    // that it has the focus.
    void cropWithTheKeys() {
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        installScanProgram(*drop_, QStringLiteral("one.tif"));
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->BitBtn1Click();
        TScanPageView* view = form->ImageEnView2;
        // Taken before the viewer has the focus, to compare with the picture that includes the
        // ring.
        const QImage unfocused = view->viewport()->grab().toImage();
        // The shortcut is sent to whatever has the focus after the scan, and it moves the focus to
        // the viewer.
        QTest::keySequence(QApplication::focusWidget(),
                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
        QCOMPARE(view->mouseMode(), TScanPageView::Select);
        QCOMPARE(QApplication::focusWidget(), view);
        QVERIFY(view->viewport()->grab().toImage() != unfocused);  // the focus ring

        // The first arrow makes a frame when there is none yet; the ones after it move it.
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(view->hasSelection());
        const QRect first = view->selection();
        QVERIFY(view->image().rect().contains(first));
        QTest::keyClick(view, Qt::Key_Right);
        QVERIFY(view->selection().left() > first.left());
        QCOMPARE(view->selection().size(), first.size());
        const QRect moved = view->selection();
        QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
        // Sizing holds the top-left corner and moves the right or bottom edge.
        QCOMPARE(view->selection().topLeft(), moved.topLeft());
        QVERIFY(view->selection().width() > moved.width());
        QTest::keyClick(view, Qt::Key_Up, Qt::ShiftModifier);
        QVERIFY(view->selection().height() < moved.height());
        // Moving never takes the frame off the page.
        for (int i = 0; i < 200; ++i) {
            // 200 presses exceed the page width of 120, so the frame reaches the left edge even at
            // one pixel a press.
            QTest::keyClick(view, Qt::Key_Left);
        }
        QCOMPARE(view->selection().left(), 0);
        const QRect chosen = view->selection();

        prompts().queue(Answer::Yes);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().text, QStringLiteral("Crop Image ?"));
        QCOMPARE(view->image().size(), chosen.size());
        QCOMPARE(view->mouseMode(), TScanPageView::Scroll);

        form->SpeedButton16Click();
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(view->hasSelection());
        // Escape is taken by the viewer here and must not travel on to the window, where it means
        // Cancel.
        QTest::keyClick(view, Qt::Key_Escape);
        QCOMPARE(view->mouseMode(), TScanPageView::Scroll);
        QVERIFY(!view->hasSelection());
        QVERIFY(form->isVisible());
        QCOMPARE(prompts().prompts().size(), 1);
        form->close();
    }

    // OK pressed while a page edit waits on its question (the box lets the click through):
    // nothing is handed back until the edit has ended, and then the edited page goes back.
    void okWaitsForAPageEdit() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        installScanProgram(*drop_, QStringLiteral("two.tif"));
        auto form = open();
        form->BitBtn1Click();
        form->SpeedButton16->click();
        form->ImageEnView2->setSelection(QRect(10, 20, 50, 40));
        prompts().queue(Answer::Yes);
        // The click lands while the crop question is open. It does nothing then: no log line, no
        // zip, and the window stays.
        prompts().whileAsking = [&](const wk::ui::Prompt&) { form->BitBtn6->click(); };
        form->ImageEnView2Click();
        QVERIFY(form->isVisible());
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.ZIP")));
        QVERIFY(!drop_->logMessages().contains(QStringLiteral("SCANNING - \"OK\" button pressed")));
        form->BitBtn6->click();
        QVERIFY(!form->isVisible());
        const QImage sent =
            wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCANNED.TIF")), 0);
        // What was sent is the cropped page, so the edit was saved before the hand-back.
        QCOMPARE(rgb(sent), rgb(page(120, 160, 1).copy(10, 20, 50, 40)));
    }

    void selectionByMouseAsksOnRelease() {
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        installScanProgram(*drop_, QStringLiteral("one.tif"));
        auto form = open();
        form->BitBtn1Click();
        form->SpeedButton16Click();
        prompts().queue(Answer::No);
        QWidget* surface = form->ImageEnView2->viewport();
        // Starts 40 pixels up and left of the centre, so the drag of 30 pixels ends short of the
        // centre and stays in the view.
        const QPoint origin = surface->rect().center() - QPoint(40, 40);
        QTest::mousePress(surface, Qt::LeftButton, {}, origin);
        // Built by hand because a move sent by QTest carries no held button, and here the left
        // button has to be down as in a real drag.
        QMouseEvent move(QEvent::MouseMove, origin + QPoint(30, 30),
                         surface->mapToGlobal(origin + QPoint(30, 30)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(surface, &move);
        // The release ends the drag and asks by itself; no click handler is called here.
        QTest::mouseRelease(surface, Qt::LeftButton, {}, origin + QPoint(30, 30));
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(form->ImageEnView2->mouseMode(), TScanPageView::Scroll);
        form->close();
    }

    // ---- Keys of the page tools ----

    void toolKeys_data() {
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QString>("tool");  // its hint
        QTest::newRow("Ctrl++") << QKeySequence(Qt::CTRL | Qt::Key_Plus) << "Zoom In";
        QTest::newRow("Ctrl+=") << QKeySequence(Qt::CTRL | Qt::Key_Equal) << "Zoom In";
        QTest::newRow("Ctrl+-") << QKeySequence(Qt::CTRL | Qt::Key_Minus) << "Zoom Out";
        QTest::newRow("Ctrl+0") << QKeySequence(Qt::CTRL | Qt::Key_0) << "Zoom Whole Page";
        QTest::newRow("Ctrl+9") << QKeySequence(Qt::CTRL | Qt::Key_9) << "Zoom Page Width";
        QTest::newRow("Ctrl+L") << QKeySequence(Qt::CTRL | Qt::Key_L) << "Rotate Left";
        QTest::newRow("Ctrl+R") << QKeySequence(Qt::CTRL | Qt::Key_R) << "Rotate Right";
        QTest::newRow("Ctrl+I") << QKeySequence(Qt::CTRL | Qt::Key_I) << "Invert Image";
        QTest::newRow("Ctrl+Shift+C")
            << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C) << "Crop Image";
        QTest::newRow("Alt+Left") << QKeySequence(Qt::ALT | Qt::Key_Left) << "Previous Page";
        QTest::newRow("Alt+Right") << QKeySequence(Qt::ALT | Qt::Key_Right) << "Next Page";
    }

    // Each key presses its tool, and only that one, whichever field has the focus; the
    // tooltip names the key.
    void toolKeys() {
        QFETCH(QKeySequence, key);
        QFETCH(QString, tool);
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QHash<QString, int> pressed;
        for (QToolButton* b : form->ToolStrip->findChildren<QToolButton*>()) {
            // The button is captured by value, because the loop variable changes; the counter is
            // shared by the tools and is cleared for each field.
            connect(b, &QToolButton::clicked, this,
                    [&pressed, b] { ++pressed[b->accessibleName()]; });
        }
        QToolButton* button = nullptr;
        for (QToolButton* b : form->ToolStrip->findChildren<QToolButton*>()) {
            if (b->accessibleName() == tool)
                button = b;
        }
        QVERIFY(button);
        // The hint is followed by the key in brackets, so the tooltip begins with the name, a
        // blank and an opening bracket.
        QVERIFY2(button->toolTip().startsWith(tool + QStringLiteral(" (")),
                 qPrintable(button->toolTip()));
        // Some of these fields handle keys of their own, such as plus and minus in the date and
        // page count, and must not swallow the tools' keys.
        for (QWidget* field :
             std::initializer_list<QWidget*>{form->Edit1, form->MaskEdit1, form->CategoryCombo,
                                             form->MaskEdit2, form->ImageEnView2}) {
            pressed.clear();
            field->setFocus();
            // Sent to the widget that really has the focus, which can be another than 'field'
            // where that passes its focus on.
            QTest::keySequence(QApplication::focusWidget(), key);
            // Comparing the whole table shows both halves: this tool once and no other.
            QCOMPARE(pressed, (QHash<QString, int>{{tool, 1}}));
        }
        form->close();
    }

    // The keys act on the scan: pages turn, a page turns and is written back, and the zoom
    // changes.
    void toolKeysWork() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        installScanProgram(*drop_, QStringLiteral("three.tif"));
        auto form = open();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->BitBtn1Click();
        form->Edit1->setFocus();
        // The keys are sent from a text field throughout, so they must work without the viewer
        // having the focus.
        QTest::keySequence(form->Edit1, QKeySequence(Qt::ALT | Qt::Key_Right));
        QCOMPARE(form->pageIndex(), 1);
        QTest::keySequence(form->Edit1, QKeySequence(Qt::CTRL | Qt::Key_L));
        // Index 1 is the page with seed 2, and it is read from the file, not from the view.
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 1)),
                 rgb(wk::imaging::rotateLeft(page(120, 160, 2))));
        QTest::keySequence(form->Edit1, QKeySequence(Qt::ALT | Qt::Key_Left));
        QCOMPARE(form->pageIndex(), 0);
        form->ImageEnView2->setZoom(100);
        QTest::keySequence(form->Edit1, QKeySequence(Qt::CTRL | Qt::Key_Minus));
        QCOMPARE(form->ImageEnView2->zoom(), 95.0);
        form->close();
    }

    // No tool key is one the window's fields or its own keys use: no button has it as its
    // Alt key, and sent straight to each control that takes the focus, none claims it
    // before the shortcuts (ShortcutOverride) nor does anything with it.
    void toolKeysCollideWithNothing() {
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        installScanProgram(*drop_, QStringLiteral("one.tif"));
        // With a users.txt the notification controls are visible and so are among the widgets
        // tried below.
        drop_->writeRequest(QStringLiteral("users.txt"), {QStringLiteral("Dr Who")});
        auto form = open();
        form->BitBtn1Click();
        QList<QKeySequence> keys;
        for (QAction* a : form->ToolStrip->actions())
            keys += a->shortcuts();
        // Eleven keys, the same number as toolKeys_data has rows: a key added to a tool has to be
        // added there too.
        QCOMPARE(keys.size(), 11);
        // A set drops duplicates, so equal sizes mean that no key is used twice.
        QCOMPARE(QSet<QKeySequence>(keys.cbegin(), keys.cend()).size(), keys.size());
        QList<QKeySequence> ownKeys;
        for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
            ownKeys.append(QKeySequence::mnemonic(b->text()));
        // What the keys could change.
        auto state = [&form] {
            // The lists taken before and after a key are compared as text, so a moved cursor or a
            // changed selection shows as well as a changed word.
            QStringList out;
            for (QLineEdit* e : form->findChildren<QLineEdit*>())
                out << e->text() << QString::number(e->cursorPosition()) << e->selectedText();
            for (QComboBox* c : form->findChildren<QComboBox*>())
                out << QString::number(c->currentIndex()) << c->currentText();
            for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
                out << QString::number(b->isChecked());
            out << QString::number(form->ImageEnView2->zoom())
                << QString::number(form->ImageEnView2->horizontalScrollBar()->value())
                << QString::number(form->ImageEnView2->verticalScrollBar()->value())
                << QString::number(form->pageIndex()) << QString::number(form->isVisible());
            return out;
        };
        form->ImageEnView2->setZoom(400);  // room to scroll
        // A key sent by the test goes to the shortcuts first: with the tools' keys off, it
        // shows what the control itself would do with it.
        for (QAction* a : form->ToolStrip->actions())
            a->setEnabled(false);
        for (const QKeySequence& key : keys) {
            QVERIFY2(!ownKeys.contains(key), qPrintable(key.toString()));
            // The tools' shortcuts are single chords, so the first element is the whole key.
            const QKeyCombination combination = key[0];
            for (QWidget* w : form->findChildren<QWidget*>()) {
                // Widgets that cannot take the focus, or are not shown, get no keys from the user.
                if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(form.get()))
                    continue;
                const QString where =
                    key.toString() + QStringLiteral(" in ") + w->metaObject()->className();
                // Qt sends this event to the focused widget before it tries the shortcuts;
                // accepting it would keep the key for the widget and the tool would not fire.
                QKeyEvent override(QEvent::ShortcutOverride, combination.key(),
                                   combination.keyboardModifiers());
                QApplication::sendEvent(w, &override);
                QVERIFY2(!override.isAccepted(), qPrintable(where));
                // Taken anew for each widget, so a change is blamed on the right one.
                const QStringList before = state();
                QKeyEvent press(QEvent::KeyPress, combination.key(),
                                combination.keyboardModifiers());
                QApplication::sendEvent(w, &press);
                QVERIFY2(state() == before, qPrintable(where));
            }
        }
        form->close();
    }
};

QTEST_MAIN(TestNewScan)
#include "tst_newscan.moc"
