#include "platform/os/singleinstance.h"

#include <QDir>
#include <QStandardPaths>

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

void SingleInstanceGuard::release() {
    if (held_) {
        lock_->unlock();
        held_ = false;
    }
}

}  // namespace wk::os
