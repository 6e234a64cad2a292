#pragma once

// Watches one folder through the kernel's file notifications (inotify) and says at once
// when a file of one of the given names is complete there: closed after writing, or
// renamed (moved) into the folder. Names are compared without regard to case.
//
// Notifications can be missed: a network share changed from another machine, an event
// queue that overflowed (said by overflowed()), a folder deleted and made again (the watch
// ends with it: lost()). The owner keeps its own periodic look at the folder as the safety
// net and calls rewatch() with it, which sets the watch up again once the folder is back.
//
// Built on an inotify descriptor read through a QSocketNotifier rather than on
// QFileSystemWatcher: that one says only "the folder changed", for every change (each
// line of the activity log, each result written), cannot tell a file closed after
// writing from one just created, and says nothing of an overflowed queue or a lost watch.

#include <sys/types.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>

class QSocketNotifier;

namespace wk::os {

class FolderWatch : public QObject {
    Q_OBJECT
public:
    FolderWatch(QString folder, QStringList names, QObject* parent = nullptr);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Sets the watch up when there is none (at first, after the folder went). True while
    // the folder is watched; cheap then (no system call).
    bool rewatch();
    bool watching() const { return wd_ >= 0; }
    // The errno of the last failure to watch (ENOENT: no folder); 0 after a success.
    int error() const { return error_; }

    // The name of the file system when the folder lies on a network share, whose changes
    // made on other machines send no notifications here; empty otherwise.
    static QString networkFileSystem(const QString& folder);

    // Reads and handles the events waiting now (what the notifier does when woken).
    void readEvents();

    // How many times, since the watch began, something may have brought a file of one of
    // the names: one made there in any way (written, linked, a pipe, a link, a folder),
    // closed after writing or renamed in, in any spelling; an overflow; the watch's end.
    std::uint64_t changes() const { return changes_; }
    // Whether the watch vouches that nothing came since changes() was `mark`: the events
    // waiting now are read first; the folder must be watched, on a local disk file system
    // (whose every change sends a notification here), and its path must still lead to the
    // folder watched (a link or a parent folder changed under it sends nothing). Costs a
    // read and a stat. A path that leads to another folder now ends the watch (rewatch()
    // sets it up on the new one).
    bool unchangedSince(std::uint64_t mark);

signals:
    // A file of one of the names (as given) was closed after writing or renamed in.
    void arrived(const QString& name);
    // The kernel's event queue overflowed: events were lost, anything may have come.
    void overflowed();
    // The watch ended: the folder was deleted, moved away or unmounted.
    void lost();

private:
    void dropWatch();
    static bool localDiskFileSystem(const QString& folder);

    QString folder_;
    QStringList names_;
    int fd_ = -1;
    int wd_ = -1;
    int error_ = 0;
    std::uint64_t changes_ = 0;
    // The watched folder (device, inode) and whether changes to it all send notifications.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool local_ = false;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace wk::os
