#pragma once

// Runs the outside programs the practice installs in the drop folder. A program is
// given by its Windows command line; here that line is split by the Windows rules, the
// program is looked up in the drop folder without regard to case, a Windows executable
// runs under wine with its arguments unchanged, and any other executable runs directly
// with drop-folder paths among its arguments turned into local paths. No shell is ever
// involved, so no text of a request can become a command.

#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>

namespace wk::os {

// True when the file at PATH is a Windows executable (it begins with "MZ").
bool isWindowsExecutable(const QString& path);

struct LaunchPlan {
    QString program;           // local executable that is started
    QStringList arguments;     // its arguments (argv[1..])
    QString workingDirectory;  // local folder; empty: the caller's
    bool underWine = false;
    // NAME=value entries set in the program's environment (over the inherited ones of
    // the same name) for this launch only; Watchkeep's own environment is not touched.
    QStringList environment;
};

// The start error of a Windows program when no wine is installed to run it.
inline constexpr int kWineMissing = ENOPKG;

// The wine that runs Windows programs here, from the search path; empty when there is
// none.
QString findWine();
// Whether the file at 'path' is a Windows program (it begins with "MZ").
bool isWindowsExecutable(const QString& path);
// The Windows programs directly in 'folder', by file name.
QStringList windowsProgramsIn(const QString& folder);
// What a start error means, for a log line: "Wine is not installed" for kWineMissing,
// otherwise the system's text for the error.
QString startErrorText(int error);

// Works out what runs for a Windows command line. Returns 0, or an errno value when
// nothing can run: ENOENT for a missing program, kWineMissing for a Windows program
// when no wine is installed, EACCES for a file that is neither a Windows executable nor executable
// here, EINVAL for an empty command line.
int planLaunch(const QString& commandLine, const QString& currentDirectory, LaunchPlan* plan);

struct ProgramOutcome {
    int startError = 0;      // errno of a failed start; 0 when the program ran
    int exitCode = 0;        // its exit code, when it ended normally
    bool crashed = false;    // ended by a signal
    bool abandoned = false;  // the wait was given up while the program still ran
    bool succeeded() const { return startError == 0 && !crashed && !abandoned && exitCode == 0; }
};

// Starts the plan and waits for the program's end while the user-interface thread keeps
// processing events. The end is seen from the process itself, never from its exit code.
// giveUp, when set, is asked after each batch of events; when it says true the wait
// ends at once and the program is left running, or is stopped (killed and reaped) when
// stopWhenGivenUp is set.
ProgramOutcome runPlan(const LaunchPlan& plan, const std::function<bool()>& giveUp = {},
                       bool stopWhenGivenUp = false);

// planLaunch followed by runPlan, with 'environment' as the plan's own entries.
ProgramOutcome runCommandLine(const QString& commandLine, const QString& currentDirectory,
                              const std::function<bool()>& giveUp = {},
                              bool stopWhenGivenUp = false, const QStringList& environment = {});

}  // namespace wk::os
