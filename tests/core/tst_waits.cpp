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
        wk::WaitWithMessages(0);
        QVERIFY(ran);
    }

    void waitLastsItsTimeAndKeepsTimersRunning() {
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QElapsedTimer clock;
        clock.start();
        wk::WaitWithMessages(300);
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    void aQuitDoesNotShortenTheWait() {
        QTimer::singleShot(20, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        wk::WaitWithMessages(200);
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
        QStringList started;
        wk::setProgramStartObserver([&](const QString& line) { started << line; });
        wk::setReportedVersionWord(0x0106);
        wk::RunAndWaitShell("c:\\corbeck\\tool a", wk::kShowNormal);
        wk::setReportedVersionWord(0x0006);
        // No command interpreter here: the start fails, but the line is what Windows 6.0 gets.
        QVERIFY(wk::RunAndWaitShell("c:\\corbeck\\tool a", wk::kShowNormal) != 0);
        wk::setReportedVersionWord(0);
        wk::setProgramStartObserver({});
        QCOMPARE(started, (QStringList{"c:\\corbeck\\tool a", "CMD /C c:\\corbeck\\tool a"}));
    }

    void noProgramStartsOnceAQuitIsRequested() {
        wk::test::DropFolder drop;
        drop.writeProgram("tool", "touch \"$DROP/started\"");
        wk::setQuitAction([](int) {});
        // Not 0: were the process ended here, the run would not pass.
        wk::requestQuit(3);
        wk::os::ProgramOutcome outcome;
        const std::uint32_t error =
            wk::RunAndWait("c:\\corbeck\\tool", wk::kShowNormal, {}, &outcome);
        wk::clearQuitRequest();
        wk::setQuitAction({});
        QCOMPARE(error, std::uint32_t(ECANCELED));
        QCOMPARE(outcome.startError, ECANCELED);
        QVERIFY(!outcome.succeeded());
        QVERIFY(!drop.exists("started"));
    }

    void runAndWaitReturnsZeroOrTheStartError() {
        wk::test::DropFolder drop;
        drop.writeProgram("fails", "exit 5");
        wk::os::ProgramOutcome outcome;
        QCOMPARE(wk::RunAndWait("c:\\corbeck\\fails", wk::kShowNormal, {}, &outcome), 0u);
        QCOMPARE(outcome.exitCode, 5);
        QCOMPARE(wk::RunAndWait("c:\\corbeck\\missing.exe", wk::kShowNormal), 2u);  // not found
    }

    // A Windows program with no wine to run it: the start fails and the log says why.
    void aWindowsProgramWithoutWineSaysSo() {
        wk::test::DropFolder drop;
        drop.writeBytes("WAV2WMA.exe", QByteArray("MZ\x90\x00", 4));
        wk::ActivityLog::instance().setEnabled(true);
        wk::os::ProgramOutcome outcome;
        std::uint32_t rc = 0;
        {
            const wk::test::SearchPath noWine;
            rc = wk::RunAndWait(
                "c:\\corbeck\\WAV2WMA.exe \"c:\\corbeck\\b.wav\" \"c:\\corbeck\\b.wma\"",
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
                wk::BringProgramToFront();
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
