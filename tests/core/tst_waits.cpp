#include "core/log.h"
#include "core/waits.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>

class TestWaits : public QObject {
    Q_OBJECT
private slots:
    void zeroWaitProcessesPendingEventsOnce() {
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        wk::systemClock()->pause(0);
        QVERIFY(ran);
    }

    void waitLastsItsTimeAndKeepsTimersRunning() {
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer clock;
        clock.start();
        wk::systemClock()->pause(300);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    void aQuitDoesNotShortenTheWait() {
        QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        wk::systemClock()->pause(200);
        QVERIFY(clock.elapsed() >= 200);
    }

    void version60_data() {
        QTest::addColumn<uint>("word");
        QTest::addColumn<bool>("is60");
        QTest::newRow("6.0") << 0x0006u << true;
        QTest::newRow("6.0 with build bits") << 0x17700006u << true;
        QTest::newRow("6.1") << 0x0106u << false;
        QTest::newRow("5.1") << 0x0105u << false;
        QTest::newRow("6.2") << 0x0206u << false;
        QTest::newRow("none") << 0x0000u << false;
    }
    void version60() {
        QFETCH(uint, word);
        QFETCH(bool, is60);
        QCOMPARE(wk::isVersion60(word), is60);
    }

    void shellRunPrefixesCmdOnlyOn60() {
        wk::test::DropFolder drop;
        drop.writeProgram("tool", "exit 0");
        wk::test::TestServices services;
        services.services().versionWord = 0x0106;
        QCOMPARE(wk::runAndWaitShell(services, "c:\\corbeck\\tool a", wk::kShowNormal), 0u);
        services.services().versionWord = 0x0006;
        // No command interpreter here: the start fails, but the line is what Windows 6.0 gets.
        QVERIFY(wk::runAndWaitShell(services, "c:\\corbeck\\tool a", wk::kShowNormal) != 0);
        QCOMPARE(services.programs().commandLines(),
                 (QStringList{"c:\\corbeck\\tool a", "CMD /C c:\\corbeck\\tool a"}));
    }

    void noProgramStartsOnceAQuitIsRequested() {
        wk::test::DropFolder drop;
        drop.writeProgram("tool", "touch \"$DROP/started\"");
        wk::test::TestServices services;
        services.lifetime().requestQuit(3);
        wk::os::ProgramOutcome outcome;
        const std::uint32_t error =
            wk::runAndWait(services, "c:\\corbeck\\tool", wk::kShowNormal, {}, &outcome);
        QCOMPARE(error, std::uint32_t(ECANCELED));
        QCOMPARE(outcome.startError, ECANCELED);
        QVERIFY(!outcome.succeeded());
        QVERIFY(!drop.exists("started"));
    }

    void runAndWaitReturnsZeroOrTheStartError() {
        wk::test::DropFolder drop;
        drop.writeProgram("fails", "exit 5");
        wk::test::TestServices services;
        wk::os::ProgramOutcome outcome;
        QCOMPARE(wk::runAndWait(services, "c:\\corbeck\\fails", wk::kShowNormal, {}, &outcome), 0u);
        QCOMPARE(outcome.exitCode, 5);
        QCOMPARE(wk::runAndWait(services, "c:\\corbeck\\missing.exe", wk::kShowNormal),
                 2u);  // not found
    }

    // The application is asked to end while a program runs: the wait ends at once, the
    // program is left to finish its work, and the work that waited for it stops.
    void aQuitDuringARunEndsTheWaitAndLeavesTheProgram() {
        wk::test::DropFolder drop;
        // The program works until the test lets it finish (at most 30 s: a wait that does
        // not end at once then sees it finish, and fails).
        drop.writeProgram("works",
                          "n=0; while [ ! -e \"$DROP/release\" ] && [ $n -lt 600 ]; do "
                          "sleep 0.05; n=$((n+1)); done; touch \"$DROP/finished\"");
        wk::test::TestServices services;
        QTimer::singleShot(50, [&] { services.lifetime().requestQuit(0); });
        QVERIFY_THROWS_EXCEPTION(wk::ApplicationEnding,
                                 wk::runAndWait(services, "c:\\corbeck\\works", wk::kShowNormal));
        QVERIFY(!drop.exists("finished"));
        drop.writeBytes("release", "");
        QTRY_VERIFY_WITH_TIMEOUT(drop.exists("finished"), 5000);
    }

    // The environment given to a launch reaches that program only: Watchkeep's own stays.
    void aLaunchsOwnEnvironmentReachesOnlyThatProgram() {
        wk::test::DropFolder drop;
        drop.writeProgram("env", "printf '%s|%s' \"$WK_PICKED\" \"$WK_KEPT\" > \"$DROP/seen\"");
        qputenv("WK_PICKED", "inherited");
        qputenv("WK_KEPT", "kept");
        wk::test::TestServices services;
        QCOMPARE(wk::runAndWait(services, "c:\\corbeck\\env", wk::kShowNormal, {}, nullptr,
                                {"WK_PICKED=test:1"}),
                 0u);
        QCOMPARE(drop.readBytes("seen"), QByteArray("test:1|kept"));
        QCOMPARE(qgetenv("WK_PICKED"), QByteArray("inherited"));
        QCOMPARE(wk::runAndWait(services, "c:\\corbeck\\env", wk::kShowNormal), 0u);
        QCOMPARE(drop.readBytes("seen"), QByteArray("inherited|kept"));
        qunsetenv("WK_PICKED");
        qunsetenv("WK_KEPT");
    }

    // A Windows program with no wine to run it: the start fails and the log says why.
    void aWindowsProgramWithoutWineSaysSo() {
        wk::test::DropFolder drop;
        drop.writeBytes("WAV2WMA.exe", QByteArray("MZ\x90\x00", 4));
        wk::ActivityLog::instance().setEnabled(true);
        wk::test::TestServices services;
        wk::os::ProgramOutcome outcome;
        std::uint32_t rc = 0;
        {
            const wk::test::SearchPath noWine;
            rc = wk::runAndWait(
                services, "c:\\corbeck\\WAV2WMA.exe \"c:\\corbeck\\b.wav\" \"c:\\corbeck\\b.wma\"",
                wk::kShowMinimised, "c:\\corbeck", &outcome);
        }
        wk::ActivityLog::instance().setEnabled(false);
        QCOMPARE(rc, std::uint32_t(wk::os::kWineMissing));
        QCOMPARE(outcome.startError, wk::os::kWineMissing);
        QCOMPARE(
            drop.logMessages(),
            (QStringList{"Watchkeep - WAV2WMA.exe could not be started - Wine is not installed"}));
        // A missing program is no matter of wine.
        QCOMPARE(wk::os::startErrorText(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));
    }

    // A request's window brings itself to the front as it is shown, before Qt has made it
    // the active modal window, while another window is active.
    void aWindowBeingShownComesToTheFront() {
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);

        struct Shown : QDialog {
            void showEvent(QShowEvent* event) override {
                QDialog::showEvent(event);
                wk::bringProgramToFront();
            }
        } dialog;
        dialog.setModal(true);
        dialog.setAttribute(Qt::WA_ShowWithoutActivating);
        dialog.show();
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
    }
};

QTEST_MAIN(TestWaits)
#include "tst_waits.moc"
