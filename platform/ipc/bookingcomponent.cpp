/*
 * Sends method calls to one fixed service on the session bus and brings the strings of the reply
 * back to the caller. The constructor makes sure the service is registered, having it started if
 * needed; call then builds a message, waits while events run and copies the answer over the
 * arguments. The object holds no state: both steps use the process's shared session connection.
 */
#include "platform/ipc/bookingcomponent.h"

#include "platform/os/eventwait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <limits>

namespace wk::ipc {

BookingComponent::BookingComponent() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw BookingError("no session bus: " + bus.lastError().message().toStdString());
    }
    const QString service = QString::fromLatin1(kBookingService);
    QDBusConnectionInterface* names = bus.interface();
    // A query that fails also reads as false here, so the start is tried and its error is the one
    // reported.
    if (names && !names->isServiceRegistered(service).value()) {
        // Like a COM server, the component may be started on demand.
        const QDBusReply<void> started = names->startService(service);
        if (!started.isValid()) {
            throw BookingError("booking component not available: " +
                               started.error().message().toStdString());
        }
    }
}

void BookingComponent::call(const QString& method, QStringList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(kBookingService), QString::fromLatin1(kBookingPath),
        QString::fromLatin1(kBookingInterface), method);
    QVariantList args;
    args.reserve(arguments.size());
    for (const QString& a : arguments) {
        args.append(a);
    }
    message.setArguments(args);

    // The call lasts as long as the component takes: it may wait for its user.
    QDBusPendingCall pending =
        QDBusConnection::sessionBus().asyncCall(message, std::numeric_limits<int>::max());
    QDBusPendingCallWatcher watcher(pending);
    // The reply may be in before the signal is connected, so the flag starts from the present
    // state.
    bool finished = pending.isFinished();
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
    wk::os::pumpEventsUntil([&] { return finished; });

    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw BookingError(method.toStdString() + " failed: " + reply.errorName().toStdString() +
                           ": " + reply.errorMessage().toStdString());
    }
    const QVariantList back = reply.arguments();
    // The shorter list sets the limit: with three arguments and a one-value reply only
    // arguments[0] can change. A value with no string form leaves its argument as sent.
    for (qsizetype i = 0; i < back.size() && i < arguments.size(); ++i) {
        if (back[i].canConvert<QString>()) {
            arguments[i] = back[i].toString();
        }
    }
}

}  // namespace wk::ipc
