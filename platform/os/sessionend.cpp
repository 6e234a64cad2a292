#include "platform/os/sessionend.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QDebug>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace wk::os {
namespace {

sigset_t makeSessionEndSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        sigaddset(&set, sig);
    }
    return set;
}

// A forked child (a library's helper process) must not inherit the held signals: it
// would then ignore the SIGTERM its parent library stops it with. Only async-signal-safe
// calls here.
void releaseInForkedChild() {
    pthread_sigmask(SIG_UNBLOCK, &sessionEndSignals(), nullptr);
}

}  // namespace

const sigset_t& sessionEndSignals() {
    static const sigset_t set = makeSessionEndSignals();
    return set;
}

void holdSessionEndSignals() {
    static const bool forkHandlerAdded = [] {
        return pthread_atfork(nullptr, nullptr, releaseInForkedChild) == 0;
    }();
    (void)forkHandlerAdded;
    pthread_sigmask(SIG_BLOCK, &sessionEndSignals(), nullptr);
}

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent) {
    // Normally held since the start of main; held here too so that at least this thread
    // never takes them the default way.
    holdSessionEndSignals();
    fd_ = ::signalfd(-1, &sessionEndSignals(), SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SessionEndWatcher::onSignal);
    } else {
        qWarning("watchkeep: the session's end cannot be watched (signalfd: %s)",
                 std::strerror(errno));
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { emit sessionEnding(); });
    }
}

SessionEndWatcher::~SessionEndWatcher() {
    // The signals stay held: one that comes after this point waits, unhandled, until the
    // program has ended on its own.
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void SessionEndWatcher::onSignal() {
    signalfd_siginfo info;
    bool any = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        any = true;
    }
    if (any) {
        emit sessionEnding();
    }
}

}  // namespace wk::os
