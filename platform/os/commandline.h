#pragma once

// Windows command lines: the outside programs are specified by the text Windows would
// be given. These functions turn such text into an argument list by the rules Windows
// programs apply to their own command line, and build text that splits back into the
// arguments it was made from.

#include <QString>
#include <QStringList>

namespace wk::os {

// Splits a command line the way the Microsoft C runtime does: blanks and tabs separate
// arguments, double quotes group them, 2n backslashes before a quote give n backslashes
// and a grouping quote, 2n+1 give n backslashes and a literal quote, and "" inside a
// quoted part is a literal quote. The first argument (the program) ends at the first
// blank outside quotes and has no backslash rules.
QStringList splitWindowsCommandLine(const QString& commandLine);

// Quotes one argument so that splitWindowsCommandLine gives it back unchanged. An
// argument without quotes or backslashes is just enclosed in double quotes.
QString quoteWindowsArgument(const QString& argument);

}  // namespace wk::os
