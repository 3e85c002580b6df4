#!/usr/bin/env python3
"""Binary glTF (GLB) fixtures of the avatar tests, written by hand in the published glTF 2.0
layout (a 12-byte header "glTF", version 2, total length; a JSON chunk padded with spaces;
a BIN chunk padded with zeros; every chunk 4-byte aligned).

Usage: glbfixtures.py OUTDIR   (writes the files below into OUTDIR)

  quad.glb     one red quad (4 vertices, 6 unsigned-short indices) in the plane z = 0, x and y
               from -0.1 to 0.1; node translated by (0, 0.648, 0)
  sparse.glb   a triangle whose POSITION accessor is sparse: vertex 1 (1, 0, 0) is replaced by
               (2, 3, 0) through one unsigned-byte index
  morph.glb    a triangle with three POSITION morph targets (deltas of 0.1, 0.2, 0.3 in y)
  emotions.glb a red square (x and y from -0.02 to 0.02, z = 0; node translated by (0, 0.648, 0))
               with 43 POSITION morph targets, each moving the whole square: targets 0, 1, 2,
               30, 40, 41 and 42 by the steps of EMOTION_STEPS, every other target by (0, -0.25, 0)
  blend.glb    an opaque red quad (z = 0) and, in a second node, a green quad with alphaMode
               "BLEND" and alpha 0.5 that covers its right half (z = 0.01, nearer the viewer)
  cycle.glb    two nodes that name each other as children (a damaged file)
  badsparse.glb  a sparse accessor whose index names vertex 200 of a 3-vertex accessor
  badaccessor.glb an accessor that runs past the end of its buffer view
  badindex.glb  indices naming vertex 7 of a 3-vertex mesh
  outside.glb  a buffer that names an outside file ("../../secret.bin")
  pictured.glb  the quad with a 3 x 2 RGB PNG texture (every pixel (200, 40, 10)) in its BIN chunk
  picturepast.glb  the same, but the picture's buffer view claims 21 bytes more than the buffer
               holds (its end lies past the buffer's byteLength)
"""
import json
import os
import struct
import sys
import zlib


def glb(document, binary):
    text = json.dumps(document, separators=(",", ":")).encode("utf-8")
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    chunks = struct.pack("<II", len(text), 0x4E4F534A) + text
    if binary:
        chunks += struct.pack("<II", len(binary), 0x004E4942) + binary
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def floats(values):
    return struct.pack("<%df" % len(values), *values)


class Builder:
    """Buffer views and accessors appended to one binary buffer."""

    def __init__(self):
        self.binary = b""
        self.views = []
        self.accessors = []

    def view(self, data, target=None):
        self.binary += b"\0" * (-len(self.binary) % 4)
        view = {"buffer": 0, "byteOffset": len(self.binary), "byteLength": len(data)}
        if target:
            view["target"] = target
        self.binary += data
        self.views.append(view)
        return len(self.views) - 1

    def accessor(self, view, component, count, kind, **extra):
        accessor = {"bufferView": view, "componentType": component, "count": count, "type": kind}
        accessor.update(extra)
        self.accessors.append(accessor)
        return len(self.accessors) - 1

    def positions(self, points):
        flat = [c for p in points for c in p]
        view = self.view(floats(flat), 34962)
        lo = [min(p[i] for p in points) for i in range(3)]
        hi = [max(p[i] for p in points) for i in range(3)]
        return self.accessor(view, 5126, len(points), "VEC3", min=lo, max=hi)

    def indices(self, values):
        view = self.view(struct.pack("<%dH" % len(values), *values), 34963)
        return self.accessor(view, 5123, len(values), "SCALAR")

    def document(self, meshes, nodes, materials=None, scene_nodes=None):
        doc = {
            "asset": {"version": "2.0", "generator": "glbfixtures.py"},
            "buffers": [{"byteLength": len(self.binary) + (-len(self.binary) % 4)}],
            "bufferViews": self.views,
            "accessors": self.accessors,
            "meshes": meshes,
            "nodes": nodes,
            "scenes": [{"nodes": scene_nodes if scene_nodes is not None else [0]}],
            "scene": 0,
        }
        if materials:
            doc["materials"] = materials
        return doc


QUAD = [(-0.1, -0.1, 0.0), (0.1, -0.1, 0.0), (0.1, 0.1, 0.0), (-0.1, 0.1, 0.0)]


def quad():
    b = Builder()
    pos = b.positions(QUAD)
    ind = b.indices([0, 1, 2, 0, 2, 3])
    mat = [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}}]
    meshes = [{"name": "quad", "primitives": [{"attributes": {"POSITION": pos}, "indices": ind, "material": 0}]}]
    nodes = [{"mesh": 0, "translation": [0, 0.648, 0]}]
    return glb(b.document(meshes, nodes, mat), b.binary)


def sparse():
    b = Builder()
    base = b.view(floats([0, 0, 0, 1, 0, 0, 0, 1, 0]), 34962)
    sparse_indices = b.view(bytes([1]))
    sparse_values = b.view(floats([2, 3, 0]))
    pos = b.accessor(base, 5126, 3, "VEC3", min=[0, 0, 0], max=[2, 3, 0], sparse={
        "count": 1,
        "indices": {"bufferView": sparse_indices, "componentType": 5121},
        "values": {"bufferView": sparse_values}})
    ind = b.indices([0, 1, 2])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind}]}]
    return glb(b.document(meshes, [{"mesh": 0}]), b.binary)


def morph():
    b = Builder()
    pos = b.positions([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    targets = []
    for dy in (0.1, 0.2, 0.3):
        targets.append({"POSITION": b.positions([(0, dy, 0)] * 3)})
    ind = b.indices([0, 1, 2])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind, "targets": targets}],
               "weights": [0, 0, 0]}]
    return glb(b.document(meshes, [{"mesh": 0}]), b.binary)


# The displacement of each morph target of emotions.glb that an emotion drives (model units);
# every other target moves the square by OTHER_STEP, out of the picture.
EMOTION_STEPS = {0: (0.045, 0.0), 1: (0.0, 0.045), 2: (-0.045, 0.0), 30: (0.0, -0.045), 40: (0.045, 0.045),
                 41: (-0.045, 0.045), 42: (0.045, -0.045)}
OTHER_STEP = (0.0, -0.25)


def emotions():
    b = Builder()
    square = [(-0.02, -0.02, 0.0), (0.02, -0.02, 0.0), (0.02, 0.02, 0.0), (-0.02, 0.02, 0.0)]
    pos = b.positions(square)
    targets = []
    for k in range(43):
        dx, dy = EMOTION_STEPS.get(k, OTHER_STEP)
        targets.append({"POSITION": b.positions([(dx, dy, 0.0)] * 4)})
    ind = b.indices([0, 1, 2, 0, 2, 3])
    mat = [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}}]
    meshes = [{"name": "face", "primitives": [{"attributes": {"POSITION": pos}, "indices": ind, "material": 0,
                                               "targets": targets}], "weights": [0] * 43}]
    nodes = [{"mesh": 0, "translation": [0, 0.648, 0]}]
    return glb(b.document(meshes, nodes, mat), b.binary)


def blend():
    b = Builder()
    red = b.positions(QUAD)
    red_ind = b.indices([0, 1, 2, 0, 2, 3])
    green = b.positions([(0.0, -0.1, 0.01), (0.1, -0.1, 0.01), (0.1, 0.1, 0.01), (0.0, 0.1, 0.01)])
    green_ind = b.indices([0, 1, 2, 0, 2, 3])
    mats = [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}},
            {"pbrMetallicRoughness": {"baseColorFactor": [0, 1, 0, 0.5]}, "alphaMode": "BLEND"}]
    meshes = [{"name": "opaque", "primitives": [{"attributes": {"POSITION": red}, "indices": red_ind, "material": 0}]},
              {"name": "glass", "primitives": [{"attributes": {"POSITION": green}, "indices": green_ind, "material": 1}]}]
    # The transparent node comes first in the scene, the opaque one after it.
    nodes = [{"mesh": 1, "translation": [0, 0.648, 0]}, {"mesh": 0, "translation": [0, 0.648, 0]}]
    return glb(b.document(meshes, nodes, mats, scene_nodes=[0, 1]), b.binary)


def cycle():
    b = Builder()
    pos = b.positions([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    ind = b.indices([0, 1, 2])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind}]}]
    nodes = [{"mesh": 0, "children": [1]}, {"children": [0]}]
    return glb(b.document(meshes, nodes), b.binary)


def bad_sparse():
    b = Builder()
    base = b.view(floats([0, 0, 0, 1, 0, 0, 0, 1, 0]), 34962)
    sparse_indices = b.view(bytes([200]))
    sparse_values = b.view(floats([2, 3, 0]))
    pos = b.accessor(base, 5126, 3, "VEC3", sparse={
        "count": 1,
        "indices": {"bufferView": sparse_indices, "componentType": 5121},
        "values": {"bufferView": sparse_values}})
    ind = b.indices([0, 1, 2])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind}]}]
    return glb(b.document(meshes, [{"mesh": 0}]), b.binary)


def bad_accessor():
    b = Builder()
    view = b.view(floats([0, 0, 0, 1, 0, 0, 0, 1, 0]), 34962)
    pos = b.accessor(view, 5126, 30, "VEC3")
    ind = b.indices([0, 1, 2])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind}]}]
    return glb(b.document(meshes, [{"mesh": 0}]), b.binary)


def bad_index():
    b = Builder()
    pos = b.positions([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    ind = b.indices([0, 1, 7])
    meshes = [{"primitives": [{"attributes": {"POSITION": pos}, "indices": ind}]}]
    return glb(b.document(meshes, [{"mesh": 0}]), b.binary)


def outside():
    b = Builder()
    b.positions([(0, 0, 0), (1, 0, 0), (0, 1, 0)])
    doc = b.document([], [{}])
    doc["buffers"] = [{"byteLength": 36, "uri": "../../secret.bin"}]
    return glb(doc, b"")


def png(width, height, rgb):
    """An 8-bit RGB PNG of one colour, laid out from the PNG chunk format."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pictured(past=0):
    b = Builder()
    pos = b.positions(QUAD)
    uv = b.accessor(b.view(floats([0, 0, 1, 0, 1, 1, 0, 1]), 34962), 5126, 4, "VEC2")
    ind = b.indices([0, 1, 2, 0, 2, 3])
    picture = b.view(png(3, 2, (200, 40, 10)))
    padded = len(b.binary) + (-len(b.binary) % 4)
    if past:
        # The view ends past bytes after the end of the buffer (and of the BIN chunk).
        b.views[picture]["byteLength"] = padded + past - b.views[picture]["byteOffset"]
    mat = [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}]
    meshes = [{"primitives": [{"attributes": {"POSITION": pos, "TEXCOORD_0": uv}, "indices": ind, "material": 0}]}]
    doc = b.document(meshes, [{"mesh": 0}], mat)
    doc["images"] = [{"bufferView": picture, "mimeType": "image/png"}]
    doc["textures"] = [{"source": 0}]
    return glb(doc, b.binary)


def picture_past():
    return pictured(21)


FIXTURES = {
    "quad.glb": quad, "sparse.glb": sparse, "morph.glb": morph, "emotions.glb": emotions, "blend.glb": blend,
    "cycle.glb": cycle,
    "badsparse.glb": bad_sparse, "badaccessor.glb": bad_accessor, "badindex.glb": bad_index,
    "outside.glb": outside, "pictured.glb": pictured, "picturepast.glb": picture_past,
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, make in FIXTURES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())


if __name__ == "__main__":
    main()
