#pragma once

// The end of the user's session, as Windows announces it with its end-session messages:
// here a SIGTERM (or SIGHUP, SIGINT) sent to the program, or the session manager's request
// to save and quit. The signal is turned into a Qt signal on the user-interface thread.
//
// The three signals are held back (blocked) in every thread of the program for the whole
// run and read from a signalfd, so nothing a library does to their dispositions (SANE's
// backends put SIGTERM back to its default when a scan starts) can end the program
// without its tidy-up: holdSessionEndSignals() must run first in main, before any thread
// exists, so that every thread started afterwards inherits the held mask.

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace wk::os {

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread (and so in every thread started
// from it afterwards). A child made by fork() gets them back unblocked; programs started
// by the program runner get a clean mask and default dispositions of their own.
void holdSessionEndSignals();

// The session-end signals, as a set.
const sigset_t& sessionEndSignals();

class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject* parent = nullptr);
    ~SessionEndWatcher() override;

    // False when the signals cannot be read (no signalfd): the session's end then only
    // comes from the session manager.
    bool watching() const { return fd_ >= 0; }

signals:
    void sessionEnding();

private:
    void onSignal();
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace wk::os
