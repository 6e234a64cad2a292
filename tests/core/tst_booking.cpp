/*
 * Runs booking requests from message files in a temporary drop folder through to a D-Bus call and
 * checks what arrives. A fake component answers on a second, named connection to the session bus,
 * records the calls and either echoes the strings or refuses. The fixture builds a new connection
 * and component before a test and takes the registration down after it, so recorded calls never
 * carry over. Tests write a request, call a serve function, then look at the recorded calls, the
 * request file and the log.
 */
#include "core/booking.h"
#include "core/log.h"
#include "platform/ipc/bookingcomponent.h"
#include "tests/support/testsupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QtTest>

namespace {

// The booking component as the practice installs it: a service on the session bus that
// takes every call's strings, and hands them back changed (passed by reference).
class FakeBookingComponent : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QStringList args;
    };
    QList<Call> calls;
    bool fail = false;

    QString introspect(const QString&) const override { return {}; }
    // The call is recorded before 'fail' is looked at, so a refused call still shows in 'calls'.
    // Returning true tells Qt the message is dealt with; on false it would answer with an error of
    // its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        Call call{message.member(), {}};
        for (const QVariant& v : message.arguments()) {
            call.args << v.toString();
        }
        calls << call;
        if (fail) {
            connection.send(message.createErrorReply("ZOD.Error", "booking refused"));
            return true;
        }
        QVariantList back;
        for (const QString& a : call.args) {
            back << QString(a + "!");
        }
        connection.send(message.createReply(back));
        return true;
    }
};

}  // namespace

class TestBooking : public QObject {
    Q_OBJECT
private slots:
    // A skip here skips the test functions too, since they cannot work without a bus.
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus (run under dbus-run-session)");
        }
    }
    void init() {
        wk::ActivityLog::instance().setEnabled(true);
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "booking-service"));
        component_ = std::make_unique<FakeBookingComponent>();
        // The object goes up before the service name, so whoever sees the name also finds the
        // object behind it.
        QVERIFY(service_->registerVirtualObject(wk::ipc::kBookingPath, component_.get()));
        QVERIFY(service_->registerService(wk::ipc::kBookingService));
    }
    void cleanup() {
        service_->unregisterService(wk::ipc::kBookingService);
        service_->unregisterObject(wk::ipc::kBookingPath);
        // The name given to connectToBus must be free again before the next init() asks for a new
        // connection under it.
        QDBusConnection::disconnectFromBus("booking-service");
        service_.reset();
        wk::ActivityLog::instance().setEnabled(false);
    }

    void createPassesFiftySevenLines() {
        wk::test::DropFolder drop;
        drop.writeRequest("quellby1.msg", {"Smith", u"Zoë"_qs, "12/01/2014"});
        wk::serveBookingCreate();
        QVERIFY(!drop.exists("quellby1.msg"));
        QCOMPARE(component_->calls.size(), 1);
        QCOMPARE(component_->calls[0].method, QStringLiteral("CreateBooking"));
        QStringList expected{"Smith", u"Zoë"_qs, "12/01/2014"};
        // Three lines are given, so 54 empty strings bring the list to 57.
        while (expected.size() < 57) {
            expected << QString();
        }
        QCOMPARE(component_->calls[0].args, expected);
        QVERIFY(drop.logLines().isEmpty());  // nothing logged for bookings
    }

    void linesAfterTheLastSlotAreIgnored() {
        wk::test::DropFolder drop;
        QStringList lines;
        for (int i = 1; i <= 60; ++i) {
            lines << QString("line %1").arg(i);
        }
        drop.writeRequest("quellby1.msg", lines);
        drop.writeRequest("quellby2.msg", lines);
        wk::serveBookingCreate();
        wk::serveBookingView();
        QCOMPARE(component_->calls.size(), 2);
        QCOMPARE(component_->calls[0].args, lines.mid(0, 57));
        QCOMPARE(component_->calls[1].method, QStringLiteral("ViewPatientBookings"));
        // Every line in its own place, line 13 included.
        QCOMPARE(component_->calls[1].args, lines.mid(0, 34));
    }

    void repliesComeBackIntoTheArguments() {
        QStringList args{"a", "b"};
        wk::ipc::BookingComponent component;
        component.call("CreateBooking", args);
        QCOMPARE(args, (QStringList{"a!", "b!"}));
    }

    void aFailingComponentIsLoggedAndTheRequestIsTaken() {
        wk::test::DropFolder drop;
        component_->fail = true;
        drop.writeRequest("quellby1.msg", {"x"});
        QVERIFY_THROWS_EXCEPTION(wk::ipc::BookingError, wk::serveBookingCreate());
        QVERIFY(!drop.exists("quellby1.msg"));
        QCOMPARE(drop.logMessages().size(), 1);
        QVERIFY(drop.logMessages()[0].startsWith("Watchkeep - ERROR - booking CreateBooking - "));
    }

    void anAbsentComponentIsLoggedAndTheRequestIsTaken() {
        wk::test::DropFolder drop;
        // Only the name goes; the object stays registered until cleanup().
        service_->unregisterService(wk::ipc::kBookingService);
        drop.writeRequest("quellby2.msg", {"x"});
        QVERIFY_THROWS_EXCEPTION(wk::ipc::BookingError, wk::serveBookingView());
        QVERIFY(!drop.exists("quellby2.msg"));
        QVERIFY(component_->calls.isEmpty());
        QVERIFY(
            drop.logMessages()[0].startsWith("Watchkeep - ERROR - booking ViewPatientBookings - "));
    }

private:
    std::unique_ptr<QDBusConnection> service_;
    // Registered on the bus by bare pointer, so it must live until cleanup() has unregistered it.
    std::unique_ptr<FakeBookingComponent> component_;
};

QTEST_GUILESS_MAIN(TestBooking)
#include "tst_booking.moc"
