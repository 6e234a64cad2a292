#include "platform/text/ansitext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace wk::text {
namespace {

// 0x80..0x9F of Windows-1252. The five bytes the code page leaves undefined map to the
// C1 control characters of the same value, as Windows itself decodes them, so they
// survive a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const QHash<char16_t, char>& encodeTable() {
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        for (int i = 0; i < 32; ++i) {
            t.insert(kHighControls[i], static_cast<char>(0x80 + i));
        }
        return t;
    }();
    return table;
}

}  // namespace

QString fromAnsi(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHighControls[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray toAnsi(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    char* dst = out.data();
    const auto& table = encodeTable();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            dst[i] = static_cast<char>(c);
        } else {
            dst[i] = table.value(c, '?');
        }
    }
    return out;
}

QStringList splitLines(const QByteArray& bytes, qsizetype maxLines) {
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size() && (maxLines < 0 || lines.size() < maxLines)) {
        qsizetype end = bytes.indexOf('\n', start);
        const bool last = end < 0;
        if (last) {
            end = bytes.size();
        }
        qsizetype len = end - start;
        if (!last && len > 0 && bytes[end - 1] == '\r') {
            --len;
        }
        lines.append(fromAnsi(QByteArray::fromRawData(bytes.constData() + start, len)));
        start = end + 1;
    }
    return lines;
}

QStringList readLines(const QString& path, qsizetype maxLines) {
    const QFileInfo info(path);
    // Opened without waiting and checked as opened: a pipe or device under a request's
    // name (there from the start, or put in its place a moment ago) never holds the
    // reader; only plain files are ever read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            throw TextFileError("file not found: " + path.toStdString());
        }
        throw TextFileError("cannot open " + path.toStdString() + ": " + std::strerror(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw TextFileError("not a regular file: " + path.toStdString());
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw TextFileError("cannot open " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
    if (file.size() > kMaxTextFileBytes) {
        throw FileTooLargeError(QStringLiteral("%1 is %2 bytes, more than the %3 a request or "
                                               "list may hold; it is not read")
                                    .arg(info.fileName())
                                    .arg(file.size())
                                    .arg(QStringLiteral("%1 MB").arg(kMaxTextFileBytes >> 20))
                                    .toStdString());
    }
    // Read in chunks, so a short file costs a short buffer and a long line no more than
    // the limit before it is refused.
    const qint64 chunkSize = std::min<qint64>(64 * 1024, file.size() + 2);
    const std::unique_ptr<char[]> chunk(new char[static_cast<size_t>(chunkSize)]);
    QStringList lines;
    QByteArray line;
    while ((maxLines < 0 || lines.size() < maxLines) && !file.atEnd()) {
        if (lines.size() == kMaxTextFileLines) {
            throw FileTooLargeError(QStringLiteral("%1 has more than %2 lines, more than a "
                                                   "request or list may hold; it is not read")
                                        .arg(info.fileName())
                                        .arg(kMaxTextFileLines)
                                        .toStdString());
        }
        line.resize(0);
        bool ended = false;
        while (true) {
            const qint64 got = file.readLine(chunk.get(), chunkSize);
            if (got < 0 || file.error() != QFileDevice::NoError) {
                throw TextFileError("cannot read " + path.toStdString());
            }
            line.append(chunk.get(), static_cast<qsizetype>(got));
            if (line.endsWith('\n')) {
                ended = true;
                break;
            }
            // One byte of room for the CR of a CR LF still to come.
            if (got == 0 || file.atEnd() || line.size() > kMaxLineBytes + 1) {
                break;
            }
        }
        qsizetype len = line.size();
        if (ended) {
            --len;
            if (len > 0 && line[len - 1] == '\r') {
                --len;
            }
        }
        if (len > kMaxLineBytes) {
            throw LineTooLongError(QStringLiteral("line %1 of %2 is longer than %3 bytes")
                                       .arg(lines.size() + 1)
                                       .arg(info.fileName())
                                       .arg(kMaxLineBytes)
                                       .toStdString());
        }
        lines.append(fromAnsi(QByteArray::fromRawData(line.constData(), len)));
    }
    file.close();
    return lines;
}

QString lineAt(const QStringList& lines, qsizetype n) {
    return (n >= 1 && n <= lines.size()) ? lines[n - 1] : QString();
}

NameAndList nameAndListFromLines(const QStringList& lines) {
    NameAndList request;
    if (!lines.isEmpty()) {
        request.name = lines.first();
        request.list = lines.mid(1);
    }
    return request;
}

QString typedLine(const QString& line) {
    QString clean;
    clean.reserve(line.size());
    for (const QChar c : line) {
        if (c == u'\t') {
            clean.append(u' ');
        } else if (c.category() != QChar::Other_Control) {
            clean.append(c);
        }
    }
    return clean;
}

void writeLines(const QString& path, const QStringList& lines) {
    // Written beside the file and renamed over it once complete: a reader (the practice
    // system waiting for its result) finds the old file or the whole new one, never a part.
    // QSaveFile would write through a link standing under the name, wherever it leads: the
    // link goes and the file takes its name.
    if (QFileInfo(path).isSymLink()) {
        QFile::remove(path);
    }
    QSaveFile file(path);
    // A folder that takes no new file but holds a writable one: written in place.
    file.setDirectWriteFallback(true);
    const bool existed = QFileInfo::exists(path);
    // Unbuffered: a write the disc refuses fails here with its reason (a buffered one would
    // only fail when the commit flushes it, and that failure goes unreported).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw TextFileError("cannot create " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    }
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes.append(toAnsi(line));
        bytes.append("\r\n");
    }
    const bool written = file.write(bytes) == bytes.size();
    const QString why = file.errorString();
    if (!written || !file.commit()) {
        file.cancelWriting();
        // Written in place (the fallback) into a file that was not there before: no part
        // of it stays to pass for the file.
        if (!existed && QFileInfo::exists(path)) {
            QFile::remove(path);
        }
        throw TextFileError("cannot write " + path.toStdString() + ": " +
                            (written ? file.errorString() : why).toStdString());
    }
}

}  // namespace wk::text
