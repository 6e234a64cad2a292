#pragma once

// Waiting without blocking the user-interface thread: pauses, outside programs, and
// bringing Watchkeep to the front before a window asks for the user. One implementation
// of each, shared by every window.

#include "platform/os/programrunner.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace wk {

// Show states of the outside programs' windows (the Windows show-window values).
inline constexpr std::uint16_t kShowNormal = 5;
inline constexpr std::uint16_t kShowMinimised = 7;

// Pauses ms milliseconds while events keep being processed; at least one pass of event
// processing, also for ms <= 0. A request to quit does not shorten the pause.
void WaitWithMessages(std::int32_t ms);

// True on a system whose version word reads 6.0; never so on Linux.
bool IsWindows60();
// The test itself, on a legacy version word (major in the low byte, minor in the next).
bool isVersion60(std::uint32_t versionWord);
// Tests pretend to be another system.
void setReportedVersionWord(std::uint32_t versionWord);

// Runs a Windows command line (see platform/os/programrunner.h) and waits for the
// program's end while events are processed. Returns 0 when the program ran and ended,
// otherwise the error code of the failed start. The program's own outcome goes to
// *outcome when given. A quit of the application during the wait ends Watchkeep at once
// and leaves the program running; once a quit has been requested no program is started
// and ECANCELED is returned. showState is recorded; the desktop decides.
std::uint32_t RunAndWait(const QString& commandLine, std::uint16_t showState,
                         const QString& currentDirectory = {},
                         os::ProgramOutcome* outcome = nullptr);

// RunAndWait for a program that may hang: the wait also ends when giveUp() says true
// (asked each time events have been processed, so let a timer fire when it should be
// asked), and the program is then stopped. *outcome then reads abandoned. A quit of the
// application during the wait ends Watchkeep as RunAndWait does.
std::uint32_t RunAndWaitOrStop(const QString& commandLine, std::uint16_t showState,
                               const QString& currentDirectory, const std::function<bool()>& giveUp,
                               os::ProgramOutcome* outcome = nullptr);

// RunAndWait, with "CMD /C " put before the command line on a system reporting 6.0.
std::uint32_t RunAndWaitShell(const QString& commandLine, std::uint16_t showState,
                              const QString& currentDirectory = {},
                              os::ProgramOutcome* outcome = nullptr);

// Brings Watchkeep's active window (the modal window being shown, else the main window)
// to the front.
void BringProgramToFront();

// Every command line handed to RunAndWait, for tests and support tools.
void setProgramStartObserver(std::function<void(const QString& commandLine)> observer);

// The application is ending: the main window calls this when its close is allowed.
void requestQuit(int exitCode = 0);
bool quitRequested();
// Throws when a quit has been requested: the work in hand stops where it is, so nothing
// is done or logged after the application's tidy-up.
void checkStillRunning();
// Tests that close a main window start the next case afresh.
void clearQuitRequest();
// How the application's loops are told to end (QCoreApplication::exit by default); tests
// that must go on running after a quit set their own.
void setQuitAction(std::function<void(int exitCode)> action);

}  // namespace wk
