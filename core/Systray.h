#pragma once

// The notification-area icon. While the application is minimised, Watchkeep shows as an
// icon there instead of a taskbar button; clicking or double-clicking the icon restores it.
// Where the desktop has no notification area the window is not hidden (it would be out of
// reach on a desktop without a taskbar): it stays open behind the other windows, and the
// log says so once. A notification area that comes later (a panel started after
// Watchkeep, as at login) gets the icon as soon as the desktop says it is there; one that
// goes away gives the window back. Nothing looks for one at intervals: the desktop tells
// (wk::ui::NotificationAreaWatch), except on an X server that cannot.

#include <QIcon>
#include <QObject>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace wk::ui {
class NotificationAreaWatch;
}

class TSystray : public QObject {
    Q_OBJECT
public:
    // window: the application's main window; restoreApplication: what a double click does
    // by default.
    TSystray(QWidget* window, std::function<void()> restoreApplication, QObject* parent = nullptr);
    ~TSystray() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    QIcon Icon() const { return icon_; }
    void SetIcon(const QIcon& icon);
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint);  // at most 63 characters are shown
    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu);

    std::function<void()> OnDblClick;
    std::function<void()> OnLeftClick;
    std::function<void()> OnRightClick;
    // Where the component's own lines go (the activity log).
    std::function<void(const QString&)> OnLog;

    // The application was minimised or restored.
    virtual void AppMinimized();
    virtual void AppRestored();
    virtual void DoDblClick();
    virtual void DoLeftClick();
    virtual void DoRightClick();

    // The icon is in the notification area now.
    bool IconShown() const { return iconShown_; }
    // The desktop has a notification area.
    static bool TrayAvailable();
    // How often a minimised application looks for a notification area that came or went
    // where the desktop cannot tell of one (an X server without the XFIXES extension).
    static constexpr int kTrayCheckMs = 2000;
    // A change the desktop told of is looked at at once and once more after this long:
    // the toolkit may learn of a notification area's end only after the watch does.
    static constexpr int kTraySettleMs = 1000;

    static const QString kNoTrayLine;
    static const QString kTrayFoundLine;
    static const QString kTrayLostLine;

    // Looks for a notification area that came or went while the application is minimised
    // (when the desktop tells of a change; where it cannot, a timer every kTrayCheckMs).
    void CheckTray();
    // Whether the desktop tells of notification areas that come or go (no timer needed).
    bool TrayChangesTold() const;

private:
    void AddIcon();
    void RemoveIcon();
    void ShowPopupMenu();
    void StayInReach();
    void log(const QString& line);

    QWidget* window_;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon icon_;
    QString hint_;
    QMenu* popupMenu_ = nullptr;
    QTimer* trayCheck_ = nullptr;
    QTimer* traySettle_ = nullptr;
    wk::ui::NotificationAreaWatch* trayWatch_ = nullptr;
    bool enabled_ = true;
    bool noTrayLogged_ = false;
    bool iconShown_ = false;
    bool appMinimised_ = false;
};
