#!/usr/bin/python3
# shadow_maps.py: checks light matrices with numpy, one case per input line.
#   "T m0..m15 b1x b1y b2x b2y t3x t3y t4x t4y": a trapezoidal matrix (row
#   vectors, p' = p M) and its trapezoid; prints the largest distance of the
#   four corners, after division by w, from (-1,-1), (1,-1), (1,1), (-1,1).
#   "F size tx ty tz o0 o5 p0x p0y p0z p4x p4y p4z p6x p6y p6z": a split with
#   fixed resolution: the map size, the view translation, the orthographic
#   scale terms and the slice corners 0, 4 and 6; prints the largest
#   difference of the orthographic width and height from the extent (the
#   longer of the distances 0-6 and 4-6) and the largest distance of a
#   translation component from a whole number of texels (extent / size).
import sys
import numpy as np

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    v = np.array([float(x) for x in f[1:]], dtype=np.float64)
    if f[0] == "T":
        m = v[:16].reshape(4, 4)
        corners = v[16:24].reshape(4, 2)
        want = np.array([[-1, -1], [1, -1], [1, 1], [-1, 1]], dtype=np.float64)
        rows = np.hstack([corners, np.zeros((4, 1)), np.ones((4, 1))])
        out = rows @ m
        xy = out[:, :2] / out[:, 3:4]
        print("%.9f" % np.max(np.abs(xy - want)))
    elif f[0] == "F":
        size = v[0]
        t = v[1:4]
        width, height = 2.0 / v[4], 2.0 / v[5]
        p0, p4, p6 = v[6:9], v[9:12], v[12:15]
        extent = max(np.linalg.norm(p6 - p0), np.linalg.norm(p6 - p4))
        texel = extent / size
        steps = t / texel
        print("%.9f %.9f" % (max(abs(width - extent), abs(height - extent)) / extent,
                             np.max(np.abs(steps - np.round(steps)))))
