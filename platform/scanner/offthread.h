#pragma once

// Scanner work (listing devices, acquiring) can take seconds and blocks in the device
// driver. It runs on a thread of its own while the user-interface thread keeps
// processing events, so the window repaints and stays usable meanwhile.

#include <chrono>
#include <functional>
#include <stdexcept>

namespace wk::scanner {

// Runs work on a new thread and returns when it has ended; an exception thrown by work
// is thrown again here. With an application object the calling thread processes events
// while it waits; without one it simply waits.
void runOffThread(const std::function<void()>& work);

// The work was asked to stop and did not end within its grace time: it has been left
// running on its own thread (a driver call that never returns).
class WorkAbandoned : public std::runtime_error {
public:
    WorkAbandoned();
};

// runOffThread with a watchdog: once stopRequested() says true (it is asked on the calling
// thread, at least every 100 ms), the work has 'grace' more to end; after that it is left
// running on a thread of its own and WorkAbandoned is thrown. An abandoned work outlives
// this call, so it must own everything it touches (by value or by shared pointer), never
// the caller's locals.
void runOffThread(std::function<void()> work, const std::function<bool()>& stopRequested,
                  std::chrono::milliseconds grace);

}  // namespace wk::scanner
