// The session's end (SIGTERM, SIGHUP, SIGINT) after a real scan through SANE's test
// backend, whose scan start puts SIGTERM back to its default: the signals stay held in
// every thread and reach the watcher on the user-interface thread.

#include "platform/os/programrunner.h"
#include "platform/os/sessionend.h"
#include "platform/scanner/sanescanner.h"
#include "tests/support/testsupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace wk::os;

namespace {

// The bit of a signal in the masks of /proc/<pid>/status.
quint64 bit(int sig) {
    return quint64(1) << (sig - 1);
}

const quint64 kSessionEnd = bit(SIGTERM) | bit(SIGHUP) | bit(SIGINT);

// One mask line ("SigBlk", "SigIgn", "SigCgt") of a status file's text.
quint64 maskIn(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(name + ':')) {
            return line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
        }
    }
    return ~quint64(0);  // missing: fails every check below
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The threads of this process whose mask lets a session-end signal through, by id.
QStringList threadsNotHolding() {
    QStringList open;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readAll(tasks.filePath(id + QStringLiteral("/status")));
        if (status.isEmpty()) {
            continue;  // ended meanwhile
        }
        if ((maskIn(status, "SigBlk") & kSessionEnd) != kSessionEnd) {
            open.append(id);
        }
    }
    return open;
}

QImage scanOnePage() {
    wk::scanner::Scanner scanner(QStringLiteral("test:0"));
    scanner.setColourMode(wk::scanner::ColourMode::Colour);
    scanner.setResolution(300);
    return scanner.acquire();
}

}  // namespace

class TestSessionEnd : public QObject {
    Q_OBJECT
private slots:
    void heldInEveryThreadWhileAndAfterAScan();
    void aSignalAfterAScanReachesTheWatcher_data();
    void aSignalAfterAScanReachesTheWatcher();
    void programsStartedAfterAScanGetCleanSignals();
    void aForkedChildGetsTheSignalsBack();
};

void TestSessionEnd::heldInEveryThreadWhileAndAfterAScan() {
    // SANE's reader thread, while it lives, is looked at too.
    std::atomic<bool> scanning{true};
    QStringList seenOpen;
    int looks = 0;
    std::thread watcher([&] {
        while (scanning.load()) {
            seenOpen += threadsNotHolding();
            ++looks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QImage page;
    try {
        page = scanOnePage();
    } catch (const wk::scanner::ScannerError& e) {
        scanning = false;
        watcher.join();
        QFAIL(qPrintable(e.message()));
    }
    scanning = false;
    watcher.join();
    QVERIFY(!page.isNull());
    QVERIFY(looks > 0);
    QCOMPARE(seenOpen, QStringList());
    QCOMPARE(threadsNotHolding(), QStringList());
}

void TestSessionEnd::aSignalAfterAScanReachesTheWatcher_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSessionEnd::aSignalAfterAScanReachesTheWatcher() {
    QFETCH(int, sig);
    SessionEndWatcher session;
    QVERIFY(session.watching());
    QSignalSpy ending(&session, &SessionEndWatcher::sessionEnding);
    QVERIFY(!scanOnePage().isNull());
    // What the scan did to the dispositions does not matter: the signal waits, held, for
    // the watcher. Sent to the process, as the session manager does.
    QCOMPARE(::kill(::getpid(), sig), 0);
    QVERIFY(ending.wait(5000));
    QCOMPARE(ending.count(), 1);
    QCOMPARE(maskIn(readAll(QStringLiteral("/proc/self/status")), "SigPnd") & kSessionEnd,
             quint64(0));
}

void TestSessionEnd::programsStartedAfterAScanGetCleanSignals() {
    wk::test::DropFolder drop;
    QVERIFY(!scanOnePage().isNull());
    drop.writeProgram(QStringLiteral("SIGNALS.EXE"),
                      QStringLiteral("cat /proc/self/status > \"$DROP/status.txt\""));
    const ProgramOutcome outcome = runCommandLine(QStringLiteral("c:\\corbeck\\signals.exe"), {});
    QVERIFY(outcome.succeeded());
    const QByteArray status = drop.readBytes(QStringLiteral("status.txt"));
    QCOMPARE(maskIn(status, "SigBlk") & kSessionEnd, quint64(0));
    QCOMPARE(maskIn(status, "SigIgn") & (kSessionEnd | bit(SIGPIPE)), quint64(0));
}

void TestSessionEnd::aForkedChildGetsTheSignalsBack() {
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        const bool held =
            sigismember(&now, SIGTERM) || sigismember(&now, SIGHUP) || sigismember(&now, SIGINT);
        ::_exit(held ? 1 : 0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The parent still holds them.
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    QVERIFY(sigismember(&now, SIGTERM));
}

int main(int argc, char** argv) {
    // As the program does: held before the first thread.
    holdSessionEndSignals();
    QApplication app(argc, argv);
    TestSessionEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionend.moc"
