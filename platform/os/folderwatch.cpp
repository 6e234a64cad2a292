#include "platform/os/folderwatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace wk::os {
namespace {

// IN_CREATE: a request can come without a close or a rename (a hard link, a pipe, a
// symbolic link, a folder): it is not announced, but counted among the changes.
constexpr uint32_t kWatched =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The file system type of the folder (statfs's f_type); 0 when it cannot be read.
unsigned long fileSystemType(const QString& folder) {
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0) {
        return 0;
    }
    return static_cast<unsigned long>(fs.f_type);
}

}  // namespace

FolderWatch::FolderWatch(QString folder, QStringList names, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), names_(std::move(names)) {}

FolderWatch::~FolderWatch() {
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FolderWatch::rewatch() {
    if (wd_ >= 0) {
        return true;
    }
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return false;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    }
    const QByteArray path = QFile::encodeName(folder_);
    wd_ = ::inotify_add_watch(fd_, path.constData(), kWatched);
    error_ = wd_ < 0 ? errno : 0;
    if (wd_ < 0) {
        return false;
    }
    // The folder as watched; a new watch is a change (anything may have come meanwhile).
    struct stat st {};
    const bool known = ::stat(path.constData(), &st) == 0;
    device_ = known ? st.st_dev : 0;
    inode_ = known ? st.st_ino : 0;
    local_ = known && localDiskFileSystem(folder_);
    ++changes_;
    return true;
}

bool FolderWatch::unchangedSince(std::uint64_t mark) {
    readEvents();
    if (wd_ < 0 || !local_ || changes_ != mark) {
        return false;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(folder_).constData(), &st) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_) {
        return true;
    }
    // The path leads to another folder now (or to none): the watch is of no use any more
    // and is set up again by the next rewatch().
    dropWatch();
    ++changes_;
    return false;
}

bool FolderWatch::localDiskFileSystem(const QString& folder) {
    switch (fileSystemType(folder)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x58465342UL:  // XFS
        case 0x9123683EUL:  // Btrfs
        case 0x01021994UL:  // tmpfs
        case 0xF2F52010UL:  // F2FS
        case 0x2FC12FC1UL:  // ZFS
            return true;
        default:
            return false;  // network shares, FUSE, overlays: changes may come unseen
    }
}

void FolderWatch::dropWatch() {
    if (wd_ >= 0) {
        ::inotify_rm_watch(fd_, wd_);  // EINVAL when the kernel has dropped it already
        wd_ = -1;
    }
}

void FolderWatch::readEvents() {
    if (fd_ < 0) {
        return;
    }
    QStringList came;
    bool overflow = false;
    bool gone = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EAGAIN: nothing more waiting
        }
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                ++changes_;
                continue;
            }
            if (event->wd != wd_ || wd_ < 0) {
                continue;  // an earlier watch's last words
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                gone = true;
                ++changes_;
                dropWatch();
                continue;
            }
            if (event->len == 0) {
                continue;
            }
            const QString name = QFile::decodeName(QByteArray(event->name));
            for (const QString& wanted : names_) {
                if (wanted.compare(name, Qt::CaseInsensitive) != 0) {
                    continue;
                }
                ++changes_;
                if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !(event->mask & IN_ISDIR) &&
                    !came.contains(wanted)) {
                    came.append(wanted);
                }
            }
        }
    }
    if (gone) {
        emit lost();
    }
    if (overflow) {
        emit overflowed();
    }
    for (const QString& name : came) {
        emit arrived(name);
    }
}

QString FolderWatch::networkFileSystem(const QString& folder) {
    switch (fileSystemType(folder)) {
        case 0x6969UL:
            return QStringLiteral("NFS");
        case 0x517BUL:
        case 0xFF534D42UL:
        case 0xFE534D42UL:
            return QStringLiteral("SMB/CIFS");
        case 0x01021997UL:
            return QStringLiteral("9P");
        case 0x5346414FUL:
            return QStringLiteral("AFS");
        case 0x00C36400UL:
            return QStringLiteral("Ceph");
        default:
            return {};
    }
}

}  // namespace wk::os
