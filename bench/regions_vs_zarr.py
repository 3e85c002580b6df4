#!/usr/bin/python3
"""Random 256^3 region reads of a 1 GiB 16-bit volume (1024 x 1024 x 512 voxels of 24 Gaussian
blobs over noise, made by bench/make_bench_tiff.py's generator), two ways, each in a process of
its own, on the same boxes (seeded) at full resolution:
- Lumetra: the volume converted by "lumetra-cli run" (LUMETRA_CLI) into a project; the job
  bench/jobs/region_reads.cpp (LUMETRA_REGION_JOB) reads each box with ReadProjectRegion, once
  with the synchronous block reads ("sync") and once with the queued reads of the project's block
  cache ("cached"); both keep the blocks they read in the project's cache;
- without Lumetra: the same TIFF made into bench/jobs/zarr_pyramid.py's zarr pyramid (64^3
  chunks, LZ4); bench/jobs/zarr_regions.py slices each box of its level "0".
Each job reads all boxes twice: the first pass cold (the store's files dropped from the page
cache with posix_fadvise, a fresh process), the second warm (the same process, files in the page
cache, and for "cached" the project's own cache). The jobs run in turn (Lumetra sync, Lumetra
cached, zarr) for several rounds; printed: medians of MB/s of the voxels read, and the median of
each round's ratio to zarr, beside the goals (at least zarr's speed cold, twice it warm). The voxel
sums of both readers must agree (the same voxels read).
The TIFF, the project and the pyramid are kept beside LUMETRA_BENCH_TIFF for later runs."""
import os
import shutil
import statistics
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_bench_tiff  # noqa: E402

SHAPE = (512, 1024, 1024)  # z, y, x
SIDE = 256
BOXES = 8
ROUNDS = 3
SEED = 47
# The speed against zarr's that each Lumetra read aims at: cold, warm.
GOALS = (1.0, 2.0)


def files_under(folder):
    for root, _, names in os.walk(folder):
        for name in names:
            yield os.path.join(root, name)


def evict(folder):
    """Drops folder's files from the page cache (written back first, so that the pages are clean)."""
    for path in files_under(folder):
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def resident_fraction(folder):
    """The part of folder's bytes in the page cache (fincore, util-linux), or None."""
    paths = list(files_under(folder))
    if not shutil.which("fincore") or not paths:
        return None
    result = subprocess.run(["fincore", "--bytes", "--noheadings", "--raw", "-o", "RES,SIZE"] + paths,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    resident = size = 0
    for line in result.stdout.split("\n"):
        words = line.split()
        if len(words) == 2:
            resident += int(words[0])
            size += int(words[1])
    return resident / size if size else None


def prepare(data, cli):
    """The TIFF, the project and the pyramid; (project file, pyramid folder) or None."""
    tiff = os.path.join(data, "blobs-1024x1024x512-u16.tif")
    make_bench_tiff.write(tiff, SHAPE, 3)
    folder = os.path.join(data, "regions")
    os.makedirs(folder, exist_ok=True)
    project = os.path.join(folder, "blobs1g", "blobs1g.vxg")
    done = os.path.join(folder, "project.done")
    if not os.path.exists(done):
        with open(os.path.join(folder, "conversion-log.txt"), "w") as log:
            status = subprocess.run([cli, "run", "--no-picture", "--overwrite", tiff, "--output", folder,
                                     "--name", "blobs1g"], stdout=log, stderr=subprocess.STDOUT).returncode
        if status != 0 or not os.path.exists(project):
            print("regions: the conversion failed (exit %d); see %s" % (status, log.name))
            return None
        open(done, "w").close()
    pyramid = os.path.join(folder, "blobs1g.zarr")
    if not os.path.exists(pyramid):
        shutil.rmtree(pyramid + ".tmp", ignore_errors=True)
        status = subprocess.run([sys.executable, os.path.join(HERE, "jobs", "zarr_pyramid.py"), tiff,
                                 pyramid + ".tmp"]).returncode
        if status != 0:
            print("regions: the zarr pyramid was not written (exit %d)" % status)
            return None
        os.replace(pyramid + ".tmp", pyramid)
    return project, pyramid


def run_job(command):
    """[(seconds, bytes, checksum)] per pass, or None (the output printed)."""
    result = subprocess.run(command, capture_output=True, text=True)
    passes = []
    for line in result.stdout.split("\n"):
        words = line.split()
        if len(words) == 8 and words[0] == "pass":
            passes.append((float(words[3]), int(words[5]), int(words[7])))
    if result.returncode != 0 or len(passes) != 2:
        print("regions: %s failed (exit %d): %s %s" % (os.path.basename(command[0]) if command[0] != sys.executable
                                                       else command[1], result.returncode, result.stdout.strip(),
                                                       result.stderr.strip()[-2000:]))
        return None
    return passes


def main():
    cli, job = os.environ.get("LUMETRA_CLI"), os.environ.get("LUMETRA_REGION_JOB")
    tiff = os.environ.get("LUMETRA_BENCH_TIFF")
    if not cli or not os.path.exists(cli) or not job or not os.path.exists(job) or not tiff:
        print("regions: LUMETRA_CLI, LUMETRA_REGION_JOB or LUMETRA_BENCH_TIFF not set; skipped")
        return
    prepared = prepare(os.path.dirname(os.path.abspath(tiff)), cli)
    if not prepared:
        return
    project, pyramid = prepared
    rng = np.random.default_rng(SEED)
    boxes = [(int(rng.integers(0, SHAPE[2] - SIDE + 1)), int(rng.integers(0, SHAPE[1] - SIDE + 1)),
              int(rng.integers(0, SHAPE[0] - SIDE + 1))) for _ in range(BOXES)]
    boxes_path = os.path.join(os.path.dirname(pyramid), "boxes.txt")
    with open(boxes_path, "w") as f:
        for x, y, z in boxes:
            f.write("%d %d %d %d %d %d\n" % (x, y, z, SIDE, SIDE, SIDE))

    sides = [("Lumetra ReadProjectRegion, synchronous reads", os.path.dirname(project),
              [job, project, "sync", "2", boxes_path]),
             ("Lumetra ReadProjectRegion, block cache", os.path.dirname(project),
              [job, project, "cached", "2", boxes_path]),
             ("zarr slicing (64^3 LZ4 chunks)", pyramid,
              [sys.executable, os.path.join(HERE, "jobs", "zarr_regions.py"), pyramid, "2", boxes_path])]
    results = {name: [] for name, _, _ in sides}
    checksums = set()
    left = []
    for _ in range(ROUNDS):
        for name, store, command in sides:
            evict(store)
            left.append(resident_fraction(store))
            passes = run_job(command)
            if passes is None:
                return
            results[name].append(passes)
            checksums.update(p[2] for p in passes)

    megabytes = BOXES * SIDE ** 3 * 2 / 1e6
    print("regions: %d random boxes of %d^3 voxels (seed %d) of a %d x %d x %d 16-bit volume (%d MiB), full "
          "resolution; MB/s of voxels, medians of %d rounds (cold: the store's files dropped from the page cache, "
          "a fresh process; warm: the same boxes again):" %
          (BOXES, SIDE, SEED, SHAPE[2], SHAPE[1], SHAPE[0], np.prod(SHAPE) * 2 >> 20, ROUNDS))
    zarr_name = sides[-1][0]
    for name, _, _ in sides:
        rounds = results[name]
        line = "  %-46s" % name
        for i, label in ((0, "cold"), (1, "warm")):
            line += " %s %7.1f MB/s" % (label, statistics.median(megabytes / r[i][0] for r in rounds))
        if name != zarr_name:
            for i, label in ((0, "cold"), (1, "warm")):
                ratio = statistics.median(results[zarr_name][k][i][0] / rounds[k][i][0] for k in range(ROUNDS))
                line += "  %s %.2fx zarr" % (label, ratio)
            line += " (goals: cold %.0fx, warm %.0fx)" % GOALS
        print(line)
    cached = [f for f in left if f is not None]
    if cached:
        print("  page cache after eviction: at most %.1f %% of a store's bytes resident" % (100 * max(cached)))
    print("  voxel sums of every pass: %s" % ("equal" if len(checksums) == 1 else "DIFFER: %s" % sorted(checksums)))


if __name__ == "__main__":
    main()
