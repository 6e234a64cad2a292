/*
 * Passes handlers that throw or finish normally to wk::runHandler and checks the traces left in
 * the activity log, the scripted prompts and the crash log. Each test first points the crash log
 * into its own drop folder, then runs one handler and reads the results back. An ordinary failure
 * must reach all three places, a log-only one skips the prompt, and success or the application's
 * ending must leave all three untouched.
 */
#include "core/log.h"
#include "core/runhandler.h"
#include "platform/os/crashlog.h"
#include "tests/support/testsupport.h"

#include <QWidget>
#include <QtTest>
#include <stdexcept>

using wk::test::DropFolder;
using wk::test::PromptScript;

namespace {

// A bare file name: the tests resolve it through drop.path() when installing, then pass the same
// name to readBytes() or exists().
const QString kCrashLog = QStringLiteral("Watchkeep.Log");

}  // namespace

class TestRunHandler : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init and cleanup around every data row too, so the shared log is on for each
    // run and off again afterwards.
    void init() { wk::ActivityLog::instance().setEnabled(true); }
    void cleanup() { wk::ActivityLog::instance().setEnabled(false); }

    void aFailureIsRecordedLoggedAndShown_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("userText");
        QTest::addColumn<QString>("reason");
        QTest::newRow("capture") << QStringLiteral("CAPTURE")
                                 << QStringLiteral("The picture could not be saved")
                                 << QStringLiteral("no capture device is connected");
        // The curly quotes take three bytes each in UTF-8, so a Latin-1 conversion anywhere on the
        // way to the log, prompt or record would fail this row.
        QTest::newRow("another area, text beyond Latin-1")
            << QStringLiteral("SCANNING") << QStringLiteral("The scan could not be started")
            << QStringLiteral("device “Fujitsu fi-6130” is busy");
    }
    void aFailureIsRecordedLoggedAndShown() {
        QFETCH(QString, area);
        QFETCH(QString, userText);
        QFETCH(QString, reason);
        DropFolder drop;
        wk::os::installCrashLog(drop.path(kCrashLog));
        wk::test::TestServices services;
        const PromptScript& prompts = services.prompts();
        QWidget window;
        bool ran = false;
        wk::runHandler(services, &window, "BitBtn1Click", area, userText, [&] {
            ran = true;
            // The exception carries bytes, here UTF-8, so the text must be decoded as UTF-8 to
            // match below.
            throw std::runtime_error(reason.toStdString());
        });
        QVERIFY(ran);
        // Comparing whole lists also rules out a second entry. The first row expects "CAPTURE -
        // ERROR - The picture could not be saved - no capture device is connected".
        QCOMPARE(drop.logMessages(), QStringList{area + QStringLiteral(" - ERROR - ") + userText +
                                                 QStringLiteral(" - ") + reason});
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts().at(0).kind, wk::ui::PromptKind::Warning);
        // The prompt leaves out the area and ends in a full stop: "The picture could not be saved:
        // no capture device is connected."
        QCOMPARE(prompts.prompts().at(0).text, userText + QStringLiteral(": ") + reason + '.');
        const QString record = QString::fromUtf8(drop.readBytes(kCrashLog));
        QVERIFY2(record.contains(QStringLiteral("BitBtn1Click")), qPrintable(record));
        QVERIFY2(record.contains(reason), qPrintable(record));
    }

    void aHandlerThatSucceedsLeavesNoTrace() {
        DropFolder drop;
        wk::os::installCrashLog(drop.path(kCrashLog));
        wk::test::TestServices services;
        const PromptScript& prompts = services.prompts();
        QWidget window;
        // A count, not a flag, so that running the handler twice would fail too.
        int runs = 0;
        wk::runHandler(services, &window, "CmdConnectClick", QStringLiteral("CAPTURE"),
                       QStringLiteral("The capture device could not be connected"),
                       [&] { ++runs; });
        QCOMPARE(runs, 1);
        QVERIFY(drop.logMessages().isEmpty());
        QVERIFY(prompts.prompts().isEmpty());
        // Installing the crash log must not create the file by itself.
        QVERIFY(!drop.exists(kCrashLog));
    }

    // A timer's handler: the failure is logged and recorded, no message box is stacked up.
    // Something thrown that is no std::exception is caught all the same.
    void aTimersFailureIsLoggedOnly_data() {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("logged");
        QTest::newRow("std::exception")
            << true
            << QStringLiteral(
                   "Watchkeep - ERROR - The foot pedals could not be read - "
                   "joystick gone");
        QTest::newRow("anything else")
            << false
            << QStringLiteral(
                   "Watchkeep - ERROR - The foot pedals could not be read - "
                   "an unexpected failure");
    }
    void aTimersFailureIsLoggedOnly() {
        QFETCH(bool, standard);
        QFETCH(QString, logged);
        DropFolder drop;
        wk::os::installCrashLog(drop.path(kCrashLog));
        wk::test::TestServices services;
        QWidget window;
        wk::runHandler(
            services, &window, "FootPedalTimerTimer", QStringLiteral("Watchkeep"),
            QStringLiteral("The foot pedals could not be read"),
            [standard] {
                if (standard) {
                    throw std::runtime_error("joystick gone");
                }
                // An int has no what() to quote, so the fixed words "an unexpected failure" stand
                // where the reason would be.
                throw 42;
            },
            wk::Telling::LogOnly);
        QCOMPARE(drop.logMessages(), QStringList{logged});
        QVERIFY(services.prompts().prompts().isEmpty());
        // LogOnly holds back just the prompt; the crash record must still name the handler.
        QVERIFY(QString::fromUtf8(drop.readBytes(kCrashLog)).contains("FootPedalTimerTimer"));
    }

    // Work stopped because the application is ending is no failure: nothing is logged,
    // shown or recorded.
    void theApplicationEndingIsLetGoSilently() {
        DropFolder drop;
        wk::os::installCrashLog(drop.path(kCrashLog));
        wk::test::TestServices services;
        QWidget window;
        // No Telling is passed, so the silence has to come from the exception's type, not from a
        // quieter mode.
        wk::runHandler(services, &window, "BitBtn1Click", QStringLiteral("SCANNING"),
                       QStringLiteral("The scan could not be started"),
                       [] { throw wk::ApplicationEnding(); });
        QVERIFY(drop.logMessages().isEmpty());
        QVERIFY(services.prompts().prompts().isEmpty());
        QVERIFY(!drop.exists(kCrashLog));
    }
};

// The tests build QWidgets, which need the QApplication this macro creates in a widgets build.
QTEST_MAIN(TestRunHandler)
#include "tst_runhandler.moc"
