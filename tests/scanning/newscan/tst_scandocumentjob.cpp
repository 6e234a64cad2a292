// The scan document request's work without its window: the request and its lists, the scan
// program's runs, the scan file's pages, OK's hand-back, Cancel and the result file. The
// pauses take no time; the scan program is a small script run for real.

#include "core/log.h"
#include "platform/imaging/imageops.h"
#include "platform/imaging/multipagetiff.h"
#include "platform/os/settingsstore.h"
#include "platform/text/ansitext.h"
#include "scanning/scandocumentjob.h"
#include "tests/scanning/newscan/scanfixtures.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffread.h"

#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>

using wk::scanning::ScanDocumentJob;
using wk::scanning::ScanDocumentOpening;
using wk::test::containsInOrder;
using wk::test::DropFolder;
using wk::test::TestServices;
using wk::ui::Answer;
using namespace wk::test::scanfixtures;

namespace {

// Serves log lines whose tail varies, such as a system's error text; lines known in full are
// compared whole instead. An empty log gives false, so a negated check also passes when nothing
// was logged at all.
bool anyStartsWith(const QStringList& log, const QString& start) {
    return std::any_of(log.cbegin(), log.cend(),
                       [&](const QString& l) { return l.startsWith(start); });
}

}  // namespace

// Each test function, and each data row of one, runs between init and cleanup with its own drop
// folder and services, so files, log lines, prompts and launches counted in a test are that test's
// alone. Tests make a job with job(), or with scanned() when they need one that already holds
// pages, then check the drop folder, the recorded prompts and the log.
class TestScanDocumentJob : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;
    // Made anew by init. The scan file, the lists, the result files, the scan program's script and
    // the log lines the tests read back are all reached through it.
    std::unique_ptr<DropFolder> drop_;
    // Built after drop_ and released before it. Holds the scripted prompts, the recorded program
    // launches and the clock that adds up pauses.
    std::unique_ptr<TestServices> services_;

    // Each call makes a new job over the same services and folder. What a job remembers of its
    // scan run is lost with it, so tests that go on to edit or hand back scanned pages keep the
    // pointer, while those that check only files or log use a temporary.
    std::unique_ptr<ScanDocumentJob> job() {
        return std::make_unique<ScanDocumentJob>(services_->services());
    }
    wk::test::PromptScript& prompts() { return services_->prompts(); }
    // The launches recorded so far, in order. A run refused before its launch adds nothing, which
    // is how tests tell "not started" from "started and failed".
    const QStringList& commandLines() { return services_->programs().commandLines(); }

    // A job whose scan run has left the scan file made of 'source'.
    std::unique_ptr<ScanDocumentJob> scanned(const QString& source) {
        // The source must already be in the drop folder, so callers write it before calling this.
        installScanProgram(*drop_, source);
        auto scanning = job();
        // QVERIFY leaves by a bare return, which cannot compile in a function that returns a
        // value. A failed run therefore only warns here, and the caller's own checks have to catch
        // it.
        if (!scanning->runScanProgram(QStringLiteral("1"), {}, false, false)) {
            qWarning("the scan run left no scan file");
        }
        return scanning;
    }

private slots:
    void initTestCase() {
        // Must come before init first opens the settings, because QSettings takes up a new path
        // only for objects made afterwards. The clearing in init is then meant to touch the
        // temporary directory and not the settings of whoever runs the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    // Runs before every data row too, so the clock's sum of pauses starts from nothing each time.
    // The readRequest test relies on this when it expects exactly 500.
    void init() {
        drop_ = std::make_unique<DropFolder>();
        services_ = std::make_unique<TestServices>(TestServices::Time::Instant, Answer::Yes);
        // The log is one instance for the whole process and many checks read its lines back, so it
        // is switched on before any job is made.
        wk::ActivityLog::instance().setEnabled(true);
        // Settings outlive a test's services. Without this the scanner picked in
        // theChosenScannerGoesWithTheLaunchOnly, or the "300 dpi" stored by
        // storedResolutionNotWhole, would reach the command lines and environments of later tests.
        wk::os::openSettings()->clear();
    }
    // Undoes init in reverse order: the services go while the folder is still there. Jobs are
    // local to the tests, so they have already gone by now. QtTest calls this after a failed test
    // as well.
    void cleanup() {
        services_.reset();
        drop_.reset();
    }

    // ---- The request ----

    void readRequest_data() {
        QTest::addColumn<QStringList>("request");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("notes");
        // With only one line in the request the caption falls back to "Patient".
        QTest::newRow("name only") << QStringList{"Smith, John"} << "Smith, John"
                                   << "Patient" << false;
        QTest::newRow("caption, third line ignored")
            << QStringList{"Smith, John", "Patient:", "ignored"} << "Smith, John"
            << "Patient:" << false;
        QTest::newRow("notes") << QStringList{"Jones", "NOTES"} << "Jones"
                               << "NOTES" << true;
        // Notes mode needs the second line to be exactly "NOTES"; in lower case the same word is
        // just a caption.
        QTest::newRow("lower case notes") << QStringList{"Jones", "notes"} << "Jones"
                                          << "notes" << false;
        // An empty second line is still a line: it replaces the default, so the caption is empty
        // and not "Patient".
        QTest::newRow("empty second line") << QStringList{"Jones", ""} << "Jones"
                                           << "" << false;
    }
    void readRequest() {
        QFETCH(QStringList, request);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, notes);
        drop_->writeRequest(QStringLiteral("scanme.msg"), request);
        const ScanDocumentOpening opening = job()->readRequest();
        QCOMPARE(opening.request.name, name);
        QCOMPARE(opening.request.caption, caption);
        QCOMPARE(opening.request.notesMode(), notes);
        // No users.txt or scantype.txt was written, so both lists are unset. That differs from a
        // list that was there but could not be read, which comes back set and empty.
        QVERIFY(!opening.users);
        QVERIFY(!opening.types);
        QVERIFY(opening.knownScanTypes.isEmpty());
        QVERIFY(!drop_->exists(QStringLiteral("scanme.msg")));
        // The request is given time to settle before it is read.
        QCOMPARE(services_->instantClock()->paused(), 500);
        // The whole log is compared, so an extra line or a changed order fails. The request is
        // logged as read before it is logged as deleted.
        QCOMPARE(drop_->logMessages(), QStringList({"SCANNING - NewScanForm displayed",
                                                    "SCANNING - information read from scanme.msg",
                                                    "SCANNING - scanme.msg deleted",
                                                    "SCANNING - scanner settings loaded"}));
    }

    void missingRequestReadsAsEmpty() {
        // No scanme.msg has been written. The name stays empty, the caption keeps its default and
        // the absence is not logged as an error.
        const ScanDocumentOpening opening = job()->readRequest();
        QCOMPARE(opening.request.name, QString());
        QCOMPARE(opening.request.caption, QStringLiteral("Patient"));
        QVERIFY(!anyStartsWith(drop_->logMessages(), QStringLiteral("SCANNING - ERROR")));
    }

    void eightBitAndLongLists() {
        // Windows-1252 bytes: e9 is "é"; 10,000 users, some empty.
        drop_->writeBytes(QStringLiteral("scanme.msg"),
                          QByteArray("Ren\xe9 M\xfcller\r\n\r\nmore\r\n"));
        QByteArray users;
        // Every hundredth user, from index 0 on, is an empty line: 100 of the 10,000. They must
        // keep their places, so the size below is still 10,000 and index 100 is an empty string.
        for (int i = 0; i < 10000; ++i)
            users += (i % 100 == 0 ? QByteArray() : "User \xe9" + QByteArray::number(i)) + "\r\n";
        drop_->writeBytes(QStringLiteral("users.txt"), users);
        QByteArray types;
        // The number is appended at run time. Digits written straight after \xe9 in the literal
        // would be read as part of the hex escape.
        for (int i = 0; i < 10000; ++i)
            types += "Type \xe9" + QByteArray::number(i) + "\r\n";
        drop_->writeBytes(QStringLiteral("scantype.txt"), types);
        const ScanDocumentOpening opening = job()->readRequest();
        QCOMPARE(opening.request.name, QStringLiteral("René Müller"));
        QCOMPARE(opening.request.caption, QString());  // an empty second line replaces it
        QVERIFY(opening.users);
        QCOMPARE(opening.users->size(), 10000);
        QCOMPARE(opening.users->at(1), QStringLiteral("User é1"));
        QCOMPARE(opening.users->at(100), QString());
        QVERIFY(opening.types);
        QCOMPARE(opening.types->size(), 10000);
        // The types are joined with a bar before, between and after them, so the first and the
        // last are enclosed like the rest. The newScanTypes rows use the same form.
        QVERIFY(opening.knownScanTypes.startsWith(QStringLiteral("|Type é0|Type é1|")));
        QVERIFY(opening.knownScanTypes.endsWith(QStringLiteral("|Type é9999|")));
        // The request and both lists are taken from the folder once read, so that none of them is
        // offered to the next request.
        for (const char* gone : {"scanme.msg", "users.txt", "scantype.txt"})
            QVERIFY2(!drop_->exists(QString::fromLatin1(gone)), gone);
    }

    // A list that cannot be read is taken all the same (it would be offered again to the
    // next request otherwise) and the failure is logged; the window shows it empty.
    void unreadableListIsTakenAndLogged_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("bytes");
        // The second line is one byte over the longest line allowed. The good first line does not
        // save the list: it comes back with nothing in it.
        const QByteArray longLine = "first\r\n" + QByteArray(wk::text::kMaxLineBytes + 1, 'x');
        QTest::newRow("users") << "users.txt" << longLine;
        QTest::newRow("types") << "scantype.txt" << longLine;
        // Each line is short, so here it is the amount that is refused: 100,000 lines of 8 bytes,
        // 800,000 bytes in all. The 10,000 lines of eightBitAndLongLists are still accepted.
        QTest::newRow("types, 100000 lines")
            << "scantype.txt" << QByteArray("Letter\r\n").repeated(100000);
        // 3,145,728 line ends and nothing else, so no single line is too long.
        QTest::newRow("users, 3 MB") << "users.txt" << QByteArray(3 * 1024 * 1024, '\n');
    }
    void unreadableListIsTakenAndLogged() {
        QFETCH(QString, list);
        QFETCH(QByteArray, bytes);
        drop_->writeRequest(QStringLiteral("scanme.msg"), {QStringLiteral("Smith")});
        drop_->writeBytes(list, bytes);
        const ScanDocumentOpening opening = job()->readRequest();
        // Both branches are members of opening, so the reference binds to the chosen one without a
        // copy and stays valid as long as opening does.
        const std::optional<QStringList>& got =
            list == QLatin1String("users.txt") ? opening.users : opening.types;
        // Set but empty: the window learns that a list was sent, though none of its lines could be
        // used.
        QVERIFY(got);
        QVERIFY(got->isEmpty());
        QVERIFY(!drop_->exists(list));
        QVERIFY(anyStartsWith(drop_->logMessages(),
                              QStringLiteral("SCANNING - ERROR - %1 not read - ").arg(list)));
        // A bad list does not spoil the request that came with it.
        QCOMPARE(opening.request.name, QStringLiteral("Smith"));
    }

    void oldScanFilesGo() {
        for (const char* old : {"SCAN.TIF", "SCANNED.TIF", "SCANNED.ZIP"})
            drop_->writeBytes(QString::fromLatin1(old), "old");
        drop_->writeBytes(QStringLiteral("scanme.msg"), "Smith\r\n");
        job()->removeOldScanFiles();
        for (const char* old : {"SCAN.TIF", "SCANNED.TIF", "SCANNED.ZIP"})
            QVERIFY2(!drop_->exists(QString::fromLatin1(old)), old);
        // The request lies in the same folder as the old scans and must survive their removal, or
        // there would be nothing left to read.
        QVERIFY(drop_->exists(QStringLiteral("scanme.msg")));
    }

    // A stale scan in another spelling goes too: a scan run that writes nothing must not
    // find it and hand it back as this patient's document.
    void staleScanInAnotherSpellingGoes_data() {
        // The spellings are separate files where the file system tells case apart. Removing only
        // the one called SCAN.TIF would leave the others to be found later.
        QTest::addColumn<QStringList>("spellings");
        QTest::newRow("scan.tif beside SCAN.TIF") << QStringList{"SCAN.TIF", "scan.tif"};
        QTest::newRow("scan.tif alone") << QStringList{"scan.tif"};
        QTest::newRow("three spellings") << QStringList{"Scan.Tif", "scan.tif", "SCAN.TIF"};
    }
    void staleScanInAnotherSpellingGoes() {
        QFETCH(QStringList, spellings);
        for (const QString& name : spellings) {
            // Each is a real one-page scan, so a file left behind would be accepted as a good
            // result by the run below and not be turned down as unreadable.
            writeScan(*drop_, name, 1);
        }
        auto scanning = job();
        scanning->removeOldScanFiles();
        for (const QString& name : spellings) {
            QVERIFY2(!drop_->exists(name), qPrintable(name));
        }
        // The program succeeds but writes nothing, so a scan found after this run could only be a
        // stale one.
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"), "exit 0");
        QVERIFY(!scanning->runScanProgram(QStringLiteral("1"), {}, false, false));
        QVERIFY(scanning->scanFileName().isEmpty());
        QVERIFY(!scanning->holdsScannedPages());
    }

    void storedResolutionNotWhole() {
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"), QStringLiteral("exit 0"));
        wk::os::openSettings()->setValue(QStringLiteral("Resolution"), QStringLiteral("300 dpi"));
        auto scanning = job();
        const wk::scanning::StoredScannerSettings stored = scanning->readScannerSettings();
        // The text is not read as far as its digits go: "300 dpi" gives 200, not 300. 200 is also
        // what default settings send, as theCommandLineDoesNotCarryDeleteLastPage shows.
        QCOMPARE(stored.settings.Resolution, 200);
        QVERIFY(drop_->logMessages().contains(
            QStringLiteral("SCANNING - ERROR - stored scanner resolution \"300 dpi\" is not a "
                           "whole number - 200 used")));
        // False because the program leaves no scan file. The run is made only for its command
        // line, which must carry the replaced resolution and not the stored text.
        QVERIFY(!scanning->runScanProgram(QStringLiteral("1"), stored.settings, false, false));
        QVERIFY(commandLines().value(0).endsWith(QStringLiteral(" 1 200 N N N N N N N N N")));
    }

    // ---- Scan runs ----

    void missingScanProgram() {
        // The check for the program comes before any launch: the user is told, the answer is no
        // and no command line is recorded. The null stands for the window the prompt would belong
        // to.
        QVERIFY(!job()->mayScan(nullptr));
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().text,
                 QStringLiteral("Missing VAZUVURID.EXE - please contact Tavro !"));
        QVERIFY(commandLines().isEmpty());
        // The button press is the whole log: a missing program is told to the user but leaves no
        // line of its own.
        QCOMPARE(drop_->logMessages(),
                 QStringList{QStringLiteral("SCANNING - \"Scan Pages\" button pressed")});
    }

    void scanRunRunsTheProgramForTheChoices() {
        // Three pages, so that the page count and the picture of the last page show that this
        // file, and no other, was taken as the scan.
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        installScanProgram(*drop_, QStringLiteral("three.tif"));
        wk::scanning::TScannerSettings settings;
        settings.Resolution = 300;
        // ADF and the two true arguments of runScanProgram are the three things switched on here,
        // and they account for the three Y among the nine flags. With default settings and two
        // false arguments all nine are N.
        settings.ADF = true;
        auto scanning = job();
        QVERIFY(scanning->mayScan(nullptr));
        // A job names no scan file until a run has left one, even after mayScan has agreed.
        QVERIFY(scanning->scanFileName().isEmpty());
        QVERIFY(scanning->runScanProgram(QStringLiteral("4"), settings, true, true));
        // The recorded command line keeps the c:\corbeck paths, whereas the script itself is
        // handed the real path in the drop folder, which the args.txt check below proves.
        QCOMPARE(commandLines(),
                 QStringList{QStringLiteral(
                     "c:\\corbeck\\VAZUVURID.EXE c:\\corbeck\\SCAN.TIF 4 300 Y N N N Y Y N N N")});
        // No scanner chosen: the launch's environment names none.
        QCOMPARE(services_->programs().environments().value(0), QStringList());
        // The installed script leaves its arguments in args.txt, one to a line, so the first line
        // is the scan file it was told to write.
        const QStringList args = QString::fromUtf8(drop_->readBytes(QStringLiteral("args.txt")))
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(args.value(0), drop_->path(QStringLiteral("SCAN.TIF")));
        // The job reports the name in lower case although the program was given SCAN.TIF. Both
        // spellings have to lead to the same file, which loadPage then opens.
        QCOMPARE(scanning->scanFileName(), QStringLiteral("c:\\corbeck\\scan.tif"));
        QVERIFY(scanning->holdsScannedPages());
        int count = 0;
        // loadPage counts from 0 and the fixture's pages from 1, so index 2 is compared with page
        // 3. The second argument receives the number of pages in the file, not the index.
        QCOMPARE(rgb(scanning->loadPage(2, &count)), rgb(page(120, 160, 3)));
        QCOMPARE(count, 3);
        QCOMPARE(drop_->logMessages(),
                 QStringList({"SCANNING - \"Scan Pages\" button pressed",
                              "SCANNING - running VAZUVURID.EXE",
                              "SCANNING - completed VAZUVURID.EXE", "SCANNING - found SCAN.TIF"}));
    }

    void theChosenScannerGoesWithTheLaunchOnly() {
        // The variable is taken out of the test's own environment first. Otherwise a value set on
        // the machine could reach the script and look like the chosen scanner.
        const QByteArray saved = qgetenv("SANE_DEFAULT_DEVICE");
        qunsetenv("SANE_DEFAULT_DEVICE");
        // The script writes down the device it sees. printf '%s' adds no line end, so the file can
        // be compared with the bare name.
        drop_->writeProgram(
            QStringLiteral("VAZUVURID.EXE"),
            QStringLiteral("printf '%s' \"$SANE_DEFAULT_DEVICE\" > \"$DROP/device\""));
        auto scanning = job();
        scanning->rememberScanner(QStringLiteral("test:1"));
        QCOMPARE(scanning->chosenScanner(), QStringLiteral("test:1"));
        // The pick holds for later requests too.
        QCOMPARE(job()->chosenScanner(), QStringLiteral("test:1"));
        // The result is not checked, because this script never writes a scan file.
        scanning->runScanProgram(QStringLiteral("1"), {}, false, false);
        QCOMPARE(drop_->readBytes(QStringLiteral("device")), QByteArray("test:1"));
        QCOMPARE(services_->programs().environments().value(0),
                 QStringList{QStringLiteral("SANE_DEFAULT_DEVICE=test:1")});
        // The choice goes into the launched program's environment only. Setting it in this process
        // would carry it into everything started later.
        QVERIFY(qgetenv("SANE_DEFAULT_DEVICE").isEmpty());
        QVERIFY(
            drop_->logMessages().contains(QStringLiteral("SCANNING - scanner chosen : test:1")));
        if (!saved.isEmpty())
            qputenv("SANE_DEFAULT_DEVICE", saved);
    }

    // What the scan program's end says, with or without a scan file left.
    void scanProgramOutcomes_data() {
        // The body of a shell script run as the scan program. $1 is the scan file it is asked to
        // write and $DROP is the drop folder, where the test has put one.tif.
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("leavesScan");
        QTest::addColumn<QStringList>("said");     // lines after "completed VAZUVURID.EXE"
        QTest::addColumn<QStringList>("notSaid");  // lines that must not be there
        const QString cancelled = QStringLiteral("SCANNING - scan cancelled by the user");
        const QString crashed =
            QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE did not end normally");
        const QString found = QStringLiteral("SCANNING - found SCAN.TIF");
        // An exit code of 0 without a scan file is not an error: none of the usual lines follows
        // "completed".
        QTest::newRow("writes nothing")
            << "exit 0" << false << QStringList{} << QStringList{crashed, cancelled, found};
        QTest::newRow("no scanner")
            << "exit 3" << false
            << QStringList{"SCANNING - ERROR - VAZUVURID.EXE ended with code 3 - no scanner was "
                           "found, or it could not be opened"}
            << QStringList{crashed, cancelled, found};
        // What the program writes to its error output is logged line by line after the exit code.
        // The shell's printf turns \033 into an escape byte, which must reach the log as "?" so
        // that terminal codes are not carried into it.
        QTest::newRow("no scanner, saying why")
            << "printf 'no scanner found\\n\\033[1mplease check the cable\\n' >&2; exit 3" << false
            << QStringList{"SCANNING - ERROR - VAZUVURID.EXE ended with code 3 - no scanner was "
                           "found, or it could not be opened",
                           "SCANNING - VAZUVURID.EXE wrote: no scanner found",
                           "SCANNING - VAZUVURID.EXE wrote: ?[1mplease check the cable"}
            << QStringList{crashed, cancelled, found};
        QTest::newRow("feeder empty")
            << "exit 5" << false
            << QStringList{"SCANNING - ERROR - VAZUVURID.EXE ended with code 5 - the document "
                           "feeder was empty"}
            << QStringList{crashed, cancelled, found};
        // A code without a known meaning is logged with its number alone, without the word ERROR
        // and without an explanation.
        QTest::newRow("a code it never gives")
            << "exit 42" << false << QStringList{"SCANNING - VAZUVURID.EXE ended with code 42"}
            << QStringList{crashed, cancelled, found};
        // The shell kills itself with a signal, so there is no exit code to report. That is logged
        // as not ending normally, with no code.
        QTest::newRow("crashes") << "kill -SEGV $$" << false << QStringList{crashed}
                                 << QStringList{cancelled, found};
        // Only %1 is filled in by arg(); the shell's $1 is left alone. The pages scanned before
        // the user cancelled are still taken, so both lines are expected, in this order.
        QTest::newRow("cancelled by the user")
            << QStringLiteral("cp \"$DROP/one.tif\" \"$1\"\nexit %1")
                   .arg(wk::scanning::kScanProgramCancelled)
            << true << QStringList{cancelled, found} << QStringList{crashed};
        QTest::newRow("scanned") << "cp \"$DROP/one.tif\" \"$1\"\nexit 0" << true
                                 << QStringList{found} << QStringList{crashed, cancelled};
        // Whether there is a scan depends on the file left, not on the exit code: code 4 is logged
        // as an error, yet the page is found and kept.
        QTest::newRow("scanned, failed")
            << "cp \"$DROP/one.tif\" \"$1\"\nexit 4" << true
            << QStringList{"SCANNING - ERROR - VAZUVURID.EXE ended with code 4 - the scan failed",
                           found}
            << QStringList{crashed, cancelled};
        QTest::newRow("scanned, page chain loops")
            << "cp \"$DROP/one.tif\" \"$1\"\nexit 7" << true << QStringList{found}
            << QStringList{crashed, cancelled};
        // Even a crash does not lose a readable scan file: the crash is logged first, then the
        // file is found.
        QTest::newRow("scanned, then crashes")
            << "cp \"$DROP/one.tif\" \"$1\"\nkill -SEGV $$" << true << QStringList{crashed, found}
            << QStringList{cancelled};
    }
    void scanProgramOutcomes() {
        QFETCH(QString, body);
        QFETCH(bool, leavesScan);
        QFETCH(QStringList, said);
        QFETCH(QStringList, notSaid);
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"), body);
        auto scanning = job();
        QCOMPARE(scanning->runScanProgram(QStringLiteral("1"), {}, false, false), leavesScan);
        // The return value, the scan file's name and holdsScannedPages must agree after every
        // outcome, since the window may go by any of them.
        QCOMPARE(scanning->scanFileName().isEmpty(), !leavesScan);
        QCOMPARE(scanning->holdsScannedPages(), leavesScan);
        // The run only logs. Telling the user is left to a separate call, tellRunProblem.
        QVERIFY(prompts().prompts().isEmpty());
        const QStringList log = drop_->logMessages();
        // Other lines may stand between the expected ones; only their order after "completed" is
        // fixed. Lines that must be absent are looked for in the whole log below.
        QVERIFY(containsInOrder(log, QStringList{"SCANNING - completed VAZUVURID.EXE"} + said));
        for (const QString& line : notSaid)
            QVERIFY2(!log.contains(line), qPrintable(line));
        if (leavesScan) {
            int count = 0;
            // Throws when the file cannot be read, so it proves that the scan can be opened and
            // not just that it exists.
            scanning->loadPage(0, &count);
            QCOMPARE(count, 1);
        }
    }

    void programThatCannotStartIsLogged() {
        // A directory by the program's name cannot be run.
        QDir(drop_->root()).mkpath(QStringLiteral("VAZUVURID.EXE"));
        QVERIFY(!job()->runScanProgram(QStringLiteral("1"), {}, false, false));
        const QStringList log = drop_->logMessages();
        // "completed" is logged even when the start failed, so it marks the end of the attempt.
        // The error line is what tells the two cases apart.
        QVERIFY(containsInOrder(
            log, {"SCANNING - running VAZUVURID.EXE", "SCANNING - completed VAZUVURID.EXE"}));
        QVERIFY(anyStartsWith(
            log, QStringLiteral("SCANNING - ERROR - VAZUVURID.EXE could not be started (error ")));
    }

    // Asked to end while the scan program runs: the work stops with the application's end,
    // and nothing after it is logged as a failure.
    void quitDuringTheScanStopsTheWork() {
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        // The script copies the page and then stays alive for a second, so the quit asked for at
        // its start arrives while the program is still running.
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"),
                            QStringLiteral("cp \"$DROP/one.tif\" \"$1\"\nsleep 1"));
        services_->programs().onStart = [this](const QString&) {
            services_->lifetime().requestQuit();
        };
        auto scanning = job();
        // The end of the application comes out as an exception and not as false, so callers cannot
        // take it for a scan that merely failed and carry on.
        QVERIFY_THROWS_EXCEPTION(wk::ApplicationEnding,
                                 scanning->runScanProgram(QStringLiteral("1"), {}, false, false));
        const QStringList log = drop_->logMessages();
        // Nothing follows "running": no "completed", no error and no "found", although the script
        // copies a file.
        QCOMPARE(log.last(), QStringLiteral("SCANNING - running VAZUVURID.EXE"));
        QVERIFY(scanning->scanFileName().isEmpty());
        // Once the application is ending no scan program starts.
        services_->programs().onStart = {};
        // Unlike the interrupted run, this one returns false without throwing. The count below
        // stays at 1 because it is refused before the launch.
        QVERIFY(!scanning->runScanProgram(QStringLiteral("1"), {}, false, false));
        QCOMPARE(commandLines().size(), 1);
    }

    // A later scan run that fails or leaves a file that cannot be read never takes the
    // pages scanned before: they are put back, logged and told; a good run replaces them.
    void laterRunKeepsTheEarlierPages_data() {
        // "-" is needed because an empty array already has a meaning here: a scan file with no
        // bytes in it.
        QTest::addColumn<QByteArray>("left");  // what the second run leaves; "-": nothing
        QTest::addColumn<bool>("kept");
        // The length is passed because the data holds a zero byte; built from the pointer alone,
        // the array would stop there after two bytes.
        QTest::newRow("random bytes") << QByteArray("\x13\x9a\x00\xffGIF?\x42\x42\x01", 12) << true;
        // A TIFF header whose only directory has no entries: no page at all.
        QTest::newRow("zero-page TIFF")
            << QByteArray("II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14) << true;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("no file") << QByteArray("-") << true;
        // The first column is not used in this row: kept is tested first, and false makes the
        // second run leave three.tif.
        QTest::newRow("a good new scan") << QByteArray() << false;
    }
    void laterRunKeepsTheEarlierPages() {
        QFETCH(QByteArray, left);
        QFETCH(bool, kept);
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        auto scanning = scanned(QStringLiteral("two.tif"));
        // Taken before the second run, to show later that the earlier scan was put back byte for
        // byte and not rebuilt from its pages.
        const QByteArray earlier = drop_->readBytes(QStringLiteral("SCAN.TIF"));
        QVERIFY(!earlier.isEmpty());
        if (!kept) {
            writeScan(*drop_, QStringLiteral("three.tif"), 3);
            installScanProgram(*drop_, QStringLiteral("three.tif"));
        } else if (left == "-") {
            // Whatever stands at the scan file's place when the program starts, nothing is there
            // when it ends.
            drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"), QStringLiteral("rm -f \"$1\""));
        } else {
            drop_->writeBytes(QStringLiteral("bad.bin"), left);
            installScanProgram(*drop_, QStringLiteral("bad.bin"));
        }
        // True for the failed runs as well: the result says whether the job has pages to show, and
        // the earlier ones count.
        QVERIFY(scanning->runScanProgram(QStringLiteral("1"), {}, false, false));
        int count = 0;
        scanning->loadPage(0, &count);
        // The two scans differ in length so that the count alone tells them apart: 2 means the
        // earlier pages came back, 3 that the new ones replaced them.
        QCOMPARE(count, kept ? 2 : 3);
        if (kept) {
            QCOMPARE(drop_->readBytes(QStringLiteral("SCAN.TIF")), earlier);
        }
        const QStringList log = drop_->logMessages();
        const bool logged = anyStartsWith(
            log,
            QStringLiteral("SCANNING - ERROR - SCAN.TIF left by VAZUVURID.EXE cannot be read"));
        QCOMPARE(logged, kept);
        // The run only noted the problem; this call shows it and then forgets it. The second call
        // below must therefore add no prompt, and after a good run even the first shows none.
        scanning->tellRunProblem(nullptr);
        QCOMPARE(prompts().prompts().size(), kept ? 1 : 0);
        if (kept) {
            QVERIFY(prompts().prompts().first().text.contains(
                QStringLiteral("The pages scanned before are kept.")));
        }
        // Told once; nothing left aside.
        scanning->tellRunProblem(nullptr);
        QCOMPARE(prompts().prompts().size(), kept ? 1 : 0);
        // The earlier scan is set aside during a run under a name holding "kept". Hidden files are
        // searched too, so a copy left behind by either outcome would be found.
        QCOMPARE(
            QDir(drop_->root()).entryList({QStringLiteral("*kept*")}, QDir::Files | QDir::Hidden),
            QStringList{});
    }

    // ---- The scan file's pages ----

    void dropLastPage_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("left");
        QTest::newRow("three pages") << 3 << 2;
        QTest::newRow("one page is kept") << 1 << 1;
    }
    void dropLastPage() {
        QFETCH(int, pages);
        QFETCH(int, left);
        writeScan(*drop_, QStringLiteral("source.tif"), pages);
        auto scanning = scanned(QStringLiteral("source.tif"));
        // Returns the number of pages before the drop: 3 when two are left, and 1 when the only
        // page stays. A result of 1 therefore means that nothing was removed.
        QCOMPARE(scanning->dropLastPage(), pages);
        QCOMPARE(wk::imaging::tiffPageCount(drop_->path(QStringLiteral("SCAN.TIF"))), left);
        // Logged exactly when the page is kept; a real drop must not produce this line.
        QCOMPARE(drop_->logMessages().contains(
                     QStringLiteral("SCANNING - SCAN.TIF has only one page - it is kept")),
                 pages == 1);
        // The first page must be untouched by the change to the end of the chain. The null shows
        // that the page count is optional for loadPage.
        QCOMPARE(rgb(scanning->loadPage(0, nullptr)), rgb(page(120, 160, 1)));
    }

    // Dropping the last page is the window's business: the scan program is not told.
    void theCommandLineDoesNotCarryDeleteLastPage() {
        drop_->writeProgram(QStringLiteral("VAZUVURID.EXE"), QStringLiteral("exit 0"));
        wk::scanning::TScannerSettings settings;
        settings.DeleteLastPage = true;
        job()->runScanProgram(QStringLiteral("1"), settings, false, false);
        // The setting is on, yet all nine flags are N, the same ending as with default settings.
        QVERIFY(commandLines().value(0).endsWith(QStringLiteral(" 1 200 N N N N N N N N N")));
    }

    void editedPagesAreWrittenBack() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        auto scanning = scanned(QStringLiteral("three.tif"));
        // A quarter turn swaps the page's sides, so the page written back does not have the size
        // of the one it replaces.
        const QImage turned = wk::imaging::rotateLeft(page(120, 160, 2));
        scanning->writeEditedPage(1, turned, QStringLiteral("rotated page"));
        // Read from the file itself and not through the job, so a picture merely kept in memory
        // would not pass.
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 1)),
                 rgb(turned));
        // A 50 by 40 piece cut from the page at (10, 20), much smaller than the 120 by 160
        // original, so a page left as it was cannot match.
        const QImage cropped = page(120, 160, 1).copy(10, 20, 50, 40);
        scanning->writeCroppedPage(0, cropped, nullptr);
        QCOMPARE(rgb(wk::imaging::loadTiffPage(drop_->path(QStringLiteral("SCAN.TIF")), 0)),
                 rgb(cropped));
        // Both writes replaced a page in its place: none was added at the end and none was lost.
        QCOMPARE(wk::imaging::tiffPageCount(drop_->path(QStringLiteral("SCAN.TIF"))), 3);
        QVERIFY(prompts().prompts().isEmpty());
    }

    void pagesBeforeAnyScanAreNotWritten() {
        // A scan file of another run is there, but this request scanned nothing.
        writeScan(*drop_, QStringLiteral("SCAN.TIF"), 1);
        const QByteArray before = drop_->readBytes(QStringLiteral("SCAN.TIF"));
        auto scanning = job();
        // Without a run of its own the job ignores both writes silently. Going by the file's
        // presence alone would change a scan that belongs to someone else.
        scanning->writeEditedPage(0, page(10, 10, 1), QStringLiteral("rotated page"));
        scanning->writeCroppedPage(0, page(10, 10, 1), nullptr);
        QCOMPARE(drop_->readBytes(QStringLiteral("SCAN.TIF")), before);
        QVERIFY(!scanning->holdsScannedPages());
    }

    // A page that cannot be written: an edit is logged, a crop also shown.
    void pageWriteFailures() {
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        auto scanning = scanned(QStringLiteral("one.tif"));
        // Spoilt after the run, so the job still believes it holds pages and really tries to
        // write; a job without a scan would skip the write and log nothing.
        drop_->writeBytes(QStringLiteral("SCAN.TIF"), "GIF89a not a tiff");
        // The last argument is used only in the log line, where it names the edit that was lost.
        scanning->writeEditedPage(0, page(10, 10, 1), QStringLiteral("inverted page"));
        QVERIFY(anyStartsWith(
            drop_->logMessages(),
            QStringLiteral("SCANNING - ERROR - inverted page not written to SCAN.TIF - ")));
        QVERIFY(prompts().prompts().isEmpty());
        // The same failure again, this time for a crop. The log line and the prompt open with the
        // same words; in the prompt a blank line follows them.
        scanning->writeCroppedPage(0, page(10, 10, 1), nullptr);
        QVERIFY(anyStartsWith(drop_->logMessages(),
                              QStringLiteral("SCANNING - ERROR - the cropped page cannot be "
                                             "written to SCAN.TIF - ")));
        QCOMPARE(prompts().prompts().size(), 1);
        QVERIFY(prompts().prompts().first().text.startsWith(
            QStringLiteral("the cropped page cannot be written to SCAN.TIF\n\n")));
        // An unreadable scan is reported by an exception, so a caller of loadPage has to be ready
        // to catch it.
        QVERIFY_THROWS_EXCEPTION(std::exception, scanning->loadPage(0, nullptr));
    }

    // ---- Describing the document ----

    void newScanTypes_data() {
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("isNew");
        const QString two = QStringLiteral("|Scanned Letter|Referral Letter|");
        // With no list everything that is not empty counts as new, even a type the program offers
        // by itself.
        QTest::newRow("no list, built-in type") << ""
                                                << "Scanned Letter" << true;
        QTest::newRow("listed") << two << "Referral Letter" << false;
        // The type is looked for as plain text inside the joined list: "Letter" occurs in
        // "|Scanned Letter|" and so is not new, although no entry consists of that word alone.
        QTest::newRow("fragment counts as listed") << two << "Letter" << false;
        QTest::newRow("unlisted") << two << "Discharge Summary" << true;
        // An empty type is never new, with or without a list, so the user is not asked to add
        // nothing.
        QTest::newRow("empty") << two << "" << false;
        QTest::newRow("empty, no list") << ""
                                        << "" << false;
    }
    void newScanTypes() {
        QFETCH(QString, known);
        QFETCH(QString, type);
        QFETCH(bool, isNew);
        QCOMPARE(ScanDocumentJob::isNewScanType(known, type), isNew);
    }

    void addToListAsks_data() {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("Yes") << Answer::Yes;
        QTest::newRow("No") << Answer::No;
    }
    void addToListAsks() {
        QFETCH(Answer, answer);
        // Sets the answer that the next prompt gets, so it has to come before the call that asks.
        prompts().queue(answer);
        QCOMPARE(job()->confirmAddToList(nullptr), answer == Answer::Yes);
        QCOMPARE(prompts().prompts().size(), 1);
        QCOMPARE(prompts().prompts().first().text, QStringLiteral("Add to list ?"));
    }

    void steppedDate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("stepped");  // "-" for none
        // 2024 is a leap year, so the day after 28 February is the 29th; the next two rows cross
        // the month's end from there, forwards and backwards.
        QTest::newRow("leap day") << "28/02/2024" << 1 << "29/02/2024";
        QTest::newRow("month end") << "29/02/2024" << 1 << "01/03/2024";
        QTest::newRow("back") << "01/03/2024" << -1 << "29/02/2024";
        // The untouched date mask, with blanks for the digits, means that no date was entered. It
        // comes back unchanged and is not an error.
        QTest::newRow("empty mask stays") << "  /  /    " << -1 << "  /  /    ";
        // The mask is full but there is no 31 February: the result is unset and the text is logged
        // as it was typed.
        QTest::newRow("not a date") << "31/02/2024" << 1 << "-";
    }
    void steppedDate() {
        QFETCH(QString, text);
        QFETCH(int, days);
        QFETCH(QString, stepped);
        const std::optional<QString> got = job()->steppedDate(text, days);
        const QString errorLine =
            QStringLiteral("SCANNING - ERROR - \"%1\" is not a valid date").arg(text);
        if (stepped == QLatin1String("-")) {
            QVERIFY(!got);
            QCOMPARE(drop_->logMessages(), QStringList{errorLine});
        } else {
            // The word "none" stands in for a missing result, so a failure prints both values
            // instead of reading an unset optional.
            QCOMPARE(got.value_or(QStringLiteral("none")), stepped);
            QVERIFY(drop_->logMessages().isEmpty());
        }
    }

    // ---- OK ----

    void handBackZipsAndCopiesTheScan() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        auto scanning = scanned(QStringLiteral("two.tif"));
        // An old result in lower case, to show that a stale zip under another spelling does not
        // stand in the way of the new one.
        drop_->writeBytes(QStringLiteral("scanned.zip"), "from before");
        const QByteArray scan = drop_->readBytes(QStringLiteral("SCAN.TIF"));
        // Measured from here because the scan run may have paused on the same clock already.
        const std::int64_t pausedBefore = services_->instantClock()->paused();
        scanning->handBack(QStringLiteral("Scanned Letter"), false, QString());
        const ZipEntry zip = readZip(drop_->path(QStringLiteral("SCANNED.ZIP")));
        QCOMPARE(zip.count, 1);
        QCOMPARE(zip.name, QStringLiteral("SCAN.TIF"));
        QCOMPARE(zip.method, ZIP_CM_DEFLATE);
        QCOMPARE(zip.content, scan);
        // The zip is made under this name and renamed when finished, so SCANNED.ZIP does not
        // appear half written. After a good hand-back the temporary name is gone.
        QVERIFY(!drop_->exists(QStringLiteral("scanned.tmp")));
        QCOMPARE(drop_->readBytes(QStringLiteral("SCANNED.TIF")), scan);
        // OK copies the scan and does not move it, so the original stays in the folder.
        QVERIFY(drop_->exists(QStringLiteral("SCAN.TIF")));
        QVERIFY(!drop_->exists(QStringLiteral("scantype.new")));
        // The steps' pauses: after the zip, the old zip's removal, the rename and the copy.
        QCOMPARE(services_->instantClock()->paused() - pausedBefore, 4 * 150);
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - \"OK\" button pressed", "SCANNING - SCAN.TIF zipped to scanned.tmp",
             "SCANNING - scanned.tmp renamed to SCANNED.ZIP",
             "SCANNING - SCAN.TIF copied to SCANNED.TIF"}));
        QVERIFY(!anyStartsWith(drop_->logMessages(), QStringLiteral("SCANNING - ERROR")));
    }

    void handBackWithoutAScan() {
        // The type would be new to an empty list, but adding it was not agreed, so scantype.new
        // must not appear either.
        job()->handBack(QStringLiteral("Scanned Letter"), false, QString());
        for (const char* none : {"SCANNED.ZIP", "SCANNED.TIF", "scanned.tmp", "scantype.new"})
            QVERIFY2(!drop_->exists(QString::fromLatin1(none)), none);
        QCOMPARE(drop_->logMessages().last(), QStringLiteral("SCANNING - \"OK\" button pressed"));
    }

    void handBackAddsTheNewType_data() {
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("add");
        QTest::addColumn<QString>("written");
        const QString two = QStringLiteral("|Scanned Letter|Referral Letter|");
        QTest::newRow("no list, agreed") << ""
                                         << "Scanned Letter" << true << "Scanned Letter";
        QTest::newRow("unlisted, agreed")
            << two << "Discharge Summary" << true << "Discharge Summary";
        QTest::newRow("unlisted, not agreed") << two << "Discharge Summary" << false << "";
        // The user agreed to add a type and then chose a listed one. The type is checked against
        // the list again at hand-back, so the earlier agreement alone writes nothing.
        QTest::newRow("changed back to a listed one") << two << "Scanned Letter" << true << "";
        QTest::newRow("empty") << two << "" << true << "";
        // The accented letter must come back unchanged from the written file, so it is saved in
        // the encoding that readLines expects.
        QTest::newRow("eight-bit") << two << "Lettre reçue" << true << "Lettre reçue";
    }
    void handBackAddsTheNewType() {
        QFETCH(QString, known);
        QFETCH(QString, type);
        QFETCH(bool, add);
        QFETCH(QString, written);
        job()->handBack(type, add, known);
        // An empty expectation means that there is no file at all, not that there is an empty one.
        if (written.isEmpty()) {
            QVERIFY(!drop_->exists(QStringLiteral("scantype.new")));
        } else {
            QCOMPARE(wk::text::readLines(drop_->path(QStringLiteral("scantype.new"))),
                     QStringList{written});
        }
    }

    // Pages edited in place are handed back written out once without the bytes the edits
    // left unused, with the edits in them.
    void handBackCompactsEditedPages() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        auto scanning = scanned(QStringLiteral("three.tif"));
        const QImage turned = wk::imaging::rotateLeft(scanning->loadPage(1, nullptr));
        scanning->writeEditedPage(1, turned, QStringLiteral("rotated page"));
        // Page 2 is now written for the second time, so the file carries the unused bytes of both
        // its scanned and its rotated version.
        scanning->writeEditedPage(1, wk::imaging::invert(turned), QStringLiteral("inverted page"));
        const qint64 edited = QFileInfo(drop_->path(QStringLiteral("SCAN.TIF"))).size();
        scanning->handBack(QString(), false, QString());
        const QString handedBack = drop_->path(QStringLiteral("SCANNED.TIF"));
        QVERIFY(QFileInfo(handedBack).size() < edited);
        // compactTiff returns false when it finds nothing to take out, so this shows that the file
        // handed back has no unused bytes left.
        QVERIFY(!wk::imaging::compactTiff(handedBack));
        QCOMPARE(wk::imaging::tiffPageCount(handedBack), 3);
        QCOMPARE(rgb(wk::imaging::loadTiffPage(handedBack, 1)), rgb(wk::imaging::invert(turned)));
        // The zip and the copy must hold the same bytes, so the compacting has to happen before
        // the zip is made.
        QCOMPARE(readZip(drop_->path(QStringLiteral("SCANNED.ZIP"))).content,
                 drop_->readBytes(QStringLiteral("SCANNED.TIF")));
    }

    // A scan whose second page has a damaged directory: the pages from there on cannot be
    // shown, which is said and logged, and the scan handed back after an edit of page 1
    // still holds all three.
    void damagedPageIsSaidAndHandedBack() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        const QString source = drop_->path(QStringLiteral("three.tif"));
        // The file positions of the pages' directories in chain order; dirs[1] belongs to page 2.
        const QList<quint64> dirs = rawTiffChain(source);
        QCOMPARE(dirs.size(), 3);
        // Overwrites the tag number at the start of the entry, so page 2 no longer has a width
        // while its link to page 3 stays whole.
        QVERIFY(patchFile(source, tiffEntryPosition(source, dirs[1], TIFFTAG_IMAGEWIDTH),
                          QByteArray("\xfe\xff", 2)));
        auto scanning = scanned(QStringLiteral("three.tif"));
        // A bad page is told when the scan is shown, not during the run, which still succeeds
        // because page 1 can be read.
        scanning->scanShown(nullptr);
        QCOMPARE(prompts().prompts().size(), 1);
        const QString said = prompts().prompts().first().text;
        QVERIFY2(said.startsWith(QStringLiteral("Page 2 of the scan cannot be read")),
                 qPrintable(said));
        // The user is told the page and the reason without the real folder's path appearing in the
        // text.
        QVERIFY2(!said.contains(drop_->path(QString())), qPrintable(said));
        QVERIFY(drop_->logMessages().contains(
            QStringLiteral("SCANNING - WARNING - SCAN.TIF page 2 cannot be read - page 2 has no "
                           "picture size - it is kept in the scan with the pages after it")));

        const QImage turned = wk::imaging::rotateLeft(scanning->loadPage(0, nullptr));
        scanning->writeEditedPage(0, turned, QStringLiteral("rotated page"));
        scanning->handBack(QString(), false, QString());
        const QString handedBack = drop_->path(QStringLiteral("SCANNED.TIF"));
        // Counted by following the directories themselves, which works even though page 2 cannot
        // be read as a picture.
        const QList<quint64> chain = rawTiffChain(handedBack);
        QCOMPARE(chain.size(), 3);
        QCOMPARE(rgb(wk::imaging::loadTiffPage(handedBack, 0)), rgb(turned));
        QCOMPARE(readZip(drop_->path(QStringLiteral("SCANNED.ZIP"))).content,
                 drop_->readBytes(QStringLiteral("SCANNED.TIF")));
    }

    // A chain that loops back holds nothing beyond the pages shown: logged, not asked.
    void loopingChainIsOnlyLogged() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        // Points the third directory back to the first. The indexes count from 0, whereas the log
        // line below speaks of pages 3 and 1.
        QVERIFY(loopTiffChain(drop_->path(QStringLiteral("three.tif")), 2, 0));
        scanned(QStringLiteral("three.tif"))->scanShown(nullptr);
        QVERIFY(prompts().prompts().isEmpty());
        QVERIFY(drop_->logMessages().contains(
            QStringLiteral("SCANNING - SCAN.TIF - the page chain loops back from page 3 to page "
                           "1 - its 3 pages are the scan")));
    }

    // The last page dropped in place counts as an edit too.
    void handBackCompactsAfterTheLastPageWent() {
        writeScan(*drop_, QStringLiteral("three.tif"), 3);
        auto scanning = scanned(QStringLiteral("three.tif"));
        // Takes the page out of the chain but leaves its bytes in the file, which is why the file
        // handed back can be smaller than the edited one.
        scanning->dropLastPage();
        const qint64 edited = QFileInfo(drop_->path(QStringLiteral("SCAN.TIF"))).size();
        scanning->handBack(QString(), false, QString());
        const QString handedBack = drop_->path(QStringLiteral("SCANNED.TIF"));
        QVERIFY(QFileInfo(handedBack).size() < edited);
        QCOMPARE(wk::imaging::tiffPageCount(handedBack), 2);
    }

    // A scan nobody edited goes back byte for byte as the scan program wrote it, bytes it
    // left unused included (this old-style JPEG file has some).
    void handBackLeavesAnUneditedScanAsWritten() {
        // The fixture directory is a literal set by the build and joined to the name at compile
        // time. The copy keeps the original bytes, which a scan made by writeScan would not have.
        QVERIFY(QFile::copy(QStringLiteral(WK_TIFF_FIXTURES "/old-style-jpeg-compression.tif"),
                            drop_->path(QStringLiteral("ojpeg.tif"))));
        scanned(QStringLiteral("ojpeg.tif"))->handBack(QString(), false, QString());
        QCOMPARE(drop_->readBytes(QStringLiteral("SCANNED.TIF")),
                 drop_->readBytes(QStringLiteral("ojpeg.tif")));
    }

    void failedRenameIsLogged() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        auto scanning = scanned(QStringLiteral("two.tif"));
        // Something that cannot be deleted holds the result's name.
        QDir(drop_->root()).mkpath(QStringLiteral("SCANNED.ZIP/locked"));
        // The result's name is taken by a directory that is not empty, so neither a file deletion
        // nor a rename can clear it.
        scanning->handBack(QString(), false, QString());
        const QStringList log = drop_->logMessages();
        QVERIFY(containsInOrder(log, {"SCANNING - scanned.tmp renamed to SCANNED.ZIP",
                                      "SCANNING - SCAN.TIF copied to SCANNED.TIF"}));
        QVERIFY(anyStartsWith(
            log, QStringLiteral("SCANNING - ERROR - scanned.tmp not renamed to SCANNED.ZIP")));
        // The finished zip stays under its temporary name when it cannot be renamed, so it is not
        // lost.
        QVERIFY(drop_->exists(QStringLiteral("scanned.tmp")));
        // The copy goes back all the same.
        QCOMPARE(drop_->readBytes(QStringLiteral("SCANNED.TIF")),
                 drop_->readBytes(QStringLiteral("SCAN.TIF")));
    }

    void failedCopyIsLogged() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        auto scanning = scanned(QStringLiteral("two.tif"));
        // A non-empty directory again, this time under the copy's name. The zip is made before the
        // copy and has to come out whole.
        QDir(drop_->root()).mkpath(QStringLiteral("SCANNED.TIF/locked"));
        scanning->handBack(QString(), false, QString());
        const QStringList log = drop_->logMessages();
        QVERIFY(anyStartsWith(
            log, QStringLiteral("SCANNING - ERROR - SCAN.TIF not copied to SCANNED.TIF - ")));
        QVERIFY(readZip(drop_->path(QStringLiteral("SCANNED.ZIP"))).count == 1);
    }

    // A copy that was not made is never reported as made.
    void copyNotMadeIsNotReportedAsCopied_data() {
        QTest::addColumn<QString>("scan");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty scan file") << "empty"
                                         << "empty file";
        QTest::newRow("scan file is a FIFO") << "fifo"
                                             << "not a regular file";
    }
    void copyNotMadeIsNotReportedAsCopied() {
        QFETCH(QString, scan);
        QFETCH(QString, reason);
        if (scan == QLatin1String("fifo")) {
            // Opening a FIFO to read waits until somebody writes to it, and here nobody does. The
            // kind of file has to be checked before it is opened, or this test would hang.
            QVERIFY(::mkfifo(QFile::encodeName(drop_->path(QStringLiteral("SCAN.TIF"))).constData(),
                             0600) == 0);
        } else {
            drop_->writeBytes(QStringLiteral("SCAN.TIF"), QByteArray());
        }
        // No scan was run by this job, yet the copy is tried: hand-back goes by the file in the
        // folder, whereas page edits need a run of the job's own.
        job()->handBack(QString(), false, QString());
        const QStringList log = drop_->logMessages();
        QVERIFY2(log.contains(QStringLiteral("SCANNING - ERROR - SCAN.TIF not copied to "
                                             "SCANNED.TIF - ") +
                              reason),
                 qPrintable(log.join('\n')));
        QVERIFY(!log.contains(QStringLiteral("SCANNING - SCAN.TIF copied to SCANNED.TIF")));
        QVERIFY(!drop_->exists(QStringLiteral("SCANNED.TIF")));
    }

    // ---- Cancel ----

    void discardingAsksOnlyForScannedPages_data() {
        QTest::addColumn<bool>("scan");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("may");
        // The queued No is never used: with nothing to lose there is no question and leaving is
        // allowed.
        QTest::newRow("nothing scanned") << false << Answer::No << false << true;
        QTest::newRow("scanned, No") << true << Answer::No << true << false;
        QTest::newRow("scanned, Yes") << true << Answer::Yes << true << true;
    }
    void discardingAsksOnlyForScannedPages() {
        QFETCH(bool, scan);
        QFETCH(Answer, answer);
        QFETCH(bool, asked);
        QFETCH(bool, may);
        writeScan(*drop_, QStringLiteral("one.tif"), 1);
        // one.tif is in the folder in every row but is only the script's source, so it does not
        // count as scanned pages by itself.
        auto scanning = scan ? scanned(QStringLiteral("one.tif")) : job();
        prompts().queue(answer);
        QCOMPARE(scanning->mayDiscardScannedPages(nullptr), may);
        QCOMPARE(prompts().prompts().size(), asked ? 1 : 0);
        if (asked)
            QCOMPARE(prompts().prompts().first().text,
                     QStringLiteral("Discard the scanned pages ?"));
    }

    void discardScanRemovesTheScan() {
        writeScan(*drop_, QStringLiteral("two.tif"), 2);
        auto scanning = scanned(QStringLiteral("two.tif"));
        // The results of an earlier OK are planted in lower case; Cancel has to remove them along
        // with the scan.
        drop_->writeBytes(QStringLiteral("scanned.tif"), "x");
        drop_->writeBytes(QStringLiteral("scanned.zip"), "x");
        scanning->discardScan();
        for (const char* gone : {"SCAN.TIF", "scanned.tif", "SCANNED.ZIP"})
            QVERIFY2(!drop_->exists(QString::fromLatin1(gone)), gone);
        QVERIFY(!scanning->holdsScannedPages());
        // Only the scan's own names are removed; another TIFF in the folder stays.
        QVERIFY(drop_->exists(QStringLiteral("two.tif")));
    }

    // ---- The result ----

    void resultLines_data() {
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        const QStringList three{"01/02/2025", "Blood results", "Scanned Results"};
        QTest::newRow("no notification") << false << "Dr Brown" << three;
        // Notification without a recipient adds no fourth line, so the result never ends in an
        // empty one.
        QTest::newRow("notification to nobody") << true << "" << three;
        QTest::newRow("notification") << true << "Dr Brown" << three + QStringList{"Dr Brown"};
        // Each value takes one line of the result file, so a line break inside one would shift
        // those after it. The tab in "Blood\t results" becomes a space beside the one already
        // there, hence two; the break in "Scanned\n Results" goes without a space. The test
        // recognises this row by its name, which has to go on starting with "control".
        QTest::newRow("control characters typed")
            << true << "Dr\tBrown\r\n"
            << QStringList{"01/02/2025", "Blood  results", "Scanned Results", "Dr Brown"};
    }
    void resultLines() {
        QFETCH(bool, notify);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        // The last row's comment and type were typed with a tab and a pasted line break.
        const bool typedControls = QByteArray(QTest::currentDataTag()).startsWith("control");
        QCOMPARE(ScanDocumentJob::resultLines(
                     QStringLiteral("01/02/2025"),
                     typedControls ? QStringLiteral("Blood\t results") : "Blood results",
                     typedControls ? QStringLiteral("Scanned\n Results\x01") : "Scanned Results",
                     notify, to),
                 expected);
    }

    void commitResultWritesScanmeOk() {
        // The é is one byte, e9, in the file, and the expected line is built from that byte.
        const QStringList result{QStringLiteral("01/02/2025"), QStringLiteral("Caf\u00e9"),
                                 QStringLiteral("Scanned Letter")};
        job()->commitResult(result);
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")),
                 QStringList({"01/02/2025", QString::fromLatin1("Caf\xe9"), "Scanned Letter"}));
        QVERIFY(!drop_->exists(QStringLiteral("scanme.tok")));
        // The result is written and closed under scanme.tok and renamed last, so whoever waits for
        // scanme.ok does not find it half written.
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - closing scan form", "SCANNING - opening scanme.tok",
             "SCANNING - writing to scanme.tok", "SCANNING - written to scanme.tok",
             "SCANNING - closed scanme.tok", "SCANNING - renamed scanme.tok to scanme.ok"}));
    }

    void staleResultIsReplaced() {
        // A result that nobody has collected. It must neither block the rename nor mix its line
        // with the new ones; its removal is logged as an error and then as a success.
        drop_->writeRequest(QStringLiteral("scanme.ok"), {QStringLiteral("old")});
        job()->commitResult({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        QCOMPARE(lines(*drop_, QStringLiteral("scanme.ok")),
                 QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(containsInOrder(
            drop_->logMessages(),
            {"SCANNING - ERROR - scanme.ok still exists when should have been deleted",
             "SCANNING - managed to delete scanme.ok properly this time",
             "SCANNING - renamed scanme.tok to scanme.ok"}));
    }
};

// Runs without a display: the prompts are scripted, and the pages are QImages, which need no GUI
// application.
QTEST_GUILESS_MAIN(TestScanDocumentJob)
#include "tst_scandocumentjob.moc"
