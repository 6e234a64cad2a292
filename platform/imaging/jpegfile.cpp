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
    bool cutShort;
};

void onErrorExit(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    // Warnings (level -1) are counted; a file that ends before its last scan line is
    // treated as unreadable rather than shown with a grey bottom.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        err->cutShort = true;
    }
}

void setUpErrors(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onErrorExit;
    err.pub.emit_message = onMessage;
    err.message[0] = '\0';
    err.cutShort = false;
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

// Decodes into an RGB32 image. Returns false with err.message set on a libjpeg error.
// Kept free of objects with destructors between setjmp and the calls that may jump.
bool decode(const QByteArray& bytes, LoadedPage& out, ErrorManager& err, bool& tooLarge) {
    jpeg_decompress_struct info;
    info.err = &err.pub;
    setUpErrors(err);
    JSAMPROW rows[1];
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (!pageSizeAccepted(info.image_width, info.image_height)) {
        tooLarge = true;
        out.image = QImage();
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    if (info.saw_JFIF_marker) {
        out.dpiX = densityToDpi(info.density_unit, info.X_density);
        out.dpiY = densityToDpi(info.density_unit, info.Y_density);
    }
    out.image = QImage(static_cast<int>(info.image_width), static_cast<int>(info.image_height),
                       QImage::Format_RGB32);
    if (out.image.isNull()) {
        tooLarge = true;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        uchar* line = out.image.scanLine(static_cast<int>(info.output_scanline));
        rows[0] = line;
        jpeg_read_scanlines(&info, rows, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted: each byte already is 255 - ink.
            const int width = out.image.width();
            auto* px = reinterpret_cast<quint32*>(line);
            for (int x = 0; x < width; ++x) {
                const uchar* c = line + 4 * x;
                const int k = c[3];
                px[x] = qRgb(c[0] * k / 255, c[1] * k / 255, c[2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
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

bool pageSizeAccepted(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width <= kMaxPageSide && height <= kMaxPageSide &&
           width * height <= kMaxPagePixels;
}

LoadedPage loadJpeg(const QString& path) {
    const QByteArray bytes = readWholeFile(path);
    LoadedPage page;
    ErrorManager err;
    bool tooLarge = false;
    if (!decode(bytes, page, err, tooLarge)) {
        if (tooLarge) {
            fail(path, QStringLiteral("the picture is too large for a page (at most %1 pixels a "
                                      "side and %2 million pixels)")
                           .arg(kMaxPageSide)
                           .arg(kMaxPagePixels / 1'000'000));
        }
        fail(path, QStringLiteral("not a readable JPEG image (%1)")
                       .arg(QString::fromLocal8Bit(err.message)));
    }
    if (err.cutShort) {
        fail(path, QStringLiteral("the JPEG image is cut short"));
    }
    return page;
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
        fail(path, QStringLiteral("the picture is too large for a page"));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        fail(path, QStringLiteral("not a readable image (%1)").arg(reader.errorString()));
    }
    if (!pageSizeAccepted(image.width(), image.height())) {
        fail(path, QStringLiteral("the picture is too large for a page"));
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
        throw ImageFileError("the page is too large once its resolutions are made equal");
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
