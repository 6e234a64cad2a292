/*
 * Turns a Windows command line into a local process and waits for its end. planLaunch settles what
 * to start and fills a LaunchPlan without starting anything; runPlan spawns it, processes events
 * until the process has ended or the caller gives up, then reads the standard error it left in a
 * memory file. Failures of both stages meet in startError as errno values, including those the
 * Windows launcher can report only as text. The helpers around them look for Wine, its launcher
 * and its prefix, and tell executables apart by their first bytes.
 */
#include "platform/os/programrunner.h"

#include "platform/os/commandline.h"
#include "platform/os/dropfolder.h"
#include "platform/os/eventwait.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace wk::os {
namespace {

// A mapped Windows path wins, then anything with a slash is taken as it stands. A bare name found
// nowhere still yields its drop folder path, so planLaunch has a definite path to test and refuse.
QString resolveProgram(const QString& program) {
    bool mapped = false;
    const QString local = localFromWindowsPath(program, &mapped);
    if (mapped) {
        return local;
    }
    if (program.contains(QLatin1Char('/'))) {
        return program;
    }
    // A bare name: the drop folder first (where the practice installs its programs),
    // then the search path.
    if (dropFileExists(program)) {
        return dropPath(program);
    }
    const QString found = QStandardPaths::findExecutable(program);
    return found.isEmpty() ? dropPath(program) : found;
}

// The launcher's report of a start that failed, and what the Windows error means here.
const QByteArray kLaunchFailed = "wk-winlaunch: start failed: error ";

// Folds Windows error codes into errno values so that startErrorText can describe them: 193, for
// instance, becomes ENOEXEC. An unlisted code becomes EIO, and so does the 0 that text without a
// number converts to.
int startErrorFromWindows(unsigned long error) {
    switch (error) {
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return ENOENT;
        case 5:  // ERROR_ACCESS_DENIED
            return EACCES;
        case 11:   // ERROR_BAD_FORMAT
        case 193:  // ERROR_BAD_EXE_FORMAT
        case 216:  // ERROR_EXE_MACHINE_TYPE_MISMATCH
            return ENOEXEC;
        default:
            return EIO;
    }
}

// The low byte goes first, so "A" (U+0041) becomes "4100". A character outside the basic plane
// goes over as its two surrogates.
QString hexUtf16(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    return QString::fromLatin1(bytes.toHex());
}

// A local folder as Wine names it: Z: is the root of the file system in every prefix.
QString windowsFolderFor(const QString& folder) {
    // An empty folder must stay empty here, since launcherArguments turns only an empty one into
    // "-". A local path such as /srv/data becomes Z:\srv\data.
    if (!folder.startsWith(QLatin1Char('/'))) {
        return folder;
    }
    QString windows = QStringLiteral("Z:") + folder;
    windows.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return windows;
}

// Reads what a program wrote to its standard error (kept in the file at fd), passes it on
// to Watchkeep's own standard error and returns its beginning.
QByteArray readErrorOutput(int fd) {
    // The two limits count separately: the first 16 KiB are returned for parsing, the first 256
    // KiB are passed on.
    constexpr qsizetype kKept = 16 * 1024;
    constexpr qsizetype kPassedOn = 256 * 1024;
    QByteArray kept;
    char buffer[8192];
    qsizetype total = 0;
    off_t offset = 0;
    for (;;) {
        // The child writes through a duplicate of this descriptor and so shares its file position,
        // which stands at the end of the output by now. pread with an offset of its own starts at
        // the beginning and leaves that position alone.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) {
            break;
        }
        offset += n;
        if (kept.size() < kKept) {
            kept.append(buffer, std::min<qsizetype>(n, kKept - kept.size()));
        }
        if (total < kPassedOn) {
            const qsizetype part = std::min<qsizetype>(n, kPassedOn - total);
            qsizetype written = 0;
            while (written < part) {
                const ssize_t w = ::write(STDERR_FILENO, buffer + written, part - written);
                if (w <= 0) {
                    break;
                }
                written += w;
            }
        }
        total += n;
    }
    return kept;
}

// A failure here is no error for runPlan, which then falls back to its timer; the ENOSYS branch
// serves builds whose headers do not know the call.
int openProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

bool isWindowsExecutable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return file.read(2) == "MZ";
}

WindowsMachine windowsMachineOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return WindowsMachine::NotPe;
    }
    // The last four of these 64 bytes hold the position of the PE header, lowest byte first: 80 00
    // 00 00 means offset 128.
    const QByteArray dos = file.read(64);
    if (dos.size() < 64 || !dos.startsWith("MZ")) {
        return WindowsMachine::NotPe;
    }
    const quint32 peOffset = quint8(dos[60]) | quint8(dos[61]) << 8 | quint8(dos[62]) << 16 |
                             quint32(quint8(dos[63])) << 24;
    if (!file.seek(peOffset)) {
        return WindowsMachine::NotPe;
    }
    const QByteArray pe = file.read(6);
    // A seek past the end of the file can succeed, so it is the length check that catches an
    // offset pointing outside it. The signature is given with its length because it contains zero
    // bytes.
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4))) {
        return WindowsMachine::NotPe;
    }
    const quint16 machine = quint8(pe[4]) | quint8(pe[5]) << 8;
    switch (machine) {
        case 0x014C:
            return WindowsMachine::X86;
        case 0x8664:
            return WindowsMachine::X64;
        default:
            return WindowsMachine::Other;
    }
}

bool wineRuns32Bit() {
    QStringList loaders{QStringLiteral("/usr/lib/wine/wine")};
    const QString wine = findWine();
    if (!wine.isEmpty()) {
        // Links are followed first, because the loader lies beside the real program and not beside
        // a link to it in the search path.
        const QString dir = QFileInfo(QFileInfo(wine).canonicalFilePath()).absolutePath();
        loaders.append(dir + QStringLiteral("/wine"));
    }
    // The literal below is in two pieces because "\x7fELF" in one would take the E as a further
    // hexadecimal digit.
    for (const QString& loader : loaders) {
        QFile file(loader);
        // A 32-bit ELF loader (class 1), not a script in front of the 64-bit one.
        if (file.open(QIODevice::ReadOnly) && file.read(5) == QByteArray("\x7f"
                                                                         "ELF\x01")) {
            return true;
        }
    }
    return false;
}

QString findWine() {
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

QString wineLauncher() {
    const QString name = QStringLiteral("wk-winlaunch.exe");
    QStringList candidates;
    // applicationDirPath() needs the application object; without one, only the paths set at build
    // time are tried.
    if (QCoreApplication::instance()) {
        candidates.append(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/../lib/watchkeep/") + name);
    }
#ifdef WATCHKEEP_WINLAUNCH_INSTALLED
    candidates.append(QStringLiteral(WATCHKEEP_WINLAUNCH_INSTALLED));
#endif
#ifdef WATCHKEEP_WINLAUNCH_BUILT
    candidates.append(QStringLiteral(WATCHKEEP_WINLAUNCH_BUILT));
#endif
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

// Hexadecimal digits hold no blanks, quotes or backslashes, so each value stays one argument
// however Wine joins them again. "-" is no hexadecimal text and cannot be mistaken for a folder.
QStringList launcherArguments(const QString& commandLine, const QString& windowsFolder,
                              std::uint16_t showState) {
    return {hexUtf16(commandLine),
            windowsFolder.isEmpty() ? QStringLiteral("-") : hexUtf16(windowsFolder),
            QString::number(showState)};
}

QString winePrefixOfDropFolder() {
    const QString root = dropFolderRoot();
    const QString tail = QStringLiteral("/drive_c/corbeck");
    // A root that is nothing but the tail would leave an empty prefix, so it is refused.
    // "/home/u/.wine/drive_c/corbeck" gives "/home/u/.wine".
    if (!root.endsWith(tail, Qt::CaseInsensitive) || root.size() == tail.size()) {
        return {};
    }
    return root.chopped(tail.size());
}

QStringList firstErrorLines(const QByteArray& output) {
    QStringList lines;
    for (QByteArray raw : output.split('\n')) {
        // Counts the lines kept, not those read, so blank lines do not use up the limit.
        if (lines.size() == kErrorLines) {
            break;
        }
        // A Windows program's text-mode "\r\n" comes out as "\r\r\n".
        while (raw.endsWith('\r')) {
            raw.chop(1);
        }
        QString line = QString::fromUtf8(raw);
        for (QChar& c : line) {
            if (!c.isPrint() || c == QChar::ReplacementCharacter) {
                c = QLatin1Char('?');
            }
        }
        line = line.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        lines.append(line.left(kErrorLineLength));
    }
    return lines;
}

QStringList windowsProgramsIn(const QString& folder) {
    QStringList programs;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        // The content decides, not the name: a program without an .exe ending is listed too.
        if (isWindowsExecutable(dir.filePath(name))) {
            programs.append(name);
        }
    }
    return programs;
}

QString startErrorText(int error) {
    // Must come before strerror, whose text for ENOPKG speaks of a package and not of Wine.
    if (error == kWineMissing) {
        return QStringLiteral("Wine is not installed");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

// The plan is written only on success; after an error the caller's plan still holds what it held
// before.
int planLaunch(const QString& commandLine, const QString& currentDirectory, LaunchPlan* plan,
               std::uint16_t showState) {
    const QStringList args = splitWindowsCommandLine(commandLine);
    if (args.isEmpty() || args.first().isEmpty()) {
        return EINVAL;
    }
    LaunchPlan result;
    const QString program = resolveProgram(args.first());
    const QFileInfo info(program);
    if (!info.exists() || info.isDir()) {
        return ENOENT;
    }
    if (!currentDirectory.isEmpty()) {
        result.workingDirectory = localFromWindowsPath(currentDirectory);
    }
    if (isWindowsExecutable(program)) {
        const QString wine = findWine();
        if (wine.isEmpty()) {
            return kWineMissing;
        }
        result.underWine = true;
        result.program = wine;
        const QString launcher = wineLauncher();
        if (launcher.isEmpty()) {
            // Without the launcher there is no way to hand over the show state, and the arguments
            // go separately instead of as the original line.
            result.arguments = QStringList{program} + args.mid(1);
        } else {
            // The command line goes over untouched, program name included; the resolved local path
            // served only for the checks above.
            result.arguments =
                QStringList{launcher} +
                launcherArguments(commandLine, windowsFolderFor(currentDirectory), showState);
        }
        // With no prefix found, nothing is set and an inherited WINEPREFIX stays in force.
        const QString prefix = winePrefixOfDropFolder();
        if (!prefix.isEmpty()) {
            result.environment.append(QStringLiteral("WINEPREFIX=") + prefix);
        }
        if (!qEnvironmentVariableIsSet("WINEDEBUG")) {
            result.environment.append(QStringLiteral("WINEDEBUG=fixme-all"));
        }
    } else {
        // The execute permission matters only here: a Windows program is merely read by Wine, so
        // it gets by without.
        if (!info.isExecutable()) {
            return EACCES;
        }
        result.program = program;
        for (const QString& arg : args.mid(1)) {
            result.arguments.append(localFromWindowsPath(arg));
        }
    }
    *plan = result;
    return 0;
}

ProgramOutcome runPlan(const LaunchPlan& plan, const std::function<bool()>& giveUp,
                       bool stopWhenGivenUp) {
    ProgramOutcome outcome;

    std::vector<QByteArray> argBytes;
    argBytes.push_back(QFile::encodeName(plan.program));
    for (const QString& arg : plan.arguments) {
        argBytes.push_back(arg.toUtf8());
    }
    std::vector<char*> argv;
    // The pointers lead into argBytes, which must therefore be complete by now and stay unchanged
    // until the spawn. The same holds for envBytes further down.
    for (QByteArray& b : argBytes) {
        argv.push_back(b.data());
    }
    argv.push_back(nullptr);

    // What the program writes to standard error is kept in a file in memory: it is read
    // once the program has ended, and no writer can ever block on it (Wine leaves a
    // server behind that keeps the descriptor).
    const int errorFd = ::memfd_create("watchkeep-program-stderr", MFD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorFd >= 0) {
        // The duplicate made in the child is not close-on-exec, while errorFd itself closes at
        // exec. When no memory file could be made, the child simply inherits Watchkeep's standard
        // error.
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    }
    const QByteArray cwd = QFile::encodeName(plan.workingDirectory);
    if (!plan.workingDirectory.isEmpty()) {
        // A folder that cannot be entered makes the spawn fail, and its error ends up in
        // startError.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec. Without the empty mask and the default actions,
    // a program started from a thread that holds SIGTERM would not react to it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The inherited environment with this launch's own entries over it.
    std::vector<QByteArray> own;
    for (const QString& entry : plan.environment) {
        own.push_back(entry.toUtf8());
    }
    std::vector<QByteArray> envBytes;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        // The "=" belongs to the compared name, so that an own entry "PATHEXT=..." does not push
        // out an inherited "PATH=...".
        const QByteArray name = entry.left(entry.indexOf('=') + 1);
        const bool replaced =
            std::any_of(own.cbegin(), own.cend(),
                        [&name](const QByteArray& mine) { return mine.startsWith(name); });
        if (!replaced) {
            envBytes.push_back(entry);
        }
    }
    envBytes.insert(envBytes.end(), own.cbegin(), own.cend());
    std::vector<char*> envp;
    for (QByteArray& b : envBytes) {
        envp.push_back(b.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn does not search PATH, so the plan must name a path, and it returns its error
    // instead of setting errno.
    const int rc =
        posix_spawn(&pid, argBytes.front().constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (errorFd >= 0) {
            ::close(errorFd);
        }
        outcome.startError = rc;
        return outcome;
    }

    bool ended = false;
    int status = 0;
    // Once the child is reaped its pid may be given to another process, so the flag keeps waitpid
    // from being called again. ECHILD counts as ended too, because no later call could bring a
    // status.
    auto reap = [&] {
        if (ended) {
            return;
        }
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            ended = true;
        }
    };

    // The process's own end wakes the wait: a pidfd becomes readable when it exits.
    // Where the kernel has none, a 10 ms timer looks instead.
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poll;
    const int pidfd = openProcessFd(pid);
    if (pidfd >= 0) {
        notifier = std::make_unique<QSocketNotifier>(pidfd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), reap);
    } else {
        poll = std::make_unique<QTimer>();
        QObject::connect(poll.get(), &QTimer::timeout, poll.get(), reap);
        poll->start(10);
    }
    // A short program may be over already, so one look is taken before waiting.
    reap();
    pumpEventsUntil([&] {
        // Tested before giveUp, so a program known to have ended is not reported as abandoned.
        if (ended) {
            return true;
        }
        if (giveUp && giveUp()) {
            outcome.abandoned = true;
            return true;
        }
        return false;
    });
    // The notifier has to go before its descriptor is closed, or Qt would go on watching a number
    // that is closed or already reused.
    notifier.reset();
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    // SIGKILL cannot be caught, so the blocking wait can follow directly, and it leaves no zombie.
    // ended stays false: the outcome says abandoned, not crashed.
    if (outcome.abandoned && stopWhenGivenUp && !ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (ended) {
        if (WIFEXITED(status)) {
            outcome.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.crashed = true;
            // The shell's convention: a program killed by SIGKILL (9) gives 137.
            outcome.exitCode = 128 + WTERMSIG(status);
        }
    }
    // An abandoned program may still be writing; only what is there by now is read. Closing this
    // descriptor does not disturb the program's own copy.
    if (errorFd >= 0) {
        const QByteArray output = readErrorOutput(errorFd);
        ::close(errorFd);
        outcome.errorLines = firstErrorLines(output);
        // 255 alone proves nothing, as a program may end with it itself. Only together with the
        // launcher's message is it taken as a failed start.
        if (plan.underWine && outcome.exitCode == 255) {
            const qsizetype at = output.indexOf(kLaunchFailed);
            if (at >= 0) {
                // The number runs up to the next colon: "error 2: ..." gives "2", which becomes
                // ENOENT.
                const QByteArray code = output.mid(at + kLaunchFailed.size()).split(':').first();
                outcome.startError = startErrorFromWindows(code.toULong());
                // The program never ran, so 255 must not stand as its exit code; startError
                // carries the failure.
                outcome.exitCode = 0;
                // The launcher's own line says what failed: it comes first, before what
                // Wine said on the way.
                const qsizetype end = output.indexOf('\n', at);
                // A length of -1 takes everything to the end, for a message with no newline after
                // it.
                const QByteArray failure = output.mid(at, end < 0 ? -1 : end - at);
                QByteArray rest = output;
                rest.remove(at, failure.size());
                outcome.errorLines = firstErrorLines(failure + '\n' + rest);
            }
        }
    }
    return outcome;
}

ProgramOutcome runCommandLine(const QString& commandLine, const QString& currentDirectory,
                              const std::function<bool()>& giveUp, bool stopWhenGivenUp,
                              const QStringList& environment, std::uint16_t showState) {
    LaunchPlan plan;
    // A planning error is reported in the same field as a failed spawn, so callers have one place
    // to look.
    if (const int error = planLaunch(commandLine, currentDirectory, &plan, showState); error != 0) {
        ProgramOutcome outcome;
        outcome.startError = error;
        return outcome;
    }
    plan.environment += environment;
    return runPlan(plan, giveUp, stopWhenGivenUp);
}

}  // namespace wk::os
