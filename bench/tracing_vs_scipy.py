#!/usr/bin/python3
"""Assisted tracing's picture analysis (run by the SWC tool once a frame while assisted tracing is
on) beside scipy doing the same on the same 512 x 512 byte pictures, in one run: the centre of
mass of I^4 (ndimage.center_of_mass), the ring of every pixel around it and the median of each
ring (ndimage.median over the ring labels), then the radius from the ring medians. Ours runs in
bench/jobs/trace_patch.cpp (LUMETRA_TRACE_JOB), the median of several analyses timed inside the
process; scipy's likewise inside this one. Pictures: a fibre seen across (a disc of 40 pixels),
random Gaussian blobs, and a black picture. Prints milliseconds per picture, the ratio and the
centres both find (equal).

Then the frame time of the SWC tool held across a bright rod of a converted 128^3 stack, with
assisted tracing off and on (bench/jobs/trace_frames.cpp, LUMETRA_TRACE_FRAMES_JOB: the tool's
frame and the eye's drawing of the volume, medians over rounds that take turns); prints both
medians and their ratio."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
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


def frame_times():
    """Frame times with assisted tracing off and on, from the frames job (0 when it ran)."""
    job = os.environ.get("LUMETRA_TRACE_FRAMES_JOB", "")
    if not os.path.isfile(job):
        print("assisted tracing frames: LUMETRA_TRACE_FRAMES_JOB names no file; skipped")
        return 0
    with tempfile.TemporaryDirectory() as work:
        # A rod of radius 6 voxels along y through the middle of x and z, bright on a dim field.
        z, y, x = np.mgrid[0:128, 0:128, 0:128]
        volume = np.where((x - 64) ** 2 + (z - 64) ** 2 <= 36, 50000, 200).astype(np.uint16)
        stack = os.path.join(work, "rod.tif")
        tifffile.imwrite(stack, volume)
        environment = dict(os.environ, LUMETRA_TRACE_TIFF=stack, LUMETRA_HOME=os.path.join(work, "home"))
        status = subprocess.run([job], capture_output=True, text=True, env=environment)
        found = dict(line.split(None, 1) for line in status.stdout.splitlines()
                     if re.match(r"^(off_ms|on_ms|frames|locked|lit) ", line))
        if status.returncode != 0 or len(found) != 5:
            print("assisted tracing frames: the job failed:", (status.stdout + status.stderr).strip()[-2000:])
            return 1
        off, on = float(found["off_ms"]), float(found["on_ms"])
        print("assisted tracing, frame of the SWC tool over a rod (tool update and a 512 x 512 eye view, "
              "median of %s frames each):" % found["frames"].strip())
        print("  tracing off %.2f ms, on %.2f ms (%.2fx, %+.2f ms a frame); the volume lights %.0f%% of the view%s"
              % (off, on, on / off, on - off, 100 * float(found["lit"]),
                 "" if found["locked"].strip() == "1" else "; the rod was not found"))
    return 0


def main():
    status = analysis()
    return frame_times() or status


def analysis():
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
