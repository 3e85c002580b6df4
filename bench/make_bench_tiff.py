#!/usr/bin/python3
"""Writes the TIFF read benchmark's stack once: 512 pages of 512 x 512 16-bit samples,
uncompressed, one strip per page, written by tifffile. The path comes from the environment
variable LUMETRA_BENCH_TIFF; an existing file is kept."""
import os
import sys

import numpy as np
import tifffile

SIDE = 512


def main():
    path = os.environ.get("LUMETRA_BENCH_TIFF")
    if not path:
        sys.exit("LUMETRA_BENCH_TIFF is not set")
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    rng = np.random.default_rng(1)
    with tifffile.TiffWriter(path + ".tmp") as tif:
        for _ in range(SIDE):
            tif.write(rng.integers(0, 65535, (SIDE, SIDE), dtype=np.uint16, endpoint=True),
                      photometric="minisblack", contiguous=True)
    os.replace(path + ".tmp", path)
    print("wrote %s (%d MiB)" % (path, os.path.getsize(path) >> 20))


if __name__ == "__main__":
    main()
