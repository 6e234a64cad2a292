"""The request windows under Debian's real window managers, with another program (standing
in for the practice system) holding the focus when the request comes: each window is mapped,
on top, active and takes the typed keys; the windows that work maximised are maximised, and
the user can restore and maximise them again; when the window closes, the focus goes back
to the other program.

The window managers run are mutter in X11 mode (as GNOME runs it) and xfwm4;
WATCHKEEP_E2E_WINDOW_MANAGERS (for example "mutter,metacity,openbox,xfwm4") picks others."""

import os
import re
import subprocess
import time
import unittest

from harness import NO_TRAY, WINDOW_MANAGERS, ManagedDisplay, Workstation, wait_until

MANAGERS = os.environ.get("WATCHKEEP_E2E_WINDOW_MANAGERS", "mutter,xfwm4").split(",")
MAXIMISED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class WindowManagerCases:
    manager = None

    @classmethod
    def setUpClass(cls):
        cls.display = ManagedDisplay(cls.manager)
        # The other program: a plain X11 window that takes the focus, as the practice
        # system's window does.
        cls.other = subprocess.Popen(
            ["xmessage", "-name", "ostrel", "-geometry", "600x300+100+100",
             "The practice system"],
            env=dict(os.environ, DISPLAY=cls.display.name), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        found = wait_until(lambda: cls.windows_named("^The practice system$|^xmessage$|^ostrel$"), 10)
        if not found:
            cls.tearDownClass()
            raise RuntimeError("the other program's window did not come up")
        cls.other_window = found[0]

    @classmethod
    def tearDownClass(cls):
        cls.other.terminate()
        cls.other.wait(10)
        cls.display.close()

    @classmethod
    def windows_named(cls, pattern):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                           env=dict(os.environ, DISPLAY=cls.display.name), capture_output=True,
                           text=True, timeout=10)
        return [int(w) for w in r.stdout.split()]

    def setUp(self):
        self.ws = Workstation(self.display)
        self.addCleanup(self.ws.close)
        self.ws.start()
        # Half a second after start the main window hides (here, with no notification
        # area, goes behind the others): done before the other program takes the focus.
        self.ws.wait_for(NO_TRAY)
        self.give_focus_to_other()

    def give_focus_to_other(self):
        self.ws.xdotool("windowactivate", str(self.other_window))
        self.assertTrue(wait_until(lambda: self.display.active_window() == self.other_window, 5),
                        "the other program did not get the focus")

    def in_front(self, title, timeout=20):
        """Waits for the window called title to be the active window; returns it."""
        pattern = "^" + re.escape(title) + "$"

        def active():
            windows = self.windows_named(pattern)
            active = self.display.active_window()
            return active if active in windows else 0

        window = wait_until(active, timeout)
        self.assertTrue(window, f"{title!r} did not become the active window under "
                                f"{self.manager}: active {self.display.active_window():#x}, "
                                f"shown {self.windows_named(pattern)}")
        return window

    def check_on_top(self, window):
        mapped = subprocess.run(["xwininfo", "-display", self.display.name, "-id", str(window)],
                                capture_output=True, text=True, timeout=10).stdout
        self.assertIn("Map State: IsViewable", mapped)
        on_top = wait_until(lambda: self.display.stacking()[-1:] == [window], 3)
        stacking = self.display.stacking()
        self.assertTrue(on_top, f"not on top: {stacking}")
        self.assertGreater(stacking.index(window), stacking.index(self.other_window))

    def is_maximised(self, window):
        width, height = self.display.size_of(window)
        area_width, area_height = self.display.work_area()
        # The frame's title bar and borders come off the work area.
        return (MAXIMISED <= self.display.window_state(window) and width >= area_width - 20
                and height >= area_height - 80)

    def check_maximised_and_user_can_restore(self, window):
        self.assertTrue(wait_until(lambda: self.is_maximised(window), 5),
                        f"not maximised: {self.display.window_state(window)} "
                        f"{self.display.size_of(window)} of {self.display.work_area()}")
        self.assertTrue({"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}
                        <= self.display.allowed_actions(window),
                        self.display.allowed_actions(window))
        # Restored by the user (as the title bar's button does), then maximised again.
        self.display.wmctrl(window, "-b", "remove,maximized_vert,maximized_horz")
        self.assertTrue(wait_until(lambda: not (MAXIMISED & self.display.window_state(window))
                                   and self.display.size_of(window)[1]
                                   < self.display.work_area()[1] - 80, 5),
                        f"not restored: {self.display.window_state(window)} "
                        f"{self.display.size_of(window)}")
        self.display.wmctrl(window, "-b", "add,maximized_vert,maximized_horz")
        self.assertTrue(wait_until(lambda: self.is_maximised(window), 5),
                        f"not maximised again: {self.display.window_state(window)} "
                        f"{self.display.size_of(window)}")

    def check_focus_back_to_other(self):
        self.assertTrue(wait_until(lambda: self.display.active_window() == self.other_window, 10),
                        f"focus not back: active {self.display.active_window():#x}")

    def test_scan_document_window(self):
        self.ws.ostrel("scanme", "Ann Other", wait=False)
        window = self.in_front(".Scan Document")
        self.check_on_top(window)
        time.sleep(2)  # the window's own bringing forward, 0.5 s and 1.5 s after show
        self.check_maximised_and_user_can_restore(window)
        self.assertEqual(self.display.active_window(), window)
        # Typed into the comment field, which has the focus; Escape is Cancel, which
        # still answers with the fields' texts.
        self.ws.xdotool("type", "--delay", "30", "typed here")
        self.ws.xdotool("key", "Escape")
        self.ws.wait_for("SCANNING - Scan Complete - OK", timeout=20)
        lines = (self.ws.drop / "scanme.ok").read_bytes().split(b"\r\n")
        self.assertEqual(lines[1], b"typed here")
        self.check_focus_back_to_other()

    def test_video_capture_window(self):
        self.ws.ostrel("captureme", "Ann Other", "Wound", wait=False)
        title = "Capture Image From Video Source"
        shown = wait_until(lambda: self.windows_named("^" + re.escape(title) + "$"), 20)
        self.assertTrue(shown, f"no {title!r} window")
        # Without a camera the automatic connection says so in a box over the window,
        # 300 ms after it shows: the box is in front first, then the window again.
        box = wait_until(lambda: self.windows_named("^Watchkeep$"), 3)
        if box:
            self.assertEqual(self.in_front("Watchkeep"), box[0])
            self.check_on_top(box[0])
            self.ws.xdotool("key", "Return")
        window = self.in_front(title)
        self.assertEqual(window, shown[0])
        self.check_on_top(window)
        self.check_maximised_and_user_can_restore(window)
        self.ws.xdotool("key", "Escape")  # Cancel
        self.ws.wait_for("SCANNING - Capture Complete - OK", timeout=20)
        self.check_focus_back_to_other()

    def test_handwritten_notes_window(self):
        subprocess.run(["convert", "-size", "400x300", "xc:white", str(self.ws.drop / "note.jpg")],
                       check=True, timeout=30)
        self.ws.ostrel("tabletme", "note.jpg", wait=False)
        window = self.in_front("Handwritten Notes")
        self.check_on_top(window)
        self.check_maximised_and_user_can_restore(window)
        self.ws.xdotool("key", "Escape")  # Cancel asks first
        self.check_on_top(self.in_front("Confirm"))
        self.ws.xdotool("key", "alt+y")
        self.ws.wait_for("TABLE - Handwriting input complete - OK", timeout=20)
        self.check_focus_back_to_other()


for _manager in MANAGERS:
    if _manager not in WINDOW_MANAGERS:
        raise ValueError(f"unknown window manager {_manager!r}")
    _name = "Under" + _manager.capitalize()
    globals()[_name] = type(_name, (WindowManagerCases, unittest.TestCase), {"manager": _manager})


if __name__ == "__main__":
    unittest.main()
