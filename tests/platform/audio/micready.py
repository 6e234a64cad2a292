#!/usr/bin/env python3
"""Reads raw sound (signed 16-bit, mono) from standard input until its last 300 ms hold the
paced microphone's tone, then ends with status 0; ends with status 1 when the input ends
first. with-sound-server.sh uses it to wait until the microphone really delivers sound.

    parec ... --format=s16le --channels=1 --rate=RATE | micready.py RATE
"""
import array
import sys


def main():
    rate = int(sys.argv[1])
    block = rate // 100  # 10 ms
    window = 30  # blocks: 300 ms
    loud = []
    pending = b""
    stream = sys.stdin.buffer
    while True:
        data = stream.read1(4096)
        if not data:
            return 1
        pending += data
        while len(pending) >= block * 2:
            samples = array.array("h", pending[:block * 2])
            pending = pending[block * 2:]
            loud.append(max(abs(s) for s in samples) > 1000)
            del loud[:-window]
            # The tone may drop out for a block now and then; nearly all of it is there.
            if len(loud) == window and loud.count(True) >= window - 3:
                return 0


if __name__ == "__main__":
    sys.exit(main())
