// What one idle dispatcher tick costs: RequestDispatcher::tick() on a drop folder that
// holds no request, only range(0) unrelated files (old logs, letters, the outside
// programs). Every tick looks for each of the eight request names; the folder's size
// matters because a name that is not there under its exact spelling is looked for
// again without regard to case. This explains the idle figure of monitor_bench.py.

#include "core/dispatcher.h"

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_IdleTick(benchmark::State& state) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qputenv("WATCHKEEP_DROP_FOLDER", folder.path().toLocal8Bit());
    for (int i = 0; i < state.range(0); ++i) {
        QFile file(folder.filePath(QStringLiteral("letter%1.doc").arg(i, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
            state.SkipWithError("cannot fill the drop folder");
            return;
        }
    }
    int minimised = 0;
    wk::RequestDispatcher dispatcher(wk::systemServices(), wk::RequestWindows{},
                                     [&minimised] { ++minimised; });
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        dispatcher.tick();
    }
    const double cpuPerTick = (threadCpuSeconds() - cpuBefore) / double(state.iterations());
    if (minimised != 0) {
        state.SkipWithError("the idle tick served something");
    }
    state.counters["files_in_folder"] = double(state.range(0));
    // The share of one core the ticks alone take at one tick every 750 ms.
    state.counters["core_pct_at_750ms"] = 100.0 * cpuPerTick / 0.750;
    qunsetenv("WATCHKEEP_DROP_FOLDER");
}

// The same tick as the running program meets it: after 750 ms asleep, with caches and
// the processor's state gone cold. Each iteration sleeps, then times one tick (wall and
// thread CPU); only the tick is counted.
void BM_IdleTickAfterSleep(benchmark::State& state) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qputenv("WATCHKEEP_DROP_FOLDER", folder.path().toLocal8Bit());
    int minimised = 0;
    wk::RequestDispatcher dispatcher(wk::systemServices(), wk::RequestWindows{},
                                     [&minimised] { ++minimised; });
    double cpuTotal = 0;
    for (auto _ : state) {
        const timespec pause{0, 750'000'000};
        nanosleep(&pause, nullptr);
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        dispatcher.tick();
        const auto end = std::chrono::steady_clock::now();
        cpuTotal += threadCpuSeconds() - cpuBefore;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    if (minimised != 0) {
        state.SkipWithError("the idle tick served something");
    }
    const double cpuPerTick = cpuTotal / double(state.iterations());
    state.counters["cpu_us_per_tick"] = cpuPerTick * 1e6;
    state.counters["core_pct_at_750ms"] = 100.0 * cpuPerTick / 0.750;
    qunsetenv("WATCHKEEP_DROP_FOLDER");
}

}  // namespace

BENCHMARK(BM_IdleTick)->Arg(0)->Arg(3)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleTickAfterSleep)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
