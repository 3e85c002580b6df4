"""The whiteboard's expected picture, drawn with numpy: each stroke x1,y1,x2,y2,r,g,b,a,radius
paints, in order, the pixels (x, y) of a width x height RGBA image whose distance to the segment
from (x1, y1) to (x2, y2) is at most the radius (pixel centres at integer coordinates, row y of
the array is texture row y). Writes the image's bytes, then one byte per pixel that is 1 where a
pixel lies within 1e-3 of a stroke's edge (either answer is right there).

    whiteboard_reference.py OUT WIDTH HEIGHT STROKE...
"""
import sys

import numpy as np


def Main():
    out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    image = np.zeros((height, width, 4), np.uint8)
    edge = np.zeros((height, width), np.uint8)
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    for text in sys.argv[4:]:
        x1, y1, x2, y2, r, g, b, a, radius = (float(v) for v in text.split(","))
        dx, dy = x2 - x1, y2 - y1
        length2 = dx * dx + dy * dy
        t = np.zeros_like(x) if length2 == 0 else np.clip(((x - x1) * dx + (y - y1) * dy) / length2, 0.0, 1.0)
        distance = np.hypot(x - (x1 + t * dx), y - (y1 + t * dy))
        image[distance <= radius] = (r, g, b, a)
        edge[np.abs(distance - radius) < 1e-3] = 1
    with open(out, "wb") as f:
        f.write(image.tobytes())
        f.write(edge.tobytes())


if __name__ == "__main__":
    Main()
