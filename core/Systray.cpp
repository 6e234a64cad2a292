#include "core/Systray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

TSystray::TSystray(QWidget* window, std::function<void()> restoreApplication, QObject* parent)
    : QObject(parent), window_(window) {
    OnDblClick = std::move(restoreApplication);
    OnRightClick = [this] { ShowPopupMenu(); };
    tray_ = new QSystemTrayIcon(this);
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
    if (iconShown_) {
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
    } else if (window_ && window_->isVisible()) {
        // No notification area: the window is iconified and keeps its taskbar button.
        window_->showMinimized();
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
    if (enabled_ && iconShown_) {
        if (window_) {
            window_->activateWindow();
        }
        RemoveIcon();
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
