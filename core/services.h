#pragma once

// What the dispatcher and the windows use of the world around them, handed to each of
// them at construction by the composition root: outside programs, message boxes, time
// and pauses, the application's end, the scanner chooser, recorders, cameras, printers
// and the activity log. Nothing of it is process-wide: tests build their own set, with
// fakes where they need them, and it goes when they are done with it.

#include "platform/audio/recorder.h"
#include "platform/camera/camerasource.h"
#include "platform/os/programrunner.h"
#include "platform/ui/prompts.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QPrinter;
class QWidget;

namespace wk {

// Time as the program's logic sees it: a steady clock and the pauses of its protocols.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady clock.
    virtual std::int64_t nowMs() = 0;
    // Pauses ms milliseconds while events keep being processed; at least one pass of
    // event processing, also for ms <= 0. A request to quit does not shorten the pause.
    virtual void pause(std::int32_t ms) = 0;
};

// The wall clock and real pauses.
std::shared_ptr<Clock> systemClock();

// One launch of an outside program.
struct ProgramRun {
    QString commandLine;       // the Windows command line (see platform/os/programrunner.h)
    QString currentDirectory;  // Windows or local folder; empty: Watchkeep's own
    // Asked while the program runs; when it says true the wait ends. The program is then
    // stopped when stopWhenGivenUp is set, otherwise left running.
    std::function<bool()> giveUp;
    bool stopWhenGivenUp = false;
    // NAME=value entries added to the program's environment for this launch only.
    QStringList environment;
    // The Windows show state of the program's window.
    std::uint16_t showState = os::kDefaultShowState;
};

// Starts outside programs and waits for their end while events are processed.
class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    virtual os::ProgramOutcome run(const ProgramRun& run) = 0;
};

// The real runner (platform/os/programrunner).
std::shared_ptr<ProgramRunner> systemProgramRunner();

// The work in hand stops because the application is ending.
class ApplicationEnding : public std::runtime_error {
public:
    ApplicationEnding() : std::runtime_error("the application is ending") {}
};

// The application's end: once asked for, no outside program starts and the work in hand
// stops where it is, so nothing is done or logged after the application's tidy-up.
class Lifetime {
public:
    // quitAction ends the application's loops (QCoreApplication::exit when empty); tests
    // that must go on running after a quit give their own.
    explicit Lifetime(std::function<void(int exitCode)> quitAction = {});
    void requestQuit(int exitCode = 0);
    bool quitRequested() const { return quitRequested_; }
    // Throws ApplicationEnding once a quit has been requested.
    void checkStillRunning() const;

private:
    std::function<void(int)> quitAction_;
    bool quitRequested_ = false;
};

// The scanner the user picks, and the pick kept: like the default source of the Windows
// scanner interface it holds for every scan program started for the rest of the run.
class ScannerChooser {
public:
    // The source dialog over 'owner': the scanner picked, nothing when the user cancelled.
    using Dialog = std::function<std::optional<QString>(QWidget* owner)>;

    // 'dialog' stands in for the scanner layer's source dialog; empty: the window shows
    // that dialog itself.
    explicit ScannerChooser(Dialog dialog = {}) : dialog_(std::move(dialog)) {}

    bool hasDialog() const { return static_cast<bool>(dialog_); }
    std::optional<QString> ask(QWidget* owner) const { return dialog_(owner); }

    // The scanner picked last; empty while none was picked.
    const QString& chosen() const { return chosen_; }
    void remember(const QString& device) { chosen_ = device; }

private:
    Dialog dialog_;
    QString chosen_;
};
// The recorder of one dictation panel; may return null when none can be had.
using RecorderFactory = std::function<std::unique_ptr<audio::Recorder>()>;
// The printer print jobs go to; throws when there is none.
using PrinterFactory = std::function<std::unique_ptr<QPrinter>()>;
// A line for the activity log.
using LogSink = std::function<void(const QString& message)>;

struct Services {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<ProgramRunner> programs;
    std::shared_ptr<ui::Prompts> prompts;
    std::shared_ptr<Lifetime> lifetime;
    std::shared_ptr<ScannerChooser> scanners;
    RecorderFactory recorders;
    std::shared_ptr<camera::CameraSource> cameras;
    PrinterFactory printers;
    LogSink log;
    // The Windows version word the system reports (major in the low byte, minor in the
    // next); Linux reports none, 0.0.
    std::uint32_t versionWord = 0;
};

// The real clock, program runner, message boxes, lifetime and activity log. The scanner
// chooser, recorders, cameras and printers come from the subsystems that own them: the
// composition root adds them; a part left empty is a device that is not there.
Services systemServices();

}  // namespace wk
