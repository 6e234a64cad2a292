#include "platform/os/eventwait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace wk::os {

void pumpEventsUntil(const std::function<bool()>& done) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void pumpEventsFor(int ms) {
    const QDeadlineTimer deadline(qMax(ms, 0), Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    if (ms > 0) {
        wake.start(ms);
    }
    pumpEventsUntil([&] {
        if (deadline.hasExpired()) {
            return true;
        }
        // A timer may fire a little early; sleep again for what is left.
        if (!wake.isActive()) {
            wake.start(qMax<qint64>(1, deadline.remainingTime()));
        }
        return false;
    });
}

BusyError::BusyError() : std::logic_error("the object is busy with a step already") {}

BusyScope::BusyScope(bool& flag, std::function<void()> atEnd)
    : flag_(flag), atEnd_(std::move(atEnd)) {
    if (flag_) {
        throw BusyError();
    }
    flag_ = true;
}

BusyScope::~BusyScope() {
    flag_ = false;
    if (!atEnd_) {
        return;
    }
    // Runs during unwinding too: what it does must not escape the destructor.
    try {
        atEnd_();
    } catch (const std::exception& e) {
        qWarning("a step deferred to the end of a busy scope failed: %s", e.what());
    }
}

}  // namespace wk::os
