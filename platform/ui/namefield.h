#pragma once

// A field that shows a person's name: a long name shows its start, which is what tells
// one patient from another, and the whole name is its tooltip.

#include <QString>

class QLineEdit;

namespace wk::ui {

// Puts 'name' into the field from its start; the tooltip is the whole name, followed by
// 'hint' on lines of its own when one is given.
void showName(QLineEdit* field, const QString& name, const QString& hint = {});

}  // namespace wk::ui
