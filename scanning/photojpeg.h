#pragma once

// The scanned photograph as the practice system takes it: a baseline JPEG written with
// libjpeg, which (unlike Qt's writer) offers the smoothing the photo window asks for.

#include <QImage>
#include <QString>
#include <stdexcept>

namespace wk {

class PhotoSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes image to path as a JPEG of the given quality (1..100) and smoothing factor
// (0..100). Grey pictures stay grey (one component); all others are written in colour.
// The file comes into being whole: it is written beside the target and renamed over
// it, so a failed save leaves no part-written file and the target as it was.
// Throws PhotoSaveError for an empty image or any write failure.
void savePhotoJpeg(const QImage& image, const QString& path, int quality, int smoothing);

}  // namespace wk
