#include "tests/support/testsupport.h"

#include <utility>

#include "core/log.h"
#include "platform/text/ansitext.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace wk::test {

DropFolder::DropFolder() : dir_(std::make_unique<QTemporaryDir>()) {
    // Kept apart from the value because qgetenv gives an empty array both for an unset variable
    // and for one set to nothing; the destructor has to tell them apart.
    hadPrevious_ = qEnvironmentVariableIsSet("WATCHKEEP_DROP_FOLDER");
    previous_ = qgetenv("WATCHKEEP_DROP_FOLDER");
    qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(dir_->path()));
}

DropFolder::~DropFolder() {
    if (hadPrevious_) {
        qputenv("WATCHKEEP_DROP_FOLDER", previous_);
    } else {
        qunsetenv("WATCHKEEP_DROP_FOLDER");
    }
}

QString DropFolder::root() const {
    return dir_->path();
}

QString DropFolder::path(const QString& name) const {
    return dir_->path() + QLatin1Char('/') + name;
}

bool DropFolder::exists(const QString& name) const {
    return QFile::exists(path(name));
}

void DropFolder::writeRequest(const QString& name, const QStringList& lines) const {
    wk::text::writeLines(path(name), lines);
}

void DropFolder::writeBytes(const QString& name, const QByteArray& bytes) const {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write test file %s", qPrintable(path(name)));
    }
    file.write(bytes);
}

QByteArray DropFolder::readBytes(const QString& name) const {
    return fileBytes(path(name));
}

FileSizeLimit::FileSizeLimit(quint64 bytes) {
    // Ignored, a write past the limit fails with EFBIG; by default the signal would end the whole
    // test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Only the soft limit moves. Lowering the hard limit too would need privilege to undo.
    limit.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(previous_);
    setrlimit(RLIMIT_FSIZE, &limit);
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void DropFolder::writeProgram(const QString& name, const QString& body) const {
    // The body is added after arg() has run, so a %1 inside it stays as written. It can reach the
    // folder as $DROP.
    const QString script = QStringLiteral("#!/bin/sh\nDROP='%1'\n").arg(root()) + body + u'\n';
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write test program %s", qPrintable(path(name)));
    }
    file.write(script.toUtf8());
    // Closing flushes QFile's buffer, so the script is complete before it becomes executable.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup);
}

SearchPath::SearchPath() : saved_(qgetenv("PATH")) {
    // Replaces PATH instead of extending it: a bare program name finds only what writeProgram put
    // here. Scripts started meanwhile inherit this, so their bodies need shell built-ins or
    // absolute paths.
    qputenv("PATH", QFile::encodeName(dir_.path()));
}

SearchPath::~SearchPath() {
    qputenv("PATH", saved_);
}

void SearchPath::writeProgram(const QString& name, const QString& body) const {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qFatal("cannot write test program %s", qPrintable(path(name)));
    }
    file.write(QByteArray("#!/bin/sh\n") + body.toUtf8() + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList DropFolder::logLines() const {
    QStringList lines;
    const QStringList files =
        QDir(root()).entryList({QStringLiteral("Watchkeep_*.log")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        lines += wk::text::readLines(path(f));
    }
    return lines;
}

QStringList DropFolder::logMessages() const {
    return messagesIn(root());
}

QStringList DropFolder::messagesIn(const QString& folder) {
    QStringList out;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("Watchkeep_*.log")}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        for (const QString& line : wk::text::readLines(folder + QLatin1Char('/') + f)) {
            // A line without a stamp gives an empty string here and is not dropped, so positions
            // match the log's lines.
            out.append(messageOf(line));
        }
    }
    return out;
}

// "[2024-05-01 09:30:00] ready" gives "ready": the 22 characters of the stamp and its space are
// cut off.
QString messageOf(const QString& logLine) {
    static const QRegularExpression stamp(
        QStringLiteral(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )"));
    const QRegularExpressionMatch m = stamp.match(logLine);
    return m.hasMatch() ? logLine.mid(m.capturedLength()) : QString();
}

bool containsInOrder(const QStringList& actual, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& e : expected) {
        at = actual.indexOf(e, at);
        if (at < 0) {
            return false;
        }
        // Steps past the match, so a repeated expectation needs a second occurrence: {a, a} is
        // found in {a, b, a} but not in {a, b}. Other entries may lie between.
        ++at;
    }
    return true;
}

wk::ui::Answer PromptScript::ask(QWidget* parent, const wk::ui::Prompt& prompt) {
    Q_UNUSED(parent);
    prompts_.append(prompt);
    if (whileAsking) {
        // Cleared before the call, so a prompt raised from inside the hook does not run it again.
        // Such a nested prompt also takes its answer first.
        const auto hook = std::exchange(whileAsking, nullptr);  // once
        hook(prompt);
    }
    return answers_.isEmpty() ? default_ : answers_.takeFirst();
}

wk::os::ProgramOutcome RecordingRunner::run(const wk::ProgramRun& run) {
    commandLines_.append(run.commandLine);
    environments_.append(run.environment);
    // Runs before the real program starts, with the command line already recorded.
    if (onStart) {
        onStart(run.commandLine);
    }
    return real_->run(run);
}

void InstantClock::pause(std::int32_t ms) {
    if (ms > 0) {
        now_ += ms;
        paused_ += ms;
    }
    // Runs even for zero or negative pauses, so code that waits in a loop still gets its queued
    // events.
    QCoreApplication::processEvents();
}

TestServices::TestServices(Time time, wk::ui::Answer defaultAnswer)
    : prompts_(std::make_shared<PromptScript>(defaultAnswer)),
      programs_(std::make_shared<RecordingRunner>()),
      instant_(time == Time::Instant ? std::make_shared<InstantClock>() : nullptr) {
    services_.clock = instant_ ? std::shared_ptr<wk::Clock>(instant_) : wk::systemClock();
    services_.programs = programs_;
    services_.prompts = prompts_;
    services_.lifetime = std::make_shared<wk::Lifetime>([](int) {});
    services_.scanners = std::make_shared<wk::ScannerChooser>();
    services_.log = [](const QString& message) { wk::writeLog(message); };
}

SmallDisc::SmallDisc(const QString& folder, const char* options)
    : folder_(QFile::encodeName(folder)) {
    // Mounting usually needs privilege, so failure is kept as a reason in why_ and does not abort.
    // While mounted, the tmpfs hides whatever the folder held.
    mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    if (!mounted_) {
        why_ = QStringLiteral("a small tmpfs cannot be mounted here: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    }
}

SmallDisc::~SmallDisc() {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
    if (mounted_) {
        ::umount2(folder_.constData(), MNT_DETACH);
    }
}

}  // namespace wk::test
