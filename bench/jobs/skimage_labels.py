#!/usr/bin/python3
"""What a user would write without Lumetra to mesh every object of a label volume with
scikit-image, run in a process of its own by bench/marchingcubes_vs_skimage.py:

    skimage_labels.py VOLUME.u16 X Y Z per-object|foreground

per-object: scipy.ndimage.find_objects gives each label's box; the box grown by one voxel of
zeros is meshed with skimage.measure.marching_cubes(crop == label, 0.5) (the default, Lewiner's
method), and every mesh is kept, as our job keeps its meshes.
foreground: one marching_cubes call over (volume != 0): skimage's best case, which merges
touching objects into one surface.
Prints "key value" lines: objects, triangles, vertices, seconds (the meshing, without reading)."""
import sys
import time

import numpy as np
from scipy import ndimage
from skimage.measure import marching_cubes


def main():
    path, x, y, z, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    volume = np.fromfile(path, dtype="<u2").reshape(z, y, x)
    start = time.perf_counter()
    meshes = []
    if mode == "per-object":
        for index, box in enumerate(ndimage.find_objects(volume)):
            if box is None:
                continue
            label = index + 1
            crop = np.zeros(tuple(s.stop - s.start + 2 for s in box), dtype=np.float32)
            crop[1:-1, 1:-1, 1:-1] = volume[box] == label
            vertices, faces, _, _ = marching_cubes(crop, 0.5)
            meshes.append((vertices, faces))
    else:
        padded = np.pad((volume != 0).astype(np.float32), 1)
        vertices, faces, _, _ = marching_cubes(padded, 0.5)
        meshes.append((vertices, faces))
    seconds = time.perf_counter() - start
    print("objects %d" % len(meshes))
    print("triangles %d" % sum(len(f) for _, f in meshes))
    print("vertices %d" % sum(len(v) for v, _ in meshes))
    print("seconds %.6f" % seconds)


main()
