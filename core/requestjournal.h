#pragma once

// Requests being served by a window are kept aside until the window is gone. A window
// takes (reads and deletes) its request when it shows; should the program end under it
// (the window system failing, a crash, the power), the request would be lost and the
// practice system would wait for a result for ever. What was kept is put back into the
// drop folder at the next start, after the tidy-up, and served again.

#include <QString>
#include <QStringList>

namespace wk {

// Keeps a copy of the drop folder's request 'name' (nothing when it is not there).
void keepRequestInService(const QString& name);
// The request's window is gone: its copy is dropped.
void releaseRequestInService(const QString& name);
// Puts back every request kept by an earlier run that ended while serving it, unless the
// drop folder holds a newer one of that name; logs each. Returns the names put back.
QStringList putBackInterruptedRequests();

// Where the copies are kept (a folder of the user's own).
QString requestJournalFolder();

}  // namespace wk
