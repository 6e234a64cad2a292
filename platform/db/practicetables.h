#pragma once

// The practice's two Paradox tables in the drop folder, and the fields Watchkeep reads
// of them: the dictation window's lists and the workstation check use the same names.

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

}  // namespace wk::db
