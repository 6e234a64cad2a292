"""End to end: a dictated letter from the practice system's request to its result, with
the real program under Xvfb, the real recorder against a private sound server whose
microphone hears a tone, the real WAV2WMA converter, and keys pressed with xdotool."""

import os
import subprocess
import time
import unittest
import wave
from pathlib import Path

from harness import BUILD, Display, Workstation, in_order

HERE = Path(__file__).resolve().parent
WITH_PULSEAUDIO = HERE.parent / "platform" / "audio" / "with-pulseaudio.sh"
WAV2WMA = BUILD / "tools" / "wav2wma" / "wav2wma"
WK_PARADOX = BUILD / "tools" / "paradox" / "wk-paradox"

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
        ws.start()
        code, _ = ws.ostrel("dictateme", "Smith, Zoë", "Dr Adams", "notes1.wav", "body1.wav",
                            "body1.wma", wait=False)
        self.assertEqual(code, 0)
        ws.wait_for("DICTATION - NewLetter procedure ended")
        window = ws.wait_for_window("Ostrel Dictation")
        ws.xdotool("windowactivate", "--sync", window)
        ws.xdotool("windowfocus", "--sync", window)
        time.sleep(0.5)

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
