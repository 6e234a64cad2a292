// The drop folder's watch through the kernel's notifications, on real folders: files
// closed after writing or renamed in are announced, others not; a folder deleted and made
// again; a real overflow of the event queue; a watch that cannot be had.

#include "platform/os/folderwatch.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

using wk::os::FolderWatch;

namespace {

const QStringList kRequests = {QStringLiteral("transcribeme.msg"), QStringLiteral("scanme.msg")};

void writeFile(const QString& path, const QByteArray& bytes = "Smith\r\n") {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

int maxQueuedEvents() {
    QFile f(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

}  // namespace

class TestFolderWatch : public QObject {
    Q_OBJECT
private slots:
    void aCompleteRequestIsAnnounced_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("announced");
        QTest::newRow("closed after writing") << "write"
                                              << "scanme.msg"
                                              << "scanme.msg";
        QTest::newRow("renamed into place") << "rename"
                                            << "transcribeme.msg"
                                            << "transcribeme.msg";
        QTest::newRow("moved in from another folder") << "move"
                                                      << "scanme.msg"
                                                      << "scanme.msg";
        QTest::newRow("another case") << "write"
                                      << "SCANME.MSG"
                                      << "scanme.msg";
    }
    void aCompleteRequestIsAnnounced() {
        QFETCH(QString, how);
        QFETCH(QString, fileName);
        QFETCH(QString, announced);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        FolderWatch watch(dir.path(), kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        if (how == "write") {
            writeFile(dir.filePath(fileName));
        } else {
            const QString from =
                how == "move" ? elsewhere.filePath("request.tmp") : dir.filePath("request.tmp");
            writeFile(from);
            arrived.clear();
            watch.readEvents();
            QCOMPARE(arrived.count(), 0);
            QVERIFY(QFile::rename(from, dir.filePath(fileName)));
        }
        // The kernel queued the event with the close or the rename: read it now.
        watch.readEvents();
        QCOMPARE(arrived.count(), 1);
        QCOMPARE(arrived.at(0).at(0).toString(), announced);
        // And through the event loop, as the program gets it.
        writeFile(dir.filePath(fileName));
        QTRY_COMPARE(arrived.count(), 2);
    }

    // A request still open for writing is not announced; its close is.
    void aRequestStillBeingWrittenWaitsForItsClose() {
        QTemporaryDir dir;
        FolderWatch watch(dir.path(), kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        QFile f(dir.filePath("scanme.msg"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("Smith\r\n");
        f.flush();
        watch.readEvents();
        QCOMPARE(arrived.count(), 0);
        f.write("a caption\r\n");
        f.close();
        watch.readEvents();
        QCOMPARE(arrived.count(), 1);
    }

    void otherFilesAreNotAnnounced() {
        QTemporaryDir dir;
        FolderWatch watch(dir.path(), kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        writeFile(dir.filePath("Watchkeep_2026_12_18.log"));
        writeFile(dir.filePath("scanme.ok"));
        writeFile(dir.filePath("scanme.msg.tmp"));
        QVERIFY(QDir(dir.path()).mkdir("transcribeme.msg"));
        QVERIFY(QDir(dir.path()).rename("transcribeme.msg", "scanme.msg"));
        watch.readEvents();
        QCOMPARE(arrived.count(), 0);
    }

    void theWatchComesBackWhenTheFolderIsMadeAgain() {
        QTemporaryDir parent;
        const QString folder = parent.filePath("corbeck");
        QVERIFY(QDir().mkpath(folder));
        FolderWatch watch(folder, kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy lost(&watch, &FolderWatch::lost);
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        writeFile(folder + "/Watchkeep_2026_12_18.log");
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(!watch.watching());
        QVERIFY(!watch.rewatch());
        QCOMPARE(watch.error(), ENOENT);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(watch.rewatch());
        QCOMPARE(watch.error(), 0);
        writeFile(folder + "/scanme.msg");
        QTRY_COMPARE(arrived.count(), 1);
        QCOMPARE(lost.count(), 1);
    }

    void aFolderMovedAwayIsNoLongerWatched() {
        QTemporaryDir parent;
        const QString folder = parent.filePath("corbeck");
        QVERIFY(QDir().mkpath(folder));
        FolderWatch watch(folder, kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy lost(&watch, &FolderWatch::lost);
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        QVERIFY(QDir(parent.path()).rename("corbeck", "old"));
        watch.readEvents();
        QCOMPARE(lost.count(), 1);
        // What goes into the moved folder is none of the drop folder's business.
        writeFile(parent.filePath("old/scanme.msg"));
        watch.readEvents();
        QCOMPARE(arrived.count(), 0);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(watch.rewatch());
        writeFile(folder + "/scanme.msg");
        watch.readEvents();
        QCOMPARE(arrived.count(), 1);
    }

    // More events than the kernel queues, none read meanwhile: the queue overflows and
    // the watch says so.
    void anOverflowedQueueIsSaid() {
        const int limit = maxQueuedEvents();
        if (limit <= 0 || limit > 200000) {
            QSKIP("the event queue's limit cannot be read or is too large to fill here");
        }
        QTemporaryDir dir;
        FolderWatch watch(dir.path(), kRequests);
        QVERIFY(watch.rewatch());
        QSignalSpy overflowed(&watch, &FolderWatch::overflowed);
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        // Two names in turn: the kernel merges only an event equal to the last one queued.
        const QString names[2] = {dir.filePath("a.tmp"), dir.filePath("b.tmp")};
        for (int i = 0; i < limit + 10; ++i) {
            QFile f(names[i % 2]);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        writeFile(dir.filePath("scanme.msg"));  // lost in the overflow
        const std::uint64_t mark = watch.changes();
        watch.readEvents();
        QCOMPARE(overflowed.count(), 1);
        QCOMPARE(arrived.count(), 0);
        QVERIFY(watch.changes() > mark);
        // The watch goes on.
        QVERIFY(watch.watching());
        writeFile(dir.filePath("scanme.msg"));
        watch.readEvents();
        QCOMPARE(arrived.count(), 1);
    }

    // No descriptor left for the notifications: no watch, the error kept, and the watch
    // comes once one can be had.
    void noWatchWithoutADescriptor() {
        QTemporaryDir dir;
        FolderWatch watch(dir.path(), kRequests);
        rlimit previous{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        // The lowest free descriptor is the next one given: allow none from it on.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        rlimit limited = previous;
        limited.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        const bool watched = watch.rewatch();
        const int error = watch.error();
        ::setrlimit(RLIMIT_NOFILE, &previous);
        QVERIFY(!watched);
        QCOMPARE(error, EMFILE);
        QVERIFY(watch.rewatch());
    }

    // Whatever may bring a request counts as a change, also what is not announced (it
    // comes without a close or a rename); other files do not. After a change the watch no
    // longer vouches that nothing came.
    void whatMayBringARequestIsAChange_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("written and closed") << "write";
        QTest::newRow("renamed in") << "rename";
        QTest::newRow("hard link") << "link";
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("pipe") << "fifo";
        QTest::newRow("folder") << "mkdir";
        QTest::newRow("another case, still open") << "open";
    }
    void whatMayBringARequestIsAChange() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        FolderWatch watch(dir.path(), kRequests);
        QVERIFY(watch.rewatch());
        writeFile(elsewhere.filePath("request"));
        writeFile(dir.filePath("request.tmp"));
        writeFile(dir.filePath("Watchkeep_2026_12_18.log"));
        QVERIFY(QDir(dir.path()).mkdir("scanme"));
        const std::uint64_t mark = watch.changes();
        QVERIFY(watch.unchangedSince(mark));
        const QString request = dir.filePath(how == "open" ? "SCANME.MSG" : "scanme.msg");
        const QByteArray path = QFile::encodeName(request);
        QFile stillOpen(request);
        if (how == "write") {
            writeFile(request);
        } else if (how == "rename") {
            QVERIFY(QFile::rename(dir.filePath("request.tmp"), request));
        } else if (how == "link") {
            QCOMPARE(::link(QFile::encodeName(elsewhere.filePath("request")).constData(),
                            path.constData()),
                     0);
        } else if (how == "symlink") {
            QVERIFY(QFile::link(elsewhere.filePath("request"), request));
        } else if (how == "fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (how == "mkdir") {
            QVERIFY(QDir(dir.path()).mkdir("scanme.msg"));
        } else {
            QVERIFY(stillOpen.open(QIODevice::WriteOnly));
        }
        QVERIFY(!watch.unchangedSince(mark));
        QVERIFY(watch.changes() > mark);
        QVERIFY(watch.unchangedSince(watch.changes()));
    }

    // A folder put under the path in a way that sends the watch nothing (a link changed to
    // lead elsewhere): the watch no longer vouches for it, and is set up again there.
    void aFolderPutUnderThePathOtherwiseIsNotVouchedFor() {
        QTemporaryDir parent;
        QVERIFY(QDir(parent.path()).mkdir("a"));
        QVERIFY(QDir(parent.path()).mkdir("b"));
        const QString link = parent.filePath("corbeck");
        QVERIFY(QFile::link(parent.filePath("a"), link));
        FolderWatch watch(link, kRequests);
        QVERIFY(watch.rewatch());
        const std::uint64_t mark = watch.changes();
        QVERIFY(watch.unchangedSince(mark));
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(parent.filePath("b"), link));
        QVERIFY(!watch.unchangedSince(mark));
        // Set up again, on the folder the path leads to now.
        QVERIFY(!watch.watching());
        QVERIFY(watch.rewatch());
        QSignalSpy arrived(&watch, &FolderWatch::arrived);
        writeFile(parent.filePath("b/scanme.msg"));
        watch.readEvents();
        QCOMPARE(arrived.count(), 1);
    }

    // An overflow and a lost watch are changes; a watch set up again is one too.
    void overflowAndLossAreChanges() {
        QTemporaryDir parent;
        const QString folder = parent.filePath("corbeck");
        QVERIFY(QDir().mkpath(folder));
        FolderWatch watch(folder, kRequests);
        QVERIFY(!watch.unchangedSince(watch.changes()));  // not watched yet
        QVERIFY(watch.rewatch());
        std::uint64_t mark = watch.changes();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(!watch.unchangedSince(mark));
        QVERIFY(!watch.watching());
        QVERIFY(QDir().mkpath(folder));
        mark = watch.changes();
        QVERIFY(watch.rewatch());
        QVERIFY(!watch.unchangedSince(mark));
        QVERIFY(watch.unchangedSince(watch.changes()));
    }

    void networkSharesAreKnown() {
        QCOMPARE(FolderWatch::networkFileSystem(QDir::tempPath()), QString());
        QCOMPARE(FolderWatch::networkFileSystem(QStringLiteral("/no/such/folder")), QString());
    }
};

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "tst_folderwatch.moc"
