#pragma once

// What the device benchmarks share: clocks, running the event loop for a while, the CPU
// share of the process, percentiles, and a bare reader of a hidraw node (header only).

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace wk::bench {

inline qint64 nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of the whole process (all threads), in nanoseconds.
inline qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Share of one core the process used while the event loop ran for `seconds`.
inline double idleCpuPercent(int seconds) {
    const qint64 cpu0 = processCpuNs();
    const qint64 wall0 = nowNs();
    runEventsFor(seconds * 1000);
    return 100.0 * double(processCpuNs() - cpu0) / double(nowNs() - wall0);
}

// The p-th percentile (0 to 100) of `values`, which must not be empty.
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[at];
}

// The hidraw node of the device with this HID name.
inline QString hidrawNodeNamed(const QString& name) {
    const QDir hidraw(QStringLiteral("/sys/class/hidraw"));
    for (const QString& node : hidraw.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        QFile uevent(hidraw.filePath(node) + "/device/uevent");
        if (uevent.open(QIODevice::ReadOnly) &&
            uevent.readAll().contains("HID_NAME=" + name.toUtf8() + "\n")) {
            return "/dev/" + node;
        }
    }
    return {};
}

// A bare reading thread on a second open of the same node: when each report reaches user
// space at all, the floor under the layer's own figure.
class BaselineReader {
public:
    explicit BaselineReader(const QString& node, int reports) : seenAt_(reports, 0) {
        fd_ = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~BaselineReader() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool running() const { return fd_ >= 0; }
    // When report `i` (in order of arrival) was read; 0 when it was not.
    qint64 seenAt(int i) const { return seenAt_[i]; }

private:
    void run() {
        pollfd wait{fd_, POLLIN, 0};
        size_t next = 0;
        char buffer[64];
        while (!stop_ && next < seenAt_.size()) {
            if (::poll(&wait, 1, 100) > 0 && ::read(fd_, buffer, sizeof buffer) > 0) {
                seenAt_[next++] = nowNs();
            }
        }
    }

    int fd_ = -1;
    std::vector<qint64> seenAt_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace wk::bench
