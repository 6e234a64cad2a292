#include "scanning/photojpeg.h"

#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace wk {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// The libjpeg part, kept free of C++ objects with destructors because of the long jump.
// Returns an empty string on success, else libjpeg's message.
std::string compress(FILE* out, const unsigned char* pixels, int width, int height, int stride,
                     bool grey, int quality, int smoothing, int dpi) {
    jpeg_compress_struct cinfo;
    ErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.message[0] = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        return errors.message[0] ? errors.message : "JPEG compression failed";
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.smoothing_factor = smoothing;
    if (dpi > 0 && dpi <= 65535) {
        cinfo.density_unit = 1;  // dots per inch
        cinfo.X_density = UINT16(dpi);
        cinfo.Y_density = UINT16(dpi);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return {};
}

}  // namespace

void savePhotoJpeg(const QImage& image, const QString& path, int quality, int smoothing) {
    if (image.isNull()) {
        throw PhotoSaveError("There is no picture to save.");
    }
    if (image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION) {
        throw PhotoSaveError("The picture is too large for a JPEG file.");
    }
    // Grey by its format (a colour scan that happens to be all grey stays in colour).
    const bool grey = image.format() == QImage::Format_Grayscale8 ||
                      image.format() == QImage::Format_Grayscale16 ||
                      (image.colorCount() > 0 && image.isGrayscale());
    const QImage pixels =
        image.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const int dpi = int(std::lround(image.dotsPerMeterX() * 0.0254));

    const QString partPath = path + QStringLiteral(".part");
    FILE* out = std::fopen(QFile::encodeName(partPath).constData(), "wb");
    if (!out) {
        throw PhotoSaveError(
            QStringLiteral("Cannot create %1").arg(QFileInfo(path).fileName()).toStdString());
    }
    const std::string failure = compress(out, pixels.constBits(), pixels.width(), pixels.height(),
                                         int(pixels.bytesPerLine()), grey, quality, smoothing, dpi);
    const bool flushed = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
    const bool closed = std::fclose(out) == 0;
    if (!failure.empty() || !flushed || !closed) {
        QFile::remove(partPath);
        throw PhotoSaveError(
            failure.empty()
                ? QStringLiteral("Cannot write %1").arg(QFileInfo(path).fileName()).toStdString()
                : failure);
    }
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) !=
        0) {
        QFile::remove(partPath);
        throw PhotoSaveError(
            QStringLiteral("Cannot replace %1").arg(QFileInfo(path).fileName()).toStdString());
    }
}

}  // namespace wk
