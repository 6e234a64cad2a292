/*
 * Runs wk::serveTranscription against small shell scripts that stand in for the converter and the
 * transcription program. A request passes through fixed stages: transcribeme.msg is read, closed
 * and deleted, body.wma is converted, the letter is transcribed, transcribeme.ok is written and
 * the window is minimised through the callback. The scripts leave traces in the drop folder, and
 * the tests compare these with the log and with the files that remain. Other tests break one
 * stage, or quit during a pause, and check how far the branch got.
 */
#include "core/log.h"
#include "core/transcription.h"
#include "core/waits.h"
#include "tests/support/testsupport.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

namespace {

// Each fake program appends its name and arguments, one per line, to calls.txt.
QString recorder(const QString& name) {
    // Quoting "$@" keeps an argument with blanks whole, and the brackets make an empty one visible
    // as []. Appending lets several programs share one file in the order they ran. Only %1 is
    // filled in by arg(); the %s is left for the shell's printf.
    return QStringLiteral(
               "{ echo '== %1'; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> "
               "\"$DROP/calls.txt\"")
        .arg(name);
}

}  // namespace

class TestTranscription : public QObject {
    Q_OBJECT
private slots:
    void init() {
        wk::ActivityLog::instance().setEnabled(true);
        // New for each test, because the services collect the command lines started and a test
        // below picks one by its position.
        services_ = std::make_unique<wk::test::TestServices>(wk::test::TestServices::Time::Instant);
    }
    void cleanup() {
        services_.reset();
        wk::ActivityLog::instance().setEnabled(false);
    }

    void convertsWithWma2wavThenTranscribes() {
        wk::test::DropFolder drop;
        drop.writeProgram("WMA2WAV.EXE", recorder("WMA2WAV"));
        drop.writeProgram("transcribeletter.exe", recorder("transcribeletter"));
        // Only the first line reaches the transcription program; the second must not show up in
        // calls.txt.
        drop.writeRequest("transcribeme.msg", {"Smith John 12345", "ignored"});
        int minimised = 0;
        wk::serveTranscription(*services_, [&] { ++minimised; });
        QVERIFY(!drop.exists("transcribeme.msg"));
        QCOMPARE(drop.readBytes("transcribeme.ok"), QByteArray("OK\r\n"));
        QCOMPARE(minimised, 1);
        const QString root = drop.root();
        // The programs see real paths under the drop folder, not the c:\corbeck ones of the
        // designed command line.
        QCOMPARE(QString::fromUtf8(drop.readBytes("calls.txt")),
                 QString("== WMA2WAV\n[%1/body.wma]\n[%1/body.wav]\n"
                         "== transcribeletter\n[%1/body.wav]\n[%1/notes.wav]\n[Smith John 12345]\n")
                     .arg(root));
        // The whole log is compared, so an added, missing or reordered message fails here. The
        // request is deleted before the first program starts.
        QCOMPARE(drop.logMessages(),
                 (QStringList{"TRANSCRIPTION - transcribeme.msg detected",
                              "TRANSCRIPTION - data read from transcribeme.msg",
                              "TRANSCRIPTION - closed transcribeme.msg",
                              "TRANSCRIPTION - deleted transcribeme.msg",
                              "TRANSCRIPTION - WMA2WAV.exe run",
                              "TRANSCRIPTION - WMA2WAV.exe completed - body.wav created",
                              "TRANSCRIPTION - TranscribeLetter.exe run",
                              "TRANSCRIPTION - TranscribeLetter.exe completed",
                              "TRANSCRIPTION - transcribeme.ok created",
                              "TRANSCRIPTION - transcribeme.ok closed"}));
    }

    void switchIsPreferredWhenPresent() {
        wk::test::DropFolder drop;
        // Both converters are present, so the choice between them is a matter of preference and
        // not of what is missing.
        drop.writeProgram("SWITCH.EXE", recorder("SWITCH"));
        drop.writeProgram("WMA2WAV.EXE", recorder("WMA2WAV"));
        drop.writeProgram("transcribeletter.exe", recorder("transcribeletter"));
        drop.writeRequest("transcribeme.msg", {"x"});
        wk::serveTranscription(*services_, [] {});
        const QString calls = QString::fromUtf8(drop.readBytes("calls.txt"));
        QVERIFY(!calls.contains("WMA2WAV"));
        // SWITCH is run twice, first to set the output folder and then to convert. Only the start
        // is compared, as the transcription call follows.
        QVERIFY2(
            calls.startsWith(QString("== SWITCH\n[-outfolder]\n[%1]\n[-exit]\n"
                                     "== SWITCH\n[-convert]\n[%1/body.wma]\n[-format]\n[.wav]\n"
                                     "[-overwrite]\n[ALWAYS]\n[-exit]\n")
                                 .arg(drop.root())),
            qPrintable(calls));
        QVERIFY(!drop.logMessages().contains("TRANSCRIPTION - WMA2WAV.exe run"));
    }

    void line1AlwaysArrivesAsOneArgument_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("blanks") << "Smith   John";
        QTest::newRow("empty") << "";
        QTest::newRow("quotes") << "a\" b \"c";
        QTest::newRow("shell text") << "x; rm -rf / $(touch pwned) `id`";
        QTest::newRow("trailing backslash") << "c:\\letters\\";
        QTest::newRow("eight bit") << u"Zoë Ñúñez"_qs;
    }
    void line1AlwaysArrivesAsOneArgument() {
        QFETCH(QString, line);
        wk::test::DropFolder drop;
        // printf adds no line end, so arg3 holds exactly the bytes received. The count in argc
        // shows a line split at its blanks or quotes, and an empty line that was dropped.
        drop.writeProgram("transcribeletter.exe",
                          "printf '%s' \"$3\" > \"$DROP/arg3\"; echo $# > \"$DROP/argc\"");
        drop.writeRequest("transcribeme.msg", {line});
        wk::serveTranscription(*services_, [] {});
        QCOMPARE(drop.readBytes("argc").trimmed(), QByteArray("3"));
        // Had a shell expanded the line, this would differ: $(touch pwned) leaves no text and `id`
        // turns into its output.
        QCOMPARE(QString::fromUtf8(drop.readBytes("arg3")), line);
        QVERIFY(!drop.exists("pwned"));
    }

    // A Windows transcription program gets the designed line as it stands, quotes of the
    // request and all; Wine hands it over unchanged (see tests/wine).
    void aWindowsProgramGetsTheDesignedLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("designed");
        const QString head = QStringLiteral(
            "c:\\corbeck\\transcribeletter.exe \"c:\\corbeck\\body.wav\" "
            "\"c:\\corbeck\\notes.wav\" ");
        // The line is put between quotes with nothing escaped: inner quotes are not marked and a
        // last backslash is not doubled.
        QTest::newRow("plain") << "Smith John" << head + "\"Smith John\"";
        QTest::newRow("quotes") << "Anna \"Nan\" Smith" << head + "\"Anna \"Nan\" Smith\"";
        QTest::newRow("trailing backslash") << "c:\\letters\\" << head + "\"c:\\letters\\\"";
        QTest::newRow("empty") << "" << head + "\"\"";
    }
    void aWindowsProgramGetsTheDesignedLine() {
        QFETCH(QString, line);
        QFETCH(QString, designed);
        QCOMPARE(wk::windowsTranscribeCommandLine(line), designed);
        wk::test::DropFolder drop;
        const wk::test::SearchPath bin;
        bin.writeProgram("wine", "exit 0");
        // The length is given because the last byte is zero and would otherwise be taken as the
        // end of the string.
        drop.writeBytes("transcribeletter.exe", QByteArray("MZ\x90\0", 4));
        drop.writeRequest("transcribeme.msg", {line});
        wk::serveTranscription(*services_, [] {});
        // Entry 0 is the converter, which is tried even though it is absent here; entry 1 is the
        // transcription program. value() gives an empty string if there is no second entry, so the
        // test fails instead of crashing.
        QCOMPARE(services_->programs().commandLines().value(1), designed);
    }

    void plainLine1GivesTheExactCommandLine() {
        QCOMPARE(wk::transcribeCommandLine("Smith John"),
                 QStringLiteral("c:\\corbeck\\transcribeletter.exe \"c:\\corbeck\\body.wav\" "
                                "\"c:\\corbeck\\notes.wav\" \"Smith John\""));
    }

    // WMA2WAV.EXE is absent and the transcription program returns 4, which covers a failed start
    // and a failed run. The "completed" lines follow in both cases, so they mean only that the
    // branch moved on.
    void failingProgramsAreLoggedAndTheResultStillSaysOk() {
        wk::test::DropFolder drop;
        drop.writeProgram("transcribeletter.exe", "exit 4");
        drop.writeRequest("transcribeme.msg", {"x"});
        wk::serveTranscription(*services_, [] {});
        QCOMPARE(drop.readBytes("transcribeme.ok"), QByteArray("OK\r\n"));
        const QStringList log = drop.logMessages();
        QVERIFY(wk::test::containsInOrder(
            log,
            {"TRANSCRIPTION - WMA2WAV.exe run",
             "TRANSCRIPTION - ERROR - WMA2WAV.exe could not be started - No such file or directory",
             "TRANSCRIPTION - WMA2WAV.exe completed - body.wav created",
             "TRANSCRIPTION - TranscribeLetter.exe run",
             "TRANSCRIPTION - ERROR - TranscribeLetter.exe failed - exit code 4",
             "TRANSCRIPTION - TranscribeLetter.exe completed"}));
    }

    void anUnreadableRequestStays() {
        wk::test::DropFolder drop;
        // A pipe under the request's name exists, so it is detected, but it cannot be read as a
        // request. The exception comes before the deletion, which is why the request is still
        // there.
        QVERIFY(::mkfifo(QFile::encodeName(drop.path("transcribeme.msg")).constData(), 0600) == 0);
        QVERIFY_THROWS_EXCEPTION(std::exception, wk::serveTranscription(*services_, [] {}));
        QVERIFY(drop.exists("transcribeme.msg"));
        QCOMPARE(drop.logMessages(), QStringList{"TRANSCRIPTION - transcribeme.msg detected"});
    }

    // The session ends while the branch waits: the main window has tidied up and logged its
    // last line, and the branch must stop there.
    void aQuitDuringAWaitStopsTheBranch_data() {
        QTest::addColumn<QString>("waitingAfter");
        QTest::addColumn<bool>("requestStays");
        QTest::addColumn<bool>("resultWritten");
        // The request outlives a quit that comes before its deletion; by the last row it is
        // deleted and the result is written, and only minimising is left.
        QTest::newRow("before reading")
            << "TRANSCRIPTION - transcribeme.msg detected" << true << false;
        QTest::newRow("before deleting")
            << "TRANSCRIPTION - closed transcribeme.msg" << true << false;
        QTest::newRow("before minimising")
            << "TRANSCRIPTION - transcribeme.ok closed" << false << true;
    }
    void aQuitDuringAWaitStopsTheBranch() {
        QFETCH(QString, waitingAfter);
        QFETCH(bool, requestStays);
        QFETCH(bool, resultWritten);
        wk::test::DropFolder drop;
        drop.writeProgram("WMA2WAV.EXE", "echo WMA2WAV >> \"$DROP/started\"");
        drop.writeProgram("transcribeletter.exe", "echo transcribeletter >> \"$DROP/started\"");
        drop.writeRequest("transcribeme.msg", {"x"});
        // The programs run after the request is deleted and before the result is written, so in
        // these three rows they have run exactly when there is a result.
        const bool programsRun = resultWritten;
        bool ended = false;
        // The quit comes during the designed pauses: they take their real time here.
        wk::test::TestServices services;
        // This lifetime only notes the end and logs the closing line, so the process lives on and
        // the test can see what the branch does next.
        services.services().lifetime = std::make_shared<wk::Lifetime>([&](int) {
            ended = true;
            wk::writeLog("WATCHKEEP ENDED NORMALLY");
        });
        // The quit comes while the branch waits right after the given line.
        QTimer watch;
        // The timer fires from inside the branch's own pauses, which keep events running. Checking
        // each millisecond catches the moment when the given line is the last one logged; ended
        // keeps a second quit from being requested.
        connect(&watch, &QTimer::timeout, [&] {
            const QStringList log = drop.logMessages();
            if (!ended && !log.isEmpty() && log.last() == waitingAfter) {
                // Not 0: were the process ended here, the run would not pass.
                services.services().lifetime->requestQuit(3);
            }
        });
        watch.start(1);
        int minimised = 0;
        bool stopped = false;
        try {
            wk::serveTranscription(services, [&] { ++minimised; });
        } catch (const std::exception&) {
            stopped = true;
        }
        watch.stop();
        // Without this, a log line that never appeared would go unnoticed.
        QVERIFY(ended);
        QVERIFY(stopped);
        QCOMPARE(minimised, 0);
        // Still the last line, so the branch logged nothing after the quit.
        QCOMPARE(drop.logMessages().last(), QStringLiteral("WATCHKEEP ENDED NORMALLY"));
        QCOMPARE(drop.exists("started"), programsRun);
        QCOMPARE(drop.exists("transcribeme.msg"), requestStays);
        QCOMPARE(drop.exists("transcribeme.ok"), resultWritten);
    }

    void anUnwritableResultEndsTheTick() {
        wk::test::DropFolder drop;
        // A folder under the result's name makes its creation fail. By then the request is already
        // deleted, so it is not served again.
        QVERIFY(QDir().mkpath(drop.path("transcribeme.ok/x")));
        drop.writeRequest("transcribeme.msg", {"x"});
        QVERIFY_THROWS_EXCEPTION(std::exception, wk::serveTranscription(*services_, [] {}));
        QVERIFY(!drop.exists("transcribeme.msg"));
        QVERIFY(drop.logMessages().last().startsWith(
            "TRANSCRIPTION - ERROR - could not create transcribeme.ok"));
    }

    // The transcription program fills the disc: no empty transcribeme.ok passes for a
    // result. Needs a small tmpfs (root).
    void aFullDiscGivesNoEmptyResult() {
        wk::test::DropFolder drop;
        // Mounted before the programs and the request are written, so that they land on the small
        // disc.
        const wk::test::SmallDisc disc(drop.root(), "size=256k");
        if (!disc.mounted()) {
            QSKIP(qPrintable(disc.why()));
        }
        drop.writeProgram("WMA2WAV.EXE", "exit 0");
        // cat stops when the disc is full, and exit 0 hides its failure, so the first thing to go
        // wrong is the writing of the result.
        drop.writeProgram("transcribeletter.exe",
                          "cat /dev/zero > \"$DROP/filler\" 2>/dev/null\nexit 0");
        drop.writeRequest("transcribeme.msg", {"x"});
        QVERIFY_THROWS_EXCEPTION(std::exception, wk::serveTranscription(*services_, [] {}));
        QVERIFY(QFileInfo(drop.path("filler")).size() > 0);
        QVERIFY(!drop.exists("transcribeme.ok"));
        // Looks for leftovers under any ending; the pattern does not match transcribeletter.exe.
        QCOMPARE(QDir(drop.root()).entryList({"transcribeme*"}, QDir::Files | QDir::Hidden),
                 QStringList{});
    }

private:
    std::unique_ptr<wk::test::TestServices> services_;
};

QTEST_GUILESS_MAIN(TestTranscription)
#include "tst_transcription.moc"
