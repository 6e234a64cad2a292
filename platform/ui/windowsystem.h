#pragma once

// Which window system Watchkeep talks to. The practice system runs under Wine as an X11
// program (through Xwayland in a Wayland session), and putting a window in front of it
// needs X11: in a Wayland session Watchkeep talks X11 through Xwayland too, never Wayland.

#include <QByteArray>
#include <QString>

namespace wk::ui {

struct WindowSystemChoice {
    QByteArray platform;  // the Qt platform to use; empty: leave Qt's own choice
    QString note;         // what to tell the user, when something is amiss
};

// From the session's variables: QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY.
// A platform chosen on purpose (offscreen, xcb) is kept; Wayland is replaced by X11 when
// an X server (Xwayland) is there.
WindowSystemChoice chooseWindowSystem(const QByteArray& qtPlatform,
                                      const QByteArray& waylandDisplay,
                                      const QByteArray& sessionType, const QByteArray& x11Display);

// Applies the choice to this process's environment before the application object is made;
// returns the note (empty when all is well).
QString useX11InWaylandSession();

}  // namespace wk::ui
