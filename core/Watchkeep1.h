#pragma once

// TWatchkeepForm, the main window: owner of all monitoring. Visible for a moment at
// start and whenever the user restores it; otherwise an icon in the notification area.

#include "core/dispatcher.h"
#include "core/log.h"
#include "core/requestwindows.h"
#include "core/runhandler.h"
#include "core/services.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class TSystray;
namespace wk::os {
class FolderWatch;
}
class TTavroBitBtn;

class TWatchkeepForm : public QWidget {
    Q_OBJECT
public:
    TWatchkeepForm(wk::Services services, wk::RequestWindows windows, QWidget* parent = nullptr);
    ~TWatchkeepForm() override;

    // Logging and tidy-up, for every window of the program.
    void Log(const QString& message);
    // At the start, recent requests and results are left (see wk::tidyUp).
    void TidyUp(wk::TidyUpAt when = wk::TidyUpAt::End);

    // Minimise the application (into the notification area), and the dispatcher's
    // minimise: the application, then the window's state.
    void MinimiseApplication();
    void RestoreApplication();
    void Minimise();
    bool ApplicationMinimised() const { return applicationMinimised_; }

    // The user's session is ending: close without asking.
    void EndSession();
    bool SessionEnding() const { return sessionEnding_; }

    wk::RequestDispatcher& Dispatcher() { return dispatcher_; }
    // Whether the kernel's notifications watch the drop folder now.
    bool DropFolderWatched() const;

    // The pedal timers' work, plugged in by the device subsystem: joystick pedal polling,
    // and the Olympus foot switch's state shown as marker files.
    std::function<void()> PollJoystickPedals;
    std::function<void()> ShowOlympusPedals;
    // An Olympus foot switch was found: the joystick polling stops and the Olympus timer
    // runs from now on, every 100 ms.
    void FootSwitchFound();

    // Controls keep their designed names.
    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label2;
    TTavroBitBtn* TavroBitBtn1;
    TTavroBitBtn* TavroBitBtn2;
    QCheckBox* CheckBox1;
    QTimer* IdleTimer;
    QTimer* FootPedalTimer;
    QTimer* OlympusTimer;
    QTimer* StartTimer;
    TSystray* Systray1;
    // The notification-area icon's menu: show the window, open today's log. Closing
    // stays behind STOP and its question.
    QMenu* PopupMenu1;
    QAction* ShowWatchkeep1;
    QAction* OpenTodaysLog1;

    static const QString kStartingCaption;
    static const QString kMonitoringCaption;
    static const QString kCloseQuestion;

    // The notification-area tip: "Watchkeep - monitoring " and the drop folder, within
    // the tip's 63 characters.
    static QString MonitoringHint(const QString& folder);
    static constexpr qsizetype kHintLength = 63;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Connects a control's or timer's signal to one of the handlers below, run through the
    // one handler runner (log, message, crash record).
    template <typename Sender, typename Signal>
    void handle(Sender* sender, Signal signal, void (TWatchkeepForm::*handler)(), const char* name,
                const QString& userText, wk::Telling telling = wk::Telling::LogAndShow);

    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void TavroBitBtn1Click();
    void TavroBitBtn2Click();
    void StartTimerTimer();
    void ShowWatchkeep1Click();
    void OpenTodaysLog1Click();
    void IdleTimerTimer();
    // The drop folder watched by the kernel's notifications: a request complete there is
    // served at once by a tick, while the timer waits for its next one.
    void StartWatchingDropFolder();
    void WatchDropFolder();
    void RequestNoticed();
    void CheckBox1Click();
    void FootPedalTimerTimer();
    void OlympusTimerTimer();
    void RestoreStoredState();
    // One line at start when the drop folder holds Windows programs and no wine runs them.
    void WarnWhenWineIsMissing();
    void SaveStoredState();

    wk::Services services_;
    wk::RequestDispatcher dispatcher_;
    bool sessionEnding_ = false;
    bool shown_ = false;
    bool closed_ = false;
    bool applicationMinimised_ = false;
    std::unique_ptr<wk::os::FolderWatch> dropWatch_;
    bool tickQueued_ = false;
    bool watchUnavailableSaid_ = false;
    // The watch's count of changes when the dispatcher last looked at the folder.
    std::uint64_t changesAtLastLook_ = 0;
};
