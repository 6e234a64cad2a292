#include "core/runhandler.h"

#include "core/log.h"
#include "platform/os/crashlog.h"
#include "platform/ui/prompts.h"

#include <exception>

namespace wk {

void runHandler(QWidget* window, const char* name, const QString& area, const QString& userText,
                const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        os::recordCurrentException(QString::fromLatin1(name));
        const QString reason = QString::fromUtf8(e.what());
        Log(QStringLiteral("%1 - ERROR - %2 - %3").arg(area, userText, reason));
        ui::warn(window, QStringLiteral("%1: %2.").arg(userText, reason));
    }
}

}  // namespace wk
