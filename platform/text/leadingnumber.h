#pragma once

// The page-count field's number, read the same way by the scan document window and by the
// scan program it starts: the field's leading whole number with an optional sign, where
// the text may go on after it ("12 pages" is 12).

#include <QStringView>

namespace wk::text {

// The leading whole number of TEXT (ASCII digits after an optional '+' or '-'); 0 when
// the text does not begin with one. A number beyond the range of int saturates at the
// nearest end (INT_MAX or INT_MIN) rather than wrapping or reading as 0, however many
// digits it has.
int leadingNumber(QStringView text);

}  // namespace wk::text
