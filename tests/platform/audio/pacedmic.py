#!/usr/bin/env python3
"""A microphone for tests: writes a 440 Hz tone into a sound server's pipe source at the pace
of the wall clock, 10 ms at a time, as a real microphone delivers sound.

    pacedmic.py FIFO RATE [PIPE_BYTES]

Sound nobody takes is lost, as a microphone's would be: the pipe holds one page (or
PIPE_BYTES), and when the server has not read for a while the blocks of that time are
skipped instead of being handed over late in a burst. Ends when the pipe's reader goes away.
PipeWire's pipe source takes a whole period of the graph at a time (up to 2048 frames, the
size of a page at 48 kHz) and hands over silence for what it finds missing: its pipe holds
a few periods, or the tone it delivers has gaps.
"""
import fcntl
import math
import os
import struct
import sys
import time

F_SETPIPE_SZ = 1031


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    pipe_bytes = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    fd = os.open(path, os.O_WRONLY)
    try:
        # One page unless asked: at most a few tens of milliseconds wait in the pipe.
        fcntl.fcntl(fd, F_SETPIPE_SZ, pipe_bytes)
    except OSError:
        pass
    block = rate // 100
    second = b"".join(
        struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate))) for i in range(rate))
    start = time.monotonic()
    n = 0
    while True:
        delay = start + n / 100 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        at = (n % 100) * block * 2
        try:
            os.write(fd, second[at:at + block * 2])
        except BrokenPipeError:
            return
        n += 1
        behind = time.monotonic() - (start + n / 100)
        if behind > 0.05:
            n += int(behind * 100)


if __name__ == "__main__":
    main()
