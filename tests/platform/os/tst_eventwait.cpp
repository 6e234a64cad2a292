/*
 * Checks a guard that holds a caller's bool true for one block and, on normal exit or unwinding,
 * clears it and then runs an optional deferred step. The inner blocks end the guard's life before
 * the final checks.
 */
#include "platform/os/eventwait.h"

#include <QTimer>
#include <QtTest>
#include <stdexcept>

using namespace wk::os;

class TestEventWait : public QObject {
    Q_OBJECT
private slots:
    void busyScopeMarksTheObjectForItsLength() {
        bool busy = false;
        {
            const BusyScope scope(busy);
            QVERIFY(busy);
        }
        QVERIFY(!busy);
    }

    void aHandlerRunDuringTheWaitSeesTheObjectBusy() {
        bool busy = false;
        bool seenBusy = false;
        bool refused = false;
        // A zero timer fires only once events are processed, so this handler runs inside
        // pumpEventsFor below, while the outer scope still holds the flag.
        QTimer::singleShot(0, this, [&] {
            seenBusy = busy;
            try {
                const BusyScope again(busy);
            } catch (const BusyError&) {
                refused = true;
            }
        });
        {
            const BusyScope scope(busy);
            pumpEventsFor(20);
            QVERIFY(busy);  // the refused scope left the flag as it was
        }
        QVERIFY(seenBusy);
        QVERIFY(refused);
        QVERIFY(!busy);
    }

    void deferredStepRunsOnceTheFlagIsClear() {
        bool busy = false;
        QList<bool> flagAtEnd;
        {
            const BusyScope scope(busy, [&] { flagAtEnd.append(busy); });
            QVERIFY(flagAtEnd.isEmpty());
        }
        // One false entry shows both count and order: a step run before the clearing would have
        // recorded true.
        QCOMPARE(flagAtEnd, QList<bool>{false});
    }

    void unwindingClearsTheFlagAndRunsTheDeferredStep() {
        bool busy = false;
        int ran = 0;
        try {
            const BusyScope scope(busy, [&] { ++ran; });
            throw std::runtime_error("the step failed");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!busy);
        QCOMPARE(ran, 1);
    }

    void aFailingDeferredStepIsLoggedAndStaysInside() {
        bool busy = false;
        // Registered before the scope ends, since the warning comes from there; the test also
        // fails if this exact text does not arrive.
        QTest::ignoreMessage(QtWarningMsg,
                             "a step deferred to the end of a busy scope failed: it broke");
        {
            const BusyScope scope(busy, [] { throw std::runtime_error("it broke"); });
        }
        QVERIFY(!busy);
    }
};

QTEST_GUILESS_MAIN(TestEventWait)
#include "tst_eventwait.moc"
