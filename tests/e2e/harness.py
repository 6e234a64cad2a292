"""End-to-end harness: runs the real Watchkeep under Xvfb on a private drop folder, with
private runtime, configuration and session-bus folders, and plays the practice system's
side with the ostrel-side tool."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BUILD = Path(os.environ.get("WATCHKEEP_BUILD_DIR",
                            Path(__file__).resolve().parents[2] / "build"))
WATCHKEEP = BUILD / "watchkeep"
OSTREL_SIDE = BUILD / "tools" / "ostrel-side" / "ostrel-side"
FAKE_BOOKING = BUILD / "tests" / "e2e" / "fakebooking"

# Logged once at start and at every change of the attached HID devices.
DEVICE_CHANGE = "Watchkeep - HID (Human Interface Device) - Device Change"
# Logged when the window would hide but there is no notification area to hide in (bare
# Xvfb, a window manager without a panel): half a second after start.
NO_TRAY = ("Watchkeep - no notification area on this desktop: the main window stays open "
           "behind the other windows instead of hiding")

STAMP = re.compile(rb"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")



def wait_until(what, timeout, step=0.1):
    """What `what` returns once it is true, or its last answer when `timeout` s pass."""
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class Display:
    """One Xvfb server for a test module."""

    def __init__(self, size="1280x1024"):
        if shutil.which("Xvfb") is None:
            raise unittest.SkipTest("Xvfb is not installed")
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
             size + "x24"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


# Debian's window managers as a desktop session starts them, without session management.
WINDOW_MANAGERS = {
    "mutter": ["mutter", "--x11", "--replace", "--sm-disable"],
    "metacity": ["metacity", "--replace", "--sm-disable"],
    "xfwm4": ["xfwm4", "--replace", "--compositor=off", "--sm-client-disable"],
    "openbox": ["openbox", "--replace", "--sm-disable"],
}


class ManagedDisplay(Display):
    """An Xvfb server with a real window manager running on it (and a session bus of its
    own for the window manager)."""

    def __init__(self, manager, size="1280x1024"):
        command = WINDOW_MANAGERS[manager]
        if shutil.which(command[0]) is None:
            raise unittest.SkipTest(f"{command[0]} is not installed")
        super().__init__(size)
        self.manager = manager
        self.home = Path(tempfile.mkdtemp(prefix="wk-wm-"))
        self.bus = SessionBus()
        env = dict(os.environ, DISPLAY=self.name, HOME=str(self.home),
                   XDG_CONFIG_HOME=str(self.home / "config"),
                   DBUS_SESSION_BUS_ADDRESS=self.bus.address)
        env.pop("WAYLAND_DISPLAY", None)
        self.wm = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while self.root_property("_NET_SUPPORTING_WM_CHECK") is None:
            if self.wm.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError(f"{manager} did not start")
            time.sleep(0.2)

    def close(self):
        if self.wm.poll() is None:
            self.wm.terminate()
            self.wm.wait(10)
        self.bus.close()
        shutil.rmtree(self.home, ignore_errors=True)
        super().close()

    def xprop(self, *args):
        r = subprocess.run(["xprop", "-display", self.name, *args], capture_output=True,
                           text=True, timeout=10)
        return r.stdout

    def root_property(self, name):
        """The root window's property as text after its '=' or '#', or None."""
        out = self.xprop("-root", name)
        for sep in (" = ", " # "):
            if sep in out:
                return out.split(sep, 1)[1].strip()
        return None

    def active_window(self):
        value = self.root_property("_NET_ACTIVE_WINDOW")
        return int(value.split(",")[0], 16) if value else 0

    def stacking(self):
        """The managed windows, bottom to top."""
        value = self.root_property("_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in value.split(", ")] if value else []

    def window_state(self, window):
        out = self.xprop("-id", str(window), "_NET_WM_STATE")
        return set(out.split(" = ", 1)[1].strip().split(", ")) if " = " in out else set()

    def allowed_actions(self, window):
        out = self.xprop("-id", str(window), "_NET_WM_ALLOWED_ACTIONS")
        return set(out.split(" = ", 1)[1].strip().split(", ")) if " = " in out else set()

    def size_of(self, window):
        r = subprocess.run(["xwininfo", "-display", self.name, "-id", str(window)],
                           capture_output=True, text=True, timeout=10)
        values = dict(line.strip().split(": ", 1) for line in r.stdout.splitlines()
                      if ": " in line)
        return int(values["Width"]), int(values["Height"])

    def work_area(self):
        x, y, w, h = (int(v) for v in self.root_property("_NET_WORKAREA").split(", ")[:4])
        return w, h

    def wmctrl(self, window, *args):
        subprocess.run(["wmctrl", "-i", "-r", str(window), *args], timeout=10, check=True,
                       env=dict(os.environ, DISPLAY=self.name))


_shared_display = None


def shared_display():
    """The Xvfb server of this test process, started at first use and stopped at exit."""
    global _shared_display
    if _shared_display is None:
        import atexit
        _shared_display = Display()
        atexit.register(_shared_display.close)
    return _shared_display


class SessionBus:
    """A private session bus."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Workstation:
    """One workstation: a drop folder, a user's folders and the program."""

    def __init__(self, display, bus=None):
        self.tmp = Path(tempfile.mkdtemp(prefix="wk-e2e-"))
        self.drop = self.tmp / "drop"
        self.drop.mkdir()
        runtime = self.tmp / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": display.name,
            "QT_QPA_PLATFORM": "xcb",
            "WATCHKEEP_DROP_FOLDER": str(self.drop),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.tmp / "config"),
            "HOME": str(self.tmp / "home"),
        })
        if bus is not None:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
        else:
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.proc = None

    # The program ------------------------------------------------------------------

    def start(self, wait=True):
        started = self.log_messages().count("Tidy up completed")
        devices = self.log_messages().count(DEVICE_CHANGE)
        with open(self.tmp / "watchkeep.out", "ab") as out:
            self.proc = subprocess.Popen([str(WATCHKEEP)], env=self.env,
                                         stdout=out, stderr=subprocess.STDOUT)
        if wait:
            self.wait_for("Tidy up completed", count=started + 1)
            # Started: the first look at the attached HID devices comes right after.
            self.wait_for(DEVICE_CHANGE, count=devices + 1)
        return self.proc

    def run_second_copy(self, timeout=10):
        return subprocess.run([str(WATCHKEEP)], env=self.env, timeout=timeout,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def stop(self, timeout=15):
        """Ends the user's session: the program closes without asking."""
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout)
        self.proc = None
        return rc

    def close(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def xdotool(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                           timeout=10)
        return r.stdout.split()

    def press_on_main_window(self, keys):
        """Restores the main window, gives it the focus and presses keys on it."""
        # A search meeting a window that goes away meanwhile (a notification icon) finds
        # nothing: it is asked again.
        found = []
        deadline = time.monotonic() + 5
        while not found and time.monotonic() < deadline:
            found = self.xdotool("search", "--name", "Ostrel Watchkeeping")
            if not found:
                time.sleep(0.1)
        window = found[0]
        self.xdotool("windowmap", window)
        time.sleep(0.3)
        self.xdotool("windowfocus", window)
        time.sleep(0.2)
        self.xdotool("key", "--window", window, keys)

    def wait_for_window(self, title, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", title)
            if found:
                return found[0]
            time.sleep(0.1)
        raise AssertionError(f"no window {title!r}")

    # The drop folder ----------------------------------------------------------------

    def log_messages(self):
        """Every activity-log message, in order, without stamps, as text."""
        out = []
        for f in sorted(self.drop.glob("Watchkeep_*.log")):
            for raw in f.read_bytes().split(b"\r\n"):
                if raw:
                    out.append(STAMP.sub(b"", raw).decode("cp1252", "replace"))
        return out

    def log_bytes(self):
        return b"".join(f.read_bytes() for f in sorted(self.drop.glob("Watchkeep_*.log")))

    def wait_for(self, message, timeout=20, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log_messages().count(message) >= count:
                return
            if self.proc is not None and self.proc.poll() is not None:
                raise AssertionError(f"watchkeep ended (code {self.proc.returncode}) before "
                                     f"{message!r}; log: {self.log_messages()}")
            time.sleep(0.05)
        raise AssertionError(f"no {message!r} in the log after {timeout} s: {self.log_messages()}")

    def program(self, name, body):
        """An outside program standing in for the practice's, as a shell script."""
        path = self.drop / name
        path.write_text(f"#!/bin/sh\nDROP='{self.drop}'\n{body}\n")
        path.chmod(0o755)
        return path

    def ostrel(self, kind, *lines, timeout=30, files=(), wait=True):
        """Drops a request with the ostrel-side tool; returns (exit code, result lines)."""
        args = [str(OSTREL_SIDE), "--timeout", str(timeout)]
        for name, path in files:
            args += ["--file", f"{name}={path}"]
        if not wait:
            args.append("--no-wait")
        args += [kind, *lines]
        r = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, timeout=timeout + 10)
        return r.returncode, r.stdout.splitlines()


def in_order(actual, expected):
    """True when expected's messages appear in actual in this order."""
    at = 0
    for e in expected:
        try:
            at = actual.index(e, at) + 1
        except ValueError:
            return False
    return True
