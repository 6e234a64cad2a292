/*
 * Checks the activity log and the tidy-up of the drop folder by the exact bytes and files they
 * leave behind. Most tests make a drop folder of their own, fix the log's clock, write through
 * wk::writeLog and read the day's file back. The log is one object shared by the whole program, so
 * its switch and clock are set up and put back around each test. The later tests run wk::tidyUp on
 * prepared files and read its account from the same log; the last one goes on to a dispatcher
 * tick.
 */
#include "core/dispatcher.h"
#include "core/log.h"
#include "platform/text/printable.h"
#include "tests/support/testsupport.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>

using wk::ActivityLog;

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void init() { ActivityLog::instance().setEnabled(true); }
    // Runs after each test and each data row, also when a failed check has left the test early.
    // The empty clock matters because a test's clock may refer to that test's local variables,
    // which are gone by now.
    void cleanup() {
        ActivityLog::instance().setClock({});
        ActivityLog::instance().setEnabled(false);
    }

    void writesStampedLinesToTheDaysFile() {
        wk::test::DropFolder drop;
        // The one clock decides both the file's name and the stamp. Hour 5 past 14 and second 9
        // also show that single digits are padded: 14:05:09.
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2013, 12, 19), QTime(14, 5, 9)); });
        wk::writeLog("SCANNING - scanme.msg detected");
        QCOMPARE(drop.readBytes("Watchkeep_2013_12_19.log"),
                 QByteArray("[2013-12-19 14:05:09] SCANNING - scanme.msg detected\r\n"));
    }

    void nothingIsWrittenWhileLoggingIsOff() {
        wk::test::DropFolder drop;
        ActivityLog::instance().setEnabled(false);
        wk::writeLog("lost");
        QVERIFY(drop.logLines().isEmpty());
    }

    void linesEitherSideOfMidnightGoToTheirOwnDays() {
        wk::test::DropFolder drop;
        QDateTime now(QDate(2013, 12, 19), QTime(23, 59, 59));
        // The clock holds now by reference, so assigning to now moves the time without setting a
        // new clock.
        ActivityLog::instance().setClock([&] { return now; });
        wk::writeLog("before");
        // One second later the date differs, so the file must be chosen afresh for each line and
        // not kept from the line before.
        now = QDateTime(QDate(2013, 12, 20), QTime(0, 0, 0));
        wk::writeLog("after");
        QCOMPARE(drop.readBytes("Watchkeep_2013_12_19.log"),
                 QByteArray("[2013-12-19 23:59:59] before\r\n"));
        QCOMPARE(drop.readBytes("Watchkeep_2013_12_20.log"),
                 QByteArray("[2013-12-20 00:00:00] after\r\n"));
    }

    void anExistingDaysFileIsAppendedNeverEmptied() {
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        drop.writeBytes("Watchkeep_2014_01_02.log", "[2014-01-02 07:00:00] earlier\r\n");
        wk::writeLog("later");
        QCOMPARE(drop.logMessages(), (QStringList{"earlier", "later"}));
    }

    // What stands under the day's name and is not a regular file is never written through
    // or waited on: the line is lost, the program goes on.
    void aLinkOrFifoUnderTheDaysNameIsNotWritten_data() {
        QTest::addColumn<QString>("entry");
        QTest::newRow("link out of the folder") << "link";
        QTest::newRow("fifo") << "fifo";
    }
    void aLinkOrFifoUnderTheDaysNameIsNotWritten() {
        QFETCH(QString, entry);
        wk::test::DropFolder drop;
        QTemporaryDir outside;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 3), QTime(8, 0, 0)); });
        const QString day = drop.path("Watchkeep_2014_01_03.log");
        const QString far = outside.filePath("precious");
        // The file stands outside the drop folder, where only the link row leads to it. A line
        // appended through the link, or an emptying open, would show in its content.
        QFile precious(far);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("precious");
        precious.close();
        if (entry == "link") {
            QVERIFY(QFile::link(far, day));
        } else {
            QVERIFY(::mkfifo(QFile::encodeName(day).constData(), 0600) == 0);
        }
        // For the fifo, returning from this call is itself the test: nobody reads the fifo, so an
        // ordinary open for writing would block here for good.
        wk::writeLog("a line");
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
    }

    void eightBitTextIsWrittenAsWindows1252() {
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        wk::writeLog(u"TABLET - data read from tabletme.msg : Zoë.jpg"_qs);
        // In Windows-1252 the ë is the single byte EB; UTF-8 would give the two bytes C3 AB.
        QVERIFY(drop.readBytes("Watchkeep_2014_01_02.log").endsWith(" : Zo\xEB.jpg\r\n"));
    }

    // Text from outside is written visibly, on one line, whatever bytes it holds; a line
    // written by design comes out unchanged.
    void controlCharactersAreWrittenVisibly_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("written");
        // The doubled backslash is C++ spelling only: the file receives the four visible
        // characters \x00 in place of the one NUL.
        QTest::newRow("NUL") << QStringLiteral("TABLET - data read from tabletme.msg : a") +
                                    QChar(0) + QStringLiteral("b.jpg")
                             << QByteArray("TABLET - data read from tabletme.msg : a\\x00b.jpg");
        // Written raw, the line break would let the value start a second line with a stamp that
        // looks genuine.
        QTest::newRow("CR and LF")
            << u"DICTATION - ERROR - x\r\n[2014-01-02 08:00:00] forged"_qs
            << QByteArray("DICTATION - ERROR - x\\r\\n[2014-01-02 08:00:00] forged");
        QTest::newRow("ESC and DEL")
            << u"TABLET - \x1b[31mred\x7f"_qs << QByteArray("TABLET - \\x1B[31mred\\x7F");
        QTest::newRow("tab") << u"a\tb"_qs << QByteArray("a\\tb");
        // Windows-1252 assigns no character to 81, so it is spelled out like a control character.
        QTest::newRow("undefined 8-bit byte") << u"a\u0081b"_qs << QByteArray("a\\x81b");
        // Backslashes already in the text are not doubled, even where they happen to look like an
        // escape, as \x1 does here. Doubling them would change every Windows path in the log.
        QTest::newRow("Windows path kept") << u"Watchkeep - c:\\corbeck\\x1.msg served"_qs
                                           << QByteArray("Watchkeep - c:\\corbeck\\x1.msg served");
    }
    void controlCharactersAreWrittenVisibly() {
        QFETCH(QString, message);
        QFETCH(QByteArray, written);
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        wk::writeLog(message);
        QCOMPARE(drop.readBytes("Watchkeep_2014_01_02.log"),
                 "[2014-01-02 08:00:00] " + written + "\r\n");
    }

    void aHugeValueIsCutWithAMarker() {
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        const QString prefix = QStringLiteral("TABLET - data read from tabletme.msg : ");
        // Ten million odd characters, far beyond what a line may keep; the start of the text
        // survives and the end is cut.
        const QString huge(10 * 1024 * 1024, QLatin1Char('A'));
        wk::writeLog(prefix + huge);
        wk::writeLog(QStringLiteral("next"));
        const QByteArray bytes = drop.readBytes("Watchkeep_2014_01_02.log");
        // Splitting at LF leaves the CR at the end of each piece, which is why the expected texts
        // below end with \r.
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 3);  // two lines and the empty rest after the last ending
        QVERIFY(lines[0].startsWith("[2014-01-02 08:00:00] " + prefix.toLatin1() + "AAAA"));
        // The marker gives the length before the cut, prefix included: 39 + 10485760 = 10485799
        // characters.
        const QByteArray marker =
            "...[cut, " + QByteArray::number(prefix.size() + huge.size()) + " characters in all]\r";
        QVERIFY2(lines[0].endsWith(marker), lines[0].right(60).constData());
        // The stamp with its brackets and space takes 22 characters. The limit applies to the
        // message, and the marker comes on top of it.
        QVERIFY(lines[0].size() <= 22 + wk::text::kMaxLoggedChars + marker.size());
        QCOMPARE(lines[1], QByteArray("[2014-01-02 08:00:00] next\r"));
    }

    // A line that does not fit whole (a full disc) leaves nothing of itself behind, and the
    // next line starts on a line of its own, wherever the write was cut.
    void aLineThatDoesNotFitLeavesNothing_data() {
        QTest::addColumn<int>(
            "room");  // bytes the disc still takes; negative: the line's size less
        QTest::newRow("no room at all") << 0;
        // The stamp is 22 bytes long, so 10 bytes end inside it, while the 40 of the next row take
        // the stamp and 18 bytes of the message.
        QTest::newRow("cut inside the stamp") << 10;
        QTest::newRow("cut inside the message") << 40;
        QTest::newRow("cut between CR and LF") << -1;
    }
    void aLineThatDoesNotFitLeavesNothing() {
        QFETCH(int, room);
        wk::test::DropFolder drop;
        const QDateTime now(QDate(2014, 1, 2), QTime(8, 0, 0));
        ActivityLog::instance().setClock([now] { return now; });
        const QByteArray earlier = "[2014-01-02 07:00:00] earlier\r\n";
        drop.writeBytes("Watchkeep_2014_01_02.log", earlier);
        const QString message = QStringLiteral("TRANSCRIPTION - transcribeme.msg detected");
        // lineFor gives the line without its CR and LF, hence the 2. Here that is 22 for the
        // stamp, 41 for the message and 2 for the ending: 65 bytes.
        const qsizetype lineSize = ActivityLog::lineFor(now, message).size() + 2;
        {
            // The limit is on the size of the whole file, so the 31 bytes already there are added.
            // Room 10 gives 41; room -1 gives 31 + 65 - 1 = 95, which admits the CR but not the
            // LF. The limit ends with this block, so the next line has room again.
            wk::test::FileSizeLimit full(
                quint64(earlier.size() + (room < 0 ? lineSize + room : room)));
            wk::writeLog(message);
        }
        QCOMPARE(drop.readBytes("Watchkeep_2014_01_02.log"), earlier);
        wk::writeLog("next");
        QCOMPARE(drop.readBytes("Watchkeep_2014_01_02.log"),
                 earlier + "[2014-01-02 08:00:00] next\r\n");
    }

    // A file that ends inside a line (a crash, a write that could not be taken back): the
    // next line is not glued to it.
    void aFileEndingInsideALineGetsTheNextLineOnItsOwn_data() {
        // The column "after" is what must stand ahead of the new line: the old bytes plus only as
        // much of a line ending as they lack.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("cut in the stamp")
            << QByteArray("[2014-01-02 07:00:00] a\r\n[2014-01-02 07:")
            << QByteArray("[2014-01-02 07:00:00] a\r\n[2014-01-02 07:\r\n");
        // The CR is already there, so only the LF is added; a full CR LF would leave a doubled CR.
        QTest::newRow("cut before LF")
            << QByteArray("[2014-01-02 07:00:00] a\r") << QByteArray("[2014-01-02 07:00:00] a\r\n");
        QTest::newRow("ended with LF only")
            << QByteArray("[2014-01-02 07:00:00] a\n") << QByteArray("[2014-01-02 07:00:00] a\n");
        // Nothing precedes the new line, so no ending is added and the file does not open with a
        // blank line.
        QTest::newRow("empty file") << QByteArray() << QByteArray();
    }
    void aFileEndingInsideALineGetsTheNextLineOnItsOwn() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        drop.writeBytes("Watchkeep_2014_01_02.log", before);
        wk::writeLog("TRANSCRIPTION - transcribeme.msg detected");
        QCOMPARE(drop.readBytes("Watchkeep_2014_01_02.log"),
                 after + "[2014-01-02 08:00:00] TRANSCRIPTION - transcribeme.msg detected\r\n");
    }

    // A real full disc: a small tmpfs (needs the right to mount; skipped without it).
    void aFullDiscCutsNoLine() {
        QTemporaryDir mountPoint;
        QVERIFY(mountPoint.isValid());
        const QByteArray where = QFile::encodeName(mountPoint.path());
        // Three pages of 4 KiB.
        const wk::test::SmallDisc disc(mountPoint.path(), "size=12k");
        if (!disc.mounted()) {
            QSKIP(qPrintable(disc.why()));
        }
        const QByteArray previousDrop = qgetenv("WATCHKEEP_DROP_FOLDER");
        qputenv("WATCHKEEP_DROP_FOLDER", where);
        // Puts the variable back on every way out, since a failed check returns from the middle of
        // the test. Being declared after the disc, it is destroyed first, so the variable no
        // longer names the mount point when the disc goes.
        struct RestoreDrop {
            QByteArray previous;
            ~RestoreDrop() { qputenv("WATCHKEEP_DROP_FOLDER", previous); }
        } restoreDrop{previousDrop};
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });

        // The log fills two pages but for 30 bytes; another file takes the third.
        const QString log = mountPoint.filePath("Watchkeep_2014_01_02.log");
        QByteArray earlier;
        const QByteArray oneLine = "[2014-01-02 07:00:00] " + QByteArray(70, 'e') + "\r\n";
        // Each line is 22 + 70 + 2 = 94 bytes and the target is 8192 - 30 = 8162. The loop stops
        // at 86 lines, 8084 bytes, as one more would make 8178.
        while (earlier.size() + oneLine.size() <= 2 * 4096 - 30) {
            earlier += oneLine;
        }
        // Fills the remaining 78 bytes with 76 letters and the line ending. The remainder must be
        // at least 2 for this to work out; the check below catches a change of lengths that breaks
        // it.
        earlier += QByteArray(2 * 4096 - 30 - earlier.size() - 2, 'f') + "\r\n";
        QCOMPARE(earlier.size(), 2 * 4096 - 30);
        {
            QFile f(log);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(earlier), qint64(earlier.size()));
        }
        const QString other = mountPoint.filePath("SCANNED.TIF");
        {
            // The block closes the file, which also writes out what QFile still buffers. The page
            // must really be taken before the log is written.
            QFile f(other);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(QByteArray(4096, 'x')), qint64(4096));
        }
        // Only the 30 bytes left in the log's second page are free, so the disc can take the stamp
        // and 8 bytes of the message before it is full.
        wk::writeLog("TRANSCRIPTION - transcribeme.msg detected - a line longer than the room");
        QCOMPARE(wk::test::fileBytes(log), earlier);

        // Frees the third page. The next line needs 65 bytes, more than the 30 in the second page,
        // so it fits only because of this.
        QVERIFY(QFile::remove(other));
        wk::writeLog("TRANSCRIPTION - transcribeme.msg detected");
        QCOMPARE(wk::test::fileBytes(log),
                 earlier + "[2014-01-02 08:00:00] TRANSCRIPTION - transcribeme.msg detected\r\n");
    }

    void aMissingFolderIsSilent() {
        wk::test::DropFolder drop;
        const QString missing = drop.path("missing/drop");
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(missing));
        // An exception is noted rather than checked at once, so that the variable names the test's
        // folder again before a check can leave the test.
        bool escaped = false;
        try {
            wk::writeLog("nowhere");
        } catch (...) {
            escaped = true;
        }
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(drop.root()));
        QVERIFY(!escaped);
        // The log makes no folder of its own: the drop folder is made at start-up only.
        QVERIFY(!QFileInfo::exists(drop.path("missing")));
        QVERIFY(drop.logLines().isEmpty());
    }

    void tidyUpDeletesEveryKnownFileAndNothingElse() {
        wk::test::DropFolder drop;
        for (const QString& name : wk::tidyUpFiles()) {
            drop.writeBytes(name.toUpper(), "x");  // found whatever its case
        }
        const QStringList kept = {"captureme.tok",  "scantype.new",  "users.txt", "scantype.txt",
                                  "blankpaper.jpg", "Watchkeep.Log", "empty.wav", "Smith.jpg"};
        for (const QString& name : kept) {
            drop.writeBytes(name, "x");
        }
        // Called without an argument, it deletes files written a moment ago, as it does at the
        // program's end; at the start recent requests would stay.
        wk::tidyUp();
        QCOMPARE(wk::tidyUpFiles().size(), 31);
        for (const QString& name : wk::tidyUpFiles()) {
            QVERIFY2(!drop.exists(name.toUpper()), qPrintable(name));
        }
        for (const QString& name : kept) {
            QVERIFY2(drop.exists(name), qPrintable(name));
        }
        const QStringList log = drop.logMessages();
        QCOMPARE(log.first(), "Tidy up started");
        QCOMPARE(log.last(), "Tidy up completed");
        // Each file by the name it had, with its age.
        QCOMPARE(
            log.filter(QRegularExpression("^Tidy up - deleted [A-Z0-9_.]+ - \\d+ s old$")).size(),
            31);
        // The name is logged as it stands on the disc, in capitals, not as the list spells it. The
        // age of 0 s holds only while the test gets from writing to tidying within a second.
        QVERIFY(log.contains("Tidy up - deleted SCANME.MSG - 0 s old"));
        // One line for each of the 31 files, plus the started and completed lines.
        QCOMPARE(log.size(), 33);
    }

    // As monitoring starts, a request or result written in the last two minutes is left;
    // the rest goes, each file logged with its age. As the program ends, everything goes.
    void tidyUpKeepsRecentRequestsAtTheStart_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("ageMs");
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("line");
        // Ages are rounded down to whole units. The half second in many rows gives the test up to
        // 500 ms between dating the file and tidying without changing the logged figure: 30500 ms
        // still reads 30 s.
        QTest::newRow("request dropped while down")
            << "transcribeme.msg" << qint64(30500) << true
            << "Tidy up - kept transcribeme.msg - written 30 s ago";
        QTest::newRow("result not yet collected")
            << "TRANSCRIBEME.OK" << qint64(119500) << true
            << "Tidy up - kept TRANSCRIBEME.OK - written 119 s ago";
        QTest::newRow("data of a recent result") << "scanned.zip" << qint64(60500) << true
                                                 << "Tidy up - kept scanned.zip - written 60 s ago";
        QTest::newRow("result older than two minutes")
            << "dictateme.ok" << qint64(210000) << true
            << "Tidy up - deleted dictateme.ok - 3 min old";
        // 5 h 10 min and 30 s; the odd half minute is dropped from the text.
        QTest::newRow("leftover of hours")
            << "scanned.tif" << qint64((5 * 60 + 10) * 60000 + 30000) << true
            << "Tidy up - deleted scanned.tif - 5 h 10 min old";
        // 74 hours are 3 days and 2 hours, and from days on only the days are given.
        QTest::newRow("leftover of days") << "scanme.msg" << qint64(74LL * 3600000) << true
                                          << "Tidy up - deleted scanme.msg - 3 days old";
        // Pedal markers are not among the files spared for being recent.
        QTest::newRow("pedal marker, however recent")
            << "leftpedal.msg" << qint64(10500) << true
            << "Tidy up - deleted leftpedal.msg - 10 s old";
        // An hour ahead of the clock gives a negative age, which is logged as 0 s and counts as
        // recent.
        QTest::newRow("dated in the future") << "body.wma" << qint64(-3600000) << true
                                             << "Tidy up - kept body.wma - written 0 s ago";
        QTest::newRow("recent, as the program ends")
            << "scanme.ok" << qint64(5500) << false << "Tidy up - deleted scanme.ok - 5 s old";
    }
    void tidyUpKeepsRecentRequestsAtTheStart() {
        QFETCH(QString, name);
        QFETCH(qint64, ageMs);
        QFETCH(bool, atStart);
        QFETCH(QString, line);
        wk::test::DropFolder drop;
        drop.writeBytes(name, "x");
        QFile file(drop.path(name));
        // setFileTime works only on an open file. Nothing is written, so the date set here is the
        // one tidyUp finds.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMs),
                                 QFileDevice::FileModificationTime));
        file.close();
        wk::tidyUp(atStart ? wk::TidyUpAt::Start : wk::TidyUpAt::End);
        // The expected line also tells the file's fate: it must still exist exactly when the line
        // says it was kept.
        QCOMPARE(drop.exists(name), line.contains(" - kept "));
        QCOMPARE(drop.logMessages(), (QStringList{"Tidy up started", line, "Tidy up completed"}));
    }

    // A request dropped just before a restart is served by the first tick after the start.
    void aRequestKeptAtTheStartIsServed() {
        wk::test::DropFolder drop;
        drop.writeRequest("transcribeme.msg", {"Smith"});
        wk::tidyUp(wk::TidyUpAt::Start);
        wk::test::TestServices services(wk::test::TestServices::Time::Instant);
        // No request windows are supplied, as a transcription request is served by starting a
        // program.
        wk::RequestDispatcher dispatcher(services, wk::RequestWindows{}, [] {});
        // The tick is called by hand, so one single pass must take the request, write the answer
        // and start the program with the request's text in quotes.
        dispatcher.tick();
        QVERIFY(!drop.exists("transcribeme.msg"));
        QCOMPARE(drop.readBytes("transcribeme.ok"), QByteArray("OK\r\n"));
        QVERIFY(services.programs().commandLines().last().endsWith("\"Smith\""));
    }
};

// Runs without a GUI application object. The moc output has to be included after it because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
