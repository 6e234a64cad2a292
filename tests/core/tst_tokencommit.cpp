/*
 * Checks how wk::commitResult publishes a result: the lines go into a .tok file, which is closed
 * and only then renamed to .ok, so a reader waiting for the .ok name meets no half-written file.
 * Each test fills a DropFolder of its own, makes one commit, then compares the files left behind
 * and the log. The log carries the order of the steps, so init switches logging on before a test
 * and cleanup switches it off after.
 */
#include "core/log.h"
#include "core/tokencommit.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QtTest>

class TestTokenCommit : public QObject {
    Q_OBJECT
private slots:
    void init() { wk::ActivityLog::instance().setEnabled(true); }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void commitsThroughTheToken() {
        wk::test::DropFolder drop;
        drop.writeBytes("scanme.tok", "left over");
        wk::commitResult(services_, "scanme", "SCANNING", {"19/12/2013", u"Zoë"_qs, "Letters"});
        // The leftover token's text is gone, so the token is started afresh rather than appended
        // to. Text is stored as one byte a character (ë becomes EB), and every line, the last
        // included, ends in CR LF.
        QCOMPARE(drop.readBytes("scanme.ok"), QByteArray("19/12/2013\r\nZo\xEB\r\nLetters\r\n"));
        QVERIFY(!drop.exists("scanme.tok"));
        QCOMPARE(drop.logMessages(),
                 (QStringList{"SCANNING - opening scanme.tok", "SCANNING - writing to scanme.tok",
                              "SCANNING - written to scanme.tok", "SCANNING - closed scanme.tok",
                              "SCANNING - renamed scanme.tok to scanme.ok"}));
    }

    void aStaleResultIsReportedAndReplaced() {
        wk::test::DropFolder drop;
        // The old result is in capitals and the commit uses small letters: the match must ignore
        // case, or both names would stand side by side.
        drop.writeBytes("CAPTUREME.OK", "old patient");
        wk::commitResult(services_, "captureme", "CAPTURE", {"new"});
        QVERIFY(!drop.exists("CAPTUREME.OK"));
        QCOMPARE(drop.readBytes("captureme.ok"), QByteArray("new\r\n"));
        QVERIFY(wk::test::containsInOrder(
            drop.logMessages(),
            {"CAPTURE - closed captureme.tok",
             "CAPTURE - ERROR - captureme.ok still exists when should have been deleted",
             "CAPTURE - managed to delete captureme.ok properly this time",
             "CAPTURE - renamed captureme.tok to captureme.ok"}));
    }

    void aFailedRenameIsLoggedAndNothingHalfNamedAppears() {
        wk::test::DropFolder drop;
        // Something that is not a file stands under the result's name: the rename fails.
        QVERIFY(QDir().mkpath(drop.path("scanme.ok/inside")));
        wk::commitResult(services_, "scanme", "SCANNING", {"x"});
        QVERIFY(drop.exists("scanme.tok"));  // the complete token stays for the next commit
        QVERIFY(QFileInfo(drop.path("scanme.ok")).isDir());
        const QStringList log = drop.logMessages();
        // The "renamed" line is logged even when the rename fails; only the ERROR line after it
        // tells the two outcomes apart.
        QCOMPARE(log.mid(log.size() - 2),
                 (QStringList{"SCANNING - renamed scanme.tok to scanme.ok",
                              "SCANNING - ERROR - failed to rename scanme.tok to scanme.ok"}));
    }

    // The disc fills while the token is written: the lines written so far are still
    // committed, but the log does not claim they were all written.
    void aTokenCutShortIsCommittedAsWritten() {
        wk::test::DropFolder drop;
        const QString longLine(8000, QLatin1Char('x'));
        {
            // The inner block ends the limit before the result is read back. 8000 characters
            // against 4096 bytes cut the token inside its first line, so neither a line end nor
            // "Letters" is expected.
            const wk::test::FileSizeLimit full(4096);  // the log stays well below it
            wk::commitResult(services_, "scanme", "SCANNING", {longLine, "Letters"});
        }
        QCOMPARE(drop.readBytes("scanme.ok"), longLine.toLatin1().left(4096));
        const QStringList log = drop.logMessages();
        QVERIFY(!log.contains("SCANNING - written to scanme.tok"));
        QVERIFY(wk::test::containsInOrder(
            log, {"SCANNING - writing to scanme.tok", "SCANNING - closed scanme.tok",
                  "SCANNING - renamed scanme.tok to scanme.ok"}));
    }

    void aTokenThatCannotBeCreatedMakesNoResult() {
        wk::test::DropFolder drop;
        // A folder under the token's name keeps the file from being created.
        QVERIFY(QDir().mkpath(drop.path("scanme.tok/inside")));
        wk::commitResult(services_, "scanme", "SCANNING", {"x"});
        QVERIFY(!drop.exists("scanme.ok"));
        const QStringList log = drop.logMessages();
        // Exactly two lines: after the failed creation nothing is written, closed or renamed.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0], QStringLiteral("SCANNING - opening scanme.tok"));
        QVERIFY(log[1].startsWith("SCANNING - ERROR - could not create scanme.tok"));
    }

private:
    wk::test::TestServices services_{wk::test::TestServices::Time::Instant};
};

QTEST_GUILESS_MAIN(TestTokenCommit)
#include "tst_tokencommit.moc"
