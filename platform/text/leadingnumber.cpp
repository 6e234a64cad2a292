/*
 * Reads an optional sign and the digits after it, stopping at the first other character; without
 * digits the result is 0, and numbers beyond int end at its nearest limit.
 */
#include "platform/text/leadingnumber.h"

#include <limits>

namespace wk::text {

int leadingNumber(QStringView text) {
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        i = 1;
    }
    // Collected towards the sign's end, so INT_MIN itself is reachable.
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    int value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            break;
        }
        const int digit = c - u'0';
        if (negative) {
            // Tested before multiplying, which could overflow: at -214748364 a digit 8 gives
            // exactly kMin, while 9 moves the bound to -214748363 and saturates.
            value = value < (kMin + digit) / 10 ? kMin : value * 10 - digit;
        } else {
            value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
        }
    }
    return value;
}

}  // namespace wk::text
