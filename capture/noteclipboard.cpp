/*
 * Turns a note page into clipboard data and back, as an ordinary image and as a private byte
 * format. Copying puts both into one QMimeData; pasting tries the private bytes first and falls
 * back to the image when they are absent or fail the checks. The caller's page is filled only on
 * success, so a refused paste leaves it as it was.
 */
#include "capture/noteclipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>
#include <cstring>

namespace wk::capture {
namespace {
constexpr qsizetype kHeaderBytes = 4 + 4 * 4;
const QString mimeType() {
    return QString::fromLatin1(kNotePageMimeType);
}
}  // namespace

QByteArray notePageBytes(const NotePage& page) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("WKPG", 4);
    out << qint32(page.size().width()) << qint32(page.size().height()) << qint32(page.dpiX())
        << qint32(page.dpiY());
    const QImage& image = page.image();
    for (int y = 0; y < image.height(); ++y) {
        // Rows go out as they lie in memory; the byte order set above applies to the header's
        // integers only.
        out.writeRawData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    }
    return bytes;
}

bool notePageFromBytes(const QByteArray& bytes, LoadedPage& page) {
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.constData(), "WKPG", 4) != 0) {
        return false;
    }
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    in.skipRawData(4);
    qint32 width = 0, height = 0, dpiX = 0, dpiY = 0;
    in >> width >> height >> dpiX >> dpiY;
    // The size is checked against the limits before the image is allocated, and the length must
    // fit exactly: a 2 by 3 page takes 20 + 2 * 3 * 4 = 44 bytes, so 43 or 45 are refused.
    if (in.status() != QDataStream::Ok || !imaging::pageSizeAccepted(width, height) ||
        bytes.size() - kHeaderBytes != qint64(width) * height * 4) {
        return false;
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        in.readRawData(reinterpret_cast<char*>(image.scanLine(y)), width * 4);
    }
    page = LoadedPage{image, std::max(0, int(dpiX)), std::max(0, int(dpiY))};
    return true;
}

void copyPageToClipboard(const NotePage& page) {
    if (page.isNull()) {
        return;
    }
    auto* mime = new QMimeData;
    mime->setImageData(page.image());
    mime->setData(mimeType(), notePageBytes(page));
    // The clipboard takes ownership of mime.
    QApplication::clipboard()->setMimeData(mime);
}

PasteOutcome pageFromMimeData(const QMimeData* mime, LoadedPage& page) {
    if (!mime) {
        return PasteOutcome::Nothing;
    }
    if (mime->hasFormat(mimeType()) && notePageFromBytes(mime->data(mimeType()), page)) {
        return PasteOutcome::Page;
    }
    if (!mime->hasImage()) {
        return PasteOutcome::Nothing;
    }
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) {
        return PasteOutcome::Nothing;
    }
    if (!imaging::pageSizeAccepted(image.width(), image.height())) {
        return PasteOutcome::TooLarge;
    }
    // QImage keeps dots per metre: 300 dpi is stored as 11811, and 11811 * 0.0254 = 299.9994,
    // which rounding brings back to 300 where truncation would give 299.
    page =
        LoadedPage{image.convertToFormat(QImage::Format_RGB32),
                   qRound(image.dotsPerMeterX() * 0.0254), qRound(image.dotsPerMeterY() * 0.0254)};
    return PasteOutcome::Page;
}

}  // namespace wk::capture
