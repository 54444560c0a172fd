#!/usr/bin/python3
# ray_sphere.py: where rays enter spheres, with numpy. One case per line:
# "ox oy oz tx ty tz cx cy cz r": the ray from o through t and the sphere
# of centre c and radius r. Prints the entry point "x y z" (the nearer root
# of |o + s d - c|^2 = r^2 with d the unit direction, s >= 0).
import sys
import numpy as np

for line in sys.stdin:
    f = [float(x) for x in line.split()]
    if len(f) != 10:
        continue
    o, t, c, r = np.array(f[0:3]), np.array(f[3:6]), np.array(f[6:9]), f[9]
    d = (t - o) / np.linalg.norm(t - o)
    oc = o - c
    b = np.dot(oc, d)
    disc = b * b - (np.dot(oc, oc) - r * r)
    s = -b - np.sqrt(disc)
    if s < 0:
        s = -b + np.sqrt(disc)
    p = o + s * d
    print("%.7f %.7f %.7f" % (p[0], p[1], p[2]))
