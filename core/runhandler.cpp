/*
 * Sorts what a window's handler throws by type and reports it to the crash log, the activity log
 * and, if asked, the user.
 */
#include "core/runhandler.h"

#include "platform/os/crashlog.h"

#include <exception>

namespace wk {

void runHandler(const Services& services, QWidget* window, const char* name, const QString& area,
                const QString& userText, const std::function<void()>& handler, Telling telling) {
    // ApplicationEnding is itself a std::exception, so its clause must come first, or an ordinary
    // quit would be reported as a failure.
    try {
        handler();
    } catch (const ApplicationEnding&) {
        // The application's loops have been told to end; nothing more is said or done.
    } catch (const std::exception& e) {
        os::recordCurrentException(QString::fromLatin1(name));
        const QString reason = QString::fromUtf8(e.what());
        // One arg() call fills all the places at once, so a %1 inside the reason stays as it is.
        services.log(QStringLiteral("%1 - ERROR - %2 - %3").arg(area, userText, reason));
        if (telling == Telling::LogAndShow) {
            services.prompts->warn(window, QStringLiteral("%1: %2.").arg(userText, reason));
        }
    } catch (...) {
        os::recordCurrentException(QString::fromLatin1(name));
        services.log(QStringLiteral("%1 - ERROR - %2 - an unexpected failure").arg(area, userText));
        if (telling == Telling::LogAndShow) {
            services.prompts->warn(window, userText + QLatin1Char('.'));
        }
    }
}

}  // namespace wk
