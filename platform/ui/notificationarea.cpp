/*
 * Turns owner changes of an X11 selection and of a session bus name into the one signal changed().
 * The X11 side opens its own connection, prepares it step by step and stores it in x11_ only when
 * the last step has succeeded; a failed step sets incompleteReason_ and leaves x11_ empty. After
 * that the socket notifier calls readX11Events, which drains the waiting events and emits at most
 * once per call. The session bus side keeps no state here: its watcher is a child of this object
 * and is wired straight to the signal.
 */
#include "platform/ui/notificationarea.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace wk::ui {

// Owns the connection and the notifier on its socket. followX11 holds it in a unique_ptr from the
// start, so an early return releases whatever was opened by then.
struct NotificationAreaWatch::X11 {
    xcb_connection_t* connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    std::uint8_t firstEvent = 0;  // the XFIXES extension's first event code
    QSocketNotifier* notifier = nullptr;

    ~X11() {
        // The notifier watches the connection's file descriptor, so it has to go before
        // xcb_disconnect closes that descriptor.
        delete notifier;
        if (connection) {
            xcb_disconnect(connection);
        }
    }
};

// On a platform other than xcb the display is passed as empty, which skips the X11 part without
// setting a reason, so complete() stays true.
NotificationAreaWatch::NotificationAreaWatch(QObject* parent)
    : NotificationAreaWatch(QGuiApplication::platformName() == QLatin1String("xcb")
                                ? qgetenv("DISPLAY")
                                : QByteArray(),
                            QDBusConnection::sessionBus().isConnected(), parent) {}

NotificationAreaWatch::NotificationAreaWatch(const QByteArray& x11Display, bool sessionBus,
                                             QObject* parent)
    : QObject(parent) {
    if (!x11Display.isEmpty()) {
        followX11(x11Display);
    }
    if (sessionBus) {
        followSessionBus();
    }
}

// Defined here because unique_ptr needs the full X11 type to delete it, and the header only
// declares that type.
NotificationAreaWatch::~NotificationAreaWatch() = default;

bool NotificationAreaWatch::followsX11() const {
    return x11_ && x11_->notifier;
}

void NotificationAreaWatch::followX11(const QByteArray& display) {
    auto x11 = std::make_unique<X11>();
    int screenNumber = 0;
    x11->connection = xcb_connect(display.constData(), &screenNumber);
    // xcb_connect returns a connection object even when it fails, so the error state is asked for
    // instead of testing for null. The failed object still needs xcb_disconnect, which ~X11 does.
    if (xcb_connection_has_error(x11->connection)) {
        incompleteReason_ = QStringLiteral("the X server %1 could not be reached")
                                .arg(QString::fromLocal8Bit(display));
        return;
    }
    xcb_connection_t* c = x11->connection;
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    // Selection events came with the extension's first version; the version has to be
    // asked for before any other request of the extension.
    xcb_xfixes_query_version_reply_t* version =
        xfixes && xfixes->present
            ? xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr)
            : nullptr;
    const bool haveXfixes = version && version->major_version >= 1;
    std::free(version);
    if (!haveXfixes) {
        incompleteReason_ = QStringLiteral("the X server has no XFIXES extension");
        return;
    }
    x11->firstEvent = xfixes->first_event;

    // The screen number comes from the display string: ":0.1" gives screen 1 and the name
    // _NET_SYSTEM_TRAY_S1.
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    // The 0 (only_if_exists) lets the server create the atom when it is not there yet, so the
    // selection can be followed before a panel has ever taken it.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.constData()),
        nullptr);
    if (atom) {
        x11->selection = atom->atom;
        std::free(atom);
    }
    // Steps to the screen the display string named, as its root window is needed for the request
    // below; rem reaches 0 when the server has fewer screens.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (x11->selection == XCB_ATOM_NONE || screens.rem == 0) {
        incompleteReason_ =
            QStringLiteral("the X server's screen %1 was not found").arg(screenNumber);
        return;
    }
    const std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    // The checked request waits for the server's verdict, so a refusal is known here and not as a
    // stray error among the events later.
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_xfixes_select_selection_input_checked(c, screens.data->root, x11->selection, mask));
    if (error) {
        std::free(error);
        incompleteReason_ = QStringLiteral(
            "the X server refused to report the notification "
            "area's changes");
        return;
    }
    x11->notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, nullptr);
    connect(x11->notifier, &QSocketNotifier::activated, this,
            &NotificationAreaWatch::readX11Events);
    // Has to come before readX11Events, which returns at once while x11_ is empty.
    x11_ = std::move(x11);
    // Anything read while the replies above were awaited waits in the connection's queue.
    readX11Events();
}

void NotificationAreaWatch::readX11Events() {
    if (!followsX11()) {
        return;
    }
    bool selectionChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x11_->connection)) {
        // The top bit of response_type only marks an event sent by another client, so it is masked
        // off. Extension event codes are assigned by the server, hence the offset from firstEvent.
        if ((event->response_type & 0x7f) == x11_->firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
            selectionChanged = selectionChanged || notify->selection == x11_->selection;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(x11_->connection)) {
        // The X server went: the application goes with it; nothing more to read.
        x11_->notifier->setEnabled(false);
    }
    // Emitting after the loop turns a burst of owner changes into one signal.
    if (selectionChanged) {
        emit changed();
    }
}

void NotificationAreaWatch::followSessionBus() {
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                            QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &NotificationAreaWatch::changed);
}

}  // namespace wk::ui
