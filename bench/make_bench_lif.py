#!/usr/bin/python3
"""Writes the LIF benchmark's two files once, laid out as LAS X writes them (tests/foundation/
voxels/lif_fixtures.py, the reader tests' writer), each about 100 MB of voxels whose planes are
not stored as runs of rows:
- LUMETRA_BENCH_LIF_ZFIRST: 512 x 512 x 200 16-bit voxels, the axes listed Z, X, Y, so that a
  plane's voxels lie 400 bytes apart, among those of every other plane;
- LUMETRA_BENCH_LIF_RGB: 1024 x 1024 x 32 voxels of three 8-bit channels side by side (an RGB
  camera's image).
The voxels are random. Existing files are kept."""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "foundation", "voxels"))
import lif_fixtures  # noqa: E402

# (variable, axes as (DimID, elements) in the listed order, channels, bits, layout)
FILES = (
    ("LUMETRA_BENCH_LIF_ZFIRST", ((3, 200), (1, 512), (2, 512)), 1, 16, "planes"),
    ("LUMETRA_BENCH_LIF_RGB", ((1, 1024), (2, 1024), (3, 32)), 3, 8, "pixels"),
)


def write(path, axes, channels, bits, layout, seed):
    folder, name = os.path.split(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    dtype = np.dtype("<u2") if bits == 16 else np.dtype("u1")
    count = channels * int(np.prod([n for _, n in axes]))
    voxels = np.random.default_rng(seed).integers(0, np.iinfo(dtype).max, count, dtype=dtype, endpoint=True)
    dims = [(dim, n, 2.5e-7, "m") for dim, n in axes]
    image = lif_fixtures.Image(os.path.splitext(name)[0], dims, channels=channels, resolution=bits, layout=layout,
                               raw=voxels.tobytes())
    lif_fixtures.OUT = folder
    partial = name + ".partial"
    lif_fixtures.lif_file(partial, [image], read=None)
    for extra in (".cuts", ".fields"):
        os.remove(os.path.join(folder, partial + extra))
    os.replace(os.path.join(folder, partial + ".lif"), path)


def main():
    for seed, (variable, axes, channels, bits, layout) in enumerate(FILES):
        path = os.environ.get(variable)
        if path and not os.path.exists(path):
            write(path, axes, channels, bits, layout, seed + 1)


if __name__ == "__main__":
    main()
