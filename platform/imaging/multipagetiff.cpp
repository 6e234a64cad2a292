#include "platform/imaging/multipagetiff.h"

#include "platform/imaging/imageops.h"
#include "platform/imaging/picturelimits.h"
#include "platform/imaging/tiffchain.h"

#include <tiffio.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace wk::imaging {
namespace {

using tiffchain::Chain;

// ---- Opening files with their own error handlers ---------------------------------------

struct Diagnostics {
    QString name;  // the file's name as the user knows it
    QString lastError;
};

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto* d = static_cast<Diagnostics*>(user);
    // libtiff names the file itself as the module of most messages: said once, in front.
    const QString where = module ? QString::fromLocal8Bit(module) : QString();
    d->lastError = where.isEmpty() || where == d->name
                       ? QString::fromLocal8Bit(text)
                       : QStringLiteral("%1: %2").arg(where, QString::fromLocal8Bit(text));
    return 1;  // handled: nothing reaches the global handler
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& path, const QString& what) {
    throw TiffError(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), what).toStdString());
}

TIFFOpenOptions* openOptions(Diagnostics* diag) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, diag);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, diag);
    // No single allocation beyond what the largest accepted page needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxTiffAllocation));
    return options;
}

// A TIFF open on (a duplicate of) a file descriptor, with its diagnostics; closed on
// destruction. libtiff knows the file by its bare name only, so no message carries a
// machine path.
class TiffFile {
public:
    TiffFile(int fd, const QString& path, const char* mode) {
        diag_.name = QFileInfo(path).fileName();
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            diag_.lastError = errnoText(errno);
            return;
        }
        TIFFOpenOptions* options = openOptions(&diag_);
        tif_ = TIFFFdOpenExt(own, QFile::encodeName(diag_.name).constData(), mode, options);
        TIFFOpenOptionsFree(options);
        if (!tif_) {
            ::close(own);
        }
    }
    ~TiffFile() { close(); }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return tif_; }
    explicit operator bool() const { return tif_ != nullptr; }
    // What libtiff reported since the last clearError(), or 'otherwise' when it said nothing.
    QString error(const QString& otherwise) const {
        return diag_.lastError.isEmpty() ? otherwise : diag_.lastError;
    }
    void clearError() { diag_.lastError.clear(); }
    bool close() {
        if (!tif_) {
            return true;
        }
        clearError();
        TIFFClose(tif_);
        tif_ = nullptr;
        return diag_.lastError.isEmpty();
    }

private:
    Diagnostics diag_;
    TIFF* tif_ = nullptr;
};

// A file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Opens an existing TIFF for reading (or reading and writing), with a message in words
// when it cannot be. Only a plain file is opened (a pipe of that name would block for
// ever), and a page edit does not write through a symbolic link into another file.
int openExisting(const QString& path, bool forWriting) {
    const int flags = (forWriting ? O_RDWR | O_NOFOLLOW : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            fail(path, QStringLiteral("file not found"));
        }
        if (error == ELOOP && forWriting) {
            fail(path, QStringLiteral("is a link to another file; pages are not changed through "
                                      "a link"));
        }
        fail(path, QStringLiteral("cannot be opened (%1)").arg(errnoText(error)));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, QStringLiteral("is not a file"));
    }
    return fd;
}

// ---- The page chain, kept between calls ------------------------------------------------

// The chain of the file last read, kept while the file is unchanged: loading page k of a
// long scan then opens that page's directory directly instead of walking every page.
struct KeptChain {
    std::mutex lock;
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};
    Chain chain;

    // Keeps 'held' as the chain of the file 'path' as 'st' describes it (lock held).
    void remember(const QString& heldPath, const struct stat& st, const Chain& held) {
        path = heldPath;
        device = st.st_dev;
        inode = st.st_ino;
        size = st.st_size;
        modified = st.st_mtim;
        changed = st.st_ctim;
        chain = held;
    }
} kept;

Chain chainOf(int fd, const QString& path) {
    try {
        return tiffchain::readChain(fd);
    } catch (const tiffchain::ChainError& e) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size == 0) {
            fail(path, QStringLiteral("empty file, not a TIFF"));
        }
        fail(path, QStringLiteral("not a readable TIFF: %1").arg(e.why()));
    }
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr int kLastPage = INT_MAX;
constexpr int kBeforeLastPage = INT_MAX - 1;

// The chain of the open file 'fd' (named 'path'), read anew only when the file changed:
// its identity, size or times, or what it says about the pages 'checked' (those the caller
// reads or whose links it writes; kLastPage and kBeforeLastPage count from the end).
Chain keptChainOf(int fd, const QString& path, std::initializer_list<int> checked = {0}) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        fail(path, QStringLiteral("cannot be read (%1)").arg(errnoText(errno)));
    }
    std::lock_guard guard(kept.lock);
    bool same = kept.path == path && !kept.chain.pages.empty() && kept.device == st.st_dev &&
                kept.inode == st.st_ino && kept.size == st.st_size &&
                sameTime(kept.modified, st.st_mtim) && sameTime(kept.changed, st.st_ctim);
    for (int page : checked) {
        const size_t last = kept.chain.pages.size() - 1;
        const size_t index = page == kBeforeLastPage ? (last > 0 ? last - 1 : 0)
                                                     : std::min(size_t(std::max(page, 0)), last);
        same = same && tiffchain::stillMatches(fd, kept.chain, index);
    }
    if (same) {
        return kept.chain;
    }
    Chain chain = chainOf(fd, path);
    kept.remember(path, st, chain);
    return chain;
}

void forgetKeptChain() {
    std::lock_guard guard(kept.lock);
    kept.path.clear();
}

// Keeps the chain of a file just changed here, as it now is.
void keepChain(int fd, const QString& path, const Chain& chain) {
    struct stat st {};
    std::lock_guard guard(kept.lock);
    kept.path.clear();
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) != chain.fileSize) {
        return;
    }
    kept.remember(path, st, chain);
}

// What to add to "the file has N pages" when more of it cannot be read.
QString damageNote(const Chain& chain) {
    return chain.damage.isEmpty() ? QString() : QStringLiteral("; %1").arg(chain.damage);
}

// Moves 'tif' to page 'page' of the chain. Throws with the reason in words.
void goToPage(TiffFile& file, const Chain& chain, int page, const QString& path) {
    file.clearError();
    if (!TIFFSetSubDirectory(file.get(), chain.pages[size_t(page)].offset)) {
        fail(path, QStringLiteral("page %1 cannot be read (%2)")
                       .arg(page + 1)
                       .arg(file.error(QStringLiteral("its directory is damaged"))));
    }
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

// The page's strips or tiles must lie inside the file: a file cut short is said to be so,
// instead of libtiff's read error with its byte counts.
void checkDataInFile(TIFF* tif, uint64_t fileSize, int page, const QString& path) {
    const uint32_t chunks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t c = 0; c < chunks; ++c) {
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, c, &error);
        const uint64_t bytes = error ? 0 : TIFFGetStrileByteCountWithErr(tif, c, &error);
        if (error || offset > fileSize || bytes > fileSize - offset) {
            fail(path, QStringLiteral("page %1 cannot be shown: the file ends before its picture "
                                      "data (it is cut short)")
                           .arg(page + 1));
        }
    }
}

// The page's strips decoded into the rows of 'image', whose rows hold rowBytes bytes each as
// stored (one sample plane, no padding).
void readStripsInto(TIFF* tif, QImage& image, tmsize_t rowBytes, const QString& path, int page,
                    TiffFile& file) {
    const uint32_t height = uint32_t(image.height());
    const uint32_t rowsPerStrip = std::max<uint32_t>(
        1, std::min(fieldDefaulted<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP), height));
    std::vector<uint8_t> buffer(size_t(rowBytes) * rowsPerStrip);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    for (tstrip_t s = 0; s < strips; ++s) {
        const uint64_t firstRow = uint64_t(s) * rowsPerStrip;
        if (firstRow >= height) {
            break;
        }
        const uint32_t rows = uint32_t(std::min<uint64_t>(rowsPerStrip, height - firstRow));
        file.clearError();
        if (TIFFReadEncodedStrip(tif, s, buffer.data(), tmsize_t(rows) * rowBytes) < 0) {
            fail(path, QStringLiteral("page %1 cannot be decoded (%2)")
                           .arg(page + 1)
                           .arg(file.error(QStringLiteral("its picture data is damaged"))));
        }
        for (uint32_t r = 0; r < rows; ++r) {
            std::memcpy(image.scanLine(int(firstRow + r)), buffer.data() + r * rowBytes,
                        size_t(rowBytes));
        }
    }
}

[[noreturn]] void failNoMemory(const QString& path, int page, uint32_t width, uint32_t height) {
    fail(path, QStringLiteral("page %1: not enough memory for its %2 x %3 pixels")
                   .arg(page + 1)
                   .arg(width)
                   .arg(height));
}

// Bilevel strips decoded straight into a 1-bit image.
QImage readBilevelStrips(TIFF* tif, const QString& path, int page, uint32_t width, uint32_t height,
                         TiffFile& file) {
    QImage image(int(width), int(height), QImage::Format_Mono);
    if (image.isNull()) {
        failNoMemory(path, page, width, height);
    }
    const bool minIsWhite =
        field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISWHITE;
    image.setColorTable(minIsWhite ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                   : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
    readStripsInto(tif, image, (tmsize_t(width) + 7) / 8, path, page, file);
    return image;
}

// 8-bit RGB with unassociated alpha in strips, as the page writer stores a page with
// transparency: read as stored. (The general reader below hands out such pixels
// premultiplied, which would change the colours of every half-transparent pixel.)
bool isStoredRgbaAsWritten(TIFF* tif) {
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    return !TIFFIsTiled(tif) && fieldDefaulted<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE) == 8 &&
           fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL) == 4 &&
           fieldDefaulted<uint16_t>(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG &&
           field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_RGB &&
           fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_UINT &&
           TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount == 1 &&
           extra[0] == EXTRASAMPLE_UNASSALPHA;
}

QImage readUnassociatedRgba(TIFF* tif, const QString& path, int page, uint32_t width,
                            uint32_t height, TiffFile& file) {
    QImage image(int(width), int(height), QImage::Format_RGBA8888);
    if (image.isNull()) {
        failNoMemory(path, page, width, height);
    }
    readStripsInto(tif, image, tmsize_t(width) * 4, path, page, file);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The kind of alpha of an 8-bit grey page with one extra sample that is alpha
// (EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA); 0 for any other page.
uint16_t greyAlphaKind(TIFF* tif) {
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    const auto photometric = field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (fieldDefaulted<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE) != 8 ||
        fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL) != 2 ||
        (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) ||
        !TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) || extraCount != 1 ||
        (extra[0] != EXTRASAMPLE_ASSOCALPHA && extra[0] != EXTRASAMPLE_UNASSALPHA)) {
        return 0;
    }
    return extra[0];
}

QImage readWithRgba(TIFF* tif, const QString& path, int page, uint32_t width, uint32_t height,
                    TiffFile& file) {
    char message[1024] = {0};
    if (!TIFFRGBAImageOK(tif, message)) {
        fail(path, QStringLiteral("page %1 cannot be shown: %2")
                       .arg(page + 1)
                       .arg(QString::fromLocal8Bit(message)));
    }
    TIFFRGBAImage reader;
    file.clearError();
    if (!TIFFRGBAImageBegin(&reader, tif, 0, message)) {
        fail(path, QStringLiteral("page %1 cannot be shown: %2")
                       .arg(page + 1)
                       .arg(QString::fromLocal8Bit(message)));
    }
    // Rows as stored; the orientation is applied afterwards for every layout alike.
    reader.req_orientation = reader.orientation;
    // The reader hands out colour with alpha premultiplied, whichever way it is stored;
    // grey with alpha comes as stored (associated alpha premultiplied, unassociated not).
    const uint16_t greyAlpha = greyAlphaKind(tif);
    QImage image(int(width), int(height),
                 greyAlpha == EXTRASAMPLE_UNASSALPHA ? QImage::Format_ARGB32
                                                     : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        TIFFRGBAImageEnd(&reader);
        failNoMemory(path, page, width, height);
    }
    // Decoded straight into the image's pixels (rows of exactly 'width' words, as 32-bit
    // images have) and turned into its format in place: the page is held once, however
    // large, instead of once as read and twice more as converted.
    static_assert(sizeof(QRgb) == sizeof(uint32_t));
    auto* raster = reinterpret_cast<uint32_t*>(image.bits());
    const int ok = TIFFRGBAImageGet(&reader, raster, width, height);
    TIFFRGBAImageEnd(&reader);
    if (!ok) {
        fail(path, QStringLiteral("page %1 cannot be decoded (%2)")
                       .arg(page + 1)
                       .arg(file.error(QStringLiteral("its picture data is damaged"))));
    }
    bool opaque = true;
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* line = raster + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = line[x];
            const int a = int(TIFFGetA(p));
            if (greyAlpha == EXTRASAMPLE_UNASSALPHA) {
                line[x] = qRgba(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)), a);
            } else {
                // A damaged file may hold colour above its alpha: kept a valid
                // premultiplied pixel.
                line[x] = qRgba(std::min(int(TIFFGetR(p)), a), std::min(int(TIFFGetG(p)), a),
                                std::min(int(TIFFGetB(p)), a), a);
            }
            opaque = opaque && a == 255;
        }
    }
    if (greyAlpha != 0) {
        // Kept as read: a conversion would divide or multiply every value by its alpha.
        return image;
    }
    const auto spp = fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL);
    const auto photometric = field<uint16_t>(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (spp == 1 &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    if (opaque) {
        // Opaque premultiplied pixels are RGB32 pixels bit for bit: no copy is made.
        image.reinterpretAsFormat(QImage::Format_RGB32);
    } else {
        image.convertTo(QImage::Format_ARGB32);
    }
    return image;
}

// ---- Writing ----------------------------------------------------------------------------

// Work files that have a name, for removal when a signal ends the program. Plain storage
// only: removeTiffWorkFiles() runs inside a signal handler.
constexpr int kWorkFileSlots = 8;
char workFileNames[kWorkFileSlots][PATH_MAX];
std::atomic<bool> workFileUsed[kWorkFileSlots];

int rememberWorkFile(const QByteArray& name) {
    if (name.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kWorkFileSlots; ++i) {
        bool expected = false;
        if (!workFileUsed[i].load() && workFileUsed[i].compare_exchange_strong(expected, true)) {
            std::memcpy(workFileNames[i], name.constData(), size_t(name.size()) + 1);
            return i;
        }
    }
    return -1;
}

void forgetWorkFile(int slot) {
    if (slot >= 0) {
        workFileUsed[slot].store(false);
    }
}

// Catchable signals are held back while a work file takes its final name.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            sigaddset(&held, s);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A file being written beside its final name, removed unless committed. Where the file
// system allows it the file has no name at all until commit() (O_TMPFILE), so nothing is
// left behind whatever ends the program; elsewhere it is a hidden ".NAME.XXXXXX" removed
// on failure, on destruction and by removeTiffWorkFiles().
class TemporaryBeside {
public:
    explicit TemporaryBeside(const QString& finalPath) : finalPath_(finalPath) {
        const QFileInfo info(finalPath);
        mode_t mode = 0644 & ~currentUmask();
        struct stat st {};
        if (::stat(QFile::encodeName(finalPath).constData(), &st) == 0) {
            mode = st.st_mode & 07777;
        }
        const QByteArray folder = QFile::encodeName(info.absolutePath());
        fd_ = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            ::fchmod(fd_, mode);  // the original's permissions, whatever the umask
            return;
        }
        QByteArray pattern = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                               info.fileName() + QStringLiteral(".XXXXXX"));
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            fail(finalPath,
                 QStringLiteral("cannot create a work file beside it (%1)").arg(errnoText(errno)));
        }
        ::fchmod(fd_, mode);
        name_ = pattern;
        slot_ = rememberWorkFile(name_);
    }
    ~TemporaryBeside() {
        if (!name_.isEmpty() && !committed_) {
            ::unlink(name_.constData());
        }
        forgetWorkFile(slot_);
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    TemporaryBeside(const TemporaryBeside&) = delete;
    TemporaryBeside& operator=(const TemporaryBeside&) = delete;

    int fd() const { return fd_; }

    void commit() {
        // On disc before it takes the original's name: a power cut cannot leave a scan
        // file that has lost its pages.
        if (::fsync(fd_) != 0) {
            fail(finalPath_,
                 QStringLiteral("cannot flush the work file to disc (%1)").arg(errnoText(errno)));
        }
        const QByteArray target = QFile::encodeName(finalPath_);
        SignalsHeld held;
        if (name_.isEmpty()) {
            // Given a name beside the target, then renamed over it.
            const QFileInfo info(finalPath_);
            const QByteArray proc = QByteArray("/proc/self/fd/") + QByteArray::number(fd_);
            for (int attempt = 0; attempt < 100 && name_.isEmpty(); ++attempt) {
                const QByteArray candidate =
                    QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                      QStringLiteral(".%1-%2").arg(::getpid()).arg(attempt));
                if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, candidate.constData(),
                             AT_SYMLINK_FOLLOW) == 0) {
                    name_ = candidate;
                } else if (errno != EEXIST) {
                    fail(finalPath_, QStringLiteral("cannot put the work file in place (%1)")
                                         .arg(errnoText(errno)));
                }
            }
        }
        if (name_.isEmpty() || ::rename(name_.constData(), target.constData()) != 0) {
            const int error = errno;
            if (!name_.isEmpty()) {
                ::unlink(name_.constData());
                name_.clear();
            }
            fail(finalPath_, QStringLiteral("cannot replace the file (%1)").arg(errnoText(error)));
        }
        committed_ = true;
    }

private:
    QString finalPath_;
    int fd_ = -1;
    QByteArray name_;  // empty while the file has no name
    int slot_ = -1;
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
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(in, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !offsets) {
        fail(path, QStringLiteral("page %1 has no data places").arg(page + 1));
    }
    // A size in the page's directory is only a claim: no more is read than the file holds
    // after the data's place, so a damaged size cannot take gigabytes of memory.
    struct stat info {};
    if (::fstat(TIFFFileno(in), &info) != 0) {
        fail(path, QStringLiteral("its size cannot be read"));
    }
    const auto fileSize = static_cast<uint64_t>(info.st_size);
    std::vector<uint8_t> buffer;
    for (uint32_t c = 0; c < chunks; ++c) {
        if (offsets[c] >= fileSize) {
            fail(path,
                 QStringLiteral("page %1's data lies beyond the end of the file").arg(page + 1));
        }
        const uint64_t size = std::min(byteCounts[c], fileSize - offsets[c]);
        buffer.resize(size_t(std::max<uint64_t>(size, 1)));
        const tmsize_t got = tiled ? TIFFReadRawTile(in, c, buffer.data(), tmsize_t(size))
                                   : TIFFReadRawStrip(in, c, buffer.data(), tmsize_t(size));
        if (got < 0) {
            fail(path, QStringLiteral("page %1 cannot be read (%2)")
                           .arg(page + 1)
                           .arg(source.error(QStringLiteral("its data cannot be read"))));
        }
        const tmsize_t put = tiled ? TIFFWriteRawTile(out, c, buffer.data(), got)
                                   : TIFFWriteRawStrip(out, c, buffer.data(), got);
        if (put != got) {
            fail(path, QStringLiteral("page %1 cannot be written to the new file").arg(page + 1));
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

// Every pixel grey (red, green and blue alike) in 'image', which is ARGB32 or its
// premultiplied form.
bool allGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(line[x]) != qGreen(line[x]) || qRed(line[x]) != qBlue(line[x])) {
                return false;
            }
        }
    }
    return true;
}

// A grey page with alpha: two samples a pixel, the alpha of the given kind, values as the
// image holds them in that kind (premultiplied for associated alpha).
void writeGreyAlphaPage(TIFF* out, const QImage& image, uint16_t alphaKind, int index,
                        const QString& path) {
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, uint16_t(2));
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(out, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    const uint16_t extra[] = {alphaKind};
    TIFFSetField(out, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    std::vector<uchar> row(
        std::max<size_t>(size_t(TIFFScanlineSize64(out)), size_t(image.width()) * 2));
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[size_t(x) * 2] = uchar(qRed(line[x]));
            row[size_t(x) * 2 + 1] = uchar(qAlpha(line[x]));
        }
        if (TIFFWriteScanline(out, row.data(), uint32_t(y), 0) < 0) {
            fail(path, QStringLiteral("page %1 cannot be written").arg(index + 1));
        }
    }
}

// Encodes 'source' as the next page of 'out'; 'count' 0 leaves the page number out.
// 'greyAlpha' is the kind of alpha of the grey page being replaced (0 for none): an image
// that is still grey is written as such a page again.
void writeNewPage(TIFF* out, const QImage& source, Resolution resolution, int index, int count,
                  const QString& path, TiffCoding coding = TiffCoding::Deflate,
                  uint16_t greyAlpha = 0) {
    if (source.isNull()) {
        fail(path, QStringLiteral("page %1: no image to write").arg(index + 1));
    }
    QImage greyAlphaImage;
    if (greyAlpha != 0 && coding != TiffCoding::Jpeg && source.hasAlphaChannel()) {
        greyAlphaImage = source.convertToFormat(greyAlpha == EXTRASAMPLE_ASSOCALPHA
                                                    ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_ARGB32);
        if (!allGrey(greyAlphaImage)) {
            greyAlphaImage = QImage();
        }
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
    if (!greyAlphaImage.isNull()) {
        writeGreyAlphaPage(out, greyAlphaImage, greyAlpha, index, path);
        return;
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
    // Each row goes through a buffer of our own: the predictor and some codecs rewrite the
    // row they are given, and the image's pixels may be shared with the caller's (a
    // conversion to the format it already has copies nothing).
    const size_t rowBytes = size_t(TIFFScanlineSize64(out));
    std::vector<uchar> row(std::max<size_t>(rowBytes, size_t(image.bytesPerLine())));
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), image.constScanLine(int(y)),
                    std::min<size_t>(row.size(), size_t(image.bytesPerLine())));
        if (TIFFWriteScanline(out, row.data(), y, 0) < 0) {
            fail(path, QStringLiteral("page %1 cannot be written").arg(index + 1));
        }
    }
}

void finishPage(TIFF* out, const QString& path, int index) {
    if (!TIFFWriteDirectory(out)) {
        fail(path, QStringLiteral("page %1 cannot be written").arg(index + 1));
    }
}

// ---- Changing a page in place ----------------------------------------------------------
//
// A new page is written after the end of the file: its data, then its directory, whose
// next-directory offset continues the chain where the old page's did. Once that is on
// disc, the one link that led to the old page (the header's first-directory offset, or the
// previous directory's next-directory offset) is switched to the new directory and flushed
// again. At every moment the file is a valid TIFF holding either the old page or the new
// one; the old page's bytes stay behind unused until compactTiff() writes the file anew.

bool writeAllAt(int fd, const void* data, size_t bytes, uint64_t pos) {
    const auto* in = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, in, bytes, off_t(pos));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        in += n;
        pos += uint64_t(n);
        bytes -= size_t(n);
    }
    return true;
}

bool readAllAt(int fd, void* data, size_t bytes, uint64_t pos) {
    return tiffchain::readFully(fd, pos, data, bytes);
}

// libtiff writing a one-page TIFF "at the end of" an existing file: what it writes into the
// header goes nowhere (the first-directory offset it writes there is kept for us), and
// everything else lands after the file's end at the offsets libtiff computes, which are
// therefore the file's own.
struct AppendTarget {
    int fd = -1;
    unsigned headerSize = 8;
    unsigned linkAt = 4;
    unsigned linkSize = 4;
    bool bigEndian = false;
    uint64_t pos = 0;
    uint64_t end = 0;
    uint64_t newDirectory = 0;
    int error = 0;
};

tmsize_t appendRead(thandle_t h, void* data, tmsize_t size) {
    auto* t = static_cast<AppendTarget*>(h);
    if (size < 0 || !readAllAt(t->fd, data, size_t(size), t->pos)) {
        return -1;
    }
    t->pos += uint64_t(size);
    return size;
}

tmsize_t appendWrite(thandle_t h, void* data, tmsize_t size) {
    auto* t = static_cast<AppendTarget*>(h);
    if (size < 0) {
        return -1;
    }
    if (t->pos < t->headerSize) {
        // The header of the one-page file libtiff thinks it writes.
        if (t->pos + uint64_t(size) > t->headerSize) {
            t->error = EINVAL;
            return -1;
        }
        if (t->pos == t->linkAt && uint64_t(size) == t->linkSize) {
            t->newDirectory = tiffchain::decodeNumber(
                t->bigEndian, static_cast<const unsigned char*>(data), t->linkSize);
        }
    } else if (!writeAllAt(t->fd, data, size_t(size), t->pos)) {
        t->error = errno ? errno : EIO;
        return -1;
    }
    t->pos += uint64_t(size);
    t->end = std::max(t->end, t->pos);
    return size;
}

toff_t appendSeek(thandle_t h, toff_t offset, int whence) {
    auto* t = static_cast<AppendTarget*>(h);
    switch (whence) {
        case SEEK_SET:
            t->pos = offset;
            break;
        case SEEK_CUR:
            t->pos += offset;
            break;
        case SEEK_END:
            t->pos = t->end + offset;
            break;
        default:
            return toff_t(-1);
    }
    return t->pos;
}

int appendClose(thandle_t) {
    return 0;
}

toff_t appendSize(thandle_t h) {
    return static_cast<AppendTarget*>(h)->end;
}

int appendMap(thandle_t, void**, toff_t*) {
    return 0;
}

void appendUnmap(thandle_t, void*, toff_t) {}

bool syncData(int fd) {
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes one page after the end of the file 'fd' with 'writePage' and links it in at
// 'linkPos' (the place of the link that is switched to it), continuing the chain with
// 'next'. The file is cut back to its old end when anything fails before the link moves.
tiffchain::Directory appendAndLink(int fd, const Chain& chain, uint64_t linkPos, uint64_t next,
                                   const QString& path, int page,
                                   const std::function<void(TIFF*)>& writePage) {
    AppendTarget target;
    target.fd = fd;
    target.headerSize = chain.headerSize();
    target.linkAt = chain.bigTiff ? 8 : 4;
    target.linkSize = chain.linkSize();
    target.bigEndian = chain.bigEndian;
    target.end = chain.fileSize;
    auto undo = [&](const QString& why) {
        // Whatever was appended goes again; the file is as it was.
        if (::ftruncate(fd, off_t(chain.fileSize)) != 0) {
            fail(path, QStringLiteral("%1; the unfinished page stays unused at the end of "
                                      "the file")
                           .arg(why));
        }
        fail(path, why);
    };
    Diagnostics diag;
    diag.name = QFileInfo(path).fileName();
    {
        const char* mode =
            chain.bigTiff ? (chain.bigEndian ? "wb8" : "wl8") : (chain.bigEndian ? "wb" : "wl");
        TIFFOpenOptions* options = openOptions(&diag);
        TIFF* tif = TIFFClientOpenExt(QFile::encodeName(diag.name).constData(), mode, &target,
                                      appendRead, appendWrite, appendSeek, appendClose, appendSize,
                                      appendMap, appendUnmap, options);
        TIFFOpenOptionsFree(options);
        if (!tif) {
            undo(QStringLiteral("page %1 cannot be written (%2)")
                     .arg(page + 1)
                     .arg(diag.lastError.isEmpty() ? QStringLiteral("libtiff refused the file")
                                                   : diag.lastError));
        }
        try {
            writePage(tif);
            if (!TIFFWriteDirectory(tif)) {
                fail(path, QStringLiteral("page %1 cannot be written").arg(page + 1));
            }
        } catch (const TiffError& e) {
            TIFFClose(tif);
            QString why = QString::fromStdString(e.what()).section(QStringLiteral(": "), 1);
            if (target.error) {
                why += QStringLiteral(" (%1)").arg(errnoText(target.error));
            } else if (!diag.lastError.isEmpty()) {
                why += QStringLiteral(" (%1)").arg(diag.lastError);
            }
            undo(why);
        } catch (...) {
            TIFFClose(tif);
            if (::ftruncate(fd, off_t(chain.fileSize)) != 0) {
                // The file is valid all the same: the unfinished page is not linked in.
            }
            throw;
        }
        TIFFClose(tif);
    }
    const uint64_t at = target.newDirectory;
    if (target.error || at < chain.fileSize) {
        undo(QStringLiteral("page %1 cannot be written (%2)")
                 .arg(page + 1)
                 .arg(target.error ? errnoText(target.error)
                                   : QStringLiteral("its directory was not written")));
    }
    // The new directory continues the chain where the old page's did.
    unsigned char count[8];
    const unsigned countWidth = chain.bigTiff ? 8 : 2;
    if (!readAllAt(fd, count, countWidth, at)) {
        undo(
            QStringLiteral("page %1 cannot be read back (%2)").arg(page + 1).arg(errnoText(errno)));
    }
    const uint64_t entries = tiffchain::decodeNumber(chain.bigEndian, count, countWidth);
    const uint64_t newLinkPos = at + countWidth + entries * (chain.bigTiff ? 20 : 12);
    const std::vector<unsigned char> nextBytes = tiffchain::encodeOffset(chain, next);
    if (!writeAllAt(fd, nextBytes.data(), nextBytes.size(), newLinkPos) || !syncData(fd)) {
        undo(QStringLiteral("page %1 cannot be written (%2)").arg(page + 1).arg(errnoText(errno)));
    }
    // Only now, with the new page on disc, does the chain lead to it.
    const std::vector<unsigned char> linkBytes = tiffchain::encodeOffset(chain, at);
    if (!writeAllAt(fd, linkBytes.data(), linkBytes.size(), linkPos)) {
        undo(QStringLiteral("page %1 cannot be put in place (%2)")
                 .arg(page + 1)
                 .arg(errnoText(errno)));
    }
    if (!syncData(fd)) {
        fail(path, QStringLiteral("page %1 cannot be flushed to disc (%2)")
                       .arg(page + 1)
                       .arg(errnoText(errno)));
    }
    tiffchain::Directory written;
    written.offset = at;
    written.linkPos = newLinkPos;
    written.size = newLinkPos + chain.linkSize() - at;
    return written;
}

// The stored next-directory offset of page 'page' (whatever follows it, damaged or not).
uint64_t storedNext(int fd, const Chain& chain, size_t page, const QString& path) {
    unsigned char b[8];
    if (!readAllAt(fd, b, chain.linkSize(), chain.pages[page].linkPos)) {
        fail(path,
             QStringLiteral("page %1 cannot be read (%2)").arg(page + 1).arg(errnoText(errno)));
    }
    return tiffchain::decodeNumber(chain.bigEndian, b, chain.linkSize());
}

// Writes the file anew from its readable pages, each carried over as stored (old-style
// JPEG pages, whose data cannot move, by their pixels), through a work file that replaces
// it in one rename.
void rebuild(const QString& path) {
    Fd source(openExisting(path, false));
    const Chain chain = chainOf(source.get(), path);
    const int count = int(chain.pages.size());
    TiffFile in(source.get(), path, "rh");
    if (!in) {
        fail(path, QStringLiteral("not a readable TIFF (%1)")
                       .arg(in.error(QStringLiteral("libtiff refused the file"))));
    }
    TemporaryBeside temp(path);
    {
        TiffFile out(temp.fd(), path, chain.bigTiff ? "w8" : "w");
        if (!out) {
            fail(path, QStringLiteral("cannot write the new file (%1)")
                           .arg(out.error(QStringLiteral("libtiff refused it"))));
        }
        for (int i = 0; i < count; ++i) {
            goToPage(in, chain, i, path);
            if (fieldDefaulted<uint16_t>(in.get(), TIFFTAG_COMPRESSION) == COMPRESSION_OJPEG) {
                // Its data cannot move to another file: carried over by its pixels.
                const QImage pixels = loadTiffPage(path, i);
                const Resolution stored{field<float>(in.get(), TIFFTAG_XRESOLUTION, 0.f),
                                        field<float>(in.get(), TIFFTAG_YRESOLUTION, 0.f)};
                writeNewPage(out.get(), pixels, resolutionOf(pixels, stored), i, count, path);
            } else {
                copyPageRaw(in.get(), out.get(), in, path, i, i, count);
            }
            finishPage(out.get(), path, i);
        }
        if (!out.close()) {
            fail(path, QStringLiteral("cannot write the new file (%1)").arg(out.error(QString())));
        }
    }
    in.close();
    temp.commit();
    forgetKeptChain();
}

}  // namespace

int tiffPageCount(const QString& path) {
    Fd fd(openExisting(path, false));
    // Read anew each time: the count answers for the whole chain.
    forgetKeptChain();
    return int(keptChainOf(fd.get(), path, {kLastPage}).pages.size());
}

TiffPageSummary tiffPageSummary(const QString& path) {
    Fd fd(openExisting(path, false));
    forgetKeptChain();
    const Chain chain = keptChainOf(fd.get(), path, {kLastPage});
    TiffPageSummary summary;
    summary.pages = int(chain.pages.size());
    summary.damage = chain.damage;
    summary.firstUnreadable = chain.damage.isEmpty() ? 0 : summary.pages + 1;
    summary.loops = chain.loops;
    return summary;
}

QImage loadTiffPage(const QString& path, int page, int* pageCount) {
    Fd fd(openExisting(path, false));
    const Chain chain = keptChainOf(fd.get(), path, {page});
    const int count = int(chain.pages.size());
    if (pageCount) {
        *pageCount = count;
    }
    if (page < 0 || page >= count) {
        fail(path, QStringLiteral("page %1 cannot be read (the file has %2 %3%4)")
                       .arg(page + 1)
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                       .arg(damageNote(chain)));
    }
    TiffFile file(fd.get(), path, "rh");
    if (!file) {
        fail(path, QStringLiteral("not a readable TIFF (%1)")
                       .arg(file.error(QStringLiteral("libtiff refused the file"))));
    }
    goToPage(file, chain, page, path);
    TIFF* tif = file.get();
    const uint32_t width = fieldDefaulted<uint32_t>(tif, TIFFTAG_IMAGEWIDTH);
    const uint32_t height = fieldDefaulted<uint32_t>(tif, TIFFTAG_IMAGELENGTH);
    if (width == 0 || height == 0) {
        fail(path, QStringLiteral("page %1 has no pixels").arg(page + 1));
    }
    if (!pageSizeAccepted(width, height)) {
        fail(path, QStringLiteral("page %1: %2").arg(page + 1).arg(pageSizeRefusal(width, height)));
    }
    if (fieldDefaulted<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP) {
        fail(path, QStringLiteral("page %1 cannot be shown: floating-point samples").arg(page + 1));
    }
    if (fieldDefaulted<uint16_t>(tif, TIFFTAG_COMPRESSION) != COMPRESSION_OJPEG) {
        checkDataInFile(tif, chain.fileSize, page, path);
    }
    QImage stored;
    if (isBilevel(tif) && !TIFFIsTiled(tif)) {
        stored = readBilevelStrips(tif, path, page, width, height, file);
    } else if (isStoredRgbaAsWritten(tif)) {
        stored = readUnassociatedRgba(tif, path, page, width, height, file);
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
        fail(path, QStringLiteral("there is no page %1").arg(page + 1));
    }
    if (image.isNull()) {
        fail(path, QStringLiteral("page %1: no image to write").arg(page + 1));
    }
    Fd fd(openExisting(path, true));
    // The links written are the one before the page and the page's own.
    const Chain chain = keptChainOf(fd.get(), path, {page - 1, page});
    const int count = int(chain.pages.size());
    if (page >= count) {
        fail(path, QStringLiteral("page %1 does not exist (the file has %2 %3%4)")
                       .arg(page + 1)
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("page") : QStringLiteral("pages"))
                       .arg(damageNote(chain)));
    }
    Resolution resolution;
    uint16_t greyAlpha = 0;
    {
        TiffFile in(fd.get(), path, "rh");
        if (!in) {
            fail(path, QStringLiteral("not a readable TIFF (%1)")
                           .arg(in.error(QStringLiteral("libtiff refused the file"))));
        }
        goToPage(in, chain, page, path);
        const Resolution stored{field<float>(in.get(), TIFFTAG_XRESOLUTION, 0.f),
                                field<float>(in.get(), TIFFTAG_YRESOLUTION, 0.f)};
        // A page turned a quarter keeps its resolution with the axes swapped.
        const uint32_t w = fieldDefaulted<uint32_t>(in.get(), TIFFTAG_IMAGEWIDTH);
        const bool turned = image.width() != image.height() && uint32_t(image.height()) == w;
        resolution = resolutionOf(image, turned ? Resolution{stored.y, stored.x} : stored);
        greyAlpha = greyAlphaKind(in.get());
    }
    const size_t last = size_t(count - 1);
    forgetKeptChain();
    Chain base = chain;
    uint64_t next = storedNext(fd.get(), chain, size_t(page), path);
    // The last page shown may lead back to a page met before, or to a place where no
    // whole page can be (past the file's end, into its header). An edit must leave exactly the
    // pages shown: with the old page out of the chain, a loop would lead to it and show it
    // again after the others, and the new page's bytes could stand where the link leads.
    // Such a last page ends the chain first. (A link to a damaged directory is kept: that
    // page stays in the file, unread.)
    if (chain.loops || chain.leadsPastTheEnd) {
        if (size_t(page) == last) {
            next = 0;
        } else {
            const std::vector<unsigned char> end = tiffchain::encodeOffset(chain, 0);
            if (!writeAllAt(fd.get(), end.data(), end.size(), chain.pages[last].linkPos) ||
                !syncData(fd.get())) {
                fail(path, QStringLiteral("page %1 cannot be written (%2)")
                               .arg(page + 1)
                               .arg(errnoText(errno)));
            }
        }
        base.loops = false;
        base.leadsPastTheEnd = false;
        base.damage.clear();
    }
    Chain changed = base;
    changed.pages[size_t(page)] =
        appendAndLink(fd.get(), base, base.linkTo(size_t(page)), next, path, page, [&](TIFF* out) {
            writeNewPage(out, image, resolution, page, count, path, TiffCoding::Deflate, greyAlpha);
        });
    struct stat st {};
    changed.fileSize = ::fstat(fd.get(), &st) == 0 ? uint64_t(st.st_size) : 0;
    keepChain(fd.get(), path, changed);
}

void deleteLastTiffPage(const QString& path) {
    Fd fd(openExisting(path, true));
    // The link written is the one of the page before the last; the last must end the chain.
    const Chain chain = keptChainOf(fd.get(), path, {kBeforeLastPage, kLastPage});
    const size_t count = chain.pages.size();
    if (count <= 1) {
        fail(path, QStringLiteral("the only page cannot be removed"));
    }
    // The page before the last one becomes the last: one link, written and flushed.
    forgetKeptChain();
    const std::vector<unsigned char> end = tiffchain::encodeOffset(chain, 0);
    if (!writeAllAt(fd.get(), end.data(), end.size(), chain.pages[count - 2].linkPos) ||
        !syncData(fd.get())) {
        fail(path,
             QStringLiteral("page %1 cannot be removed (%2)").arg(count).arg(errnoText(errno)));
    }
    Chain changed = chain;
    changed.pages.pop_back();
    changed.damage.clear();  // whatever followed the last page is no longer in the chain
    changed.loops = false;
    changed.leadsPastTheEnd = false;
    keepChain(fd.get(), path, changed);
}

bool compactTiff(const QString& path) {
    {
        Fd fd(openExisting(path, false));
        const Chain chain = chainOf(fd.get(), path);
        // Writing anew carries over the pages that can be read. Pages after a damaged
        // directory cannot be read but are still part of the scan: such a file is left
        // as it is, unused bytes and all, so that nothing of it is lost.
        if (!chain.damage.isEmpty() && !chain.loops) {
            return false;
        }
        if (tiffchain::unusedBytes(fd.get(), chain) == 0) {
            return false;
        }
    }
    rebuild(path);
    return true;
}

void writeTiffPages(const QString& path, const QList<QImage>& pages) {
    if (pages.isEmpty()) {
        fail(path, QStringLiteral("no pages to write"));
    }
    TemporaryBeside temp(path);
    {
        TiffFile out(temp.fd(), path, "w");
        if (!out) {
            fail(path, QStringLiteral("cannot write the new file (%1)")
                           .arg(out.error(QStringLiteral("libtiff refused it"))));
        }
        for (int i = 0; i < pages.size(); ++i) {
            writeNewPage(out.get(), pages[i], resolutionOf(pages[i], {}), i, int(pages.size()),
                         path);
            finishPage(out.get(), path, i);
        }
        if (!out.close()) {
            fail(path, QStringLiteral("cannot write the new file (%1)").arg(out.error(QString())));
        }
    }
    temp.commit();
    forgetKeptChain();
}

void removeTiffWorkFiles() {
    for (int i = 0; i < kWorkFileSlots; ++i) {
        if (workFileUsed[i].load()) {
            ::unlink(workFileNames[i]);
        }
    }
}

// ---- Adding scanned pages --------------------------------------------------------------

namespace {

// Copies the file byte for byte; the kernel moves the data where it can.
void copyWholeFile(int in, int out, const QString& path) {
    bool ok = true;
    int error = 0;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ok = false;
        error = errno;
    }
    off_t left = ok ? st.st_size : 0;
    off_t from = 0;
    off_t to = 0;
    while (ok && left > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(left), 0);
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
    if (!ok) {
        fail(path, QStringLiteral("cannot be copied to a work file (%1)").arg(errnoText(error)));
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
    // An existing file is checked before anything is made beside it: libtiff follows the
    // chain to its end to add a page, and would follow a chain that loops for ever.
    Fd source;
    int pages = 0;
    if (existing) {
        source.reset(openExisting(path, false));
        const Chain chain = chainOf(source.get(), path);
        if (chain.loops) {
            throw TiffChainLoopError(QStringLiteral("%1: %2; no page can be added to it")
                                         .arg(info.fileName(), chain.damage)
                                         .toStdString());
        }
        if (!chain.damage.isEmpty()) {
            fail(path, QStringLiteral("%1; no page is added to a damaged file").arg(chain.damage));
        }
        pages = int(chain.pages.size());
    }
    d_ = std::make_unique<State>(path);
    d_->coding = coding;
    d_->existing = pages;
    if (existing) {
        copyWholeFile(source.get(), d_->temp.fd(), path);
    }
    d_->out = std::make_unique<TiffFile>(d_->temp.fd(), path, existing ? "a" : "w");
    if (!*d_->out) {
        fail(path, QStringLiteral("cannot write the work file (%1)")
                       .arg(d_->out->error(QStringLiteral("libtiff refused it"))));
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
    const bool closed = d_->out->close();  // writes what is left
    const QString closeError = d_->out->error(QString());
    d_->out.reset();
    if (!closed) {
        fail(d_->path, QStringLiteral("the work file cannot be finished (%1)").arg(closeError));
    }
    const int expected = d_->existing + d_->added;
    Chain chain;
    try {
        chain = tiffchain::readChain(d_->temp.fd());
    } catch (const tiffchain::ChainError& e) {
        fail(d_->path, QStringLiteral("the work file cannot be read back (%1)").arg(e.why()));
    }
    if (int(chain.pages.size()) != expected || !chain.damage.isEmpty()) {
        fail(d_->path, QStringLiteral("the work file does not hold every page"));
    }
    d_->temp.commit();
    forgetKeptChain();
}

}  // namespace wk::imaging
