#pragma once

// The notification-area icon. While the application is minimised, Watchkeep shows as an
// icon there instead of a taskbar button; clicking or double-clicking the icon restores it.
// Where the desktop has no notification area the window is not hidden (it would be out of
// reach on a desktop without a taskbar): it stays open behind the other windows, and the
// log says so once. A notification area that comes later (a panel started after
// Watchkeep, as at login) gets the icon within a few seconds; one that goes away gives
// the window back.

#include <QIcon>
#include <QObject>
#include <functional>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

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
    // How often a minimised application looks for a notification area that came or went.
    static constexpr int kTrayCheckMs = 2000;

    static const QString kNoTrayLine;
    static const QString kTrayFoundLine;
    static const QString kTrayLostLine;

    // Looks for a notification area that came or went while the application is minimised
    // (a timer does it every kTrayCheckMs).
    void CheckTray();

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
    bool enabled_ = true;
    bool noTrayLogged_ = false;
    bool iconShown_ = false;
    bool appMinimised_ = false;
};
