#pragma once

// Runs a window's event handler so that a failure escaping it does not unwind through Qt's
// event loop: it is recorded in the crash log under the handler's name, written to the
// activity log and (for what the user did) shown to the user, and the window goes on.

#include "core/services.h"

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace wk {

// Whether a failure is also shown. A handler run by a timer only logs: a message box
// there would be followed by one more at every tick while it is up.
enum class Telling { LogAndShow, LogOnly };

// Runs 'handler'. An exception that escapes it is recorded in the crash log as escaping
// from 'name', logged as "<area> - ERROR - <userText> - <reason>" and, with
// Telling::LogAndShow, shown over 'window' as the warning "<userText>: <reason>." (the
// reason is the exception's message). Work stopped because the application is ending is
// let go without a word.
void runHandler(const Services& services, QWidget* window, const char* name, const QString& area,
                const QString& userText, const std::function<void()>& handler,
                Telling telling = Telling::LogAndShow);

// Connects 'signal' of 'sender' to the member 'handler' of 'window', run by runHandler.
// 'services' is the window's own (it lives as long as the window).
template <typename Window, typename Sender, typename Signal>
QMetaObject::Connection connectHandler(const Services& services, Sender* sender, Signal signal,
                                       Window* window, void (Window::*handler)(), const char* name,
                                       const QString& area, const QString& userText,
                                       Telling telling = Telling::LogAndShow) {
    return QObject::connect(sender, signal, window,
                            [&services, window, handler, name, area, userText, telling] {
                                runHandler(
                                    services, window, name, area, userText,
                                    [window, handler] { (window->*handler)(); }, telling);
                            });
}

}  // namespace wk
