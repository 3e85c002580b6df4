#!/usr/bin/python3
"""Converting the benchmark's 512 x 512 x 512 16-bit multi-page TIFF (LUMETRA_BENCH_TIFF, made by
bench/make_bench_tiff.py) into a multi-resolution volume, two ways, each in a process of its own:
- Lumetra: "lumetra-cli run" (LUMETRA_CLI) writes a ".vxg" project, then opens it and prints it;
- without Lumetra: bench/jobs/zarr_pyramid.py reads the TIFF with tifffile and writes a zarr
  pyramid (2x2x2 mean per level, 64^3 chunks, LZ4 through numcodecs).
Prints the wall time and the peak resident memory of each process."""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(command, log):
    """Runs command; returns (wall seconds, peak resident bytes, exit status)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_maxrss * 1024, process.returncode


def size_of(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            total += os.path.getsize(os.path.join(folder, name))
    return total


def main():
    tiff = os.environ.get("LUMETRA_BENCH_TIFF")
    cli = os.environ.get("LUMETRA_CLI")
    if not tiff or not os.path.exists(tiff) or not cli or not os.path.exists(cli):
        print("conversion: LUMETRA_BENCH_TIFF or LUMETRA_CLI names no file; skipped")
        return
    work = os.path.join(os.path.dirname(os.path.abspath(tiff)), "conversion-bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    results = []
    with open(os.path.join(work, "log.txt"), "w") as log:
        jobs = [
            ("lumetra-cli run (.vxg project)", [cli, "run", tiff, "--output", os.path.join(work, "lumetra")],
             os.path.join(work, "lumetra")),
            ("tifffile + zarr pyramid (Python)",
             [sys.executable, os.path.join(HERE, "jobs", "zarr_pyramid.py"), tiff, os.path.join(work, "pyramid.zarr")],
             os.path.join(work, "pyramid.zarr")),
        ]
        for name, command, output in jobs:
            log.flush()
            seconds, peak, status = run(command, log)
            if status != 0:
                print("conversion: %s failed (exit %d); see %s" % (name, status, log.name))
                return
            results.append((name, seconds, peak, size_of(output)))

    print("Converting %s (%d MiB) into a multi-resolution volume:" % (os.path.basename(tiff), os.path.getsize(tiff) >> 20))
    for name, seconds, peak, written in results:
        print("  %-34s %7.2f s wall  %7.0f MiB peak memory  %6.0f MiB written" % (name, seconds, peak / 2**20,
                                                                               written / 2**20))
    ours, theirs = results[0], results[1]
    print("  Lumetra: %.2fx the speed, %.2fx the peak memory of the Python pyramid" % (theirs[1] / ours[1],
                                                                                  ours[2] / theirs[2]))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
