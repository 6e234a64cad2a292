#include "controls/TavroButtons.h"
#include "core/Systray.h"
#include "core/Watchkeep1.h"
#include "core/log.h"
#include "core/waits.h"
#include "platform/os/settingsstore.h"
#include "tests/support/testsupport.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace {

// The scan photo window as the dispatcher meets it: takes its request (the first line
// recorded) and closes at once.
std::function<std::unique_ptr<QDialog>()> takingWindow(const wk::test::DropFolder& drop,
                                                       QStringList& served) {
    return [&drop, &served]() -> std::unique_ptr<QDialog> {
        served.append(QString::fromLatin1(drop.readBytes("scanphotome.msg")).trimmed());
        QFile::remove(drop.path("scanphotome.msg"));
        auto dialog = std::make_unique<QDialog>();
        QTimer::singleShot(0, dialog.get(), &QDialog::accept);
        return dialog;
    };
}

// For as long as it lives, this thread honours file permissions even as root (the two
// capabilities that pass them by are out of its effective set).
class PermissionsHonoured {
public:
    PermissionsHonoured() {
        if (::geteuid() != 0) {
            return;
        }
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionsHonoured() {
        if (changed_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

}  // namespace

// Stands in for the desktop's opening of a file.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class TestMainWindow : public QObject {
    Q_OBJECT
    // Settings of this test program's own: the test programs run side by side.
    QTemporaryDir settingsDir_;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }
    void init() {
        wk::os::openSettings()->clear();
        // Closing a main window must not end the test's own event loops: the test
        // services' quit ends none.
        services_ = std::make_unique<wk::test::TestServices>();
    }
    void cleanup() {
        wk::ActivityLog::instance().setEnabled(false);
        services_.reset();
    }

    void firstShowStartsMonitoring() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"stale"});
        drop.writeRequest("dictateme.ok", {"stale"});
        const QString folder = drop.root() + "/sub/corbeck";
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(folder));
        TWatchkeepForm form(*services_, {});
        QCOMPARE(form.Label1->text(), QStringLiteral("\nStarting....."));
        QCOMPARE(form.windowTitle(), QStringLiteral("Ostrel Watchkeeping"));
        QCOMPARE(form.TavroBitBtn1->text(), QStringLiteral("&STOP"));
        QCOMPARE(form.TavroBitBtn1->Kind(), TTavroBitBtnKind::bkCancel);
        QCOMPARE(form.TavroBitBtn2->text(), QStringLiteral("&HIDE"));
        QCOMPARE(form.TavroBitBtn2->Kind(), TTavroBitBtnKind::bkView);
        // The version label keeps its designed text; the build's version is its tooltip.
        QCOMPARE(form.Label2->text(), QStringLiteral("v 19/12/13"));
        QCOMPARE(form.Label2->toolTip(), QStringLiteral("Watchkeep " WATCHKEEP_TEST_VERSION));
        form.show();
        QVERIFY(QDir(folder).exists());  // created with its parents
        QCOMPARE(form.Label1->text(), QStringLiteral("\nMonitoring...."));
        QVERIFY(form.IdleTimer->isActive());
        QCOMPARE(form.IdleTimer->interval(), 750);
        QVERIFY(!form.FootPedalTimer->isActive());
        QCOMPARE(QLocale().toString(QDate(2013, 12, 19), QLocale::ShortFormat),
                 QStringLiteral("19/12/2013"));
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(drop.root()));
        QVERIFY(QFile::exists(drop.root() + "/scanme.msg"));  // other folder untouched
        // Half a second later it sits in the notification area (or is iconified).
        QTRY_VERIFY_WITH_TIMEOUT(form.ApplicationMinimised(), 2000);
        QVERIFY(!form.StartTimer->isActive());
        const QStringList log = wk::test::DropFolder::messagesIn(folder);
        QCOMPARE(log, (QStringList{"WATCHKEEP STARTED", "Tidy up started", "Tidy up completed"}));
    }

    void wineMissingIsSaidAtStart_data() {
        QTest::addColumn<bool>("windowsProgram");
        QTest::addColumn<bool>("wine");
        QTest::addColumn<bool>("warned");
        QTest::newRow("Windows program, no wine") << true << false << true;
        QTest::newRow("Windows program, wine") << true << true << false;
        QTest::newRow("no Windows program, no wine") << false << false << false;
    }
    void wineMissingIsSaidAtStart() {
        QFETCH(bool, windowsProgram);
        QFETCH(bool, wine);
        QFETCH(bool, warned);
        wk::test::DropFolder drop;
        drop.writeProgram("native.sh", "exit 0");
        if (windowsProgram) {
            drop.writeBytes("WAV2WMA.exe", QByteArray("MZ\x90\x00", 4));
            drop.writeBytes("SWITCH.EXE", QByteArray("MZ\x90\x00", 4));
        }
        {
            wk::test::SearchPath bin;
            if (wine) {
                bin.writeProgram("wine", "exit 0");
            }
            TWatchkeepForm form(*services_, {});
            form.show();
            form.EndSession();
        }
        const QStringList expected = {
            "WATCHKEEP STARTED", "Tidy up started", "Tidy up completed",
            "Watchkeep - WARNING - Wine is not installed: the Windows programs in the drop "
            "folder cannot be run (SWITCH.EXE, WAV2WMA.exe)"};
        QCOMPARE(drop.logMessages().mid(0, 4) == expected, warned);
        QCOMPARE(drop.logMessages().filter("Wine").size(), warned ? 1 : 0);
    }

    void trayHint_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("hint");
        QTest::newRow("usual") << "/home/reception/.wine/drive_c/corbeck"
                               << "Watchkeep - monitoring /home/reception/.wine/drive_c/corbeck";
        const QString forty = "/srv/" + QString(27, 'x') + "/corbeck";
        QTest::newRow("just fits") << forty << "Watchkeep - monitoring " + forty;
        QTest::newRow("too long keeps the end")
            << "/home/a-very-long-user-name/with/many/folders/.wine/drive_c/corbeck"
            << "Watchkeep - monitoring ...th/many/folders/.wine/drive_c/corbeck";
    }
    void trayHint() {
        QFETCH(QString, folder);
        QFETCH(QString, hint);
        QCOMPARE(TWatchkeepForm::MonitoringHint(folder), hint);
        QVERIFY(hint.size() <= 63);
    }

    // The icon's tip names the drop folder; its menu shows the window or opens today's
    // log, and offers no way to quit.
    void trayTipAndMenu() {
        wk::test::DropFolder drop;
        const wk::test::PromptScript& prompts = services_->prompts();
        TWatchkeepForm form(*services_, {});
        form.show();
        QCOMPARE(form.Systray1->Hint(), "Watchkeep - monitoring " + drop.root());
        QCOMPARE(form.Systray1->PopupMenu(), form.PopupMenu1);
        QStringList items;
        for (QAction* action : form.PopupMenu1->actions()) {
            items.append(action->text());
        }
        QCOMPARE(items, (QStringList{"Show Watchkeep", "Open today's log"}));

        form.MinimiseApplication();
        form.ShowWatchkeep1->trigger();
        QVERIFY(!form.ApplicationMinimised());
        QVERIFY(form.isVisible() && !form.isMinimized());

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        form.OpenTodaysLog1->trigger();
        QCOMPARE(catcher.opened,
                 (QList<QUrl>{QUrl::fromLocalFile(wk::ActivityLog::instance().currentFile())}));
        QVERIFY(
            QFileInfo(catcher.opened.first().toLocalFile()).fileName().startsWith("Watchkeep_"));
        QVERIFY(prompts.prompts().isEmpty());

        // Just after midnight nothing has been written to the new day's log yet.
        wk::ActivityLog::instance().setClock(
            [] { return QDateTime::currentDateTime().addDays(1); });
        form.OpenTodaysLog1->trigger();
        wk::ActivityLog::instance().setClock({});
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(catcher.opened.size(), 1);
        QCOMPARE(prompts.prompts().size(), 1);
        QVERIFY(prompts.prompts().first().text.startsWith("Today's log has not been written yet"));
        form.EndSession();
    }

    // Leftovers of an earlier run go; a request dropped in the last two minutes (while the
    // program was restarted) stays for the first tick.
    void staleFilesAreTidiedAtStart() {
        wk::test::DropFolder drop;
        drop.writeRequest("scanme.msg", {"stale"});
        drop.writeRequest("dictateme.ok", {"stale"});
        for (const char* name : {"scanme.msg", "dictateme.ok"}) {
            QFile file(drop.path(name));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-600),
                                     QFileDevice::FileModificationTime));
        }
        drop.writeRequest("transcribeme.msg", {"just dropped"});
        TWatchkeepForm form(*services_, {});
        form.show();
        QVERIFY(!drop.exists("scanme.msg"));
        QVERIFY(!drop.exists("dictateme.ok"));
        QVERIFY(drop.exists("transcribeme.msg"));
        QVERIFY(wk::test::containsInOrder(
            drop.logMessages(),
            {"Tidy up started", "Tidy up - deleted scanme.msg - 10 min old",
             "Tidy up - deleted dictateme.ok - 10 min old",
             "Tidy up - kept transcribeme.msg - written 0 s ago", "Tidy up completed"}));
        form.EndSession();
    }

    void stopAsksAndNoKeepsMonitoring() {
        wk::test::DropFolder drop;
        wk::test::PromptScript& prompts = services_->prompts();
        prompts.setDefaultAnswer(wk::ui::Answer::No);
        TWatchkeepForm form(*services_, {});
        form.show();
        form.TavroBitBtn1->click();
        QCOMPARE(prompts.prompts().size(), 1);
        QCOMPARE(prompts.prompts()[0].text,
                 QStringLiteral("Closing the Watchkeep will prevent all scanning & dictation "
                                "facilities.\n\nAre you sure ?"));
        QCOMPARE(prompts.prompts()[0].buttons, wk::ui::Buttons::YesNo);
        QVERIFY(!services_->lifetime().quitRequested());
        QVERIFY(form.ApplicationMinimised());
        QVERIFY(form.IdleTimer->isActive());
        QVERIFY(!drop.logMessages().contains("WATCHKEEP ENDED NORMALLY"));
        form.EndSession();
    }

    void stopYesTidiesAndEnds() {
        wk::test::DropFolder drop;
        wk::test::PromptScript& prompts = services_->prompts();
        prompts.setDefaultAnswer(wk::ui::Answer::Yes);
        TWatchkeepForm form(*services_, {});
        form.show();
        drop.writeRequest("scanme.ok", {"uncollected"});
        form.TavroBitBtn1->click();
        QVERIFY(services_->lifetime().quitRequested());
        QVERIFY(!drop.exists("scanme.ok"));
        QVERIFY(!form.IdleTimer->isActive());
        QCOMPARE(drop.logMessages().last(), QStringLiteral("WATCHKEEP ENDED NORMALLY"));
    }

    void endOfSessionClosesWithoutAsking() {
        wk::test::DropFolder drop;
        wk::test::PromptScript& prompts = services_->prompts();
        prompts.setDefaultAnswer(wk::ui::Answer::No);
        TWatchkeepForm form(*services_, {});
        form.show();
        form.EndSession();
        QVERIFY(prompts.prompts().isEmpty());
        QVERIFY(services_->lifetime().quitRequested());
        QCOMPARE(drop.logMessages().mid(drop.logMessages().size() - 3),
                 (QStringList{"Tidy up started", "Tidy up completed", "WATCHKEEP ENDED NORMALLY"}));
    }

    void footPedalChoiceIsStoredPerUser() {
        wk::test::DropFolder drop;
        int polls = 0;
        {
            TWatchkeepForm form(*services_, {});
            form.show();
            QVERIFY(!form.CheckBox1->isChecked());
            form.CheckBox1->click();
            QVERIFY(form.FootPedalTimer->isActive());
            form.EndSession();
        }
        services_->services().lifetime = std::make_shared<wk::Lifetime>([](int) {});
        drop.writeRequest("leftpedal.msg", {"pressed"});
        TWatchkeepForm again(*services_, {});
        again.PollJoystickPedals = [&] { ++polls; };
        again.show();
        QVERIFY(again.CheckBox1->isChecked());
        QVERIFY(again.FootPedalTimer->isActive());
        QCOMPARE(again.FootPedalTimer->interval(), 100);
        QTRY_VERIFY(polls >= 2);
        again.CheckBox1->click();
        QVERIFY(!again.FootPedalTimer->isActive());
        again.EndSession();
    }

    void unTickingRemovesPedalMarkers() {
        wk::test::DropFolder drop;
        TWatchkeepForm form(*services_, {});
        form.show();
        form.CheckBox1->click();
        for (const char* m : {"leftpedal.msg", "centrepedal.msg", "rightpedal.msg"}) {
            drop.writeRequest(m, {"pressed"});
        }
        form.CheckBox1->click();
        for (const char* m : {"leftpedal.msg", "centrepedal.msg", "rightpedal.msg"}) {
            QVERIFY(!drop.exists(m));
        }
        form.EndSession();
    }

    void hideAndRestore() {
        wk::test::DropFolder drop;
        TWatchkeepForm form(*services_, {});
        form.show();
        form.RestoreApplication();
        QVERIFY(!form.ApplicationMinimised());
        QVERIFY(form.isVisible());
        QVERIFY(!form.Systray1->IconShown());
        form.TavroBitBtn2->click();
        QVERIFY(form.ApplicationMinimised());
        QCOMPARE(form.Systray1->IconShown(), TSystray::TrayAvailable());
        form.Systray1->DoDblClick();  // the icon's default double-click restores
        QVERIFY(!form.ApplicationMinimised());
        QVERIFY(!form.Systray1->IconShown());
        form.EndSession();
    }

    // Without a notification area (offscreen has none) every way of minimising leaves the
    // window open and not iconified, so that STOP and the pedal box stay in reach; the log
    // says why once, however often the application is minimised.
    void withoutNotificationAreaTheWindowStaysInReach() {
        QVERIFY(!TSystray::TrayAvailable());
        wk::test::DropFolder drop;
        wk::test::PromptScript& prompts = services_->prompts();
        prompts.setDefaultAnswer(wk::ui::Answer::No);
        TWatchkeepForm form(*services_, {});
        form.show();
        QTRY_VERIFY(form.ApplicationMinimised());  // the start timer
        auto inReach = [&form] { return form.isVisible() && !form.isMinimized(); };
        QVERIFY(inReach());
        form.TavroBitBtn2->click();  // HIDE
        QVERIFY(form.ApplicationMinimised());
        QVERIFY(inReach());
        form.RestoreApplication();
        form.Minimise();  // the dispatcher's, after a request
        QVERIFY(inReach());
        form.RestoreApplication();
        form.TavroBitBtn1->click();  // STOP, then No
        QVERIFY(form.ApplicationMinimised());
        QVERIFY(inReach());
        QCOMPARE(drop.logMessages().count(TSystray::kNoTrayLine), 1);
        QVERIFY(!form.Systray1->IconShown());
        // A click on the icon restores the window as a double click does.
        form.Systray1->DoLeftClick();
        QVERIFY(!form.ApplicationMinimised());
        form.EndSession();
    }

    // Tab goes left to right as the controls stand, Shift+Tab back; the window opens with
    // the focus on HIDE, never on STOP, so a stray Enter or Space ends nothing.
    void tabOrder_data() {
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<QStringList>("visited");  // from the first focus on
        QTest::newRow("Tab") << false << QStringList{"TavroBitBtn1", "CheckBox1", "TavroBitBtn2"};
        QTest::newRow("Shift+Tab")
            << true << QStringList{"CheckBox1", "TavroBitBtn1", "TavroBitBtn2"};
    }
    void tabOrder() {
        QFETCH(bool, backwards);
        QFETCH(QStringList, visited);
        wk::test::DropFolder drop;
        TWatchkeepForm form(*services_, {});
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(QApplication::focusWidget(), form.TavroBitBtn2);
        QStringList seen;
        for (qsizetype i = 0; i < visited.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            seen.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(seen, visited);
        form.EndSession();
    }

    void theTickRunsFromTheTimerAndRestartsIt() {
        wk::test::DropFolder drop;
        bool shownWhileTimerStopped = false;
        TWatchkeepForm* formPtr = nullptr;
        wk::RequestWindows windows;
        windows.scanPhoto = [&]() -> std::unique_ptr<QDialog> {
            shownWhileTimerStopped = !formPtr->IdleTimer->isActive();
            QFile::remove(drop.path("scanphotome.msg"));
            auto dialog = std::make_unique<QDialog>();
            QTimer::singleShot(0, dialog.get(), &QDialog::accept);
            return dialog;
        };
        TWatchkeepForm form(*services_, windows);
        formPtr = &form;
        form.show();
        drop.writeRequest("scanphotome.msg", {"x"});
        QTRY_VERIFY_WITH_TIMEOUT(!drop.exists("scanphotome.msg"), 3000);
        QVERIFY(shownWhileTimerStopped);
        QTRY_VERIFY(form.IdleTimer->isActive());
        form.EndSession();
    }

    // A request complete in the drop folder is served by the kernel's notification, not by
    // the timer's next tick: the timer is put an hour off.
    void aCompleteRequestIsServedAtOnce_data() {
        QTest::addColumn<bool>("renamed");
        QTest::newRow("closed after writing") << false;
        QTest::newRow("renamed into place") << true;
    }
    void aCompleteRequestIsServedAtOnce() {
        QFETCH(bool, renamed);
        wk::test::DropFolder drop;
        QStringList served;
        wk::RequestWindows windows;
        windows.scanPhoto = takingWindow(drop, served);
        TWatchkeepForm form(*services_, windows);
        form.show();
        QVERIFY(form.DropFolderWatched());
        form.IdleTimer->start(3600 * 1000);
        if (renamed) {
            drop.writeBytes("request.tmp", "Smith\r\n");
            QVERIFY(QFile::rename(drop.path("request.tmp"), drop.path("scanphotome.msg")));
        } else {
            drop.writeBytes("scanphotome.msg", "Smith\r\n");
        }
        QTRY_COMPARE_WITH_TIMEOUT(served, QStringList{"Smith"}, 5000);
        QTRY_VERIFY(form.IdleTimer->isActive());
        QCOMPARE(form.IdleTimer->interval(), 3600 * 1000);
        QCOMPARE(drop.logMessages().count("SCANPHOTO - scanphotome.msg detected"), 1);
        form.EndSession();
    }

    // Requests one after another, each written as soon as the one before was taken: every
    // one served once, in its order, without the timer.
    void aBurstOfRequestsIsServedOnceEachInOrder() {
        wk::test::DropFolder drop;
        wk::test::TestServices services(wk::test::TestServices::Time::Instant);
        QStringList served;
        wk::RequestWindows windows;
        windows.scanPhoto = takingWindow(drop, served);
        TWatchkeepForm form(services, windows);
        form.show();
        form.IdleTimer->start(3600 * 1000);
        QStringList written;
        for (int i = 0; i < 100; ++i) {
            written.append(QString::number(i));
            drop.writeBytes("scanphotome.msg", written.last().toLatin1() + "\r\n");
            QTRY_VERIFY_WITH_TIMEOUT(!drop.exists("scanphotome.msg"), 5000);
        }
        QTRY_COMPARE(served.size(), 100);
        QCOMPARE(served, written);
        QCOMPARE(drop.logMessages().count("SCANPHOTO - scanphotome.msg detected"), 100);
        form.EndSession();
    }

    // The drop folder deleted and made again: the tick serves meanwhile and sets the watch
    // up again, after which notifications serve again.
    void theWatchComesBackWhenTheFolderIsMadeAgain() {
        wk::test::DropFolder drop;
        QStringList served;
        wk::RequestWindows windows;
        windows.scanPhoto = takingWindow(drop, served);
        TWatchkeepForm form(*services_, windows);
        form.show();
        QVERIFY(form.DropFolderWatched());
        QVERIFY(QDir(drop.root()).removeRecursively());
        QTRY_VERIFY(!form.DropFolderWatched());
        QVERIFY(QDir().mkpath(drop.root()));
        drop.writeBytes("scanphotome.msg", "by the tick\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(served, QStringList{"by the tick"}, 5000);
        QTRY_VERIFY(form.DropFolderWatched());
        QTRY_VERIFY(form.IdleTimer->isActive());
        form.IdleTimer->start(3600 * 1000);
        drop.writeBytes("scanphotome.msg", "by the notification\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(served, (QStringList{"by the tick", "by the notification"}),
                                  5000);
        form.EndSession();
    }

    // While the watch vouches that nothing came, the tick skips its look at the folder; a
    // request that comes without a close or a rename (a hard link), and a folder put under
    // the drop folder's path through a link, send no announcement and are still served by
    // the tick.
    void theTickServesWhatNotificationsDoNotAnnounce_data() {
        QTest::addColumn<bool>("throughALink");
        QTest::newRow("a request linked in") << false;
        QTest::newRow("another folder under the path") << true;
    }
    void theTickServesWhatNotificationsDoNotAnnounce() {
        QFETCH(bool, throughALink);
        wk::test::DropFolder drop;
        QTemporaryDir elsewhere;
        // The drop folder's path: the folder itself, or a link that leads to it.
        const QString root =
            throughALink ? elsewhere.filePath(QStringLiteral("corbeck")) : drop.root();
        if (throughALink) {
            QVERIFY(QFile::link(drop.root(), root));
        }
        const QByteArray previousRoot = qgetenv("WATCHKEEP_DROP_FOLDER");
        qputenv("WATCHKEEP_DROP_FOLDER", QFile::encodeName(root));
        struct RootBack {
            QByteArray previous;
            ~RootBack() { qputenv("WATCHKEEP_DROP_FOLDER", previous); }
        } rootBack{previousRoot};
        QStringList served;
        wk::RequestWindows windows;
        windows.scanPhoto = [&root, &served]() -> std::unique_ptr<QDialog> {
            QFile request(root + QStringLiteral("/scanphotome.msg"));
            if (request.open(QIODevice::ReadOnly)) {
                served.append(QString::fromLatin1(request.readAll()).trimmed());
            }
            QFile::remove(request.fileName());
            auto dialog = std::make_unique<QDialog>();
            QTimer::singleShot(0, dialog.get(), &QDialog::accept);
            return dialog;
        };
        TWatchkeepForm form(*services_, windows);
        form.show();
        QVERIFY(form.DropFolderWatched());
        QTest::qWait(1600);  // ticks that found the folder empty: the next ones skip the look
        QVERIFY(QDir(elsewhere.path()).mkdir(QStringLiteral("new")));
        const QString target = elsewhere.filePath(
            throughALink ? QStringLiteral("new/scanphotome.msg") : QStringLiteral("request"));
        QFile made(target);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.write("Smith\r\n");
        made.close();
        if (throughALink) {
            QVERIFY(QFile::remove(root));
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("new")), root));
        } else {
            QCOMPARE(::link(QFile::encodeName(target).constData(),
                            QFile::encodeName(drop.path("scanphotome.msg")).constData()),
                     0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(served, QStringList{"Smith"}, 5000);
        form.EndSession();
    }

    // A drop folder whose notifications cannot be had (it may be written but not read):
    // one log line, and the tick serves.
    void withoutNotificationsTheTickServes() {
        wk::test::DropFolder drop;
        QStringList served;
        wk::RequestWindows windows;
        windows.scanPhoto = takingWindow(drop, served);
        PermissionsHonoured honoured;
        QVERIFY(::chmod(QFile::encodeName(drop.root()).constData(), 0300) == 0);
        struct Readable {
            QByteArray path;
            ~Readable() { ::chmod(path.constData(), 0700); }
        } readable{QFile::encodeName(drop.root())};
        TWatchkeepForm form(*services_, windows);
        form.show();
        QVERIFY(!form.DropFolderWatched());
        drop.writeBytes("scanphotome.msg", "Smith\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(served, QStringList{"Smith"}, 5000);
        // Two more ticks: still said once.
        QTest::qWait(1600);
        const QString line = QStringLiteral(
            "Watchkeep - drop folder notifications not available (Permission denied): requests "
            "are found by the check every 750 ms");
        ::chmod(readable.path.constData(), 0700);
        QCOMPARE(drop.logMessages().count(line), 1);
        form.EndSession();
    }

private:
    std::unique_ptr<wk::test::TestServices> services_;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
