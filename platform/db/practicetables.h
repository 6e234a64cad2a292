#pragma once

// The practice's two Paradox tables in the drop folder, and the fields Watchkeep reads
// of them: the dictation window's lists and the workstation check use the same names.

#include "platform/db/paradoxtable.h"

#include <QString>
#include <QStringList>

namespace wk::db {

inline const QString kSpecialistTable = QStringLiteral("specialist.DB");
inline const QString kLetterTypeTable = QStringLiteral("PLETS.DB");

inline QStringList specialistFields() {
    return {QStringLiteral("Specialist"),        QStringLiteral("DefaultChargeBand"),
            QStringLiteral("Inactive"),          QStringLiteral("VavadevEnabled"),
            QStringLiteral("VavadevUploadPath"), QStringLiteral("VavadevDownloadPath")};
}

inline QStringList letterTypeFields() {
    return {QStringLiteral("Key"),
            QStringLiteral("Description"),
            QStringLiteral("Level"),
            QStringLiteral("Filename"),
            QStringLiteral("Include In Notes"),
            QStringLiteral("Label File")};
}

// The letter-type tree of "PLETS.DB" as lines: one per record in stored order, Level - 1
// leading blanks (none for a Level of 1 or less, Level rounded to the nearest whole number)
// before Description; an empty table gives one empty line. Throws TableError when the
// table lacks a field, or a record's Level puts it more than one level deeper than the
// record before it (the first record deeper than the top), which no tree can hold: such
// a Level is refused at once, however large.
QStringList letterTypeLines(const ParadoxTable& table);

}  // namespace wk::db
