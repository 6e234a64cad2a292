#include "platform/db/practicetables.h"

#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cmath>

namespace wk::db {

QStringList letterTypeLines(const ParadoxTable& table) {
    table.requireFields(letterTypeFields());
    QStringList lines;
    // Read as a loop whose body runs before the first end test: an empty table gives one
    // empty line.
    const int count = std::max(1, table.recordCount());
    int previousDepth = -1;  // the first record may stand at the top only
    for (int r = 0; r < count; ++r) {
        QString description;
        double level = 0;
        if (r < table.recordCount()) {
            description = table.text(r, QStringLiteral("Description"));
            level = table.value(r, QStringLiteral("Level")).toDouble();
        }
        // Each line may be one level deeper than the one before it at most, so no depth
        // can exceed the table's rows: a larger Level is refused before any blank is made.
        // Beyond previousDepth + 3 rounding changes nothing, so the level is bounded
        // there first (a stored number may be as large as a double goes).
        const double bounded =
            std::isfinite(level) ? std::clamp(level, -1.0, previousDepth + 3.0) : HUGE_VAL;
        const int depth =
            std::isfinite(bounded) ? std::max(0, int(std::nearbyint(bounded)) - 1) : INT_MAX;
        if (depth > previousDepth + 1) {
            throw TableError(QStringLiteral("Table %1: the letter type \"%2\" (record %3) has "
                                            "Level %4, more than one level deeper than the "
                                            "letter type before it")
                                 .arg(QFileInfo(table.path()).fileName(), description)
                                 .arg(r + 1)
                                 .arg(level, 0, 'g', 15)
                                 .toStdString());
        }
        previousDepth = depth;
        lines.append(QString(depth, QLatin1Char(' ')) + description);
    }
    return lines;
}

}  // namespace wk::db
