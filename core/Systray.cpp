#include "core/Systray.h"

#include "platform/ui/notificationarea.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

const QString TSystray::kNoTrayLine = QStringLiteral(
    "Watchkeep - no notification area on this desktop: the main window stays open behind the "
    "other windows instead of hiding");
const QString TSystray::kTrayFoundLine =
    QStringLiteral("Watchkeep - notification area found: Watchkeep hides in it");
const QString TSystray::kTrayLostLine = QStringLiteral(
    "Watchkeep - the notification area has gone: the main window stays open behind the other "
    "windows");

TSystray::TSystray(QWidget* window, std::function<void()> restoreApplication, QObject* parent)
    : QObject(parent), window_(window) {
    OnDblClick = std::move(restoreApplication);
    OnRightClick = [this] { ShowPopupMenu(); };
    tray_ = new QSystemTrayIcon(this);
    trayCheck_ = new QTimer(this);
    trayCheck_->setInterval(kTrayCheckMs);
    connect(trayCheck_, &QTimer::timeout, this, &TSystray::CheckTray);
    traySettle_ = new QTimer(this);
    traySettle_->setSingleShot(true);
    traySettle_->setInterval(kTraySettleMs);
    connect(traySettle_, &QTimer::timeout, this, &TSystray::CheckTray);
    // Set up before the first look, so that no change after it goes untold.
    trayWatch_ = new wk::ui::NotificationAreaWatch(this);
    if (!trayWatch_->complete()) {
        qWarning("watchkeep: notification areas are looked for every %d ms: %s", kTrayCheckMs,
                 qPrintable(trayWatch_->incompleteReason()));
    }
    connect(trayWatch_, &wk::ui::NotificationAreaWatch::changed, this, [this] {
        CheckTray();
        traySettle_->start();
    });
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (!enabled_) {
            return;
        }
        switch (r) {
            case QSystemTrayIcon::Trigger:
                DoLeftClick();
                break;
            case QSystemTrayIcon::DoubleClick:
                DoDblClick();
                break;
            case QSystemTrayIcon::Context:
                DoRightClick();
                break;
            default:
                break;
        }
    });
}

TSystray::~TSystray() {
    RemoveIcon();
}

bool TSystray::TrayChangesTold() const {
    return trayWatch_->complete();
}

bool TSystray::TrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TSystray::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (!appMinimised_) {
        return;
    }
    if (enabled) {
        AddIcon();
    } else {
        RemoveIcon();
        if (window_) {
            window_->showMinimized();
        }
    }
}

void TSystray::SetIcon(const QIcon& icon) {
    icon_ = icon;
    tray_->setIcon(icon_.isNull() ? QApplication::windowIcon() : icon_);
}

void TSystray::SetHint(const QString& hint) {
    hint_ = hint.left(63);
    tray_->setToolTip(hint_);
}

void TSystray::SetPopupMenu(QMenu* menu) {
    popupMenu_ = menu;
    // The notification area shows the icon's own menu on a right click.
    tray_->setContextMenu(menu);
}

void TSystray::AddIcon() {
    // A notification area may come or go while the application is minimised; where the
    // desktop does not tell, it is looked for.
    if (!TrayChangesTold()) {
        trayCheck_->start();
    }
    if (iconShown_) {
        // Still there from a restore a moment ago: it stands in for the window again.
        if (window_) {
            window_->hide();
        }
        return;
    }
    if (TrayAvailable()) {
        tray_->setIcon(icon_.isNull() ? QApplication::windowIcon() : icon_);
        tray_->setToolTip(hint_);
        tray_->show();
        iconShown_ = true;
        // The icon stands in for the taskbar button.
        if (window_) {
            window_->hide();
        }
    } else {
        if (!noTrayLogged_) {
            noTrayLogged_ = true;
            log(kNoTrayLine);
        }
        StayInReach();
    }
}

void TSystray::StayInReach() {
    // Hidden or iconified, the window could be out of reach (no taskbar under a plain
    // window manager): it stays open behind the other windows. One the user iconified
    // stays so: their desktop shows it somewhere.
    if (!window_ || window_->isMinimized()) {
        return;
    }
    if (!window_->isVisible()) {
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->showNormal();
        window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    window_->lower();
}

void TSystray::CheckTray() {
    if (!appMinimised_ || !enabled_) {
        trayCheck_->stop();
        traySettle_->stop();
        return;
    }
    const bool available = TrayAvailable();
    if (iconShown_ && !available) {
        RemoveIcon();
        log(kTrayLostLine);
        noTrayLogged_ = true;
        StayInReach();
    } else if (!iconShown_ && available) {
        log(kTrayFoundLine);
        noTrayLogged_ = false;
        AddIcon();
    }
}

void TSystray::log(const QString& line) {
    if (OnLog) {
        OnLog(line);
    }
}

void TSystray::RemoveIcon() {
    if (iconShown_) {
        tray_->hide();
        iconShown_ = false;
    }
}

void TSystray::AppMinimized() {
    appMinimised_ = true;
    if (enabled_) {
        AddIcon();
    }
}

void TSystray::AppRestored() {
    appMinimised_ = false;
    trayCheck_->stop();
    traySettle_->stop();
    if (enabled_ && iconShown_) {
        if (window_) {
            window_->activateWindow();
        }
        // The icon goes once a double click's second click has come: taken away at the
        // first, it would let the second land on whatever moves into its place in the
        // panel (xfce4-panel's "show desktop" button, which hides the window again).
        QTimer::singleShot(QApplication::doubleClickInterval() + 100, this, [this] {
            if (!appMinimised_) {
                RemoveIcon();
            }
        });
    }
}

void TSystray::DoDblClick() {
    if (OnDblClick) {
        OnDblClick();
    }
}

void TSystray::DoLeftClick() {
    if (OnLeftClick) {
        OnLeftClick();
    }
}

void TSystray::DoRightClick() {
    if (OnRightClick) {
        OnRightClick();
    }
}

void TSystray::ShowPopupMenu() {
    // A menu the notification area shows itself is not shown a second time.
    if (popupMenu_ && tray_->contextMenu() != popupMenu_) {
        popupMenu_->popup(QCursor::pos());
    }
}
