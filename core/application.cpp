/*
 * Wraps Qt's event delivery so that a throwing handler loses only its own event.
 */
#include "core/application.h"

#include "platform/os/crashlog.h"

#include <QMetaEnum>

namespace wk {

WatchkeepApplication::WatchkeepApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool WatchkeepApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Names the receiver and the event, since the exception alone does not tell them. A null
        // receiver becomes "?", and an event type without an enum key leaves the event's name
        // empty.
        const QString where =
            QStringLiteral("%1 \"%2\" handling event %3")
                .arg(QString::fromLatin1(receiver ? receiver->metaObject()->className() : "?"),
                     receiver ? receiver->objectName() : QString(),
                     QString::fromLatin1(
                         QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())));
        os::recordCurrentException(where);
        return false;
    }
}

}  // namespace wk
