#include "platform/os/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>
#include <cerrno>
#include <csignal>

namespace wk::os {

SingleInstanceGuard::SingleInstanceGuard(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    path_ = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(path_);
    // Only a lock whose process is gone is stale; a live holder keeps it however long.
    lock_->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

bool SingleInstanceGuard::acquire() {
    if (!held_) {
        held_ = lock_->tryLock(0);
    }
    return held_;
}

qint64 SingleInstanceGuard::holder() const {
    if (held_) {
        return QCoreApplication::applicationPid();
    }
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock_->getLockInfo(&pid, &host, &application) || pid <= 0 ||
        host != QSysInfo::machineHostName()) {
        return 0;
    }
    // A lock whose process is gone is stale: the next start takes it over.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? pid : 0;
}

void SingleInstanceGuard::release() {
    if (held_) {
        lock_->unlock();
        held_ = false;
    }
}

}  // namespace wk::os
