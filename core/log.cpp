#include "core/log.h"

#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"
#include "platform/text/printable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>

namespace wk {
namespace {

// Appends one line (its ending included) whole or not at all, in one write. A write cut
// short (a full disc) is taken back; a file that ends inside a line (cut by a crash, or by
// a write that could not be taken back) first gets a line ending, so that every line
// starts on a line of its own. The log has one writer, this program: others only read,
// copy or delete it between lines. Only a regular file of the drop folder is written: not
// through a link planted under the day's name, and never waiting on a FIFO there.
void appendWholeLine(const QString& path, const QByteArray& line) {
    bool canRead = true;
    int fd = os::openRegularFile(path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0 && errno == EACCES) {
        canRead = false;
        fd = os::openRegularFile(path, O_WRONLY | O_APPEND | O_CREAT);
    }
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    QByteArray bytes;
    char last = '\n';
    if (canRead && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1) {
        if (last == '\r') {
            bytes.append('\n');  // cut between a line's CR and LF
        } else if (last != '\n') {
            bytes.append("\r\n");
        }
    }
    bytes.append(line);
    ssize_t written = -1;
    do {
        written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written > 0 && written < bytes.size()) {
        // Nothing of a line that does not fit stays behind. Should this fail too, the
        // next line still starts on its own (above).
        [[maybe_unused]] const int rc = ::ftruncate(fd, st.st_size);
    }
    ::close(fd);
}

}  // namespace

ActivityLog& ActivityLog::instance() {
    static ActivityLog log;
    return log;
}

ActivityLog::ActivityLog() : clock_([] { return QDateTime::currentDateTime(); }) {}

void ActivityLog::setClock(std::function<QDateTime()> clock) {
    clock_ = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QString ActivityLog::fileNameFor(const QDateTime& when) {
    return QStringLiteral("Watchkeep_") + when.toString(QStringLiteral("yyyy_MM_dd")) +
           QStringLiteral(".log");
}

QString ActivityLog::currentFile() const {
    return os::dropPath(fileNameFor(clock_()));
}

QString ActivityLog::lineFor(const QDateTime& when, const QString& message) {
    // Messages carry text from outside (request lines, file names): one event stays one
    // readable line of bounded length.
    return when.toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] ")) + text::printableForLog(message);
}

void ActivityLog::write(const QString& message) {
    if (!enabled_) {
        return;
    }
    // One clock reading for both the stamp and the file, so a line written at midnight
    // lands in the day its stamp names.
    const QDateTime now = clock_();
    // Appended, creating the file when missing; an existing day's file is never emptied.
    QByteArray bytes = text::toAnsi(lineFor(now, message));
    bytes.append("\r\n");
    appendWholeLine(os::dropPath(fileNameFor(now)), bytes);
}

void writeLog(const QString& message) {
    ActivityLog::instance().write(message);
}

const QStringList& tidyUpFiles() {
    static const QStringList files = {
        QStringLiteral("scanme.msg"),      QStringLiteral("scanme.ok"),
        QStringLiteral("scanme.tok"),      QStringLiteral("scanned.tif"),
        QStringLiteral("scanned.tmp"),     QStringLiteral("scanned.zip"),
        QStringLiteral("scan.tif"),        QStringLiteral("tabletme.msg"),
        QStringLiteral("tabletme.ok"),     QStringLiteral("tabletme.tok"),
        QStringLiteral("tabletme.jpg"),    QStringLiteral("captureme.msg"),
        QStringLiteral("captureme.ok"),    QStringLiteral("captureme.jpg"),
        QStringLiteral("scanphotome.msg"), QStringLiteral("scanphotome.ok"),
        QStringLiteral("scanned.jpg"),     QStringLiteral("dictateme.msg"),
        QStringLiteral("dictateme.ok"),    QStringLiteral("dictateme.wav"),
        QStringLiteral("dictateme.wma"),   QStringLiteral("leftpedal.msg"),
        QStringLiteral("centrepedal.msg"), QStringLiteral("rightpedal.msg"),
        QStringLiteral("transcribeme.ok"), QStringLiteral("transcribeme.msg"),
        QStringLiteral("notes.wav"),       QStringLiteral("body.wav"),
        QStringLiteral("body.wma"),        QStringLiteral("quellby1.msg"),
        QStringLiteral("quellby2.msg")};
    return files;
}

QString ageText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    if (seconds < 120) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    const qint64 minutes = seconds / 60;
    if (minutes < 120) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const qint64 hours = minutes / 60;
    if (hours < 48) {
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60);
    }
    return QStringLiteral("%1 days").arg(hours / 24);
}

void tidyUp(TidyUpAt when) {
    writeLog(QStringLiteral("Tidy up started"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QStringList markers = {QStringLiteral("leftpedal.msg"), QStringLiteral("centrepedal.msg"),
                                 QStringLiteral("rightpedal.msg")};
    for (const QString& name : tidyUpFiles()) {
        const QFileInfo info(os::dropPath(name));
        if (!info.exists() || info.isDir()) {
            continue;
        }
        const QString spelt = info.fileName();
        // A time in the future (another machine's clock) counts as recent.
        const qint64 age =
            now - info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
        if (when == TidyUpAt::Start && age < kTidyUpKeepsNewerThanMs && !markers.contains(name)) {
            writeLog(QStringLiteral("Tidy up - kept ") + spelt + QStringLiteral(" - written ") +
                     ageText(age) + QStringLiteral(" ago"));
            continue;
        }
        if (os::dropFileDelete(name)) {
            writeLog(QStringLiteral("Tidy up - deleted ") + spelt + QStringLiteral(" - ") +
                     ageText(age) + QStringLiteral(" old"));
        } else {
            writeLog(QStringLiteral("Tidy up - ERROR - could not delete ") + spelt);
        }
    }
    writeLog(QStringLiteral("Tidy up completed"));
}

}  // namespace wk
