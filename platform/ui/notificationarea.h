#pragma once

// Says when a notification area may have come or gone, without looking for one at
// intervals, so that nothing runs while nothing changes:
//  - X11: the X server reports every change of owner of the screen's notification-area
//    selection (_NET_SYSTEM_TRAY_S<screen>): a panel taking it, the owning window
//    destroyed, the owning program gone (XFIXES selection events, on a connection of
//    the watch's own, read through a QSocketNotifier);
//  - the session bus: the status-notifier watcher's name (org.kde.StatusNotifierWatcher)
//    taken or given up.
// The owner asks the toolkit again whether there is a notification area when told.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

namespace wk::ui {

class NotificationAreaWatch : public QObject {
    Q_OBJECT
public:
    // Follows what the application's desktop offers: the X11 selection when the
    // application runs on X11 (the X server in DISPLAY, as the toolkit's), and the
    // session bus when there is one.
    explicit NotificationAreaWatch(QObject* parent = nullptr);
    // Follows the selection of the given X display (none when empty) and, when asked,
    // the session bus.
    NotificationAreaWatch(const QByteArray& x11Display, bool sessionBus, QObject* parent = nullptr);
    ~NotificationAreaWatch() override;
    NotificationAreaWatch(const NotificationAreaWatch&) = delete;
    NotificationAreaWatch& operator=(const NotificationAreaWatch&) = delete;

    // False when a change could go unseen (the X server could not be reached, or has no
    // XFIXES extension): the owner has to look for itself then. incompleteReason() says why.
    bool complete() const { return incompleteReason_.isEmpty(); }
    const QString& incompleteReason() const { return incompleteReason_; }
    // Whether the X11 selection is followed.
    bool followsX11() const;

    // Reads and handles the X server's events waiting now (what the notifier does).
    void readX11Events();

signals:
    // A notification area may have come or gone.
    void changed();

private:
    void followX11(const QByteArray& display);
    void followSessionBus();

    struct X11;
    std::unique_ptr<X11> x11_;
    QString incompleteReason_;
};

}  // namespace wk::ui
