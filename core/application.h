#pragma once

// The application object. An exception that escapes any event handler is caught here,
// written to the crash log with its call stack, and the message loop goes on.

#include <QApplication>

namespace wk {

class WatchkeepApplication : public QApplication {
    Q_OBJECT
public:
    WatchkeepApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace wk
