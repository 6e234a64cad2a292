#include "core/log.h"
#include "platform/text/printable.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>
#include <QTemporaryDir>
#include <QtTest>

using wk::ActivityLog;

class TestLog : public QObject {
    Q_OBJECT
private slots:
    void init() { ActivityLog::instance().setEnabled(true); }
    void cleanup() {
        ActivityLog::instance().setClock({});
        ActivityLog::instance().setEnabled(false);
    }

    void writesStampedLinesToTheDaysFile() {
        wk::test::DropFolder drop;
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
        ActivityLog::instance().setClock([&] { return now; });
        wk::writeLog("before");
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
        QFile precious(far);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("precious");
        precious.close();
        if (entry == "link") {
            QVERIFY(QFile::link(far, day));
        } else {
            QVERIFY(::mkfifo(QFile::encodeName(day).constData(), 0600) == 0);
        }
        wk::writeLog("a line");
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
    }

    void eightBitTextIsWrittenAsWindows1252() {
        wk::test::DropFolder drop;
        ActivityLog::instance().setClock(
            [] { return QDateTime(QDate(2014, 1, 2), QTime(8, 0, 0)); });
        wk::writeLog(u"TABLET - data read from tabletme.msg : Zoë.jpg"_qs);
        QVERIFY(drop.readBytes("Watchkeep_2014_01_02.log").endsWith(" : Zo\xEB.jpg\r\n"));
    }

    // Text from outside is written visibly, on one line, whatever bytes it holds; a line
    // written by design comes out unchanged.
    void controlCharactersAreWrittenVisibly_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("NUL") << QStringLiteral("TABLET - data read from tabletme.msg : a") +
                                    QChar(0) + QStringLiteral("b.jpg")
                             << QByteArray("TABLET - data read from tabletme.msg : a\\x00b.jpg");
        QTest::newRow("CR and LF")
            << u"DICTATION - ERROR - x\r\n[2014-01-02 08:00:00] forged"_qs
            << QByteArray("DICTATION - ERROR - x\\r\\n[2014-01-02 08:00:00] forged");
        QTest::newRow("ESC and DEL")
            << u"TABLET - \x1b[31mred\x7f"_qs << QByteArray("TABLET - \\x1B[31mred\\x7F");
        QTest::newRow("tab") << u"a\tb"_qs << QByteArray("a\\tb");
        QTest::newRow("undefined 8-bit byte") << u"a\u0081b"_qs << QByteArray("a\\x81b");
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
        const QString huge(10 * 1024 * 1024, QLatin1Char('A'));
        wk::writeLog(prefix + huge);
        wk::writeLog(QStringLiteral("next"));
        const QByteArray bytes = drop.readBytes("Watchkeep_2014_01_02.log");
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.size(), 3);  // two lines and the empty rest after the last ending
        QVERIFY(lines[0].startsWith("[2014-01-02 08:00:00] " + prefix.toLatin1() + "AAAA"));
        const QByteArray marker =
            "...[cut, " + QByteArray::number(prefix.size() + huge.size()) + " characters in all]\r";
        QVERIFY2(lines[0].endsWith(marker), lines[0].right(60).constData());
        QVERIFY(lines[0].size() <= 22 + wk::text::kMaxLoggedChars + marker.size());
        QCOMPARE(lines[1], QByteArray("[2014-01-02 08:00:00] next\r"));
    }

    void aMissingFolderIsSilent() {
        wk::test::DropFolder drop;
        const QString missing = drop.path("missing/drop");
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(missing));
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
        wk::tidyUp();
        QCOMPARE(wk::tidyUpFiles().size(), 31);
        for (const QString& name : wk::tidyUpFiles()) {
            QVERIFY2(!drop.exists(name.toUpper()), qPrintable(name));
        }
        for (const QString& name : kept) {
            QVERIFY2(drop.exists(name), qPrintable(name));
        }
        QCOMPARE(drop.logMessages(), (QStringList{"Tidy up started", "Tidy up completed"}));
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
