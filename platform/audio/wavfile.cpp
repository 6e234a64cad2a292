#include "platform/audio/wavfile.h"

#include "platform/audio/recorder.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace wk::audio {

namespace {

constexpr qint64 kBlockFrames = 16384;
// Saving goes in larger blocks: fewer calls for a long recording.
constexpr qint64 kSaveBlockBytes = 1 << 20;

[[noreturn]] void fail(const QString& what, SNDFILE* file = nullptr) {
    throw AudioError(QStringLiteral("%1: %2")
                         .arg(what, QString::fromLocal8Bit(sf_strerror(file)))
                         .toStdString());
}

SampleType sampleTypeFor(int fileFormat) {
    switch (fileFormat & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return SampleType::Int32;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SampleType::Float;
        default:
            return SampleType::Int16;
    }
}

// Closes a libsndfile handle however the block is left.
struct SndFile {
    SNDFILE* handle = nullptr;
    ~SndFile() {
        if (handle) {
            sf_close(handle);
        }
    }
};

SNDFILE* openForReading(const QString& path, SF_INFO& info) {
    info = {};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) {
        fail(QStringLiteral("Cannot read the sound file %1").arg(path));
    }
    return file;
}

sf_count_t readFrames(SNDFILE* file, SampleType type, char* data, sf_count_t frames) {
    switch (type) {
        case SampleType::Int16:
            return sf_readf_short(file, reinterpret_cast<short*>(data), frames);
        case SampleType::Int32:
            return sf_readf_int(file, reinterpret_cast<int*>(data), frames);
        case SampleType::Float:
            return sf_readf_float(file, reinterpret_cast<float*>(data), frames);
    }
    return 0;
}

sf_count_t writeFrames(SNDFILE* file, SampleType type, const char* data, sf_count_t frames) {
    switch (type) {
        case SampleType::Int16:
            return sf_writef_short(file, reinterpret_cast<const short*>(data), frames);
        case SampleType::Int32:
            return sf_writef_int(file, reinterpret_cast<const int*>(data), frames);
        case SampleType::Float:
            return sf_writef_float(file, reinterpret_cast<const float*>(data), frames);
    }
    return 0;
}

// True when the file's sample data are byte for byte the samples as held (little-endian
// PCM or float of the same width on a little-endian machine): they are then written as
// they are, without a conversion per sample.
bool storedAsInFile(const SoundFormat& format) {
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        return false;
    }
    const int endian = format.fileFormat & SF_FORMAT_ENDMASK;
    if (endian != SF_ENDIAN_FILE && endian != SF_ENDIAN_LITTLE) {
        return false;
    }
    const int major = format.fileFormat & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        return false;
    }
    switch (format.fileFormat & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_16:
            return format.sampleType == SampleType::Int16;
        case SF_FORMAT_PCM_32:
            return format.sampleType == SampleType::Int32;
        case SF_FORMAT_FLOAT:
            return format.sampleType == SampleType::Float;
        default:
            return false;
    }
}

}  // namespace

qint64 readWavFrames(const QString& path) {
    SF_INFO info;
    SndFile file{openForReading(path, info)};
    return info.frames;
}

qint64 templateSoundMs(const QString& path) {
    const SoundFormat format = readWavFormat(path);
    const qint64 ms = format.framesToMs(readWavFrames(path));
    return ms > kTemplateSilenceMs ? ms : 0;
}

SoundFormat readWavFormat(const QString& path) {
    SF_INFO info;
    SndFile file{openForReading(path, info)};
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) {
        throw AudioError(
            QStringLiteral("The sound file %1 is not a WAV file").arg(path).toStdString());
    }
    SF_INFO writable = {};
    writable.format = info.format;
    writable.samplerate = info.samplerate;
    writable.channels = info.channels;
    if (!sf_format_check(&writable)) {
        throw AudioError(
            QStringLiteral("The sound format of %1 cannot be recorded into (format 0x%2)")
                .arg(path)
                .arg(info.format, 0, 16)
                .toStdString());
    }
    SoundFormat format;
    format.fileFormat = info.format;
    format.sampleRate = info.samplerate;
    format.channels = info.channels;
    format.sampleType = sampleTypeFor(info.format);
    return format;
}

void decodeWav(const QString& path, const SoundFormat& format,
               const std::function<void(const char*, qint64)>& take) {
    SF_INFO info;
    SndFile file{openForReading(path, info)};
    if (info.format != format.fileFormat || info.samplerate != format.sampleRate ||
        info.channels != format.channels) {
        throw AudioError(QStringLiteral("The sound file %1 changed while it was being read")
                             .arg(path)
                             .toStdString());
    }
    // Float files are read as they are stored, not scaled into the integer range.
    sf_command(file.handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    std::vector<char> block(kBlockFrames * format.bytesPerFrame());
    for (;;) {
        const sf_count_t got =
            readFrames(file.handle, format.sampleType, block.data(), kBlockFrames);
        if (got < 0) {
            fail(QStringLiteral("Cannot read the sound file %1").arg(path), file.handle);
        }
        if (got == 0) {
            break;
        }
        take(block.data(), got);
    }
    if (sf_error(file.handle) != SF_ERR_NO_ERROR) {
        fail(QStringLiteral("Cannot read the sound file %1").arg(path), file.handle);
    }
}

namespace {

// Writes the sound through libsndfile, block by block.
void writeThroughLibrary(SNDFILE* file, const QString& path, const SoundFormat& format,
                         qint64 frames, const ReadFrames& read) {
    const bool raw = storedAsInFile(format);
    const qint64 blockFrames = std::max<qint64>(1, kSaveBlockBytes / format.bytesPerFrame());
    std::vector<char> block(blockFrames * format.bytesPerFrame());
    for (qint64 at = 0; at < frames;) {
        const qint64 got = read(at, block.data(), std::min(blockFrames, frames - at));
        if (got <= 0) {
            break;
        }
        const sf_count_t bytes = got * format.bytesPerFrame();
        const bool wrote = raw ? sf_write_raw(file, block.data(), bytes) == bytes
                               : writeFrames(file, format.sampleType, block.data(), got) == got;
        if (!wrote) {
            fail(QStringLiteral("Cannot write the sound file %1").arg(path), file);
        }
        at += got;
    }
}

// For plain PCM whose samples are stored as held: libsndfile writes the header and the
// last frame at its place, leaving a hole for the others, and 'copy' fills the hole from
// the store inside the kernel. The result is checked; false means nothing can be relied
// on and the file must be written the ordinary way.
bool writeByCopying(int fd, const SoundFormat& format, qint64 frames, const ReadFrames& read,
                    const CopyFrames& copy) {
    const int subtype = format.fileFormat & SF_FORMAT_SUBMASK;
    if (!copy || frames < 2 || !storedAsInFile(format) ||
        (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_32)) {
        return false;
    }
    const int frameBytes = format.bytesPerFrame();
    std::vector<char> last(static_cast<size_t>(frameBytes));
    if (read(frames - 1, last.data(), 1) != 1) {
        return false;
    }
    SF_INFO info = {};
    info.format = format.fileFormat;
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        return false;
    }
    const bool placed = sf_seek(file, frames - 1, SEEK_SET) == frames - 1 &&
                        sf_write_raw(file, last.data(), frameBytes) == frameBytes;
    if (sf_close(file) != 0 || !placed) {
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    // The sound must be the file's last bytes, after a header of sensible size.
    const qint64 dataOffset = qint64(st.st_size) - frames * frameBytes;
    if (dataOffset < 12 || dataOffset > 65536) {
        return false;
    }
    std::vector<char> check(last.size());
    if (::pread(fd, check.data(), check.size(), st.st_size - frameBytes) != frameBytes ||
        check != last) {
        return false;
    }
    return copy(fd, dataOffset, frames - 1);
}

// A second name for the file at 'path' inside 'folder', or empty when none can be made
// (no file yet, another disc, a file system without links).
QByteArray parkBeside(const QByteArray& path, const QString& folder) {
    static std::atomic<unsigned> counter{0};
    if (folder.isEmpty()) {
        return {};
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = QFile::encodeName(
            folder +
            QStringLiteral("/replaced-%1-%2.wav").arg(::getpid()).arg(counter.fetch_add(1)));
        if (::link(path.constData(), name.constData()) == 0) {
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Frees a parked file's space without holding up the caller. A program that ends first
// leaves the file in the recording store, which goes with the store.
void dropParked(const QByteArray& parked) {
    if (parked.isEmpty()) {
        return;
    }
    try {
        std::thread([name = std::string(parked.constData())] { ::unlink(name.c_str()); }).detach();
    } catch (const std::system_error&) {
        ::unlink(parked.constData());
    }
}

}  // namespace

void encodeWav(const QString& path, const SoundFormat& format, qint64 frames,
               const ReadFrames& read, const CopyFrames& copy, const QString& aside) {
    const QFileInfo target(path);
    QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open()) {
        throw AudioError(QStringLiteral("Cannot write the sound file %1: %2")
                             .arg(path, temp.errorString())
                             .toStdString());
    }
    const int fd = temp.handle();
    if (!writeByCopying(fd, format, frames, read, copy)) {
        // Start again from an empty file.
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            throw AudioError(QStringLiteral("Cannot write the sound file %1: %2")
                                 .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                                 .toStdString());
        }
        SF_INFO info = {};
        info.format = format.fileFormat;
        info.samplerate = format.sampleRate;
        info.channels = format.channels;
        SndFile file{sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE)};
        if (!file.handle) {
            fail(QStringLiteral("Cannot write the sound file %1").arg(path));
        }
        sf_command(file.handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        writeThroughLibrary(file.handle, path, format, frames, read);
        // Closing writes the final header; an error there means an incomplete file.
        const int closed = sf_close(file.handle);
        file.handle = nullptr;
        if (closed != 0) {
            throw AudioError(
                QStringLiteral("Cannot complete the sound file %1").arg(path).toStdString());
        }
    }
    // The new file takes the old one's permissions (the temporary is private to us).
    if (target.exists()) {
        temp.setPermissions(QFile(path).permissions());
    } else {
        temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                            QFile::ReadOther);
    }
    const QByteArray finalName = QFile::encodeName(path);
    const QByteArray parked = target.exists() ? parkBeside(finalName, aside) : QByteArray();
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), finalName.constData()) != 0) {
        const int error = errno;
        if (!parked.isEmpty()) {
            ::unlink(parked.constData());  // the file still has its own name
        }
        throw AudioError(QStringLiteral("Cannot replace the sound file %1: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                             .toStdString());
    }
    temp.setAutoRemove(false);
    dropParked(parked);
}

}  // namespace wk::audio
