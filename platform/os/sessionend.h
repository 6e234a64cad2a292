#pragma once

// The end of the user's session, as Windows announces it with its end-session messages:
// here a SIGTERM (or SIGHUP, SIGINT) sent to the program, or the session manager's request
// to save and quit. The signal is turned into a Qt signal on the user-interface thread.

#include <QObject>

class QSocketNotifier;

namespace wk::os {

class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject* parent = nullptr);
    ~SessionEndWatcher() override;

signals:
    void sessionEnding();

private:
    void onSignalPipe();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace wk::os
