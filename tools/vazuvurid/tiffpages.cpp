/*
 * Adds pages to a multi-page TIFF through a work file, so that the target changes only in one
 * final rename. TiffAppender copies the existing pages to a work file beside the target, addPage
 * writes each new page as bilevel, grey or colour, and commit closes, recounts, flushes and
 * renames the work file. Without a successful commit the destructor deletes the work file and the
 * target stays as it was. The libtiff error text is kept per thread and joined to the exception by
 * fail().
 */
#include "tools/vazuvurid/tiffpages.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace wk::vazuvurid {
namespace {

// libtiff reports through a global handler; the last message is kept for the exception.
thread_local std::string lastTiffMessage;

// Only the latest message survives, cut to 1023 characters by the buffer.
void keepMessage(const char* module, const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

void quietWarning(const char*, const char*, va_list) {}

struct HandlersInstalled {
    HandlersInstalled() {
        TIFFSetErrorHandler(keepMessage);
        TIFFSetWarningHandler(quietWarning);
    }
};

void installHandlers() {
    // A function-local static is initialised once even when several threads arrive together; the
    // handlers it sets hold for the whole process.
    static HandlersInstalled once;
}

[[noreturn]] void fail(const QString& what) {
    QString text = what;
    if (!lastTiffMessage.empty()) {
        text += QStringLiteral(" (") + QString::fromStdString(lastTiffMessage) + u')';
        // Cleared so that an old libtiff message is not attached to a later, unrelated failure.
        lastTiffMessage.clear();
    }
    throw TiffError(text.toStdString());
}

void check(int ok, const char* what) {
    if (!ok) {
        fail(QString::fromLatin1(what));
    }
}

// One-bit formats count whatever their colour table holds. An eight-bit page needs exactly two
// entries, each opaque black or white; with a dark grey entry it goes to another writer and keeps
// its shade.
bool isBilevel(const QImage& page) {
    if (page.format() == QImage::Format_Mono || page.format() == QImage::Format_MonoLSB) {
        return true;
    }
    if (page.format() == QImage::Format_Indexed8 && page.colorCount() == 2) {
        for (QRgb c : page.colorTable()) {
            if (c != qRgb(0, 0, 0) && c != qRgb(255, 255, 255)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

bool copyFile(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 n = in.read(buffer.data(), qint64(buffer.size()));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (out.write(buffer.data(), n) != n) {
            return false;
        }
    }
    // Flushing here brings a late write error, such as a full disc, into the result.
    return out.flush();
}

}  // namespace

int tiffPageCount(const QString& path) {
    installHandlers();
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) {
        fail(QStringLiteral("%1 is not a readable TIFF file").arg(QFileInfo(path).fileName()));
    }
    int pages = 0;
    // TIFFOpen has already read the first directory, hence the count before the test: in a file of
    // 3 pages the read succeeds twice, then fails, and pages is 3.
    do {
        ++pages;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

TiffAppender::TiffAppender(const QString& path, bool lossless) : path_(path), lossless_(lossless) {
    installHandlers();
    const QFileInfo info(path);
    // For scan.tif this is .scan.tif.part in the same directory, which keeps the final rename
    // within one file system.
    workPath_ =
        info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".part"));
    // A file of zero bytes is treated like a missing one: it holds no TIFF header, so counting its
    // pages would throw.
    const bool existing = info.exists() && info.size() > 0;
    if (existing) {
        existingPages_ = tiffPageCount(path);
        if (!copyFile(path, workPath_)) {
            QFile::remove(workPath_);
            fail(QStringLiteral("cannot copy %1 to a work file").arg(info.fileName()));
        }
    }
    tif_ = TIFFOpen(QFile::encodeName(workPath_).constData(), existing ? "a" : "w");
    if (!tif_) {
        // The destructor does not run when a constructor throws, so the work file has to be
        // removed by hand here.
        QFile::remove(workPath_);
        fail(QStringLiteral("cannot write beside %1").arg(info.fileName()));
    }
}

TiffAppender::~TiffAppender() {
    // Closing comes before the removal because TIFFClose may still write to the file.
    if (tif_) {
        TIFFClose(tif_);
    }
    if (!committed_) {
        QFile::remove(workPath_);
    }
}

void TiffAppender::addPage(const QImage& page) {
    if (page.isNull()) {
        throw TiffError("an empty page cannot be added");
    }
    // Bilevel is tested first, or a black and white page would end up in an eight-bit writer.
    // True-colour formats have no colour table, so an RGB page is written as colour even if all
    // its pixels are grey.
    if (isBilevel(page)) {
        writeBilevel(page);
    } else if (page.format() == QImage::Format_Grayscale8 ||
               page.format() == QImage::Format_Grayscale16 ||
               (page.colorCount() > 0 && page.isGrayscale())) {
        writeGrey(page);
    } else {
        writeColour(page);
    }
    check(TIFFWriteDirectory(tif_), "cannot finish the page");
    // Counted only once the directory is written, as commit compares this number with the pages it
    // finds.
    ++addedPages_;
}

void TiffAppender::writeCommonTags(const QImage& page) {
    check(TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE), "page type");
    check(TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, uint32_t(page.width())), "width");
    check(TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, uint32_t(page.height())), "height");
    check(TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar layout");
    check(TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT), "orientation");
    // A picture keeps its resolution in whole dots per metre; scanners work in whole dots
    // per inch, so the nearest whole number is the scanner's.
    const double dpiX = std::round(page.dotsPerMeterX() * 0.0254);
    const double dpiY = std::round(page.dotsPerMeterY() * 0.0254);
    // A 200 dpi page holds 7874 dots per metre; times 0.0254 that is 199.9996, which rounds to
    // 200. If either direction comes out below 1, all three resolution tags are left out.
    if (dpiX >= 1.0 && dpiY >= 1.0) {
        check(TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH), "resolution unit");
        check(TIFFSetField(tif_, TIFFTAG_XRESOLUTION, float(dpiX)), "x resolution");
        check(TIFFSetField(tif_, TIFFTAG_YRESOLUTION, float(dpiY)), "y resolution");
    }
    check(TIFFSetField(tif_, TIFFTAG_SOFTWARE, "Watchkeep scan program"), "software");
}

// Rows go in one by one from the top, as the compressors need them in order. QImage pads its rows
// to four bytes and libtiff takes only the data: 10 RGB pixels are 30 bytes in a row of 32.
void TiffAppender::writeStrips(const QImage& page) {
    for (int y = 0; y < page.height(); ++y) {
        // libtiff does not change the row it is given.
        if (TIFFWriteScanline(tif_, const_cast<uchar*>(page.constScanLine(y)), uint32_t(y), 0) <
            0) {
            fail(QStringLiteral("cannot write row %1 of the page").arg(y));
        }
    }
}

void TiffAppender::writeBilevel(const QImage& page) {
    // Bilevel as stored: a set bit is black.
    QImage mono = page.convertToFormat(QImage::Format_Mono);
    // With black at index 0 and white at 1, the grey values compare as 0 < 255 and the bits are
    // flipped, to agree with the MINISWHITE tag below. A table with white first is left alone.
    if (mono.colorCount() == 2 && qGray(mono.color(0)) < qGray(mono.color(1))) {
        mono.invertPixels();  // index 0 black: flip, so that 1 is black
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    }
    writeCommonTags(page);
    check(TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1), "bits per sample");
    check(TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1), "samples per pixel");
    check(TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE), "photometric");
    check(TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB), "fill order");
    check(TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4), "compression");
    // The whole page is one strip, so the Group 4 coding, which describes each row by the one
    // above, is not restarted within the page.
    check(TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height())), "rows per strip");
    writeStrips(mono);
}

void TiffAppender::writeGrey(const QImage& page) {
    // Sixteen-bit grey loses its lower bits here, even when lossless_ is set; that choice affects
    // only the compression.
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    writeCommonTags(page);
    check(TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8), "bits per sample");
    check(TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1), "samples per pixel");
    check(TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK), "photometric");
    if (lossless_) {
        check(TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW), "compression");
        // The predictor belongs to the LZW codec, so libtiff knows this tag only after the
        // compression is set. The same order holds for the JPEG tags.
        check(TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), "predictor");
    } else {
        check(TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "compression");
        check(TIFFSetField(tif_, TIFFTAG_JPEGQUALITY, 75), "JPEG quality");
    }
    check(TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(64)), "rows per strip");
    writeStrips(grey);
}

void TiffAppender::writeColour(const QImage& page) {
    const QImage colour = page.convertToFormat(QImage::Format_RGB888);
    writeCommonTags(page);
    check(TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 8), "bits per sample");
    check(TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 3), "samples per pixel");
    if (lossless_) {
        check(TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB), "photometric");
        check(TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW), "compression");
        check(TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL), "predictor");
    } else {
        check(TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "compression");
        check(TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), "photometric");
        check(TIFFSetField(tif_, TIFFTAG_JPEGQUALITY, 75), "JPEG quality");
        // The rows are handed over as RGB; libjpeg converts them to YCbCr.
        check(TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB), "JPEG colour mode");
    }
    // JPEG strips must hold whole coding blocks, up to 16 rows high with halved colour resolution;
    // 64 is a multiple of that.
    check(TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, uint32_t(64)), "rows per strip");
    writeStrips(colour);
}

// To be called once, after the last addPage, since tif_ is null from here on. A throw at any step
// leaves committed_ false, so the destructor removes the work file.
void TiffAppender::commit() {
    if (addedPages_ == 0) {
        throw TiffError("no page to add");
    }
    TIFF* t = tif_;
    // Cleared before the close so that the destructor does not close the same handle again if a
    // later check throws.
    tif_ = nullptr;
    TIFFClose(t);  // writes what is left; failures show in the checks below
    // Reads the finished file afresh: 3 existing and 2 added pages must give 5, or the target is
    // not replaced.
    if (tiffPageCount(workPath_) != existingPages_ + addedPages_) {
        fail(QStringLiteral("the work file does not hold every page"));
    }
    const QByteArray work = QFile::encodeName(workPath_);
    // The data must be on disc before the rename; otherwise a power failure could leave the
    // target's name on a file with missing contents.
    const int fd = ::open(work.constData(), O_RDONLY);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        fail(QStringLiteral("cannot flush the work file to disc"));
    }
    if (::rename(work.constData(), QFile::encodeName(path_).constData()) != 0) {
        fail(QStringLiteral("cannot replace %1").arg(QFileInfo(path_).fileName()));
    }
    committed_ = true;
}

}  // namespace wk::vazuvurid
