#!/usr/bin/python3
"""tifffile reading the TIFF benchmark's stack (LUMETRA_BENCH_TIFF) plane by plane, as the reader
benchmark does, and as one whole-array read. Prints MB/s (10^6 bytes) of voxels, best of
several runs."""
import os
import time

import tifffile

RUNS = 5


def best(fn):
    seconds = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        nbytes = fn()
        seconds = min(seconds, time.perf_counter() - start)
    return nbytes, seconds


def main():
    path = os.environ.get("LUMETRA_BENCH_TIFF")
    if not path or not os.path.exists(path):
        print("tifffile: LUMETRA_BENCH_TIFF names no file; skipped")
        return

    def planes():
        nbytes = 0
        with tifffile.TiffFile(path) as tif:
            for page in tif.pages:
                nbytes += page.asarray().nbytes
        return nbytes

    def whole():
        return tifffile.imread(path).nbytes

    print("tifffile %s reading %s" % (tifffile.__version__, os.path.basename(path)))
    for name, fn in (("plane by plane", planes), ("whole stack (imread)", whole)):
        nbytes, seconds = best(fn)
        print("tifffile %-22s %8.1f ms %8.1f MB/s" % (name, seconds * 1e3, nbytes / seconds / 1e6))


if __name__ == "__main__":
    main()
