#!/usr/bin/python3
"""Assisted tracing's picture analysis (run by the SWC tool once a frame while assisted tracing is
on) beside scipy doing the same on the same 512 x 512 byte pictures, in one run: the centre of
mass of I^4 (ndimage.center_of_mass), the ring of every pixel around it and the median of each
ring (ndimage.median over the ring labels), then the radius from the ring medians. Ours runs in
bench/jobs/trace_patch.cpp (LUMETRA_TRACE_JOB), the median of several analyses timed inside the
process; scipy's likewise inside this one. Pictures: a fibre seen across (a disc of 40 pixels),
random Gaussian blobs, and a black picture. Prints milliseconds per picture, the ratio and the
centres both find (equal)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

RUNS = 21
SIDE = 512


def pictures(rng):
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    disc = np.where((x - 300) ** 2 + (y - 200) ** 2 < 40 * 40, 200, 0).astype(np.uint8)
    field = np.zeros((SIDE, SIDE))
    for _ in range(5):
        bx, by = rng.uniform(40, 470, 2)
        s, peak = rng.uniform(4, 30), rng.uniform(30, 255)
        field += peak * np.exp(-((x - bx) ** 2 + (y - by) ** 2) / (2 * s * s))
    blobs = np.minimum(field, 255).astype(np.uint8)
    return [("fibre across", disc), ("random blobs", blobs), ("black", np.zeros((SIDE, SIDE), np.uint8))]


def scipy_analysis(img):
    weights = img.astype(float) ** 4
    if weights.sum() == 0:
        return SIDE // 2, SIDE // 2, 5.0
    cy, cx = ndimage.center_of_mass(weights)
    cx, cy = int(cx), int(cy)
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    rings = np.sqrt(((x - cx) ** 2 + (y - cy) ** 2).astype(np.float32)).astype(np.int32)
    j = np.arange(1, SIDE)
    medians = np.asarray(ndimage.median(img, rings, index=j))
    counts = np.bincount(rings.ravel(), minlength=SIDE)[1:SIDE]
    w = np.where(counts // j >= 2, medians ** 4, 0.0)
    area = (j * w).sum()
    radius = float(np.sqrt(2 * (j ** 3 * (w / area)).sum())) if area > 0 else float("nan")
    return cx, cy, radius


def main():
    job = os.environ.get("LUMETRA_TRACE_JOB", "")
    if not os.path.isfile(job):
        print("assisted tracing: LUMETRA_TRACE_JOB names no file; skipped")
        return 0
    rng = np.random.default_rng(20261219)
    with tempfile.TemporaryDirectory() as work:
        items = pictures(rng)
        files = []
        for index, (_, img) in enumerate(items):
            files.append(os.path.join(work, "picture%d.raw" % index))
            img.tofile(files[-1])
        status = subprocess.run([job, str(RUNS)] + files, capture_output=True, text=True)
        if status.returncode != 0:
            print("assisted tracing: the job failed:", status.stderr.strip())
            return 1
        lines = [line.split() for line in status.stdout.splitlines()]
        print("assisted tracing, analysis of one 512 x 512 picture (median of %d):" % RUNS)
        for index, (name, img) in enumerate(items):
            ours = float(lines[3 * index][1])
            centre = tuple(int(v) for v in lines[3 * index + 1][1:3])
            radius = float(lines[3 * index + 2][1])
            times = []
            for _ in range(RUNS):
                start = time.perf_counter()
                found = scipy_analysis(img)
                times.append(time.perf_counter() - start)
            theirs = statistics.median(times)
            same = "same centre" if found[:2] == centre else "centres differ: %s vs %s" % (centre, found[:2])
            print("  %-13s ours %.2f ms, scipy %.2f ms (%.1fx); radius %.2f px (scipy's medians: %.2f); %s"
                  % (name, ours * 1e3, theirs * 1e3, theirs / ours, radius, found[2], same))
    return 0


if __name__ == "__main__":
    sys.exit(main())
