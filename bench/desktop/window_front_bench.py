#!/usr/bin/env python3
"""Request to window in front, per window manager: the time from a scan request appearing
in the drop folder to the scan window being the active window (it then takes the typed
keys, which each run checks). The designed pause before the scan window (1000 ms) and the
dispatcher's polling (up to 750 ms) are part of it. Another program holds the focus when
each request comes, as the practice system does. A figure, not a test.

    bench/desktop/window_front_bench.py [--runs 5] [--managers mutter,metacity,openbox,xfwm4]

Needs the build (build/watchkeep, build/tools/ostrel-side) and the test packages."""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import test_window_managers as cases  # noqa: E402
from harness import Workstation  # noqa: E402


def measure(manager, runs):
    bench = type("Bench", (cases.WindowManagerCases,), {"manager": manager})
    bench.setUpClass()
    timings = []
    try:
        ws = Workstation(bench.display)
        try:
            ws.start()
            time.sleep(1)
            for run in range(runs):
                ws.xdotool("windowactivate", str(bench.other_window))
                cases.wait_until(lambda: bench.display.active_window() == bench.other_window, 5)
                (ws.drop / "scanme.ok").unlink(missing_ok=True)
                start = time.monotonic()
                ws.ostrel("scanme", "Ann Other", wait=False)
                windows = lambda: bench.windows_named("^\\.Scan Document$")  # noqa: E731
                active = cases.wait_until(
                    lambda: bench.display.active_window() in windows(), 30, step=0.005)
                elapsed = time.monotonic() - start
                if not active:
                    raise RuntimeError(f"{manager}: the scan window did not come in front")
                ws.xdotool("type", "--delay", "20", f"run {run}")
                ws.xdotool("key", "Escape")
                ws.wait_for("SCANNING - Scan Complete - OK", count=run + 1, timeout=30)
                comment = (ws.drop / "scanme.ok").read_bytes().split(b"\r\n")[1]
                if comment != f"run {run}".encode():
                    raise RuntimeError(f"{manager}: the keys went elsewhere ({comment!r})")
                timings.append(elapsed)
        finally:
            ws.close()
    finally:
        bench.tearDownClass()
    return timings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--managers", default="mutter,metacity,openbox,xfwm4")
    args = parser.parse_args()
    for manager in args.managers.split(","):
        timings = measure(manager, args.runs)
        print(f"{manager:10s} median {statistics.median(timings) * 1000:6.0f} ms  "
              f"(runs: {', '.join(f'{t * 1000:.0f}' for t in timings)} ms)", flush=True)


if __name__ == "__main__":
    main()
