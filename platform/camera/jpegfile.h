#pragma once

// A still as the camera's settings ask for it, written through the shared JPEG writer: the
// file comes into being whole, and a failed write leaves the target as it was.

#include <QImage>
#include <QString>

namespace wk::camera {

// JPEG quality (1..100) for a luminance compression factor (0..255, 0 the finest).
int jpegQualityForLumFactor(int lumFactor);

// Writes 'image' to 'path' as a baseline (or progressive) JPEG. Throws CaptureError.
void writeJpegFile(const QImage& image, const QString& path, int quality, bool progressive);

}  // namespace wk::camera
