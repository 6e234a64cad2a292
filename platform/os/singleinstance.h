#pragma once

// Only one Watchkeep per user session. The guard is a lock file in the user's runtime
// folder; a lock left behind by a copy that crashed is recognised (its process is gone)
// and taken over, so a crash never blocks the next start.

#include <QLockFile>
#include <QString>
#include <memory>

namespace wk::os {

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& name = QStringLiteral("Watchkeep"));
    ~SingleInstanceGuard();

    // True when this process now holds the guard; false when another copy holds it.
    bool acquire();
    void release();
    bool held() const { return held_; }
    // The process that holds the guard now (this one or another), or 0 when none does.
    // Looks without taking it.
    qint64 holder() const;
    QString lockPath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

}  // namespace wk::os
