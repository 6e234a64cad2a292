#include "platform/camera/jpegfile.h"

#include "platform/camera/videosource.h"

#include <QImageWriter>
#include <QSaveFile>

namespace wk::camera {

int jpegQualityForLumFactor(int lumFactor) {
    const int factor = qBound(0, lumFactor, 255);
    return qBound(1, 95 - (factor * 94 + 127) / 255, 95);
}

void writeJpegFile(const QImage& image, const QString& path, int quality, bool progressive) {
    if (image.isNull()) {
        throw CaptureError("there is no picture to save");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw CaptureError(
            QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()).toStdString());
    }
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.setOptimizedWrite(true);
    // JPEG has no alpha: flatten whatever the device gave to 24-bit colour.
    const QImage rgb = image.hasAlphaChannel() || image.depth() != 24
                           ? image.convertToFormat(QImage::Format_RGB888)
                           : image;
    if (!writer.write(rgb)) {
        file.cancelWriting();
        throw CaptureError(QStringLiteral("%1 cannot be written: %2")
                               .arg(path, writer.errorString())
                               .toStdString());
    }
    if (!file.commit()) {
        throw CaptureError(
            QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()).toStdString());
    }
}

}  // namespace wk::camera
