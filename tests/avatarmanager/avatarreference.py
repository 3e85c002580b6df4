#!/usr/bin/env python3
"""Reference picture of the avatar drawing test, ray-cast with numpy, compared with the drawn one.

Usage: avatarreference.py DRAWN.png SIZE EYE_Z HEAD_X HEAD_Y

The scene is blend.glb of glbfixtures.py seen by a camera at (0, 0, EYE_Z) looking along +z with
up +y and a vertical field of view of 60 degrees: the model turned 180 degrees about y and
lowered by 0.648 (the avatar's base placement), its nodes raised by 0.648, then moved by the head
matrix (a translation by (HEAD_X, HEAD_Y, 0)). The opaque quad (model x and y from -0.1 to 0.1,
z = 0) is red; the transparent one (model x from 0 to 0.1, z = 0.01) is green with alpha 0.5,
blended over it last (colour 0.5 green + 0.5 red, alpha 0.5 x 0.5 + 0.5 x 1). Unlit (no normals).

Pixels whose four corners do not agree on what they see are not judged. Prints one JSON line:
{"judged": n, "wrong": w, "red": r, "mixed": m, "background": b, "worst": [x, y]}.
"""
import json
import math
import sys

import numpy as np
from PIL import Image


def main():
    drawn_path, size, eye_z, head_x, head_y = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    drawn = np.asarray(Image.open(drawn_path).convert("RGBA")).astype(int)  # rows top to bottom

    # World rectangles (x range, y range, z) after the placement: x -> -x, z -> -z, y unchanged
    # (lowered by 0.648, raised by 0.648), then the head's translation.
    def rect(x0, x1, y0, y1, z):
        xs = sorted((-x0 + head_x, -x1 + head_x))
        return xs[0], xs[1], y0 + head_y, y1 + head_y, -z
    red = rect(-0.1, 0.1, -0.1, 0.1, 0.0)
    glass = rect(0.0, 0.1, -0.1, 0.1, 0.01)

    t = math.tan(math.radians(30.0))
    # Camera axes: forward +z, up +y, right = forward x up = (-1, 0, 0).
    def hits(sx, sy, r):
        # sx, sy: window coordinates (from the left and from the bottom) of a point.
        nx, ny = sx / size * 2 - 1, sy / size * 2 - 1
        d = np.stack([-nx * t, ny * t, np.ones_like(nx)], axis=-1)
        s = (r[4] - eye_z) / d[..., 2]
        x, y = s * d[..., 0], s * d[..., 1]
        return (s > 0) & (x >= r[0]) & (x <= r[1]) & (y >= r[2]) & (y <= r[3])

    ys, xs = np.mgrid[0:size, 0:size]
    yb = size - 1 - ys  # window row from the bottom of each picture row
    expected = np.zeros((size, size, 4))
    certain = np.ones((size, size), bool)
    centre_red = hits(xs + 0.5, yb + 0.5, red)
    centre_glass = hits(xs + 0.5, yb + 0.5, glass)
    for cx in (0.0, 1.0):
        for cy in (0.0, 1.0):
            certain &= hits(xs + cx, yb + cy, red) == centre_red
            certain &= hits(xs + cx, yb + cy, glass) == centre_glass
    expected[centre_red] = (255, 0, 0, 255)
    mix = centre_glass & centre_red
    expected[mix] = (127.5, 127.5, 0, 191.25)
    only_glass = centre_glass & ~centre_red
    expected[only_glass] = (0, 127.5, 0, 63.75)

    diff = np.abs(drawn - expected).max(axis=-1)
    diff[~certain] = 0
    wrong = int((diff > 2).sum())
    worst = np.unravel_index(int(np.argmax(diff)), diff.shape)
    print(json.dumps({"judged": int(certain.sum()), "wrong": wrong, "red": int((certain & centre_red & ~centre_glass).sum()),
                      "mixed": int((certain & mix).sum()), "background": int((certain & ~centre_red & ~centre_glass).sum()),
                      "worst": [int(worst[1]), int(worst[0])]}))


if __name__ == "__main__":
    main()
