#!/usr/bin/python3
# ocean_spectrum.py: the ocean's wave model recomputed with numpy and the C
# library's own rand().
#   gaussian COUNT  prints COUNT normal numbers drawn from rand() after
#                   srand(1) (the unseeded sequence), one per line.
#   spectrum        reads "n tiling windx windy", then n*n "re im" pairs of
#                   the initial spectrum, n*n pairs of the current spectrum
#                   and n*n normalised heights; prints the largest error of
#                   the initial spectrum (relative) and of the heights.
import ctypes
import sys

import numpy as np

libc = ctypes.CDLL("libc.so.6")
f32 = np.float32


def gaussian():
    while True:
        u1 = f32(2.0) * (f32(libc.rand()) * f32(2.0 ** -31)) - f32(1.0)
        u2 = f32(2.0) * (f32(libc.rand()) * f32(2.0 ** -31)) - f32(1.0)
        s = f32(u1 * u1 + u2 * u2)
        if s < f32(1.0) and s != f32(0.0):
            return f32(u1 * np.sqrt(f32(-2.0) * np.log(s) / s))


def phillips(kx, ky, wx, wy, power, amplitude):
    k = f32(np.sqrt(f32(kx * kx + ky * ky)))
    if k < f32(0.1):
        return f32(0.0)
    w2 = f32(wx * wx + wy * wy)
    if not w2 > 0:
        return f32(0.0)
    L = f32(w2 / f32(9.81))
    x = f32(k * L)
    c = f32(-(kx * wx + ky * wy) / (k * f32(np.sqrt(w2))))
    k2 = float(k) * float(k)
    return f32(float(amplitude) * np.exp(-1.0 / (float(x) * float(x))) / (k2 * k2) * float(c) ** power)


if sys.argv[1] == "gaussian":
    libc.srand(1)
    for _ in range(int(sys.argv[2])):
        print("%.9g" % gaussian())
    sys.exit(0)

data = sys.stdin.read().split()
n = int(data[0])
tiling, wx, wy = (f32(v) for v in data[1:4])
values = np.array([float(v) for v in data[4:]])
cells = n * n
initial = values[0:2 * cells].reshape(cells, 2)
current = values[2 * cells:4 * cells].reshape(cells, 2)
heights = values[4 * cells:5 * cells].reshape(n, n)

libc.srand(1)
step = f32(f32(6.28318531) / tiling)
half = f32(n * 0.5)
expected = np.zeros((cells, 2))
for i in range(n):
    for j in range(n):
        kx = f32((f32(i) - half) * step)
        ky = f32((f32(j) - half) * step)
        p = phillips(kx, ky, wx, wy, 2.0, f32(1.0))
        a = f32(np.sqrt(f32(p * f32(0.5))))
        g1 = gaussian()
        g2 = gaussian()
        expected[i * n + j] = (g1 * a, g2 * a)
scale = np.maximum(np.abs(expected), 1e-6)
initial_error = np.max(np.abs(initial - expected) / scale)

spectrum = (current[:, 0] + 1j * current[:, 1]).reshape(n, n)
r, c = np.indices((n, n))
raw = np.real(np.fft.ifft2(spectrum)) * cells * np.where((r + c + 1) % 2 == 0, 1.0, -1.0)
m = np.max(np.abs(raw)) + 1e-6
normalised = np.clip((raw + m) / (2 * m), 0.0, 1.0)
print("%.9g %.9g" % (initial_error, np.max(np.abs(normalised - heights))))
