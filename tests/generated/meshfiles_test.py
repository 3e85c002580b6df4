# Mesh files through the Project rows: a cube written by assimp as binary FBX, ASCII FBX, OBJ and
# STEP imported with ImportMeshOBJsSync (12 triangles each, read back from the store with
# python3-plyvel and python3-lz4), then exported with ExportMeshOBJs while the progress is polled,
# and the exported OBJ files read back by open3d and `assimp info`; an open3d sphere stored corner
# for corner as open3d reads it; FBX layers without data, and refused files whose exception
# names the file and the reader's reason.
import os
import re
import struct
import subprocess
import sys
import time

import lz4.block
import numpy as np
import plyvel
import pytest

import lumetra

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "libs", "openfbx"))
from fbx_fixtures import Arr, Node, Typed, fbx_bytes  # noqa: E402

BLOCK = (8, 8, 4)
CUBE = """v 0 0 0
v 2 0 0
v 2 3 0
v 0 3 0
v 0 0 4
v 2 0 4
v 2 3 4
v 0 3 4
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 2 3 7 6
f 3 4 8 7
f 4 1 5 8
"""


def P(text):
    return lumetra.path(str(text))


@pytest.fixture
def written(tmp_path):
    """The folder of a small complete project "proj" (closed again)."""
    project = lumetra.CreateProject(P(tmp_path), "proj")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(*BLOCK), 1, 1)
    for node in range(9):
        block = np.zeros(BLOCK[::-1], dtype=np.uint16)
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    return tmp_path / "proj"


def stored_mesh(folder, name):
    """(vertex count, triangle count, positions) of a stored mesh, decoded by hand."""
    db = plyvel.DB(str(folder / ".proj_meta"))
    try:
        meta = db.get(b"default::meshMeta::" + name.encode())
        value = db.get(b"default::meshes::" + name.encode())
    finally:
        db.close()
    assert meta is not None and value is not None, name
    vertices, triangles = struct.unpack("<ii", meta)
    n = struct.unpack_from("<i", value)[0]
    vertex_bytes, words = struct.unpack_from("<ii", value, 4 + n)
    raw = lz4.block.decompress(value[4:4 + n], uncompressed_size=vertex_bytes)
    floats = np.frombuffer(raw, dtype="<f4").reshape(-1, words)[:, :3]
    return vertices, triangles, floats


def run_open3d(script, *args):
    """The standard output of a Python script using open3d, run in a process of its own (open3d's
    bindings keep allocations the sanitizer runtime would report) with args as its arguments."""
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    return subprocess.run(["/usr/bin/python3", "-c", script, *map(str, args)], check=True, capture_output=True,
                          text=True, env=env).stdout


def open3d_read(paths):
    """(triangles, min bound, max bound) of each OBJ file as open3d reads it, all read by one
    process."""
    script = ("import sys, open3d\nfor path in sys.argv[1:]:\n"
              "    m = open3d.io.read_triangle_mesh(path)\n"
              "    print(len(m.triangles), *m.get_min_bound(), *m.get_max_bound())")
    lines = run_open3d(script, *paths).splitlines()
    assert len(lines) == len(paths), lines
    read = []
    for line in lines:
        out = line.split()
        read.append((int(out[0]), [float(v) for v in out[1:4]], [float(v) for v in out[4:7]]))
    return read


def wait_done(project, count):
    deadline = time.monotonic() + 120
    while project.GetMeshIOPercentage() < 100.0 or project.GetMeshIOItemizedProgress()[0] != count:
        assert time.monotonic() < deadline, "the mesh job did not end"
        time.sleep(0.01)


def test_cube_from_assimp_in_four_formats(written, tmp_path):
    source = tmp_path / "cube.obj"
    source.write_text(CUBE)
    files = {"cube_bin.fbx": "fbx", "cube_ascii.fbx": "fbxa", "cube_out.obj": "obj", "cube.stp": "stp"}
    for name, fmt in files.items():
        subprocess.run(["assimp", "export", str(source), str(tmp_path / name), "-f" + fmt], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    project = lumetra.OpenProject(P(written))
    assert project.ImportMeshOBJsSync("default", [tmp_path / n for n in files]) is True
    assert project.GetMeshIOItemizedProgress()[0] == 4
    assert project.GetMeshIOName() == "cube.stp"
    project.Close()
    for name in files:
        vertices, triangles, positions = stored_mesh(written, name)
        assert triangles == 12, name
        lo, hi = positions.min(axis=0), positions.max(axis=0)
        # No loader converts units or axes: the STEP reader gives the model in millimetres, and
        # assimp's STEP file declares its unit as one millimetre.
        np.testing.assert_allclose(lo, [0, 0, 0], atol=1e-5, err_msg=name)
        np.testing.assert_allclose(hi, [2, 3, 4], atol=1e-5, err_msg=name)
    # A missing file: the job goes on, and the call raises for the file that is not there.
    project = lumetra.OpenProject(P(written))
    with pytest.raises(FileNotFoundError) as missing:
        project.ImportMeshOBJsSync("default", [tmp_path / "missing.obj", tmp_path / "cube_out.obj"])
    assert missing.value.filename == str(tmp_path / "missing.obj")

    # Export as OBJ on the project's file thread, polled from here.
    names = "\r\n".join(files)
    outputs = "\r\n".join(str(tmp_path / ("exported_%d.txt" % i)) for i in range(4))
    assert project.ExportMeshOBJs("default", names, outputs) is True
    wait_done(project, 4)
    exported = [tmp_path / ("exported_%d.obj" % i) for i in range(len(files))]
    for name, out, (triangles, lo, hi) in zip(files, exported, open3d_read(exported)):
        assert triangles == 12, name
        np.testing.assert_allclose(lo, [0, 0, 0], atol=1e-5)
        np.testing.assert_allclose(hi, [2, 3, 4], atol=1e-5)
        info = subprocess.run(["assimp", "info", str(out)], check=True, capture_output=True, text=True).stdout
        assert any(line.split() == ["Faces:", "12"] for line in info.splitlines()), info

    # An unknown experiment: refused before any job starts.
    with pytest.raises(RuntimeError, match="^ExportMeshOBJs failed: Specified dbAccessor directory does not exist"):
        project.ExportMeshOBJs("nonexistent", names, outputs)
    project.CancelMeshIO()


def test_async_import_and_cancel(written, tmp_path):
    paths = []
    for i in range(3):
        path = tmp_path / ("m%d.OBJ" % i)
        path.write_text(CUBE)
        paths.append(str(path))
    project = lumetra.OpenProject(P(written))
    assert project.GetMeshIOPercentage() == 0.0
    assert project.ImportMeshOBJs("default", "\r\n".join(paths)) is True
    wait_done(project, 3)
    assert project.GetMeshIOName() == "m2.OBJ"
    project.Close()
    for i in range(3):
        assert stored_mesh(written, "m%d.OBJ" % i)[1] == 12


def stored_arrays(folder, name):
    """(vertex words (vertices x words per vertex, uint32), triangles (x 3 indices)) of a stored
    mesh, its vertex and index arrays decoded by hand (python3-lz4) from the record's documented
    layout."""
    db = plyvel.DB(str(folder / ".proj_meta"))
    try:
        value = db.get(b"default::meshes::" + name.encode())
    finally:
        db.close()
    assert value is not None, name
    n = struct.unpack_from("<i", value)[0]
    vertex_bytes, words = struct.unpack_from("<ii", value, 4 + n)
    vertices = np.frombuffer(lz4.block.decompress(value[4:4 + n], uncompressed_size=vertex_bytes), dtype="<u4")
    at = 12 + n
    m = struct.unpack_from("<i", value, at)[0]
    index_bytes, bytes_per_index = struct.unpack_from("<ii", value, at + 4 + m)
    raw = lz4.block.decompress(value[at + 4:at + 4 + m], uncompressed_size=index_bytes)
    indices = np.frombuffer(raw, dtype="<u2" if bytes_per_index == 2 else "<u4")
    return vertices.reshape(-1, words), indices.reshape(-1, 3)


def stored_triangles(folder, name):
    """The corner positions (triangles x 3 x 3) of a stored mesh."""
    words, triangles = stored_arrays(folder, name)
    return words[:, :3].copy().view("<f4")[triangles]


def test_obj_sphere_from_open3d_stored_corner_for_corner(written, tmp_path):
    """A sphere of 269,360 triangles written by open3d (its arrays span several pieces of the
    compression) is stored with every triangle's corners in order: exactly as Python reads the
    file's "v" and "f" lines (the nearest float32 to each number), and within one unit in the
    last place of open3d's reading of the file (about 8% of its coordinates are one unit off)."""
    source, expected = tmp_path / "sphere.obj", tmp_path / "corners.npy"
    script = ("import sys, numpy as np, open3d\n"
              "m = open3d.geometry.TriangleMesh.create_sphere(radius=2.0, resolution=260)\n"
              "open3d.io.write_triangle_mesh(sys.argv[1], m, write_vertex_normals=False, write_vertex_colors=False,"
              " write_triangle_uvs=False)\n"
              "r = open3d.io.read_triangle_mesh(sys.argv[1])\n"
              "np.save(sys.argv[2], np.asarray(r.vertices, dtype=np.float32)[np.asarray(r.triangles)])\n")
    run_open3d(script, source, expected)
    # numpy parses the numbers of the "v" and "f" lines (each doubles' nearest, then float32's),
    # three on each line.
    lines = source.read_text().splitlines()
    v = [line[2:] for line in lines if line.startswith("v ")]
    f = [line[2:] for line in lines if line.startswith("f ")]
    vertices = np.fromstring(" ".join(v), dtype=np.float64, sep=" ").astype(np.float32).reshape(len(v), 3)
    faces = np.fromstring(" ".join(f), dtype=np.int64, sep=" ").reshape(len(f), 3) - 1
    project = lumetra.OpenProject(P(written))
    assert project.ImportMeshOBJsSync("default", [source]) is True
    project.Close()
    corners = stored_triangles(written, "sphere.obj")
    assert corners.shape == (269360, 3, 3)
    np.testing.assert_array_equal(corners, vertices[faces])
    np.testing.assert_array_max_ulp(corners, np.load(expected), maxulp=1)


def test_obj_normals_texture_coordinates_colours_and_negative_indices_as_open3d_reads_them(written, tmp_path):
    """open3d writes a torus with normals and colours (0 to 1) and a box with normals and
    per-corner texture coordinates; a hand-written file names its corners by negative indices in
    the "v/vt/vn" and "v//vn" forms, with CRLF line ends and no final line break. Each is stored
    with every triangle's corners, colours and texture coordinates as open3d reads the file:
    positions within one unit in the last place, colours floor(255 x c), texture coordinates
    exactly; exported again as OBJ, open3d reads the stored triangle corners back."""
    lines = []
    for k in range(300):
        lines += ["v %d %.3f %d" % (k, k % 7 * 0.25, k % 5), "v %d 2 1" % (k + 1), "v %d 4 %d" % (k, k % 2),
                  "vt %.4f %.4f" % (k / 300, 1 - k / 300), "vn 0 0 1",
                  "f -3/-1/-1 -2/-1/-1 -1/-1/-1", "f %d//1 -2//1 -1//1" % (3 * k + 1)]
    (tmp_path / "negative.obj").write_bytes("\r\n".join(lines).encode())
    script = ("import sys, numpy as np, open3d\n"
              "out = sys.argv[1]\n"
              "t = open3d.geometry.TriangleMesh.create_torus()\n"
              "t.compute_vertex_normals()\n"
              "t.vertex_colors = open3d.utility.Vector3dVector(np.random.default_rng(1).random((len(t.vertices), 3)))\n"
              "open3d.io.write_triangle_mesh(out + '/torus.obj', t, write_vertex_normals=True, write_vertex_colors=True)\n"
              "b = open3d.geometry.TriangleMesh.create_box(1.0, 2.0, 0.5)\n"
              "b.compute_vertex_normals()\n"
              "b.triangle_uvs = open3d.utility.Vector2dVector(np.random.default_rng(2).random((36, 2)))\n"
              "open3d.io.write_triangle_mesh(out + '/box.obj', b, write_vertex_normals=True, write_triangle_uvs=True)\n"
              "for name in ('torus', 'box', 'negative'):\n"
              "    m = open3d.io.read_triangle_mesh(out + '/' + name + '.obj')\n"
              "    v, f = np.asarray(m.vertices, dtype=np.float32), np.asarray(m.triangles)\n"
              "    c = np.floor(np.asarray(m.vertex_colors) * 255.0)[f] if m.has_vertex_colors() else np.zeros(0)\n"
              "    np.savez(out + '/' + name + '.npz', corners=v[f], colours=c,\n"
              "             uvs=np.asarray(m.triangle_uvs, dtype=np.float32).reshape(-1, 3, 2))\n")
    run_open3d(script, tmp_path)
    project = lumetra.OpenProject(P(written))
    names = ("torus.obj", "box.obj", "negative.obj")
    assert project.ImportMeshOBJsSync("default", [tmp_path / n for n in names]) is True
    # Exported again as OBJ, read back by open3d: the same triangle corners, to the six decimals
    # the export writes.
    exports = [tmp_path / ("exported_" + n) for n in names]
    assert project.ExportMeshOBJs("default", "\r\n".join(names), "\r\n".join(map(str, exports))) is True
    wait_done(project, len(names))
    project.Close()
    run_open3d("import sys, numpy as np, open3d\n"
               "for path in sys.argv[1:]:\n"
               "    m = open3d.io.read_triangle_mesh(path)\n"
               "    np.savez(path + '.npz', vertices=np.asarray(m.vertices), triangles=np.asarray(m.triangles))\n",
               *exports)
    for name, export in zip(names, exports):
        words, triangles = stored_arrays(written, name)
        back = np.load(str(export) + ".npz")
        # (open3d joins the vertices of equal positions that the box's texture coordinates split.)
        np.testing.assert_allclose(back["vertices"][back["triangles"]], words[:, :3].copy().view("<f4")[triangles],
                                   rtol=0, atol=1e-6)
    for name in names:
        expected = np.load(tmp_path / name.replace(".obj", ".npz"))
        words, triangles = stored_arrays(written, name)
        corners = words[:, :3].copy().view("<f4")[triangles]
        assert corners.shape == expected["corners"].shape and len(corners) > 0, name
        np.testing.assert_array_max_ulp(corners, expected["corners"], maxulp=1)
        if name == "torus.obj":  # position, normal, colour words
            assert words.shape[1] == 5
            colour = words[:, 4]
            rgb = np.stack([colour & 255, colour >> 8 & 255, colour >> 16 & 255], axis=1)[triangles]
            np.testing.assert_array_equal(rgb, expected["colours"])
        elif name == "box.obj":  # position, normal, u, v words
            assert words.shape[1] == 6
            np.testing.assert_array_equal(words[:, 4:6].copy().view("<f4")[triangles], expected["uvs"])
        else:
            assert words.shape[1] == 4 and len(corners) == 600


@pytest.mark.parametrize("text, reason", [
    ("v 0 0 0\nv 1 0 0\nv 0 1", "a vertex needs three numbers \\(x, y and z\\), line 3"),
    ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2", "a face needs at least three corners, line 5"),
    ("v 0 0 0\nv 1,5 0 0\nv 0 1 0\nf 1 2 3\n", "a vertex needs three numbers \\(x, y and z\\), line 2"),
    ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "a face names vertex 4 of the 3 the file has, line 4"),
    ("v 0 0 0\nv 1 0 0\nv 0 1 0\n", "it holds no faces"),
])
def test_damaged_obj_files_are_refused_with_the_reason(written, tmp_path, text, reason):
    """A file cut short, a number that is not one, an index out of range and a file without
    faces: the call raises with the reason and the line, and nothing is stored."""
    (tmp_path / "damaged.obj").write_text(text)
    project = lumetra.OpenProject(P(written))
    with pytest.raises(RuntimeError, match="^ImportMeshOBJsSync failed: OBJ file damaged.obj is not imported: " + reason):
        project.ImportMeshOBJsSync("default", [tmp_path / "damaged.obj"])
    assert "damaged.obj" not in dict(project.GetMeshNamesAndSizes("default"))
    project.Close()


def test_ngmesh_written_with_struct_and_files_the_import_does_not_read(written, tmp_path):
    """An ngmesh file laid out with Python's struct (int32 vertex count, float32 vertices, int32
    triangle indices; the import scales by 0.125): its two triangles stored. A PLY file, and the
    same bytes named .ngmesh, are refused with the reason and add nothing."""
    vertices = [(0, 0, 0), (8, 0, 0), (8, 16, 0), (0, 16, 24)]
    data = struct.pack("<i", len(vertices)) + b"".join(struct.pack("<3f", *v) for v in vertices)
    data += struct.pack("<6i", 0, 1, 2, 0, 2, 3)
    (tmp_path / "square.ng").write_bytes(data)
    (tmp_path / "legacy.ngmesh").write_bytes(data)
    (tmp_path / "cube.ply").write_text("ply\nformat ascii 1.0\nelement vertex 0\nend_header\n")
    project = lumetra.OpenProject(P(written))
    assert project.ImportMeshOBJsSync("default", [tmp_path / "square.ng"]) is True
    for name in ("legacy.ngmesh", "cube.ply"):
        with pytest.raises(RuntimeError, match="^ImportMeshOBJsSync failed: Mesh file .*" + name.replace(".", "\\.") +
                                               " is not imported: the mesh import reads FBX \\(.fbx\\), OBJ \\(.obj\\), "
                                               "ngmesh \\(.ng\\) and STEP \\(.stp, .step\\) files"):
            project.ImportMeshOBJsSync("default", [tmp_path / name])
    assert sorted(project.GetMeshNamesAndSizes("default").keys()) == ["square.ng"]
    project.Close()
    count, triangles, positions = stored_mesh(written, "square.ng")
    assert (count, triangles) == (4, 2)
    np.testing.assert_array_equal(np.sort(positions, axis=0), np.sort(np.array(vertices, np.float32) * 0.125, axis=0))


def assimp_faces(path):
    info = subprocess.run(["assimp", "info", str(path)], check=True, capture_output=True, text=True).stdout
    faces = [line.split()[1] for line in info.splitlines() if line.split()[:1] == ["Faces:"]]
    assert faces, info
    return int(faces[0])


def test_fbx_uv_layer_without_data_imports_untextured_as_assimp_reads_it(written, tmp_path):
    """assimp's ASCII FBX of a textured cube, its UV layer turned into the form some exporters
    write (by control point, direct, and no "UV" child): the layer carries nothing, and the cube
    imports with the 12 triangles `assimp info` counts, untextured (position and normal words)."""
    source = tmp_path / "cube.obj"
    source.write_text(CUBE.replace("f ", "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf ", 1)
                      .replace("f 1 4 3 2", "f 1/1 4/4 3/3 2/2"))
    subprocess.run(["assimp", "export", str(source), str(tmp_path / "full.fbx"), "-ffbxa"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = (tmp_path / "full.fbx").read_text()
    start = text.index("\t\tLayerElementUV: 0 {")
    end = text.index("\n\t\t}\n", start)
    layer = re.sub(r"\n\t\t\tUV(Index)?: \*\d+ \{\n[^}]*\} ?", "", text[start:end])
    assert "UV:" in text[start:end] and "UV" not in layer.replace("LayerElementUV", "")
    layer = layer.replace('"ByPolygonVertex"', '"ByVertice"').replace('"IndexToDirect"', '"Direct"')
    (tmp_path / "nouv.fbx").write_text(text[:start] + layer + text[end:])
    assert assimp_faces(tmp_path / "nouv.fbx") == 12
    project = lumetra.OpenProject(P(written))
    assert project.ImportMeshOBJsSync("default", [tmp_path / "nouv.fbx"]) is True
    project.Close()
    words, triangles = stored_arrays(written, "nouv.fbx")
    assert triangles.shape == (12, 3)
    assert words.shape[1] == 4


def binary_box(layers):
    """A binary FBX 7400 file of a box (six quads) whose geometry has the given layer elements (with
    the header and model version assimp asks for)."""
    points = [0, 0, 0, 2, 0, 0, 2, 3, 0, 0, 3, 0, 0, 0, 4, 2, 0, 4, 2, 3, 4, 0, 3, 4]
    quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    return fbx_bytes([
        Node("FBXHeaderExtension", children=[Node("FBXHeaderVersion", Typed("I", 1003)),
                                             Node("FBXVersion", Typed("I", 7400))]),
        Node("Objects", children=[
            Node("Geometry", 10, b"box\x00\x01Geometry", "Mesh", children=[
                Node("Vertices", Arr("d", [float(c) for c in points])),
                Node("PolygonVertexIndex", Arr("i", [i for q in quads for i in (q[0], q[1], q[2], ~q[3])])),
                *layers]),
            Node("Model", 20, b"box\x00\x01Model", "Mesh", children=[Node("Version", Typed("I", 232))])]),
        Node("Connections", children=[Node("C", "OO", 20, 0), Node("C", "OO", 10, 20)])], 7400)


def layer(name, mapping, reference, *data):
    return Node(name, Typed("I", 0), children=[Node("MappingInformationType", mapping),
                                               Node("ReferenceInformationType", reference), *data])


BARE_LAYERS = {
    # The UV layer as assimp's box.fbx has it: by control point, direct, no "UV" child.
    "uv": layer("LayerElementUV", "ByVertice", "Direct"),
    "normal": layer("LayerElementNormal", "ByVertice", "Direct"),
    "colour": layer("LayerElementColor", "ByPolygonVertex", "IndexToDirect"),
    "tangent": layer("LayerElementTangent", "ByPolygonVertex", "Direct"),
    "material": layer("LayerElementMaterial", "ByPolygon", "IndexToDirect"),
}


@pytest.mark.parametrize("kind", [*BARE_LAYERS, "all"])
def test_binary_fbx_layers_without_data_are_absent(written, tmp_path, kind):
    """A binary 7400 box whose layer element (UV, normal, colour, tangent, material, or all of them)
    holds no data child: the layer is taken as absent and the box imports with the 12 triangles
    `assimp info` counts, untextured."""
    name = "bare_%s.fbx" % kind
    (tmp_path / name).write_bytes(binary_box(list(BARE_LAYERS.values()) if kind == "all" else [BARE_LAYERS[kind]]))
    assert assimp_faces(tmp_path / name) == 12
    project = lumetra.OpenProject(P(written))
    assert project.ImportMeshOBJsSync("default", [tmp_path / name]) is True
    project.Close()
    words, triangles = stored_arrays(written, name)
    assert triangles.shape == (12, 3)
    assert words.shape[1] == 4


def content_fbx():
    """ASCII FBX whose embedded content is written as some exporters do: "," and the base64 text
    on the next line."""
    return ('; FBX 7.4.0 project file\nObjects: {\n\tVideo: 1, "Video::v", "Clip" {\n\t\tContent: ,\n'
            ' "iVBORw0KGgo="\n\t}\n}\n').encode()


FOLDER, MISSING = "folder", "missing"


@pytest.mark.parametrize("name, make, reason", [
    ("folder.fbx", FOLDER, "FBX file folder.fbx is not imported: it is a folder, not a file"),
    ("folder.obj", FOLDER, "OBJ file folder.obj is not imported: it is a folder, not a file"),
    ("folder.ng", FOLDER, "ngmesh file folder.ng is not imported: it is a folder, not a file"),
    ("folder.step", FOLDER, "STEP file folder.step is not imported: it is a folder, not a file"),
    ("content.fbx", content_fbx,
     "FBX file content.fbx is not imported: TODO (line 4: element \"Content\" has a property that begins with ',')"),
    ("short.fbx", lambda: b"Kaydara FBX Binary  \x00\x1a\x00", "FBX file short.fbx is not imported: Reading past the end"),
    # A UV layer that holds data, whose array claims more items than its bytes hold.
    ("uvcount.fbx", lambda: binary_box([layer("LayerElementUV", "ByPolygonVertex", "Direct",
                                              Node("UV", Arr("d", [0.0, 0.0], count=2 ** 20)))]),
     "FBX file uvcount.fbx is not imported: Invalid UVs"),
    ("bad.stp", lambda: b"ISO-10303-21;\nnot a model\n",
     "STEP file bad.stp is not imported: Open CASCADE's reader does not read it as STEP"),
    ("short.ng", lambda: struct.pack("<i", 5) + bytes(12),
     "ngmesh file short.ng: its vertex count 5 is not backed by its 16 bytes"),
    ("noextension", lambda: b"v 0 0 0\n", "Mesh file "),
    ("missing.fbx", MISSING, None),
])
def test_refused_mesh_files_name_the_file_and_the_reason(written, tmp_path, name, make, reason):
    """Each refusal raises with the file's name and the reader's reason (a missing file:
    FileNotFoundError with its path), and stores nothing."""
    path = tmp_path / name
    if make == FOLDER:
        path.mkdir()
    elif make != MISSING:
        path.write_bytes(make())
    project = lumetra.OpenProject(P(written))
    if make == MISSING:
        with pytest.raises(FileNotFoundError) as raised:
            project.ImportMeshOBJsSync("default", [path])
        assert raised.value.filename == str(path)
    else:
        with pytest.raises(RuntimeError, match="^" + re.escape("ImportMeshOBJsSync failed: " + reason)) as raised:
            project.ImportMeshOBJsSync("default", [path])
        assert name in str(raised.value)
    assert name not in dict(project.GetMeshNamesAndSizes("default"))
    project.Close()
