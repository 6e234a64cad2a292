#pragma once

// The crash log "Watchkeep.Log" in the drop folder. An exception that escapes an event
// handler is recorded with its type, its message and the call stack of the place it was
// thrown from, and the program goes on. A fatal signal (a crash) leaves a record with the
// stack of the crash before the program ends as the signal demands.

#include <QString>
#include <exception>

namespace wk::os {

// Installs the fatal-signal handlers and the terminate handler, writing to crashLogPath.
void installCrashLog(const QString& crashLogPath);

// The path in use (empty before installCrashLog).
QString crashLogPath();

// Records the exception currently being handled: call it inside a catch block. 'where'
// names the handler it escaped from.
void recordCurrentException(const QString& where);

// The call stack captured when the most recent exception on this thread was thrown, as
// readable lines (demangled where possible).
QString lastThrowStack();

}  // namespace wk::os
