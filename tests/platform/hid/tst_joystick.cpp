// The joystick's button mask from the Linux joystick API's events, fed through a FIFO in
// place of /dev/input/js0 (the real joystick is tested in the device guest).

#include "platform/hid/joystick.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

using wk::hid::Joystick;

namespace {

struct Event {
    quint8 type;
    quint8 number;
    qint16 value;
};

// A FIFO standing in for the joystick node, held open for writing like a joystick that
// is plugged in.
class FakeJoystickNode {
public:
    explicit FakeJoystickNode(const QString& path) : path_(path) {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            qFatal("cannot make the FIFO %s", qPrintable(path));
        }
        // Open for reading too, so that opening for writing does not wait for a reader.
        keep_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    }
    ~FakeJoystickNode() { unplug(); }

    void send(const QList<Event>& events) {
        for (const Event& e : events) {
            js_event event{};
            event.type = e.type;
            event.number = e.number;
            event.value = e.value;
            QCOMPARE(::write(fd_, &event, sizeof event), ssize_t(sizeof event));
        }
    }
    void sendBytes(const QByteArray& bytes) {
        QCOMPARE(::write(fd_, bytes.constData(), bytes.size()), ssize_t(bytes.size()));
    }
    void unplug() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::close(keep_);
            fd_ = keep_ = -1;
        }
    }

private:
    QString path_;
    int fd_ = -1;
    int keep_ = -1;
};

}  // namespace

Q_DECLARE_METATYPE(QList<Event>)

class TestJoystick : public QObject {
    Q_OBJECT

private slots:
    void buttonMask_data() {
        QTest::addColumn<QList<Event>>("events");
        QTest::addColumn<quint32>("mask");
        const quint8 button = JS_EVENT_BUTTON;
        const quint8 initButton = JS_EVENT_BUTTON | JS_EVENT_INIT;
        QTest::newRow("nothing yet") << QList<Event>{} << 0u;
        QTest::newRow("state at opening")
            << QList<Event>{{initButton, 0, 0}, {initButton, 1, 1}, {initButton, 2, 0}} << 2u;
        QTest::newRow("left and centre pedals")
            << QList<Event>{{button, 0, 1}, {button, 2, 1}} << 5u;
        QTest::newRow("pressed and released")
            << QList<Event>{{button, 0, 1}, {button, 1, 1}, {button, 0, 0}} << 2u;
        QTest::newRow("axes change no button")
            << QList<Event>{{button, 1, 1}, {JS_EVENT_AXIS, 0, -32767}, {JS_EVENT_AXIS, 1, 1}}
            << 2u;
        QTest::newRow("button 32 and above have no bit")
            << QList<Event>{{button, 31, 1}, {button, 32, 1}, {button, 200, 1}} << 0x80000000u;
    }

    void buttonMask() {
        QFETCH(QList<Event>, events);
        QTemporaryDir dir;
        const QString node = dir.filePath("js0");
        FakeJoystickNode fake(node);
        Joystick joystick(node);
        QCOMPARE(joystick.buttons(), 0u);
        fake.send(events);
        QTEST(joystick.buttons(), "mask");
    }

    // Events read in several calls add up; the mask holds between events.
    void stateIsKeptBetweenCalls() {
        QTemporaryDir dir;
        const QString node = dir.filePath("js0");
        FakeJoystickNode fake(node);
        Joystick joystick(node);
        fake.send({{JS_EVENT_BUTTON, 0, 1}});
        QCOMPARE(joystick.buttons(), 1u);
        QCOMPARE(joystick.buttons(), 1u);
        fake.send({{JS_EVENT_BUTTON, 1, 1}});
        QCOMPARE(joystick.buttons(), 3u);
    }

    void missingJoystickReadsNoButton() {
        QTemporaryDir dir;
        Joystick joystick(dir.filePath("js0"));
        QCOMPARE(joystick.buttons(), 0u);
        QCOMPARE(joystick.buttons(), 0u);
    }

    // A joystick that goes away while a button is held, or whose node delivers part of an
    // event, reads as no button pressed.
    void failingNodeReadsNoButton_data() {
        QTest::addColumn<bool>("torn");
        QTest::newRow("unplugged while held") << false;
        QTest::newRow("torn event") << true;
    }

    void failingNodeReadsNoButton() {
        QFETCH(bool, torn);
        QTemporaryDir dir;
        const QString node = dir.filePath("js0");
        FakeJoystickNode fake(node);
        Joystick joystick(node);
        fake.send({{JS_EVENT_BUTTON, 2, 1}});
        QCOMPARE(joystick.buttons(), 4u);
        if (torn) {
            fake.sendBytes(QByteArray(3, '\x01'));
        } else {
            fake.unplug();
        }
        QCOMPARE(joystick.buttons(), 0u);
        QCOMPARE(joystick.buttons(), 0u);
    }
};

QTEST_GUILESS_MAIN(TestJoystick)
#include "tst_joystick.moc"
