#include "core/waits.h"

#include "core/log.h"
#include "platform/os/commandline.h"
#include "platform/os/eventwait.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cerrno>

namespace wk {

bool isVersion60(std::uint32_t versionWord) {
    const unsigned major = versionWord & 0xFF;
    const unsigned minor = (versionWord >> 8) & 0xFF;
    return QStringLiteral("%1.%2").arg(major).arg(minor) == QLatin1String("6.0");
}

bool isWindows60(const Services& services) {
    return isVersion60(services.versionWord);
}

namespace {

std::uint32_t run(const Services& services, ProgramRun launch, os::ProgramOutcome* outcome) {
    Lifetime& lifetime = *services.lifetime;
    if (lifetime.quitRequested()) {
        // The application is ending and has tidied up: no program starts any more.
        if (outcome) {
            *outcome = os::ProgramOutcome{};
            outcome->startError = ECANCELED;
        }
        return ECANCELED;
    }
    const bool stopWhenGivenUp = static_cast<bool>(launch.giveUp);
    launch.giveUp = [&lifetime, giveUp = std::move(launch.giveUp)] {
        return lifetime.quitRequested() || (giveUp && giveUp());
    };
    launch.stopWhenGivenUp = stopWhenGivenUp;
    const QString commandLine = launch.commandLine;
    const os::ProgramOutcome result = services.programs->run(launch);
    if (outcome) {
        *outcome = result;
    }
    if (result.startError == os::kWineMissing) {
        const QStringList words = os::splitWindowsCommandLine(commandLine);
        const QString program = words.isEmpty() ? commandLine : words.first();
        services.log(QStringLiteral("Watchkeep - %1 could not be started - %2")
                         .arg(program.section(QLatin1Char('\\'), -1),
                              os::startErrorText(result.startError)));
    }
    if (result.abandoned && lifetime.quitRequested()) {
        // The application was asked to end while the program ran: the program is left to
        // finish on its own and the work that waited for it stops here.
        throw ApplicationEnding();
    }
    return static_cast<std::uint32_t>(result.startError);
}

}  // namespace

std::uint32_t runAndWait(const Services& services, const QString& commandLine,
                         std::uint16_t showState, const QString& currentDirectory,
                         os::ProgramOutcome* outcome, const QStringList& environment) {
    return run(services, {commandLine, currentDirectory, {}, false, environment, showState},
               outcome);
}

std::uint32_t runAndWaitOrStop(const Services& services, const QString& commandLine,
                               std::uint16_t showState, const QString& currentDirectory,
                               const std::function<bool()>& giveUp, os::ProgramOutcome* outcome) {
    return run(services, {commandLine, currentDirectory, giveUp, true, {}, showState}, outcome);
}

std::uint32_t runAndWaitShell(const Services& services, const QString& commandLine,
                              std::uint16_t showState, const QString& currentDirectory,
                              os::ProgramOutcome* outcome) {
    const QString line =
        isWindows60(services) ? QStringLiteral("CMD /C ") + commandLine : commandLine;
    return runAndWait(services, line, showState, currentDirectory, outcome);
}

void logErrorOutput(const Services& services, const QString& area, const QString& program,
                    const os::ProgramOutcome& outcome) {
    for (const QString& line : outcome.errorLines) {
        services.log(area + program + QStringLiteral(" wrote: ") + line);
    }
}

void bringProgramToFront() {
    // A window calls this while it is being shown: it is visible and modal already, but Qt
    // makes it the active modal window only afterwards.
    QWidget* window = QApplication::activeModalWidget();
    if (!window) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isModal() && w->isWindow()) {
                window = w;
            }
        }
    }
    if (!window) {
        window = QApplication::activeWindow();
    }
    if (!window || !window->isVisible()) {
        return;
    }
    window->raise();
    window->activateWindow();
    // Once more when the window system has it on screen (it may not be mapped yet).
    QTimer::singleShot(0, window, [window] {
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    });
}

}  // namespace wk
