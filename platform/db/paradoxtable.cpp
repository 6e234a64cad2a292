#include "platform/db/paradoxtable.h"

#include "platform/text/ansitext.h"

#include <iconv.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <paradox.h>
}

namespace wk::db {
namespace {

// Julian day of 1 January of year 1, the origin of Paradox dates.
constexpr qint64 kParadoxDayZero = 1721425;
// Paradox stores numbers with the sign bit flipped; all bytes zero is a blank field,
// which decodes to the smallest number of the field's width.
constexpr long kBlankLong = -2147483648L;
constexpr short kBlankShort = -32768;

struct ErrorSink {
    std::string message;
};

void collectError(pxdoc_t*, int level, const char* msg, void* data) {
    auto* sink = static_cast<ErrorSink*>(data);
    if (sink && level != PX_Warning && sink->message.empty() && msg) {
        sink->message = msg;
    }
}

// pxlib (0.6.8) keeps the buffer it allocated for a BCD number's digits when it refuses
// the number (a digit that is no decimal digit): the call's one allocation is noted here
// and given back by the caller. The document's allocator is swapped only for that call.
thread_local void* (*bcdOriginalMalloc)(pxdoc_t*, size_t, const char*) = nullptr;
thread_local void* bcdAllocation = nullptr;

void* notingMalloc(pxdoc_t* p, size_t size, const char* caller) {
    bcdAllocation = bcdOriginalMalloc(p, size, caller);
    return bcdAllocation;
}

// One pxlib document, deleted with its scope.
struct Document {
    ErrorSink sink;
    pxdoc_t* doc = nullptr;
    bool opened = false;
    Document() { doc = PX_new3(collectError, nullptr, nullptr, nullptr, &sink); }
    ~Document() {
        if (doc) {
            if (opened) {
                PX_close(doc);
            }
            PX_delete(doc);
        }
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    QString lastError() const {
        return sink.message.empty() ? QStringLiteral("unknown error")
                                    : QString::fromLocal8Bit(sink.message.c_str());
    }
    void freeValue(char* value) {
        if (value) {
            doc->free(doc, value);
        }
    }
};

FieldType typeOf(char pxType) {
    switch (pxType) {
        case pxfAlpha:
            return FieldType::Alpha;
        case pxfDate:
            return FieldType::Date;
        case pxfShort:
            return FieldType::Short;
        case pxfLong:
            return FieldType::Long;
        case pxfAutoInc:
            return FieldType::AutoInc;
        case pxfCurrency:
            return FieldType::Currency;
        case pxfNumber:
            return FieldType::Number;
        case pxfLogical:
            return FieldType::Logical;
        case pxfTime:
            return FieldType::Time;
        case pxfTimestamp:
            return FieldType::Timestamp;
        case pxfBCD:
            return FieldType::Bcd;
        case pxfBytes:
            return FieldType::Bytes;
        default:
            return FieldType::Blob;
    }
}

char pxTypeOf(FieldType type) {
    switch (type) {
        case FieldType::Alpha:
            return pxfAlpha;
        case FieldType::Date:
            return pxfDate;
        case FieldType::Short:
            return pxfShort;
        case FieldType::Long:
            return pxfLong;
        case FieldType::Number:
            return pxfNumber;
        case FieldType::Logical:
            return pxfLogical;
        case FieldType::Bcd:
            return pxfBCD;
        default:
            throw TableError("field type not supported for writing");
    }
}

QByteArray iconvName(int codePage) {
    return "CP" + QByteArray::number(codePage);
}

QVariant readValue(Document& d, const FieldInfo& field, char* data, int codePage) {
    const int len = field.length;
    switch (field.type) {
        case FieldType::Alpha: {
            char* value = nullptr;
            const int rc = PX_get_data_alpha(d.doc, data, len, &value);
            if (rc <= 0 || !value) {
                d.freeValue(value);
                return {};
            }
            const QByteArray bytes(value, static_cast<qsizetype>(strnlen(value, len)));
            d.freeValue(value);
            return decodeCodePage(bytes, codePage);
        }
        case FieldType::Short: {
            short int value = 0;
            if (PX_get_data_short(d.doc, data, len, &value) <= 0 || value == kBlankShort) {
                return {};
            }
            return QVariant(static_cast<qlonglong>(value));
        }
        case FieldType::Long:
        case FieldType::AutoInc: {
            long value = 0;
            if (PX_get_data_long(d.doc, data, len, &value) <= 0 || value == kBlankLong) {
                return {};
            }
            return QVariant(static_cast<qlonglong>(value));
        }
        case FieldType::Date: {
            long value = 0;
            if (PX_get_data_long(d.doc, data, len, &value) <= 0 || value == kBlankLong) {
                return {};
            }
            return QDate::fromJulianDay(value + kParadoxDayZero);
        }
        case FieldType::Time: {
            long value = 0;
            if (PX_get_data_long(d.doc, data, len, &value) <= 0 || value == kBlankLong) {
                return {};
            }
            return QTime::fromMSecsSinceStartOfDay(static_cast<int>(value));
        }
        case FieldType::Currency:
        case FieldType::Number: {
            double value = 0;
            if (PX_get_data_double(d.doc, data, len, &value) <= 0) {
                return {};
            }
            return value;
        }
        case FieldType::Timestamp: {
            double value = 0;
            if (PX_get_data_double(d.doc, data, len, &value) <= 0) {
                return {};
            }
            const auto ms = static_cast<qint64>(std::llround(value));
            const qint64 days = ms / 86400000;
            const QDate date = QDate::fromJulianDay(days + kParadoxDayZero);
            return QDateTime(date,
                             QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % 86400000)));
        }
        case FieldType::Logical: {
            char value = 0;
            if (PX_get_data_byte(d.doc, data, len, &value) <= 0) {
                return {};
            }
            return value != 0;
        }
        case FieldType::Bcd: {
            char* value = nullptr;
            bcdOriginalMalloc = d.doc->malloc;
            bcdAllocation = nullptr;
            d.doc->malloc = notingMalloc;
            // pxlib takes the count of decimals here, not the field's bytes.
            const int rc = PX_get_data_bcd(d.doc, reinterpret_cast<unsigned char*>(data),
                                           field.decimals, &value);
            d.doc->malloc = bcdOriginalMalloc;
            if (rc < 0 && !value && bcdAllocation) {
                d.doc->free(d.doc, bcdAllocation);  // refused: the kept buffer goes back
            }
            bcdAllocation = nullptr;
            if (rc <= 0 || !value) {
                d.freeValue(value);
                return {};
            }
            QString digits = QString::fromLatin1(value);
            d.freeValue(value);
            if (digits.endsWith(QLatin1Char('.'))) {
                digits.chop(1);  // a whole number: no decimal point
            }
            return digits;
        }
        case FieldType::Bytes: {
            char* value = nullptr;
            const int rc = PX_get_data_bytes(d.doc, data, len, &value);
            if (rc <= 0 || !value) {
                d.freeValue(value);
                return {};
            }
            const QByteArray bytes(value, len);
            d.freeValue(value);
            return bytes;
        }
        case FieldType::Blob:
            break;
    }
    return {};
}

quint16 u16At(const QByteArray& bytes, qsizetype at) {
    return static_cast<quint16>(static_cast<unsigned char>(bytes[at]) |
                                (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Why the table's header or data blocks cannot be read, or empty when they can. The records
// live in blocks chained from the header's first block; pxlib follows that chain and reads
// the field descriptions without checking them, and waits for ever on a chain that runs in
// a circle or past the end of the file or on a field count beyond the header, so both are
// checked here first.
// A BCD number's bytes in a record, and the most decimals it can have.
constexpr qint64 kBcdBytes = 17;
constexpr unsigned kMaxBcdDecimals = 32;

QString tableLayoutProblem(QFile& file) {
    constexpr qsizetype kHeaderFields = 0x58;
    const qint64 fileSize = file.size();
    // The fixed part, and the longer one of Paradox 4 on where the file has it.
    const QByteArray header = file.read(0x78);
    if (header.size() < kHeaderFields) {
        return QStringLiteral("its header is cut short");
    }
    const qint64 headerSize = u16At(header, 0x02);
    const qint64 blockSize = qint64(static_cast<unsigned char>(header[0x05])) * 1024;
    if (headerSize < kHeaderFields || headerSize > fileSize) {
        return QStringLiteral("its header is cut short");
    }
    if (blockSize == 0) {
        return QStringLiteral("its header gives no block size");
    }
    // A table saved with a password holds its blocks encrypted. The practice's tables are
    // read without one (as the database engine would open them), and pxlib, decrypting with
    // whatever the header gives, follows garbage block links for ever.
    const bool longHeader = static_cast<unsigned char>(header[0x39]) >= 5;
    const quint32 encryption1 = u16At(header, 0x25) | (quint32(u16At(header, 0x27)) << 16);
    const quint32 encryption2 = longHeader && header.size() >= 0x60
                                    ? u16At(header, 0x5C) | (quint32(u16At(header, 0x5E)) << 16)
                                    : 0;
    if ((encryption1 == 0xFF00FF00u ? encryption2 : encryption1) != 0) {
        return QStringLiteral("it is protected by a password");
    }
    // Each field is described by two bytes in the header, after its fixed part (longer
    // from Paradox 4 on); pxlib reads as many as the count says, wherever they lie.
    const qint64 fieldCount = u16At(header, 0x21);
    const qint64 fieldInfo = longHeader ? 0x78 : 0x58;
    if (fieldInfo + 2 * fieldCount > headerSize) {
        return QStringLiteral("its header cannot hold the %1 fields it names").arg(fieldCount);
    }
    // Each field has a type and takes bytes of the record; together they fit in it.
    const qint64 recordSize = u16At(header, 0x00);
    if (!file.seek(fieldInfo)) {
        return QStringLiteral("its header is cut short");
    }
    const QByteArray fields = file.read(2 * fieldCount);
    if (fields.size() < 2 * fieldCount) {
        return QStringLiteral("its header is cut short");
    }
    qint64 fieldBytes = 0;
    for (qint64 i = 0; i < fieldCount; ++i) {
        const auto type = static_cast<unsigned char>(fields[2 * i]);
        const auto length = static_cast<unsigned char>(fields[2 * i + 1]);
        if (type == pxfBCD) {
            // A BCD number always takes 17 bytes; its second byte counts its decimals,
            // and 0 decimals (a whole number) is as valid as any other count.
            if (length > kMaxBcdDecimals) {
                return QStringLiteral("field %1 is a BCD number with %2 decimals (at most %3)")
                    .arg(i + 1)
                    .arg(length)
                    .arg(kMaxBcdDecimals);
            }
            fieldBytes += kBcdBytes;
            continue;
        }
        if (type == 0 || length == 0) {
            return QStringLiteral("field %1 has no type or no length").arg(i + 1);
        }
        fieldBytes += length;
    }
    if (fieldBytes > recordSize) {
        return QStringLiteral("its fields take %1 bytes of a record of %2")
            .arg(fieldBytes)
            .arg(recordSize);
    }
    std::vector<bool> seen(65536, false);
    for (quint16 block = u16At(header, 0x0E); block != 0;) {
        if (seen[block]) {
            return QStringLiteral("its data blocks lead back to block %1").arg(block);
        }
        seen[block] = true;
        const qint64 at = headerSize + (qint64(block) - 1) * blockSize;
        QByteArray link;
        if (at + blockSize > fileSize || !file.seek(at) || (link = file.read(2)).size() < 2) {
            return QStringLiteral("data block %1 lies beyond the end of the file").arg(block);
        }
        block = u16At(link, 0);
    }
    return {};
}

}  // namespace

QString decodeCodePage(const QByteArray& bytes, int codePage) {
    if (codePage == 1252 || codePage <= 0 || bytes.isEmpty()) {
        return text::fromAnsi(bytes);
    }
    iconv_t cd = iconv_open("UTF-8", iconvName(codePage).constData());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return text::fromAnsi(bytes);
    }
    QByteArray out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        return text::fromAnsi(bytes);
    }
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return QString::fromUtf8(out);
}

QByteArray encodeCodePage(const QString& text, int codePage) {
    if (codePage == 1252 || codePage <= 0 || text.isEmpty()) {
        return text::toAnsi(text);
    }
    iconv_t cd = iconv_open((iconvName(codePage) + "//TRANSLIT").constData(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return text::toAnsi(text);
    }
    QByteArray utf8 = text.toUtf8();
    QByteArray out(utf8.size() * 2 + 4, '\0');
    char* in = utf8.data();
    size_t inLeft = static_cast<size_t>(utf8.size());
    char* outPtr = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        return text::toAnsi(text);
    }
    out.truncate(out.size() - static_cast<qsizetype>(outLeft));
    return out;
}

ParadoxTable ParadoxTable::open(const QString& path) {
    const QString shown = QFileInfo(path).fileName();
    QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        throw TableError(QStringLiteral("Table %1 does not exist").arg(shown).toStdString());
    }
    if (!info.isReadable()) {
        throw TableError(QStringLiteral("Table %1 cannot be read").arg(shown).toStdString());
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw TableError(QStringLiteral("Table %1 cannot be read: %2")
                                 .arg(shown, file.errorString())
                                 .toStdString());
        }
        if (const QString problem = tableLayoutProblem(file); !problem.isEmpty()) {
            throw TableError(
                QStringLiteral("Table %1 cannot be read: %2").arg(shown, problem).toStdString());
        }
    }
    Document d;
    if (!d.doc) {
        throw TableError("The Paradox engine cannot be started");
    }
    if (PX_open_file(d.doc, QFile::encodeName(path).constData()) < 0) {
        throw TableError(QStringLiteral("Table %1 cannot be opened: %2")
                             .arg(shown, d.lastError())
                             .toStdString());
    }
    d.opened = true;

    ParadoxTable table;
    table.path_ = path;
    pxhead_t* head = d.doc->px_head;
    if (!head || head->px_numfields <= 0 || head->px_recordsize <= 0) {
        throw TableError(
            QStringLiteral("Table %1 is not a Paradox table").arg(shown).toStdString());
    }
    table.codePage_ = head->px_doscodepage;
    if (table.codePage_ <= 0) {
        table.warnings_.append(
            QStringLiteral("Table %1 gives no code page: its text is read as Windows-1252 "
                           "(code page 1252)")
                .arg(shown));
    }

    const int numFields = PX_get_num_fields(d.doc);
    pxfield_t* pxFields = PX_get_fields(d.doc);
    int recordBytes = 0;
    for (int i = 0; i < numFields; ++i) {
        FieldInfo field;
        field.name = decodeCodePage(QByteArray(pxFields[i].px_fname), table.codePage_);
        field.type = typeOf(pxFields[i].px_ftype);
        field.length = pxFields[i].px_flen;
        if (field.type == FieldType::Bcd) {
            field.decimals = pxFields[i].px_fdc;
        }
        recordBytes += field.length;
        table.fields_.append(field);
    }
    const int recordSize = PX_get_recordsize(d.doc);
    if (recordBytes > recordSize) {
        throw TableError(QStringLiteral("Table %1 has a damaged header").arg(shown).toStdString());
    }

    const int count = PX_get_num_records(d.doc);
    std::vector<char> buffer(static_cast<size_t>(recordSize) + 1);
    for (int r = 0; r < count; ++r) {
        int deleted = 0;
        pxdatablockinfo_t blockInfo{};
        if (!PX_get_record2(d.doc, r, buffer.data(), &deleted, &blockInfo)) {
            throw TableError(QStringLiteral("Table %1: record %2 cannot be read: %3")
                                 .arg(shown)
                                 .arg(r + 1)
                                 .arg(d.lastError())
                                 .toStdString());
        }
        if (deleted) {
            continue;
        }
        QList<QVariant> values;
        values.reserve(numFields);
        int offset = 0;
        for (int i = 0; i < numFields; ++i) {
            values.append(readValue(d, table.fields_[i], buffer.data() + offset, table.codePage_));
            offset += table.fields_[i].length;
        }
        table.records_.append(values);
    }
    return table;
}

int ParadoxTable::fieldIndex(const QString& name) const {
    for (int i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name.compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

void ParadoxTable::requireFields(const QStringList& names) const {
    for (const QString& name : names) {
        if (!hasField(name)) {
            throw TableError(QStringLiteral("Table %1 has no field %2")
                                 .arg(QFileInfo(path_).fileName(), name)
                                 .toStdString());
        }
    }
}

QVariant ParadoxTable::value(int record, int index) const {
    if (record < 0 || record >= records_.size()) {
        throw TableError(QStringLiteral("Table %1 has no record %2")
                             .arg(QFileInfo(path_).fileName())
                             .arg(record + 1)
                             .toStdString());
    }
    if (index < 0 || index >= fields_.size()) {
        throw TableError(QStringLiteral("Table %1 has no field number %2")
                             .arg(QFileInfo(path_).fileName())
                             .arg(index + 1)
                             .toStdString());
    }
    return records_[record][index];
}

QVariant ParadoxTable::value(int record, const QString& field) const {
    const int index = fieldIndex(field);
    if (index < 0) {
        requireFields({field});
    }
    return value(record, index);
}

QString ParadoxTable::text(int record, const QString& field) const {
    const QVariant v = value(record, field);
    if (v.isNull()) {
        return {};
    }
    if (v.typeId() == QMetaType::Double) {
        return QString::number(v.toDouble(), 'g', 15);
    }
    return v.toString();
}

bool ParadoxTable::isTrue(int record, const QString& field) const {
    const QVariant v = value(record, field);
    return !v.isNull() && v.toBool();
}

int ParadoxTable::findRecord(const QString& field, const QVariant& key) const {
    const int index = fieldIndex(field);
    if (index < 0) {
        requireFields({field});
    }
    const bool numeric = fields_[index].type != FieldType::Alpha &&
                         fields_[index].type != FieldType::Bcd &&
                         fields_[index].type != FieldType::Bytes;
    for (int r = 0; r < records_.size(); ++r) {
        const QVariant& v = records_[r][index];
        if (v.isNull()) {
            continue;
        }
        if (numeric) {
            bool ok = false;
            const double wanted = key.toDouble(&ok);
            if (ok && v.toDouble() == wanted) {
                return r;
            }
        } else if (v.toString() == key.toString()) {
            return r;
        }
    }
    return -1;
}

void writeParadoxTable(const QString& path, const QList<FieldInfo>& fields,
                       const QList<QList<QVariant>>& records, int codePage) {
    Document d;
    if (!d.doc) {
        throw TableError("The Paradox engine cannot be started");
    }
    std::vector<QByteArray> names;
    // pxlib takes ownership of the field array and frees it with the document.
    auto* pxFields = static_cast<pxfield_t*>(
        d.doc->malloc(d.doc, sizeof(pxfield_t) * static_cast<size_t>(fields.size()), "fields"));
    int recordSize = 0;
    for (int i = 0; i < fields.size(); ++i) {
        const QByteArray name = encodeCodePage(fields[i].name, codePage);
        pxFields[i].px_fname = PX_strdup(d.doc, name.constData());
        pxFields[i].px_ftype = pxTypeOf(fields[i].type);
        int len = fields[i].length;
        switch (fields[i].type) {
            case FieldType::Short:
                len = 2;
                break;
            case FieldType::Long:
            case FieldType::Date:
                len = 4;
                break;
            case FieldType::Number:
                len = 8;
                break;
            case FieldType::Logical:
                len = 1;
                break;
            case FieldType::Bcd:
                len = int(kBcdBytes);
                break;
            default:
                break;
        }
        pxFields[i].px_flen = len;
        pxFields[i].px_fdc = fields[i].type == FieldType::Bcd ? fields[i].decimals : 0;
        recordSize += len;
    }
    if (PX_create_file(d.doc, pxFields, static_cast<int>(fields.size()),
                       QFile::encodeName(path).constData(), pxfFileTypNonIndexDB) < 0) {
        throw TableError(QStringLiteral("Table %1 cannot be created: %2")
                             .arg(path, d.lastError())
                             .toStdString());
    }
    d.opened = true;
    PX_set_value(d.doc, "codepage", static_cast<float>(codePage));
    std::vector<char> buffer(static_cast<size_t>(recordSize));
    for (const QList<QVariant>& record : records) {
        std::fill(buffer.begin(), buffer.end(), 0);
        int offset = 0;
        for (int i = 0; i < fields.size(); ++i) {
            char* data = buffer.data() + offset;
            const int len = pxFields[i].px_flen;
            const QVariant v = i < record.size() ? record[i] : QVariant();
            if (!v.isNull()) {
                switch (fields[i].type) {
                    case FieldType::Alpha: {
                        QByteArray bytes = encodeCodePage(v.toString(), codePage);
                        PX_put_data_alpha(d.doc, data, len, bytes.data());
                        break;
                    }
                    case FieldType::Short:
                        PX_put_data_short(d.doc, data, len, static_cast<short>(v.toInt()));
                        break;
                    case FieldType::Long:
                        PX_put_data_long(d.doc, data, len, v.toInt());
                        break;
                    case FieldType::Date:
                        PX_put_data_long(
                            d.doc, data, len,
                            static_cast<int>(v.toDate().toJulianDay() - kParadoxDayZero));
                        break;
                    case FieldType::Number:
                        PX_put_data_double(d.doc, data, len, v.toDouble());
                        break;
                    case FieldType::Logical:
                        PX_put_data_byte(d.doc, data, len, v.toBool() ? 1 : 0);
                        break;
                    case FieldType::Bcd: {
                        // pxlib reads the number wrongly without a decimal point.
                        QByteArray number = v.toString().toLatin1();
                        if (!number.contains('.')) {
                            number += ".0";
                        }
                        PX_put_data_bcd(d.doc, data, pxFields[i].px_fdc, number.data());
                        break;
                    }
                    default:
                        break;
                }
            }
            offset += len;
        }
        if (PX_put_record(d.doc, buffer.data()) < 0) {
            throw TableError(QStringLiteral("Table %1: a record cannot be written: %2")
                                 .arg(path, d.lastError())
                                 .toStdString());
        }
    }
}

}  // namespace wk::db
