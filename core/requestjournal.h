#pragma once

// Requests being served by a window are kept aside until the window is gone. A window
// takes (reads and deletes) its request when it shows; should the program end under it
// (the window system failing, a crash, the power), the request would be lost and the
// practice system would wait for a result for ever. What was kept is put back into the
// drop folder at the next start, after the tidy-up, and served again.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace wk {

// Keeps a copy of the drop folder's request 'name' (nothing when it is not there).
void keepRequestInService(const QString& name);
// How the window serving a request went.
enum class WindowGone {
    Closed,        // it ended its work (with or without a result): the copy is dropped
    SessionEnded,  // the end of the session took it down: the copy stays for the next start
};
// The request's window is gone: its copy is dropped, or kept when the end of the session
// took the window down, so that the next start serves the request again.
void releaseRequestInService(const QString& name, WindowGone how = WindowGone::Closed);
// The session ends: logs each request still in service (their windows are about to be
// taken down, their copies kept). Returns their names.
QStringList noteRequestsInServiceAtSessionEnd();
// Puts back every request kept by an earlier run that ended while serving it, unless the
// drop folder holds a newer one of that name; logs each. Returns the names put back.
QStringList putBackInterruptedRequests();

// Where the copies are kept (a folder of the user's own).
QString requestJournalFolder();

// A window's factory whose request is kept aside from the window's creation until it is
// gone. 'sessionEnding' tells, when the window goes, whether the session's end took it
// down.
template <typename Make>
auto keptWhileServed(const char* request, Make make, std::function<bool()> sessionEnding) {
    return [name = QString::fromLatin1(request), make,
            sessionEnding = std::move(sessionEnding)](auto&&... args) {
        keepRequestInService(name);
        try {
            auto window = make(std::forward<decltype(args)>(args)...);
            if (window) {
                QObject::connect(window.get(), &QObject::destroyed, [name, sessionEnding] {
                    releaseRequestInService(name, sessionEnding && sessionEnding()
                                                      ? WindowGone::SessionEnded
                                                      : WindowGone::Closed);
                });
            } else {
                releaseRequestInService(name);
            }
            return window;
        } catch (...) {
            releaseRequestInService(name);
            throw;
        }
    };
}

}  // namespace wk
