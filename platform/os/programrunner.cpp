#include "platform/os/programrunner.h"

#include "platform/os/commandline.h"
#include "platform/os/dropfolder.h"
#include "platform/os/eventwait.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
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

QString findWine() {
    return QStandardPaths::findExecutable(QStringLiteral("wine"));
}

QStringList windowsProgramsIn(const QString& folder) {
    QStringList programs;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        if (isWindowsExecutable(dir.filePath(name))) {
            programs.append(name);
        }
    }
    return programs;
}

QString startErrorText(int error) {
    if (error == kWineMissing) {
        return QStringLiteral("Wine is not installed");
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

int planLaunch(const QString& commandLine, const QString& currentDirectory, LaunchPlan* plan) {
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
        result.arguments = QStringList{program} + args.mid(1);
    } else {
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
    for (QByteArray& b : argBytes) {
        argv.push_back(b.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray cwd = QFile::encodeName(plan.workingDirectory);
    if (!plan.workingDirectory.isEmpty()) {
        posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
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
    const int rc =
        posix_spawn(&pid, argBytes.front().constData(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        outcome.startError = rc;
        return outcome;
    }

    bool ended = false;
    int status = 0;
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
    reap();
    pumpEventsUntil([&] {
        if (ended) {
            return true;
        }
        if (giveUp && giveUp()) {
            outcome.abandoned = true;
            return true;
        }
        return false;
    });
    notifier.reset();
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    if (outcome.abandoned && stopWhenGivenUp && !ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (ended) {
        if (WIFEXITED(status)) {
            outcome.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            outcome.crashed = true;
            outcome.exitCode = 128 + WTERMSIG(status);
        }
    }
    return outcome;
}

ProgramOutcome runCommandLine(const QString& commandLine, const QString& currentDirectory,
                              const std::function<bool()>& giveUp, bool stopWhenGivenUp,
                              const QStringList& environment) {
    LaunchPlan plan;
    if (const int error = planLaunch(commandLine, currentDirectory, &plan); error != 0) {
        ProgramOutcome outcome;
        outcome.startError = error;
        return outcome;
    }
    plan.environment = environment;
    return runPlan(plan, giveUp, stopWhenGivenUp);
}

}  // namespace wk::os
