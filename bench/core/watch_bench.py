#!/usr/bin/env python3
"""The drop folder watched by the kernel's notifications against the 750 ms tick alone
(WATCHKEEP_TICK_ONLY=1), side by side in one run, on the real executable.

  reaction  a transcription request written in place and closed (200 times, at random
            phases of the timer): close -> "TRANSCRIPTION - transcribeme.msg detected"
            and close -> "TRANSCRIPTION - transcribeme.ok closed" (instant programs)
  idle      CPU with an empty folder over --idle-seconds (600 for the ten-minute figure),
            both modes and a bare Qt program with one 750 ms timer (bench_bare_timer)
            measured over the same time; --compare adds an earlier build beside them;
            --platform xvfb runs each on a private X server instead of offscreen
  slow      a request written over 12 s in 13 pieces, closed at the end: served once,
            whole (the transcription's patient line as written)

Usage:
    watch_bench.py build/watchkeep [--bench reaction,idle,slow] [--drops 200]
                   [--idle-seconds 150] [--compare OLD/watchkeep] [--platform offscreen|xvfb]
Standard library only; uses monitor_bench.py beside it (sandbox, log follower, /proc).
"""

import argparse
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import monitor_bench as mb  # noqa: E402

MODES = (("tick only", {"WATCHKEEP_TICK_ONLY": "1"}), ("watched", {}))


def start(exe, env_extra, platform="offscreen"):
    sandbox = mb.Sandbox(platform)
    sandbox.env.update(env_extra)
    watcher = mb.LogWatcher(sandbox.drop)
    return sandbox, watcher


def reaction(exe, env_extra, drops, seed):
    sandbox, watcher = start(exe, env_extra)
    mb.install_fake_programs(sandbox.drop)
    rng = random.Random(seed)
    msg = os.path.join(sandbox.drop, "transcribeme.msg")
    ok = os.path.join(sandbox.drop, "transcribeme.ok")
    wk = mb.Watchkeep(exe, sandbox, watcher)
    detected_ms, result_ms = [], []
    try:
        wk.wait_started()
        time.sleep(1.0)
        for i in range(drops):
            time.sleep((300 + rng.uniform(0, 750)) / 1000.0)
            with open(msg, "wb") as f:
                f.write(f"Benchmark patient {i}\r\n".encode("cp1252"))
            closed = mb.now_ms()
            detected, _ = wk.wait_for(mb.DETECTED, 10)
            done, _ = wk.wait_for(mb.OK_CLOSED, 30)
            detected_ms.append(detected - closed)
            result_ms.append(done - closed)
            if os.path.exists(ok):
                os.remove(ok)
        wk.terminate()
    finally:
        wk.kill()
        watcher.close()
        sandbox.close()
    return mb.summary(detected_ms), mb.summary(result_ms)


def cpu_seconds(pid):
    return mb.proc_runtime_ns(pid) / 1e9


def idle(exe, bare, seconds, compare=None, platform="offscreen"):
    runs = []
    programs = [(name, exe, extra) for name, extra in MODES]
    if compare:
        programs.append(("earlier build, watched", compare, {}))
    for name, program, extra in programs:
        sandbox, watcher = start(program, extra, platform)
        wk = mb.Watchkeep(program, sandbox, watcher)
        wk.wait_started()
        runs.append((name, sandbox, watcher, wk))
    bare_env = dict(runs[0][1].env)
    bare_proc = subprocess.Popen([bare], env=bare_env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3.0)
        pids = [(name, wk.pid) for name, _, _, wk in runs] + [("bare Qt, one 750 ms timer",
                                                                bare_proc.pid)]
        t0 = mb.now_ms()
        before = {name: (cpu_seconds(pid), mb.proc_wakeups(pid)) for name, pid in pids}
        time.sleep(seconds)
        wall = (mb.now_ms() - t0) / 1000.0
        after = {name: (cpu_seconds(pid), mb.proc_wakeups(pid)) for name, pid in pids}
        out = {}
        for name, _ in pids:
            out[name] = (100.0 * (after[name][0] - before[name][0]) / wall,
                         (after[name][1] - before[name][1]) / wall)
        return wall, out
    finally:
        bare_proc.kill()
        bare_proc.wait()
        for _, sandbox, watcher, wk in runs:
            wk.terminate()
            wk.kill()
            watcher.close()
            sandbox.close()


def slow_writer(exe, env_extra, seconds=12.0):
    sandbox, watcher = start(exe, env_extra)
    mb.install_fake_programs(sandbox.drop)
    # The transcription's first line is the patient; it is logged when read.
    msg = os.path.join(sandbox.drop, "transcribeme.msg")
    wk = mb.Watchkeep(exe, sandbox, watcher)
    try:
        wk.wait_started()
        time.sleep(1.0)
        pieces = 13
        seen = []  # (ms, message) of every line, followed while the request is written
        with open(msg, "wb") as f:
            for i in range(pieces):
                f.write(f"piece{i:02d}".encode())
                f.flush()
                if i < pieces - 1:
                    until = mb.now_ms() + 1000.0 * seconds / (pieces - 1)
                    while mb.now_ms() < until:
                        seen += watcher.drain()
                        time.sleep(0.02)
            f.write(b"\r\n")
        closed = mb.now_ms()
        deadline = closed + 30000.0
        while mb.now_ms() < deadline and not any(t == mb.OK_CLOSED for _, t in seen):
            seen += watcher.drain()
            time.sleep(0.01)
        time.sleep(2.0)
        seen += watcher.drain()
        wk.terminate()
        detected = [ms for ms, t in seen if t == mb.DETECTED]
        return {
            "served": len(detected),
            "before_close": sum(1 for ms in detected if ms < closed),
            "close_to_detected_ms": (detected[0] - closed) if detected else None,
            "served_anyway": [t for _, t in seen if "served anyway" in t],
        }
    finally:
        wk.kill()
        watcher.close()
        sandbox.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("watchkeep")
    ap.add_argument("--bench", default="reaction,idle,slow")
    ap.add_argument("--drops", type=int, default=200)
    ap.add_argument("--idle-seconds", type=float, default=150.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--compare", help="an earlier build's watchkeep, measured beside (idle)")
    ap.add_argument("--platform", choices=("offscreen", "xvfb"), default="offscreen",
                    help="where the idle programs show (xvfb: a private X server each)")
    ap.add_argument("--bare", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                   "bench_bare_timer"))
    args = ap.parse_args()
    benches = args.bench.split(",")
    print(f"load average {os.getloadavg()[0]:.2f}")
    if "reaction" in benches:
        for name, extra in MODES:
            det, res = reaction(args.watchkeep, extra, args.drops, args.seed)
            print(f"reaction [{name}], {args.drops} requests: close -> detected "
                  f"p50 {det['median']:.1f} ms p95 {det['p95']:.1f} ms max {det['max']:.1f} ms; "
                  f"close -> result p50 {res['median']:.1f} ms p95 {res['p95']:.1f} ms")
    if "idle" in benches:
        wall, out = idle(args.watchkeep, args.bare, args.idle_seconds, args.compare,
                         args.platform)
        print(f"idle CPU, empty folder, {wall:.0f} s side by side ({args.platform}, load "
              f"average at the end {os.getloadavg()[0]:.2f}):")
        bare_cpu = out["bare Qt, one 750 ms timer"][0]
        for name, (cpu, wakes) in out.items():
            ratio = f", {cpu / bare_cpu:.2f}x the bare program" if bare_cpu > 0 else ""
            print(f"  {name:28s} {cpu:.3f} % of a core, {wakes:.2f} wake-ups/s{ratio}")
    if "slow" in benches:
        for name, extra in MODES:
            r = slow_writer(args.watchkeep, extra)
            print(f"slow writer [{name}], 12 s: served {r['served']} time(s), "
                  f"{r['before_close']} of them before the close; close -> detected "
                  f"{r['close_to_detected_ms']} ms; {r['served_anyway']}")


if __name__ == "__main__":
    main()
