#!/usr/bin/python3
# project_points.py: projects world points to pixels with numpy.
#   First line: the 16 floats of a view-projection matrix (row vectors,
#   p' = p M), then the target's width and height. Every further line: a
#   point x y z. Prints one "x y" line per point: the pixel position after
#   the divide by w, x from the left edge, y from the top edge.
import sys
import numpy as np

lines = [l.split() for l in sys.stdin if l.strip()]
head = np.array([float(x) for x in lines[0]], dtype=np.float64)
m = head[:16].reshape(4, 4)
width, height = head[16], head[17]
for f in lines[1:]:
    p = np.array([float(x) for x in f] + [1.0], dtype=np.float64)
    q = p @ m
    ndc = q[:2] / q[3]
    print("%.6f %.6f" % ((ndc[0] + 1.0) * 0.5 * width, (1.0 - ndc[1]) * 0.5 * height))
