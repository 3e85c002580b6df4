#!/usr/bin/python3
"""The binary delta of the multi-user state (DeltaDiff, DeltaPatch) beside xdelta3 on the same
files, in one run:
- the 7845-byte state block with 1% of its bytes changed at scattered places;
- a 4 MiB item file with 1% of its bytes changed at scattered places;
- the same item file with ten changed bytes (a typical step between two world-state versions).
Ours runs in bench/jobs/delta_pair.cpp (LUMETRA_DELTA_JOB): median of several passes, timed inside
the process, and the whole process timed from here like xdelta3's. xdelta3 runs as the command
(encode with -e -s OLD NEW PATCH, decode with -d -s OLD PATCH OUT), timed as a whole process: its
figures include the start of a process (a few milliseconds), which dominates the small block.
Prints MB/s (10^6 bytes of new data per second), the patch sizes and, beside xdelta3, the ratios of
the patch sizes and of the diff times (ours in the process and as a whole process per pass, to
xdelta3's whole encode) with the goals of the 4 MiB file with 1% of its bytes changed (a patch at
most twice xdelta3's, a diff faster than xdelta3's)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

RUNS = 7
GOALS = (2.0, 1.0)  # patch bytes / xdelta3's at most, diff time / xdelta3's below


def block_pair(rng):
    """A state block as a session fills it: matrices and ids at the front, per-user values, the
    rest zero; then 1% of its bytes (78) changed."""
    old = np.zeros(7845, dtype=np.uint8)
    old[4:132] = rng.integers(0, 256, 128)
    old[296:296 + 64 * 4] = rng.integers(0, 256, 256)   # four users' heads
    old[2344:2344 + 64 * 4] = rng.integers(0, 256, 256)  # and hands
    old[6440:6560] = rng.integers(0, 256, 120)
    new = old.copy()
    changed = rng.choice(old.size, old.size // 100, replace=False)
    new[changed] = (new[changed] + rng.integers(1, 256, changed.size)) % 256
    return old.tobytes(), new.tobytes()


def item_pair(rng, edits):
    """4 MiB of item records (counting points: three float32 and two int32, 20 bytes each), then
    the given number of bytes changed at scattered places."""
    count = (4 << 20) // 20
    records = np.zeros(count, dtype=[("p", "<f4", 3), ("c", "<i4"), ("u", "<i4")])
    records["p"] = rng.uniform(0, 512, (count, 3)).astype(np.float32)
    records["c"] = rng.integers(0, 8, count)
    records["u"] = np.arange(count)
    old = np.frombuffer(records.tobytes(), dtype=np.uint8)
    new = old.copy()
    changed = rng.choice(old.size, edits, replace=False)
    new[changed] = (new[changed] + rng.integers(1, 256, changed.size)) % 256
    return old.tobytes(), new.tobytes()


def rate(mb, seconds):
    return "%.2f (%.3f)" % (mb / seconds, seconds * 1e3)


def median_process(command):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def ours(job, old, new):
    start = time.perf_counter()
    out = subprocess.run([job, old, new, str(RUNS)], check=True, capture_output=True, text=True).stdout
    process = (time.perf_counter() - start) / RUNS
    values = dict((k, float(v)) for k, v in (line.split() for line in out.splitlines()))
    return values, process


def main():
    job = os.environ.get("LUMETRA_DELTA_JOB")
    if not job or not os.path.exists(job):
        print("delta: LUMETRA_DELTA_JOB names no program; skipped")
        return
    xdelta = subprocess.run(["sh", "-c", "command -v xdelta3"], capture_output=True, text=True).stdout.strip()
    rng = np.random.default_rng(60)
    goal_case = "4 MiB item file, 1% scattered edits"
    cases = [("state block, 1% scattered edits", block_pair(rng)),
             (goal_case, item_pair(rng, (4 << 20) // 100)),
             ("4 MiB item file, 10 scattered edits", item_pair(rng, 10))]
    with tempfile.TemporaryDirectory() as scratch:
        print("%-38s %-9s %18s %18s %12s" % ("case", "coder", "diff MB/s (ms)", "patch MB/s (ms)", "patch bytes"))
        for name, (old_bytes, new_bytes) in cases:
            old, new = os.path.join(scratch, "old"), os.path.join(scratch, "new")
            patch, out = os.path.join(scratch, "patch"), os.path.join(scratch, "out")
            open(old, "wb").write(old_bytes)
            open(new, "wb").write(new_bytes)
            mb = len(new_bytes) / 1e6
            values, process = ours(job, old, new)
            form = " (literal)" if values["literal"] else ""
            print("%-38s %-9s %18s %18s %12d%s" % (name, "Lumetra", rate(mb, values["diff_seconds"]),
                                                       rate(mb, values["patch_seconds"]), values["patch_bytes"], form))
            print("%-38s %-9s whole process, per pass (start and file reads included): %.1f ms" % ("", "", process * 1e3))
            if not xdelta:
                print("%-38s %-9s skipped: xdelta3 is not installed" % ("", "xdelta3"))
                continue
            encode = median_process([xdelta, "-e", "-f", "-s", old, new, patch])
            size = os.path.getsize(patch)
            decode = median_process([xdelta, "-d", "-f", "-s", old, patch, out])
            assert open(out, "rb").read() == new_bytes
            print("%-38s %-9s %18s %18s %12d  (whole processes)" % ("", "xdelta3", rate(mb, encode),
                                                                          rate(mb, decode), size))
            goals = (" (goals: at most %.0f; below %.0f)" % GOALS) if name == goal_case else ""
            print("%-38s %-9s patch bytes %.2f of xdelta3's; diff time %.3f of xdelta3's (whole process per pass: "
                  "%.3f)%s" % ("", "ratios", values["patch_bytes"] / size, values["diff_seconds"] / encode,
                               process / encode, goals))


if __name__ == "__main__":
    sys.exit(main())
