// Figures of the HID layer on a real uhid device:
// - latency from an input report written on the uhid side to its handler running on the
//   user-interface thread (p50, p99, max over a few hundred reports, one at a time);
// - idle CPU of the process with one device attached and being read but sending nothing,
//   against the same process with no device being read.
// Needs /dev/uhid (root): run it in the device guest, see README.md.
// - plug to device handed out, and unplug to device seen gone, over 10 plugs.
// Usage: bench_hid [REPORTS=400] [IDLE_SECONDS=20]

#include "bench/devices/benchsupport.h"
#include "platform/hid/hidcontroller.h"
#include "tests/support/hiddescriptors.h"
#include "tests/vm/support/virtualdevices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using wk::hid::HidDevice;
using wk::test::UhidDevice;
using namespace wk::bench;

namespace {

std::shared_ptr<HidDevice> waitForDevice(wk::hid::HidController& controller) {
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(10000)) {
        while (auto device = controller.takeNextDevice()) {
            if (device->vendorId() == 0x0911 && device->productId() == 0x0b01) {
                return device;
            }
        }
        runEventsFor(20);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reports = argc > 1 ? std::max(10, atoi(argv[1])) : 400;
    const int idleSeconds = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    constexpr int plugs = 10;
    if (!QFile::exists(QStringLiteral("/dev/uhid"))) {
        std::fprintf(stderr, "bench_hid: no /dev/uhid here; run it in the device guest\n");
        return 77;
    }

    auto controller = wk::hid::createHidController();
    runEventsFor(500);
    while (controller->takeNextDevice()) {
    }
    const double idleWithout = idleCpuPercent(idleSeconds);

    UhidDevice::Description description;
    description.name = QStringLiteral("Bench Dictation Mic");
    description.vendorId = 0x0911;
    description.productId = 0x0b01;
    description.reportDescriptor = wk::test::descriptorWithReportIds();
    UhidDevice uhid(description);
    std::shared_ptr<HidDevice> device = waitForDevice(*controller);
    if (!device) {
        std::fprintf(stderr, "bench_hid: the uhid device was not seen\n");
        return 1;
    }

    qint64 handledAt = 0;
    int handled = 0;
    device->setDataHandler([&](HidDevice&, quint8, const QByteArray&) {
        handledAt = nowNs();
        ++handled;
    });
    runEventsFor(200);

    // One report at a time, each sent after the previous one was handled, with a short
    // pause between so the reading thread is back waiting on the node, as it would be.
    std::vector<double> latenciesMs;
    std::vector<qint64> sentAts;
    auto baseline = std::make_unique<BaselineReader>(hidrawNodeNamed(description.name), reports);
    QByteArray report(9, '\0');
    report[0] = 0x01;
    for (int i = 0; i < reports; ++i) {
        report[1] = static_cast<char>(i);
        const int before = handled;
        const qint64 sentAt = nowNs();
        uhid.sendInput(report);
        QElapsedTimer clock;
        clock.start();
        while (handled == before && !clock.hasExpired(2000)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        if (handled == before) {
            std::fprintf(stderr, "bench_hid: report %d was not handled within 2 s\n", i);
            return 1;
        }
        latenciesMs.push_back(double(handledAt - sentAt) / 1e6);
        sentAts.push_back(sentAt);
        runEventsFor(i % 2 ? 3 : 37);
    }

    std::vector<double> baselineMs;
    for (int i = 0; baseline->running() && i < reports; ++i) {
        if (baseline->seenAt(i)) {
            baselineMs.push_back(double(baseline->seenAt(i) - sentAts[i]) / 1e6);
        }
    }
    baseline.reset();

    const double idleWith = idleCpuPercent(idleSeconds);

    std::printf("report on the uhid side -> handler on the UI thread, %d reports:\n", reports);
    std::printf("  p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(latenciesMs, 50),
                percentile(latenciesMs, 99), percentile(latenciesMs, 100));
    if (!baselineMs.empty()) {
        std::printf("the same reports -> a bare thread reading the node (the floor):\n");
        std::printf("  p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(baselineMs, 50),
                    percentile(baselineMs, 99), percentile(baselineMs, 100));
    }
    std::printf("idle CPU over %d s, event loop running:\n", idleSeconds);
    std::printf("  no device being read:          %.4f %% of a core\n", idleWithout);
    std::printf("  one device attached and read:  %.4f %% of a core\n", idleWith);
    std::printf("  added by the device:           %.4f %% of a core\n", idleWith - idleWithout);
    device->setDataHandler({});
    device.reset();
    uhid.unplug();
    runEventsFor(500);

    // Plug in and unplug again: the device handed out, and seen gone.
    std::vector<double> plugMs;
    std::vector<double> unplugMs;
    for (int i = 0; i < plugs; ++i) {
        const qint64 pluggedAt = nowNs();
        auto again = std::make_unique<UhidDevice>(description);
        std::shared_ptr<HidDevice> seen = waitForDevice(*controller);
        if (!seen) {
            std::fprintf(stderr, "bench_hid: plug %d was not seen\n", i);
            return 1;
        }
        plugMs.push_back(double(nowNs() - pluggedAt) / 1e6);
        seen->setDataHandler([](HidDevice&, quint8, const QByteArray&) {});
        runEventsFor(100);
        const qint64 unpluggedAt = nowNs();
        again.reset();
        while (seen->attached()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        unplugMs.push_back(double(nowNs() - unpluggedAt) / 1e6);
    }
    std::printf("plug (uhid create) -> device handed out, %d plugs:\n", plugs);
    std::printf("  p50 %.1f ms, max %.1f ms (polled every 20 ms)\n", percentile(plugMs, 50),
                percentile(plugMs, 100));
    std::printf("unplug (uhid destroy) -> device not attached, its reading stopped:\n");
    std::printf("  p50 %.1f ms, max %.1f ms\n", percentile(unplugMs, 50),
                percentile(unplugMs, 100));
    return 0;
}
