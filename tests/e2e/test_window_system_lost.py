"""The program ending under a request's window, the window system failing (the X server
going away) or the user's session ending: the request it had taken is not lost: the next
start puts it back and serves it again, so the practice system still gets its result."""

import time
import unittest

from harness import Display, Workstation


class WindowSystemLostTest(unittest.TestCase):
    def test_the_request_is_served_again_after_the_next_start(self):
        first = Display()
        ws = Workstation(first)
        self.addCleanup(ws.close)
        ws.start()
        ws.ostrel("scanme", "Ann Other", wait=False)
        ws.wait_for("SCANNING - scanme.msg deleted", timeout=20)
        ws.wait_for_window(".Scan Document")
        first.proc.kill()  # the X server goes away under the window
        first.proc.wait(10)
        ws.proc.wait(20)
        ws.proc = None
        self.assertFalse((ws.drop / "scanme.msg").exists())
        self.assertFalse((ws.drop / "scanme.ok").exists())

        second = Display()
        self.addCleanup(second.close)
        ws.env["DISPLAY"] = second.name
        ws.start()
        ws.wait_for("Watchkeep - scanme.msg was being served when Watchkeep last ended: "
                    "put back to be served again")
        ws.wait_for("SCANNING - scanme.msg detected", timeout=20)
        window = ws.wait_for_window(".Scan Document", timeout=20)
        time.sleep(1)
        ws.xdotool("windowfocus", "--sync", window)
        ws.xdotool("key", "Escape")  # Cancel
        ws.wait_for("SCANNING - Scan Complete - OK", timeout=20)
        self.assertTrue((ws.drop / "scanme.ok").exists())
        self.assertEqual(ws.stop(), 0)

    def test_a_request_open_at_the_session_end_is_served_at_the_next_start(self):
        display = Display()
        self.addCleanup(display.close)
        ws = Workstation(display)
        self.addCleanup(ws.close)
        ws.start()
        ws.ostrel("scanme", "Ann Other", "Referral", wait=False)
        ws.wait_for("SCANNING - scanme.msg deleted", timeout=20)
        ws.wait_for_window(".Scan Document")
        self.assertEqual(ws.stop(), 0)  # the session ends with the window open
        log = ws.log_messages()
        self.assertIn("Watchkeep - scanme.msg was being served when the session ended: kept "
                      "to be served again at the next start", log)
        self.assertEqual(log[-1], "WATCHKEEP ENDED NORMALLY")
        self.assertFalse((ws.drop / "scanme.msg").exists())
        self.assertFalse((ws.drop / "scanme.ok").exists())

        ws.start()
        ws.wait_for("Watchkeep - scanme.msg was being served when Watchkeep last ended: "
                    "put back to be served again")
        ws.wait_for("SCANNING - scanme.msg detected", timeout=20)
        window = ws.wait_for_window(".Scan Document", timeout=20)
        time.sleep(1)
        ws.xdotool("windowfocus", "--sync", window)
        ws.xdotool("key", "Escape")  # Cancel
        ws.wait_for("SCANNING - Scan Complete - OK", timeout=20)
        self.assertTrue((ws.drop / "scanme.ok").exists())
        self.assertEqual(ws.stop(), 0)


if __name__ == "__main__":
    unittest.main()
