/*
 * Decides from the session's variables whether Qt is to use its xcb platform and writes that into
 * the environment. chooseWindowSystem works on its arguments alone; useX11InWaylandSession feeds
 * it the real variables and sets QT_QPA_PLATFORM, which Qt reads while the application object is
 * being built.
 */
#include "platform/ui/windowsystem.h"

#include <QtGlobal>

namespace wk::ui {

WindowSystemChoice chooseWindowSystem(const QByteArray& qtPlatform,
                                      const QByteArray& waylandDisplay,
                                      const QByteArray& sessionType, const QByteArray& x11Display) {
    // A prefix test, so that "wayland-egl" or a list such as "wayland;xcb" counts as well.
    const bool askedForWayland = qtPlatform.startsWith("wayland");
    if (!qtPlatform.isEmpty() && !askedForWayland) {
        return {};  // chosen on purpose: offscreen for tests, xcb, ...
    }
    const bool waylandSession =
        askedForWayland || !waylandDisplay.isEmpty() || sessionType == "wayland";
    if (!waylandSession) {
        return {};
    }
    // The platform stays empty here: forcing xcb without an X server would keep the application
    // from starting, so there is only a note.
    if (x11Display.isEmpty()) {
        return {{},
                QStringLiteral("Watchkeep: this Wayland session has no X server (Xwayland, "
                               "DISPLAY is not set): Watchkeep's windows cannot be brought in "
                               "front of the practice system")};
    }
    return {QByteArrayLiteral("xcb"), {}};
}

QString useX11InWaylandSession() {
    const WindowSystemChoice choice =
        chooseWindowSystem(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"),
                           qgetenv("XDG_SESSION_TYPE"), qgetenv("DISPLAY"));
    // An empty choice leaves the variable as it was, set or unset.
    if (!choice.platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", choice.platform);
    }
    return choice.note;
}

}  // namespace wk::ui
