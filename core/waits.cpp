#include "core/waits.h"

#include "core/log.h"
#include "platform/os/commandline.h"
#include "platform/os/eventwait.h"

#include <unistd.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace wk {
namespace {

// Linux reports no Windows version: 0.0.
std::uint32_t gVersionWord = 0;
std::function<void(const QString&)> gStartObserver;
bool gQuitRequested = false;
int gQuitCode = 0;
std::function<void(int)> gQuitAction;

}  // namespace

void WaitWithMessages(std::int32_t ms) {
    os::pumpEventsFor(ms);
}

bool isVersion60(std::uint32_t versionWord) {
    const unsigned major = versionWord & 0xFF;
    const unsigned minor = (versionWord >> 8) & 0xFF;
    return QStringLiteral("%1.%2").arg(major).arg(minor) == QLatin1String("6.0");
}

void setReportedVersionWord(std::uint32_t versionWord) {
    gVersionWord = versionWord;
}

bool IsWindows60() {
    return isVersion60(gVersionWord);
}

namespace {

std::uint32_t runAndWait(const QString& commandLine, const QString& currentDirectory,
                         const std::function<bool()>& giveUp, os::ProgramOutcome* outcome) {
    if (gStartObserver) {
        gStartObserver(commandLine);
    }
    if (gQuitRequested) {
        // The application is ending and has tidied up: no program starts any more.
        if (outcome) {
            *outcome = os::ProgramOutcome{};
            outcome->startError = ECANCELED;
        }
        return ECANCELED;
    }
    const os::ProgramOutcome result = os::runCommandLine(
        commandLine, currentDirectory, [&giveUp] { return gQuitRequested || (giveUp && giveUp()); },
        /*stopWhenGivenUp=*/static_cast<bool>(giveUp));
    if (outcome) {
        *outcome = result;
    }
    if (result.startError == os::kWineMissing) {
        const QStringList words = os::splitWindowsCommandLine(commandLine);
        const QString program = words.isEmpty() ? commandLine : words.first();
        Log(QStringLiteral("Watchkeep - %1 could not be started - %2")
                .arg(program.section(QLatin1Char('\\'), -1),
                     os::startErrorText(result.startError)));
    }
    if (result.abandoned && gQuitRequested) {
        // The application was asked to end while the program ran: end now, leaving the
        // program to finish on its own. Its windows are still on the stack, so nothing is
        // torn down; the single-instance lock left behind is recognised as stale.
        std::fflush(nullptr);
        ::_exit(gQuitCode);
    }
    return static_cast<std::uint32_t>(result.startError);
}

}  // namespace

std::uint32_t RunAndWait(const QString& commandLine, std::uint16_t showState,
                         const QString& currentDirectory, os::ProgramOutcome* outcome) {
    Q_UNUSED(showState);
    return runAndWait(commandLine, currentDirectory, {}, outcome);
}

std::uint32_t RunAndWaitOrStop(const QString& commandLine, std::uint16_t showState,
                               const QString& currentDirectory, const std::function<bool()>& giveUp,
                               os::ProgramOutcome* outcome) {
    Q_UNUSED(showState);
    return runAndWait(commandLine, currentDirectory, giveUp, outcome);
}

std::uint32_t RunAndWaitShell(const QString& commandLine, std::uint16_t showState,
                              const QString& currentDirectory, os::ProgramOutcome* outcome) {
    const QString line = IsWindows60() ? QStringLiteral("CMD /C ") + commandLine : commandLine;
    return RunAndWait(line, showState, currentDirectory, outcome);
}

void BringProgramToFront() {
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

void setProgramStartObserver(std::function<void(const QString&)> observer) {
    gStartObserver = std::move(observer);
}

void requestQuit(int exitCode) {
    gQuitRequested = true;
    gQuitCode = exitCode;
    if (gQuitAction) {
        gQuitAction(exitCode);
    } else {
        QCoreApplication::exit(exitCode);
    }
}

void setQuitAction(std::function<void(int)> action) {
    gQuitAction = std::move(action);
}

bool quitRequested() {
    return gQuitRequested;
}

void checkStillRunning() {
    if (gQuitRequested) {
        throw std::runtime_error("the application is ending");
    }
}

void clearQuitRequest() {
    gQuitRequested = false;
    gQuitCode = 0;
}

}  // namespace wk
