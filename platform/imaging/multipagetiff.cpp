#include "platform/imaging/multipagetiff.h"

#include "platform/imaging/imageops.h"

#include <tiffio.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace wk::imaging {
namespace {

// ---- Opening files with their own error handlers ---------------------------------------

struct Diagnostics {
    QString lastError;
};

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* d = static_cast<Diagnostics*>(user);
    d->lastError = module && *module ? QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(module),
                                                                    QString::fromLocal8Bit(text))
                                     : QString::fromLocal8Bit(text);
    return 1;  // handled: nothing reaches the global handler
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// An open TIFF with its diagnostics; closed on destruction.
class TiffFile {
public:
    TiffFile(const QString& path, const char* mode) : path_(path) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &diag_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &diag_);
        tif_ = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
        TIFFOpenOptionsFree(options);
    }
    ~TiffFile() { close(); }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }
    explicit operator bool() const { return tif_ != nullptr; }
    QString error() const {
        return diag_.lastError.isEmpty() ? QStringLiteral("unknown error") : diag_.lastError;
    }
    void close() {
        if (tif_) {
            TIFFClose(tif_);
            tif_ = nullptr;
        }
    }

private:
    QString path_;
    Diagnostics diag_;
    TIFF* tif_ = nullptr;
};

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw TiffError(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), what).toStdString());
}

void openForReading(TiffFile& file, const QString& path) {
    if (file) {
        return;
    }
    QFileInfo info(path);
    if (!info.exists()) {
        fail(path, QStringLiteral("file not found"));
    }
    if (info.size() == 0) {
        fail(path, QStringLiteral("empty file, not a TIFF"));
    }
    fail(path, QStringLiteral("not a readable TIFF (%1)").arg(file.error()));
}

// ---- Loading ----------------------------------------------------------------------------

template <typename T>
T field(TIFF* tif, ttag_t tag, T fallback) {
    T value{};
    return TIFFGetField(tif, tag, &value) ? value : fallback;
}

template <typename T>
T fieldDefaulted(TIFF* tif, ttag_t tag) {
    T value{};
    TIFFGetFieldDefaulted(tif, tag, &value);
    return value;
}

int dotsPerMetre(float resolution, uint16_t unit) {
    if (!(resolution > 0) || unit == RESUNIT_NONE) {
        return 0;
    }
    const double perMetre = unit == RESUNIT_CENTIMETER ? resolution * 100.0 : resolution / 0.0254;
    return int(std::lround(perMetre));
}

// Stored rows turned upright by the page's Orientation (quarter turns on whole bytes for
// bilevel pages).
QImage applyOrientation(const QImage& stored, uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT:
            return stored.mirrored(true, false);
        case ORIENTATION_BOTRIGHT:
            return stored.mirrored(true, true);
        case ORIENTATION_BOTLEFT:
            return stored.mirrored(false, true);
        case ORIENTATION_LEFTTOP:  // transpose
            return rotateRight(stored).mirrored(true, false);
        case ORIENTATION_RIGHTTOP:
            return rotateRight(stored);
        case ORIENTATION_RIGHTBOT:  // transverse
            return rotateLeft(stored).mirrored(true, false);
        case ORIENTATION_LEFTBOT:
            return rotateLeft(stored);
        default:
            return stored;
    }
}

bool isBilevel(TIFF* tif) {
    const auto bps = fieldDefaulted<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE);
    const auto spp = fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
    const auto photometric = field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    return bps == 1 && spp == 1 &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

// Bilevel strips decoded straight into a 1-bit image.
QImage readBilevelStrips(TIFF* tif, const QString& path, int page, uint32_t width, uint32_t height,
                         const TiffFile& file) {
    QImage image(int(width), int(height), QImage::Format_Mono);
    if (image.isNull()) {
        fail(path, QStringLiteral("page %1 is too large to show (%2 x %3)")
                       .arg(page + 1)
                       .arg(width)
                       .arg(height));
    }
    const bool minIsWhite =
        field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISWHITE;
    image.setColorTable(minIsWhite ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                   : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const uint32_t rowsPerStrip =
        std::min(fieldDefaulted<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), height);
    const tmsize_t rowBytes = (tmsize_t(width) + 7) / 8;
    std::vector<uint8_t> buffer(size_t(TIFFStripSize(tif)));
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    for (tstrip_t s = 0; s < strips; ++s) {
        const uint32_t firstRow = s * rowsPerStrip;
        if (firstRow >= height) {
            break;
        }
        const uint32_t rows = std::min(rowsPerStrip, height - firstRow);
        if (TIFFReadEncodedStrip(tif, s, buffer.data(), tmsize_t(rows) * rowBytes) < 0) {
            fail(path,
                 QStringLiteral("page %1 cannot be decoded (%2)").arg(page + 1).arg(file.error()));
        }
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(image.scanLine(int(firstRow + r)), buffer.data() + r * rowBytes,
                        size_t(rowBytes));
        }
    }
    return image;
}

QImage readWithRgba(TIFF* tif, const QString& path, int page, uint32_t width, uint32_t height,
                    const TiffFile& file) {
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(tif, message)) {
        fail(path, QStringLiteral("page %1 cannot be shown: %2")
                       .arg(page + 1)
                       .arg(QString::fromLocal8Bit(message)));
    }
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageBegin(&reader, tif, 0, message)) {
        fail(path, QStringLiteral("page %1 cannot be shown: %2")
                       .arg(page + 1)
                       .arg(QString::fromLocal8Bit(message)));
    }
    // Rows as stored; the orientation is applied afterwards for every layout alike.
    reader.req_orientation = reader.orientation;
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    if (image.isNull()) {
        TIFFRGBAImageEnd(&reader);
        fail(path, QStringLiteral("page %1 is too large to show (%2 x %3)")
                       .arg(page + 1)
                       .arg(width)
                       .arg(height));
    }
    std::vector<uint32_t> raster(size_t(width) * height);
    const int ok = TIFFRGBAImageGet(&reader, raster.data(), width, height);
    TIFFRGBAImageEnd(&reader);
    if (!ok) {
        fail(path,
             QStringLiteral("page %1 cannot be decoded (%2)").arg(page + 1).arg(file.error()));
    }
    bool opaque = true;
    for (uint32_t y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        const uint32_t* src = raster.data() + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = src[x];
            line[x] = qRgba(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)), int(TIFFGetA(p)));
            opaque = opaque && TIFFGetA(p) == 255;
        }
    }
    const auto spp = fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
    const auto photometric = field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (spp == 1 &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    return opaque ? image.convertToFormat(QImage::Format_RGB32) : image;
}

// ---- Writing ----------------------------------------------------------------------------

// A file being written beside its final name; removed unless committed.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const QString& finalPath) : finalPath_(finalPath) {
        const QFileInfo info(finalPath);
        QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                               info.fileName() + QStringLiteral(".XXXXXX"));
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            fail(finalPath, QStringLiteral("cannot create a temporary file beside it (%1)")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        struct stat st {};
        if (::stat(QFile::encodeName(finalPath).constData(), &st) == 0) {
            ::fchmod(fd, st.st_mode & 07777);
        } else {
            ::fchmod(fd, 0644 & ~currentUmask());
        }
        ::close(fd);
        path_ = QFile::decodeName(pattern);
    }
    ~TemporaryBeside() {
        if (!committed_) {
            ::unlink(QFile::encodeName(path_).constData());
        }
    }
    const QString& path() const { return path_; }

    void commit() {
        const QByteArray tmp = QFile::encodeName(path_);
        // On disc before it takes the original's name: a power cut cannot leave a scan
        // file that has lost its pages.
        const int fd = ::open(tmp.constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!synced) {
            fail(finalPath_, QStringLiteral("cannot flush the temporary file to disc (%1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        if (::rename(tmp.constData(), QFile::encodeName(finalPath_).constData()) != 0) {
            fail(finalPath_, QStringLiteral("cannot replace the file (%1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        committed_ = true;
    }

private:
    static mode_t currentUmask() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }
    QString finalPath_;
    QString path_;
    bool committed_ = false;
};

template <typename T>
void copyField(TIFF* in, TIFF* out, ttag_t tag) {
    T value{};
    if (TIFFGetField(in, tag, &value)) {
        TIFFSetField(out, tag, value);
    }
}

void copyString(TIFF* in, TIFF* out, ttag_t tag) {
    const char* value = nullptr;
    if (TIFFGetField(in, tag, &value) && value) {
        TIFFSetField(out, tag, value);
    }
}

void copyPair(TIFF* in, TIFF* out, ttag_t tag) {
    uint16_t a = 0, b = 0;
    if (TIFFGetField(in, tag, &a, &b)) {
        TIFFSetField(out, tag, a, b);
    }
}

void copyCountedBlob(TIFF* in, TIFF* out, ttag_t tag) {
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(in, tag, &count, &data) && data && count > 0) {
        TIFFSetField(out, tag, count, data);
    }
}

void copyFloatArray(TIFF* in, TIFF* out, ttag_t tag) {
    float* values = nullptr;
    if (TIFFGetField(in, tag, &values) && values) {
        TIFFSetField(out, tag, values);
    }
}

// Tags that describe the page's stored data and its context, in an order libtiff accepts
// (the compression before the codec's own tags).
void copyPageTags(TIFF* in, TIFF* out, bool tiled) {
    copyField<uint32_t>(in, out, TIFFTAG_SUBFILETYPE);
    copyField<uint32_t>(in, out, TIFFTAG_IMAGEWIDTH);
    copyField<uint32_t>(in, out, TIFFTAG_IMAGELENGTH);
    copyField<uint16_t>(in, out, TIFFTAG_BITSPERSAMPLE);
    copyField<uint16_t>(in, out, TIFFTAG_SAMPLESPERPIXEL);
    copyField<uint16_t>(in, out, TIFFTAG_COMPRESSION);
    copyField<uint16_t>(in, out, TIFFTAG_PHOTOMETRIC);
    copyField<uint16_t>(in, out, TIFFTAG_PLANARCONFIG);
    copyField<uint16_t>(in, out, TIFFTAG_FILLORDER);
    copyField<uint16_t>(in, out, TIFFTAG_ORIENTATION);
    copyField<uint16_t>(in, out, TIFFTAG_THRESHHOLDING);
    copyField<uint16_t>(in, out, TIFFTAG_MINSAMPLEVALUE);
    copyField<uint16_t>(in, out, TIFFTAG_MAXSAMPLEVALUE);
    copyField<uint16_t>(in, out, TIFFTAG_SAMPLEFORMAT);
    copyField<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    copyField<float>(in, out, TIFFTAG_XRESOLUTION);
    copyField<float>(in, out, TIFFTAG_YRESOLUTION);
    copyField<float>(in, out, TIFFTAG_XPOSITION);
    copyField<float>(in, out, TIFFTAG_YPOSITION);
    copyField<uint16_t>(in, out, TIFFTAG_INKSET);
    copyField<uint16_t>(in, out, TIFFTAG_YCBCRPOSITIONING);
    copyPair(in, out, TIFFTAG_YCBCRSUBSAMPLING);
    copyFloatArray(in, out, TIFFTAG_YCBCRCOEFFICIENTS);
    copyFloatArray(in, out, TIFFTAG_REFERENCEBLACKWHITE);
    copyFloatArray(in, out, TIFFTAG_WHITEPOINT);
    copyFloatArray(in, out, TIFFTAG_PRIMARYCHROMATICITIES);
    if (tiled) {
        copyField<uint32_t>(in, out, TIFFTAG_TILEWIDTH);
        copyField<uint32_t>(in, out, TIFFTAG_TILELENGTH);
    } else {
        copyField<uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    }
    const auto compression = fieldDefaulted<uint16_t>(in, TIFFTAG_COMPRESSION);
    if (compression == COMPRESSION_CCITTFAX3) {
        copyField<uint32_t>(in, out, TIFFTAG_GROUP3OPTIONS);
    } else if (compression == COMPRESSION_CCITTFAX4) {
        copyField<uint32_t>(in, out, TIFFTAG_GROUP4OPTIONS);
    } else if (compression == COMPRESSION_JPEG) {
        copyCountedBlob(in, out, TIFFTAG_JPEGTABLES);
    }
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE) {
        copyField<uint16_t>(in, out, TIFFTAG_PREDICTOR);
    }
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    }
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
    }
    copyCountedBlob(in, out, TIFFTAG_ICCPROFILE);
    for (ttag_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL,
                       TIFFTAG_PAGENAME, TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                       TIFFTAG_HOSTCOMPUTER}) {
        copyString(in, out, tag);
    }
}

// The current page of 'in' appended to 'out' with its stored data unchanged.
void copyPageRaw(TIFF* in, TIFF* out, const TiffFile& source, const QString& path, int page,
                 int newIndex, int newCount) {
    const bool tiled = TIFFIsTiled(in);
    copyPageTags(in, out, tiled);
    uint16_t pageNumber = 0, pageTotal = 0;
    if (TIFFGetField(in, TIFFTAG_PAGENUMBER, &pageNumber, &pageTotal)) {
        TIFFSetField(out, TIFFTAG_PAGENUMBER, uint16_t(newIndex), uint16_t(newCount));
    }
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(in) : TIFFNumberOfStrips(in);
    uint64_t* byteCounts = nullptr;
    if (!TIFFGetField(in, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &byteCounts) ||
        !byteCounts) {
        fail(path, QStringLiteral("page %1 has no data sizes").arg(page + 1));
    }
    std::vector<uint8_t> buffer;
    for (uint32_t c = 0; c < chunks; ++c) {
        const uint64_t size = byteCounts[c];
        buffer.resize(size_t(std::max<uint64_t>(size, 1)));
        const tmsize_t got = tiled ? TIFFReadRawTile(in, c, buffer.data(), tmsize_t(size))
                                   : TIFFReadRawStrip(in, c, buffer.data(), tmsize_t(size));
        if (got < 0) {
            fail(path,
                 QStringLiteral("page %1 cannot be read (%2)").arg(page + 1).arg(source.error()));
        }
        const tmsize_t put = tiled ? TIFFWriteRawTile(out, c, buffer.data(), got)
                                   : TIFFWriteRawStrip(out, c, buffer.data(), got);
        if (put != got) {
            fail(path,
                 QStringLiteral("page %1 cannot be written to the temporary file").arg(page + 1));
        }
    }
}

enum class PageKind { Bilevel, Grey, Rgb, Rgba };

// A palette of black and white only, as a scanner's line art may come.
bool isBlackAndWhite(const QImage& image) {
    if (image.format() != QImage::Format_Indexed8 || image.colorCount() != 2) {
        return false;
    }
    for (QRgb c : image.colorTable()) {
        if (c != qRgb(0, 0, 0) && c != qRgb(255, 255, 255)) {
            return false;
        }
    }
    return true;
}

PageKind kindOf(const QImage& image) {
    if (isBlackAndWhite(image)) {
        return PageKind::Bilevel;
    }
    switch (image.format()) {
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
            return PageKind::Bilevel;
        case QImage::Format_Grayscale8:
        case QImage::Format_Grayscale16:
        case QImage::Format_Alpha8:
            return PageKind::Grey;
        case QImage::Format_Indexed8:
            return image.isGrayscale() ? PageKind::Grey : PageKind::Rgb;
        default:
            return image.hasAlphaChannel() ? PageKind::Rgba : PageKind::Rgb;
    }
}

struct Resolution {
    float x = 0;
    float y = 0;
};

Resolution resolutionOf(const QImage& image, Resolution fallback) {
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        auto dpi = [](int dpm) {
            const double v = dpm * 0.0254;
            return float(std::fabs(v - std::round(v)) < 0.05 ? std::round(v) : v);
        };
        return {dpi(image.dotsPerMeterX()), dpi(image.dotsPerMeterY())};
    }
    return fallback;
}

// Encodes 'source' as the next page of 'out'; 'count' 0 leaves the page number out.
void writeNewPage(TIFF* out, const QImage& source, Resolution resolution, int index, int count,
                  const QString& path, TiffCoding coding = TiffCoding::Deflate) {
    if (source.isNull()) {
        fail(path, QStringLiteral("page %1: no image to write").arg(index + 1));
    }
    const PageKind kind = kindOf(source);
    QImage image;
    switch (kind) {
        case PageKind::Bilevel:
            image = source.convertToFormat(QImage::Format_Mono);
            // Stored with 0 as white, as fax readers expect.
            if (image.colorCount() == 2 && qGray(image.color(0)) < qGray(image.color(1))) {
                image.invertPixels();
                image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
            }
            break;
        case PageKind::Grey:
            image = source.convertToFormat(QImage::Format_Grayscale8);
            break;
        case PageKind::Rgb:
            image = source.convertToFormat(QImage::Format_RGB888);
            break;
        case PageKind::Rgba:
            // JPEG has no alpha channel: such pages are scans, and scans are opaque.
            image = source.convertToFormat(coding == TiffCoding::Jpeg ? QImage::Format_RGB888
                                                                      : QImage::Format_RGBA8888);
            break;
    }
    const PageKind stored =
        kind == PageKind::Rgba && coding == TiffCoding::Jpeg ? PageKind::Rgb : kind;
    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (count > 0) {
        TIFFSetField(out, TIFFTAG_PAGENUMBER, uint16_t(index), uint16_t(count));
    }
    TIFFSetField(out, TIFFTAG_SOFTWARE, "Watchkeep");
    if (resolution.x > 0 && resolution.y > 0) {
        TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(out, TIFFTAG_XRESOLUTION, resolution.x);
        TIFFSetField(out, TIFFTAG_YRESOLUTION, resolution.y);
    }
    if (stored == PageKind::Bilevel) {
        // A one-colour page may come with a single-entry table: 0 is white unless it says
        // black.
        const bool zeroIsWhite = image.colorCount() < 1 || qGray(image.color(0)) >= 128;
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                     zeroIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(out, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, height);
    } else {
        const uint16_t samples = stored == PageKind::Grey ? 1 : stored == PageKind::Rgb ? 3 : 4;
        TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples);
        if (coding == TiffCoding::Jpeg) {
            TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                         stored == PageKind::Grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR);
            TIFFSetField(out, TIFFTAG_JPEGQUALITY, 75);
            if (stored != PageKind::Grey) {
                // The rows are handed over as RGB; libjpeg converts them to YCbCr.
                TIFFSetField(out, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, uint32_t(64));
        } else {
            TIFFSetField(out, TIFFTAG_COMPRESSION,
                         coding == TiffCoding::Lzw ? COMPRESSION_LZW : COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC,
                         stored == PageKind::Grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
            if (stored == PageKind::Rgba) {
                const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
                TIFFSetField(out, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
            }
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
        }
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFWriteScanline(out, const_cast<uchar*>(image.constScanLine(int(y))), y, 0) < 0) {
            fail(path,
                 QStringLiteral("page %1 cannot be written to the temporary file").arg(index + 1));
        }
    }
}

void finishPage(TIFF* out, const QString& path, int index) {
    if (!TIFFWriteDirectory(out)) {
        fail(path,
             QStringLiteral("page %1 cannot be written to the temporary file").arg(index + 1));
    }
}

// Rebuilds the file: page 'replaced' (or none, -1) gets 'image', pages from 'keep' on are
// dropped, every other page is carried over as stored.
void rebuild(const QString& path, int replaced, const QImage& image, int keep) {
    TiffFile in(path, "r");
    openForReading(in, path);
    const int count = int(TIFFNumberOfDirectories(in.get()));
    if (replaced >= count || replaced < -1) {
        fail(path, QStringLiteral("page %1 does not exist (the file has %2)")
                       .arg(replaced + 1)
                       .arg(count));
    }
    const int newCount = std::min(keep, count);
    TemporaryBeside temp(path);
    {
        const bool big = TIFFIsBigTIFF(in.get());
        TiffFile out(temp.path(), big ? "w8" : "w");
        if (!out) {
            fail(path, QStringLiteral("cannot write the temporary file (%1)").arg(out.error()));
        }
        for (int i = 0; i < newCount; ++i) {
            if (!TIFFSetDirectory(in.get(), tdir_t(i))) {
                fail(path,
                     QStringLiteral("page %1 cannot be read (%2)").arg(i + 1).arg(in.error()));
            }
            const auto compression = fieldDefaulted<uint16_t>(in.get(), TIFFTAG_COMPRESSION);
            const Resolution stored{field<float>(in.get(), TIFFTAG_XRESOLUTION, 0.f),
                                    field<float>(in.get(), TIFFTAG_YRESOLUTION, 0.f)};
            if (i == replaced) {
                // A page turned a quarter keeps its resolution with the axes swapped.
                const uint32_t w = fieldDefaulted<uint32_t>(in.get(), TIFFTAG_IMAGEWIDTH);
                const bool turned =
                    image.width() != image.height() && uint32_t(image.height()) == w;
                const Resolution fallback = turned ? Resolution{stored.y, stored.x} : stored;
                writeNewPage(out.get(), image, resolutionOf(image, fallback), i, newCount, path);
            } else if (compression == COMPRESSION_OJPEG) {
                // Its data cannot move to another file: carried over by its pixels.
                const QImage pixels = loadTiffPage(path, i);
                writeNewPage(out.get(), pixels, resolutionOf(pixels, stored), i, newCount, path);
            } else {
                copyPageRaw(in.get(), out.get(), in, path, i, i, newCount);
            }
            finishPage(out.get(), path, i);
        }
        out.close();
    }
    in.close();
    temp.commit();
}

}  // namespace

int tiffPageCount(const QString& path) {
    TiffFile file(path, "r");
    openForReading(file, path);
    return int(TIFFNumberOfDirectories(file.get()));
}

QImage loadTiffPage(const QString& path, int page, int* pageCount) {
    TiffFile file(path, "r");
    openForReading(file, path);
    TIFF* tif = file.get();
    const int count = int(TIFFNumberOfDirectories(tif));
    if (pageCount) {
        *pageCount = count;
    }
    if (page < 0 || page >= count || !TIFFSetDirectory(tif, tdir_t(page))) {
        fail(path, QStringLiteral("page %1 cannot be read (the file has %2 pages)")
                       .arg(page + 1)
                       .arg(count));
    }
    const uint32_t width = fieldDefaulted<uint32_t>(tif, TIFFTAG_IMAGEWIDTH);
    const uint32_t height = fieldDefaulted<uint32_t>(tif, TIFFTAG_IMAGELENGTH);
    if (width == 0 || height == 0) {
        fail(path, QStringLiteral("page %1 has no pixels").arg(page + 1));
    }
    if (fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP) {
        fail(path, QStringLiteral("page %1 cannot be shown: floating-point samples").arg(page + 1));
    }
    QImage stored;
    if (isBilevel(tif) && !TIFFIsTiled(tif)) {
        stored = readBilevelStrips(tif, path, page, width, height, file);
    } else {
        stored = readWithRgba(tif, path, page, width, height, file);
        if (isBilevel(tif)) {
            stored = stored.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        }
    }
    const auto unit = fieldDefaulted<uint16_t>(tif, TIFFTAG_RESOLUTIONUNIT);
    const int dpmX = dotsPerMetre(field<float>(tif, TIFFTAG_XRESOLUTION, 0.f), unit);
    const int dpmY = dotsPerMetre(field<float>(tif, TIFFTAG_YRESOLUTION, 0.f), unit);
    const auto orientation = field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    QImage upright = applyOrientation(stored, orientation);
    const bool swapped = orientation >= ORIENTATION_LEFTTOP;
    if (dpmX > 0 && dpmY > 0) {
        upright.setDotsPerMeterX(swapped ? dpmY : dpmX);
        upright.setDotsPerMeterY(swapped ? dpmX : dpmY);
    }
    return upright;
}

void replaceTiffPage(const QString& path, int page, const QImage& image) {
    if (page < 0) {
        fail(path, QStringLiteral("no page %1").arg(page + 1));
    }
    rebuild(path, page, image, INT32_MAX);
}

void deleteLastTiffPage(const QString& path) {
    const int count = tiffPageCount(path);
    if (count <= 1) {
        fail(path, QStringLiteral("the only page cannot be removed"));
    }
    rebuild(path, -1, QImage(), count - 1);
}

void writeTiffPages(const QString& path, const QList<QImage>& pages) {
    if (pages.isEmpty()) {
        fail(path, QStringLiteral("no pages to write"));
    }
    TemporaryBeside temp(path);
    {
        TiffFile out(temp.path(), "w");
        if (!out) {
            fail(path, QStringLiteral("cannot write the temporary file (%1)").arg(out.error()));
        }
        for (int i = 0; i < pages.size(); ++i) {
            writeNewPage(out.get(), pages[i], resolutionOf(pages[i], {}), i, int(pages.size()),
                         path);
            finishPage(out.get(), path, i);
        }
        out.close();
    }
    temp.commit();
}

// ---- Adding scanned pages --------------------------------------------------------------

namespace {

// Copies the file byte for byte; the kernel moves the data where it can.
void copyWholeFile(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(target.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    int error = ok ? 0 : errno;
    struct stat st {};
    if (ok && ::fstat(in, &st) != 0) {
        ok = false;
        error = errno;
    }
    off_t left = ok ? st.st_size : 0;
    while (ok && left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            error = n < 0 ? errno : EIO;
            break;
        }
        left -= n;
    }
    if (in >= 0) {
        ::close(in);
    }
    if (out >= 0 && ::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        fail(from, QStringLiteral("cannot be copied to a work file (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
}

}  // namespace

struct TiffPageAppender::State {
    explicit State(const QString& target) : path(target), temp(target) {}
    QString path;
    TiffCoding coding = TiffCoding::Jpeg;
    TemporaryBeside temp;
    std::unique_ptr<TiffFile> out;
    int existing = 0;
    int added = 0;
};

TiffPageAppender::TiffPageAppender(const QString& path, TiffCoding coding) {
    const QFileInfo info(path);
    const bool existing = info.exists() && info.size() > 0;
    // An existing file is checked before anything is made beside it.
    const int pages = existing ? tiffPageCount(path) : 0;
    d_ = std::make_unique<State>(path);
    d_->coding = coding;
    d_->existing = pages;
    if (existing) {
        copyWholeFile(path, d_->temp.path());
    }
    d_->out = std::make_unique<TiffFile>(d_->temp.path(), existing ? "a" : "w");
    if (!*d_->out) {
        fail(path, QStringLiteral("cannot write the work file (%1)").arg(d_->out->error()));
    }
}

TiffPageAppender::~TiffPageAppender() = default;

int TiffPageAppender::existingPages() const {
    return d_->existing;
}

int TiffPageAppender::addedPages() const {
    return d_->added;
}

void TiffPageAppender::addPage(const QImage& page) {
    if (!d_->out) {
        fail(d_->path, QStringLiteral("the pages have already been put in place"));
    }
    const int index = d_->existing + d_->added;
    writeNewPage(d_->out->get(), page, resolutionOf(page, {}), index, 0, d_->path, d_->coding);
    finishPage(d_->out->get(), d_->path, index);
    ++d_->added;
}

void TiffPageAppender::commit() {
    if (d_->added == 0) {
        fail(d_->path, QStringLiteral("no page to add"));
    }
    if (!d_->out) {
        fail(d_->path, QStringLiteral("the pages have already been put in place"));
    }
    d_->out->close();  // writes what is left; a failure shows in the count below
    d_->out.reset();
    const int expected = d_->existing + d_->added;
    int pages = 0;
    try {
        pages = tiffPageCount(d_->temp.path());
    } catch (const TiffError& e) {
        fail(d_->path, QStringLiteral("the work file cannot be read back (%1)")
                           .arg(QString::fromStdString(e.what())));
    }
    if (pages != expected) {
        fail(d_->path, QStringLiteral("the work file does not hold every page"));
    }
    d_->temp.commit();
}

}  // namespace wk::imaging
