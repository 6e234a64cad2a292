#pragma once

// Runs the outside programs the practice installs in the drop folder. A program is
// given by its Windows command line; here that line is split by the Windows rules and the
// program is looked up in the drop folder without regard to case. A Windows executable
// runs under wine through the Windows launcher wk-winlaunch.exe, which starts it with
// exactly that command line and working folder (handed over as hexadecimal UTF-16, so
// the session's locale cannot change a character); any other executable runs directly
// with drop-folder paths among its arguments turned into local paths. No shell is ever
// involved, so no text of a request can become a command.

#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdint>
#include <functional>

namespace wk::os {

struct LaunchPlan {
    QString program;           // local executable that is started
    QStringList arguments;     // its arguments (argv[1..])
    QString workingDirectory;  // local folder; empty: the caller's
    bool underWine = false;
    // NAME=value entries set in the program's environment (over the inherited ones of
    // the same name) for this launch only; Watchkeep's own environment is not touched.
    QStringList environment;
};

// The show state a Windows program is started with when the caller names none.
inline constexpr std::uint16_t kDefaultShowState = 5;

// The start error of a Windows program when no wine is installed to run it.
inline constexpr int kWineMissing = ENOPKG;

// The wine that runs Windows programs here, from the search path; empty when there is
// none.
QString findWine();
// The Windows launcher that gives a Windows program its exact command line: the
// installed one beside Watchkeep's programs, else the one of the build; empty when
// neither exists (Windows programs then get the line Wine makes of their arguments).
QString wineLauncher();
// The launcher's arguments for a Windows command line and working folder: the line and
// the folder as hexadecimal UTF-16LE ("-" for no folder), then the show state.
QStringList launcherArguments(const QString& commandLine, const QString& windowsFolder,
                              std::uint16_t showState);
// The Wine prefix whose C: drive holds the drop folder (".../drive_c/corbeck", any case);
// empty when the folder lies in no prefix.
QString winePrefixOfDropFolder();
// Whether the file at 'path' is a Windows program (it begins with "MZ").
bool isWindowsExecutable(const QString& path);
// What a Windows program is built for, from its PE header.
enum class WindowsMachine { NotPe, X86, X64, Other };
WindowsMachine windowsMachineOf(const QString& path);
// Whether the installed Wine runs 32-bit Windows programs (Debian's wine32, or a Wine
// with its 32-bit loader beside the 64-bit one).
bool wineRuns32Bit();
// The Windows programs directly in 'folder', by file name.
QStringList windowsProgramsIn(const QString& folder);
// What a start error means, for a log line: "Wine is not installed" for kWineMissing,
// otherwise the system's text for the error.
QString startErrorText(int error);

// Works out what runs for a Windows command line. Returns 0, or an errno value when
// nothing can run: ENOENT for a missing program, kWineMissing for a Windows program
// when no wine is installed, EACCES for a file that is neither a Windows executable nor executable
// here, EINVAL for an empty command line.
// A Windows program runs in the prefix that holds the drop folder (so that its c:\corbeck
// is the drop folder) with Wine's "fixme" messages off unless WINEDEBUG says otherwise.
int planLaunch(const QString& commandLine, const QString& currentDirectory, LaunchPlan* plan,
               std::uint16_t showState = kDefaultShowState);

struct ProgramOutcome {
    int startError = 0;      // errno of a failed start; 0 when the program ran
    int exitCode = 0;        // its exit code, when it ended normally
    bool crashed = false;    // ended by a signal
    bool abandoned = false;  // the wait was given up while the program still ran
    // The first lines the program (or Wine, for a Windows program) wrote to standard
    // error, printable and capped, for the log beside a failure line. Everything it
    // wrote also goes on to Watchkeep's own standard error.
    QStringList errorLines;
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
                              bool stopWhenGivenUp = false, const QStringList& environment = {},
                              std::uint16_t showState = kDefaultShowState);

// The first lines of what a program wrote to standard error: at most kErrorLines lines
// that hold more than blanks, each cut to kErrorLineLength characters, control
// characters and undecodable bytes shown as '?'.
inline constexpr int kErrorLines = 5;
inline constexpr int kErrorLineLength = 200;
QStringList firstErrorLines(const QByteArray& output);

}  // namespace wk::os
