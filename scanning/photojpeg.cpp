/*
 * Turns the image's dots per metre into dpi for the JPEG writer.
 */
#include "scanning/photojpeg.h"

#include <cmath>

namespace wk {

void savePhotoJpeg(const QImage& image, const QString& path, int quality, int smoothing) {
    imaging::JpegOptions options;
    options.quality = quality;
    options.smoothing = smoothing;
    // Rounded, not cut: 11811 dots per metre times 0.0254 is 299.9994, stored as 300.
    options.dpiX = int(std::lround(image.dotsPerMeterX() * 0.0254));
    options.dpiY = int(std::lround(image.dotsPerMeterY() * 0.0254));
    imaging::saveJpeg(image, path, options);
}

}  // namespace wk
