// Reading Paradox tables: real tables written by the Borland engine, and tables written
// here with pxlib.

#include "platform/db/paradoxtable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using wk::db::FieldInfo;
using wk::db::FieldType;
using wk::db::ParadoxTable;
using wk::db::TableError;

namespace {

// Both parts are joined with a slash, so without WK_PARADOX_FIXTURES the path becomes
// "/country.db", and the tests that open real tables fail instead of being skipped.
QString fixture(const QString& name) {
    return qEnvironmentVariable("WK_PARADOX_FIXTURES") + QLatin1Char('/') + name;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table of rows for the slot of the same name, which then runs once for
// each row.
class TestParadoxTable : public QObject {
    Q_OBJECT

private slots:
    void realTablesKeepStoredOrderAndCodePage_data();
    void realTablesKeepStoredOrderAndCodePage();
    void keyLookUpScansTheRecords_data();
    void keyLookUpScansTheRecords();
    void eightBitFieldNamesAndNullValues();
    void writtenTableRoundTrips_data();
    void writtenTableRoundTrips();
    void bcdNumbersAreRead_data();
    void bcdNumbersAreRead();
    void emptyTableHasNoRecords();
    void missingFieldIsReported();
    void missingCodePageIsWarnedOnce_data();
    void missingCodePageIsWarnedOnce();
    void unreadableFilesAreRefused_data();
    void unreadableFilesAreRefused();

private:
    // One directory serves all the tests and is deleted with this object. Files written earlier
    // are still there, so a test must choose a name of its own or remove the old file first.
    QTemporaryDir dir_;
};

// The first and last texts are those of the first and last stored records, so a reader that skips
// or reorders data blocks fails even when its count is right.
void TestParadoxTable::realTablesKeepStoredOrderAndCodePage_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    // The field is asked for as "name" here and as "Name" in the key look-ups on the same table,
    // so field names must match whatever their case.
    QTest::newRow("country, Paradox 4, cp850") << "country.db" << 850 << 18 << "name"
                                               << "Argentina"
                                               << "Venezuela";
    QTest::newRow("biolife, memo and graphic fields, cp437")
        << "biolife.db" << 437 << 28 << "COMMON_NAME"
        << "Clown Triggerfish"
        << "Surf Smelt";
    QTest::newRow("TypSammlung, Paradox 7, cp1252") << "TypSammlung.DB" << 1252 << 5 << "Alpha"
                                                    << "AAA Irgendein Text"
                                                    << "Zweite Zeile";
}

void TestParadoxTable::realTablesKeepStoredOrderAndCodePage() {
    QFETCH(QString, file);
    QFETCH(int, codePage);
    QFETCH(int, records);
    QFETCH(QString, field);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const ParadoxTable table = ParadoxTable::open(fixture(file));
    QCOMPARE(table.codePage(), codePage);
    // A failed QCOMPARE leaves the function, so with a wrong count the reads below, which rely on
    // it, are not reached.
    QCOMPARE(table.recordCount(), records);
    QCOMPARE(table.text(0, field), first);
    QCOMPARE(table.text(table.recordCount() - 1, field), last);
}

// The record is a zero-based index in stored order, and -1 means that no record has the key.
void TestParadoxTable::keyLookUpScansTheRecords_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<int>("record");
    QTest::newRow("text key") << "country.db"
                              << "Name" << QVariant("Peru") << 14;
    // Case counts in a text key, although it does not in a field name: "peru" must not find the
    // record that "Peru" finds.
    QTest::newRow("text key is exact") << "country.db"
                                       << "Name" << QVariant("peru") << -1;
    QTest::newRow("text key, no prefix match") << "country.db"
                                               << "Name" << QVariant("Per") << -1;
    QTest::newRow("float key") << "biolife.db"
                               << "Species No" << QVariant(90130.0) << 9;
    // The key's type need not be the field's: the text "90310" has to match the stored number.
    // Index 27 is the last of the 28 records, so the scan must reach the end.
    QTest::newRow("float key given as text") << "biolife.db"
                                             << "Species No" << QVariant("90310") << 27;
    QTest::newRow("absent key") << "biolife.db"
                                << "Species No" << QVariant(1) << -1;
}

void TestParadoxTable::keyLookUpScansTheRecords() {
    QFETCH(QString, file);
    QFETCH(QString, field);
    QFETCH(QVariant, key);
    QFETCH(int, record);
    const ParadoxTable table = ParadoxTable::open(fixture(file));
    QCOMPARE(table.findRecord(field, key), record);
}

void TestParadoxTable::eightBitFieldNamesAndNullValues() {
    const ParadoxTable table = ParadoxTable::open(fixture("TypSammlung.DB"));
    // The name has a letter outside ASCII, so it is found only if field names are decoded with the
    // table's code page, as the texts are.
    QVERIFY(table.hasField(QStringLiteral("Währung")));
    QCOMPARE(table.fields()[table.fieldIndex(QStringLiteral("Logisch"))].type, FieldType::Logical);
    const int fifth =
        table.findRecord(QStringLiteral("Alpha"), QStringLiteral("Fünfter Datensatz"));
    // The variable is named after the record's text; in stored order it is the third record, index
    // 2.
    QCOMPARE(fifth, 2);
    QCOMPARE(table.value(fifth, QStringLiteral("Numerisch")).toDouble(), 1.34);
    // Blank number and date fields (all bytes zero) read as null.
    QVERIFY(table.value(1, QStringLiteral("Datum")).isNull());
    // isNull() is needed to tell a blank from a stored zero, because toLongLong() returns 0 for a
    // null value too.
    QVERIFY(table.value(1, QStringLiteral("Integer lang")).isNull());
    QCOMPARE(table.value(3, QStringLiteral("Integer lang")).toLongLong(), 0);
    QVERIFY(!table.isTrue(fifth, QStringLiteral("Logisch")));
    QVERIFY(table.isTrue(4, QStringLiteral("Logisch")));
    QCOMPARE(table.value(4, QStringLiteral("Datum")).toDate(), QDate(1999, 9, 9));
    // Memo fields are not read without their .MB file.
    QVERIFY(table.value(0, QStringLiteral("Memo")).isNull());
}

// The two code pages store the accented letters as different bytes: é is 0xE9 in Windows-1252 and
// 0x82 in 850. A table written in one and read in the other would not give the same text back.
void TestParadoxTable::writtenTableRoundTrips_data() {
    QTest::addColumn<int>("codePage");
    QTest::newRow("Windows-1252") << 1252;
    QTest::newRow("DOS 850") << 850;
}

void TestParadoxTable::writtenTableRoundTrips() {
    QFETCH(int, codePage);
    // Each field is a name, a type and a length in bytes. The values of each row below follow this
    // order.
    const QList<FieldInfo> fields = {{"Key", FieldType::Long, 4},
                                     {"Description", FieldType::Alpha, 60},
                                     {"Level", FieldType::Number, 8},
                                     {"Inactive", FieldType::Logical, 1}};
    const QList<QList<QVariant>> rows = {
        {1, QStringLiteral("Référé à Dr Müller"), 1.0, false},
        {2, QStringLiteral("Zweite"), 2.4, true},
        {3, QVariant(), QVariant(), QVariant()},
    };
    const QString path = dir_.filePath(QStringLiteral("rt%1.DB").arg(codePage));
    wk::db::writeParadoxTable(path, fields, rows, codePage);
    const ParadoxTable table = ParadoxTable::open(path);
    QCOMPARE(table.codePage(), codePage);
    QCOMPARE(table.recordCount(), 3);
    // The name is given in lower case on purpose, since the field was written as "Description".
    QCOMPARE(table.text(0, QStringLiteral("description")), QStringLiteral("Référé à Dr Müller"));
    QCOMPARE(table.value(1, QStringLiteral("Level")).toDouble(), 2.4);
    QVERIFY(table.isTrue(1, QStringLiteral("Inactive")));
    QVERIFY(!table.isTrue(0, QStringLiteral("Inactive")));
    // A blank text is null through value() but an empty string through text(), so only value()
    // shows that nothing was stored.
    QVERIFY(table.value(2, QStringLiteral("Description")).isNull());
    QVERIFY(table.text(2, QStringLiteral("Description")).isEmpty());
    QCOMPARE(table.findRecord(QStringLiteral("Key"), 3), 2);
}

// A BCD number's header byte counts its decimals, so a whole number has 0 there: a valid
// field all the same, read with the fields after it in their places.
void TestParadoxTable::bcdNumbersAreRead_data() {
    // The expected texts are listed by record, and the empty one stands for the null amount of the
    // third record.
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QStringList>("expected");
    // The second amount is written as -42.5. With no decimals it comes back as "-42", not "-43";
    // with two it is padded to "-42.50".
    QTest::newRow("whole numbers (0 decimals)") << 0 << QStringList{"12345", "-42", ""};
    QTest::newRow("2 decimals") << 2 << QStringList{"12345.00", "-42.50", ""};
}

void TestParadoxTable::bcdNumbersAreRead() {
    QFETCH(int, decimals);
    QFETCH(QStringList, expected);
    // The length stays 17 whatever the number of decimals, which is set apart from it on the next
    // line.
    FieldInfo amount{"Amount", FieldType::Bcd, 17};
    amount.decimals = decimals;
    // Amount stands between two other fields, so a wrong width for it would shift Description and
    // spoil the check on "second" below.
    const QList<FieldInfo> fields = {
        {"Key", FieldType::Long, 4}, amount, {"Description", FieldType::Alpha, 20}};
    // The amounts are passed as text, which keeps them clear of binary floating point.
    const QList<QList<QVariant>> rows = {
        {1, QStringLiteral("12345"), QStringLiteral("first")},
        {2, QStringLiteral("-42.5"), QStringLiteral("second")},
        {3, QVariant(), QStringLiteral("third")},
    };
    const QString path = dir_.filePath(QStringLiteral("bcd%1.DB").arg(decimals));
    wk::db::writeParadoxTable(path, fields, rows);
    const ParadoxTable table = ParadoxTable::open(path);
    QCOMPARE(table.recordCount(), 3);
    QCOMPARE(table.fields()[1].type, FieldType::Bcd);
    QCOMPARE(table.fields()[1].length, 17);
    QCOMPARE(table.fields()[1].decimals, decimals);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(table.text(r, QStringLiteral("Amount")), expected[r]);
        QCOMPARE(table.value(r, QStringLiteral("Key")).toLongLong(), r + 1);
    }
    QCOMPARE(table.text(1, QStringLiteral("Description")), QStringLiteral("second"));
    QVERIFY(table.value(2, QStringLiteral("Amount")).isNull());
    // The stored table concerns only fields without decimals, so it is read in that data row
    // alone.
    if (decimals == 0) {
        // The table that was refused as having "no type or no length".
        const ParadoxTable found = ParadoxTable::open(
            qEnvironmentVariable("WK_PARADOX_REGRESSIONS") + "/bcd-field-without-decimals.DB");
        QCOMPARE(found.recordCount(), 1);
        QCOMPARE(found.text(0, QStringLiteral("Amount")), QStringLiteral("12345"));
    }
}

void TestParadoxTable::emptyTableHasNoRecords() {
    const QString path = dir_.filePath(QStringLiteral("empty.DB"));
    // A table with fields but no rows is valid: it must open, and a look-up in it gives -1 instead
    // of throwing.
    wk::db::writeParadoxTable(path, {{"Specialist", FieldType::Alpha, 40}}, {});
    const ParadoxTable table = ParadoxTable::open(path);
    QCOMPARE(table.recordCount(), 0);
    QCOMPARE(table.findRecord(QStringLiteral("Specialist"), QStringLiteral("x")), -1);
}

void TestParadoxTable::missingFieldIsReported() {
    const ParadoxTable table = ParadoxTable::open(fixture("country.db"));
    // One absent name is enough to throw: Name exists in this table, Level does not.
    QVERIFY_THROWS_EXCEPTION(
        TableError, table.requireFields({QStringLiteral("Name"), QStringLiteral("Level")}));
    QVERIFY_THROWS_EXCEPTION(TableError, table.value(0, QStringLiteral("Level")));
    // The table has 18 records, numbered 0 to 17, so 18 is the first index past the end.
    QVERIFY_THROWS_EXCEPTION(TableError, table.value(18, QStringLiteral("Name")));
    // This call must not throw, as both fields exist and only the case of NAME differs. An
    // exception here would fail the test.
    table.requireFields({QStringLiteral("NAME"), QStringLiteral("Capital")});
}

// Code page 0 stands for a header that names none, the one case where a warning is expected.
void TestParadoxTable::missingCodePageIsWarnedOnce_data() {
    QTest::addColumn<int>("codePage");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("none") << 0
                          << QStringList{
                                 "Table specialist.DB gives no code page: its text is "
                                 "read as Windows-1252 (code page 1252)"};
    QTest::newRow("1252") << 1252 << QStringList{};
    QTest::newRow("850") << 850 << QStringList{};
}

void TestParadoxTable::missingCodePageIsWarnedOnce() {
    QFETCH(int, codePage);
    QFETCH(QStringList, warnings);
    const QString path = dir_.filePath(QStringLiteral("specialist.DB"));
    // The rows share one file name because the expected warning contains it, so the previous row's
    // table is removed first.
    QFile::remove(path);
    // For code page 0 the text is first written as Windows-1252 and the header is blanked
    // afterwards, so the stored bytes suit the page the reader falls back on.
    wk::db::writeParadoxTable(path, {{"Specialist", FieldType::Alpha, 20}},
                              {{u"Dr Zoë"_qs}, {u"Dr Brown"_qs}}, codePage ? codePage : 1252);
    if (codePage == 0) {
        // The writer always names one; older programs leave the header's field empty.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The code page is a two-byte number at this offset, and both bytes are cleared.
        QVERIFY(file.seek(0x6A));
        QCOMPARE(file.write(QByteArray(2, '\0')), 2);
    }
    // The QFile above was closed at the end of its block, which flushed the two bytes before the
    // table is read here.
    const ParadoxTable table = ParadoxTable::open(path);
    // The fallback does not change what is reported: codePage() stays 0 although the text is read
    // as 1252.
    QCOMPARE(table.codePage(), codePage);
    QCOMPARE(table.warnings(), warnings);
    // Text without a code page is read as Windows-1252.
    QCOMPARE(table.text(0, "Specialist"), u"Dr Zoë"_qs);
}

void TestParadoxTable::unreadableFilesAreRefused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");
    // This row and the next have the same empty content; only the create flag tells a missing file
    // from an empty one.
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("text file") << QByteArray("Specialist\r\nDr Who\r\n") << true;
    QByteArray header(2048, '\0');
    header[0] = 10;  // a record size, and nothing else that makes sense
    QTest::newRow("zeroed header") << header << true;
    QFile real(fixture("country.db"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    // Most rows below alter a copy of this table. Changing a QByteArray copy detaches it, so each
    // row starts from the intact bytes and has a single defect.
    const QByteArray whole = real.readAll();
    // The header takes 2048 bytes, so 300 bytes end inside it.
    QTest::newRow("truncated table") << whole.left(300) << true;
    // Tables whose data blocks cannot all be reached: the reader must refuse them, not
    // wait for ever.
    // Found by fuzzing: a header cut short that still names data blocks.
    for (const char* name : {"header-blocks-beyond-the-end.DB", "field-count-beyond-the-header.DB",
                             "fields-without-type-or-length.DB", "encryption-key-set.DB"}) {
        QFile found(qEnvironmentVariable("WK_PARADOX_REGRESSIONS") + '/' + name);
        // A failure here leaves the function, and the rows after it are not added.
        QVERIFY(found.open(QIODevice::ReadOnly));
        QTest::newRow(name) << found.readAll() << true;
    }
    // This keeps the whole header and only 52 bytes of the first data block.
    QTest::newRow("data block cut short") << whole.left(2100) << true;
    QByteArray looping = whole;
    // Block 1 starts right after the 2048-byte header, and its first bytes name the block that
    // follows it.
    looping[2048] = 1;  // block 1 leads on to block 1
    QTest::newRow("data blocks in a circle") << looping << true;
    QByteArray beyond = whole;
    beyond[2048] = 7;  // block 1 leads on to a block the file does not have
    QTest::newRow("data block beyond the end") << beyond << true;
    QByteArray fields = whole;
    fields[0x21] = 0x01;
    // The count is stored low byte first: 0x18 * 256 + 0x01 = 6145.
    fields[0x22] = 0x18;  // 6145 fields: far more than the header's 2048 bytes describe
    QTest::newRow("more fields than the header holds") << fields << true;
    QByteArray untyped = whole;
    untyped[0x78] = 0;  // the first field has no type
    QTest::newRow("field without a type") << untyped << true;
    QByteArray wide = whole;
    // The byte after a field's type is its length. The cast is there because 200 does not fit a
    // signed char.
    wide[0x79] = char(200);  // the first field is wider than the record
    QTest::newRow("fields wider than the record") << wide << true;
    QByteArray password = whole;
    password[0x5D] = 1;  // a key: the blocks are encrypted
    QTest::newRow("protected by a password") << password << true;
    QByteArray oldPassword = whole;
    oldPassword[0x25] = 1;  // a key where older versions keep it
    QTest::newRow("protected by a password, older header") << oldPassword << true;
}

void TestParadoxTable::unreadableFilesAreRefused() {
    QFETCH(QByteArray, content);
    // The file is named after the data row, so each row has its own path.
    const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".DB");
    QFETCH(bool, create);
    // The "missing" row depends on nothing being left at this path.
    QFile::remove(path);
    if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Only a TableError passes: returning a table or throwing another type fails the row.
    QVERIFY_THROWS_EXCEPTION(TableError, ParadoxTable::open(path));
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestParadoxTable)
#include "test_paradoxtable.moc"
