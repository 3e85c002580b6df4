#!/usr/bin/python3
"""Meshing every object of a 256^3 16-bit label volume with a few thousand objects, each way in
a process of its own on the same volume file:
- Lumetra: bench/jobs/mesh_labels.cpp (LUMETRA_MESH_JOB): blocks of 64^3 marched on the thread
  pool, then one welded mesh per label; with all hardware threads and with one;
- scikit-image: bench/jobs/skimage_labels.py, marching_cubes per object on its find_objects box,
  and (for scale) one call over the whole foreground.
Prints triangles per second of meshing (reading the volume aside), and the peak resident memory
and the page faults of each process (each new page of output costs one; on a loaded virtual
machine they can dominate both sides)."""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 256
OBJECTS = 3000


def make_volume(path):
    """Labels 1..OBJECTS: ellipsoids with radii 2..7 voxels at random places and orientations
    (axis-aligned), away from the volume's faces; later objects cover earlier ones."""
    rng = np.random.default_rng(7)
    volume = np.zeros((SIDE, SIDE, SIDE), dtype=np.uint16)
    for label in range(1, OBJECTS + 1):
        radii = rng.uniform(2.0, 7.0, 3)
        centre = rng.uniform(radii.max() + 2, SIDE - radii.max() - 2, 3)
        lo = np.floor(centre - radii).astype(int)
        hi = np.ceil(centre + radii).astype(int) + 1
        z, y, x = np.ogrid[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]]
        inside = (((z + 0.5 - centre[0]) / radii[0]) ** 2 + ((y + 0.5 - centre[1]) / radii[1]) ** 2 +
                  ((x + 0.5 - centre[2]) / radii[2]) ** 2) <= 1.0
        volume[lo[0]:hi[0], lo[1]:hi[1], lo[2]:hi[2]][inside] = label
    volume.tofile(path)
    return int(len(np.unique(volume)) - 1), float((volume != 0).mean())


def run_measured(command):
    """Runs command with its output in a pipe; returns (values, wall seconds, peak bytes)."""
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if process.returncode != 0:
            raise RuntimeError("%s failed (exit %d): %s" % (command[0], process.returncode,
                                                           err.read().decode(errors="replace")))
        values = {}
        for line in out.read().decode().splitlines():
            key, _, value = line.partition(" ")
            values[key] = float(value)
    return values, seconds, usage.ru_maxrss * 1024, usage.ru_minflt


def main():
    job = os.environ.get("LUMETRA_MESH_JOB")
    if not job or not os.path.exists(job):
        print("marching cubes: LUMETRA_MESH_JOB names no program; skipped")
        return
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "labels-%d.u16" % SIDE)
        labels, fill = make_volume(path)
        size = [str(SIDE)] * 3
        threads = os.cpu_count() or 1
        rows = []
        for count in (threads, 1):
            values, wall, peak, faults = run_measured([job, path, *size, str(count)])
            rows.append(("Lumetra blocks + merge, %d thread%s" % (count, "s" if count > 1 else ""),
                         values["triangles"], values["march_seconds"] + values["merge_seconds"], peak, faults,
                         "march %.2f s + merge %.2f s, %d blocks of 64^3, at most %d in flight" %
                         (values["march_seconds"], values["merge_seconds"], values["blocks"],
                          values["peak_blocks_in_flight"])))
        script = os.path.join(HERE, "jobs", "skimage_labels.py")
        for mode, name in (("per-object", "skimage per object, 1 thread"),
                           ("foreground", "skimage whole foreground, 1 thread")):
            values, wall, peak, faults = run_measured([sys.executable, script, path, *size, mode])
            rows.append((name, values["triangles"], values["seconds"], peak, faults,
                         "%d mesh%s" % (values["objects"], "es" if values["objects"] != 1 else "")))

    print("Meshing a %d^3 16-bit label volume with %d objects (%.1f %% of the voxels):" % (SIDE, labels, fill * 100))
    for name, triangles, seconds, peak, faults, note in rows:
        print("  %-36s %8d triangles %6.2f s %6.2f Mtri/s %5.0f MiB peak %6d page faults  (%s)" %
              (name, triangles, seconds, triangles / seconds / 1e6, peak / 2**20, faults, note))
    ours, mine1, theirs = rows[0], rows[1], rows[2]
    print("  Lumetra per label: %.1fx (%d threads) and %.1fx (1 thread) the triangles per second of skimage per object"
          % ((ours[1] / ours[2]) / (theirs[1] / theirs[2]), threads, (mine1[1] / mine1[2]) / (theirs[1] / theirs[2])))


if __name__ == "__main__":
    main()
