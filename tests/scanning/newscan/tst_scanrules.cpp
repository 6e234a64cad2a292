/*
 * Checks the rules behind the scanning screen: reading a scan request from text lines, building
 * the scanner's command line, scaling the panel, stepping date and page texts, matching scan
 * types, and copying or renaming scan files. The rule tests are mostly table driven: Qt Test calls
 * a slot ending in _data to fill rows, then runs the slot of the same name once per row, which
 * fetches the columns by name. A column's name and type must therefore agree in both slots. The
 * file tests work on real files in temporary directories and check what is left on disc after a
 * refusal as well as after a success.
 */
#include "scanning/scanrules.h"

#include "platform/text/leadingnumber.h"
#include "tests/support/testsupport.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <climits>

using namespace wk::scanning;

// Each file test makes its own QTemporaryDir, so no test relies on files left by another and they
// can be run singly.
class TestScanRules : public QObject {
    Q_OBJECT

private slots:
    // The first line gives the name and the second the caption. "Patient" stands in only when
    // there is no second line at all: a second line that is present but empty gives an empty
    // caption. Notes mode depends on the second line being exactly "NOTES", which also stays as
    // the caption, and a third line changes nothing.
    void scanDocumentRequest_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("notes");
        QTest::newRow("empty file") << QStringList{} << ""
                                    << "Patient" << false;
        QTest::newRow("name only") << QStringList{"Smith"} << "Smith"
                                   << "Patient" << false;
        QTest::newRow("caption") << QStringList{"Smith", "Resident"} << "Smith"
                                 << "Resident" << false;
        QTest::newRow("empty second line replaces the caption")
            << QStringList{"Smith", ""} << "Smith"
            << "" << false;
        QTest::newRow("notes") << QStringList{"Smith", "NOTES", "ignored"} << "Smith"
                               << "NOTES" << true;
        QTest::newRow("notes is exact") << QStringList{"Smith", "notes"} << "Smith"
                                        << "notes" << false;
    }
    void scanDocumentRequest() {
        QFETCH(QStringList, lines);
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(bool, notes);
        const ScanDocumentRequest request = scanDocumentRequestFromLines(lines);
        QCOMPARE(request.name, name);
        QCOMPARE(request.caption, caption);
        QCOMPARE(request.notesMode(), notes);
    }

    // After the two paths come the page text, the resolution and nine Y or N letters. Duplex and
    // colour fill the fifth and sixth places, marked by dots in the flags column's comment, and
    // have their own columns because they are passed beside the settings.
    void commandLine_data() {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<QString>(
            "flags");  // ADF ScannerUI Invert AutoDeskew . . AutoBorder AutoFeed Compat
        QTest::addColumn<bool>("duplex");
        QTest::addColumn<bool>("colour");
        QTest::addColumn<QString>("expected");
        const QString prefix = QStringLiteral("c:\\corbeck\\VAZUVURID.EXE c:\\corbeck\\SCAN.TIF ");
        QTest::newRow("defaults") << "1" << 200 << "-------" << false << false
                                  << prefix + "1 200 N N N N N N N N N";
        // Colour stays off here, so the sixth letter alone is N; the next row is the reverse, with
        // the sixth alone Y. Together they pin colour's place among the nine.
        QTest::newRow("each flag in its place")
            << "3" << 300 << "ASIDBFC" << true << false << prefix + "3 300 Y Y Y Y Y N Y Y Y";
        QTest::newRow("colour only")
            << "1" << 150 << "-------" << false << true << prefix + "1 150 N N N N N Y N N N";
        QTest::newRow("ADF and feed")
            << "10" << 400 << "A----F-" << false << false << prefix + "10 400 Y N N N N N N Y N";
        // The page count travels as text, so "2x" reaches the command line as typed and is not
        // parsed or corrected.
        QTest::newRow("page text unaltered")
            << "2x" << 200 << "------C" << false << false << prefix + "2x 200 N N N N N N N N Y";
    }
    void commandLine() {
        QFETCH(QString, pages);
        QFETCH(int, resolution);
        QFETCH(QString, flags);
        QFETCH(bool, duplex);
        QFETCH(bool, colour);
        QFETCH(QString, expected);
        TScannerSettings s;
        s.Resolution = resolution;
        // Flags are found by letter, not by position; the dashes in the rows merely keep the
        // strings aligned.
        s.ADF = flags.contains(QLatin1Char('A'));
        s.ScannerUI = flags.contains(QLatin1Char('S'));
        s.Invert = flags.contains(QLatin1Char('I'));
        s.AutoDeskew = flags.contains(QLatin1Char('D'));
        s.AutoBorder = flags.contains(QLatin1Char('B'));
        s.AutoFeed = flags.contains(QLatin1Char('F'));
        s.CompatibilityMode = flags.contains(QLatin1Char('C'));
        s.DeleteLastPage = true;  // never passed
        QCOMPARE(scanCommandLine(pages, s, duplex, colour), expected);
    }

    // The percentage is the smaller of width against 640 and height against 480, each rounded. The
    // scale adds half of what exceeds 100 and never falls below 100: 160 gives 100 + 30 = 130, 125
    // gives 112 with the half dropped, and 83 gives 100.
    void panelScaling_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("scale");
        QTest::newRow("640x480") << QSize(640, 480) << 100 << 100;
        QTest::newRow("smaller") << QSize(600, 400) << 83 << 100;
        QTest::newRow("800x600") << QSize(800, 600) << 125 << 112;
        QTest::newRow("1024x768") << QSize(1024, 768) << 160 << 130;
        // The one row where the width decides: 1280 / 640 = 200, while 1024 / 480 = 213.3.
        QTest::newRow("1280x1024") << QSize(1280, 1024) << 200 << 150;
        QTest::newRow("wide 1920x1080") << QSize(1920, 1080) << 225 << 162;
        // 648 / 640 = 101.25 -> 101; 482 / 480 = 100.4 -> 100: the smaller wins.
        QTest::newRow("nearly 640x480") << QSize(648, 482) << 100 << 100;
        // 1366 / 640 = 213.4 -> 213; 768 / 480 = 160.
        QTest::newRow("1366x768") << QSize(1366, 768) << 160 << 130;
        // 1604 / 640 = 250.625 -> 251; 1202 / 480 = 250.4 -> 250.
        QTest::newRow("rounding") << QSize(1604, 1202) << 250 << 175;
        // 60 / 480 = 12.5 -> 12 (halves to even); 640 / 640 = 100.
        QTest::newRow("half rounds to even") << QSize(640, 60) << 12 << 100;
    }
    void panelScaling() {
        QFETCH(QSize, screen);
        QFETCH(int, percent);
        QFETCH(int, scale);
        QCOMPARE(screenPercent(screen), percent);
        // Takes the expected percentage from the row, not the result of screenPercent, so the
        // second function is checked on a known input.
        QCOMPARE(panelScale(percent), scale);
    }

    // Dates are day first. Text that is no complete date comes back unchanged with ok false,
    // whereas an empty field, with or without the mask's slashes, comes back unchanged with ok
    // true: there is nothing to step, but nothing wrong either.
    void dateSteps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("valid");
        QTest::newRow("up") << "17/12/2026" << 1 << "18/12/2026" << true;
        // 2024 is a leap year, so the day before 1 March is the 29th.
        QTest::newRow("down over a month") << "01/03/2024" << -1 << "29/02/2024" << true;
        QTest::newRow("up over a year") << "31/12/2026" << 1 << "01/01/2027" << true;
        QTest::newRow("empty mask") << "  /  /    " << 1 << "  /  /    " << true;
        QTest::newRow("empty") << "" << -1 << "" << true;
        QTest::newRow("not a date") << "31/02/2026" << 1 << "31/02/2026" << false;
        QTest::newRow("half typed") << "12/1 /    " << 1 << "12/1 /    " << false;
    }
    void dateSteps() {
        QFETCH(QString, text);
        QFETCH(int, days);
        QFETCH(QString, expected);
        QFETCH(bool, valid);
        // Starts as the opposite of the expected value, so a stepDateText that never wrote to ok
        // would fail the comparison below.
        bool ok = !valid;
        QCOMPARE(stepDateText(text, days, &ok), expected);
        QCOMPARE(ok, valid);
    }

    // A step reads the number at the start of the text and drops the rest: "12 pages" gives 13 or
    // 11. Text without a leading number counts as 0, so up gives 1. Down returns the text
    // untouched when the number is 0 or less, which is why "abc" stays "abc" and not "0".
    void pageSteps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("down");
        QTest::newRow("one") << "1" << 1 << "2"
                             << "0";
        QTest::newRow("zero stays") << "0" << 0 << "1"
                                    << "0";
        QTest::newRow("no number") << "abc" << 0 << "1"
                                   << "abc";
        QTest::newRow("leading number") << "12 pages" << 12 << "13"
                                        << "11";
        QTest::newRow("signed") << "+4" << 4 << "5"
                                << "3";
        // Up still counts from a negative number, but down leaves it alone.
        QTest::newRow("negative") << "-3" << -3 << "-2"
                                  << "-3";
        QTest::newRow("empty") << "" << 0 << "1"
                               << "";
        QTest::newRow("sign alone") << "-" << 0 << "1"
                                    << "-";
        // Leading blanks are not skipped: the text reads as 0, so up gives 1 and not 6.
        QTest::newRow("blank before the number") << " 5" << 0 << "1"
                                                 << " 5";
        // Overflow is judged by value, not by the count of digits.
        QTest::newRow("leading zeros are no overflow") << "0000000000000000000007" << 7 << "8"
                                                       << "6";
        // U+0663 is the Arabic-Indic digit three. Unicode classes it as a decimal digit, so a test
        // such as QChar::isDigit would accept it where this rule must not.
        QTest::newRow("non-ASCII digit is no number") << "\u0663" << 0 << "1"
                                                      << "\u0663";
        // A count too large for an int holds at the largest instead of wrapping or
        // reading as 0, so a step never turns it into a small number.
        QTest::newRow("largest") << "2147483647" << INT_MAX << "2147483647"
                                 << "2147483646";
        QTest::newRow("one past the largest") << "2147483648" << INT_MAX << "2147483647"
                                              << "2147483646";
        QTest::newRow("huge") << "99999999999 pages" << INT_MAX << "2147483647"
                              << "2147483646";
        // Too long even for a 64-bit integer, so parsing into a wider type and clamping afterwards
        // would not be enough.
        QTest::newRow("beyond 64 bits")
            << "123456789012345678901234567890" << INT_MAX << "2147483647"
            << "2147483646";
        // Down from INT_MIN must not subtract, as that would overflow a signed int; the rule for
        // numbers of 0 or less already prevents it.
        QTest::newRow("smallest") << "-2147483648" << INT_MIN << "-2147483647"
                                  << "-2147483648";
        // Reading clamps to INT_MIN, so up gives -2147483647, yet down returns the text as typed
        // and not the clamped number.
        QTest::newRow("huge negative") << "-99999999999" << INT_MIN << "-2147483647"
                                       << "-99999999999";
    }
    void pageSteps() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QFETCH(QString, up);
        QFETCH(QString, down);
        QCOMPARE(wk::text::leadingNumber(text), number);
        QCOMPARE(stepPagesText(text, true), up);
        QCOMPARE(stepPagesText(text, false), down);
    }

    // Matching is a case-sensitive search for the type inside the joined list, not a comparison
    // with whole entries. The two entries join to "|Scanned Letter|Referral Letter|", in which
    // both "Letter" and "Letter|Referral" occur.
    void knownTypes_data() {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("listed");
        const QStringList two{QStringLiteral("Scanned Letter"), QStringLiteral("Referral Letter")};
        QTest::newRow("no list: built-in type unlisted")
            << QStringList() << "Scanned Letter" << false;
        QTest::newRow("listed") << two << "Referral Letter" << true;
        QTest::newRow("fragment counts") << two << "Letter" << true;
        QTest::newRow("across the separator") << two << "Letter|Referral" << true;
        QTest::newRow("elsewhere") << two << "Discharge Summary" << false;
        QTest::newRow("case matters") << two << "scanned letter" << false;
    }
    void knownTypes() {
        QFETCH(QStringList, list);
        QFETCH(QString, type);
        QFETCH(bool, listed);
        // An absent list is passed as a null string, which differs from the joined form of an
        // empty list: that is a single "|", as knownTypesText checks.
        const QString known = list.isEmpty() ? QString() : knownScanTypesFrom(list);
        QCOMPARE(isListedScanType(known, type), listed);
    }

    void knownTypesText() {
        QCOMPARE(knownScanTypesFrom({QStringLiteral("A"), QStringLiteral("B")}),
                 QStringLiteral("|A|B|"));
        QCOMPARE(knownScanTypesFrom({}), QStringLiteral("|"));
    }

    void blockCopy() {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("scan.tif"));
        const QString to = dir.filePath(QStringLiteral("SCANNED.TIF"));
        // 12305 bytes: three runs of 4096 and a tail of 17, so a copy that handled only full
        // blocks of that size would come out short.
        QByteArray content(4096 * 3 + 17, 0);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        QFile f(from);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing flushes QFile's buffer. The copy opens the file by name and could otherwise miss
        // bytes not yet written.
        f.close();
        QFile old(to);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far longer than the 12305 bytes of the source, so any old content left behind the new
        // would show in the comparison.
        old.write(QByteArray(100000, 'x'));  // emptied first
        old.close();
        QVERIFY(copyInBlocks(from, to));
        QFile copy(to);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), content);
    }

    void blockCopyMakesNoTargetFromNothing_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing source") << false;
        QTest::newRow("empty source") << true;
    }
    // A source that is missing and one that is empty are both refused, with a reason given and no
    // target created.
    void blockCopyMakesNoTargetFromNothing() {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("scan.tif"));
        if (exists) {
            // Opening for writing creates the file with no bytes; it is closed when f leaves this
            // block.
            QFile f(from);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QString why;
        QVERIFY(!copyInBlocks(from, dir.filePath(QStringLiteral("out")), &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out"))));
    }

    // A copy onto a full disc fails whole: no part of a file under the target's name, an
    // earlier target left as it was, nothing left beside it. Needs a small tmpfs (root).
    void blockCopyOntoAFullDisc() {
        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("full"));
        // The mount point has to exist before anything can be mounted on it.
        QVERIFY(QDir().mkpath(mount));
        // Declared after dir and so destroyed before it, which means the disc object is gone by
        // the time the temporary tree is removed.
        const wk::test::SmallDisc disc(mount, "size=64k");
        if (!disc.mounted()) {
            QSKIP(qPrintable(disc.why()));
        }
        const QString from = dir.filePath(QStringLiteral("scan.tif"));
        QFile f(from);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 200 KiB cannot fit on the 64 KiB disc. The source lies in dir, outside the mount, so it
        // takes none of that space.
        f.write(QByteArray(200 * 1024, 's'));
        f.close();
        const QString to = mount + QStringLiteral("/SCANNED.TIF");
        QFile old(to);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        QString why;
        QVERIFY(!copyInBlocks(from, to, &why));
        QVERIFY2(why.contains(QStringLiteral("space"), Qt::CaseInsensitive), qPrintable(why));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("earlier"));
        // Hidden files are listed too, so a partial copy left under a dotted name would fail the
        // test.
        QCOMPARE(QDir(mount).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("SCANNED.TIF")});
    }

    // A FIFO under the scan's name is neither waited on nor copied.
    void blockCopyDoesNotWaitOnAFifo() {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("scan.tif"));
        // Opening a FIFO for reading normally blocks until a writer appears. None ever does here,
        // so a plain open would hang the test instead of failing it.
        QVERIFY(::mkfifo(QFile::encodeName(from).constData(), 0600) == 0);
        QString why;
        QVERIFY(!copyInBlocks(from, dir.filePath(QStringLiteral("out")), &why));
        QCOMPARE(why, QStringLiteral("not a regular file"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out"))));
    }

    // A link planted under the copy's name is replaced, never written through.
    void blockCopyReplacesALink() {
        QTemporaryDir dir;
        // A second directory, so the link leads out of the folder being copied into.
        QTemporaryDir outside;
        const QString from = dir.filePath(QStringLiteral("scan.tif"));
        QFile f(from);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("scan");
        f.close();
        const QString far = outside.filePath(QStringLiteral("precious"));
        QFile precious(far);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("precious");
        precious.close();
        const QString to = dir.filePath(QStringLiteral("SCANNED.TIF"));
        QVERIFY(QFile::link(far, to));
        QVERIFY(copyInBlocks(from, to));
        // isSymLink looks at the entry itself, so this shows the name now holds a file of its own.
        // Reading precious afterwards shows that the link's old destination kept its content.
        QVERIFY(!QFileInfo(to).isSymLink());
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
        QFile copy(to);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("scan"));
    }

    // The same rename is tried twice. With the target present it must fail, give a reason and keep
    // the source; once the target is removed it must succeed and the source name must be gone.
    void renameNeverReplaces() {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("scanned.tmp"));
        const QString b = dir.filePath(QStringLiteral("SCANNED.ZIP"));
        for (const QString& p : {a, b}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(p.toUtf8());
        }
        QString why;
        QVERIFY(!renameNoReplace(a, b, &why));
        QVERIFY(!why.isEmpty());
        QVERIFY(QFile::exists(a));
        QFile::remove(b);
        QVERIFY(renameNoReplace(a, b));
        QVERIFY(!QFile::exists(a));
        QVERIFY(QFile::exists(b));
    }
};

// Supplies main(), which runs the private slots. The moc output is included below because a
// Q_OBJECT class defined in a .cpp file needs its generated code in the same translation unit.
QTEST_MAIN(TestScanRules)
#include "tst_scanrules.moc"
