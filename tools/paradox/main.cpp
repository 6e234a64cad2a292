// wk-paradox: looks into and makes Paradox tables like the practice's "specialist.DB"
// and "PLETS.DB", for support staff and tests.
//
//   wk-paradox dump TABLE                  fields, code page, then one tab-separated line
//                                          per record in stored order
//   wk-paradox create TABLE FIELDS < ROWS  makes a table (code page 1252): FIELDS is a
//                                          comma-separated list of Name:Type, Type being
//                                          A<length> (text), S (short), I (long),
//                                          N (number), L (logical), D (date yyyy-mm-dd);
//                                          ROWS are tab-separated UTF-8 lines, an empty
//                                          cell being a blank field

#include "platform/db/paradoxtable.h"
#include "platform/os/programinfo.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

using wk::db::FieldInfo;
using wk::db::FieldType;

QString typeName(const FieldInfo& f) {
    switch (f.type) {
        case FieldType::Alpha:
            return QStringLiteral("A%1").arg(f.length);
        case FieldType::Short:
            return QStringLiteral("S");
        case FieldType::Long:
        case FieldType::AutoInc:
            return QStringLiteral("I");
        case FieldType::Number:
        case FieldType::Currency:
            return QStringLiteral("N");
        case FieldType::Logical:
            return QStringLiteral("L");
        case FieldType::Date:
            return QStringLiteral("D");
        default:
            return QStringLiteral("?");
    }
}

// Prints the field list in the form create() takes as FIELDS, for example "Name:A30,No:I". Errors
// from opening or reading the table are left to main(), which turns them into exit code 2.
int dump(const QString& path) {
    const auto table = wk::db::ParadoxTable::open(path);
    QTextStream out(stdout);
    QStringList header;
    for (const FieldInfo& f : table.fields()) {
        header.append(f.name + QLatin1Char(':') + typeName(f));
    }
    out << "# code page " << table.codePage() << ", " << table.recordCount() << " records\n";
    out << header.join(QLatin1Char(',')) << '\n';
    for (int r = 0; r < table.recordCount(); ++r) {
        QStringList cells;
        for (int i = 0; i < table.fields().size(); ++i) {
            const QVariant v = table.value(r, i);
            // A null value becomes an empty cell, which create() reads back as a blank field.
            // Dates are written in the ISO form that create() parses.
            cells.append(v.isNull()                       ? QString()
                         : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate)
                                                          : v.toString());
        }
        out << cells.join(QLatin1Char('\t')) << '\n';
    }
    return 0;
}

// Works in three stages: the field list, the rows, then the file. A bad field list throws before
// any input is read, and the table is written only once every row has been taken in.
int create(const QString& path, const QString& fieldList) {
    QList<FieldInfo> fields;
    for (const QString& part : fieldList.split(QLatin1Char(','))) {
        // The last colon divides name from type, so a name may itself contain one: "Ref:No:A10" is
        // the field "Ref:No" of type A10. A missing colon (-1) and an empty name (0) are both
        // refused.
        const qsizetype colon = part.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0) {
            throw wk::db::TableError(("bad field " + part).toStdString());
        }
        FieldInfo f;
        f.name = part.left(colon);
        const QString type = part.mid(colon + 1);
        if (type.startsWith(QLatin1Char('A'))) {
            f.type = FieldType::Alpha;
            // toInt() gives 0 for text that is no number, so "A", "Ax" and "A0" all fail the range
            // check below. Lengths from 1 to 255 pass.
            f.length = type.mid(1).toInt();
            if (f.length <= 0 || f.length > 255) {
                throw wk::db::TableError(("bad text length in " + part).toStdString());
            }
        } else if (type == QLatin1String("S")) {
            // The one-letter types must match exactly, in upper case and with nothing after them:
            // "s" and "S2" end up as unknown types. Only text fields have their length set here.
            f.type = FieldType::Short;
        } else if (type == QLatin1String("I")) {
            f.type = FieldType::Long;
        } else if (type == QLatin1String("N")) {
            f.type = FieldType::Number;
        } else if (type == QLatin1String("L")) {
            f.type = FieldType::Logical;
        } else if (type == QLatin1String("D")) {
            f.type = FieldType::Date;
        } else {
            throw wk::db::TableError(("unknown field type in " + part).toStdString());
        }
        fields.append(f);
    }
    QList<QList<QVariant>> records;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly)) {
        throw wk::db::TableError("cannot read the rows");
    }
    while (!in.atEnd()) {
        // readLine() keeps the line ending, so it is removed here; otherwise it would become part
        // of the last cell.
        const QString line =
            QString::fromUtf8(in.readLine()).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        // Skips blank lines, such as one at the end of the input. A line of tabs alone is not
        // empty and makes a record whose fields are all blank.
        if (line.isEmpty()) {
            continue;
        }
        const QStringList cells = line.split(QLatin1Char('\t'));
        QList<QVariant> record;
        for (int i = 0; i < fields.size(); ++i) {
            // value() gives an empty string past the end of the list, so a short row is filled up
            // with blanks: with three fields, a row of two cells leaves the third blank. Cells
            // beyond the last field are ignored.
            const QString cell = cells.value(i);
            if (cell.isEmpty()) {
                // An invalid QVariant stands for a blank field, which is different from 0, false
                // or an empty text.
                record.append(QVariant());
            } else if (fields[i].type == FieldType::Logical) {
                // "1" and "true" in any case mean true; any other text that is not empty means
                // false.
                record.append(cell == QLatin1String("1") ||
                              cell.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            } else if (fields[i].type == FieldType::Date) {
                record.append(QDate::fromString(cell, Qt::ISODate));
            } else if (fields[i].type == FieldType::Alpha) {
                record.append(cell);
            } else {
                // Short, Long and Number cells all travel as double, which holds whole numbers
                // exactly up to 2 to the power 53, far beyond what a 32-bit field needs.
                record.append(cell.toDouble());
            }
        }
        records.append(record);
    }
    wk::db::writeParadoxTable(path, fields, records);
    return 0;
}

}  // namespace

// Used twice: as the answer to a request for help, and on stderr when the arguments fit no
// command.
constexpr char kUsage[] =
    "Usage: wk-paradox dump TABLE\n"
    "       wk-paradox create TABLE FIELDS < ROWS\n"
    "Looks into and makes Paradox tables like the practice's specialist.DB and PLETS.DB.\n"
    "  dump TABLE             the code page and record count, the fields (Name:Type), then\n"
    "                         one tab-separated line per record in stored order\n"
    "  create TABLE FIELDS    makes a table (code page 1252). FIELDS is a comma-separated\n"
    "                         list of Name:Type, Type being A<length> (text), S (short),\n"
    "                         I (long), N (number), L (logical) or D (date yyyy-mm-dd).\n"
    "                         ROWS on standard input are tab-separated UTF-8 lines, an\n"
    "                         empty cell being a blank field.\n"
    "Exit codes: 0 done, 1 usage, 2 the table could not be read or written.\n";

int main(int argc, char** argv) {
    // Comes before the application object, so help and version are answered without setting one
    // up. An empty optional means that neither was asked for.
    if (const auto answered = wk::os::answerHelpOrVersion(argc, argv, "wk-paradox", kUsage)) {
        return *answered;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    try {
        // The count includes the program's own name, so "dump TABLE" makes three arguments and
        // "create TABLE FIELDS" four.
        if (args.size() == 3 && args[1] == QLatin1String("dump")) {
            return dump(args[2]);
        }
        if (args.size() == 4 && args[1] == QLatin1String("create")) {
            return create(args[2], args[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wk-paradox: %s\n", e.what());
        return 2;
    }
    // Reached for an unknown command and also for a known one with the wrong number of arguments,
    // such as "create TABLE" without FIELDS.
    std::fputs(kUsage, stderr);
    return 1;
}
