#include "core/Watchkeep1.h"

#include "controls/TavroButtons.h"
#include "core/Systray.h"
#include "core/log.h"
#include "core/runhandler.h"
#include "core/waits.h"
#include "platform/os/dropfolder.h"
#include "platform/os/folderwatch.h"
#include "platform/os/programinfo.h"
#include "platform/os/programrunner.h"
#include "platform/os/settingsstore.h"
#include "platform/ui/prompts.h"
#include "platform/ui/screenfit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>

namespace {

// The labels' texts as the system writes them; a carriage return breaks the line.
QString shown(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

const QString kStoreGroup = QStringLiteral("TavroWatchkeep");
const QString kStoreCheckBox = QStringLiteral("CheckBox1.Checked");

}  // namespace

const QString TWatchkeepForm::kStartingCaption = QStringLiteral("\r\nStarting.....");
const QString TWatchkeepForm::kMonitoringCaption = QStringLiteral("\rMonitoring....");
const QString TWatchkeepForm::kCloseQuestion = QStringLiteral(
    "Closing the Watchkeep will prevent all scanning & dictation facilities.\n\nAre you sure ?");

TWatchkeepForm::TWatchkeepForm(wk::Services services, wk::RequestWindows windows, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      dispatcher_(services_, std::move(windows), [this] { Minimise(); }) {
    setWindowTitle(QStringLiteral("Ostrel Watchkeeping"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    QFont bold(QStringLiteral("Arial"));
    bold.setBold(true);
    setFont(bold);
    setFixedSize(406, 168);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(4, 4, 398, 89);

    Label1 = new QLabel(shown(kStartingCaption), Bevel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont big = bold;
    big.setPixelSize(19);
    Label1->setFont(big);
    Label1->setStyleSheet(QStringLiteral("color: navy"));
    Label1->setGeometry(2, 6, 394, 76);

    Label2 = new QLabel(QStringLiteral("v 19/12/13"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setToolTip(QStringLiteral("Watchkeep ") + wk::os::programVersion());
    QFont small = bold;
    small.setPixelSize(10);
    Label2->setFont(small);
    Label2->setStyleSheet(QStringLiteral("color: navy"));
    Label2->setGeometry(8, 146, 90, 16);

    TavroBitBtn1 = new TTavroBitBtn(QStringLiteral("&STOP"), TTavroBitBtnKind::bkCancel, this);
    TavroBitBtn1->setObjectName(QStringLiteral("TavroBitBtn1"));
    TavroBitBtn1->setGeometry(300, 100, 100, 30);
    handle(TavroBitBtn1, &QPushButton::clicked, &TWatchkeepForm::TavroBitBtn1Click,
           "TavroBitBtn1Click", QStringLiteral("Watchkeep could not be stopped"));

    TavroBitBtn2 = new TTavroBitBtn(QStringLiteral("&HIDE"), TTavroBitBtnKind::bkView, this);
    TavroBitBtn2->setObjectName(QStringLiteral("TavroBitBtn2"));
    TavroBitBtn2->setGeometry(194, 100, 100, 30);
    handle(TavroBitBtn2, &QPushButton::clicked, &TWatchkeepForm::TavroBitBtn2Click,
           "TavroBitBtn2Click", QStringLiteral("Watchkeep could not be hidden"));

    CheckBox1 = new QCheckBox(QStringLiteral("Monitor footpedals ?"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    QFont boxFont = bold;
    boxFont.setPixelSize(11);
    CheckBox1->setFont(boxFont);
    CheckBox1->setGeometry(8, 106, 180, 20);
    handle(CheckBox1, &QCheckBox::clicked, &TWatchkeepForm::CheckBox1Click, "CheckBox1Click",
           QStringLiteral("The foot pedals could not be switched"));

    // Tab runs left to right as the controls stand; the first focus is HIDE, which does no
    // harm when pressed by accident (STOP asks to end all scanning and dictation).
    setTabOrder(CheckBox1, TavroBitBtn2);
    setTabOrder(TavroBitBtn2, TavroBitBtn1);
    TavroBitBtn2->setFocus(Qt::OtherFocusReason);

    auto makeTimer = [this](const char* name) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        return timer;
    };
    IdleTimer = makeTimer("IdleTimer");
    // The poll period is part of the protocol: no coarse-timer slack on it.
    IdleTimer->setTimerType(Qt::PreciseTimer);
    FootPedalTimer = makeTimer("FootPedalTimer");
    OlympusTimer = makeTimer("OlympusTimer");
    // A pedal shows in the folder within one period: a coarse timer's slack (5 %) would
    // come on top of it.
    FootPedalTimer->setTimerType(Qt::PreciseTimer);
    OlympusTimer->setTimerType(Qt::PreciseTimer);
    StartTimer = makeTimer("StartTimer");
    handle(IdleTimer, &QTimer::timeout, &TWatchkeepForm::IdleTimerTimer, "IdleTimerTimer",
           QStringLiteral("The drop folder could not be checked"), wk::Telling::LogOnly);
    handle(FootPedalTimer, &QTimer::timeout, &TWatchkeepForm::FootPedalTimerTimer,
           "FootPedalTimerTimer", QStringLiteral("The foot pedals could not be read"),
           wk::Telling::LogOnly);
    handle(OlympusTimer, &QTimer::timeout, &TWatchkeepForm::OlympusTimerTimer, "OlympusTimerTimer",
           QStringLiteral("The foot switch could not be read"), wk::Telling::LogOnly);
    handle(StartTimer, &QTimer::timeout, &TWatchkeepForm::StartTimerTimer, "StartTimerTimer",
           QStringLiteral("Watchkeep could not be hidden"), wk::Telling::LogOnly);

    Systray1 = new TSystray(
        this, [this] { RestoreApplication(); }, this);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ShowWatchkeep1 = PopupMenu1->addAction(QStringLiteral("Show Watchkeep"));
    ShowWatchkeep1->setObjectName(QStringLiteral("ShowWatchkeep1"));
    handle(ShowWatchkeep1, &QAction::triggered, &TWatchkeepForm::ShowWatchkeep1Click,
           "ShowWatchkeep1Click", QStringLiteral("Watchkeep could not be shown"));
    OpenTodaysLog1 = PopupMenu1->addAction(QStringLiteral("Open today's log"));
    OpenTodaysLog1->setObjectName(QStringLiteral("OpenTodaysLog1"));
    handle(OpenTodaysLog1, &QAction::triggered, &TWatchkeepForm::OpenTodaysLog1Click,
           "OpenTodaysLog1Click", QStringLiteral("Today's log could not be opened"));
    Systray1->SetPopupMenu(PopupMenu1);
    // A click restores the window as a double click does: some notification areas
    // (StatusNotifierItem hosts such as xfce4-panel's) report only single clicks.
    Systray1->OnLeftClick = [this] { RestoreApplication(); };
    Systray1->OnLog = [this](const QString& line) { Log(line); };

    FormCreate();
}

TWatchkeepForm::~TWatchkeepForm() = default;

template <typename Sender, typename Signal>
void TWatchkeepForm::handle(Sender* sender, Signal signal, void (TWatchkeepForm::*handler)(),
                            const char* name, const QString& userText, wk::Telling telling) {
    wk::connectHandler(services_, sender, signal, this, handler, name, QStringLiteral("Watchkeep"),
                       userText, telling);
}

void TWatchkeepForm::FormCreate() {
    sessionEnding_ = false;
}

void TWatchkeepForm::Log(const QString& message) {
    services_.log(message);
}

void TWatchkeepForm::TidyUp(wk::TidyUpAt when) {
    wk::tidyUp(when);
}

void TWatchkeepForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_) {
        wk::ui::fitToScreen(this);
        shown_ = true;
        RestoreStoredState();
        FormShow();
    }
}

void TWatchkeepForm::RestoreStoredState() {
    const auto settings = wk::os::openSettings();
    const bool checked =
        settings->value(kStoreGroup + QLatin1Char('/') + kStoreCheckBox, false).toBool();
    if (checked != CheckBox1->isChecked()) {
        CheckBox1->setChecked(checked);
        CheckBox1Click();
    }
}

void TWatchkeepForm::SaveStoredState() {
    const auto settings = wk::os::openSettings();
    settings->setValue(kStoreGroup + QLatin1Char('/') + kStoreCheckBox, CheckBox1->isChecked());
}

void TWatchkeepForm::FormShow() {
    // Dates in result files read dd/mm/yyyy whatever the desktop's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    // The folder is made before the first line so that a first run's start is on record.
    QDir().mkpath(wk::os::dropFolderRoot());
    Systray1->SetHint(MonitoringHint(wk::os::dropFolderRoot()));
    wk::ActivityLog::instance().setEnabled(true);
    Log(QStringLiteral("WATCHKEEP STARTED"));
    TidyUp(wk::TidyUpAt::Start);
    WarnWhenWineIsMissing();
    IdleTimer->setInterval(750);
    StartWatchingDropFolder();
    IdleTimer->start();
    FootPedalTimer->setInterval(100);
    FootPedalTimer->stop();
    Label1->setText(shown(kMonitoringCaption));
    CheckBox1Click();
    StartTimer->setInterval(500);
    StartTimer->start();
}

void TWatchkeepForm::WarnWhenWineIsMissing() {
    const QStringList programs = wk::os::windowsProgramsIn(wk::os::dropFolderRoot());
    if (!programs.isEmpty() && wk::os::findWine().isEmpty()) {
        Log(QStringLiteral("Watchkeep - WARNING - Wine is not installed: the Windows programs in "
                           "the drop folder cannot be run (%1)")
                .arg(programs.join(QStringLiteral(", "))));
    }
}

void TWatchkeepForm::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    SaveStoredState();
    FormClose();
    closed_ = true;
    event->accept();
    services_.lifetime->requestQuit(0);
}

bool TWatchkeepForm::FormCloseQuery() {
    if (sessionEnding_) {
        return true;
    }
    if (services_.prompts->confirm(this, kCloseQuestion)) {
        return true;
    }
    MinimiseApplication();
    return false;
}

void TWatchkeepForm::FormClose() {
    IdleTimer->stop();
    FootPedalTimer->stop();
    OlympusTimer->stop();
    StartTimer->stop();
    TidyUp();
    Log(QStringLiteral("WATCHKEEP ENDED NORMALLY"));
}

void TWatchkeepForm::EndSession() {
    sessionEnding_ = true;
    close();
}

void TWatchkeepForm::TavroBitBtn1Click() {
    close();
}

QString TWatchkeepForm::MonitoringHint(const QString& folder) {
    const QString lead = QStringLiteral("Watchkeep - monitoring ");
    // The tip holds 63 characters: a long folder keeps its end, where its name is.
    const qsizetype room = kHintLength - lead.size();
    if (folder.size() <= room) {
        return lead + folder;
    }
    return lead + QStringLiteral("...") + folder.right(room - 3);
}

void TWatchkeepForm::ShowWatchkeep1Click() {
    RestoreApplication();
}

void TWatchkeepForm::OpenTodaysLog1Click() {
    const QString file = wk::ActivityLog::instance().currentFile();
    if (!QFileInfo(file).isFile()) {
        services_.prompts->inform(
            this, QStringLiteral("Today's log has not been written yet:\n%1").arg(file));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        services_.prompts->warn(
            this, QStringLiteral("Today's log could not be opened; it is the file\n%1").arg(file));
    }
}

void TWatchkeepForm::TavroBitBtn2Click() {
    MinimiseApplication();
}

void TWatchkeepForm::StartTimerTimer() {
    StartTimer->stop();
    MinimiseApplication();
}

bool TWatchkeepForm::DropFolderWatched() const {
    return dropWatch_ && dropWatch_->watching();
}

void TWatchkeepForm::StartWatchingDropFolder() {
    // The designed 750 ms tick alone, for comparison (benchmarks, a site whose folder
    // sends notifications that cannot be trusted).
    if (qEnvironmentVariableIntValue("WATCHKEEP_TICK_ONLY") == 1) {
        return;
    }
    dropWatch_ = std::make_unique<wk::os::FolderWatch>(wk::os::dropFolderRoot(),
                                                       wk::RequestDispatcher::requestNames());
    connect(dropWatch_.get(), &wk::os::FolderWatch::arrived, this, [this] { RequestNoticed(); });
    connect(dropWatch_.get(), &wk::os::FolderWatch::overflowed, this, [this] { RequestNoticed(); });
    const QString share = wk::os::FolderWatch::networkFileSystem(wk::os::dropFolderRoot());
    if (!share.isEmpty()) {
        watchUnavailableSaid_ = true;
        Log(QStringLiteral("Watchkeep - the drop folder is on a network share (%1): requests "
                           "written from other machines are found by the check every 750 ms")
                .arg(share));
    }
    WatchDropFolder();
}

// Set up again at every tick when lost (the folder deleted and made again); said once
// when notifications cannot be had, the tick alone serving from then on.
void TWatchkeepForm::WatchDropFolder() {
    if (!dropWatch_ || dropWatch_->rewatch()) {
        return;
    }
    // A folder that is not there has nothing to watch, and no log to say so in.
    if (dropWatch_->error() != ENOENT && !watchUnavailableSaid_) {
        watchUnavailableSaid_ = true;
        Log(QStringLiteral("Watchkeep - drop folder notifications not available (%1): requests "
                           "are found by the check every 750 ms")
                .arg(QString::fromLocal8Bit(std::strerror(dropWatch_->error()))));
    }
}

// A request was closed after writing or renamed into place. When the dispatcher is idle
// (its timer waiting), the tick runs now instead of at the timer's next firing; during a
// tick (a window open, a pause) the request waits for the next tick, as it always did.
void TWatchkeepForm::RequestNoticed() {
    if (tickQueued_ || closed_ || !IdleTimer->isActive()) {
        return;
    }
    tickQueued_ = true;
    // From the event loop, not from inside the notification's own handling.
    QTimer::singleShot(0, this, [this] {
        tickQueued_ = false;
        if (closed_ || !IdleTimer->isActive()) {
            return;
        }
        wk::runHandler(
            services_, this, "IdleTimerTimer", QStringLiteral("Watchkeep"),
            QStringLiteral("The drop folder could not be checked"), [this] { IdleTimerTimer(); },
            wk::Telling::LogOnly);
    });
}

// While the watch vouches that nothing came since a tick found no request, the tick has
// nothing to look for: the timer stays as the safety net for what notifications miss (a
// network share, an overflow, a folder made again or put under the path another way).
void TWatchkeepForm::IdleTimerTimer() {
    IdleTimer->stop();
    WatchDropFolder();
    if (!dropWatch_ || !dispatcher_.foundNoRequest() ||
        !dropWatch_->unchangedSince(changesAtLastLook_)) {
        changesAtLastLook_ = dropWatch_ ? dropWatch_->changes() : 0;
        dispatcher_.tick();
    }
    if (!closed_) {
        IdleTimer->start();
    }
}

void TWatchkeepForm::CheckBox1Click() {
    for (const char* marker : {"leftpedal.msg", "centrepedal.msg", "rightpedal.msg"}) {
        wk::os::dropFileDelete(QString::fromLatin1(marker));
    }
    FootPedalTimer->setInterval(100);
    if (CheckBox1->isChecked()) {
        FootPedalTimer->start();
    } else {
        FootPedalTimer->stop();
    }
}

void TWatchkeepForm::FootPedalTimerTimer() {
    FootPedalTimer->stop();
    if (PollJoystickPedals) {
        PollJoystickPedals();
    }
    FootPedalTimer->start();
}

void TWatchkeepForm::OlympusTimerTimer() {
    OlympusTimer->stop();
    if (ShowOlympusPedals) {
        ShowOlympusPedals();
    }
    OlympusTimer->start();
}

void TWatchkeepForm::FootSwitchFound() {
    FootPedalTimer->stop();
    OlympusTimer->setInterval(100);
    OlympusTimer->start();
}

void TWatchkeepForm::MinimiseApplication() {
    applicationMinimised_ = true;
    Systray1->AppMinimized();
}

void TWatchkeepForm::RestoreApplication() {
    applicationMinimised_ = false;
    showNormal();
    raise();
    activateWindow();
    Systray1->AppRestored();
}

void TWatchkeepForm::Minimise() {
    MinimiseApplication();
    // Without a notification area the window stays in reach instead (the icon's part).
    if (Systray1->IconShown() || !Systray1->Enabled()) {
        setWindowState(windowState() | Qt::WindowMinimized);
    }
}

void TWatchkeepForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) {
        return;
    }
    // The desktop minimised or restored the window: the application follows.
    if (isMinimized() && !applicationMinimised_) {
        MinimiseApplication();
    } else if (!isMinimized() && isVisible() && applicationMinimised_) {
        applicationMinimised_ = false;
        Systray1->AppRestored();
    }
}
