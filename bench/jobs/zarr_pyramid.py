#!/usr/bin/python3
"""What a user would write without Lumetra: read a multi-page TIFF with tifffile and write a
multi-resolution pyramid with zarr: level 0 the volume, every next level the 2x2x2 mean of the
one before, until the volume fits one chunk; 64^3 chunks, LZ4 through numcodecs.
    zarr_pyramid.py INPUT.tif OUTPUT.zarr"""
import sys

import numcodecs
import numpy as np
import tifffile
import zarr


def downsample(level):
    # Pad odd axes by repeating the edge, then average every 2x2x2 cell.
    pad = [(0, s % 2) for s in level.shape]
    if any(p[1] for p in pad):
        level = np.pad(level, pad, mode="edge")
    z, y, x = level.shape
    cells = level.reshape(z // 2, 2, y // 2, 2, x // 2, 2)
    return cells.mean(axis=(1, 3, 5)).round().astype(level.dtype)


def main():
    source, target = sys.argv[1], sys.argv[2]
    volume = tifffile.imread(source)
    root = zarr.open_group(target, mode="w")
    compressor = numcodecs.LZ4()
    level, index = volume, 0
    while True:
        array = root.create_dataset(str(index), shape=level.shape, chunks=(64, 64, 64), dtype=level.dtype,
                                    compressor=compressor)
        array[:] = level
        if max(level.shape) <= 64:
            break
        level, index = downsample(level), index + 1


main()
