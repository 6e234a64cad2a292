#include "platform/scanner/offthread.h"

#include "platform/os/eventwait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace wk::scanner {

namespace {

// What the work's thread and the waiting thread share; it lives as long as either needs it.
struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
};

std::thread start(std::function<void()> work, const std::shared_ptr<Shared>& shared) {
    QCoreApplication* app = QCoreApplication::instance();
    return std::thread([work = std::move(work), shared, app] {
        try {
            work();
        } catch (...) {
            shared->failure = std::current_exception();
        }
        {
            std::lock_guard lock(shared->mutex);
            shared->done = true;
        }
        shared->ended.notify_all();
        if (app) {
            // Wakes the waiting event loop so that it sees the end.
            QMetaObject::invokeMethod(
                app, [] {}, Qt::QueuedConnection);
        }
    });
}

// A wait left by an exception must not leave a joinable thread behind: its destructor
// would end the program. Work that owns everything it touches is let go; work that may
// touch the caller's locals is waited for first.
class WorkerGuard {
public:
    WorkerGuard(std::thread& worker, bool letGo) : worker_(worker), letGo_(letGo) {}
    ~WorkerGuard() {
        if (!worker_.joinable()) {
            return;
        }
        if (letGo_) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    WorkerGuard(const WorkerGuard&) = delete;
    WorkerGuard& operator=(const WorkerGuard&) = delete;

private:
    std::thread& worker_;
    bool letGo_;
};

}  // namespace

WorkAbandoned::WorkAbandoned()
    : std::runtime_error("the scanner did not stop when asked; it was given up") {}

void runOffThread(const std::function<void()>& work) {
    auto shared = std::make_shared<Shared>();
    std::thread worker = start(work, shared);
    const WorkerGuard guard(worker, /*letGo=*/false);
    if (QCoreApplication::instance()) {
        os::pumpEventsUntil([&] { return shared->done.load(); });
    }
    worker.join();
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
}

void runOffThread(std::function<void()> work, const std::function<bool()>& stopRequested,
                  std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    auto shared = std::make_shared<Shared>();
    std::thread worker = start(std::move(work), shared);
    const WorkerGuard guard(worker, /*letGo=*/true);
    std::optional<Clock::time_point> stopAskedAt;
    auto givenUp = [&] {
        if (!stopAskedAt && stopRequested()) {
            stopAskedAt = Clock::now();
        }
        return stopAskedAt && Clock::now() - *stopAskedAt >= grace;
    };
    if (QCoreApplication::instance()) {
        QTimer tick;  // wakes the wait to look at the stop request and the clock
        tick.start(50);
        os::pumpEventsUntil([&] { return shared->done.load() || givenUp(); });
    } else {
        std::unique_lock lock(shared->mutex);
        while (!shared->done && !givenUp()) {
            shared->ended.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    if (!shared->done) {
        worker.detach();
        throw WorkAbandoned();
    }
    worker.join();
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
}

}  // namespace wk::scanner
