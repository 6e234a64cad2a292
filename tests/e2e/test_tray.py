"""The notification-area icon on real notification areas (trayer under openbox, a plain
window manager without a taskbar; xfce4-panel under xfwm4): without one the main window
stays in reach and the log says why once; a notification area started after Watchkeep (as
at login) gets the icon; a click and a double click on the icon restore the window; a
notification area that goes away gives the window back."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import NO_TRAY, ManagedDisplay, Workstation, wait_until

TRAY_FOUND = "Watchkeep - notification area found: Watchkeep hides in it"
TRAY_LOST = ("Watchkeep - the notification area has gone: the main window stays open behind "
             "the other windows")
MAIN = "Ostrel Watchkeeping"


class PanelCases:
    manager = None
    panel = None

    @classmethod
    def setUpClass(cls):
        if shutil.which(cls.panel[0]) is None:
            raise unittest.SkipTest(f"{cls.panel[0]} is not installed")
        cls.display = ManagedDisplay(cls.manager)
        if cls.panel[0] == "xfce4-panel":
            # The panel as installed, without its first-start question.
            config = cls.display.home / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
            config.mkdir(parents=True)
            shutil.copy("/etc/xdg/xfce4/panel/default.xml", config / "xfce4-panel.xml")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.ws = Workstation(self.display)
        self.addCleanup(self.ws.close)
        self.tray = None
        self.addCleanup(self.stop_tray)

    def start_tray(self):
        home = self.display.home
        self.tray = subprocess.Popen(
            self.panel,
            env=dict(os.environ, DISPLAY=self.display.name, HOME=str(home),
                     XDG_CONFIG_HOME=str(home / "config"),
                     DBUS_SESSION_BUS_ADDRESS=self.display.bus.address),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop_tray(self):
        if self.tray is not None:
            self.tray.terminate()
            self.tray.wait(10)
            self.tray = None

    def main_shown(self):
        return bool(self.ws.xdotool("search", "--onlyvisible", "--name", "^" + MAIN + "$"))

    def icon(self):
        """Watchkeep's one shown window while its main window is hidden: the icon."""
        shown = self.ws.xdotool("search", "--onlyvisible", "--pid", str(self.ws.proc.pid))
        return shown[0] if len(shown) == 1 and not self.main_shown() else None

    def hide(self):
        self.ws.press_on_main_window("alt+h")
        self.assertTrue(wait_until(self.icon, 5), "HIDE did not put the icon up")

    def test_icon_comes_with_a_late_notification_area_and_clicks_restore(self):
        self.ws.start()
        # Half a second after start the window would hide; without a notification area
        # it stays, and the log says why.
        self.ws.wait_for(NO_TRAY)
        self.assertTrue(self.main_shown(), "without a notification area the window went away")
        self.ws.press_on_main_window("alt+h")
        time.sleep(0.5)
        self.assertTrue(self.main_shown())
        self.assertEqual(self.ws.log_messages().count(NO_TRAY), 1)

        self.start_tray()
        self.ws.wait_for(TRAY_FOUND, timeout=10)
        icon = wait_until(self.icon, 5)
        self.assertTrue(icon, "no icon in the notification area")

        for click in (["click", "1"], ["click", "--repeat", "2", "--delay", "80", "1"]):
            self.ws.xdotool("mousemove", "--window", icon, "4", "4", *click)
            self.assertTrue(wait_until(self.main_shown, 5), f"{click} did not restore")
            self.hide()
            icon = self.icon()
        self.assertEqual(self.ws.log_messages().count(NO_TRAY), 1)

        # The notification area goes away: the window comes back.
        self.stop_tray()
        self.ws.wait_for(TRAY_LOST, timeout=10)
        self.assertTrue(wait_until(self.main_shown, 5))


    def navy_icon_at(self):
        """Where the panel draws Watchkeep's icon (a navy square): the middle of the navy
        pixels in the panel's strip at the top of the screen, or None."""
        out = subprocess.run(["import", "-window", "root", "-crop", "1280x40+0+0", "txt:-"],
                             env=dict(os.environ, DISPLAY=self.display.name),
                             capture_output=True, text=True, timeout=30).stdout
        xs, ys = [], []
        for line in out.splitlines()[1:]:
            at, _, rest = line.partition(":")
            # The 16-bit channels in brackets (the text after them may be a colour's name).
            colour = re.match(r"\s*\((\d+),(\d+),(\d+)", rest)
            if not colour:
                continue
            r, g, b = (int(v) // 257 for v in colour.groups())
            if (r, g, b) == (0, 0, 128):
                x, y = at.split(",")
                xs.append(int(x))
                ys.append(int(y))
        return (sorted(xs)[len(xs) // 2], sorted(ys)[len(ys) // 2]) if len(xs) > 20 else None


class UnderOpenboxWithTrayer(PanelCases, unittest.TestCase):
    manager = "openbox"
    panel = ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
             "120", "--height", "24", "--SetDockType", "true"]


class UnderXfwm4WithXfcePanel(PanelCases, unittest.TestCase):
    manager = "xfwm4"
    panel = ["xfce4-panel"]

    def status_notifier_host_registered(self):
        """Whether the panel's watcher is on the bus with a host registered: what Qt asks
        when a tray icon is made, before it picks a status notifier item over an icon in a
        window of its own."""
        r = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
             "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
             "string:org.kde.StatusNotifierWatcher", "string:IsStatusNotifierHostRegistered"],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.display.bus.address),
            capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "boolean true" in r.stdout

    def test_a_panel_there_first_takes_the_icon_as_a_status_notifier_item(self):
        # Started before Watchkeep, the panel hosts status notifier items: the panel draws
        # the icon itself and tells Watchkeep of clicks over the session bus.
        self.ws.env["DBUS_SESSION_BUS_ADDRESS"] = self.display.bus.address
        self.start_tray()
        self.assertTrue(wait_until(self.status_notifier_host_registered, 30),
                        "the panel did not come up as a status notifier host")
        self.assertTrue(wait_until(self.navy_icon_at, 1) is None)
        self.ws.start()
        self.assertTrue(wait_until(lambda: not self.main_shown(), 5), "the window did not hide")
        at = wait_until(self.navy_icon_at, 10)
        self.assertTrue(at, "no icon in the panel")
        for click in (["click", "1"], ["click", "--repeat", "2", "--delay", "80", "1"]):
            self.ws.xdotool("mousemove", str(at[0]), str(at[1]))
            time.sleep(0.3)  # the panel's button sees the pointer come in first
            self.ws.xdotool(*click)
            self.assertTrue(wait_until(self.main_shown, 5), f"{click} did not restore")
            self.ws.press_on_main_window("alt+h")
            self.assertTrue(wait_until(lambda: not self.main_shown(), 5), "HIDE did not hide")
            at = wait_until(self.navy_icon_at, 10)
            self.assertTrue(at, "no icon in the panel after HIDE")
        self.assertNotIn(NO_TRAY, self.ws.log_messages())


if __name__ == "__main__":
    unittest.main()
