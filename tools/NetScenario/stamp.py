#!/usr/bin/env python3
"""stamp.py T0 FILE: copies standard input to FILE line by line, each line
prefixed with the seconds since T0 on the monotonic clock (which every
process of the machine shares). A process of its own per player, so that a
busy driver never leaves a player's output pipe full (its writes, and so its
frames, would wait)."""

import sys
import time


def main():
    t0 = float(sys.argv[1])
    with open(sys.argv[2], "w") as out:
        for raw in sys.stdin.buffer:
            out.write(f"{time.monotonic() - t0:.3f} {raw.decode(errors='replace').rstrip()}\n")


if __name__ == "__main__":
    main()
