#pragma once

// Outside programs run while the user-interface thread keeps processing events, and
// bringing Watchkeep to the front before a window asks for the user. One implementation
// of each, shared by every window; pauses are the services' clock's.

#include "core/services.h"
#include "platform/os/programrunner.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace wk {

// Show states of the outside programs' windows (the Windows show-window values).
inline constexpr std::uint16_t kShowNormal = 5;
inline constexpr std::uint16_t kShowMinimised = 7;

// True when the services report a system whose version word reads 6.0; never so on Linux.
bool isWindows60(const Services& services);
// The test itself, on a legacy version word (major in the low byte, minor in the next).
bool isVersion60(std::uint32_t versionWord);

// Runs a Windows command line (see platform/os/programrunner.h) through the services'
// runner and waits for the program's end while events are processed. Returns 0 when the
// program ran and ended, otherwise the error code of the failed start. The program's own
// outcome goes to *outcome when given; 'environment' (NAME=value) is added to that one
// launch's environment. Once a quit has been requested no program is started and
// ECANCELED is returned. A quit requested while the program runs ends the wait at once,
// leaves the program running and throws ApplicationEnding, so the work in hand stops.
// showState goes to a Windows program's start; a native program's desktop decides.
std::uint32_t runAndWait(const Services& services, const QString& commandLine,
                         std::uint16_t showState, const QString& currentDirectory = {},
                         os::ProgramOutcome* outcome = nullptr,
                         const QStringList& environment = {});

// runAndWait for a program that may hang: the wait also ends when giveUp() says true
// (asked each time events have been processed, so let a timer fire when it should be
// asked), and the program is then stopped. *outcome then reads abandoned.
std::uint32_t runAndWaitOrStop(const Services& services, const QString& commandLine,
                               std::uint16_t showState, const QString& currentDirectory,
                               const std::function<bool()>& giveUp,
                               os::ProgramOutcome* outcome = nullptr);

// runAndWait, with "CMD /C " put before the command line on a system reporting 6.0.
std::uint32_t runAndWaitShell(const Services& services, const QString& commandLine,
                              std::uint16_t showState, const QString& currentDirectory = {},
                              os::ProgramOutcome* outcome = nullptr);

// Logs the first lines the program of a failed run wrote to standard error (for a Windows
// program, what Wine said), each as AREA + PROGRAM + " wrote: " + line, right after the
// caller's own failure line. Nothing when it wrote nothing.
void logErrorOutput(const Services& services, const QString& area, const QString& program,
                    const os::ProgramOutcome& outcome);

// Brings Watchkeep's active window (the modal window being shown, else the main window)
// to the front.
void bringProgramToFront();

}  // namespace wk
