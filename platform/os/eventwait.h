#pragma once

// The one way the program waits on its user-interface thread: events keep being
// processed (timers, painting, input, device notifications) while the thread sleeps
// in the event dispatcher between them. Nothing here spins.

#include <functional>

namespace wk::os {

// Processes pending events once, then keeps processing events, sleeping until the next
// one arrives, until done() is true. done() must become true through an event (a timer,
// a socket notifier, a reply): whatever sets it has to wake the dispatcher.
// A request to quit the application does not end the wait.
void pumpEventsUntil(const std::function<bool()>& done);

// Waits ms milliseconds (at least one pass of event processing, also for ms <= 0).
void pumpEventsFor(int ms);

}  // namespace wk::os
