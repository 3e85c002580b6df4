#!/usr/bin/python3
"""Writes the benchmarks' input stacks once, as a microscope would deliver them: 16-bit planes of
24 Gaussian blobs (cells) over a noisy background, uncompressed, one strip per page, written page
by page by tifffile.
- LUMETRA_BENCH_TIFF: 512 x 512 x 512 voxels (256 MiB, classic TIFF);
- LUMETRA_BENCH_TIFF_LARGE (when set): 2048 x 2048 x 512 voxels (4 GiB, BigTIFF), more than a
  conversion's memory budget.
Existing files are kept. Planes are made one at a time, so memory stays at a few planes."""
import os
import sys

import numpy as np
import tifffile

BLOBS = 24


def blobs(shape, seed):
    """Centre (z, y, x), sigma and peak of each blob, scaled to the volume."""
    rng = np.random.default_rng(seed)
    z, y, x = shape
    scale = min(x, y) / 512.0
    centres = rng.uniform([0, 0, 0], [z, y, x], (BLOBS, 3))
    sigmas = rng.uniform(6.0, 24.0, BLOBS) * scale
    peaks = rng.uniform(4000.0, 40000.0, BLOBS)
    return centres, sigmas, peaks


def plane(z, shape, layout, noise):
    """Plane z: background 300 with noise (planes of a bank of noise taken in turn; the bank is
    prime in length, and a plane is far longer than LZ4's window, so no repetition helps the
    compressor), plus every blob reaching it: its separable Gaussian inside a window of four
    sigmas."""
    _, height, width = shape
    centres, sigmas, peaks = layout
    values = noise[z % len(noise)].astype(np.float32)
    for (cz, cy, cx), sigma, peak in zip(centres, sigmas, peaks):
        reach = 4.0 * sigma
        if abs(z - cz) > reach:
            continue
        y0, y1 = max(0, int(cy - reach)), min(height, int(cy + reach) + 1)
        x0, x1 = max(0, int(cx - reach)), min(width, int(cx + reach) + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        gz = np.exp(-0.5 * ((z - cz) / sigma) ** 2)
        gy = np.exp(-0.5 * ((np.arange(y0, y1) - cy) / sigma) ** 2)
        gx = np.exp(-0.5 * ((np.arange(x0, x1) - cx) / sigma) ** 2)
        values[y0:y1, x0:x1] += np.float32(peak * gz) * np.outer(gy, gx).astype(np.float32)
    return np.clip(values, 0, 65535).astype(np.uint16)


def write(path, shape, seed):
    if not path or os.path.exists(path):
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    layout = blobs(shape, seed)
    rng = np.random.default_rng(seed + 1)
    noise = [np.clip(rng.normal(300.0, 12.0, shape[1:]), 0, 65535).astype(np.uint16) for _ in range(17)]
    big = np.prod(shape, dtype=np.int64) * 2 >= 2**32 - 2**25
    with tifffile.TiffWriter(path + ".tmp", bigtiff=big) as tif:
        for z in range(shape[0]):
            tif.write(plane(z, shape, layout, noise), photometric="minisblack", contiguous=True)
    os.replace(path + ".tmp", path)
    print("wrote %s (%d MiB)" % (path, os.path.getsize(path) >> 20))


def main():
    path = os.environ.get("LUMETRA_BENCH_TIFF")
    if not path:
        sys.exit("LUMETRA_BENCH_TIFF is not set")
    write(path, (512, 512, 512), 1)
    write(os.environ.get("LUMETRA_BENCH_TIFF_LARGE"), (512, 2048, 2048), 2)


if __name__ == "__main__":
    main()
