#!/usr/bin/python3
"""Mesh files of about 2 M triangles (a subdivided sphere written by open3d as OBJ, converted by
assimp to binary FBX), in one run:
- Lumetra (the Python module in LUMETRA_PYTHON_DIR): ImportMeshOBJsSync of the OBJ and of the
  FBX into a project, then ExportMeshOBJs of the stored mesh as OBJ;
- open3d reading and writing the same OBJ; assimp importing it (`assimp info`, a process).
Prints triangles per second, the median of three rounds each, the OBJ import beside its goal (LUMETRA_BENCH_SPHERE_RESOLUTION
sets open3d's sphere resolution: 4 x r x (r - 1) triangles, 707 gives 2 M)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

OBJ_IMPORT_GOAL = 5.0  # M triangles per second


def median_rate(triangles, run, rounds=3):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return triangles / statistics.median(times)


def main():
    folder = os.environ.get("LUMETRA_PYTHON_DIR")
    if not folder or not os.path.isdir(folder):
        print("mesh files: LUMETRA_PYTHON_DIR names no folder; skipped")
        return
    sys.path.insert(0, folder)
    import numpy as np
    import open3d
    import lumetra

    with tempfile.TemporaryDirectory() as scratch:
        resolution = int(os.environ.get("LUMETRA_BENCH_SPHERE_RESOLUTION", "707"))
        sphere = open3d.geometry.TriangleMesh.create_sphere(radius=1.0, resolution=resolution)
        triangles = len(sphere.triangles)
        obj = os.path.join(scratch, "sphere.obj")
        fbx = os.path.join(scratch, "sphere.fbx")
        open3d.io.write_triangle_mesh(obj, sphere, write_vertex_normals=False, write_vertex_colors=False,
                                      write_triangle_uvs=False)
        subprocess.run(["assimp", "export", obj, fbx, "-ffbx"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

        project = lumetra.CreateProject(lumetra.path(scratch), "bench")
        project.Init(lumetra.UINT8, lumetra.SingleChannel, lumetra.ivec3(8, 8, 8), 1, 1)
        block = np.zeros((8, 8, 8), dtype=np.uint8)
        for node in range(9):
            project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
        project.FinilizeConversion()

        def export():
            assert project.ExportMeshOBJs("default", "sphere.obj", os.path.join(scratch, "out.obj"))
            while project.GetMeshIOPercentage() < 100.0:
                time.sleep(0.005)

        rates = [
            ("Lumetra OBJ import", median_rate(triangles, lambda: project.ImportMeshOBJsSync("default", [obj]))),
            ("Lumetra FBX import", median_rate(triangles, lambda: project.ImportMeshOBJsSync("default", [fbx]))),
            ("Lumetra OBJ export", median_rate(triangles, export)),
            ("open3d OBJ read", median_rate(triangles, lambda: open3d.io.read_triangle_mesh(obj))),
            ("open3d OBJ write", median_rate(triangles, lambda: open3d.io.write_triangle_mesh(
                os.path.join(scratch, "o3d.obj"), sphere, write_vertex_normals=False, write_vertex_colors=False,
                write_triangle_uvs=False))),
            ("assimp OBJ import", median_rate(triangles, lambda: subprocess.run(
                ["assimp", "info", obj], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))),
        ]
        project.Close()
        print("mesh files: %d triangles, median of 3 rounds" % triangles)
        for label, rate in rates:
            goal = " (goal: at least %.0f M triangles/s)" % OBJ_IMPORT_GOAL if label == "Lumetra OBJ import" else ""
            print("  %-20s %8.2f M triangles/s%s" % (label, rate / 1e6, goal))


if __name__ == "__main__":
    main()
