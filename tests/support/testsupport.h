#pragma once

// What the tests share: a temporary drop folder per test, the activity log read back
// without its time stamps, outside programs written as small scripts, and the services
// handed to the windows: scripted answers to message boxes, recorded programs, a clock
// that does not wait.

#include "core/services.h"
#include "platform/ui/prompts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace wk::test {

class DropFolder {
public:
    // Creates a fresh folder and points the program's drop folder at it.
    DropFolder();
    ~DropFolder();

    QString root() const;
    QString path(const QString& name) const;
    bool exists(const QString& name) const;

    // Writes a request as the practice system does: Windows-1252, CR LF after each line.
    void writeRequest(const QString& name, const QStringList& lines) const;
    void writeBytes(const QString& name, const QByteArray& bytes) const;
    QByteArray readBytes(const QString& name) const;

    // Writes an executable shell script standing in for an outside program. The script
    // body gets $DROP set to the drop folder.
    void writeProgram(const QString& name, const QString& body) const;

    // Every line of every activity log file, time stamps removed, in order.
    QStringList logMessages() const;
    // The same for any folder.
    static QStringList messagesIn(const QString& folder);
    // The raw lines with their stamps.
    QStringList logLines() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

// For as long as it lives, the program search path is a folder of its own holding only
// the programs written into it (a stand-in wine, for example, or none at all).
class SearchPath {
public:
    SearchPath();
    ~SearchPath();
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;
    // A shell script of that name on the path.
    void writeProgram(const QString& name, const QString& body) const;
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

// Answers message boxes without a person: each prompt is recorded and answered with the
// next queued answer (or the default when none is queued).
class PromptScript final : public wk::ui::Prompts {
public:
    explicit PromptScript(wk::ui::Answer defaultAnswer = wk::ui::Answer::Ok)
        : default_(defaultAnswer) {}
    wk::ui::Answer ask(QWidget* parent, const wk::ui::Prompt& prompt) override;
    void queue(wk::ui::Answer answer) { answers_.append(answer); }
    void setDefaultAnswer(wk::ui::Answer answer) { default_ = answer; }
    const QList<wk::ui::Prompt>& prompts() const { return prompts_; }
    // Runs while a prompt is up, before it is answered: what a person could do in the
    // window meanwhile (a real message box lets events through).
    std::function<void(const wk::ui::Prompt&)> whileAsking;

private:
    wk::ui::Answer default_;
    QList<wk::ui::Answer> answers_;
    QList<wk::ui::Prompt> prompts_;
};

// Runs outside programs for real and records each command line (and the environment given
// to it) first.
class RecordingRunner final : public wk::ProgramRunner {
public:
    wk::os::ProgramOutcome run(const wk::ProgramRun& run) override;
    const QStringList& commandLines() const { return commandLines_; }
    const QList<QStringList>& environments() const { return environments_; }
    // Called with each command line before the program starts.
    std::function<void(const QString& commandLine)> onStart;

private:
    std::shared_ptr<wk::ProgramRunner> real_ = wk::systemProgramRunner();
    QStringList commandLines_;
    QList<QStringList> environments_;
};

// A clock whose pauses take no time: a pause moves the clock on by its length and
// processes the events already waiting, once.
class InstantClock final : public wk::Clock {
public:
    std::int64_t nowMs() override { return now_; }
    void pause(std::int32_t ms) override;
    void advance(std::int64_t ms) { now_ += ms; }
    // The sum of every pause asked for.
    std::int64_t paused() const { return paused_; }

private:
    std::int64_t now_ = 1'000'000;
    std::int64_t paused_ = 0;
};

// The services a test hands to the dispatcher and the windows: programs run for real
// (and recorded), message boxes answered by a script, the real clock unless the test
// asks for the instant one, no printer, no recorder, no camera and no scanner dialog
// unless the test adds them. A quit ends no loop: it is only recorded.
class TestServices {
public:
    enum class Time { Real, Instant };
    explicit TestServices(Time time = Time::Real,
                          wk::ui::Answer defaultAnswer = wk::ui::Answer::Ok);

    PromptScript& prompts() { return *prompts_; }
    RecordingRunner& programs() { return *programs_; }
    wk::Lifetime& lifetime() { return *services_.lifetime; }
    // Null for the real clock.
    InstantClock* instantClock() { return instant_.get(); }

    wk::Services& services() { return services_; }
    operator const wk::Services&() const { return services_; }

private:
    std::shared_ptr<PromptScript> prompts_;
    std::shared_ptr<RecordingRunner> programs_;
    std::shared_ptr<InstantClock> instant_;
    wk::Services services_;
};

// A full disc, for as long as it lives: no file of this process can grow past 'bytes'
// (writes beyond fail with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(quint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    quint64 previous_ = 0;
};

// A file's whole content; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// Takes the stamp "[yyyy-mm-dd hh:nn:ss] " off a log line; empty when the line has none.
QString messageOf(const QString& logLine);

// Returns true when 'expected' appear in 'actual' in this order (other lines may be
// between them).
bool containsInOrder(const QStringList& actual, const QStringList& expected);

// A small tmpfs mounted over a folder for as long as this lives: a disc that fills up.
// Mounting needs the right to (root); where it is missing, mounted() is false and why()
// says so, for the test to skip.
class SmallDisc {
public:
    SmallDisc(const QString& folder, const char* options);
    ~SmallDisc();
    SmallDisc(const SmallDisc&) = delete;
    SmallDisc& operator=(const SmallDisc&) = delete;
    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    QString why_;
};

}  // namespace wk::test
