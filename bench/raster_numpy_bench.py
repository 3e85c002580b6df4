#!/usr/bin/python3
"""numpy doing the raster benchmark's work on the same 256^3 volumes: halving by reshape and
mean (integer types: sum, then round halves up, as DownSample2X does) and conversion to 8 bits
(16-bit: high byte; float: clip and scale). Prints GB/s of input, best of several runs."""
import time

import numpy as np

SIDE = 256


def volume(dtype):
    rng = np.random.default_rng(1)
    if dtype == np.float32:
        return rng.random((SIDE, SIDE, SIDE), dtype=np.float32)
    return rng.integers(0, np.iinfo(dtype).max, (SIDE, SIDE, SIDE), dtype=dtype, endpoint=True)


def halve(a):
    cells = a.reshape(SIDE // 2, 2, SIDE // 2, 2, SIDE // 2, 2)
    if a.dtype == np.float32:
        return cells.mean(axis=(1, 3, 5), dtype=np.float32)
    return ((cells.sum(axis=(1, 3, 5), dtype=np.uint32) + 4) >> 3).astype(a.dtype)


def to8(a):
    if a.dtype == np.uint8:
        return a.copy()
    if a.dtype == np.uint16:
        return (a >> 8).astype(np.uint8)
    return np.clip(a * np.float32(255), 0, 255).astype(np.uint8)


def best_seconds(fn, a, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn(a)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    print("numpy %s, %d^3 volumes, GiB/s of input (best run), as the benchmark's G/s" % (np.__version__, SIDE))
    for name, fn, runs in (("halve (reshape-and-mean)", halve, 3), ("to 8-bit (clip-and-scale)", to8, 10)):
        for dtype in (np.uint8, np.uint16, np.float32):
            a = volume(dtype)
            seconds = best_seconds(fn, a, runs)
            print("numpy %-26s %-8s %8.2f ms %8.3f GiB/s" % (name, np.dtype(dtype).name, seconds * 1e3,
                                                         a.nbytes / seconds / 2**30))


if __name__ == "__main__":
    main()
