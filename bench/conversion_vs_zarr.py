#!/usr/bin/python3
"""Converting the benchmark's 16-bit multi-page TIFFs (made by bench/make_bench_tiff.py: 24
Gaussian blobs over noise) into a multi-resolution volume, two ways, each in a process of its own:
- Lumetra: "lumetra-cli run" (LUMETRA_CLI) writes a ".vxg" project, then opens it and prints it;
- without Lumetra: bench/jobs/zarr_pyramid.py reads the TIFF with tifffile and writes a zarr
  pyramid (2x2x2 mean per level, 64^3 chunks, LZ4 through numcodecs).
Volumes: LUMETRA_BENCH_TIFF (512 x 512 x 512) and, when set, LUMETRA_BENCH_TIFF_LARGE
(2048 x 2048 x 512, 4 GiB: more than the conversion's memory budget). The two run in turn,
several times each; the figures are medians: wall time, cpu time (user + system) with its ratio
to the wall time, peak resident memory, and for Lumetra its memory budget and MB/s of voxels.
Outputs are removed after every run, so disk use stays at one output at a time."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, log):
    """Runs command; returns (wall seconds, cpu seconds, peak resident bytes, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status)


def budget_of(log_path):
    """The conversion budget the last "lumetra-cli run" in the log printed, in bytes."""
    units = {"B": 1, "KiB": 2**10, "MiB": 2**20, "GiB": 2**30, "TiB": 2**40}
    found = None
    with open(log_path) as log:
        for line in log:
            # "Memory      160.0 MiB at most held by the conversion (its budget: 263.8 MiB); ..."
            match = re.search(r"\(its budget: ([\d.]+) (\w+)\)", line)
            if match:
                found = float(match.group(1)) * units[match.group(2)]
    return found


def measure(label, tiff, cli, work, runs):
    import numpy as np
    import tifffile
    with tifffile.TiffFile(tiff) as tif:
        voxels = int(np.prod(tif.series[0].shape)) * tif.series[0].dtype.itemsize
    log_path = os.path.join(work, "log.txt")
    ours, theirs, budgets = [], [], []
    with open(log_path, "a") as log:
        for _ in range(runs):
            for name, command, output, results in (
                ("lumetra-cli run", [cli, "run", "--no-picture", tiff, "--output", os.path.join(work, "lumetra")],
                 os.path.join(work, "lumetra"), ours),
                ("tifffile + zarr", [sys.executable, os.path.join(HERE, "jobs", "zarr_pyramid.py"), tiff,
                                     os.path.join(work, "pyramid.zarr")], os.path.join(work, "pyramid.zarr"), theirs)):
                log.flush()
                wall, cpu, peak, status = run(command, log)
                log.flush()
                shutil.rmtree(output, ignore_errors=True)
                if status != 0:
                    print("conversion: %s failed on %s (exit %d); see %s" % (name, tiff, status, log_path))
                    return False
                results.append((wall, cpu, peak))
                if results is ours:
                    budgets.append(budget_of(log_path))

    def median(results, i):
        return statistics.median(r[i] for r in results)

    print("%s (%s, %d MiB), medians of %d runs:" % (label, os.path.basename(tiff), voxels >> 20, runs))
    for name, results in (("lumetra-cli run", ours), ("tifffile + zarr (Python)", theirs)):
        wall, cpu, peak = median(results, 0), median(results, 1), median(results, 2)
        print("  %-26s %7.2f s wall %7.2f s cpu (%.1f cores) %7.0f MiB peak %7.0f MB/s" %
              (name, wall, cpu, cpu / wall, peak / 2**20, voxels / 1e6 / wall))
    budget = statistics.median(b for b in budgets if b) if any(budgets) else float("nan")
    print("  Lumetra: %.2fx the speed, %.2fx the peak memory of the Python pyramid; memory budget %.0f MiB" %
          (median(theirs, 0) / median(ours, 0), median(ours, 2) / median(theirs, 2), budget / 2**20))
    return True


def main():
    cli = os.environ.get("LUMETRA_CLI")
    volumes = [("512 x 512 x 512", os.environ.get("LUMETRA_BENCH_TIFF"), 5),
               ("2048 x 2048 x 512", os.environ.get("LUMETRA_BENCH_TIFF_LARGE"), 3)]
    if not cli or not os.path.exists(cli):
        print("conversion: LUMETRA_CLI names no file; skipped")
        return
    for label, tiff, runs in volumes:
        if not tiff or not os.path.exists(tiff):
            print("conversion: no %s TIFF (LUMETRA_BENCH_TIFF, LUMETRA_BENCH_TIFF_LARGE); skipped" % label)
            continue
        work = os.path.join(os.path.dirname(os.path.abspath(tiff)), "conversion-bench")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        ok = measure(label, tiff, cli, work, runs)
        if ok:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
