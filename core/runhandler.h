#pragma once

// Runs a window's event handler so that a failure escaping it does not unwind through Qt's
// event loop: it is recorded in the crash log under the handler's name, written to the
// activity log and shown to the user, and the window goes on.

#include "core/services.h"

#include <QString>
#include <functional>

class QWidget;

namespace wk {

// Runs 'handler'. An exception that escapes it is recorded in the crash log as escaping
// from 'name', logged as "<area> - ERROR - <userText> - <reason>" and shown over 'window'
// as the warning "<userText>: <reason>." (the reason is the exception's message). Work
// stopped because the application is ending is let go without a word.
void runHandler(const Services& services, QWidget* window, const char* name, const QString& area,
                const QString& userText, const std::function<void()>& handler);

}  // namespace wk
