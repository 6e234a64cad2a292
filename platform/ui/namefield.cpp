/*
 * Fills a line edit with a name and builds its tooltip from the name and the hint.
 */
#include "platform/ui/namefield.h"

#include <QLineEdit>

namespace wk::ui {

void showName(QLineEdit* field, const QString& name, const QString& hint) {
    field->setText(name);
    // setText leaves the cursor at the end, which would scroll the start of a long name out of
    // view.
    field->setCursorPosition(0);
    QString tip = name;
    if (!hint.isEmpty()) {
        tip = tip.isEmpty() ? hint : tip + QStringLiteral("\n\n") + hint;
    }
    field->setToolTip(tip);
}

}  // namespace wk::ui
