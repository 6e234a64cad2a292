#pragma once

// The one size limit for every picture decoded from a file (scan pages, note images, blank
// paper, pasted pictures): an A4 page at 600 dpi in colour (4961 x 7016) fits with room to
// spare, and so does US legal at 600 dpi; a picture far beyond that is refused from its
// header, before any pixel memory is taken.

#include <QString>
#include <QtGlobal>

namespace wk::imaging {

inline constexpr int kMaxPageSide = 12000;            // 20 inches at 600 dpi
inline constexpr qint64 kMaxPagePixels = 48'000'000;  // 192 MB as 32-bit pixels
// The most libtiff may take in one allocation: one strip of the largest page at four
// 16-bit samples a pixel.
inline constexpr qint64 kMaxTiffAllocation = kMaxPagePixels * 8;

// True when a picture of this size is within the limits.
constexpr bool pageSizeAccepted(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width <= kMaxPageSide && height <= kMaxPageSide &&
           width * height <= kMaxPagePixels;
}

// Why a picture of this size is refused, in words: "the picture is too large for a page:
// 16384 x 4880 pixels (at most 12000 a side and 48 million in all)".
inline QString pageSizeRefusal(qint64 width, qint64 height) {
    return QStringLiteral(
               "the picture is too large for a page: %1 x %2 pixels (at most %3 a "
               "side and %4 million in all)")
        .arg(width)
        .arg(height)
        .arg(kMaxPageSide)
        .arg(kMaxPagePixels / 1'000'000);
}

}  // namespace wk::imaging
