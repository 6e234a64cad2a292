// Stands in for the practice's booking component on a session bus: every call is
// appended to the file named by its first argument, as one JSON object a line.

#include "platform/ipc/bookingcomponent.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// Answers each method call that reaches the registered path with an empty reply, whatever its name
// or arguments, after trying to append a record of it. main() claims the path and the service
// name, prints "ready", then runs the event loop that delivers the calls.
class Recorder : public QDBusVirtualObject {
public:
    explicit Recorder(QString path) : path_(std::move(path)) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QJsonArray args;
        // Values are recorded as text, so a call m("a", 5) gives {"args":["a","5"],"method":"m"}.
        for (const QVariant& v : message.arguments()) {
            args.append(v.toString());
        }
        QFile file(path_);
        // If the file can't be opened, the call goes unrecorded but is still answered.
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(QJsonDocument(QJsonObject{{"method", message.member()}, {"args", args}})
                           .toJson(QJsonDocument::Compact) +
                       "\n");
        }
        connection.send(message.createReply());
        // True tells Qt the message was handled; on false it would send an error reply itself.
        return true;
    }

private:
    QString path_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: fakebooking CALLS-FILE\n");
        return 1;
    }
    Recorder recorder(QString::fromLocal8Bit(argv[1]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes first, so that whoever sees the service name appear finds the path already
    // served.
    if (!bus.registerVirtualObject(wk::ipc::kBookingPath, &recorder) ||
        !bus.registerService(wk::ipc::kBookingService)) {
        std::fprintf(stderr, "fakebooking: cannot register on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    // Piped stdout is block-buffered, so without the flush a waiting parent wouldn't see "ready"
    // while the loop runs.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
