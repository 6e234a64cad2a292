#pragma once

// The notification-area icon. While the application is minimised, Watchkeep shows as an
// icon there instead of a taskbar button; double-clicking the icon restores it. Where the
// desktop has no notification area, minimising still works: the window is iconified.

#include <QIcon>
#include <QObject>
#include <functional>

class QMenu;
class QSystemTrayIcon;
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

private:
    void AddIcon();
    void RemoveIcon();
    void ShowPopupMenu();

    QWidget* window_;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon icon_;
    QString hint_;
    QMenu* popupMenu_ = nullptr;
    bool enabled_ = true;
    bool iconShown_ = false;
    bool appMinimised_ = false;
};
