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

}  // namespace wk::os
