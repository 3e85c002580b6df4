#!/usr/bin/python3
"""Checks a combined volume against scipy's nearest-neighbour resampling of its two sources.

Usage: combined_oracle.py DESCRIPTION.json

The description names, for each of the two projects in channel order, its TIFF (written by
tifffile), its channel count, its padded size in voxels D (the project's cube), its voxel size,
its box in voxel space and its matrix from voxel space to the world (column-major, 16 numbers);
and the combined raster file (RAW: uint16, x fastest, channels interleaved, rows padded to 4
bytes) with its size. The expected grid is worked out here from the boxes and matrices alone:
the world box around both projects' mapped corners, Q = the larger length of box / voxel size,
the size int(Q x |extent| / |extent|) and the spacing extent / size-before-cut. A grid point's
value of a project is 0 unless its voxel-space point lies strictly inside the box; otherwise
scipy.ndimage.map_coordinates (order 0) of the padded volume at the voxel index minus 0.5
(voxel i covers [i, i + 1)). Prints "ok" or the mismatches.
"""
import json
import sys

import numpy as np
import tifffile
from scipy import ndimage


def main():
    d = json.load(open(sys.argv[1]))
    sources = []
    lo, hi = np.full(3, np.inf), np.full(3, -np.inf)
    q = 0.0
    for s in d["sources"]:
        m = np.array(s["matrix"], dtype=np.float64).reshape(4, 4).T
        bmin, bmax = np.array(s["boxMin"], float), np.array(s["boxMax"], float)
        for c in range(8):
            corner = np.array([bmax[0] if c & 1 else bmin[0], bmax[1] if c & 2 else bmin[1],
                               bmax[2] if c & 4 else bmin[2], 1.0])
            w = (m @ corner)[:3]
            lo, hi = np.minimum(lo, w), np.maximum(hi, w)
        q = max(q, float(np.linalg.norm((bmax - bmin) / np.array(s["voxelSize"], float))))
        data = tifffile.imread(s["tiff"]).astype(np.float64)
        if s["channels"] == 1:
            data = data[:, None]                       # z, c, y, x
        padded = np.zeros((s["channels"],) + tuple(int(v) for v in reversed(s["D"])))  # c, z, y, x
        z, c, y, x = data.shape
        padded[:, :z, :y, :x] = data.transpose(1, 0, 2, 3)
        sources.append((np.linalg.inv(m), bmin, bmax, np.array(s["voxelSize"], float),
                        np.array(s["D"], float), padded))
    extent = hi - lo
    direction = np.abs(extent) / np.linalg.norm(extent)
    size = (q * direction).astype(int)
    # Single and double precision may cut a size on either side of a whole number.
    assert np.all(np.abs(size - np.array(d["size"])) <= 1), (list(size), d["size"], q)
    spacing = extent / (q * direction)
    sx, sy, sz = d["size"]
    zz, yy, xx = np.meshgrid(np.arange(sz), np.arange(sy), np.arange(sx), indexing="ij")
    world = lo + np.stack([xx, yy, zz], -1) * spacing
    expected = []
    # Points within rounding of a cell face or the box (single against double precision) may
    # fall on either side: they are not compared.
    ambiguous = np.zeros(world.shape[:3], bool)
    for inverse, bmin, bmax, voxel, dims, padded in sources:
        v = world @ inverse[:3, :3].T + inverse[:3, 3]
        inside = np.all((v > bmin) & (v < bmax), axis=-1)
        index = v / voxel + dims / 2 - 0.5
        face = index + 0.5
        ambiguous |= inside & np.any(np.abs(face - np.round(face)) < 1e-4, axis=-1)
        near = lambda b: (np.abs(v - b) < 1e-4) & (v != b)
        ambiguous |= np.any(near(bmin) | near(bmax), axis=-1)
        coords = [index[..., 2].ravel(), index[..., 1].ravel(), index[..., 0].ravel()]
        for channel in padded:
            values = ndimage.map_coordinates(channel, coords, order=0, mode="nearest").reshape(inside.shape)
            expected.append(np.where(inside, values, 0))
    expected = np.stack(expected, -1)                    # z, y, x, channels
    channels = expected.shape[-1]
    stride = (sx * channels * 2 + 3) // 4 * 4
    raw = np.frombuffer(open(d["raw"], "rb").read(), dtype=np.uint8).reshape(sz, sy, stride)
    mine = raw[:, :, :sx * channels * 2].copy().view("<u2").reshape(sz, sy, sx, channels)
    differs = (mine != expected) & ~ambiguous[..., None]
    assert ambiguous.mean() < 0.1, ambiguous.mean()
    bad = np.argwhere(differs)
    if len(bad):
        print("%d of %d differ, first %s: %d, expected %d" % (len(bad), mine.size, bad[0],
              mine[tuple(bad[0])], expected[tuple(bad[0])]))
        return 1
    assert expected[..., :].max() > 0
    print("ok")
    return 0


sys.exit(main())
