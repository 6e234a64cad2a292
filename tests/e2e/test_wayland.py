"""Watchkeep in a Wayland session (weston, headless, with Xwayland): it talks X11 through
Xwayland, as the practice system does there, even with Qt's Wayland platform installed;
a scan request is served end to end, its window taking the typed keys."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import Workstation


class Weston:
    """A headless weston with Xwayland, in a runtime folder of its own."""

    def __init__(self):
        if shutil.which("weston") is None or shutil.which("Xwayland") is None:
            raise unittest.SkipTest("weston or Xwayland is not installed")
        self.runtime = Path(tempfile.mkdtemp(prefix="wk-wayland-"))
        self.runtime.chmod(0o700)
        self.socket = "wk-weston"
        log = self.runtime / "weston.log"
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + self.socket,
             "--width=1280", "--height=1024", "--log=" + str(log)],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime)), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        self.display = None
        while self.display is None:
            found = re.search(r"xserver listening on display (:\d+)",
                              log.read_text() if log.exists() else "")
            if found:
                self.display = found.group(1)
                self.name = self.display  # as the harness's displays name theirs
            elif self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise unittest.SkipTest("weston with Xwayland did not start here")
            else:
                time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.runtime, ignore_errors=True)


class WaylandSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.weston = Weston()

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()

    def setUp(self):
        self.ws = Workstation(self.weston)
        self.addCleanup(self.ws.close)
        # The session as a Wayland desktop sets it up; the platform is left to Watchkeep.
        self.ws.env.pop("QT_QPA_PLATFORM", None)
        self.ws.env.update({
            "WAYLAND_DISPLAY": str(self.weston.runtime / self.weston.socket),
            "XDG_SESSION_TYPE": "wayland",
        })

    def test_a_scan_request_is_served_through_xwayland(self):
        self.ws.start()
        self.ws.ostrel("scanme", "Ann Other", wait=False)
        self.ws.wait_for("SCANNING - scanme.msg NewScanForm created", timeout=20)
        # An X11 window: the window system is Xwayland's, not Wayland's.
        window = self.ws.wait_for_window(".Scan Document")
        time.sleep(2)
        self.ws.xdotool("windowfocus", window)
        # Headless weston has no keyboard: the keys are sent to the window itself.
        self.ws.xdotool("type", "--window", window, "--delay", "30", "through Xwayland")
        self.ws.xdotool("key", "--window", window, "Escape")  # Cancel: the fields' texts still go back
        self.ws.wait_for("SCANNING - Scan Complete - OK", timeout=20)
        lines = (self.ws.drop / "scanme.ok").read_bytes().split(b"\r\n")
        self.assertEqual(lines[1], b"through Xwayland")
        self.assertIsNone(self.ws.proc.poll())
        self.assertEqual(self.ws.stop(), 0)


if __name__ == "__main__":
    unittest.main()
