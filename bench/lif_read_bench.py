#!/usr/bin/python3
"""numpy gathering the planes of the LIF benchmark's files (LUMETRA_BENCH_LIF_ZFIRST, stored Z
fastest, and LUMETRA_BENCH_LIF_RGB, RGB voxels; made by bench/make_bench_lif.py) from the same
bytes: the image's memory block read into an array (np.fromfile), viewed in the file's axis
order, and each plane copied out of the view. Printed beside the LIF reader's figures from
lumetra-bench (LUMETRA_BENCH_BIN) in the same run, with the goal: the reader within 3 times
numpy's time, and whether the reader's planes equal numpy's (by the checksum lumetra-bench prints).
MB/s are 10^6 bytes of voxels per second, best of several runs."""
import json
import os
import subprocess
import time

import numpy as np

RUNS = 3
GOAL = 3.0

# (variable, benchmark, label, voxel dtype, the block's shape in file order, plane of the view)
FILES = (
    ("LUMETRA_BENCH_LIF_ZFIRST", "BM_LIFReadZFastest", "512 x 512 x 200, 16-bit, Z stored fastest", np.dtype("<u2"),
     (512, 512, 200), lambda a, z: a[:, :, z]),
    ("LUMETRA_BENCH_LIF_RGB", "BM_LIFReadRGB", "1024 x 1024 x 32, RGB voxels", np.dtype("u1"), (32, 1024, 1024, 3),
     lambda a, z: a[z]),
)


def block(path, dtype, shape):
    """The image's memory block, the last bytes of the file, as an array of the file's order."""
    count = int(np.prod(shape))
    offset = os.path.getsize(path) - count * dtype.itemsize
    return np.fromfile(path, dtype=dtype, count=count, offset=offset).reshape(shape)


def planes(path, dtype, shape, plane):
    a = block(path, dtype, shape)
    depth = shape[2] if len(shape) == 3 else shape[0]
    return [np.array(plane(a, z), copy=True) for z in range(depth)]


def best(path, dtype, shape, plane):
    seconds = float("inf")
    nbytes = 0
    for _ in range(RUNS):
        start = time.perf_counter()
        nbytes = sum(p.nbytes for p in planes(path, dtype, shape, plane))
        seconds = min(seconds, time.perf_counter() - start)
    return nbytes / seconds / 1e6


def checksum(path, dtype, shape, plane):
    """lifreader_bench.cpp's checksum of the planes, from numpy's planes."""
    total = 0
    for z, p in enumerate(planes(path, dtype, shape, plane)):
        values = p.reshape(-1).astype(np.int64)
        total = (total + (z + 1) * int((values * (np.arange(values.size) % 1021 + 1)).sum())) % 2 ** 52
    return total


def ours():
    """The reader's MB/s and checksum of each benchmark."""
    binary = os.environ.get("LUMETRA_BENCH_BIN")
    if not binary or not os.path.exists(binary):
        return {}
    result = subprocess.run([binary, "--benchmark_filter=LIFRead", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True)
    return {b["name"].split("/")[0]: (b.get("MB/s", 0), b.get("checksum")) for b in
            json.loads(result.stdout)["benchmarks"]}


def main():
    present = [f for f in FILES if os.environ.get(f[0]) and os.path.exists(os.environ[f[0]])]
    if not present:
        print("LIF: LUMETRA_BENCH_LIF_ZFIRST and LUMETRA_BENCH_LIF_RGB name no files; skipped")
        return
    lumetra = ours()
    print("LIF files of 100 MB read plane by plane: MB/s of voxels (numpy %s: np.fromfile, then each plane "
          "copied out of the view)" % np.__version__)
    for variable, key, label, dtype, shape, plane in present:
        path = os.environ[variable]
        theirs = best(path, dtype, shape, plane)
        mine, sum_ours = lumetra.get(key, (0, None))
        ratio = "%.2fx" % (theirs / mine) if mine else "-"
        same = "-" if sum_ours is None else \
            "planes equal numpy's" if int(sum_ours) == checksum(path, dtype, shape, plane) else "PLANES DIFFER"
        print("  %-42s LIFReader %8s MB/s   numpy %8.1f MB/s   reader's time / numpy's %6s (goal <= %.0fx); %s" %
              (label, "%.1f" % mine if mine else "-", theirs, ratio, GOAL, same))


if __name__ == "__main__":
    main()
