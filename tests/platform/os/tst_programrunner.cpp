/*
 * Starts real shell scripts through runCommandLine and compares what they saw with what the caller
 * asked for; other cases look only at the plan, the encoded arguments or the parsed bytes. Cases
 * that need files make their own DropFolder, which command lines address as c:\corbeck and which
 * lies at drop.root() on disk. Scripts leave their findings in files under $DROP, so a check reads
 * the program's own view of its arguments and folder. The waiting cases also need a running event
 * loop, since their timers fire while runCommandLine is still waiting.
 */
#include "platform/os/programrunner.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>
#include <cerrno>

using namespace wk::os;

// Qt Test runs a private slot as a case. A slot ending in _data fills a table first, and its
// partner then runs once per row, fetching columns by name and exact type.
class TestProgramRunner : public QObject {
    Q_OBJECT
private slots:
    void runsANativeProgramWithTranslatedArguments() {
        wk::test::DropFolder drop;
        // Written in capitals but started as tool.exe below, so the lookup has to ignore case. The
        // script prints one argument per line, so "two words" split in two would show up as an
        // extra entry.
        drop.writeProgram("TOOL.EXE",
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$DROP/args.txt\"; "
                          "pwd > \"$DROP/cwd.txt\"");
        const ProgramOutcome outcome = runCommandLine(
            "c:\\corbeck\\tool.exe \"c:\\corbeck\\body.wma\" -format \"two words\" c:\\corbeck",
            "c:\\corbeck\\");
        QCOMPARE(outcome.startError, 0);
        QVERIFY(outcome.succeeded());
        const QStringList args =
            QString::fromUtf8(drop.readBytes("args.txt")).split('\n', Qt::SkipEmptyParts);
        // Both the file and the bare folder c:\corbeck turn into real paths, while -format is left
        // alone. The outer parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(args, (QStringList{drop.path("body.wma"), "-format", "two words", drop.root()}));
        QCOMPARE(QString::fromUtf8(drop.readBytes("cwd.txt")).trimmed(), drop.root());
    }

    void eightBitArgumentsArriveAsUtf8() {
        wk::test::DropFolder drop;
        // No newline is printed, so the file holds exactly the bytes of the argument.
        drop.writeProgram("echoarg", "printf '%s' \"$1\" > \"$DROP/arg.txt\"");
        runCommandLine(u"c:\\corbeck\\echoarg \"Zoë Ñúñez\""_qs, {});
        QCOMPARE(drop.readBytes("arg.txt"), u"Zoë Ñúñez"_qs.toUtf8());
    }

    void startFailuresGiveErrorCodes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << "missing" << ENOENT;
        QTest::newRow("not executable") << "plain" << EACCES;
        QTest::newRow("empty command line") << "empty" << EINVAL;
    }
    void startFailuresGiveErrorCodes() {
        QFETCH(QString, setup);
        QFETCH(int, error);
        wk::test::DropFolder drop;
        // The "missing" row keeps this line and writes no file, which gives ENOENT.
        QString line = "c:\\corbeck\\prog.exe a";
        if (setup == "plain") {
            // The file exists, so finding it works and the failure has to come from starting it:
            // EACCES, not ENOENT.
            drop.writeBytes("prog.exe", "just text");
        } else if (setup == "empty") {
            // Blanks alone name no program, so this counts as an invalid line and not as a missing
            // file.
            line = "  ";
        }
        const ProgramOutcome outcome = runCommandLine(line, {});
        QCOMPARE(outcome.startError, error);
    }

    void windowsExecutablesRunUnderWine_data() {
        QTest::addColumn<bool>("wineInstalled");
        QTest::newRow("wine installed") << true;
        QTest::newRow("no wine") << false;
    }
    void windowsExecutablesRunUnderWine() {
        QFETCH(bool, wineInstalled);
        wk::test::DropFolder drop;
        // The length is given because the last byte is zero; without it the array would end after
        // three bytes.
        drop.writeBytes("CONV.EXE", QByteArray("MZ\x90\x00", 4));
        // A program that is not a Windows one, to show that windowsProgramsIn leaves it out.
        drop.writeProgram("native", "exit 0");
        LaunchPlan plan;
        int error = 0;
        QStringList programs;
        QString wine;
        {
            // The plan is made while this object lives, and the results go to variables outside
            // the block so they can be compared after it has gone.
            wk::test::SearchPath bin;
            if (wineInstalled) {
                bin.writeProgram("wine", "exit 0");
            }
            wine = bin.path("wine");
            error = planLaunch("c:\\corbeck\\conv.exe \"c:\\corbeck\\in.wav\" x", {}, &plan);
            programs = windowsProgramsIn(drop.root());
        }
        QCOMPARE(programs, QStringList{"CONV.EXE"});
        if (!wineInstalled) {
            // kWineMissing comes back through the same int as the errno values, and startErrorText
            // has its own words for it.
            QCOMPARE(error, kWineMissing);
            QCOMPARE(startErrorText(error), QStringLiteral("Wine is not installed"));
            return;
        }
        QCOMPARE(error, 0);
        QVERIFY(plan.underWine);
        QCOMPARE(plan.program, wine);
        // Whether a launcher is found depends on the installation, so both forms of the plan are
        // accepted.
        const QString launcher = wineLauncher();
        if (launcher.isEmpty()) {
            // Wine maps c:\ itself: the arguments stay as written.
            QCOMPARE(plan.arguments,
                     (QStringList{drop.path("CONV.EXE"), "c:\\corbeck\\in.wav", "x"}));
        } else {
            // The launcher gets the command line itself, untouched.
            QCOMPARE(plan.arguments,
                     QStringList{launcher} +
                         launcherArguments("c:\\corbeck\\conv.exe \"c:\\corbeck\\in.wav\" x", {},
                                           kDefaultShowState));
        }
    }

    // The launcher's arguments are plain ASCII whatever the line holds, and give back the
    // line and folder exactly (UTF-16LE, two hexadecimal digits a byte).
    void launcherArgumentsAreAsciiAndExact_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "c:\\corbeck\\WMA2WAV.EXE \"c:\\corbeck\\body.wma\""
                               << "c:\\corbeck";
        // Nested quotes and a backslash before a quote would not survive splitting the line and
        // joining it again. The empty folder covers the "-" case.
        QTest::newRow("quotes and eight-bit")
            << u"c:\\corbeck\\transcribeletter.exe \"Anna \"Nan\" Zoë Núñez € \\\"\""_qs
            << QString();
        // The emoji takes two UTF-16 units, so four bytes or eight digits; the tab must come
        // through as well.
        QTest::newRow("outside the basic plane") << u"p \"\U0001F600\" \t end"_qs << u"d:\\ñ"_qs;
    }
    void launcherArgumentsAreAsciiAndExact() {
        QFETCH(QString, line);
        QFETCH(QString, folder);
        const QStringList args = launcherArguments(line, folder, 7);
        QCOMPARE(args.size(), 3);
        for (const QString& arg : args) {
            for (const QChar c : arg) {
                QVERIFY2(c.isDigit() || (c >= 'a' && c <= 'f') || c == '-', qPrintable(arg));
            }
        }
        // Reverses the encoding: "c" travels as 6300, which is bytes 63 00 and so one unit.
        // Halving the byte count gives the length in units, not characters.
        auto decode = [](const QString& hex) {
            const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                      bytes.size() / 2);
        };
        QCOMPARE(decode(args[0]), line);
        // An empty folder is sent as "-", which keeps the count at three. For other folders this
        // line compares args[1] with itself, and the decoding below is the check.
        QCOMPARE(args[1], folder.isEmpty() ? QStringLiteral("-") : args[1]);
        if (!folder.isEmpty()) {
            QCOMPARE(decode(args[1]), folder);
        }
        QCOMPARE(args[2], QStringLiteral("7"));
    }

    void readsWhatAWindowsProgramIsBuiltFor_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("machine");
        // Builds the smallest file with a PE header at the given offset. Bytes 60 and 61 hold that
        // offset, low byte first, so 0x1F0 is stored as F0 01; the machine number follows the four
        // signature bytes in the same order, 0x8664 as 64 86.
        auto pe = [](quint32 offset, quint16 machine) {
            QByteArray bytes(offset + 8, '\0');
            bytes.replace(0, 2, "MZ");
            bytes[60] = char(offset & 0xFF);
            bytes[61] = char(offset >> 8);
            bytes.replace(offset, 4, QByteArray("PE\0\0", 4));
            bytes[offset + 4] = char(machine & 0xFF);
            bytes[offset + 5] = char(machine >> 8);
            return bytes;
        };
        QTest::newRow("32-bit") << pe(0x80, 0x014C) << int(WindowsMachine::X86);
        QTest::newRow("64-bit") << pe(0x80, 0x8664) << int(WindowsMachine::X64);
        // The offset needs its high byte here: a reader taking only byte 60 would look at 0xF0 and
        // find zeros.
        QTest::newRow("header further on") << pe(0x1F0, 0x8664) << int(WindowsMachine::X64);
        QTest::newRow("ARM64") << pe(0x80, 0xAA64) << int(WindowsMachine::Other);
        // The offset field reads as zero, which points back at "MZ" where "PE" would have to be.
        QTest::newRow("MZ only (DOS)")
            << QByteArray("MZ") + QByteArray(100, '\0') << int(WindowsMachine::NotPe);
        // Cut to 130 bytes with the header at 128: only the letters "PE" are left, and the machine
        // number lies past the end.
        QTest::newRow("header past the end")
            << pe(0x80, 0x014C).left(0x82) << int(WindowsMachine::NotPe);
        QTest::newRow("a script") << QByteArray("#!/bin/sh\nexit 0\n")
                                  << int(WindowsMachine::NotPe);
    }
    void readsWhatAWindowsProgramIsBuiltFor() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, machine);
        wk::test::DropFolder drop;
        drop.writeBytes("PROG.EXE", bytes);
        QCOMPARE(int(windowsMachineOf(drop.path("PROG.EXE"))), machine);
    }

    void firstErrorLinesArePrintableAndCapped_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("nothing") << QByteArray() << QStringList{};
        // Blank lines vanish without using up a place, and a doubled CR before the LF is stripped
        // too.
        QTest::newRow("CR LF and blanks")
            << QByteArray("\r\n  \nerr:module:import_dll Library X.dll not found\r\r\n\n")
            << QStringList{"err:module:import_dll Library X.dll not found"};
        // One question mark replaces each control character and each invalid byte: ESC and BEL
        // give one apiece, FF FE gives two.
        QTest::newRow("control characters and bad bytes")
            << QByteArray("a\x1b[31mred\x07 \xff\xfe end\n") << QStringList{"a?[31mred? ?? end"};
        QTest::newRow("eight-bit UTF-8") << u"Zoë – €\n"_qs.toUtf8() << QStringList{u"Zoë – €"_qs};
        QTest::newRow("too many lines")
            << QByteArray("1\n2\n3\n4\n5\n6\n7\n") << QStringList{"1", "2", "3", "4", "5"};
        // The rest of an overlong line is dropped, not carried over, so "next" is the second
        // entry.
        QTest::newRow("too long") << QByteArray(500, 'x') + "\nnext"
                                  << QStringList{QString(kErrorLineLength, 'x'), "next"};
    }
    void firstErrorLinesArePrintableAndCapped() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, lines);
        QCOMPARE(firstErrorLines(output), lines);
    }

    // What a program writes to standard error comes back with its outcome.
    void errorOutputComesWithTheOutcome() {
        wk::test::DropFolder drop;
        // "fine" goes to standard output and must stay out of errorLines.
        drop.writeProgram("says", "echo 'cannot open body.wma' >&2; echo fine; exit 2");
        const ProgramOutcome outcome = runCommandLine("c:\\corbeck\\says", {});
        QCOMPARE(outcome.exitCode, 2);
        QCOMPARE(outcome.errorLines, QStringList{"cannot open body.wma"});
    }

    void exitCodesAndCrashesAreReported() {
        wk::test::DropFolder drop;
        drop.writeProgram("fails", "exit 3");
        // $$ is the shell's own process number, so the started program itself dies of the signal.
        drop.writeProgram("crashes", "kill -SEGV $$");
        drop.writeProgram("still259", "exit 259");
        ProgramOutcome a = runCommandLine("c:\\corbeck\\fails", {});
        QCOMPARE(a.exitCode, 3);
        QVERIFY(!a.succeeded());
        ProgramOutcome b = runCommandLine("c:\\corbeck\\crashes", {});
        QVERIFY(b.crashed);
        // An exit code that happens to equal the old "still active" value ends the wait too.
        ProgramOutcome c = runCommandLine("c:\\corbeck\\still259", {});
        // The system keeps only the low eight bits of an exit code: 259 is 256 + 3, so 3 arrives.
        QCOMPARE(c.exitCode, 259 & 0xFF);
    }

    void eventsAreProcessedWhileWaiting() {
        wk::test::DropFolder drop;
        drop.writeProgram("slow", "sleep 0.4");
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(20);
        QElapsedTimer clock;
        clock.start();
        const ProgramOutcome outcome = runCommandLine("c:\\corbeck\\slow", {});
        QVERIFY(outcome.succeeded());
        QVERIFY(clock.elapsed() >= 400);
        // About twenty ticks fit into 0.4 seconds; asking for five leaves room for a busy machine.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    }

    void givingUpLeavesTheProgramRunning() {
        wk::test::DropFolder drop;
        drop.writeProgram("lingers", "sleep 1; echo done > \"$DROP/finished\"");
        bool quit = false;
        // This fires inside runCommandLine, which has to process events for quit ever to become
        // true.
        QTimer::singleShot(100, [&] { quit = true; });
        const ProgramOutcome outcome =
            runCommandLine("c:\\corbeck\\lingers", {}, [&] { return quit; });
        QVERIFY(outcome.abandoned);
        // The script needs a second and the wait ends after about 100 ms, so the file cannot be
        // there yet. Its later appearance shows the program was not killed, and waiting for it
        // keeps the folder in place until the script is done.
        QVERIFY(!drop.exists("finished"));
        QTRY_VERIFY_WITH_TIMEOUT(drop.exists("finished"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "tst_programrunner.moc"
