"""Reference outputs for the pixel-map filter tests.

Each argument is a case file: "width height radius", the (2 radius + 1)^2
weights row-major (the first row applies to the row above the pixel), then
width x height x 4 bytes, row 0 first. Writes <case>.out: the filtered bytes
in the same order, each channel computed as
floor(clip(sum of byte / 255 x weight, 0, 1) x 255) with edges clamped.
"""
import sys

import numpy as np
from scipy import ndimage

for path in sys.argv[1:]:
    values = open(path).read().split()
    width, height, radius = (int(v) for v in values[:3])
    side = 2 * radius + 1
    weights = np.array(values[3:3 + side * side], dtype=np.float32).astype(np.float64)
    weights = weights.reshape(side, side)
    pixels = np.array(values[3 + side * side:], dtype=np.float64).reshape(height, width, 4) / 255.0
    out = np.empty((height, width, 4), dtype=np.int64)
    for channel in range(4):
        # convolve turns the kernel over; the filter applies it unturned.
        total = ndimage.convolve(pixels[:, :, channel], weights[::-1, ::-1], mode="nearest")
        out[:, :, channel] = np.floor(np.clip(total, 0.0, 1.0) * 255.0)
    with open(path + ".out", "w") as f:
        f.write(" ".join(str(v) for v in out.ravel()))
