#pragma once

// The edits the page tools make to a scanned page. Each returns a new image in the same
// pixel format (a bilevel page stays bilevel) and keeps the page's resolution, with the
// axes swapped by a quarter turn.

#include <QImage>
#include <QRect>

namespace wk::imaging {

// A quarter turn counter-clockwise ("Rotate Left", 90 degrees).
QImage rotateLeft(const QImage& image);
// A quarter turn clockwise ("Rotate Right", 270 degrees counter-clockwise).
QImage rotateRight(const QImage& image);
// Every colour replaced by its negative.
QImage invert(const QImage& image);
// The part inside 'rect', clipped to the image; a null image when nothing is left.
QImage crop(const QImage& image, const QRect& rect);

}  // namespace wk::imaging
