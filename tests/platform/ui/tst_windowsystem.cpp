// The window system Watchkeep talks to, from the session's variables: X11 (Xwayland) in a
// Wayland session, a platform chosen on purpose kept.

#include "platform/ui/windowsystem.h"

#include <QtTest>

class TestWindowSystem : public QObject {
    Q_OBJECT
private slots:
    // The first four columns are the inputs and the last two the outcome. An empty 'platform'
    // means the choice names no platform, and 'note' says whether a message must come with it.
    void choice_data() {
        QTest::addColumn<QByteArray>("qtPlatform");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<bool>("note");
        QTest::newRow("X11 session") << QByteArray() << QByteArray() << QByteArray("x11")
                                     << QByteArray(":0") << QByteArray() << false;
        QTest::newRow("Wayland session with Xwayland")
            << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0")
            << QByteArray("xcb") << false;
        // This row and the next give one sign of Wayland each: a display name with no session
        // type, then the type with no display name. Either is enough for xcb.
        QTest::newRow("Wayland display only")
            << QByteArray() << QByteArray("wayland-1") << QByteArray() << QByteArray(":1")
            << QByteArray("xcb") << false;
        QTest::newRow("session type only") << QByteArray() << QByteArray() << QByteArray("wayland")
                                           << QByteArray(":0") << QByteArray("xcb") << false;
        QTest::newRow("Wayland asked for")
            << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray("wayland")
            << QByteArray(":0") << QByteArray("xcb") << false;
        QTest::newRow("Wayland first in a list")
            << QByteArray("wayland;xcb") << QByteArray("wayland-0") << QByteArray()
            << QByteArray(":0") << QByteArray("xcb") << false;
        // The session is the same as in Wayland rows that yield xcb; the platform named in the
        // first column is what turns the result empty.
        QTest::newRow("offscreen kept")
            << QByteArray("offscreen") << QByteArray("wayland-0") << QByteArray("wayland")
            << QByteArray(":0") << QByteArray() << false;
        QTest::newRow("xcb kept") << QByteArray("xcb") << QByteArray("wayland-0")
                                  << QByteArray("wayland") << QByteArray(":0") << QByteArray()
                                  << false;
        // xcb needs an X display to connect to. With that column empty no platform is chosen, and
        // this is the one row that expects a note.
        QTest::newRow("Wayland without Xwayland")
            << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray()
            << QByteArray() << true;
    }

    void choice() {
        QFETCH(QByteArray, qtPlatform);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, platform);
        QFETCH(bool, note);
        const wk::ui::WindowSystemChoice choice =
            wk::ui::chooseWindowSystem(qtPlatform, waylandDisplay, sessionType, display);
        QCOMPARE(choice.platform, platform);
        // The note's wording is free: whether there is one is what gets compared.
        QCOMPARE(!choice.note.isEmpty(), note);
    }
};

// Runs without a GUI application object, so no platform plugin is loaded and the test needs no
// display.
QTEST_GUILESS_MAIN(TestWindowSystem)
#include "tst_windowsystem.moc"
