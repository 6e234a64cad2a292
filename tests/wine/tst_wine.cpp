// The site's Windows programs under Debian's real Wine: each designed command line reaches
// the program exactly (GetCommandLineW), with its working folder, under the C, C.UTF-8
// and an ISO-8859-1 locale; what a failing program or Wine says reaches the day's log.
// The programs are small Windows programs built from tests/wine by mingw-w64; the prefix
// is made fresh for each CTest run (make-prefix.sh) and the drop folder is its c:\corbeck.

#include "core/log.h"
#include "core/transcription.h"
#include "platform/os/commandline.h"
#include "platform/os/dropfolder.h"
#include "platform/os/programrunner.h"
#include "platform/text/ansitext.h"
#include "scanning/scanrules.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <cerrno>

namespace {

// Folder holding the built test programs. It is empty when the variable is not set, which
// initTestCase takes as a reason to skip everything.
QString programsDir() {
    return qEnvironmentVariable("WK_WINE_PROGRAMS");
}

// Every character Windows-1252 can hold from the blank on, without the double quote
// (which the request's line cannot carry through the designed quoting unchanged).
QString everyWindows1252Character() {
    // Of the 224 bytes from 0x20 to 0xFF six are left out: the double quote and the five to which
    // Windows-1252 gives no character. The text therefore has 218 characters, starts with a blank
    // and contains a backslash, so careless trimming or escaping shows up in the comparisons.
    QByteArray bytes;
    for (int c = 0x20; c <= 0xFF; ++c) {
        if (c != '"' && c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D) {
            bytes.append(static_cast<char>(c));
        }
    }
    // Decoding through the application's own table gives the same characters that toAnsi must turn
    // back into bytes in requestTextReachesTheProgram.
    return wk::text::fromAnsi(bytes);
}

// What recordargs.c wrote about one start. A default Record, with everything empty, stands for a
// missing or cut-off file, so comparing its command line with the expected one fails.
struct Record {
    QString commandLine;
    QStringList arguments;
    QString folder;
};

Record readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Each item ends in a newline, so the split leaves an empty last entry: a program with two
    // arguments gives the line, "2", both arguments, the folder and "", six entries in all.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The two takeFirst calls below need entries to take; takeFirst must not be called on an empty
    // list.
    if (lines.size() < 3) {
        return {};
    }
    Record record;
    record.commandLine = lines.takeFirst();
    const int count = lines.takeFirst().toInt();
    // With the line and the count taken off, argument 0 is at index 0 and the folder at index
    // count. This holds as long as no argument contains a newline, which would shift the entries
    // after it.
    record.arguments = lines.mid(0, count);
    record.folder = lines.value(count);
    return record;
}

}  // namespace

// The tests share one real folder, drop_, the c:\corbeck of the Wine prefix. initTestCase settles
// it once, and init empties it before each data row; a test then copies in the programs it needs,
// runs a command line or a whole request, and reads back what the programs left there.
class TestWine : public QObject {
    Q_OBJECT

    QString drop_;

    // Puts a test program into the drop folder under a site program's name. The copy names its
    // record after its own file, so one source can play several programs. QFile::copy does not
    // overwrite, hence the removal first. A failing QVERIFY leaves only this helper: the test is
    // marked failed, but its caller carries on.
    void installProgram(const QString& name, const QString& source = QStringLiteral("recordargs")) {
        const QString target = drop_ + QLatin1Char('/') + name;
        QFile::remove(target);
        QVERIFY(QFile::copy(programsDir() + QLatin1Char('/') + source + QStringLiteral(".exe"),
                            target));
    }
    // Cuts only the last extension, as recordargs.c does at the last dot: SWITCH.EXE gives
    // SWITCH.record. Two programs that differ only in their extension would share a record.
    QString recordOf(const QString& name) const {
        return drop_ + QLatin1Char('/') + QFileInfo(name).completeBaseName() +
               QStringLiteral(".record");
    }
    // Changes this process's environment for programs started later to inherit. LOCPATH tells
    // glibc where to find the locales made for the run, and LC_ALL outranks LANG and the single
    // LC_ variables. init takes all three away again.
    void useLocale(const QString& locale) {
        qputenv("LOCPATH", qgetenv("WK_WINE_LOCALES"));
        qputenv("LC_ALL", locale.toLatin1());
        qputenv("LANG", locale.toLatin1());
    }

private slots:
    void initTestCase() {
        // QSKIP here skips every test of the class, so a machine without Wine reports skipped
        // tests and not failed ones.
        if (qEnvironmentVariableIsEmpty("WINEPREFIX") || programsDir().isEmpty()) {
            QSKIP("no Wine prefix made for this run (wine or mingw-w64 missing)");
        }
        // Must come before dropFolderRoot is asked: the comparison below expects the folder inside
        // the prefix, not one chosen through the environment.
        qunsetenv("WATCHKEEP_DROP_FOLDER");
        drop_ = wk::os::dropFolderRoot();
        QCOMPARE(drop_, qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/corbeck"));
        QVERIFY(QDir().mkpath(drop_));
        QVERIFY2(!wk::os::wineLauncher().isEmpty(), "wk-winlaunch.exe was not built");
        wk::ActivityLog::instance().setEnabled(true);
    }
    // Qt Test calls this before each data row. Without the removal, a record or .fail file from
    // the row before could pass for the result of the next one. Subfolders are left alone.
    void init() {
        QDir dir(drop_);
        for (const QString& name : dir.entryList(QDir::Files)) {
            QVERIFY(dir.remove(name));
        }
        qunsetenv("LOCPATH");
        qunsetenv("LC_ALL");
        qunsetenv("LANG");
    }

    // Seven command lines under three locales give 21 rows. An empty folder means that the program
    // is started without a stated working folder, and the folder check is then left out.
    void designedLinesArriveVerbatim_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("folder");
        const QString corbeck = QStringLiteral("c:\\corbeck");
        const QString name = everyWindows1252Character();
        wk::scanning::TScannerSettings settings;
        const QList<std::tuple<const char*, QString, QString, QString>> kinds = {
            {"transcription", "transcribeletter.exe", wk::windowsTranscribeCommandLine(name),
             corbeck},
            {"transcription, quotes", "transcribeletter.exe",
             wk::windowsTranscribeCommandLine(QStringLiteral("Anna \"Nan\" Smith")), corbeck},
            {"SWITCH.EXE set-up", "SWITCH.EXE", wk::switchSetupCommandLine(), QString()},
            {"SWITCH.EXE conversion", "SWITCH.EXE", wk::switchConvertCommandLine(), QString()},
            {"WMA2WAV.EXE", "WMA2WAV.EXE", wk::wma2wavCommandLine(), corbeck},
            {"WAV2WMA.exe", "WAV2WMA.exe",
             QStringLiteral("c:\\corbeck\\WAV2WMA.exe \"c:\\corbeck\\body0412.wav\" "
                            "\"c:\\corbeck\\body0412.wma\""),
             corbeck},
            {"VAZUVURID.EXE", "VAZUVURID.EXE",
             wk::scanning::scanCommandLine(QStringLiteral("1"), settings, true, false), corbeck},
        };
        // The locales differ in what they can encode: C promises no more than ASCII, UTF-8 holds
        // everything, and ISO-8859-1 lacks characters that Windows-1252 has, such as the euro
        // sign. A conversion through the locale on the way would damage the name in at least one
        // of them.
        for (const char* locale : {"C", "C.UTF-8", "en_US.ISO-8859-1"}) {
            for (const auto& [kind, program, line, folder] : kinds) {
                QTest::addRow("%s, %s", kind, locale)
                    << QString::fromLatin1(locale) << program << line << folder;
            }
        }
    }
    void designedLinesArriveVerbatim() {
        QFETCH(QString, locale);
        QFETCH(QString, program);
        QFETCH(QString, commandLine);
        QFETCH(QString, folder);
        installProgram(program);
        useLocale(locale);
        const wk::os::ProgramOutcome outcome = wk::os::runCommandLine(commandLine, folder);
        // Checked before the record, so that a failed start is reported as such. Exit code 0 also
        // shows that recordargs could create its record, as it returns 2 otherwise.
        QCOMPARE(outcome.startError, 0);
        QCOMPARE(outcome.exitCode, 0);
        const Record record = readRecord(recordOf(program));
        // The raw line is stricter than the arguments: "a" with and without quotes splits into the
        // same argument, so only this comparison notices requoting on the way.
        QCOMPARE(record.commandLine, commandLine);
        // Windows' own splitting of the line agrees with the one Watchkeep applies.
        QCOMPARE(record.arguments.mid(1), wk::os::splitWindowsCommandLine(commandLine).mid(1));
        if (!folder.isEmpty()) {
            QCOMPARE(record.folder, folder);
        }
    }

    // A transcription request as the practice system writes it (Windows-1252 bytes)
    // reaches the transcription program unchanged, whatever the session's locale.
    void requestTextReachesTheProgram_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line1");
        for (const char* locale : {"C", "C.UTF-8", "en_US.ISO-8859-1"}) {
            QTest::addRow("every character, %s", locale)
                << QString::fromLatin1(locale) << everyWindows1252Character();
            QTest::addRow("quotes, %s", locale)
                << QString::fromLatin1(locale) << u"Anna \"Nan\" Smith Zoë"_qs;
        }
    }
    // Follows a whole request: bytes in transcribeme.msg, serveTranscription, then the records of
    // both programs it runs. Both are installed because the test expects a record from each.
    void requestTextReachesTheProgram() {
        QFETCH(QString, locale);
        QFETCH(QString, line1);
        installProgram(QStringLiteral("transcribeletter.exe"));
        installProgram(QStringLiteral("WMA2WAV.EXE"));
        useLocale(locale);
        QFile request(drop_ + QStringLiteral("/transcribeme.msg"));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write(wk::text::toAnsi(line1) + "\r\n");
        // Closing flushes the buffered bytes. The QFile object lives until the end of the test, so
        // without this the request could still be empty when it is served.
        request.close();
        wk::test::TestServices services(wk::test::TestServices::Time::Instant);
        wk::serveTranscription(services, [] {});
        const Record record = readRecord(recordOf(QStringLiteral("transcribeletter.exe")));
        QCOMPARE(record.commandLine,
                 QStringLiteral("c:\\corbeck\\transcribeletter.exe \"c:\\corbeck\\body.wav\" "
                                "\"c:\\corbeck\\notes.wav\" \"") +
                     line1 + QLatin1Char('"'));
        // Argument 3 follows the program and the two WAV paths. Inner quotes only switch quoting
        // off and on: "Anna "Nan" Smith Zoë" arrives as the single argument Anna Nan Smith Zoë,
        // without them, so for that row only the raw line can be compared.
        if (!line1.contains(QLatin1Char('"'))) {
            QCOMPARE(record.arguments.value(3), line1);
        }
        QCOMPARE(readRecord(recordOf(QStringLiteral("WMA2WAV.EXE"))).commandLine,
                 wk::wma2wavCommandLine());
    }

    // What a failing Windows program wrote, and why Wine could not start one, reach the
    // day's log right after the failure line.
    void failuresAreExplainedInTheLog_data() {
        // The setup word picks the branch in the test; logged holds the lines expected between
        // "run" and "completed".
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("program fails")
            << "fails"
            << QStringList{"TRANSCRIPTION - ERROR - TranscribeLetter.exe failed - exit code 3",
                           "TRANSCRIPTION - TranscribeLetter.exe wrote: cannot open "
                           "c:\\corbeck\\body.wav"};
        // Error 193 is Windows' code for a bad executable format, and "Exec format error" is the
        // Unix text for the same condition. The %1 is a placeholder in the Windows message that
        // stays unfilled.
        QTest::newRow("not a program")
            << "broken"
            << QStringList{
                   "TRANSCRIPTION - ERROR - TranscribeLetter.exe could not be started - "
                   "Exec format error",
                   "TRANSCRIPTION - TranscribeLetter.exe wrote: wk-winlaunch: start "
                   "failed: error 193: Bad EXE format for %1."};
    }
    void failuresAreExplainedInTheLog() {
        QFETCH(QString, setup);
        QFETCH(QStringList, logged);
        // Installed for both rows, so that the transcription program is the only one set up to
        // fail.
        installProgram(QStringLiteral("WMA2WAV.EXE"));
        if (setup == QLatin1String("fails")) {
            installProgram(QStringLiteral("transcribeletter.exe"));
            // Declared inside the branch, so its destructor flushes and closes the file before the
            // request is served. The same goes for the broken program below.
            QFile reason(drop_ + QStringLiteral("/transcribeletter.fail"));
            QVERIFY(reason.open(QIODevice::WriteOnly));
            reason.write("cannot open c:\\corbeck\\body.wav\r\n");
        } else {
            QFile broken(drop_ + QStringLiteral("/transcribeletter.exe"));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // MZ is the signature that opens a Windows executable; nothing that follows it here is
            // a valid header.
            broken.write("MZ, but no program");
        }
        QFile request(drop_ + QStringLiteral("/transcribeme.msg"));
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.write("Smith\r\n");
        request.close();
        wk::test::TestServices services(wk::test::TestServices::Time::Instant);
        wk::serveTranscription(services, [] {});
        const QStringList log = wk::test::DropFolder::messagesIn(drop_);
        QVERIFY2(wk::test::containsInOrder(
                     log, QStringList{"TRANSCRIPTION - TranscribeLetter.exe run"} + logged +
                              QStringList{"TRANSCRIPTION - TranscribeLetter.exe completed"}),
                 qPrintable(log.join('\n')));
        // The request is still answered with OK, so the log is where the failure shows.
        QFile result(drop_ + QStringLiteral("/transcribeme.ok"));
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("OK\r\n"));
    }

    // A program stopped for hanging (the converter's time limit) is gone, not left
    // running behind the launcher.
    void aStoppedProgramIsGone() {
        // reqwriter plays a converter that takes 30 seconds. Its 200 characters and CR LF make 202
        // bytes, written in 120 pieces, one every 250 ms. The fifth piece brings the file to 8
        // bytes (202 * 5 / 120), about a second after the start, and the wait is then given up.
        installProgram(QStringLiteral("WAV2WMA.exe"), QStringLiteral("reqwriter"));
        const QString growing = drop_ + QStringLiteral("/growing.txt");
        const QString line =
            QStringLiteral("c:\\corbeck\\WAV2WMA.exe c:\\corbeck\\growing.txt 30 ") +
            QString(200, QLatin1Char('x'));
        QTimer wake;  // lets the wait ask whether to give up
        wake.start(50);
        // Given up once the program is well under way.
        const wk::os::ProgramOutcome outcome = wk::os::runCommandLine(
            line, QStringLiteral("c:\\corbeck"),
            [&growing] { return QFileInfo(growing).size() >= 8; }, true);
        QVERIFY(outcome.abandoned);
        const qint64 size = QFileInfo(growing).size();
        // Ten pieces, about 17 bytes, would be added in this time if the program were still
        // running.
        QTest::qWait(2500);
        QCOMPARE(QFileInfo(growing).size(), size);
    }

    // The exit code of the program itself comes back through the launcher.
    void exitCodeComesThrough() {
        // The copy looks for SWITCH.fail beside itself, sends its text to standard error and ends
        // with code 3.
        installProgram(QStringLiteral("SWITCH.EXE"));
        QFile reason(drop_ + QStringLiteral("/SWITCH.fail"));
        QVERIFY(reason.open(QIODevice::WriteOnly));
        reason.write("no licence\n");
        reason.close();
        const wk::os::ProgramOutcome outcome =
            wk::os::runCommandLine(wk::switchSetupCommandLine(), {});
        // A start error of 0 with exit code 3 tells a program that ran and failed from one that
        // never started.
        QCOMPARE(outcome.startError, 0);
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY(!outcome.succeeded());
        QCOMPARE(outcome.errorLines, QStringList{"no licence"});
    }
};

// Makes a QCoreApplication, which the timer and qWait need for their events, but asks for no
// display.
QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
