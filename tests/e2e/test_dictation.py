"""End to end: a dictated letter from the practice system's request to its result, with
the real program under Xvfb, the real recorder against a private sound server whose
microphone hears a tone, the real WAV2WMA converter, and keys pressed with xdotool."""

import os
import subprocess
import time
import unittest
import wave
from pathlib import Path

from harness import BUILD, Display, Workstation, in_order, wait_until

HERE = Path(__file__).resolve().parent
WITH_PULSEAUDIO = HERE.parent / "platform" / "audio" / "with-pulseaudio.sh"
WAV2WMA = BUILD / "tools" / "wav2wma" / "wav2wma"
WK_PARADOX = BUILD / "tools" / "paradox" / "wk-paradox"
WITH_SANE_TEST = HERE.parent / "platform" / "scanner" / "with-sane-test.sh"

# The session-end signals' bits in /proc/<pid>/status masks: SIGHUP, SIGINT, SIGTERM.
SESSION_END_BITS = (1 << 0) | (1 << 1) | (1 << 14)

SPECIALIST_FIELDS = ("Specialist:A40,DefaultChargeBand:A3,Inactive:L,VavadevEnabled:L,"
                     "VavadevUploadPath:A150,VavadevDownloadPath:A150")
PLETS_FIELDS = "Key:I,Description:A60,Level:N,Filename:A15,Include In Notes:A1,Label File:A15"


class SoundServer:
    """A private PulseAudio server for the module, kept up by with-pulseaudio.sh around
    a sleeper; ending the sleeper lets the script stop the server and tidy up."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["sh", str(WITH_PULSEAUDIO), "sh", "-c",
             'echo "$PULSE_SERVER"; echo $$; exec sleep 3600'],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        self.sleeper = int(self.proc.stdout.readline().strip() or 0)
        if not self.address or not self.sleeper:
            raise RuntimeError("the sound server did not start")

    def close(self):
        os.kill(self.sleeper, 15)
        self.proc.wait(30)


def make_table(path, fields, rows):
    text = "".join("\t".join(str(c) for c in row) + "\n" for row in rows)
    subprocess.run([str(WK_PARADOX), "create", str(path), fields], input=text.encode(),
                   check=True)


def wav_seconds(path):
    with wave.open(str(path)) as w:
        return w.getnframes() / w.getframerate()


class DictationEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.sound = SoundServer()

    @classmethod
    def tearDownClass(cls):
        cls.sound.close()
        cls.display.close()

    def setUp(self):
        self.ws = Workstation(self.display)
        self.ws.env["PULSE_SERVER"] = self.sound.address
        drop = self.ws.drop
        with wave.open(str(drop / "empty.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(11025)
        make_table(drop / "specialist.DB", SPECIALIST_FIELDS,
                   [["Dr Adams", "A", 0, 0, "", ""], ["Dr Old", "A", 1, 0, "", ""]])
        make_table(drop / "PLETS.DB", PLETS_FIELDS,
                   [[1, "Referral", 1, "", "", ""], [2, "To GP", 2, "", "", ""],
                    [3, "Report", 1, "", "", ""]])
        (drop / "WAV2WMA.exe").write_bytes(WAV2WMA.read_bytes())
        (drop / "WAV2WMA.exe").chmod(0o755)

    def tearDown(self):
        self.ws.close()

    def keys(self, window, *keys):
        for k in keys:
            self.ws.xdotool("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def test_a_letter_is_dictated_converted_and_reported(self):
        ws = self.ws
        window = self.start_dictation("Smith, Zoë")

        # Instructions on the notes panel, then the body, each started and stopped by keys.
        self.keys(window, "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(0.8)
        self.keys(window, "ctrl+shift+r", "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(2.0)
        self.keys(window, "ctrl+shift+r")
        time.sleep(0.5)
        # Enter walks from the patient box through author and comments to the letter
        # types; typing there picks "To GP"; Alt+O presses OK.
        self.keys(window, "Return", "Return", "Return", "t", "alt+o")

        deadline = time.monotonic() + 30
        while not (ws.drop / "dictateme.ok").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        ws.wait_for("DICTATION - completed -ok")
        result = (ws.drop / "dictateme.ok").read_bytes().decode("cp1252").split("\r\n")
        self.assertEqual(result[:3], ["Dr Adams", "", "To GP"])
        body_ms = int(result[3])
        self.assertGreaterEqual(body_ms, 1000)
        self.assertEqual(result[4:6], ["COMPLETED", "Secretary"])
        self.assertAlmostEqual(wav_seconds(ws.drop / "body1.wav"), body_ms / 1000, delta=0.002)
        self.assertGreater(wav_seconds(ws.drop / "notes1.wav"), 0.4)
        self.assertGreater((ws.drop / "body1.wma").stat().st_size, 5035)
        self.assertTrue(in_order(ws.log_messages(), [
            "DICTATION - dictateme.msg detected",
            "DICTATION - Dictation screen displayed",
            "DICTATION - NewLetter procedure ended",
            "DICTATION - OK button pressed",
            "DICTATION - Media Player controls saved and closed",
            "DICTATION - WAV2WMA.EXE run",
            "DICTATION - WAV2WMA.EXE completed OK",
            "DICTATION - dictateme.ok closed",
            "DICTATION - DictateLetter screen closed",
            "DICTATION - completed -ok",
        ]), ws.log_messages())

    def start_dictation(self, patient="Smith", start=True):
        ws = self.ws
        if start:
            ws.start()
        code, _ = ws.ostrel("dictateme", patient, "Dr Adams", "notes1.wav", "body1.wav",
                            "body1.wma", wait=False)
        self.assertEqual(code, 0)
        ws.wait_for("DICTATION - NewLetter procedure ended")
        window = ws.wait_for_window("Ostrel Dictation")
        ws.xdotool("windowactivate", "--sync", window)
        ws.xdotool("windowfocus", "--sync", window)
        time.sleep(0.5)
        return window

    def stores(self):
        folder = self.ws.tmp / "home" / ".local" / "share" / "TavroOstrel" / "Watchkeep"
        return sorted((folder / "recordings").glob("store-*"))

    def test_the_end_of_the_session_saves_an_open_dictation(self):
        ws = self.ws
        window = self.start_dictation()
        # Notes recorded and played back; the body still recording when the session ends.
        self.keys(window, "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(1.0)
        self.keys(window, "ctrl+shift+r", "ctrl+b", "ctrl+shift+p")
        time.sleep(0.6)
        self.keys(window, "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(1.5)
        self.assertEqual(ws.stop(), 0)

        log = ws.log_messages()
        self.assertTrue(in_order(log, [
            "DICTATION - NewLetter procedure ended",
            "DICTATION - session ended - body1.wav saved",
            "DICTATION - session ended - notes1.wav saved",
            "WATCHKEEP ENDED NORMALLY",
        ]), log)
        self.assertNotIn("DICTATION - completed -ok", log)
        self.assertGreater(wav_seconds(ws.drop / "body1.wav"), 0.8)
        self.assertGreater(wav_seconds(ws.drop / "notes1.wav"), 0.5)
        # Ostrel gets no result, nothing is left behind, and the program ended cleanly.
        self.assertFalse((ws.drop / "dictateme.ok").exists())
        self.assertEqual(self.stores(), [])
        self.assertFalse((ws.drop / "Watchkeep.Log").exists(),
                         (ws.drop / "Watchkeep.Log").read_text(errors="replace")
                         if (ws.drop / "Watchkeep.Log").exists() else "")

    def use_sane_test_backend(self):
        """SANE set up as the scanner tests have it: its "test" backend only."""
        script = WITH_SANE_TEST.read_text()
        settings = script.split("<<'CONF'\n", 1)[1].split("\nCONF\n", 1)[0]
        folder = self.ws.tmp / "sane"
        folder.mkdir()
        (folder / "dll.conf").write_text("test\n")
        (folder / "test.conf").write_text(settings + "\n")
        self.ws.env["SANE_CONFIG_DIR"] = str(folder)
        self.ws.env.pop("SANE_DEFAULT_DEVICE", None)

    def threads_letting_session_end_through(self):
        open_threads = []
        for task in Path(f"/proc/{self.ws.proc.pid}/task").iterdir():
            try:
                status = (task / "status").read_text()
            except OSError:
                continue  # ended meanwhile
            blocked = int(status.split("SigBlk:")[1].split()[0], 16)
            if blocked & SESSION_END_BITS != SESSION_END_BITS:
                open_threads.append(task.name)
        return open_threads

    def test_the_end_of_the_session_is_honoured_after_a_photo_scan(self):
        # SANE's backends put SIGTERM back to its default when a scan starts: the session's
        # end must still save the open dictation and end the program normally.
        ws = self.ws
        self.use_sane_test_backend()
        ws.start()
        code, _ = ws.ostrel("scanphotome", "Smith", "Wound", "Mole", wait=False)
        self.assertEqual(code, 0)
        window = ws.wait_for_window("Scan Photo / Image", timeout=20)
        ws.xdotool("windowactivate", "--sync", window)
        time.sleep(0.3)
        self.keys(window, "alt+s")  # "&Scan Photo"
        # OK is enabled once the photo is in; until then Alt+O does nothing.
        deadline = time.monotonic() + 30
        while not (ws.drop / "scanphotome.ok").exists() and time.monotonic() < deadline:
            time.sleep(0.5)
            ws.xdotool("windowactivate", "--sync", window)
            self.keys(window, "alt+o")  # "&OK"
        self.assertTrue((ws.drop / "scanned.jpg").exists(), ws.log_messages())
        self.assertTrue((ws.drop / "scanphotome.ok").exists(), ws.log_messages())
        self.assertEqual(self.threads_letting_session_end_through(), [])

        window = self.start_dictation(start=False)
        self.keys(window, "ctrl+shift+e", "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(1.5)
        self.assertEqual(self.threads_letting_session_end_through(), [])
        self.assertEqual(ws.stop(), 0)

        log = ws.log_messages()
        self.assertTrue(in_order(log, [
            "SCANPHOTO - scanphotome.msg detected",
            "DICTATION - NewLetter procedure ended",
            "DICTATION - session ended - body1.wav saved",
        ]), log)
        self.assertEqual(log[-1], "WATCHKEEP ENDED NORMALLY")
        self.assertGreater(wav_seconds(ws.drop / "body1.wav"), 0.8)
        self.assertEqual(self.stores(), [])

    def test_a_dictation_cut_short_is_put_back_at_the_next_start(self):
        ws = self.ws
        window = self.start_dictation()
        self.keys(window, "ctrl+shift+e", "ctrl+shift+e", "ctrl+shift+r")
        time.sleep(1.5)
        # A power cut: no chance to save anything.
        ws.proc.kill()
        ws.proc.wait(10)
        ws.proc = None
        self.assertEqual(len(self.stores()), 2)
        self.assertEqual(wav_seconds(ws.drop / "body1.wav"), 0)
        # The notes were saved over by hand meanwhile: that store is kept, not forced in.
        with wave.open(str(ws.drop / "notes1.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(11025)
            w.writeframes(b"\x01\x00" * 11025)

        ws.start()
        # Both stores are logged, one after the other, in the order their (random) names
        # sort: the log is read once both lines are in.
        wait_until(lambda: sum("recording left by an earlier run" in m
                               for m in ws.log_messages()) >= 2, 10, step=0.05)
        log = ws.log_messages()
        put_back = [m for m in log if m.startswith(
            "DICTATION - recording left by an earlier run put back into body1.wav (")]
        self.assertEqual(len(put_back), 1, log)
        self.assertTrue(any(m.startswith("DICTATION - recording left by an earlier run kept in ")
                            and "(notes1.wav, 0 ms): its file holds a recording already" in m
                            for m in log), log)
        self.assertGreater(wav_seconds(ws.drop / "body1.wav"), 0.8)
        self.assertEqual(wav_seconds(ws.drop / "notes1.wav"), 1.0)
        self.assertEqual(len(self.stores()), 1, [list(s.iterdir()) for s in self.stores()])
        self.assertFalse((ws.drop / "dictateme.ok").exists())
        self.assertEqual(ws.stop(), 0)

    def test_a_request_naming_a_path_is_refused_and_can_be_closed(self):
        ws = self.ws
        ws.start()
        ws.ostrel("dictateme", "Smith", "Dr Adams", "..\\..\\evil.wav", "body1.wav",
                  "body1.wma", wait=False)
        ws.wait_for("DICTATION - ERROR - request refused, file name not allowed: "
                    "..\\..\\evil.wav")
        # The message, then Cancel with its confirmation.
        box = ws.wait_for_window("Watchkeep")
        ws.xdotool("windowactivate", "--sync", box)
        self.keys(box, "Return")
        window = ws.wait_for_window("Ostrel Dictation")
        ws.xdotool("windowactivate", "--sync", window)
        time.sleep(0.3)
        self.keys(window, "Escape")
        ws.wait_for("DICTATION - DictateLetter screen closed")
        ws.wait_for("DICTATION - completed -ok")
        self.assertFalse((ws.drop / "dictateme.ok").exists())
        self.assertFalse((ws.drop.parent / "evil.wav").exists())


if __name__ == "__main__":
    unittest.main()
