#pragma once

// Dates in result files use the short date format set at the main window's first show:
// dd/mm/yyyy, whatever the desktop's language.

#include <QDate>
#include <QString>

namespace wk {

inline QString ShortDateText(const QDate& date) {
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

}  // namespace wk
