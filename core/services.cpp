/*
 * Supplies the real clock and program runner and gathers them with the other basic services into
 * one set. Copies of that set share the same objects, so a quit requested through one is seen by
 * all.
 */
#include "core/services.h"

#include "core/log.h"
#include "platform/os/eventwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace wk {
namespace {

class SystemClock final : public Clock {
public:
    // A deadline of "now" is the steady clock's reading; only the difference between two calls
    // means anything.
    std::int64_t nowMs() override { return QDeadlineTimer::current(Qt::PreciseTimer).deadline(); }
    void pause(std::int32_t ms) override { os::pumpEventsFor(ms); }
};

class SystemProgramRunner final : public ProgramRunner {
public:
    os::ProgramOutcome run(const ProgramRun& run) override {
        return os::runCommandLine(run.commandLine, run.currentDirectory, run.giveUp,
                                  run.stopWhenGivenUp, run.environment, run.showState);
    }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
    return std::make_shared<SystemClock>();
}

std::shared_ptr<ProgramRunner> systemProgramRunner() {
    return std::make_shared<SystemProgramRunner>();
}

Lifetime::Lifetime(std::function<void(int)> quitAction) : quitAction_(std::move(quitAction)) {}

void Lifetime::requestQuit(int exitCode) {
    // Set before the quit action, so code that action runs already sees the quit. Nothing clears
    // it again.
    quitRequested_ = true;
    if (quitAction_) {
        quitAction_(exitCode);
    } else {
        QCoreApplication::exit(exitCode);
    }
}

void Lifetime::checkStillRunning() const {
    // requestQuit returns normally, so work in hand stops only where it calls this, as
    // serveTranscription does after its pauses.
    if (quitRequested_) {
        throw ApplicationEnding();
    }
}

Services systemServices() {
    Services services;
    services.clock = systemClock();
    services.programs = systemProgramRunner();
    services.prompts = ui::messageBoxes();
    services.lifetime = std::make_shared<Lifetime>();
    services.scanners = std::make_shared<ScannerChooser>();
    services.log = [](const QString& message) { writeLog(message); };
    return services;
}

}  // namespace wk
