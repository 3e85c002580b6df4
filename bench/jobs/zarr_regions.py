#!/usr/bin/python3
"""What a user would write without Lumetra to read boxes of a zarr pyramid (bench/jobs/
zarr_pyramid.py's: level "0" the full resolution, 64^3 chunks, LZ4): open the level and slice.
    zarr_regions.py PYRAMID.zarr PASSES BOXES
BOXES holds one box a line, "x y z width height depth" in voxels. Prints, per pass,
"pass P seconds S bytes B checksum C" (C: the sum of every voxel read, modulo 2^64; only the
slicing is timed), as bench/jobs/region_reads.cpp does."""
import sys
import time

import numpy as np
import zarr


def main():
    pyramid, passes, boxes_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(boxes_path) as f:
        boxes = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    level = zarr.open_group(pyramid, mode="r")["0"]
    for p in range(1, passes + 1):
        seconds, total, checksum = 0.0, 0, 0
        for x, y, z, w, h, d in boxes:
            start = time.perf_counter()
            region = level[z:z + d, y:y + h, x:x + w]
            seconds += time.perf_counter() - start
            total += region.nbytes
            checksum = (checksum + int(region.sum(dtype=np.uint64))) % 2**64
        print("pass %d seconds %.4f bytes %d checksum %d" % (p, seconds, total, checksum), flush=True)


main()
