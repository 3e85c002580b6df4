#!/usr/bin/python3
"""Counting the objects of a 512 x 512 x 128 16-bit volume of Gaussian blobs of known count (a
noisy background of 100, blobs of sigma 2.5 to 4 voxels and peaks 6000 to 40000, centres at
least 20 voxels apart), written with tifffile, two ways:
- Lumetra: the TIFF converted by "lumetra-cli run" (LUMETRA_CLI); the job
  bench/jobs/count_blobs.cpp (LUMETRA_COUNT_JOB) opens the project on the GPU (Mesa, under Xvfb
  when there is no display) and runs the automatic count as a user starts it (asynchronous,
  the engine's counting defaults), timed from the request to progress 1;
- the pipeline a user would write with scipy and skimage over the same voxels in memory:
  scipy.ndimage.gaussian_filter (sigma 1), the mask at the same threshold as Lumetra's,
  scipy.ndimage.distance_transform_edt, scipy.ndimage.label and
  skimage.feature.peak_local_max (min_distance 3, one label image), timed from the array in
  memory to the peaks.
Both run in turn for several rounds; printed: objects found by each beside the truth, how many
of them lie within 3 voxels of a true centre, the median seconds of each and the median of the
rounds' ratios beside the goals (every object once, at least twice the pipeline's speed). Reading
and converting the file and uploading it to the GPU are not timed."""
import os
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPE = (128, 512, 512)  # z, y, x
BLOBS = 150
SEPARATION = 20.0
ROUNDS = 2
SEED = 4712
MATCH = 3.0
SPEED_GOAL = 2.0  # at least twice the scipy/skimage pipeline's speed


def make_volume(path):
    """Writes the blob volume; returns the blob centres (z, y, x)."""
    import tifffile
    rng = np.random.default_rng(SEED)
    volume = np.clip(rng.normal(100.0, 20.0, SHAPE), 0, None).astype(np.float32)
    centres, sigmas = [], []
    tries = 0
    while len(centres) < BLOBS and tries < 100000:
        tries += 1
        sigma = rng.uniform(2.5, 4.0)
        margin = 3 * sigma
        c = np.array([rng.uniform(margin, s - 1 - margin) for s in SHAPE])
        if all(np.linalg.norm(c - d) >= SEPARATION for d in centres):
            centres.append(c)
            sigmas.append(sigma)
    peaks = rng.uniform(6000.0, 40000.0, len(centres))
    for c, sigma, peak in zip(centres, sigmas, peaks):
        reach = int(np.ceil(4 * sigma))
        lo = [max(0, int(c[a]) - reach) for a in range(3)]
        hi = [min(SHAPE[a], int(c[a]) + reach + 2) for a in range(3)]
        zz, yy, xx = np.meshgrid(*[np.arange(lo[a], hi[a]) for a in range(3)], indexing="ij")
        blob = peak * np.exp(-((zz - c[0]) ** 2 + (yy - c[1]) ** 2 + (xx - c[2]) ** 2) / (2 * sigma ** 2))
        window = volume[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]]
        np.maximum(window, blob.astype(np.float32), out=window)
    tifffile.imwrite(path, np.clip(np.round(volume), 0, 65535).astype(np.uint16), photometric="minisblack")
    return np.array(centres)


def skimage_count(volume, threshold):
    """(peak positions (z, y, x), connected objects) of the scipy/skimage pipeline."""
    from scipy import ndimage
    from skimage.feature import peak_local_max
    smoothed = ndimage.gaussian_filter(volume.astype(np.float32), 1.0)
    mask = smoothed >= threshold
    distance = ndimage.distance_transform_edt(mask)
    labels, objects = ndimage.label(mask)
    peaks = peak_local_max(distance, min_distance=3, labels=labels, exclude_border=False)
    return peaks, objects


def matched(found, truth):
    """How many true centres have a found point within MATCH voxels (both (z, y, x))."""
    from scipy.spatial import cKDTree
    if len(found) == 0:
        return 0
    distances, _ = cKDTree(np.asarray(found, dtype=np.float64)).query(truth)
    return int(np.sum(distances <= MATCH))


def run_lumetra(job, project, points_path):
    build = os.environ.get("LUMETRA_BUILD_DIR", "")
    resources = [os.path.join(HERE, "..", "resources"), os.path.join(build, "generated-resources"),
                 os.path.join(build, "authored-resources")]
    result = subprocess.run([job, project, "1", points_path] + resources, capture_output=True, text=True)
    threshold, blocks, seconds, points = None, None, None, None
    for line in result.stdout.split("\n"):
        words = line.split()
        if len(words) == 6 and words[0] == "threshold":
            threshold, blocks = float(words[1]), "%s of %s" % (words[3], words[5])
        elif len(words) == 6 and words[0] == "run":
            seconds, points = float(words[3]), int(words[5])
    if result.returncode != 0 or seconds is None:
        print("counting: the Lumetra job failed (exit %d): %s %s" % (result.returncode, result.stdout.strip(),
                                                                     result.stderr.strip()[-2000:]))
        return None
    found = np.loadtxt(points_path, ndmin=2)[:, ::-1] if points else np.zeros((0, 3))
    return threshold, blocks, seconds, found


def main():
    cli, job = os.environ.get("LUMETRA_CLI"), os.environ.get("LUMETRA_COUNT_JOB")
    tiff = os.environ.get("LUMETRA_BENCH_TIFF")
    if not cli or not os.path.exists(cli) or not job or not os.path.exists(job) or not tiff:
        print("counting: LUMETRA_CLI, LUMETRA_COUNT_JOB or LUMETRA_BENCH_TIFF not set; skipped")
        return
    import tifffile
    work = os.path.join(os.path.dirname(os.path.abspath(tiff)), "counting-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = os.path.join(work, "blobs-512x512x128-u16.tif")
    truth = make_volume(source)
    with open(os.path.join(work, "log.txt"), "w") as log:
        status = subprocess.run([cli, "run", "--no-picture", source, "--output", work, "--name", "blobs"],
                                stdout=log, stderr=subprocess.STDOUT).returncode
    project = os.path.join(work, "blobs", "blobs.vxg")
    if status != 0 or not os.path.exists(project):
        print("counting: the conversion failed (exit %d); see %s" % (status, os.path.join(work, "log.txt")))
        return
    volume = tifffile.imread(source)

    ours, theirs = [], []
    for _ in range(ROUNDS):
        result = run_lumetra(job, project, os.path.join(work, "points.txt"))
        if result is None:
            return
        ours.append(result)
        threshold = result[0] * 65535.0
        start = time.perf_counter()
        peaks, objects = skimage_count(volume, threshold)
        theirs.append((time.perf_counter() - start, peaks, objects))

    threshold, blocks, _, found = ours[-1]
    _, peaks, objects = theirs[-1]
    ours_s = statistics.median(r[2] for r in ours)
    theirs_s = statistics.median(r[0] for r in theirs)
    ratio = statistics.median(theirs[k][0] / ours[k][2] for k in range(ROUNDS))
    print("counting: %d x %d x %d 16-bit Gaussian blobs (seed %d), threshold %.0f (Lumetra's, 0..65535); "
          "medians of %d rounds:" % (SHAPE[2], SHAPE[1], SHAPE[0], SEED, threshold * 65535.0, ROUNDS))
    print("  truth                                        %4d objects" % len(truth))
    print("  Lumetra automatic count (GPU %s blocks)  %4d objects, %3d within %.0f voxels of a centre, %7.2f s" %
          (blocks, len(found), matched(found, truth), MATCH, ours_s))
    print("  scipy + skimage peak_local_max               %4d objects, %3d within %.0f voxels of a centre, %7.2f s"
          " (%d connected objects)" % (len(peaks), matched(peaks, truth), MATCH, theirs_s, objects))
    print("  Lumetra: %.2fx the speed of the scipy/skimage pipeline (goals: the %d objects, at least %.0fx)" %
          (ratio, len(truth), SPEED_GOAL))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
