"""The monitor core end to end: start, single instance, end of session, transcription and
booking requests, and bad input, on the real program."""

import json
import os
import re
import signal
import subprocess
import time
import unittest

from harness import (DEVICE_CHANGE, FAKE_BOOKING, NO_TRAY, WATCHKEEP, SessionBus, Workstation,
                     in_order, shared_display, wait_until)


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.ws = Workstation(shared_display())
        self.addCleanup(self.ws.close)

    def test_starts_tidies_and_ends_with_the_session(self):
        # Leftovers of a run an hour ago.
        an_hour_ago = time.time() - 3630
        for name in ("scanme.msg", "DICTATEME.OK"):
            (self.ws.drop / name).write_bytes(b"stale\r\n")
            os.utime(self.ws.drop / name, (an_hour_ago, an_hour_ago))
        (self.ws.drop / "users.txt").write_bytes(b"kept\r\n")
        self.ws.start()
        self.assertFalse((self.ws.drop / "scanme.msg").exists())
        self.assertFalse((self.ws.drop / "DICTATEME.OK").exists())
        self.assertTrue((self.ws.drop / "users.txt").exists())
        self.assertEqual(self.ws.stop(), 0)
        # Whether the window got to hiding (half a second after start) is not the point.
        self.assertEqual([m for m in self.ws.log_messages() if m != NO_TRAY],
                         ["WATCHKEEP STARTED", "Tidy up started",
                          "Tidy up - deleted scanme.msg - 60 min old",
                          "Tidy up - deleted DICTATEME.OK - 60 min old", "Tidy up completed",
                          DEVICE_CHANGE, "Tidy up started", "Tidy up completed",
                          "WATCHKEEP ENDED NORMALLY"])

    def test_a_request_dropped_while_it_was_down_is_served_after_a_restart(self):
        self.ws.start()
        self.ws.proc.kill()
        self.ws.proc.wait()
        self.ws.proc = None
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", "exit 0")
        (self.ws.drop / "transcribeme.msg").write_bytes(b"Smith\r\n")
        (self.ws.drop / "scanme.ok").write_bytes(b"uncollected\r\n")
        self.ws.start()
        self.ws.wait_for("TRANSCRIPTION - transcribeme.ok closed")
        self.assertEqual((self.ws.drop / "transcribeme.ok").read_bytes(), b"OK\r\n")
        self.assertEqual((self.ws.drop / "scanme.ok").read_bytes(), b"uncollected\r\n")
        self.assertEqual(self.ws.stop(), 0)

    def test_a_second_copy_ends_silently(self):
        self.ws.start()
        second = self.ws.run_second_copy()
        self.assertEqual(second.returncode, 0)
        self.assertEqual(self.ws.log_messages().count("WATCHKEEP STARTED"), 1)
        self.assertIsNone(self.ws.proc.poll())

    def test_help_version_and_check_beside_a_running_copy(self):
        self.ws.start()
        for option in ("--help", "--version"):
            r = subprocess.run([str(WATCHKEEP), option], env=self.ws.env, timeout=10,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, option)
            self.assertIn("watchkeep", r.stdout, option)
        r = subprocess.run([str(WATCHKEEP), "--check"], env=self.ws.env, timeout=60,
                           capture_output=True, text=True)
        self.assertIn(r.returncode, (0, 1))
        self.assertIn("OK      Watchkeep: running in this session (process %d)" % self.ws.proc.pid,
                      r.stdout.splitlines())
        self.assertRegex(r.stdout, r"(?m)^(OK|WARNING) +drop folder: %s, writable, "
                         % re.escape(str(self.ws.drop)))
        # None of them disturbed the running copy.
        self.assertIsNone(self.ws.proc.poll())
        # Bare Xvfb has no notification area: the window stays in reach, and says why.
        self.ws.wait_for(NO_TRAY)
        self.assertEqual(self.ws.log_messages(),
                         ["WATCHKEEP STARTED", "Tidy up started", "Tidy up completed",
                          DEVICE_CHANGE, NO_TRAY])
        self.assertEqual(self.ws.stop(), 0)
        r = subprocess.run([str(WATCHKEEP), "--check"], env=self.ws.env, timeout=60,
                           capture_output=True, text=True)
        self.assertIn("WARNING Watchkeep: not running in this session", r.stdout)

    def test_a_crashed_copy_does_not_block_the_next_start(self):
        self.ws.start()
        self.ws.proc.kill()
        self.ws.proc.wait()
        self.ws.proc = None
        self.ws.start()
        self.assertEqual(self.ws.log_messages().count("WATCHKEEP STARTED"), 2)

    def test_stop_asks_first(self):
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", "exit 0")
        self.ws.start()
        # Half a second after start the window hides, here (no notification area) behind
        # the others; the keys are pressed once that is done.
        self.ws.wait_for(NO_TRAY)
        self.ws.press_on_main_window("alt+s")
        self.ws.wait_for_window("Confirm")
        self.ws.xdotool("key", "Escape")  # No
        time.sleep(0.5)
        self.assertIsNone(self.ws.proc.poll())
        rc, result = self.ws.ostrel("transcribeme", "still monitoring", timeout=20)
        self.assertEqual((rc, result), (0, ["OK"]))
        self.ws.press_on_main_window("alt+s")
        self.ws.wait_for_window("Confirm")
        self.ws.xdotool("key", "Return")  # Yes
        self.assertEqual(self.ws.proc.wait(10), 0)
        self.ws.proc = None
        self.assertEqual(self.ws.log_messages()[-1], "WATCHKEEP ENDED NORMALLY")

    def test_a_crash_leaves_a_record_in_the_crash_log(self):
        self.ws.start()
        self.ws.proc.send_signal(signal.SIGSEGV)
        self.ws.proc.wait(10)
        self.ws.proc = None
        crash_log = (self.ws.drop / "Watchkeep.Log").read_text(errors="replace")
        self.assertIn("fatal signal 11", crash_log)
        self.assertIn("Call stack", crash_log)

    def test_transcription_request_end_to_end(self):
        calls = self.ws.drop / "calls.txt"
        record = 'for a in "$@"; do printf "[%s]" "$a"; done >> "$DROP/calls.txt"; echo >> "$DROP/calls.txt"'
        self.ws.program("WMA2WAV.EXE", record)
        self.ws.program("transcribeletter.exe", record)
        self.ws.start()
        rc, result = self.ws.ostrel("transcribeme", "Zoë Ñúñez \"12\" 1234", timeout=20)
        self.assertEqual(rc, 0)
        self.assertEqual(result, ["OK"])
        d = str(self.ws.drop)
        self.assertEqual(calls.read_text().splitlines(),
                         [f"[{d}/body.wma][{d}/body.wav]",
                          f"[{d}/body.wav][{d}/notes.wav][Zoë Ñúñez \"12\" 1234]"])
        # The result is logged once it is in place: the practice system may have it first.
        self.ws.wait_for("TRANSCRIPTION - transcribeme.ok closed")
        self.assertTrue(in_order(self.ws.log_messages(), [
            "TRANSCRIPTION - transcribeme.msg detected",
            "TRANSCRIPTION - data read from transcribeme.msg",
            "TRANSCRIPTION - closed transcribeme.msg",
            "TRANSCRIPTION - deleted transcribeme.msg",
            "TRANSCRIPTION - WMA2WAV.exe run",
            "TRANSCRIPTION - WMA2WAV.exe completed - body.wav created",
            "TRANSCRIPTION - TranscribeLetter.exe run",
            "TRANSCRIPTION - TranscribeLetter.exe completed",
            "TRANSCRIPTION - transcribeme.ok created",
            "TRANSCRIPTION - transcribeme.ok closed"]))
        self.assertEqual(self.ws.stop(), 0)
        self.assertEqual(self.ws.log_messages()[-1], "WATCHKEEP ENDED NORMALLY")

    def test_end_of_session_while_an_outside_program_runs(self):
        self.ws.program("WMA2WAV.EXE", "exit 0")
        # The transcription program works until the test lets it finish (or the test's
        # folder is gone).
        self.ws.program("transcribeletter.exe",
                        'echo $$ > "$DROP/running.tmp"; mv "$DROP/running.tmp" "$DROP/running"; '
                        'while [ ! -e "$DROP/release" ] && [ -d "$DROP" ]; do sleep 0.05; done; '
                        'echo done > "$DROP/finished"')
        self.ws.start()
        self.ws.ostrel("transcribeme", "x", wait=False)
        self.ws.wait_for("TRANSCRIPTION - TranscribeLetter.exe run")
        # Watchkeep ends without waiting for the program.
        self.assertEqual(self.ws.stop(), 0)
        self.assertFalse((self.ws.drop / "finished").exists())
        self.assertEqual(self.ws.log_messages()[-1], "WATCHKEEP ENDED NORMALLY")
        self.assertFalse((self.ws.drop / "transcribeme.ok").exists())
        # The program was started before the end and is still at work.
        running = self.ws.drop / "running"
        deadline = time.monotonic() + 10
        while not running.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        pid = int(running.read_text())
        os.kill(pid, 0)
        # It was left to finish its work.
        (self.ws.drop / "release").touch()
        deadline = time.monotonic() + 10
        while not (self.ws.drop / "finished").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue((self.ws.drop / "finished").exists())
        self.assertEqual(self.ws.log_messages()[-1], "WATCHKEEP ENDED NORMALLY")

    def test_bad_requests_are_served_without_harm(self):
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", 'printf "%s" "$3" > "$DROP/line1"')
        self.ws.start()
        cases = [
            (b"", ""),                                   # empty file
            (b"no line ending", "no line ending"),        # no CR LF at the end
            (b"\x00\x01\xff\xfe binary\r\n", "\x00\x01ÿþ binary"),
            (b"Zo\xeb \xd1\xfa\xf1ez\r\n", "Zoë Ñúñez"),  # 8-bit name
        ]
        for count, (content, expected) in enumerate(cases, start=1):
            with self.subTest(content=content):
                (self.ws.drop / "transcribeme.msg").write_bytes(content)
                self.ws.wait_for("TRANSCRIPTION - transcribeme.ok closed", count=count)
                (self.ws.drop / "transcribeme.ok").unlink()
                if "\x00" in expected:
                    # A NUL cannot be part of an argument: the line reaches the program cut
                    # there, or the start fails with a log line; it never crashes.
                    continue
                self.assertEqual((self.ws.drop / "line1").read_bytes(), expected.encode())
        self.assertIsNone(self.ws.proc.poll())

    def test_a_very_long_line_is_refused_once_and_logged(self):
        # Request lines are short, and requests a few lines: a line of over a megabyte, or a
        # file of many megabytes, is refused when read (the large file before any of it is
        # read), the request taken so that it is not tried again, and the program goes on.
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", "exit 0")
        self.ws.start()
        cases = [
            (b"x" * (1536 * 1024),
             "line 1 of transcribeme.msg is longer than 1048576 bytes"),
            (b"x" * (50 * 1024 * 1024),
             "transcribeme.msg is 52428800 bytes, more than the 2 MB a request or list may "
             "hold; it is not read"),
        ]
        for served, (content, why) in enumerate(cases, start=1):
            with self.subTest(why=why):
                (self.ws.drop / "transcribeme.msg").write_bytes(content)
                self.ws.wait_for("Watchkeep - ERROR - transcribeme.msg refused - " + why,
                                 timeout=60)
                # The refusal is logged just before the request is taken.
                self.assertTrue(wait_until(
                    lambda: not (self.ws.drop / "transcribeme.msg").exists(), 10))
                self.assertFalse((self.ws.drop / "transcribeme.ok").exists())
                time.sleep(2)  # a few ticks: the refusal is not repeated
                messages = self.ws.log_messages()
                self.assertEqual(messages.count("TRANSCRIPTION - transcribeme.msg detected"),
                                 served)
                self.assertTrue(all(len(m) < 200 for m in messages))
        rc, result = self.ws.ostrel("transcribeme", "next", timeout=20)
        self.assertEqual((rc, result), (0, ["OK"]))

    def test_the_drop_folder_vanishing_and_coming_back(self):
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", "exit 0")
        self.ws.start()
        backup = self.ws.tmp / "backup"
        self.ws.drop.rename(backup)
        time.sleep(2)  # a few ticks without a folder
        self.assertIsNone(self.ws.proc.poll())
        backup.rename(self.ws.drop)
        rc, result = self.ws.ostrel("transcribeme", "back", timeout=20)
        self.assertEqual((rc, result), (0, ["OK"]))

    def test_a_writer_reopening_a_request_never_ends_watchkeep(self):
        # A program opens the request again and again (making it again when it was taken)
        # for several seconds while Watchkeep checks at each tick whether it is still being
        # written: Watchkeep goes on, and serves what is there once the writer is done.
        self.ws.program("WMA2WAV.EXE", "exit 0")
        self.ws.program("transcribeletter.exe", "exit 0")
        self.ws.start()
        request = str(self.ws.drop / "transcribeme.msg")
        end = time.monotonic() + 8
        opens = 0
        while time.monotonic() < end:
            os.close(os.open(request, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644))
            opens += 1
        self.assertGreater(opens, 1000)
        self.assertIsNone(self.ws.proc.poll())
        self.ws.wait_for("TRANSCRIPTION - transcribeme.ok closed")
        deadline = time.monotonic() + 20
        while os.path.exists(request) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(os.path.exists(request))
        self.assertIsNone(self.ws.proc.poll())
        self.assertEqual(self.ws.stop(), 0)


class BookingTest(unittest.TestCase):
    def setUp(self):
        self.bus = SessionBus()
        self.addCleanup(self.bus.close)
        self.ws = Workstation(shared_display(), self.bus)
        self.addCleanup(self.ws.close)

    def test_booking_requests_reach_the_component(self):
        calls = self.ws.tmp / "bookings.jsonl"
        env = dict(self.ws.env)
        service = subprocess.Popen([str(FAKE_BOOKING), str(calls)], env=env,
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(service.wait)
        self.addCleanup(service.terminate)
        self.assertEqual(service.stdout.readline().strip(), "ready")
        self.ws.start()
        # Both requests lie in the folder when Watchkeep next looks: creation first, then
        # the view, in one tick. Watchkeep looks as soon as a file is closed, so it is held
        # still while both are dropped.
        os.kill(self.ws.proc.pid, signal.SIGSTOP)
        try:
            (self.ws.drop / "quellby2.msg").write_bytes(
                b"".join(f"view {n}\r\n".encode() for n in range(1, 35)))
            (self.ws.drop / "quellby1.msg").write_bytes(b"Smith\r\nZo\xeb\r\n12/01/2014\r\n")
        finally:
            os.kill(self.ws.proc.pid, signal.SIGCONT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if calls.exists() and len(calls.read_text().splitlines()) == 2:
                break
            time.sleep(0.1)
        got = [json.loads(line) for line in calls.read_text().splitlines()]
        self.assertEqual(got[0]["method"], "CreateBooking")
        self.assertEqual(got[0]["args"], ["Smith", "Zoë", "12/01/2014"] + [""] * 54)
        self.assertEqual(got[1]["method"], "ViewPatientBookings")
        self.assertEqual(got[1]["args"], [f"view {n}" for n in range(1, 35)])
        self.assertFalse((self.ws.drop / "quellby1.msg").exists())
        self.assertFalse((self.ws.drop / "quellby2.msg").exists())
        self.assertNotIn("Watchkeep - ERROR", " ".join(self.ws.log_messages()))

    def test_an_absent_component_is_logged(self):
        self.ws.start()
        self.ws.ostrel("quellby1", "Smith")
        # The request is taken before the component is called, and the failure logged after.
        self.assertTrue(wait_until(
            lambda: any(m.startswith("Watchkeep - ERROR - booking CreateBooking - ")
                        for m in self.ws.log_messages()), 20), self.ws.log_messages())
        self.assertFalse((self.ws.drop / "quellby1.msg").exists())
        self.assertIsNone(self.ws.proc.poll())


if __name__ == "__main__":
    unittest.main()
