#!/usr/bin/python3
"""Storing and loading 2,000 surface meshes (about 1.9 million triangles), each way on the same
meshes:
- Lumetra: bench/jobs/mesh_store.cpp (LUMETRA_MESHSTORE_JOB): the mesh manager stores the new
  meshes of a mesh set into a metadata store (LZ4 records), then a fresh manager loads them back
  as a project open does until all are in the set (uploaded to the GPU); the set is then drawn;
- open3d: every mesh written as a binary PLY file, then every file read back.
Rounds alternate the two (A B A B ...); prints the medians, triangles per second and the ratios
beside the goal (at most open3d's time each way).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MESHES = 2000
RESOLUTION = 16  # open3d's sphere: 4 x 16 x 15 = 960 triangles
ROUNDS = 3
GOAL = 1.0  # at most open3d's time, each way


def make_meshes():
    import open3d as o3d
    rng = np.random.default_rng(12)
    sphere = o3d.geometry.TriangleMesh.create_sphere(1.0, RESOLUTION)
    base_v = np.asarray(sphere.vertices, dtype=np.float32)
    base_t = np.asarray(sphere.triangles, dtype=np.int32)
    meshes = []
    for _ in range(MESHES):
        scale = rng.uniform(0.5, 3.0, 3).astype(np.float32)
        offset = rng.uniform(0.0, 200.0, 3).astype(np.float32)
        meshes.append((base_v * scale + offset, base_t.copy()))
    return meshes


def write_job_input(meshes, path):
    with open(path, "wb") as out:
        out.write(np.int32(len(meshes)).tobytes())
        for v, t in meshes:
            out.write(np.array([len(v), len(t)], dtype=np.int32).tobytes())
            out.write(np.ascontiguousarray(v, dtype="<f4").tobytes())
            out.write(np.ascontiguousarray(t, dtype="<i4").tobytes())


def lumetra_round(job, path):
    resources = [os.path.join(HERE, "..", "resources")]
    result = subprocess.run([job, path] + resources, capture_output=True, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or "store_s" not in words:
        raise RuntimeError("the Lumetra job failed: %s %s" % (result.stdout.strip(), result.stderr.strip()[-2000:]))
    figures = {words[i]: words[i + 1] for i in range(0, len(words) - 1, 2)}
    return (float(figures["store_s"]), float(figures["load_s"]), float(figures["draw_ms"]),
            float(figures["covered"]))


def open3d_round(meshes, folder):
    import open3d as o3d
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    objects = [o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(v.astype(np.float64)),
                                         o3d.utility.Vector3iVector(t)) for v, t in meshes]
    for m in objects:
        m.compute_vertex_normals()
    paths = [os.path.join(folder, "mesh%d.ply" % i) for i in range(len(objects))]
    start = time.perf_counter()
    for m, p in zip(objects, paths):
        if not o3d.io.write_triangle_mesh(p, m, write_ascii=False, compressed=False):
            raise RuntimeError("open3d did not write " + p)
    write = time.perf_counter() - start
    start = time.perf_counter()
    triangles = 0
    for p in paths:
        triangles += len(o3d.io.read_triangle_mesh(p).triangles)
    read = time.perf_counter() - start
    for p in paths:
        os.remove(p)
    return write, read, triangles


def main():
    try:
        import open3d  # noqa: F401
    except ImportError:
        print("mesh store: open3d is not installed; skipped")
        return 0
    job = os.environ.get("LUMETRA_MESHSTORE_JOB")
    if not job or not os.path.exists(job):
        print("mesh store: LUMETRA_MESHSTORE_JOB names no program; skipped")
        return 0
    meshes = make_meshes()
    triangles = sum(len(t) for _, t in meshes)
    ours = {"store": [], "load": [], "draw": []}
    theirs = {"write": [], "read": []}
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "meshes.bin")
        write_job_input(meshes, path)
        for _ in range(ROUNDS):
            store, load, draw, covered = lumetra_round(job, path)
            ours["store"].append(store)
            ours["load"].append(load)
            ours["draw"].append(draw)
            write, read, read_triangles = open3d_round(meshes, folder)
            if read_triangles != triangles:
                raise RuntimeError("open3d read %d triangles of %d" % (read_triangles, triangles))
            theirs["write"].append(write)
            theirs["read"].append(read)
    m = {k: statistics.median(v) for k, v in {**ours, **theirs}.items()}
    print("mesh store: %d meshes, %d triangles, medians of %d rounds (A B alternating)" % (MESHES, triangles, ROUNDS))
    print("  Lumetra store into the metadata store: %.3f s  (%.2f M triangles/s)" %
          (m["store"], triangles / m["store"] / 1e6))
    print("  open3d write binary PLY files:         %.3f s  (%.2f M triangles/s)" %
          (m["write"], triangles / m["write"] / 1e6))
    print("  Lumetra load until all are in the set: %.3f s  (%.2f M triangles/s)" %
          (m["load"], triangles / m["load"] / 1e6))
    print("  open3d read binary PLY files:          %.3f s  (%.2f M triangles/s)" %
          (m["read"], triangles / m["read"] / 1e6))
    print("  Lumetra draw all meshes once:          %.2f ms (512 x 512, %.0f%% of the pixels covered)" %
          (m["draw"], covered * 100.0))
    print("  ratio store / open3d write time: %.2f; load / open3d read time: %.2f (goals: at most %.1f both)" %
          (m["store"] / m["write"], m["load"] / m["read"], GOAL))
    return 0


if __name__ == "__main__":
    sys.exit(main())
