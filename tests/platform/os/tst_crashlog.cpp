/*
 * Checks that failures leave a readable record in the crash log. Three ways in are tried: an
 * exception leaving a timer handler under the event loop of WatchkeepApplication, an exception
 * passed to recordCurrentException from a catch block, and a fatal signal in a child process. Each
 * test calls installCrashLog with a path in its own drop folder before it causes the failure, then
 * reads the log back from there.
 */
#include "core/application.h"
#include "platform/os/crashlog.h"
#include "tests/support/testsupport.h"

#include <sys/wait.h>
#include <unistd.h>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <stdexcept>

namespace crashtest {

struct DeviceFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Kept out of line so that the function has a stack frame of its own, whose name the first test
// looks for in the log.
[[gnu::noinline]] void readTheScannerStatus() {
    throw DeviceFault("scanner went away");
}

}  // namespace crashtest

using crashtest::readTheScannerStatus;

class TestCrashLog : public QObject {
    Q_OBJECT
private slots:
    void exceptionFromAHandlerIsRecordedAndTheLoopGoesOn() {
        wk::test::DropFolder drop;
        wk::os::installCrashLog(drop.path("Watchkeep.Log"));
        bool later = false;
        QTimer thrower;
        thrower.setObjectName("ScanTimer");
        thrower.setSingleShot(true);
        connect(&thrower, &QTimer::timeout, [] { readTheScannerStatus(); });
        thrower.start(0);
        // Due 50 ms later than the throwing timer, so it can set the flag only if the loop is
        // still running after the exception.
        QTimer::singleShot(50, [&] { later = true; });
        QTRY_VERIFY(later);  // the event loop survived the exception
        const QString log = QString::fromUtf8(drop.readBytes("Watchkeep.Log"));
        QVERIFY2(log.contains("DeviceFault"), qPrintable(log));
        QVERIFY(log.contains("scanner went away"));
        QVERIFY(log.contains("ScanTimer"));
        // The stack is the one of the throw, not of the catch.
        QVERIFY2(log.contains("readTheScannerStatus"), qPrintable(log));
    }

    // A message carrying outside text stays on its one line of the record, its control
    // characters shown.
    void outsideTextInAMessageStaysOnItsLine() {
        wk::test::DropFolder drop;
        wk::os::installCrashLog(drop.path("Watchkeep.Log"));
        try {
            // The zero byte ends what() as a C string, so the x after it is not expected in the
            // record. The line break before the equals signs is what could start a false record.
            throw crashtest::DeviceFault(std::string("bad name a\r\n==== forged record") + '\0' +
                                         "x");
        } catch (...) {
            wk::os::recordCurrentException(u"Timer\n1"_qs);
        }
        const QStringList lines =
            QString::fromUtf8(drop.readBytes("Watchkeep.Log")).split(QLatin1Char('\n'));
        QVERIFY(lines.contains(u"Message: bad name a\\r\\n==== forged record"_qs));
        QVERIFY2(std::none_of(lines.begin(), lines.end(),
                              [](const QString& l) { return l.startsWith("==== forged"); }),
                 qPrintable(lines.join('\n')));
        QVERIFY(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.endsWith(u"escaped Timer\\n1"_qs); }));
    }

    void fatalSignalLeavesARecord() {
        wk::test::DropFolder drop;
        const QString path = drop.path("Watchkeep.Log");
        // The signal ends the process it hits, so it is raised in a child, which installs the log
        // for itself.
        const pid_t child = fork();
        if (child == 0) {
            wk::os::installCrashLog(path);
            std::raise(SIGSEGV);
            // Reached only if raise returns; the child then exits normally and WIFSIGNALED fails
            // in the parent.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSEGV);
        const QString log = QString::fromUtf8(drop.readBytes("Watchkeep.Log"));
        QVERIFY2(log.contains("fatal signal 11"), qPrintable(log));
        QVERIFY(log.contains("Call stack"));
    }
};

// Written out instead of a QTest main macro because the application object has to be a
// WatchkeepApplication. The platform variable is set first, since Qt reads it while that object is
// constructed.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    wk::WatchkeepApplication app(argc, argv);
    TestCrashLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_crashlog.moc"
