/*
 * Edits sound by rearranging pieces_, a table of runs over a file that takes new frames at its
 * end. insert and overwrite write their frames through append, then link them into the table with
 * place; splice links frames already in the file, and remove changes only the table. locate turns
 * a recording frame into a piece and offset for place, remove and read. Two counts must be kept
 * apart: frames_ is the sum of the piece lengths, while fileFrames_ is what the file holds,
 * removed sound included.
 */
#include "platform/audio/samplestore.h"

#include "platform/audio/recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wk::audio {

namespace {

// errno is read here, so a caller must come straight from the failed call or put errno back first.
[[noreturn]] void failIo(const QString& what, const QString& path) {
    throw AudioError(QStringLiteral("%1 %2: %3")
                         .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)))
                         .toStdString());
}

}  // namespace

SampleStore::SampleStore(const QString& filePath, int bytesPerFrame)
    : path_(filePath), frameBytes_(bytesPerFrame) {
    fd_ =
        ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        failIo(QStringLiteral("Cannot create the recording store"), path_);
    }
}

// The unnamed bool only picks this overload; its value is not used.
SampleStore::SampleStore(const QString& filePath, int bytesPerFrame, bool)
    : path_(filePath), frameBytes_(bytesPerFrame) {
    fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        failIo(QStringLiteral("Cannot open the recording store"), path_);
    }
    struct stat st = {};
    if (::fstat(fd_, &st) != 0) {
        // close may change errno, and the message should tell why fstat failed.
        const int saved = errno;
        ::close(fd_);
        errno = saved;
        failIo(QStringLiteral("Cannot open the recording store"), path_);
    }
    // The division drops a frame cut off at the end: 4002 bytes of 4-byte frames give 1000, and
    // the next append writes over the 2 stray bytes.
    fileFrames_ = st.st_size / frameBytes_;
}

SampleStore::~SampleStore() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

qint64 SampleStore::append(const char* data, qint64 count) {
    const qint64 start = fileFrames_;
    const char* p = data;
    qint64 left = count * frameBytes_;
    off_t offset = static_cast<off_t>(start) * frameBytes_;
    while (left > 0) {
        const ssize_t wrote = ::pwrite(fd_, p, static_cast<size_t>(left), offset);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            failIo(QStringLiteral("Cannot write the recording store"), path_);
        }
        p += wrote;
        left -= wrote;
        offset += wrote;
    }
    // Counted only once every byte is written: after a failure the next append starts at the same
    // frame and writes over the remains.
    fileFrames_ += count;
    return start;
}

// Walks the table adding up lengths. With pieces of 100 and 50 frames, frame 120 gives {1, 20},
// frame 100 gives {1, 0} and frame 150, the end, gives {2, 0}.
std::pair<size_t, qint64> SampleStore::locate(qint64 at) const {
    qint64 first = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (at < first + pieces_[i].length) {
            return {i, at - first};
        }
        first += pieces_[i].length;
    }
    return {pieces_.size(), 0};
}

// 'at' must already lie within 0 and frames_. Placing 10 frames from file frame 500 at 30 in the
// piece {0, 100} gives {0, 30}, {500, 10}, {30, 70}.
void SampleStore::place(qint64 at, qint64 start, qint64 count) {
    auto [index, offset] = locate(at);
    if (offset > 0) {
        // Split the piece holding 'at' in two around the new sound.
        Piece& piece = pieces_[index];
        // The tail is copied out first: shortening the piece loses its length, and the insertion
        // may move what the reference points to.
        const Piece tail{piece.start + offset, piece.length - offset};
        piece.length = offset;
        pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(index) + 1, tail);
        ++index;
    }
    // Sound recorded in one go lands right after the frames written just before it: the
    // piece ending there grows instead of the table.
    if (index > 0) {
        Piece& before = pieces_[index - 1];
        if (before.start + before.length == start) {
            before.length += count;
            frames_ += count;
            return;
        }
    }
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(index), Piece{start, count});
    frames_ += count;
}

void SampleStore::insert(qint64 at, const char* data, qint64 count) {
    if (count <= 0) {
        return;
    }
    at = std::clamp<qint64>(at, 0, frames_);
    const qint64 start = append(data, count);
    place(at, start, count);
}

void SampleStore::overwrite(qint64 at, const char* data, qint64 count) {
    if (count <= 0) {
        return;
    }
    at = std::clamp<qint64>(at, 0, frames_);
    // Write first: a failed write leaves the recording as it was.
    const qint64 start = append(data, count);
    // remove takes out no more than is there: overwriting 50 frames at 80 of 100 removes 20 and
    // adds 50, leaving 130.
    remove(at, count);
    place(at, start, count);
}

void SampleStore::splice(qint64 at, qint64 start, qint64 count, bool replace) {
    count = std::min(count, fileFrames_ - start);
    if (start < 0 || count <= 0) {
        return;
    }
    at = std::clamp<qint64>(at, 0, frames_);
    if (replace) {
        remove(at, count);
    }
    place(at, start, count);
}

void SampleStore::remove(qint64 at, qint64 count) {
    at = std::clamp<qint64>(at, 0, frames_);
    count = std::min(count, frames_ - at);
    // 'at' stays put, since the frames behind a cut move down to it. Removing 40 frames at 80 from
    // pieces of 100 and 50 takes 20 off the first, then 20 off the front of the second.
    while (count > 0) {
        auto [index, offset] = locate(at);
        Piece& piece = pieces_[index];
        const qint64 take = std::min(count, piece.length - offset);
        if (offset == 0 && take == piece.length) {
            pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (offset == 0) {
            piece.start += take;
            piece.length -= take;
        } else if (offset + take == piece.length) {
            piece.length -= take;
        } else {
            // A cut inside a piece leaves two: 10 frames out at 30 turn {0, 100} into {0, 30} and
            // {40, 60}.
            const Piece tail{piece.start + offset + take, piece.length - offset - take};
            piece.length = offset;
            pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(index) + 1, tail);
        }
        frames_ -= take;
        count -= take;
    }
}

qint64 SampleStore::read(qint64 at, char* out, qint64 maxFrames) const {
    if (at < 0 || at >= frames_ || maxFrames <= 0) {
        return 0;
    }
    auto [index, offset] = locate(at);
    qint64 done = 0;
    while (done < maxFrames && index < pieces_.size()) {
        const Piece& piece = pieces_[index];
        const qint64 take = std::min(maxFrames - done, piece.length - offset);
        char* p = out + done * frameBytes_;
        qint64 left = take * frameBytes_;
        off_t from = static_cast<off_t>(piece.start + offset) * frameBytes_;
        while (left > 0) {
            const ssize_t got = ::pread(fd_, p, static_cast<size_t>(left), from);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            // The end of the file counts as a failure here, because the table promises these
            // frames.
            if (got <= 0) {
                failIo(QStringLiteral("Cannot read the recording store"), path_);
            }
            p += got;
            left -= got;
            from += got;
        }
        done += take;
        offset = 0;
        ++index;
    }
    return done;
}

bool SampleStore::copyTo(int fd, qint64 offset, qint64 count) const {
    count = std::min(count, frames_);
    off_t to = static_cast<off_t>(offset);
    for (const Piece& piece : pieces_) {
        if (count <= 0) {
            break;
        }
        const qint64 take = std::min(count, piece.length);
        off_t from = static_cast<off_t>(piece.start) * frameBytes_;
        qint64 left = take * frameBytes_;
        bool inKernel = true;
        while (left > 0) {
            ssize_t done = -1;
            if (inKernel) {
                // copy_file_range moves 'from' and 'to' on by itself, so copying by hand carries
                // on from the byte reached.
                done = ::copy_file_range(fd_, &from, fd, &to, static_cast<size_t>(left), 0);
                if (done < 0 && errno != EINTR) {
                    // Not between these files (older kernels, other file systems): by hand.
                    inKernel = false;
                    continue;
                }
            } else {
                char block[1 << 16];
                const ssize_t got = ::pread(
                    fd_, block, static_cast<size_t>(std::min<qint64>(left, sizeof block)), from);
                if (got <= 0) {
                    return false;
                }
                done = ::pwrite(fd, block, static_cast<size_t>(got), to);
                if (done > 0) {
                    from += done;
                    to += done;
                }
            }
            if (done == 0) {
                return false;
            }
            if (done > 0) {
                left -= done;
            }
        }
        count -= take;
    }
    return count == 0;
}

void SampleStore::setPieces(std::vector<Piece> pieces) {
    pieces_.clear();
    frames_ = 0;
    for (Piece piece : pieces) {
        if (piece.start < 0 || piece.start >= fileFrames_ || piece.length <= 0) {
            continue;
        }
        // Compared with the frames left, as adding start and length could overflow. In a file of
        // 1000 frames, {900, 300} becomes {900, 100}.
        piece.length = std::min(piece.length, fileFrames_ - piece.start);
        pieces_.push_back(piece);
        frames_ += piece.length;
    }
}

}  // namespace wk::audio
