#!/usr/bin/env python3
"""Process-level benchmarks of the Watchkeep monitor core.

Drives the real executable in a private sandbox (drop folder, runtime, config, cache and
home folders all inside one temporary folder) and measures:

  idle      CPU (% of one core) and resident memory of the idle program over a period,
            with an empty drop folder;
  reaction  time from a request file appearing in the drop folder to its "detected" line
            appearing in the activity log, over many drops;
  start     time from launch to "Tidy up completed" (after "WATCHKEEP STARTED"), over
            several starts, each ended with SIGTERM.

The log's stamps have one-second resolution, so the script watches the log file itself
(inotify; a 1 ms poll where inotify is missing) and stamps each line with its own
monotonic clock when the line appears.

Standard library only. Usage:
    monitor_bench.py build/watchkeep [--bench idle,reaction,start] [--platform offscreen|xvfb|both]
"""

import argparse
import ctypes
import ctypes.util
import glob
import json
import os
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024

STARTED = "WATCHKEEP STARTED"
TIDY_DONE = "Tidy up completed"
ENDED = "WATCHKEEP ENDED NORMALLY"
DETECTED = "TRANSCRIPTION - transcribeme.msg detected"
OK_CLOSED = "TRANSCRIPTION - transcribeme.ok closed"

LINE_RE = re.compile(r"^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\] (.*)$")


def now_ms():
    return time.monotonic_ns() / 1e6


# --------------------------------------------------------------------------------------
# Watching the activity log


class _Inotify:
    IN_MODIFY = 0x002
    IN_CLOSE_WRITE = 0x008
    IN_MOVED_TO = 0x080
    IN_CREATE = 0x100

    def __init__(self, folder):
        libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        mask = self.IN_MODIFY | self.IN_CLOSE_WRITE | self.IN_MOVED_TO | self.IN_CREATE
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, "inotify_add_watch")
        self.poller = select.poll()
        self.poller.register(self.fd, select.POLLIN)

    def wait(self, timeout_ms):
        """Sleeps until something changes in the folder or timeout_ms passes."""
        if self.poller.poll(max(0, int(timeout_ms + 0.999))):
            try:
                while os.read(self.fd, 65536):
                    pass
            except BlockingIOError:
                pass

    def close(self):
        os.close(self.fd)


class LogWatcher:
    """Follows every Watchkeep_*.log of a folder; each complete line gets the monotonic
    time (ms) at which the watcher first saw it."""

    def __init__(self, folder, poll_ms=1.0, use_inotify=True):
        self.folder = folder
        self.poll_ms = poll_ms
        self.offsets = {}
        self.partial = {}
        self.pending = []  # (seen_ms, message) not yet consumed
        self.notify = None
        if use_inotify:
            try:
                self.notify = _Inotify(folder)
            except OSError as e:
                print(f"note: inotify unavailable ({e}); polling every {poll_ms} ms",
                      file=sys.stderr)
        self.method = "inotify" if self.notify else f"poll {poll_ms} ms"

    def close(self):
        if self.notify:
            self.notify.close()

    def _scan(self):
        seen = now_ms()
        for path in sorted(glob.glob(os.path.join(self.folder, "Watchkeep_*.log"))):
            offset = self.offsets.get(path, 0)
            try:
                size = os.path.getsize(path)
                if size < offset:  # replaced or truncated by someone else
                    offset = 0
                    self.partial[path] = b""
                if size == offset:
                    continue
                with open(path, "rb") as f:
                    f.seek(offset)
                    data = f.read()
            except FileNotFoundError:
                continue
            self.offsets[path] = offset + len(data)
            data = self.partial.get(path, b"") + data
            *lines, rest = data.split(b"\n")
            self.partial[path] = rest
            for raw in lines:
                text = raw.rstrip(b"\r").decode("cp1252", errors="replace")
                m = LINE_RE.match(text)
                self.pending.append((seen, m.group(2) if m else text))

    def drain(self):
        """Consumes every line written so far."""
        self._scan()
        lines, self.pending = self.pending, []
        return lines

    def wait_for(self, message, timeout_s, alive=None):
        """Waits for a line whose message is exactly `message`; consumes the lines up to
        it and returns (seen_ms, skipped_messages). Raises TimeoutError."""
        deadline = now_ms() + timeout_s * 1000.0
        while True:
            self._scan()
            for i, (seen, text) in enumerate(self.pending):
                if text == message:
                    skipped = [t for _, t in self.pending[:i]]
                    del self.pending[: i + 1]
                    return seen, skipped
            left = deadline - now_ms()
            if left <= 0:
                raise TimeoutError(f"no log line {message!r} within {timeout_s} s")
            if alive is not None and not alive():
                raise RuntimeError(f"watchkeep exited while waiting for {message!r}")
            if self.notify:
                # Wake at least every 100 ms to notice a dead program.
                self.notify.wait(min(left, 100.0))
            else:
                time.sleep(min(left, self.poll_ms) / 1000.0)


# --------------------------------------------------------------------------------------
# /proc readings


def proc_cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime and stime are fields 14 and 15.
    return int(fields[11]) + int(fields[12])


def proc_runtime_ns(pid):
    """Time on a processor summed over the process's live threads (ns, fine-grained)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def proc_status(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


def kb(value):
    return int(value.split()[0]) if value else 0


def proc_wakeups(pid):
    """Voluntary context switches (sleeps) summed over the live threads."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


# --------------------------------------------------------------------------------------
# Running the program


class Xvfb:
    """A private X server; the display number comes back through -displayfd."""

    def __init__(self, workdir):
        exe = shutil.which("Xvfb")
        if not exe:
            raise RuntimeError("Xvfb is not installed")
        r, w = os.pipe()
        self.log = open(os.path.join(workdir, "xvfb.log"), "wb")
        self.proc = subprocess.Popen(
            [exe, "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
            pass_fds=(w,), stdout=self.log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        os.close(w)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.stop()
            raise RuntimeError("Xvfb did not report its display")
        self.display = ":" + data.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Sandbox:
    """Private folders for one platform's runs, and the program's environment."""

    def __init__(self, platform, keep=False):
        self.root = tempfile.mkdtemp(prefix=f"wk-bench-{platform}-")
        self.keep = keep
        self.drop = os.path.join(self.root, "drop")
        runtime = os.path.join(self.root, "runtime")
        for sub in ("drop", "config", "home", "cache"):
            os.makedirs(os.path.join(self.root, sub))
        os.makedirs(runtime, mode=0o700)
        os.chmod(runtime, 0o700)
        self.xvfb = None
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QT_", "XDG_", "WAYLAND_", "DBUS_"))
               and k not in ("DISPLAY", "XAUTHORITY", "WINEPREFIX", "SESSION_MANAGER")}
        env.update({
            "WATCHKEEP_DROP_FOLDER": self.drop,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "HOME": os.path.join(self.root, "home"),
            # No session bus: an unreachable address also keeps libdbus from
            # auto-launching one on the X display.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "no-bus"),
        })
        if platform == "xvfb":
            self.xvfb = Xvfb(self.root)
            env["DISPLAY"] = self.xvfb.display
            env["QT_QPA_PLATFORM"] = "xcb"
        else:
            env["QT_QPA_PLATFORM"] = platform
        self.env = env

    def close(self):
        if self.xvfb:
            self.xvfb.stop()
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


class Watchkeep:
    """One run of the program, watched through its activity log."""

    def __init__(self, exe, sandbox, watcher):
        self.watcher = watcher
        watcher.drain()
        self.output = open(os.path.join(sandbox.root, "watchkeep.out"), "ab")
        self.launched = now_ms()
        self.proc = subprocess.Popen([exe], env=sandbox.env, cwd=sandbox.root,
                                     stdin=subprocess.DEVNULL, stdout=self.output,
                                     stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def wait_for(self, message, timeout_s=15):
        return self.watcher.wait_for(message, timeout_s, alive=self.alive)

    def wait_started(self, timeout_s=15):
        """Returns (ms to "WATCHKEEP STARTED", ms to its "Tidy up completed")."""
        started, _ = self.wait_for(STARTED, timeout_s)
        tidied, _ = self.wait_for(TIDY_DONE, timeout_s)
        return started - self.launched, tidied - self.launched

    def terminate(self, timeout_s=15):
        """SIGTERM, then waits for the exit. Returns (ms to exit, exit code, ended line
        seen)."""
        sent = now_ms()
        self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.output.close()
            raise RuntimeError("watchkeep did not end within %s s of SIGTERM" % timeout_s)
        exited = now_ms()
        self.output.close()
        ended = any(text == ENDED for _, text in self.watcher.drain())
        return exited - sent, code, ended

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        if not self.output.closed:
            self.output.close()


# --------------------------------------------------------------------------------------
# Figures


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = (len(ordered) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def summary(values):
    return {
        "n": len(values),
        "min": min(values),
        "median": statistics.median(values),
        "p95": percentile(values, 95),
        "max": max(values),
        "mean": statistics.fmean(values),
    }


def fmt_summary(s, unit="ms"):
    return (f"min {s['min']:.1f} / median {s['median']:.1f} / p95 {s['p95']:.1f} / "
            f"max {s['max']:.1f} {unit} (n={s['n']})")


def verdict(ok):
    return "meets goal" if ok else "MISSES GOAL"


# --------------------------------------------------------------------------------------
# The benchmarks


def bench_idle(exe, sandbox, watcher, seconds, settle_s, extra_files):
    for i in range(extra_files):
        # Unrelated files the practice leaves in the folder (old logs, letters, images).
        with open(os.path.join(sandbox.drop, f"letter{i:05d}.doc"), "wb") as f:
            f.write(b"x")
    wk = Watchkeep(exe, sandbox, watcher)
    # A process that does nothing but wake every 750 ms, measured over the same period:
    # what one timer wake-up costs on this machine, the floor under any 750 ms poller.
    sleeper = subprocess.Popen(
        [sys.executable, "-S", "-c", "import time\nwhile True: time.sleep(0.75)"],
        stdin=subprocess.DEVNULL)
    try:
        wk.wait_started()
        time.sleep(settle_s)
        t0 = now_ms()
        ticks0 = proc_cpu_ticks(wk.pid)
        run0 = proc_runtime_ns(wk.pid)
        wake0 = proc_wakeups(wk.pid)
        base0 = (proc_cpu_ticks(sleeper.pid), proc_runtime_ns(sleeper.pid))
        load0 = os.getloadavg()[0]
        rss = []
        end = t0 + seconds * 1000.0
        while True:
            st = proc_status(wk.pid)
            rss.append(kb(st.get("VmRSS")))
            left = end - now_ms()
            if left <= 0:
                break
            time.sleep(min(1.0, left / 1000.0))
        t1 = now_ms()
        ticks1 = proc_cpu_ticks(wk.pid)
        run1 = proc_runtime_ns(wk.pid)
        wake1 = proc_wakeups(wk.pid)
        base1 = (proc_cpu_ticks(sleeper.pid), proc_runtime_ns(sleeper.pid))
        st = proc_status(wk.pid)
        lines = [t for _, t in watcher.drain()]
        wall_s = (t1 - t0) / 1000.0
        result = {
            "seconds": wall_s,
            "extra_files": extra_files,
            "cpu_pct_stat": 100.0 * (ticks1 - ticks0) / CLK_TCK / wall_s,
            "cpu_ticks": ticks1 - ticks0,
            "cpu_pct_schedstat": 100.0 * (run1 - run0) / 1e9 / wall_s,
            "wakeups_per_s": (wake1 - wake0) / wall_s,
            "rss_mb_last": kb(st.get("VmRSS")) / 1024.0,
            "rss_mb_max": max(rss) / 1024.0,
            "rss_mb_min": min(rss) / 1024.0,
            "hwm_mb": kb(st.get("VmHWM")) / 1024.0,
            "rss_anon_mb": kb(st.get("RssAnon")) / 1024.0,
            "rss_file_mb": kb(st.get("RssFile")) / 1024.0,
            "threads": int(st.get("Threads", "0")),
            "log_lines_while_idle": len(lines),
            "baseline_cpu_pct_stat": 100.0 * (base1[0] - base0[0]) / CLK_TCK / wall_s,
            "baseline_cpu_pct_schedstat": 100.0 * (base1[1] - base0[1]) / 1e9 / wall_s,
            "load_average": (load0 + os.getloadavg()[0]) / 2.0,
        }
        result["shutdown_ms"], result["exit_code"], result["ended_normally"] = wk.terminate()
        return result
    finally:
        sleeper.kill()
        sleeper.wait()
        wk.kill()
        for i in range(extra_files):
            try:
                os.remove(os.path.join(sandbox.drop, f"letter{i:05d}.doc"))
            except FileNotFoundError:
                pass


def install_fake_programs(drop):
    for name in ("WMA2WAV.EXE", "transcribeletter.exe"):
        path = os.path.join(drop, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o755)


def bench_reaction(exe, sandbox, watcher, drops, settle_ms, jitter_ms, seed):
    install_fake_programs(sandbox.drop)
    rng = random.Random(seed)
    msg = os.path.join(sandbox.drop, "transcribeme.msg")
    part = os.path.join(sandbox.drop, ".transcribeme.part")
    ok = os.path.join(sandbox.drop, "transcribeme.ok")
    wk = Watchkeep(exe, sandbox, watcher)
    reactions, chains, served = [], [], 0
    try:
        wk.wait_started()
        # Past the start timer and the first ticks.
        time.sleep(1.0)
        for i in range(drops):
            # The previous tick goes on for a moment after its last line (a 150 ms pause,
            # then the minimise); let it end, then drop at a random phase of the 750 ms
            # timer.
            time.sleep((settle_ms + rng.uniform(0, jitter_ms)) / 1000.0)
            with open(part, "wb") as f:
                f.write(f"Benchmark patient {i}\r\n".encode("cp1252"))
            dropped = now_ms()
            os.rename(part, msg)  # the request appears whole, at this instant
            detected, skipped = wk.wait_for(DETECTED, 10)
            if skipped:
                print(f"  drop {i}: unexpected lines before detection: {skipped}",
                      file=sys.stderr)
            reactions.append(detected - dropped)
            closed, _ = wk.wait_for(OK_CLOSED, 30)
            chains.append(closed - dropped)
            if os.path.exists(msg):
                print(f"  drop {i}: transcribeme.msg still present after the chain",
                      file=sys.stderr)
            if os.path.exists(ok):
                os.remove(ok)
                served += 1
        result = {
            "drops": drops,
            "served": served,
            "reaction_ms": summary(reactions),
            "over_750_ms": sum(1 for r in reactions if r > 750.0),
            "drop_to_ok_ms": summary(chains),
            "watch": watcher.method,
            "samples_ms": [round(r, 2) for r in reactions],
        }
        result["shutdown_ms"], result["exit_code"], result["ended_normally"] = wk.terminate()
        return result
    finally:
        wk.kill()


def bench_start(exe, sandbox, watcher, starts, dwell_s):
    to_started, to_tidied, shutdowns, problems = [], [], [], []
    for i in range(starts):
        wk = Watchkeep(exe, sandbox, watcher)
        try:
            started, tidied = wk.wait_started()
            to_started.append(started)
            to_tidied.append(tidied)
            time.sleep(dwell_s)
            shutdown, code, ended = wk.terminate()
            shutdowns.append(shutdown)
            if code != 0 or not ended:
                problems.append(f"start {i}: exit code {code}, ended line {'seen' if ended else 'missing'}")
        finally:
            wk.kill()
    return {
        "starts": starts,
        "launch_to_started_ms": summary(to_started),
        "launch_to_monitoring_ms": summary(to_tidied),
        "first_start_ms": to_tidied[0],
        "sigterm_to_exit_ms": summary(shutdowns),
        "problems": problems,
        "samples_ms": [round(t, 2) for t in to_tidied],
    }


def report(platform, results):
    print(f"\n=== platform: {platform} ===")
    if "idle" in results:
        r = results["idle"]
        print(f"idle ({r['seconds']:.1f} s, {r['extra_files']} other files in the drop folder):")
        print(f"  CPU {r['cpu_pct_stat']:.4f} % of one core from /proc/pid/stat "
              f"({r['cpu_ticks']} ticks of 1/{CLK_TCK} s); "
              f"{r['cpu_pct_schedstat']:.4f} % from schedstat  "
              f"[goal < 0.1 %: {verdict(r['cpu_pct_stat'] < 0.1 and r['cpu_pct_schedstat'] < 0.1)}]")
        print(f"  VmRSS {r['rss_mb_last']:.1f} MB at the end (min {r['rss_mb_min']:.1f}, "
              f"max {r['rss_mb_max']:.1f}, VmHWM {r['hwm_mb']:.1f}; anon {r['rss_anon_mb']:.1f}, "
              f"file {r['rss_file_mb']:.1f})  [goal < 60 MB: {verdict(r['rss_mb_max'] < 60)}]")
        print(f"  {r['wakeups_per_s']:.2f} wake-ups/s, {r['threads']} threads, "
              f"{r['log_lines_while_idle']} log lines while idle")
        print(f"  baseline: a process that only sleeps 750 ms in a loop took "
              f"{r['baseline_cpu_pct_stat']:.4f} % (stat) / {r['baseline_cpu_pct_schedstat']:.4f} % "
              f"(schedstat) over the same period; load average {r['load_average']:.1f}")
        print(f"  SIGTERM to exit {r['shutdown_ms']:.1f} ms, exit code {r['exit_code']}, "
              f"ended line {'seen' if r['ended_normally'] else 'MISSING'}")
    if "idle_populated" in results:
        r = results["idle_populated"]
        print(f"idle with {r['extra_files']} other files in the drop folder ({r['seconds']:.1f} s):")
        print(f"  CPU {r['cpu_pct_stat']:.4f} % (stat), {r['cpu_pct_schedstat']:.4f} % (schedstat); "
              f"VmRSS {r['rss_mb_last']:.1f} MB; baseline sleeper "
              f"{r['baseline_cpu_pct_schedstat']:.4f} %")
    if "reaction" in results:
        r = results["reaction"]
        print(f"reaction, drop to 'detected' line ({r['drops']} drops, {r['served']} served, "
              f"log watched by {r['watch']}):")
        print(f"  {fmt_summary(r['reaction_ms'])}")
        print(f"  {r['over_750_ms']} drops over 750 ms  "
              f"[goal <= 750 ms + the tick's own work: max {r['reaction_ms']['max']:.1f} ms]")
        print(f"  drop to 'transcribeme.ok closed': {fmt_summary(r['drop_to_ok_ms'])}")
    if "start" in results:
        r = results["start"]
        print(f"start ({r['starts']} starts):")
        print(f"  launch to 'WATCHKEEP STARTED': {fmt_summary(r['launch_to_started_ms'])}")
        print(f"  launch to 'Tidy up completed': {fmt_summary(r['launch_to_monitoring_ms'])}  "
              f"[goal < 1000 ms: {verdict(r['launch_to_monitoring_ms']['max'] < 1000)}]")
        print(f"  first start {r['first_start_ms']:.1f} ms")
        print(f"  SIGTERM to exit: {fmt_summary(r['sigterm_to_exit_ms'])}")
        for p in r["problems"]:
            print(f"  problem: {p}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("watchkeep", help="path of the watchkeep executable")
    ap.add_argument("--bench", default="idle,reaction,start",
                    help="comma-separated: idle, reaction, start (default: all)")
    ap.add_argument("--platform", default="offscreen", choices=("offscreen", "xvfb", "both"))
    ap.add_argument("--idle-seconds", type=float, default=60.0)
    ap.add_argument("--idle-settle", type=float, default=2.0,
                    help="seconds between monitoring start and the idle measurement")
    ap.add_argument("--idle-extra-files", type=int, default=0,
                    help="also measure idle with this many unrelated files in the drop folder")
    ap.add_argument("--drops", type=int, default=100)
    ap.add_argument("--settle-ms", type=float, default=300.0,
                    help="pause after a served request before the next drop")
    ap.add_argument("--jitter-ms", type=float, default=750.0,
                    help="random extra pause before each drop (0..jitter)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--starts", type=int, default=10)
    ap.add_argument("--dwell", type=float, default=1.0,
                    help="seconds each start keeps running before SIGTERM")
    ap.add_argument("--poll", action="store_true",
                    help="watch the log by polling every 1 ms instead of inotify")
    ap.add_argument("--json", help="write all figures to this file")
    ap.add_argument("--keep", action="store_true", help="keep the sandbox folders")
    args = ap.parse_args()

    exe = os.path.abspath(args.watchkeep)
    if not os.access(exe, os.X_OK):
        ap.error(f"{exe} is not an executable")
    benches = [b.strip() for b in args.bench.split(",") if b.strip()]
    for b in benches:
        if b not in ("idle", "reaction", "start"):
            ap.error(f"unknown benchmark {b!r}")
    platforms = ["offscreen", "xvfb"] if args.platform == "both" else [args.platform]

    print(f"watchkeep: {exe}")
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start")
    everything = {}
    for platform in platforms:
        sandbox = Sandbox(platform, keep=args.keep)
        watcher = LogWatcher(sandbox.drop, use_inotify=not args.poll)
        results = {}
        try:
            if args.keep:
                print(f"sandbox ({platform}): {sandbox.root}")
            if "idle" in benches:
                results["idle"] = bench_idle(exe, sandbox, watcher, args.idle_seconds,
                                             args.idle_settle, 0)
                if args.idle_extra_files > 0:
                    results["idle_populated"] = bench_idle(
                        exe, sandbox, watcher, args.idle_seconds, args.idle_settle,
                        args.idle_extra_files)
            if "reaction" in benches:
                results["reaction"] = bench_reaction(exe, sandbox, watcher, args.drops,
                                                     args.settle_ms, args.jitter_ms, args.seed)
            if "start" in benches:
                results["start"] = bench_start(exe, sandbox, watcher, args.starts, args.dwell)
        finally:
            watcher.close()
            sandbox.close()
        report(platform, results)
        everything[platform] = results
    print(f"\nload average {os.getloadavg()[0]:.2f} at the end")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(everything, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
