"""The handwritten notes window on the real program under Xvfb: a stroke drawn with the
mouse is saved back into the note image by OK, and a request naming a file outside the
drop folder is answered without a window."""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "e2e"))
from harness import Display, Workstation, in_order  # noqa: E402

display = None


def setUpModule():
    global display
    for tool in ("ffmpeg", "djpeg", "xdotool"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"{tool} is not installed")
    display = Display()


def tearDownModule():
    if display is not None:
        display.close()


def white_jpeg(path, width, height):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"color=white:s={width}x{height}", "-frames:v", "1", str(path)],
                   check=True, timeout=60)


def dark_pixels(path):
    """How many pixels of a JPEG file are clearly darker than white paper."""
    ppm = subprocess.run(["djpeg", "-pnm", str(path)], check=True, capture_output=True,
                         timeout=60).stdout
    # P6 header: magic, width, height, maximum, each followed by white space.
    fields = ppm.split(maxsplit=4)
    pixels = fields[4]
    return sum(1 for i in range(0, len(pixels) - 2, 3)
               if pixels[i] + pixels[i + 1] + pixels[i + 2] < 3 * 150)


class NotesTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workstation(display)
        self.addCleanup(self.ws.close)
        self.ws.start()

    def test_a_stroke_is_saved_into_the_note_image_by_ok(self):
        note = self.ws.drop / "note.jpg"
        white_jpeg(note, 1000, 700)
        self.assertEqual(dark_pixels(note), 0)
        rc, _ = self.ws.ostrel("tabletme", "note.jpg", wait=False)
        self.assertEqual(rc, 0)
        window = self.ws.wait_for_window("Handwritten Notes", timeout=20)
        time.sleep(1.0)  # shown, then maximised
        self.assertFalse((self.ws.drop / "tabletme.msg").exists())
        # A stroke right across the screen's middle crosses the centred page.
        self.ws.xdotool("mousemove", "--window", window, "20", "450")
        self.ws.xdotool("mousedown", "1")
        for x in range(40, 1260, 40):
            self.ws.xdotool("mousemove", "--window", window, str(x), str(450 + x % 80))
        self.ws.xdotool("mouseup", "1")
        time.sleep(0.3)
        self.ws.xdotool("windowfocus", window)
        self.ws.xdotool("key", "--window", window, "alt+o")
        self.ws.wait_for("TABLE - Handwriting input complete - OK", timeout=20)
        self.assertEqual((self.ws.drop / "tabletme.ok").read_bytes(), b"done\r\n")
        self.assertGreater(dark_pixels(note), 500)
        self.assertTrue(in_order(self.ws.log_messages(), [
            "TABLET - tabletme.msg detected",
            "TABLET - data read from tabletme.msg : note.jpg",
            "TABLE - Handwriting input complete - OK"]))

    def test_cancel_asks_and_no_keeps_the_window(self):
        note = self.ws.drop / "note.jpg"
        white_jpeg(note, 600, 400)
        self.ws.ostrel("tabletme", "note.jpg", wait=False)
        window = self.ws.wait_for_window("Handwritten Notes", timeout=20)
        time.sleep(1.0)
        self.ws.xdotool("windowfocus", window)
        self.ws.xdotool("key", "--window", window, "Escape")
        question = self.ws.wait_for_window("Confirm")
        self.ws.xdotool("windowfocus", question)
        self.ws.xdotool("key", "--window", question, "alt+n")
        time.sleep(1.0)
        # Still open (no longer on top), nothing written yet.
        self.assertEqual(self.ws.xdotool("search", "--onlyvisible", "--name", "Confirm"), [])
        self.assertIn(window, self.ws.xdotool("search", "--onlyvisible", "--name",
                                              "Handwritten Notes"))
        self.assertFalse((self.ws.drop / "tabletme.ok").exists())
        self.assertTrue(note.exists())
        # Asked again, Yes: the note image is deleted and the request answered.
        self.ws.xdotool("windowfocus", window)
        self.ws.xdotool("key", "--window", window, "Escape")
        question = self.ws.wait_for_window("Confirm")
        self.ws.xdotool("windowfocus", question)
        self.ws.xdotool("key", "--window", question, "alt+y")
        self.ws.wait_for("TABLE - Handwriting input complete - OK", timeout=20)
        self.assertFalse(note.exists())
        self.assertEqual((self.ws.drop / "tabletme.ok").read_bytes(), b"done\r\n")

    def test_a_name_outside_the_drop_folder_is_answered_without_a_window(self):
        outside = self.ws.tmp / "outside.jpg"
        white_jpeg(outside, 50, 50)
        before = outside.read_bytes()
        rc, lines = self.ws.ostrel("tabletme", "..\\outside.jpg", timeout=20)
        self.assertEqual(rc, 0)
        self.assertEqual(lines, ["done"])
        self.assertEqual(outside.read_bytes(), before)
        self.assertFalse((self.ws.drop / "tabletme.msg").exists())
        self.assertEqual(self.ws.xdotool("search", "--onlyvisible", "--name",
                                         "Handwritten Notes"), [])
        self.ws.wait_for("TABLE - Handwriting input complete - OK")
        self.assertIn("TABLET - ERROR - note image name refused : ..\\outside.jpg",
                      self.ws.log_messages())
        self.assertEqual(self.ws.log_messages().count("TABLET - tabletme.msg detected"), 1)


if __name__ == "__main__":
    unittest.main()
