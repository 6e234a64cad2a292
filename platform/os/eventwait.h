#pragma once

// The one way the program waits on its user-interface thread: events keep being
// processed (timers, painting, input, device notifications) while the thread sleeps
// in the event dispatcher between them. Nothing here spins.

#include <functional>
#include <stdexcept>

namespace wk::os {

// Processes pending events once, then keeps processing events, sleeping until the next
// one arrives, until done() is true. done() must become true through an event (a timer,
// a socket notifier, a reply): whatever sets it has to wake the dispatcher.
// A request to quit the application does not end the wait.
void pumpEventsUntil(const std::function<bool()>& done);

// Waits ms milliseconds (at least one pass of event processing, also for ms <= 0).
void pumpEventsFor(int ms);

// A busy scope was opened on an object that is busy already.
class BusyError : public std::logic_error {
public:
    BusyError();
};

// Marks an object (a window, a device control) busy for the length of a piece of work
// during which events keep running: a wait, work on another thread, a dialog. Handlers
// processed meanwhile that would close the object or start the work again see the flag
// and refuse, or leave what they would do to atEnd, which runs once the flag is cleared.
// Scopes on one flag do not nest: opening one on a flag that is set throws BusyError, so
// ask the flag first where a refusal needs its own error.
class BusyScope {
public:
    explicit BusyScope(bool& flag, std::function<void()> atEnd = {});
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
    std::function<void()> atEnd_;
};

}  // namespace wk::os
