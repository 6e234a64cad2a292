#pragma once

// The printable form of a text for the logs. Text that came from outside (a request's
// lines, a file name, a library's message) may hold control characters or be any length;
// a log keeps one line per event and a size people can open. Control characters are
// written as C escapes (a tab as \t, CR as \r, LF as \n, any other as \xHH, NUL as \x00),
// and a text longer than the cap is cut, with a marker that says so and how long it was.
// A text without control characters and within the cap comes out exactly as it went in.

#include <QString>

namespace wk::text {

// The most characters of one logged text, escapes included, before the cut marker.
inline constexpr qsizetype kMaxLoggedChars = 4096;

// The text as it may stand in a log line (see above). Only the part kept is looked at, so
// a text of many megabytes costs no more than one of maxChars.
QString printableForLog(const QString& text, qsizetype maxChars = kMaxLoggedChars);

// The marker that ends a cut text: "...[cut, 10485760 characters in all]".
QString cutMarker(qsizetype fullLength);

}  // namespace wk::text
