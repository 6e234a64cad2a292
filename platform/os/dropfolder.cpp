#include "platform/os/dropfolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace wk::os {

QString winePrefix() {
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    return prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine") : prefix;
}

QString dropFolderRoot() {
    const QString explicitRoot = qEnvironmentVariable("WATCHKEEP_DROP_FOLDER");
    QString root =
        explicitRoot.isEmpty() ? winePrefix() + QStringLiteral("/drive_c/corbeck") : explicitRoot;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) {
        root.chop(1);
    }
    return root;
}

namespace {

// The folder's names by their case-folded spelling, read again only when the folder
// changed, so that looking for absent requests every tick costs a stat, not a listing
// of a folder that fills with daily logs.
struct FolderIndex {
    QString root;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    timespec listed{};
    // Every spelling of each name, sorted, so that a look-up among several is the same
    // every time.
    QHash<QString, QStringList> names;
};

// The folder's time is kept in coarse steps (one clock tick of the kernel, a few
// milliseconds): a name added within the same step as a listing leaves the time as it was.
// A listing taken that soon after the folder's last change is not trusted to be complete,
// and a name it lacks is looked for again; the new listing, taken later, is trusted.
constexpr qint64 kTimeStepNs = 50'000'000;

bool listedSoonAfterChange(const FolderIndex& index) {
    const qint64 changedNs = qint64(index.changed.tv_sec) * 1000000000 + index.changed.tv_nsec;
    const qint64 listedNs = qint64(index.listed.tv_sec) * 1000000000 + index.listed.tv_nsec;
    return listedNs - changedNs < kTimeStepNs;
}

void listFolder(FolderIndex& index) {
    index.names.clear();
    ::clock_gettime(CLOCK_REALTIME, &index.listed);
    QDirIterator it(index.root,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        index.names[it.fileName().toCaseFolded()].append(it.fileName());
    }
    for (QStringList& spellings : index.names) {
        spellings.sort();
    }
}

// Every spelling of NAME in the folder (as far as the index knows), sorted.
QStringList findIgnoringCase(const QString& root, const QString& name) {
    static QMutex mutex;
    static FolderIndex index;
    struct stat st {};
    if (::stat(QFile::encodeName(root).constData(), &st) != 0) {
        return {};
    }
    const QMutexLocker lock(&mutex);
    if (index.root != root || index.device != st.st_dev || index.inode != st.st_ino ||
        index.changed.tv_sec != st.st_mtim.tv_sec || index.changed.tv_nsec != st.st_mtim.tv_nsec) {
        index.root = root;
        index.device = st.st_dev;
        index.inode = st.st_ino;
        index.changed = st.st_mtim;
        listFolder(index);
    } else if (!index.names.contains(name.toCaseFolded()) && listedSoonAfterChange(index)) {
        listFolder(index);
    }
    return index.names.value(name.toCaseFolded());
}

// The spellings of NAME that exist now: the index may be a moment old.
QStringList existingSpellings(const QString& root, const QString& name) {
    QStringList found;
    for (const QString& spelling : findIgnoringCase(root, name)) {
        if (QFileInfo::exists(root + QLatin1Char('/') + spelling)) {
            found.append(spelling);
        }
    }
    return found;
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

}  // namespace

QString dropPath(const QString& name) {
    const QString root = dropFolderRoot();
    const QString exact = root + QLatin1Char('/') + name;
    // Only a plain name is looked up without regard to case; the exact spelling is
    // tried first so the usual case costs one stat. Among other spellings the first in
    // sorted order is taken, the same one every time.
    if (!isPlainName(name) || QFileInfo::exists(exact)) {
        return exact;
    }
    const QStringList found = existingSpellings(root, name);
    return found.isEmpty() ? exact : root + QLatin1Char('/') + found.first();
}

bool dropFileExists(const QString& name) {
    const QFileInfo info(dropPath(name));
    return info.exists() && !info.isDir();
}

bool dropFileDelete(const QString& name) {
    // A Windows program sees one file whatever the spelling: every spelling goes, so that
    // none is left to be taken for the file later.
    const QString root = dropFolderRoot();
    QStringList paths{dropPath(name)};
    if (isPlainName(name)) {
        for (const QString& spelling : existingSpellings(root, name)) {
            const QString path = root + QLatin1Char('/') + spelling;
            if (!paths.contains(path)) {
                paths.append(path);
            }
        }
    }
    bool gone = true;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists() && (info.isDir() || !QFile::remove(path))) {
            gone = false;
        }
    }
    return gone;
}

namespace {

// A writer that opens the file while the read lease below is held breaks the lease, and
// the kernel tells the lease's holder with SIGIO, whose default action ends the process.
// The lease is dropped at once anyway, so the notice carries nothing this program needs:
// SIGIO is ignored while it is at its default. An ignored signal is discarded when it is
// sent, so it interrupts no call of any thread either. A handler that some part of the
// program installed for its own asynchronous files is left in place (it is called for a
// notice that is not its own, as SIGIO's handlers must expect). The check is made before
// every lease, because a library may put the default back at any time; it costs one call.
// The other way to learn of writers, walking every process's open files under /proc,
// would need no signal, but it misses writers it may not look at (another user, the
// kernel's file servers) and costs a walk of every open file per check.
void makeLeaseBreakHarmless() {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) {
        return;
    }
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, nullptr);
    }
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// What the site or Watchkeep keeps in the folder under NAME, as a reason; empty when
// nothing. NAME is case-folded, its trailing dots and blanks dropped.
QString keptFileReason(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    // A Paradox table keeps its index, memo and check files under the table's own stem.
    if (stem == QLatin1String("specialist") || stem == QLatin1String("plets")) {
        return QStringLiteral("a table of the practice (or one of its companion files)");
    }
    if (name == QLatin1String("empty.wav") || name == QLatin1String("blankpaper.jpg")) {
        return QStringLiteral("a template of the site");
    }
    if (extension == QLatin1String("exe") || extension == QLatin1String("dll")) {
        return QStringLiteral("a program of the site");
    }
    if (extension == QLatin1String("log")) {
        return QStringLiteral("a log kept in the drop folder");
    }
    if (name == QLatin1String("users.txt") || name == QLatin1String("scantype.txt") ||
        name == QLatin1String("scantype.new")) {
        return QStringLiteral("a list of the practice system");
    }
    if (extension == QLatin1String("msg") || extension == QLatin1String("ok") ||
        extension == QLatin1String("tok")) {
        return QStringLiteral("a request, token or result file");
    }
    if (name == QLatin1String("scan.tif") || stem == QLatin1String("scanned")) {
        return QStringLiteral("a file of the document scan");
    }
    return {};
}

}  // namespace

QString requestedNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("no file name is given");
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return QStringLiteral("%1 is not a file name").arg(quoted(name));
    }
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("\\/:*?\"<>|").contains(c)) {
            return QStringLiteral("%1 is not a plain file name in the drop folder")
                .arg(quoted(name));
        }
    }
    // Windows drops trailing dots and blanks: "EMPTY.WAV. " is "empty.wav" to the practice
    // system.
    QString folded = name.toCaseFolded();
    while (folded.endsWith(QLatin1Char('.')) || folded.endsWith(QLatin1Char(' '))) {
        folded.chop(1);
    }
    if (folded.isEmpty()) {
        return QStringLiteral("%1 is not a file name").arg(quoted(name));
    }
    if (const QString kept = keptFileReason(folded); !kept.isEmpty()) {
        return QStringLiteral("%1 is %2").arg(quoted(name), kept);
    }
    return {};
}

QString requestedFileProblem(const QString& name) {
    if (QString problem = requestedNameProblem(name); !problem.isEmpty()) {
        return problem;
    }
    const QString path = dropPath(name);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return {};  // not there yet
    }
    if (S_ISLNK(st.st_mode)) {
        // Written in place, a link would carry the write wherever it leads.
        return QStringLiteral("%1 is a link, not a file of the drop folder").arg(quoted(name));
    }
    if (!S_ISREG(st.st_mode)) {
        return QStringLiteral("%1 is not a regular file").arg(quoted(name));
    }
    return {};
}

int openRegularFile(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) {
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

bool fileOpenForWriting(const QString& path) {
    makeLeaseBreakHarmless();
    // Non-blocking, so that a FIFO standing in for a file never holds the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A read lease is refused with EAGAIN exactly while the file is open for writing.
    bool writing = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        writing = errno == EAGAIN;
    }
    ::close(fd);
    return writing;
}

namespace {

struct RequestDeletes {
    QMutex mutex;
    QSet<QString> failed;  // case-folded names
    bool failForTests = false;
};

RequestDeletes& requestDeletes() {
    static RequestDeletes deletes;
    return deletes;
}

}  // namespace

bool dropRequestDelete(const QString& name) {
    RequestDeletes& deletes = requestDeletes();
    bool failForTests = false;
    {
        const QMutexLocker lock(&deletes.mutex);
        failForTests = deletes.failForTests;
    }
    const bool deleted = !failForTests && dropFileDelete(name);
    if (!deleted) {
        const QMutexLocker lock(&deletes.mutex);
        deletes.failed.insert(name.toCaseFolded());
    }
    return deleted;
}

bool takeRequestDeleteFailure(const QString& name) {
    RequestDeletes& deletes = requestDeletes();
    const QMutexLocker lock(&deletes.mutex);
    return deletes.failed.remove(name.toCaseFolded());
}

void setRequestDeletesFail(bool fail) {
    RequestDeletes& deletes = requestDeletes();
    const QMutexLocker lock(&deletes.mutex);
    deletes.failForTests = fail;
}

namespace {

QString entryKindText(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a named pipe");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    return QStringLiteral("not a regular file");
}

}  // namespace

RequestEntry inspectRequest(const QString& name) {
    RequestEntry entry;
    const QString path = dropPath(name);
    struct stat own {};
    if (::lstat(QFile::encodeName(path).constData(), &own) != 0) {
        return entry;  // absent (or the folder itself is missing)
    }
    entry.size = own.st_size;
    entry.modifiedNs = qint64(own.st_mtim.tv_sec) * 1000000000 + own.st_mtim.tv_nsec;
    if (S_ISREG(own.st_mode)) {
        entry.kind = RequestEntry::Kind::Regular;
        return entry;
    }
    entry.kind = RequestEntry::Kind::Refused;
    if (!S_ISLNK(own.st_mode)) {
        entry.reason = QStringLiteral("it is ") + entryKindText(own.st_mode);
        return entry;
    }
    // A link is followed only to a regular file inside the folder.
    const QString target = QFileInfo(path).symLinkTarget();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    struct stat linked {};
    if (resolved.isEmpty() || ::stat(QFile::encodeName(resolved).constData(), &linked) != 0) {
        entry.reason = QStringLiteral("it is a link to nothing (") + target + QLatin1Char(')');
        return entry;
    }
    const QString root = QFileInfo(dropFolderRoot()).canonicalFilePath();
    if (!S_ISREG(linked.st_mode)) {
        entry.reason = QStringLiteral("it is a link to ") + resolved + QStringLiteral(", ") +
                       entryKindText(linked.st_mode);
    } else if (root.isEmpty() || !resolved.startsWith(root + QLatin1Char('/'))) {
        entry.reason =
            QStringLiteral("it is a link leading out of the drop folder, to ") + resolved;
    } else {
        entry.kind = RequestEntry::Kind::Regular;
    }
    return entry;
}

QString setRequestAside(const QString& name, QString* error) {
    const QString path = dropPath(name);
    const QString spelt = QFileInfo(path).fileName();
    const QByteArray from = QFile::encodeName(path);
    int lastError = 0;
    for (int n = 1; n <= 100; ++n) {
        const QString aside = spelt + QStringLiteral(".refused") +
                              (n > 1 ? QLatin1Char('.') + QString::number(n) : QString());
        const QByteArray to = QFile::encodeName(dropFolderRoot() + QLatin1Char('/') + aside);
        // rename() moves the entry itself (a link, not what it leads to) and never opens it;
        // RENAME_NOREPLACE keeps an earlier refused entry of that name.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0) {
            return aside;
        }
        lastError = errno;
        if (lastError == EINVAL) {
            // A file system without the flag: look first, then rename.
            struct stat taken {};
            if (::lstat(to.constData(), &taken) == 0) {
                continue;
            }
            if (::rename(from.constData(), to.constData()) == 0) {
                return aside;
            }
            lastError = errno;
        }
        if (lastError != EEXIST && lastError != EINVAL) {
            break;
        }
    }
    if (error) {
        *error = QString::fromLocal8Bit(std::strerror(lastError));
    }
    return {};
}

QString windowsDropPath(const QString& name) {
    const QString folder = QString::fromUtf16(kWindowsDropFolder);
    return name.isEmpty() ? folder.chopped(1) : folder + name;
}

QString localFromWindowsPath(const QString& text, bool* mapped) {
    const QString prefix = QString::fromUtf16(kWindowsDropFolder);
    const QString folder = windowsDropPath(QString());
    QString result = text;
    bool didMap = false;
    if (text.compare(folder, Qt::CaseInsensitive) == 0 ||
        text.compare(prefix, Qt::CaseInsensitive) == 0) {
        result = dropFolderRoot();
        didMap = true;
    } else if (text.startsWith(prefix, Qt::CaseInsensitive)) {
        QString rest = text.mid(prefix.size());
        rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
        result = rest.contains(QLatin1Char('/')) ? dropFolderRoot() + QLatin1Char('/') + rest
                                                 : dropPath(rest);
        didMap = true;
    }
    if (mapped) {
        *mapped = didMap;
    }
    return result;
}

}  // namespace wk::os
