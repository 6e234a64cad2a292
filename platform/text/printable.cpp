/*
 * Makes text fit for one log line in one checking pass and, where that fails, one copying pass.
 * printableForLog hands back a short text without control characters untouched. Otherwise it
 * copies character by character and asks, before each piece is added, whether that piece still
 * fits under the cap. That question is answered by escapeLength before appendEscape writes, so the
 * two must agree on the length of an escape.
 */
#include "platform/text/printable.h"

namespace wk::text {
namespace {

bool isControl(char16_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// Appends the escape of control character c.
void appendEscape(QString& out, char16_t c) {
    switch (c) {
        case u'\t':
            out += QLatin1String("\\t");
            return;
        case u'\r':
            out += QLatin1String("\\r");
            return;
        case u'\n':
            out += QLatin1String("\\n");
            return;
        default:
            break;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out += QLatin1String("\\x");
    // Two hex digits are enough, as isControl accepts nothing above 0x9F: 0x07 becomes \x07 and
    // 0x9F becomes \x9F.
    out += QLatin1Char(kHex[(c >> 4) & 0xF]);
    out += QLatin1Char(kHex[c & 0xF]);
}

qsizetype escapeLength(char16_t c) {
    return (c == u'\t' || c == u'\r' || c == u'\n') ? 2 : 4;
}

}  // namespace

QString cutMarker(qsizetype fullLength) {
    return QStringLiteral("...[cut, %1 characters in all]").arg(fullLength);
}

QString printableForLog(const QString& text, qsizetype maxChars) {
    // The common case, a plain line within the cap, is returned as it is.
    if (text.size() <= maxChars) {
        bool plain = true;
        for (const QChar ch : text) {
            if (isControl(ch.unicode())) {
                plain = false;
                break;
            }
        }
        if (plain) {
            return text;
        }
    }
    QString out;
    // The cap bounds the reservation, so a huge text does not claim memory for its full length.
    out.reserve(std::min(text.size(), maxChars) + 64);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isControl(c)) {
            // Escapes count at their written length, so a text within the cap can still be cut:
            // "abcd" and a newline with a cap of 5 gives 4 + 2 > 5, and the marker follows "abcd".
            if (out.size() + escapeLength(c) > maxChars) {
                return out + cutMarker(text.size());
            }
            appendEscape(out, c);
            continue;
        }
        // A surrogate pair is kept or cut whole.
        const qsizetype width = (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                                 QChar::isLowSurrogate(text[i + 1].unicode()))
                                    ? 2
                                    : 1;
        if (out.size() + width > maxChars) {
            return out + cutMarker(text.size());
        }
        out.append(QStringView(text).mid(i, width));
        // The loop's own ++i covers one unit; this skips the second half of a pair.
        i += width - 1;
    }
    return out;
}

}  // namespace wk::text
