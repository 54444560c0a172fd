#!/usr/bin/python3
# bilinear.py: reads "n" then n*n heights (first index fastest), then pairs of
# fractions "a b", one per line, and prints numpy's bilinear value at each:
# np.interp along the first index for every column, then along the second.
import sys
import numpy as np

data = sys.stdin.read().split()
n = int(data[0])
h = np.array([float(v) for v in data[1:1 + n * n]]).reshape(n, n)  # h[j][i]
rest = [float(v) for v in data[1 + n * n:]]
grid = np.arange(n)
for a, b in zip(rest[0::2], rest[1::2]):
    column = np.array([np.interp(a * (n - 1), grid, h[j]) for j in range(n)])
    print("%.6f" % np.interp(b * (n - 1), grid, column))
