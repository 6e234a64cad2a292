#include "platform/os/singleinstance.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace wk::os;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init() {
        runtime_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
        QFile::setPermissions(runtime_->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void secondCopyIsRefused() {
        SingleInstanceGuard first;
        QVERIFY(first.acquire());
        QCOMPARE(first.lockPath(), runtime_->path() + "/Watchkeep.lock");
        // Another process must not get it while this one holds it.
        QProcess other;
        other.start("flock", {"-n", first.lockPath(), "true"});
        // Waited for: were it still starting after the release below, it could take the
        // lock for a moment and refuse the second guard in its turn.
        QVERIFY(other.waitForFinished());
        QCOMPARE(other.exitCode(), 1);
        SingleInstanceGuard second;
        QVERIFY(!second.acquire());
        first.release();
        QVERIFY(second.acquire());
    }

    void lockOfACrashedCopyIsTakenOver() {
        // A lock file naming a process that no longer exists, as a crash leaves it.
        QProcess dead;
        dead.start("true");
        QVERIFY(dead.waitForFinished());
        const qint64 deadPid = dead.processId() ? dead.processId() : 999999;
        QFile lock(runtime_->path() + "/Watchkeep.lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(deadPid) + "\nwatchkeep\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstanceGuard guard;
        QVERIFY(guard.acquire());
    }

private:
    std::unique_ptr<QTemporaryDir> runtime_;
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
