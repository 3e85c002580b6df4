#!/usr/bin/python3
"""The numpy exchange of the Python module (LUMETRA_PYTHON_DIR, the folder holding _lumetra and
lumetra.py): a 512^3 16-bit raster copied into a numpy array (GetRasterAsNumpyArray) and an
array copied into a raster (GetRasterFromNumpyArray), beside numpy.copy of the same 256 MiB in
the same process. Each direction allocates its result and copies every voxel once. Prints
GiB/s, best of several runs, and the median."""
import os
import statistics
import sys
import time

import numpy as np

SIDE = 512
RUNS = 7


def timings(fn, runs):
    seconds = []
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        seconds.append(time.perf_counter() - start)
        del result
    return seconds


def main():
    folder = os.environ.get("LUMETRA_PYTHON_DIR")
    if not folder or not os.path.isdir(folder):
        print("numpy exchange: LUMETRA_PYTHON_DIR names no folder; skipped")
        return
    sys.path.insert(0, folder)
    import lumetra

    array = np.random.default_rng(1).integers(0, 65536, (SIDE, SIDE, SIDE), dtype=np.uint16)
    raster = lumetra.GetRasterFromNumpyArray(array)
    assert raster.Valid() and raster.GetDataType() == lumetra.Raster_R16
    back = lumetra.GetRasterAsNumpyArray(raster, False)
    assert np.array_equal(back, array)
    del back
    gib = array.nbytes / 2**30
    print("numpy exchange, %d^3 16-bit (%.2f GiB), numpy %s, GiB/s best (median) of %d runs"
          % (SIDE, gib, np.__version__, RUNS))
    for name, fn in (("raster -> array (GetRasterAsNumpyArray)", lambda: lumetra.GetRasterAsNumpyArray(raster)),
                     ("array -> raster (GetRasterFromNumpyArray)", lambda: lumetra.GetRasterFromNumpyArray(array)),
                     ("numpy.copy of the same bytes", lambda: np.copy(array))):
        seconds = timings(fn, RUNS)
        print("  %-42s %7.2f GiB/s (%5.2f)  %7.1f ms best"
              % (name, gib / min(seconds), gib / statistics.median(seconds), min(seconds) * 1e3))


if __name__ == "__main__":
    main()
