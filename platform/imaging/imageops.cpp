#include "platform/imaging/imageops.h"

#include <QTransform>
#include <cstring>

namespace wk::imaging {
namespace {

// A quarter turn of a 1-bit image, done on whole bytes: each 8 x 8 block of bits is
// transposed at once, so a full A4 page turns in a few milliseconds.
QImage turnMono(const QImage& src, bool counterClockwise) {
    const int w = src.width();
    const int h = src.height();
    QImage dst(h, w, QImage::Format_Mono);
    dst.setColorTable(src.colorTable());
    dst.fill(0);
    const int srcBytes = (w + 7) / 8;
    for (int by = 0; by < h; by += 8) {
        for (int bx = 0; bx < srcBytes; ++bx) {
            // Gather an 8 x 8 block: rows by..by+7, columns bx*8..bx*8+7.
            uint64_t block = 0;
            for (int r = 0; r < 8; ++r) {
                const int y = by + r;
                const uint8_t byte = y < h ? src.constScanLine(y)[bx] : 0;
                block |= uint64_t(byte) << (8 * (7 - r));
            }
            if (!block) {
                continue;
            }
            // Transpose the 8 x 8 bit matrix (row r, bit 7-c) -> (row c, bit 7-r).
            uint64_t t;
            t = (block ^ (block >> 7)) & 0x00AA00AA00AA00AAULL;
            block = block ^ t ^ (t << 7);
            t = (block ^ (block >> 14)) & 0x0000CCCC0000CCCCULL;
            block = block ^ t ^ (t << 14);
            t = (block ^ (block >> 28)) & 0x00000000F0F0F0F0ULL;
            block = block ^ t ^ (t << 28);
            for (int c = 0; c < 8; ++c) {
                const int x = bx * 8 + c;  // source column
                if (x >= w) {
                    break;
                }
                uint8_t column = uint8_t(block >> (8 * (7 - c)));  // bits: source rows by..by+7
                if (counterClockwise) {
                    // Source (x, y) goes to (y, w - 1 - x): rows stay in order.
                    uchar* line = dst.scanLine(w - 1 - x);
                    const int start = by;  // first destination column
                    const int shift = start & 7;
                    const int index = start >> 3;
                    line[index] |= uchar(column >> shift);
                    if (shift && index + 1 < dst.bytesPerLine()) {
                        line[index + 1] |= uchar(column << (8 - shift));
                    }
                } else {
                    // Source (x, y) goes to (h - 1 - y, x): rows reversed.
                    uint8_t reversed = 0;
                    for (int b = 0; b < 8; ++b) {
                        reversed |= uint8_t(((column >> b) & 1) << (7 - b));
                    }
                    uchar* line = dst.scanLine(x);
                    // Source row by+k lands at column h-1-by-k; the block spans
                    // columns h-by-8 .. h-1-by, with row by+7 first.
                    const int start = h - by - 8;
                    if (start >= 0) {
                        const int shift = start & 7;
                        const int index = start >> 3;
                        line[index] |= uchar(reversed >> shift);
                        if (shift && index + 1 < dst.bytesPerLine()) {
                            line[index + 1] |= uchar(reversed << (8 - shift));
                        }
                    } else {
                        // The last, partial block: only rows below h exist.
                        for (int k = 0; k < 8 && by + k < h; ++k) {
                            if ((column >> (7 - k)) & 1) {
                                const int xd = h - 1 - by - k;
                                line[xd >> 3] |= uchar(0x80 >> (xd & 7));
                            }
                        }
                    }
                }
            }
        }
    }
    return dst;
}

QImage turned(const QImage& image, bool counterClockwise) {
    if (image.isNull()) {
        return {};
    }
    QImage out;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        out = turnMono(image.convertToFormat(QImage::Format_Mono), counterClockwise);
    } else {
        // Qt's transforms turn clockwise for positive angles (y points down).
        out = image.transformed(QTransform().rotate(counterClockwise ? -90 : 90));
    }
    out.setDotsPerMeterX(image.dotsPerMeterY());
    out.setDotsPerMeterY(image.dotsPerMeterX());
    return out;
}

}  // namespace

QImage rotateLeft(const QImage& image) {
    return turned(image, true);
}

QImage rotateRight(const QImage& image) {
    return turned(image, false);
}

QImage invert(const QImage& image) {
    QImage out = image.copy();
    out.invertPixels(QImage::InvertRgb);
    return out;
}

QImage crop(const QImage& image, const QRect& rect) {
    const QRect area = rect.normalized().intersected(image.rect());
    if (area.isEmpty()) {
        return {};
    }
    QImage out = image.copy(area);
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    return out;
}

}  // namespace wk::imaging
