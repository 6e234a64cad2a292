// How much processor time a pause with events processed costs: the clock's pause (wk::Clock::pause)
// is run inside a real QApplication (offscreen) and the process's CPU time is read with getrusage()
// before and after each pause. A pause that sleeps in the event dispatcher costs next to nothing;
// one that spins would cost a whole core for its length.

#include "core/waits.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <limits>

namespace {

double seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

struct Usage {
    double cpu = 0;  // user + system seconds of the whole process
    long voluntarySwitches = 0;
    long involuntarySwitches = 0;
};

Usage processUsage() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_nvcsw, ru.ru_nivcsw};
}

// Times repeated pauses of state.range(0) ms. The iteration time reported is the pause's
// wall time; the counters give its CPU cost.
void measurePauses(benchmark::State& state) {
    const int ms = static_cast<int>(state.range(0));
    double cpuTotal = 0;
    double cpuWorstPct = 0;
    double wallTotal = 0;
    double wallMin = std::numeric_limits<double>::max();
    double wallMax = 0;
    long switches = 0;
    for (auto _ : state) {
        const Usage before = processUsage();
        const auto start = std::chrono::steady_clock::now();
        wk::systemClock()->pause(ms);
        const auto end = std::chrono::steady_clock::now();
        const Usage after = processUsage();

        const double wall = std::chrono::duration<double>(end - start).count();
        const double cpu = after.cpu - before.cpu;
        state.SetIterationTime(wall);
        cpuTotal += cpu;
        wallTotal += wall;
        wallMin = std::min(wallMin, wall);
        wallMax = std::max(wallMax, wall);
        if (wall > 0) {
            cpuWorstPct = std::max(cpuWorstPct, 100.0 * cpu / wall);
        }
        switches += after.voluntarySwitches - before.voluntarySwitches;
    }
    const double n = double(state.iterations());
    state.counters["wall_ms_min"] = wallMin * 1e3;
    state.counters["wall_ms_max"] = wallMax * 1e3;
    state.counters["cpu_ms_per_wait"] = cpuTotal * 1e3 / n;
    state.counters["cpu_pct_of_wait"] = wallTotal > 0 ? 100.0 * cpuTotal / wallTotal : 0.0;
    state.counters["cpu_pct_worst"] = cpuWorstPct;
    state.counters["sleeps_per_wait"] = double(switches) / n;
    state.counters["short"] = wallMin * 1e3 < double(ms) ? 1 : 0;
}

// The pause alone, with nothing else going on in the program.
void BM_Pause(benchmark::State& state) {
    measurePauses(state);
}

// The pause while another timer of the program keeps firing every 100 ms, as the
// pedal polling does when it is switched on: the pause must still sleep between events.
void BM_Pause_PedalTimer(benchmark::State& state) {
    QTimer pedals;
    long fired = 0;
    QObject::connect(&pedals, &QTimer::timeout, [&fired] { ++fired; });
    pedals.start(100);
    measurePauses(state);
    pedals.stop();
    state.counters["timer_events_per_wait"] = double(fired) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_Pause)->Arg(1000)->Arg(150)->Iterations(10)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Pause_PedalTimer)
    ->Arg(1000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The pauses run inside a real application object, on the offscreen platform unless
    // the caller chose another.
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
