/*
 * Keeps a copy of a request outside the drop folder while it is served, so that an interrupted run
 * can serve it again. The copy is made while the request file is still there, removed when its
 * window closes normally, and otherwise stays until a later call puts it back. The journal folder
 * is the only state: a file in it stands for a request not known to be finished.
 */
#include "core/requestjournal.h"

#include "core/log.h"
#include "platform/os/dropfolder.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace wk {

namespace {

// Lower case gives each request one copy whatever the caller's spelling: "ScanMe.msg" and
// "scanme.msg" share a file, and the later one replaces the earlier.
QString keptPath(const QString& name) {
    return requestJournalFolder() + QLatin1Char('/') + name.toLower();
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader of the path never
// meets half a request, and a failed write leaves an earlier file as it was.
bool writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

}  // namespace

QString requestJournalFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/requests-in-service");
}

void keepRequestInService(const QString& name) {
    QFile request(os::dropPath(name));
    if (!request.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = request.readAll();
    if (!QDir().mkpath(requestJournalFolder()) || !writeWhole(keptPath(name), bytes)) {
        writeLog(QStringLiteral("Watchkeep - WARNING - ") + name +
                 QStringLiteral(" could not be kept aside while it is served (") +
                 requestJournalFolder() + QLatin1Char(')'));
    }
}

void releaseRequestInService(const QString& name, WindowGone how) {
    // Taken down by the session's end, the window wrote no result and its request is gone
    // from the drop folder: the copy is all that is left of it.
    if (how == WindowGone::Closed) {
        QFile::remove(keptPath(name));
    }
}

// Only logs and lists; the copies stay for putBackInterruptedRequests. A missing folder gives an
// empty list.
QStringList noteRequestsInServiceAtSessionEnd() {
    const QStringList names = QDir(requestJournalFolder()).entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        writeLog(QStringLiteral("Watchkeep - ") + name +
                 QStringLiteral(" was being served when the session ended: kept to be served "
                                "again at the next start"));
    }
    return names;
}

QStringList putBackInterruptedRequests() {
    QStringList putBack;
    const QDir folder(requestJournalFolder());
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        const QString kept = folder.filePath(name);
        if (os::dropFileExists(name)) {
            writeLog(QStringLiteral("Watchkeep - ") + name +
                     QStringLiteral(" was being served when Watchkeep last ended; a newer one "
                                    "is waiting, the old one is dropped"));
        } else {
            QFile file(kept);
            if (!file.open(QIODevice::ReadOnly) ||
                !writeWhole(os::dropPath(name), file.readAll())) {
                writeLog(QStringLiteral("Watchkeep - ERROR - ") + name +
                         QStringLiteral(" was being served when Watchkeep last ended and could "
                                        "not be put back; it is kept in ") +
                         kept);
                // Skips the removal below, so the copy survives for another try.
                continue;
            }
            writeLog(QStringLiteral("Watchkeep - ") + name +
                     QStringLiteral(" was being served when Watchkeep last ended: put back to "
                                    "be served again"));
            putBack.append(name);
        }
        // Reached only once the request is back in full or a newer one has replaced it.
        QFile::remove(kept);
    }
    return putBack;
}

}  // namespace wk
