#!/usr/bin/python3
"""Reference output of the capture pixel converters.

  Converters.py SRC W H OUT
For each converter (YUY2ToRGBA32, RGB16ToRGB24, RGB16ToRGBA32, RGB24ToRGB24,
RGB24ToRGB32, YUY2ToRGB24) and each (mirror, flip) of (0,0) (1,0) (0,1)
(1,1), the W x H destination pixels of the source bytes, written back to back
into OUT. Destination bytes a converter leaves alone hold 0x5A.
"""
import sys

import numpy as np


def order(n, w, mirror, flip):
    i = np.arange(n)
    if mirror and flip:
        return n - 1 - i
    row, col = i // w, i % w
    if mirror:
        return row * w + (w - 1 - col)
    if flip:
        return (n // w - 1 - row) * w + col
    return i


def yuy2(src, n):
    b = src[: n * 2].astype(np.int64)
    s = np.arange(n)
    group = (s // 2) * 4
    y = b[group + np.where(s % 2 == 1, 2, 0)]
    u = b[group + 1] - 128
    v = b[group + 3] - 128
    c = 76283 * (y - 16)
    r = (c + 104595 * v) >> 16
    g = (c - 53280 * v - 25624 * u) >> 16
    bl = (c + 132251 * u) >> 16
    return np.clip(np.stack([r, g, bl], -1), 0, 255).astype(np.uint8)


def rgb16(src, n):
    v = src[: n * 2 : 2].astype(np.int64) | (src[1 : n * 2 : 2].astype(np.int64) << 8)
    return np.stack([(v >> 11) * 8, ((v >> 5) & 63) * 4, (v & 31) * 8], -1).astype(np.uint8)


def rgb24(src, n):
    p = src[: n * 3].reshape(n, 3)
    return p[:, ::-1].copy()


def main():
    src = np.frombuffer(open(sys.argv[1], "rb").read(), np.uint8)
    w, h = int(sys.argv[2]), int(sys.argv[3])
    n = w * h
    rows = [("yuy2", 4, True), ("rgb16", 3, False), ("rgb16", 4, False), ("rgb24", 3, False), ("rgb24", 4, False),
            ("none", 3, False)]
    out = bytearray()
    for kind, dst_bytes, only_flip in rows:
        for mirror, flip in ((0, 0), (1, 0), (0, 1), (1, 1)):
            dst = np.full((n, dst_bytes), 0x5A, np.uint8)
            if kind != "none" and (flip or not only_flip):
                pixels = {"yuy2": yuy2, "rgb16": rgb16, "rgb24": rgb24}[kind](src, n)
                dst[:, :3] = pixels[order(n, w, mirror, flip)]
            out += dst.tobytes()
    open(sys.argv[4], "wb").write(bytes(out))


if __name__ == "__main__":
    main()
