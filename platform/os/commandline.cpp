/*
 * Splits command-line text into arguments and quotes single arguments so that they survive the
 * split. The splitter reads the program name by simple rules first, then the rest by the backslash
 * and quote rules; the quoter doubles just those runs of backslashes that the splitter would
 * halve. A change to the backslash rule on one side must be matched on the other.
 */
#include "platform/os/commandline.h"

namespace wk::os {
namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

}  // namespace

QStringList splitWindowsCommandLine(const QString& commandLine) {
    QStringList args;
    qsizetype i = 0;
    const qsizetype n = commandLine.size();
    while (i < n && isBlank(commandLine[i])) {
        ++i;
    }
    if (i >= n) {
        return args;
    }

    // The program name: quotes group, backslashes are literal.
    QString program;
    bool quoted = false;
    for (; i < n; ++i) {
        const QChar c = commandLine[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (isBlank(c) && !quoted) {
            break;
        } else {
            program.append(c);
        }
    }
    args.append(program);

    while (true) {
        while (i < n && isBlank(commandLine[i])) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        // Appended even when it stays empty, so "" on its own gives an empty argument; an unclosed
        // quote runs to the end of the text.
        QString arg;
        quoted = false;
        while (i < n) {
            const QChar c = commandLine[i];
            if (c == QLatin1Char('\\')) {
                qsizetype slashes = 0;
                while (i < n && commandLine[i] == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && commandLine[i] == QLatin1Char('"')) {
                    // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote.
                    // After two, the quote is left for the next turn of the loop, which handles it
                    // as a grouping quote.
                    arg.append(QString(slashes / 2, QLatin1Char('\\')));
                    if (slashes % 2 == 1) {
                        arg.append(QLatin1Char('"'));
                        ++i;
                    }
                } else {
                    arg.append(QString(slashes, QLatin1Char('\\')));
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                // So "a""b" gives a"b, and the quoted part stays open after the pair.
                if (quoted && i + 1 < n && commandLine[i + 1] == QLatin1Char('"')) {
                    arg.append(QLatin1Char('"'));
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (isBlank(c) && !quoted) {
                break;
            }
            arg.append(c);
            ++i;
        }
        args.append(arg);
    }
    return args;
}

// Neighbouring results need a blank between them, or their quotes would meet as "" and the two
// would merge. For a\"b the one backslash before the quote becomes 1 * 2 + 1 = 3, which split back
// into one backslash and a literal quote.
QString quoteWindowsArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    qsizetype slashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++slashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out.append(QString(slashes * 2 + 1, QLatin1Char('\\')));
            out.append(QLatin1Char('"'));
        } else {
            out.append(QString(slashes, QLatin1Char('\\')));
            out.append(c);
        }
        slashes = 0;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(QString(slashes * 2, QLatin1Char('\\')));
    out.append(QLatin1Char('"'));
    return out;
}

}  // namespace wk::os
