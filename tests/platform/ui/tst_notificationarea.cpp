// The notification-area watch on a real X server (a private Xvfb) and the session bus: a
// notification area that comes or goes is told of at once, in each way one can end, and
// nothing else is.

#include "platform/ui/notificationarea.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// A private X server for the test program.
class XServer {
public:
    XServer() {
        process_.setProgram(QStringLiteral("Xvfb"));
        process_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               // kept as it is when the last program leaves
                               QStringLiteral("-noreset"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("640x480x24")});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
        QByteArray number;
        while (!number.contains('\n') && process_.waitForReadyRead(10000)) {
            number += process_.readAllStandardOutput();
        }
        if (number.contains('\n')) {
            display_ = ':' + number.trimmed();
        }
    }
    ~XServer() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const QByteArray& display() const { return display_; }

private:
    QProcess process_;
    QByteArray display_;
};

// A program on the X server that can take a selection as a notification area does.
class Client {
public:
    explicit Client(const QByteArray& display) {
        connection_ = xcb_connect(display.constData(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Client() { disconnect(); }
    bool ok() const { return connection_ && !xcb_connection_has_error(connection_); }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(qstrlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // Takes the selection with a window of its own; returns the window.
    xcb_window_t take(const char* selection) {
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window, atom(selection), XCB_CURRENT_TIME);
        sync();
        return window;
    }
    void giveUp(const char* selection) {
        xcb_set_selection_owner(connection_, XCB_NONE, atom(selection), XCB_CURRENT_TIME);
        sync();
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        sync();
    }
    void disconnect() {
        if (connection_) {
            xcb_disconnect(connection_);
            connection_ = nullptr;
        }
    }
    // Returns once the server has done every request sent so far.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

const char kTraySelection[] = "_NET_SYSTEM_TRAY_S0";
const char kWatcherName[] = "org.kde.StatusNotifierWatcher";

}  // namespace

class TestNotificationArea : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
            QSKIP("Xvfb is not installed");
        }
        server_ = std::make_unique<XServer>();
        QVERIFY2(!server_->display().isEmpty(), "Xvfb did not start");
    }
    void cleanupTestCase() { server_.reset(); }

    // A notification area taking the selection is told of; so is its end, however it ends.
    void comesAndGoes_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("its window destroyed") << QStringLiteral("destroy");
        QTest::newRow("its program gone") << QStringLiteral("disconnect");
        QTest::newRow("the selection given up") << QStringLiteral("give up");
    }
    void comesAndGoes() {
        QFETCH(QString, ending);
        wk::ui::NotificationAreaWatch watch(server_->display(), false);
        QVERIFY2(watch.complete(), qPrintable(watch.incompleteReason()));
        QVERIFY(watch.followsX11());
        QSignalSpy changed(&watch, &wk::ui::NotificationAreaWatch::changed);
        Client panel(server_->display());
        QVERIFY(panel.ok());
        const xcb_window_t window = panel.take(kTraySelection);
        QVERIFY(changed.wait(5000));
        QCOMPARE(changed.count(), 1);
        if (ending == QLatin1String("destroy")) {
            panel.destroy(window);
        } else if (ending == QLatin1String("disconnect")) {
            panel.disconnect();
        } else {
            panel.giveUp(kTraySelection);
        }
        QVERIFY(changed.wait(5000));
        QCOMPARE(changed.count(), 2);
    }

    // Another selection (the clipboard, another screen's notification area) changing hands
    // is not told of.
    void otherSelectionsAreNotTold() {
        wk::ui::NotificationAreaWatch watch(server_->display(), false);
        QSignalSpy changed(&watch, &wk::ui::NotificationAreaWatch::changed);
        Client other(server_->display());
        other.take("CLIPBOARD");
        other.take("_NET_SYSTEM_TRAY_S1");
        // Done by the server (sync): any event they caused is readable by the watch now.
        watch.readX11Events();
        QCOMPARE(changed.count(), 0);
        other.take(kTraySelection);
        QVERIFY(changed.wait(5000));
        QCOMPARE(changed.count(), 1);
    }

    // Where changes cannot be told of, the watch says so, and why.
    void unreachableServerIsSaid() {
        wk::ui::NotificationAreaWatch watch(QByteArrayLiteral(":65000"), false);
        QVERIFY(!watch.complete());
        QVERIFY(!watch.followsX11());
        QVERIFY(watch.incompleteReason().contains(QLatin1String(":65000")));
    }

    // A status-notifier watcher taking its name on the session bus, and giving it up.
    void statusNotifierWatcherComesAndGoes() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus");
        }
        wk::ui::NotificationAreaWatch watch(QByteArray(), true);
        QVERIFY(watch.complete());
        QSignalSpy changed(&watch, &wk::ui::NotificationAreaWatch::changed);
        QDBusConnection panel =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
        QVERIFY(panel.isConnected());
        QVERIFY(panel.registerService(QLatin1String(kWatcherName)));
        QVERIFY(changed.wait(5000));
        QVERIFY(panel.unregisterService(QLatin1String(kWatcherName)));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
        QDBusConnection::disconnectFromBus(QStringLiteral("panel"));
    }

private:
    std::unique_ptr<XServer> server_;
};

QTEST_MAIN(TestNotificationArea)
#include "tst_notificationarea.moc"
