"""A document scan end to end: the real program serves "scanme.msg", runs the scan
program (a stand-in that leaves a known multi-page TIFF), and OK hands back SCANNED.ZIP,
SCANNED.TIF and "scanme.ok"."""

import time
import unittest
import zipfile
from pathlib import Path

from harness import Workstation, in_order, shared_display

FIXTURE = Path(__file__).resolve().parents[1] / "platform" / "imaging" / "fixtures" / "g4-multi.tiff"

class ScanTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workstation(shared_display())
        self.addCleanup(self.ws.close)

    def press_on(self, title, keys):
        window = self.ws.wait_for_window(title)
        self.ws.xdotool("windowfocus", window)
        time.sleep(0.2)
        self.ws.xdotool("key", "--window", window, keys)

    def test_scan_request_from_drop_to_result(self):
        # The scan program is given the scan file's path as its first argument.
        self.ws.program("VAZUVURID.EXE",
                        f'printf "%s\\n" "$@" > "$DROP/scan-args"; cp "{FIXTURE}" "$1"')
        self.ws.start()
        self.ws.ostrel("scanme", "Zoë Ñúñez", "Letter from the clinic", wait=False)
        self.ws.wait_for("SCANNING - scanme.msg NewScanForm created", timeout=20)
        time.sleep(1)
        self.press_on(".Scan Document", "alt+s")  # "&Scan  Pages"
        self.ws.wait_for("SCANNING - completed VAZUVURID.EXE", timeout=20)
        time.sleep(1)
        self.press_on(".Scan Document", "alt+o")  # "&OK"
        self.ws.wait_for("SCANNING - Scan Complete - OK", timeout=30)

        drop = self.ws.drop
        args = (drop / "scan-args").read_text().splitlines()
        self.assertEqual(args[0], str(drop / "SCAN.TIF"))
        with zipfile.ZipFile(drop / "SCANNED.ZIP") as z:
            self.assertEqual(z.namelist(), ["SCAN.TIF"])
            self.assertEqual(z.getinfo("SCAN.TIF").compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(z.read("SCAN.TIF"), FIXTURE.read_bytes())
        self.assertEqual((drop / "SCANNED.TIF").read_bytes(), FIXTURE.read_bytes())
        self.assertTrue((drop / "scanme.ok").exists())
        self.assertFalse((drop / "scanme.msg").exists())
        self.assertFalse((drop / "scanme.tok").exists())
        self.assertTrue(in_order(self.ws.log_messages(), [
            "SCANNING - scanme.msg detected",
            "SCANNING - scanme.msg NewScanForm created",
            "SCANNING - running VAZUVURID.EXE",
            "SCANNING - completed VAZUVURID.EXE",
            "SCANNING - opening scanme.tok",
            "SCANNING - writing to scanme.tok",
            "SCANNING - written to scanme.tok",
            "SCANNING - closed scanme.tok",
            "SCANNING - renamed scanme.tok to scanme.ok",
            "SCANNING - Scan Complete - OK"]), self.ws.log_messages())


if __name__ == "__main__":
    unittest.main()
