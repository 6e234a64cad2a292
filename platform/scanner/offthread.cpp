#include "platform/scanner/offthread.h"

#include "platform/os/eventwait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <exception>
#include <thread>

namespace wk::scanner {

void runOffThread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        if (app) {
            // Wakes the waiting event loop so that it sees the end.
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
        }
    });
    if (app) {
        os::pumpEventsUntil([&] { return done.load(); });
    }
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace wk::scanner
