#include "platform/os/folderwatch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace wk::os {
namespace {

constexpr uint32_t kWatched =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
    return wd_ >= 0;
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
                continue;
            }
            if (event->wd != wd_ || wd_ < 0) {
                continue;  // an earlier watch's last words
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                gone = true;
                dropWatch();
                continue;
            }
            if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && !(event->mask & IN_ISDIR) &&
                event->len > 0) {
                const QString name = QFile::decodeName(QByteArray(event->name));
                for (const QString& wanted : names_) {
                    if (wanted.compare(name, Qt::CaseInsensitive) == 0 && !came.contains(wanted)) {
                        came.append(wanted);
                    }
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
    struct statfs fs {};
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0) {
        return {};
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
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
