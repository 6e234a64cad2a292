#pragma once

// Scanner work (listing devices, acquiring) can take seconds and blocks in the device
// driver. It runs on a thread of its own while the user-interface thread keeps
// processing events, so the window repaints and stays usable meanwhile.

#include <functional>

namespace wk::scanner {

// Runs work on a new thread and returns when it has ended; an exception thrown by work
// is thrown again here. With an application object the calling thread processes events
// while it waits; without one it simply waits.
void runOffThread(const std::function<void()>& work);

}  // namespace wk::scanner
