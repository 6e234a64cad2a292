#!/usr/bin/env python3
"""Request to result for a transcription: the real program serves "transcribeme.msg" with
its converter and transcription program as Windows programs under Debian's real Wine
(through wk-winlaunch.exe), against the same with native programs. Figures, not a test.

    python3 bench/wine/wine_bench.py build [--runs 20] [--json figures.json]

Needs the build's watchkeep, tools/winlaunch/wk-winlaunch.exe and the Windows test program
tests/wine/programs/recordargs.exe (built with the tests when mingw-w64 is installed), and
wine. A fresh Wine prefix is made in a temporary folder (wineboot -i); its drive_c/corbeck
is the drop folder. Cases:

- windows, wine running: a Windows program stays running in the prefix for the whole
  case (as the practice system keeps one), so the wine server and Wine's services are up;
- windows, cold: the prefix's wine server is stopped before each request, so each
  request starts Wine afresh;
- native: shell scripts stand in for the two programs.

Each case: RUNS requests, each written whole (written beside and renamed), timed from the
rename to the moment "transcribeme.ok" appears (polled every 2 ms); median and p95.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def percentile(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


class Sandbox:
    def __init__(self, build, tmp):
        self.build = build
        self.prefix = tmp / "prefix"
        self.drop = self.prefix / "drive_c" / "corbeck"
        runtime = tmp / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=", "QT_QPA_PLATFORM": "offscreen",
            "XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_HOME": str(tmp / "config"),
            "HOME": str(tmp / "home"),
        })
        self.env.pop("WATCHKEEP_DROP_FOLDER", None)
        self.env.pop("DISPLAY", None)
        self.proc = None

    def make_prefix(self):
        subprocess.run(["wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        self.drop.mkdir(parents=True, exist_ok=True)

    def start(self):
        log = open(self.drop.parent / "watchkeep.out", "ab")
        self.proc = subprocess.Popen([str(self.build / "watchkeep")], env=self.env,
                                     stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if any(b"Tidy up completed" in f.read_bytes()
                   for f in self.drop.glob("Watchkeep_*.log")):
                return
            time.sleep(0.05)
        raise RuntimeError("watchkeep did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(20)
            self.proc = None

    def install(self, kind):
        for name in ("transcribeletter.exe", "WMA2WAV.EXE"):
            target = self.drop / name
            target.unlink(missing_ok=True)
            if kind == "windows":
                shutil.copy(self.build / "tests/wine/programs/recordargs.exe", target)
            else:
                target.write_text("#!/bin/sh\nexit 0\n")
                target.chmod(0o755)

    def one_request(self, timeout=120):
        result = self.drop / "transcribeme.ok"
        result.unlink(missing_ok=True)
        part = self.drop / "transcribeme.part"
        part.write_bytes(b"Smith John 12345\r\n")
        start = time.monotonic()
        os.rename(part, self.drop / "transcribeme.msg")
        while not result.exists():
            if time.monotonic() - start > timeout:
                raise RuntimeError("no transcribeme.ok")
            time.sleep(0.002)
        elapsed = (time.monotonic() - start) * 1000
        # Let the tick finish (its closing pause) before the next request.
        time.sleep(0.5)
        return elapsed


def run_case(box, kind, runs):
    box.install("windows" if kind.startswith("windows") else "native")
    keeper = None
    if kind == "windows, wine running":
        keeper = subprocess.Popen(
            ["wine", str(box.build / "tests/wine/programs/reopener.exe"), "x", "0", "x"],
            env=box.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)
    times = []
    try:
        for _ in range(runs):
            if kind == "windows, cold":
                subprocess.run(["wineserver", "-k"], env=box.env, stderr=subprocess.DEVNULL)
                subprocess.run(["wineserver", "-w"], env=box.env, stderr=subprocess.DEVNULL)
            times.append(box.one_request())
    finally:
        if keeper:
            keeper.kill()
            keeper.wait()
            subprocess.run(["wineserver", "-k"], env=box.env, stderr=subprocess.DEVNULL)
    return {"case": kind, "runs": runs, "median_ms": statistics.median(times),
            "p95_ms": percentile(times, 95), "min_ms": min(times), "max_ms": max(times)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    for need in (build / "watchkeep", build / "tools/winlaunch/wk-winlaunch.exe",
                 build / "tests/wine/programs/recordargs.exe"):
        if not need.exists():
            sys.exit(f"missing {need}: build with the tests and mingw-w64 installed")
    if shutil.which("wine") is None:
        sys.exit("wine is not installed")
    with tempfile.TemporaryDirectory(prefix="wk-wine-bench-") as tmp:
        box = Sandbox(build, Path(tmp))
        box.make_prefix()
        box.start()
        figures = []
        try:
            for kind in ("native", "windows, wine running", "windows, cold"):
                figure = run_case(box, kind, args.runs)
                figures.append(figure)
                print(f"{kind:24} median {figure['median_ms']:8.1f} ms   "
                      f"p95 {figure['p95_ms']:8.1f} ms   (min {figure['min_ms']:.1f}, "
                      f"max {figure['max_ms']:.1f}, {args.runs} runs)", flush=True)
        finally:
            box.stop()
            subprocess.run(["wineserver", "-k"], env=box.env, stderr=subprocess.DEVNULL)
        if args.json:
            args.json.write_text(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
