#pragma once

// Reads the start-of-frame marker of a JPEG file, to tell baseline from progressive.

#include <QByteArray>

namespace wk::test {

// 0xC0 (baseline), 0xC1, 0xC2 (progressive)...; 0 when the bytes are no JPEG.
inline int jpegFrameMarker(const QByteArray& bytes) {
    if (bytes.size() < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8) {
        return 0;
    }
    qsizetype pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (quint8(bytes[pos]) != 0xFF) {
            return 0;
        }
        const int marker = quint8(bytes[pos + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return marker;
        }
        const int length = (quint8(bytes[pos + 2]) << 8) | quint8(bytes[pos + 3]);
        pos += 2 + length;
    }
    return 0;
}

}  // namespace wk::test
