#pragma once

// Reading the practice's Paradox tables (specialists, letter types) with pxlib. A table
// is small: it is read whole when opened, records in the order they are stored, fields
// found by name without regard to case, 8-bit text decoded by the table's own code page.
// The primary index (.PX) is not used: a key look-up scans the records.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

namespace wk::db {

// A table that cannot be opened or read, or a field it does not have.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FieldType {
    Alpha,      // QString
    Date,       // QDate
    Short,      // qlonglong
    Long,       // qlonglong
    AutoInc,    // qlonglong
    Currency,   // double
    Number,     // double
    Logical,    // bool
    Time,       // QTime
    Timestamp,  // QDateTime
    Bcd,        // QString: the number in decimal digits, "-42.50" ("12345" without decimals)
    Bytes,      // QByteArray
    Blob,       // memo, formatted memo, binary, OLE, graphic: read as null (no .MB is read)
};

struct FieldInfo {
    QString name;
    FieldType type = FieldType::Alpha;
    int length = 0;  // bytes in the record (17 for a BCD number)
    // Digits after the decimal point of a BCD number (0 to 32); 0 for other types. The
    // table's header stores this in place of the length for such a field.
    int decimals = 0;
};

class ParadoxTable {
public:
    ParadoxTable() = default;

    // Reads the table at 'path'. Throws TableError when the file is missing, is not a
    // Paradox table or cannot be read.
    static ParadoxTable open(const QString& path);

    const QString& path() const { return path_; }
    const QList<FieldInfo>& fields() const { return fields_; }
    // The code page the table's header gives; 0 when it gives none (its text is then read
    // as Windows-1252, and warnings() says so).
    int codePage() const { return codePage_; }
    // What was noticed when the table was opened that its reader should log, in words
    // naming the table: each said once per open.
    const QStringList& warnings() const { return warnings_; }
    int recordCount() const { return static_cast<int>(records_.size()); }

    // Index of the field called 'name' (any case), or -1.
    int fieldIndex(const QString& name) const;
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
    // Throws TableError naming the first of 'names' the table lacks.
    void requireFields(const QStringList& names) const;

    // The value of a field in record 'record' (0-based, stored order). A null value is a
    // null QVariant. Throws TableError for an unknown field or a record out of range.
    QVariant value(int record, const QString& field) const;
    QVariant value(int record, int fieldIndex) const;
    // The value as text (empty for null) and as a truth value (false for null).
    QString text(int record, const QString& field) const;
    bool isTrue(int record, const QString& field) const;

    // The first record, in stored order, whose 'field' equals 'key' (text exactly,
    // numbers by value), or -1.
    int findRecord(const QString& field, const QVariant& key) const;

private:
    QString path_;
    int codePage_ = 0;
    QStringList warnings_;
    QList<FieldInfo> fields_;
    QList<QList<QVariant>> records_;
};

// Text of a table's code page (437, 850, 1252...) as Unicode; bytes that the code page
// does not define are read as Windows-1252.
QString decodeCodePage(const QByteArray& bytes, int codePage);
QByteArray encodeCodePage(const QString& text, int codePage);

// Writes a table, for tests and support tools: the fields in order, the records as
// values matching the field types (null QVariant for null). Alpha, Short, Long, Number,
// Logical, Date and BCD fields (a number as text, "-42.5") are supported. Throws
// TableError.
void writeParadoxTable(const QString& path, const QList<FieldInfo>& fields,
                       const QList<QList<QVariant>>& records, int codePage = 1252);

}  // namespace wk::db
