#!/usr/bin/python3
"""Judges meshes written by the meshing tests with libraries nobody here wrote; prints one
"key value" line per finding.

    mesh_oracle.py skimage VOLUME.u8 Z Y X MESH
        VOLUME.u8: voxels as uint8, x fastest (numpy [z, y, x]); MESH: MESH.vertices (float32 x, y, z
        per vertex) and MESH.triangles (int64 triples). Marches the volume with
        skimage.measure.marching_cubes at level 0.5 and compares, after our voxel-centre offset of
        +0.5 on every axis:
          - method "lorensen" (the classic tables): vertex sets and oriented triangle sets;
          - method "lewiner" (the default): its vertices on cube edges against ours (it adds cube
            centres in ambiguous cubes, which binary marching never makes).
        skimage's classic corner order differs from ours by a permutation of axes; the volume is
        handed over as [z, x, y], which makes its tables read like ours, and its faces wind the
        other way.
    mesh_oracle.py batch FILE
        Runs the checks listed in FILE, one per line: a name, then the arguments of one of the
        checks below, separated by tabs; every finding is printed as "name key value".
    mesh_oracle.py open3d MESH [REFERENCE]
        Topology of MESH with open3d; with REFERENCE, the distances between the two surfaces
        (from the vertices, edge midpoints and centroids of each to the other surface) and the same
        for open3d's own quadric decimation of REFERENCE to MESH's triangle count.
"""
import sys

import numpy as np


def load_mesh(prefix):
    vertices = np.fromfile(prefix + ".vertices", dtype=np.float32).reshape(-1, 3)
    triangles = np.fromfile(prefix + ".triangles", dtype=np.int64).reshape(-1, 3)
    return vertices, triangles


def oriented_triangles(vertices, triangles):
    """Each triangle as a tuple of three position tuples, rotated to start at the smallest."""
    out = []
    for tri in triangles:
        corners = [tuple(float(c) for c in vertices[i]) for i in tri]
        first = corners.index(min(corners))
        out.append(tuple(corners[first:] + corners[:first]))
    return sorted(out)


def skimage_check(emit, volume_path, shape, mesh_prefix):
    from skimage.measure import marching_cubes

    volume = np.fromfile(volume_path, dtype=np.uint8).reshape(shape).astype(np.float32)
    ours_v, ours_t = load_mesh(mesh_prefix)
    ours = set(map(tuple, ours_v.tolist()))

    swapped = np.ascontiguousarray(volume.transpose(0, 2, 1))  # [z, x, y]

    def to_ours(v):
        # skimage's coordinates are (z, x, y) indices; ours (x, y, z) with centres at +0.5.
        return np.stack([v[:, 1], v[:, 2], v[:, 0]], axis=1).astype(np.float32) + np.float32(0.5)

    v, f, _, _ = marching_cubes(swapped, 0.5, method="lorensen", allow_degenerate=False)
    v = to_ours(v)
    theirs = set(map(tuple, v.tolist()))
    emit("lorensen_vertices %d" % len(theirs))
    emit("ours_vertices %d" % len(ours))
    emit("lorensen_missing %d" % len(theirs - ours))
    emit("lorensen_extra %d" % len(ours - theirs))
    emit("lorensen_triangles %d" % len(f))
    emit("ours_triangles %d" % len(ours_t))
    same = oriented_triangles(v, f[:, ::-1]) == oriented_triangles(ours_v, ours_t)
    emit("lorensen_triangle_sets_equal %d" % int(same))

    v, f, _, _ = marching_cubes(volume, 0.5)
    fractional = (v != np.round(v)).sum(axis=1)  # 1 on a cube edge, 3 at a cube centre
    v = np.stack([v[:, 2], v[:, 1], v[:, 0]], axis=1).astype(np.float32) + np.float32(0.5)
    on_edges = set(map(tuple, v[fractional == 1].tolist()))
    emit("lewiner_cube_centres %d" % int((fractional == 3).sum()))
    emit("lewiner_edge_missing %d" % len(on_edges - ours))
    emit("lewiner_edge_extra %d" % len(ours - on_edges))


def areas(mesh, dtype=np.float64):
    v = np.asarray(mesh.vertices).astype(dtype)
    t = np.asarray(mesh.triangles)
    return np.linalg.norm(np.cross(v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]]), axis=1) / 2


def separated_in_plane(a, b):
    """For two triangles in one plane: True when an edge normal of either separates them."""
    n = np.cross(a[1] - a[0], a[2] - a[0])
    n /= np.linalg.norm(n)
    for tri in (a, b):
        for i in range(3):
            axis = np.cross(n, tri[(i + 1) % 3] - tri[i])
            pa, pb = a @ axis, b @ axis
            if pb.min() > pa.max() + 1e-9 or pa.min() > pb.max() + 1e-9:
                return True
    return False


def true_self_intersections(mesh):
    """open3d's self-intersection pairs, less those of two triangles in one plane (within 1e-5)
    that an edge of either separates: open3d's test reports such coplanar neighbours, which
    decimated marching-cubes surfaces (flat facets of the voxel staircase) have many of."""
    v = np.asarray(mesh.vertices)
    t = np.asarray(mesh.triangles)
    count = 0
    for i, j in np.asarray(mesh.get_self_intersecting_triangles()):
        a, b = v[t[i]], v[t[j]]
        n = np.cross(a[1] - a[0], a[2] - a[0])
        n /= np.linalg.norm(n)
        coplanar = np.abs((b - a[0]) @ n).max() < 1e-5
        if not (coplanar and separated_in_plane(a, b)):
            count += 1
    return count


def open3d_check(emit, mesh_prefix, reference_prefix):
    import open3d as o3d

    def to_o3d(prefix):
        vertices, triangles = load_mesh(prefix)
        mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices.astype(np.float64)),
                                         o3d.utility.Vector3iVector(triangles.astype(np.int32)))
        return mesh

    mesh = to_o3d(mesh_prefix)
    emit("watertight %d" % int(mesh.is_watertight()))
    emit("edge_manifold %d" % int(mesh.is_edge_manifold(allow_boundary_edges=False)))
    emit("vertex_manifold %d" % int(mesh.is_vertex_manifold()))
    emit("orientable %d" % int(mesh.is_orientable()))
    emit("self_intersections %d" % true_self_intersections(mesh))
    emit("zero_area_triangles %d" % int((areas(mesh, np.float32) == 0).sum()))
    vertices = len(mesh.vertices)
    triangles = len(mesh.triangles)
    edges = len(mesh.get_non_manifold_edges(allow_boundary_edges=True))  # 0 on a manifold
    t = np.asarray(mesh.triangles)
    undirected = {tuple(sorted(e)) for tri in t for e in ((tri[0], tri[1]), (tri[1], tri[2]), (tri[2], tri[0]))}
    emit("euler %d" % (vertices - len(undirected) + triangles))
    emit("non_manifold_edges %d" % edges)
    if mesh.is_watertight():
        emit("volume %.6f" % mesh.get_volume())
    emit("area %.6f" % mesh.get_surface_area())

    if reference_prefix:
        reference = to_o3d(reference_prefix)

        def surface_points(m):
            # Vertices, edge midpoints and triangle centroids: deterministic probes of a surface.
            v = np.asarray(m.vertices)
            t = np.asarray(m.triangles)
            mids = [(v[t[:, i]] + v[t[:, (i + 1) % 3]]) / 2 for i in range(3)]
            return np.concatenate([v, *mids, v[t].mean(axis=1)]).astype(np.float32)

        def to_surface(points, m):
            # Triangles without area (in the scene's single precision) add no surface, and
            # open3d's distance query aborts on them.
            t = np.asarray(m.triangles)[areas(m, np.float32) > 0].astype(np.uint32)
            scene = o3d.t.geometry.RaycastingScene()
            scene.add_triangles(o3d.core.Tensor(np.asarray(m.vertices).astype(np.float32)), o3d.core.Tensor(t))
            return scene.compute_distance(o3d.core.Tensor(points)).numpy()

        def distances(a, b):
            forth = to_surface(surface_points(a), b)
            back = to_surface(surface_points(b), a)
            return max(forth.max(), back.max()), max(forth.mean(), back.mean())

        worst, mean = distances(mesh, reference)
        emit("distance_max %.6f" % worst)
        emit("distance_mean %.6f" % mean)
        theirs = reference.simplify_quadric_decimation(target_number_of_triangles=triangles)
        emit("open3d_triangles %d" % len(theirs.triangles))
        emit("open3d_zero_area_triangles %d" % int((areas(theirs, np.float32) == 0).sum()))
        worst, mean = distances(theirs, reference)
        emit("open3d_distance_max %.6f" % worst)
        emit("open3d_distance_mean %.6f" % mean)


def run(emit, args):
    if args[0] == "skimage":
        skimage_check(emit, args[1], (int(args[2]), int(args[3]), int(args[4])), args[5])
    elif args[0] == "open3d":
        open3d_check(emit, args[1], args[2] if len(args) > 2 else None)
    else:
        sys.exit("unknown check " + args[0])


def main():
    if sys.argv[1] != "batch":
        run(print, sys.argv[1:])
        return
    with open(sys.argv[2]) as jobs:
        for line in jobs:
            fields = line.rstrip("\n").split("\t")
            if len(fields) > 1:
                run(lambda text, name=fields[0]: print("%s %s" % (name, text)), fields[1:])


if __name__ == "__main__":
    main()
