#include "platform/imaging/jpegfile.h"

#include <fcntl.h>
#include <jerror.h>
#include <jpeglib.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wk::imaging {
namespace {

// A JPEG file bigger than this is no page or photograph of ours.
constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

// libjpeg reports fatal errors through error_exit, which must not return. It jumps back
// to the setjmp of the call in progress; only plain data lives between the two.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool corrupt;
    bool tooManyScans;
    // The first warning read past (stray bytes before a marker), empty when none.
    char warning[JMSG_LENGTH_MAX];
};

void onErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings that mean the picture data is damaged or incomplete: a file cut short (even one
// that still ends with an end-of-image marker), a marker met inside the picture data, a
// broken Huffman code, a progression out of order. Decoding stops at the first of them: a
// page shown grey at the bottom would be saved back as if whole. Stray bytes between the
// picture data and the next marker are skipped by libjpeg with nothing of the picture lost:
// they are read past and said as a warning.
bool isCorruptData(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_TOO_MUCH_DATA:
            return true;
        default:
            return false;
    }
}

void onMessage(j_common_ptr info, int level) {
    if (level >= 0) {
        return;
    }
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    if (isCorruptData(info->err->msg_code)) {
        err->corrupt = true;
        onErrorExit(info);
    }
    if (info->err->msg_code == JWRN_EXTRANEOUS_DATA && err->warning[0] == '\0') {
        (*info->err->format_message)(info, err->warning);
    }
}

// Called by libjpeg between passes; stops a progressive file with too many scans.
void onProgress(j_common_ptr info) {
    if (!info->is_decompressor) {
        return;
    }
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<ErrorManager*>(info->err);
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

void setUpErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onErrorExit;
    err.pub.emit_message = onMessage;
    err.message[0] = '\0';
    err.corrupt = false;
    err.tooManyScans = false;
    err.warning[0] = '\0';
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw ImageFileError((fileName(path) + QStringLiteral(": ") + why).toStdString());
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        fail(path, QStringLiteral("the file does not exist"));
    }
    if (!info.isFile()) {
        fail(path, QStringLiteral("not a file"));
    }
    if (info.size() == 0) {
        fail(path, QStringLiteral("the file is empty"));
    }
    if (info.size() > kMaxFileBytes) {
        fail(path, QStringLiteral("the file is too large for a page"));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(path, QStringLiteral("cannot be opened: ") + file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() != info.size()) {
        fail(path, QStringLiteral("cannot be read: ") + file.errorString());
    }
    return bytes;
}

int densityToDpi(UINT8 unit, UINT16 density) {
    switch (unit) {
        case 1:
            return density;
        case 2:
            return qRound(density * 2.54);
        default:
            return 0;  // an aspect ratio only
    }
}

// The most libjpeg may hold at once: the coefficients of the largest page, progressive,
// in full colour (two bytes a sample), with room for its working buffers.
constexpr long kMaxJpegMemory = long(kMaxPagePixels) * 3 * 2 + 64L * 1024 * 1024;

enum class DecodeOutcome { Decoded, Failed, TooLarge, TooManyScans };

// The Orientation (1 to 8, as TIFF defines it) of the Exif block that a camera or phone
// writes into APP1: how the stored rows are to be turned or mirrored to stand upright.
// 1 (as stored) when there is none or it cannot be read.
int exifOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 + 8 ||
            std::memcmp(m->data, "Exif\0\0", 6) != 0) {
            continue;
        }
        const JOCTET* tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool big = tiff[0] == 'M' && tiff[1] == 'M';
        if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) {
            return 1;
        }
        auto number = [&](size_t at, unsigned width) -> uint64_t {
            uint64_t v = 0;
            for (unsigned i = 0; i < width; ++i) {
                v |= uint64_t(tiff[at + i]) << (big ? 8 * (width - 1 - i) : 8 * i);
            }
            return v;
        };
        if (number(2, 2) != 42) {
            return 1;
        }
        const uint64_t directory = number(4, 4);
        if (directory < 8 || directory + 2 > size) {
            return 1;
        }
        const uint64_t count = number(size_t(directory), 2);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entry = directory + 2 + 12 * i;
            if (entry + 12 > size) {
                break;
            }
            if (number(size_t(entry), 2) == 0x0112 && number(size_t(entry) + 2, 2) == 3 &&
                number(size_t(entry) + 4, 4) == 1) {
                const auto value = int(number(size_t(entry) + 8, 2));
                return value >= 1 && value <= 8 ? value : 1;
            }
        }
        return 1;
    }
    return 1;
}

// Where the stored pixel (x, y) of a picture 'width' x 'height' stands once upright.
inline void uprightPlace(int orientation, int width, int height, int x, int y, int& ux, int& uy) {
    switch (orientation) {
        case 2:  // mirrored left to right
            ux = width - 1 - x, uy = y;
            break;
        case 3:  // half a turn
            ux = width - 1 - x, uy = height - 1 - y;
            break;
        case 4:  // mirrored top to bottom
            ux = x, uy = height - 1 - y;
            break;
        case 5:  // rows are the upright columns (transposed)
            ux = y, uy = x;
            break;
        case 6:  // stored a quarter turn left: the first row is the right-hand column
            ux = height - 1 - y, uy = x;
            break;
        case 7:  // transverse
            ux = height - 1 - y, uy = width - 1 - x;
            break;
        case 8:  // stored a quarter turn right: the first row is the left-hand column
            ux = y, uy = width - 1 - x;
            break;
        default:
            ux = x, uy = y;
            break;
    }
}

// Decodes into an RGB32 image. Kept free of objects with destructors between setjmp and the
// calls that may jump; err.message says why on failure, 'size' gets the header's size.
DecodeOutcome decode(const QByteArray& bytes, LoadedPage& out, ErrorManager& err, QSize& size) {
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    info.err = &err.pub;
    setUpErrors(err);
    JSAMPROW rows[1];
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        out.image = QImage();
        return err.tooManyScans ? DecodeOutcome::TooManyScans : DecodeOutcome::Failed;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegMemory;
    progress.progress_monitor = onProgress;
    info.progress = &progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    size = QSize(int(std::min<JDIMENSION>(info.image_width, INT_MAX)),
                 int(std::min<JDIMENSION>(info.image_height, INT_MAX)));
    if (!pageSizeAccepted(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return DecodeOutcome::TooLarge;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    // The picture is decoded upright: a phone's portrait photo is stored sideways with an
    // Orientation saying so, which no JPEG written from the page carries on.
    const int orientation = exifOrientation(info);
    const bool turned = orientation >= 5;
    const int width = static_cast<int>(info.image_width);
    const int height = static_cast<int>(info.image_height);
    if (info.saw_JFIF_marker) {
        out.dpiX = densityToDpi(info.density_unit, turned ? info.Y_density : info.X_density);
        out.dpiY = densityToDpi(info.density_unit, turned ? info.X_density : info.Y_density);
    }
    out.image = QImage(turned ? height : width, turned ? width : height, QImage::Format_RGB32);
    if (out.image.isNull()) {
        jpeg_destroy_decompress(&info);
        return DecodeOutcome::TooLarge;
    }
    jpeg_start_decompress(&info);
    // Rows that are not stored upright are decoded into one row of libjpeg's own memory
    // (freed with it, whatever ends the decoding) and set in place pixel by pixel.
    JSAMPARRAY spare = orientation == 1
                           ? nullptr
                           : (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info),
                                                       JPOOL_IMAGE, JDIMENSION(width) * 4, 1);
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        uchar* line = spare ? spare[0] : out.image.scanLine(y);
        rows[0] = line;
        jpeg_read_scanlines(&info, rows, 1);
        auto* px = reinterpret_cast<quint32*>(line);
        if (cmyk) {
            // Adobe writes CMYK inverted: each byte already is 255 - ink.
            for (int x = 0; x < width; ++x) {
                const uchar* c = line + 4 * x;
                const int k = c[3];
                px[x] = qRgb(c[0] * k / 255, c[1] * k / 255, c[2] * k / 255);
            }
        }
        if (spare) {
            for (int x = 0; x < width; ++x) {
                int ux = 0, uy = 0;
                uprightPlace(orientation, width, height, x, y, ux, uy);
                reinterpret_cast<quint32*>(out.image.scanLine(uy))[ux] = px[x] | 0xff000000u;
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return DecodeOutcome::Decoded;
}

// Encodes into a malloc'd buffer owned by the caller. False with err.message on error.
// The image is RGB32/ARGB32 (four bytes a pixel) or Grayscale8 (one).
bool encode(const QImage& image, const JpegOptions& options, unsigned char** buffer,
            unsigned long* size, ErrorManager& err) {
    jpeg_compress_struct info;
    info.err = &err.pub;
    setUpErrors(err);
    JSAMPROW rows[1];
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    const bool grey = image.format() == QImage::Format_Grayscale8;
    info.image_width = static_cast<JDIMENSION>(image.width());
    info.image_height = static_cast<JDIMENSION>(image.height());
    info.input_components = grey ? 1 : 4;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    info.smoothing_factor = options.smoothing;
    info.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
    if (options.progressive) {
        jpeg_simple_progression(&info);
    }
    if (options.dpiX > 0 && options.dpiY > 0 && options.dpiX <= 65535 && options.dpiY <= 65535) {
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(options.dpiX);
        info.Y_density = static_cast<UINT16>(options.dpiY);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        rows[0] = const_cast<uchar*>(image.constScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Held in a grey format: 8 or 16-bit grey, or a palette of greys only. (A colour picture
// that happens to be all grey stays in colour.)
bool heldAsGrey(const QImage& image) {
    return image.format() == QImage::Format_Grayscale8 ||
           image.format() == QImage::Format_Grayscale16 ||
           (image.colorCount() > 0 && image.isGrayscale());
}

bool isJpegName(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
           suffix == QLatin1String("jpe") || suffix == QLatin1String("jfif");
}

}  // namespace

LoadedPage decodeJpeg(const QByteArray& bytes, const QString& name) {
    LoadedPage page;
    ErrorManager err;
    QSize size;
    switch (decode(bytes, page, err, size)) {
        case DecodeOutcome::Decoded:
            if (err.warning[0] != '\0') {
                page.warning = QStringLiteral("%1: read past a flaw (%2)")
                                   .arg(name, QString::fromLocal8Bit(err.warning));
            }
            return page;
        case DecodeOutcome::TooLarge:
            fail(name, pageSizeRefusal(size.width(), size.height()));
        case DecodeOutcome::TooManyScans:
            fail(name, QStringLiteral("the JPEG image is built of more than %1 scans, more than "
                                      "any camera or scanner writes; it is not read")
                           .arg(kMaxJpegScans));
        case DecodeOutcome::Failed:
            break;
    }
    if (err.corrupt) {
        fail(name, QStringLiteral("the JPEG image is damaged or cut short (%1)")
                       .arg(QString::fromLocal8Bit(err.message)));
    }
    fail(name,
         QStringLiteral("not a readable JPEG image (%1)").arg(QString::fromLocal8Bit(err.message)));
}

LoadedPage loadJpeg(const QString& path) {
    return decodeJpeg(readWholeFile(path), fileName(path));
}

LoadedPage loadImageByExtension(const QString& path) {
    if (isJpegName(path)) {
        return loadJpeg(path);
    }
    const QByteArray bytes = readWholeFile(path);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (size.isValid() && !pageSizeAccepted(size.width(), size.height())) {
        fail(path, pageSizeRefusal(size.width(), size.height()));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        fail(path, QStringLiteral("not a readable image (%1)").arg(reader.errorString()));
    }
    if (!pageSizeAccepted(image.width(), image.height())) {
        fail(path, pageSizeRefusal(image.width(), image.height()));
    }
    LoadedPage page;
    page.dpiX = qRound(image.dotsPerMeterX() * 0.0254);
    page.dpiY = qRound(image.dotsPerMeterY() * 0.0254);
    page.image = image.convertToFormat(QImage::Format_RGB32);
    return page;
}

void makeResolutionsEqual(LoadedPage& page) {
    if (page.dpiX <= 0 || page.dpiY <= 0 || page.dpiX == page.dpiY || page.image.isNull()) {
        return;
    }
    const int dpi = std::max(page.dpiX, page.dpiY);
    const qint64 width = qint64(page.image.width()) * dpi / page.dpiX;
    const qint64 height = qint64(page.image.height()) * dpi / page.dpiY;
    if (!pageSizeAccepted(width, height)) {
        throw ImageFileError((QStringLiteral("once its resolutions are made equal, ") +
                              pageSizeRefusal(width, height))
                                 .toStdString());
    }
    page.image =
        page.image.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    page.dpiX = page.dpiY = dpi;
}

QByteArray encodeJpeg(const QImage& source, const JpegOptions& options) {
    if (source.isNull()) {
        throw ImageFileError("there is no picture to save");
    }
    if (source.width() > JPEG_MAX_DIMENSION || source.height() > JPEG_MAX_DIMENSION) {
        throw ImageFileError("the picture is too large for a JPEG file");
    }
    QImage image;
    if (heldAsGrey(source)) {
        image = source.format() == QImage::Format_Grayscale8
                    ? source
                    : source.convertToFormat(QImage::Format_Grayscale8);
    } else {
        // JPEG has no alpha: the alpha byte is passed over as padding.
        image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                    ? source
                    : source.convertToFormat(QImage::Format_RGB32);
    }
    JpegOptions checked = options;
    checked.quality = std::clamp(options.quality, 1, 100);
    checked.smoothing = std::clamp(options.smoothing, 0, 100);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ErrorManager err;
    const bool ok = encode(image, checked, &buffer, &size, err);
    QByteArray bytes;
    if (ok) {
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    }
    std::free(buffer);
    if (!ok) {
        throw ImageFileError(std::string("the picture cannot be encoded as JPEG: ") + err.message);
    }
    return bytes;
}

QByteArray encodeJpeg(const QImage& image, int quality, int dpiX, int dpiY) {
    JpegOptions options;
    options.quality = quality;
    options.dpiX = dpiX;
    options.dpiY = dpiY;
    return encodeJpeg(image, options);
}

void replaceFileWith(const QString& path, const QByteArray& bytes) {
    static std::atomic<unsigned> counter{0};
    const QFileInfo target(path);
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(
            target.absolutePath() + QLatin1Char('/') + target.fileName() +
            QStringLiteral(".%1-%2.tmp").arg(::getpid()).arg(counter.fetch_add(1)));
        // O_EXCL: never write through a file or link that is already there.
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        fail(path,
             QStringLiteral("cannot be written: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        data += n;
        left -= n;
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // rename() replaces the target (or a link of that name) in one step.
    if (error == 0 && std::rename(tempName.constData(), finalName.constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(tempName.constData());
        fail(path,
             QStringLiteral("cannot be written: ") + QString::fromLocal8Bit(std::strerror(error)));
    }
}

void saveJpeg(const QImage& image, const QString& path, const JpegOptions& options) {
    replaceFileWith(path, encodeJpeg(image, options));
}

void saveJpeg(const QImage& image, const QString& path, int quality, int dpiX, int dpiY) {
    replaceFileWith(path, encodeJpeg(image, quality, dpiX, dpiY));
}

}  // namespace wk::imaging
