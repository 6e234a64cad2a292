"""The real program under Xvfb, its drop folder the c:\\corbeck of a real Wine prefix, its
transcription requests written by a Windows program under Wine (CreateFileW, WriteFile,
CloseHandle): a request written slowly or fast is served once and whole, and a writer
that opens the request again and again cannot end the program."""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import harness  # noqa: E402

PREFIX = Path(os.environ.get("WINEPREFIX", ""))
PROGRAMS = Path(os.environ.get("WK_WINE_PROGRAMS", ""))
TEXT = "Anna Nan Smith Zoë Núñez 12/01/2014 tiré à part"


def setUpModule():
    if not os.environ.get("WINEPREFIX") or shutil.which("wine") is None:
        raise unittest.SkipTest("no Wine prefix made for this run")


# What a writer under Wine may take beyond its own seconds: Wine's start, and a busy
# machine (a 20 s writer took over 80 s on two loaded cores beside the other end-to-end
# tests).
WRITER_SLACK = 220


class WineRequests(unittest.TestCase):
    def setUp(self):
        self.ws = harness.Workstation(harness.shared_display())
        self.drop = PREFIX / "drive_c" / "corbeck"
        self.drop.mkdir(parents=True, exist_ok=True)
        for entry in self.drop.iterdir():
            entry.unlink()
        self.ws.drop = self.drop
        self.ws.env["WATCHKEEP_DROP_FOLDER"] = str(self.drop)
        for name in ("transcribeletter.exe", "WMA2WAV.EXE"):
            shutil.copy(PROGRAMS / "recordargs.exe", self.drop / name)
        self.writers = []

    def tearDown(self):
        for writer in self.writers:
            if writer.poll() is None:
                writer.kill()
                writer.wait()
        self.ws.close()

    def windows_program(self, program, *args):
        """Starts a test program under Wine, as the practice system would run."""
        env = dict(self.ws.env, LC_ALL="C.UTF-8")
        writer = subprocess.Popen(["wine", str(PROGRAMS / program), *args], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.writers.append(writer)
        return writer

    def transcriptions(self):
        return self.ws.log_messages().count("TRANSCRIPTION - TranscribeLetter.exe run")

    def recorded_name(self):
        lines = (self.drop / "transcribeletter.record").read_text("utf-8").split("\n")
        return lines[5]  # the raw line, the count, the program, body, notes, then the name

    def served_once_and_whole(self, seconds):
        self.ws.start()
        writer = self.windows_program("reqwriter.exe", "c:\\corbeck\\transcribeme.msg",
                                      str(seconds), TEXT)
        self.assertEqual(writer.wait(seconds + WRITER_SLACK), 0)
        self.ws.wait_for("TRANSCRIPTION - transcribeme.ok created", timeout=30)
        # Long enough for a second serving of the same request to show.
        time.sleep(3)
        self.assertEqual(self.transcriptions(), 1, self.ws.log_messages())
        self.assertEqual(self.recorded_name(), TEXT)
        self.assertFalse((self.drop / "transcribeme.msg").exists())
        self.assertIsNone(self.ws.proc.poll())

    def test_request_written_fast_is_served_once_and_whole(self):
        self.served_once_and_whole(0)

    def test_request_written_over_15_seconds_is_served_once_and_whole(self):
        self.served_once_and_whole(15)

    def test_writer_reopening_the_request_cannot_end_the_program(self):
        self.ws.start()
        writer = self.windows_program("reopener.exe", "c:\\corbeck\\transcribeme.msg", "20",
                                      TEXT)
        self.assertEqual(writer.wait(20 + WRITER_SLACK), 0)
        self.assertIsNone(self.ws.proc.poll(),
                          f"watchkeep ended with {self.ws.proc.returncode}")
        # What the writer left is served whole, and the program goes on serving.
        deadline = time.monotonic() + 30
        while (self.drop / "transcribeme.msg").exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse((self.drop / "transcribeme.msg").exists())
        time.sleep(3)
        self.assertGreaterEqual(self.transcriptions(), 1)
        # Every serving of what the writer left has ended (a Windows program may take some
        # seconds to start): a result still to come would otherwise answer the next request.
        def servings():
            log = self.ws.log_messages()
            return (log.count("TRANSCRIPTION - transcribeme.msg detected"),
                    log.count("TRANSCRIPTION - transcribeme.ok created"))
        deadline = time.monotonic() + 60
        while servings()[0] != servings()[1] and time.monotonic() < deadline:
            time.sleep(0.2)
        detected, answered = servings()
        self.assertEqual(answered, detected)
        self.assertEqual(self.recorded_name(), TEXT)
        (self.drop / "transcribeme.ok").unlink(missing_ok=True)
        rc, result = self.ws.ostrel("transcribeme", "after the writer", timeout=30)
        self.assertEqual((rc, result), (0, ["OK"]))
        self.assertEqual(self.recorded_name(), "after the writer")
        self.assertIsNone(self.ws.proc.poll())
        self.assertEqual(self.ws.stop(), 0)


if __name__ == "__main__":
    unittest.main()
