/*
 * Turns a compression factor into a JPEG quality and saves stills through the imaging writer,
 * rethrowing its ImageFileError as CaptureError.
 */
#include "platform/camera/jpegfile.h"

#include "platform/camera/videosource.h"
#include "platform/imaging/jpegfile.h"

namespace wk::camera {

int jpegQualityForLumFactor(int lumFactor) {
    const int factor = qBound(0, lumFactor, 255);
    // Adding 127 rounds to nearest: factor 0 gives 95, 128 gives 48, 255 gives 1.
    return qBound(1, 95 - (factor * 94 + 127) / 255, 95);
}

void writeJpegFile(const QImage& image, const QString& path, int quality, bool progressive) {
    imaging::JpegOptions options;
    options.quality = quality;
    options.progressive = progressive;
    options.optimizeCoding = true;
    try {
        imaging::saveJpeg(image, path, options);
    } catch (const imaging::ImageFileError& e) {
        throw CaptureError(e.what());
    }
}

}  // namespace wk::camera
