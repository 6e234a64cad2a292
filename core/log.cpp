#include "core/log.h"

#include "platform/os/dropfolder.h"
#include "platform/text/ansitext.h"
#include "platform/text/printable.h"

#include <fcntl.h>
#include <unistd.h>
#include <QFile>
#include <QStringList>

namespace wk {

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
    // Append, creating the file when missing; an existing day's file is never emptied.
    // Only to a regular file of the drop folder: not through a link planted under the day's
    // name, and never waiting on a FIFO there.
    const int fd =
        os::openRegularFile(os::dropPath(fileNameFor(now)), O_WRONLY | O_APPEND | O_CREAT);
    QFile file;
    if (fd < 0) {
        return;
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    QByteArray bytes = text::toAnsi(lineFor(now, message));
    bytes.append("\r\n");
    file.write(bytes);
    file.close();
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

void tidyUp() {
    writeLog(QStringLiteral("Tidy up started"));
    for (const QString& name : tidyUpFiles()) {
        os::dropFileDelete(name);
    }
    writeLog(QStringLiteral("Tidy up completed"));
}

}  // namespace wk
