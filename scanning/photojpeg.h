#pragma once

// The scanned photograph as the practice system takes it: a baseline JPEG of the given
// quality with libjpeg's smoothing, written through the shared JPEG writer.

#include "platform/imaging/jpegfile.h"

#include <QImage>
#include <QString>

namespace wk {

using PhotoSaveError = imaging::ImageFileError;

// Writes image to path as a JPEG of the given quality (1..100) and smoothing factor
// (0..100), with the picture's resolution. Grey pictures stay grey (one component); all
// others are written in colour. The file comes into being whole: it is written beside
// the target and renamed over it, so a failed save leaves no part-written file and the
// target as it was. Throws PhotoSaveError for an empty image or any write failure.
void savePhotoJpeg(const QImage& image, const QString& path, int quality, int smoothing);

}  // namespace wk
