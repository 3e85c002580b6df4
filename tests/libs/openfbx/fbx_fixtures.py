#!/usr/bin/python3
"""Writes binary FBX files for the FBX reader's tests: OUTDIR/<name>.fbx.

Usage: fbx_fixtures.py OUTDIR

A small writer of the binary layout from its public description (magic, version at byte 23,
records with 4-byte fields before version 7500 and 8-byte fields from 7500 on, the closing null
record of 13 or 25 bytes, typed properties, arrays raw or deflated with Python's zlib), so that
files of versions and encodings that the installed exporters do not write (7400, compressed
arrays, 6100) can be read back. Also used by the fuzz seeds.
"""
import os
import struct
import sys
import zlib

MAGIC = b"Kaydara FBX Binary  \x00\x1a\x00"

# One FBX tick is 1/46186158000 s.
SECOND = 46186158000


class Node:
    def __init__(self, name, *props, children=None):
        self.name = name
        self.props = list(props)
        self.children = list(children or [])


class Arr:
    """An array property: code 'd', 'f', 'i', 'l' or 'b'."""

    def __init__(self, code, values, compress=None, count=None):
        self.code = code
        self.values = list(values)
        self.compress = compress
        # The item count the header claims (damaged files claim more than they hold).
        self.count = len(self.values) if count is None else count


class Raw:
    def __init__(self, data):
        self.data = data


class Typed:
    """A scalar with an explicit type code ('C', 'Y', 'I', 'F', 'L', 'D')."""

    def __init__(self, code, value):
        self.code = code
        self.value = value


ITEM = {"d": "<d", "f": "<f", "i": "<i", "l": "<q", "b": "<B"}


def prop_bytes(p, compress_default):
    if isinstance(p, Typed):
        fmt = {"C": "<B", "Y": "<h", "I": "<i", "F": "<f", "L": "<q", "D": "<d"}[p.code]
        return p.code.encode() + struct.pack(fmt, p.value)
    if isinstance(p, bool):
        return b"C" + struct.pack("<B", int(p))
    if isinstance(p, int):
        return b"L" + struct.pack("<q", p)
    if isinstance(p, float):
        return b"D" + struct.pack("<d", p)
    if isinstance(p, str):
        data = p.encode("utf-8")
        return b"S" + struct.pack("<I", len(data)) + data
    if isinstance(p, bytes):
        return b"S" + struct.pack("<I", len(p)) + p
    if isinstance(p, Raw):
        return b"R" + struct.pack("<I", len(p.data)) + p.data
    if isinstance(p, Arr):
        payload = b"".join(struct.pack(ITEM[p.code], v) for v in p.values)
        compress = compress_default if p.compress is None else p.compress
        if compress:
            stored = zlib.compress(payload)
            return p.code.encode() + struct.pack("<III", p.count, 1, len(stored)) + stored
        return p.code.encode() + struct.pack("<III", p.count, 0, len(payload)) + payload
    raise TypeError(p)


def node_bytes(node, offset, version, compress):
    wide = version >= 7500
    field = "<Q" if wide else "<I"
    width = 8 if wide else 4
    props = b"".join(prop_bytes(p, compress) for p in node.props)
    name = node.name.encode()
    header_size = 3 * width + 1 + len(name)
    body = props
    at = offset + header_size + len(props)
    if node.children or not node.props:
        for child in node.children:
            data = node_bytes(child, at, version, compress)
            body += data
            at += len(data)
        body += b"\x00" * (3 * width + 1)
    end = offset + header_size + len(body)
    return (struct.pack(field, end) + struct.pack(field, len(node.props)) + struct.pack(field, len(props)) +
            struct.pack("<B", len(name)) + name + body)


def fbx_bytes(nodes, version=7400, compress=False, null_record=True):
    out = MAGIC + struct.pack("<I", version)
    for node in nodes:
        out += node_bytes(node, len(out), version, compress)
    if null_record:
        out += b"\x00" * (25 if version >= 7500 else 13)
        out += b"\x00" * 16  # a footer the reader does not look at
    return out


def p70(*entries):
    return Node("Properties70", children=[Node("P", *e) for e in entries])


def scene_nodes():
    """A triangle and a pentagon with materials 7 and 9, normals, UVs and colours; a mesh model with
    a material and an embedded texture; a skin with one cluster; an animation stack with a curve of
    keys 0 s -> 0 and 1 s -> 10; global settings with TimeMode 14; a take."""
    vertices = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0,  # triangle
                2.0, 0.0, 0.0, 3.0, 0.0, 0.0, 3.5, 1.0, 0.0, 2.5, 2.0, 0.0, 1.5, 1.0, 0.0,  # pentagon
                9.0, 9.0, 9.0]  # control point 8: used by no polygon
    polygons = [0, 1, -3, 3, 4, 5, 6, -8]
    normals = []
    for i in range(8):
        normals += [0.0, 0.0, 1.0 if i < 3 else -1.0]
    uv_data = [0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.5, 0.5]
    uv_index = [0, 1, 2, 3, 3, 3, 3, 3]
    colours = [1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.5]
    texture_bytes = b"\x89PNG fake image"
    return [
        Node("FBXHeaderExtension", children=[Node("FBXVersion", Typed("I", 7400))]),
        Node("GlobalSettings", children=[Node("Version", Typed("I", 1000)), p70(
            ("UpAxis", "int", "Integer", "", Typed("I", 1)),
            ("UnitScaleFactor", "double", "Number", "", 2.54),
            ("TimeMode", "enum", "", "", Typed("I", 14)),
            ("CustomFrameRate", "double", "Number", "", 12.5),
            ("TimeSpanStop", "KTime", "Time", "", 2 * SECOND),
        )]),
        Node("Objects", children=[
            Node("Geometry", 100, b"Shape\x00\x01Geometry", "Mesh", children=[
                Node("Vertices", Arr("d", vertices)),
                Node("PolygonVertexIndex", Arr("i", polygons)),
                Node("LayerElementNormal", Typed("I", 0), children=[
                    Node("MappingInformationType", "ByPolygonVertex"),
                    Node("ReferenceInformationType", "Direct"),
                    Node("Normals", Arr("d", normals))]),
                Node("LayerElementUV", Typed("I", 0), children=[
                    Node("MappingInformationType", "ByPolygonVertex"),
                    Node("ReferenceInformationType", "IndexToDirect"),
                    Node("UV", Arr("d", uv_data)),
                    Node("UVIndex", Arr("i", uv_index))]),
                Node("LayerElementColor", Typed("I", 0), children=[
                    Node("MappingInformationType", "ByVertice"),
                    Node("ReferenceInformationType", "Direct"),
                    Node("Colors", Arr("f", colours + [0.0] * 28))]),
                Node("LayerElementMaterial", Typed("I", 0), children=[
                    Node("MappingInformationType", "ByPolygon"),
                    Node("ReferenceInformationType", "IndexToDirect"),
                    Node("Materials", Arr("i", [7, 9]))]),
            ]),
            Node("Model", 200, b"Shape\x00\x01Model", "Mesh", children=[p70(
                ("GeometricTranslation", "Vector3D", "Vector", "", 1.0, 2.0, 3.0),
                ("GeometricScaling", "Vector3D", "Vector", "", 2.0, 2.0, 2.0))]),
            Node("Material", 300, b"Red\x00\x01Material", "", children=[p70(
                ("DiffuseColor", "Color", "", "A", 0.8, 0.1, 0.2),
                ("Shininess", "double", "Number", "", 0.3))]),
            Node("Texture", 400, b"Tex\x00\x01Texture", "", children=[
                Node("FileName", "C:\\textures\\red.png"),
                Node("RelativeFilename", "textures/red.png"),
                Node("Media", b"Video::red")]),
            Node("Video", 500, b"Video::red", "Clip", children=[
                Node("Filename", "C:\\textures\\red.png"),
                Node("Content", Raw(texture_bytes))]),
            Node("Model", 600, b"Bone\x00\x01Model", "LimbNode"),
            Node("Deformer", 700, b"Skin\x00\x01Deformer", "Skin"),
            Node("Deformer", 800, b"Cluster\x00\x01SubDeformer", "Cluster", children=[
                Node("Indexes", Arr("i", [0, 8, 5])),
                Node("Weights", Arr("f", [0.5, 0.25, 1.0])),
                Node("Transform", Arr("d", [float(v) for v in range(16)])),
                Node("TransformLink", Arr("d", [1.0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1]))]),
            Node("Deformer", 1000, b"Blend\x00\x01Deformer", "BlendShape"),
            Node("Deformer", 1001, b"Smile\x00\x01SubDeformer", "BlendShapeChannel", children=[
                Node("DeformPercent", Typed("F", 50.0)),
                Node("FullWeights", Arr("d", [100.0]))]),
            Node("Geometry", 1002, b"Smile\x00\x01Geometry", "Shape", children=[
                Node("Indexes", Arr("i", [0, 5])),
                Node("Vertices", Arr("d", [0.0, 0.0, 1.0, 0.0, 0.0, 2.0])),
                Node("Normals", Arr("d", [0.0] * 6))]),
            Node("AnimationStack", 900, b"Take 001\x00\x01AnimStack", ""),
            Node("AnimationLayer", 901, b"Layer\x00\x01AnimLayer", ""),
            Node("AnimationCurveNode", 902, b"T\x00\x01AnimCurveNode", "", children=[p70(
                ("d|X", "Number", "", "A", 4.0), ("d|Y", "Number", "", "A", 5.0), ("d|Z", "Number", "", "A", 6.0))]),
            Node("AnimationCurve", 903, b"\x00\x01AnimCurve", "", children=[
                Node("KeyTime", Arr("l", [0, SECOND])),
                Node("KeyValueFloat", Arr("f", [0.0, 10.0]))]),
        ]),
        Node("Connections", children=[
            Node("C", "OO", 200, 0),
            Node("C", "OO", 100, 200),
            Node("C", "OO", 300, 200),
            Node("C", "OP", 400, 300, "DiffuseColor"),
            Node("C", "OO", 600, 0),
            Node("C", "OO", 700, 100),
            Node("C", "OO", 800, 700),
            Node("C", "OO", 600, 800),
            Node("C", "OO", 1000, 100),
            Node("C", "OO", 1001, 1000),
            Node("C", "OO", 1002, 1001),
            Node("C", "OO", 901, 900),
            Node("C", "OO", 902, 901),
            Node("C", "OP", 902, 600, "Lcl Translation"),
            Node("C", "OP", 903, 902, "d|X"),
        ]),
        Node("Takes", children=[
            Node("Current", "Take 001"),
            Node("Take", "Take 001", children=[
                Node("FileName", "Take_001.tak"),
                Node("LocalTime", 0, 2 * SECOND),
                Node("ReferenceTime", SECOND, 3 * SECOND)])]),
    ]


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixtures():
    """Every fixture as {name: bytes}."""
    files = {}
    files["scene_7400_deflate.fbx"] = fbx_bytes(scene_nodes(), 7400, compress=True)
    files["scene_7500.fbx"] = fbx_bytes(scene_nodes(), 7500, compress=False)
    files["scene_7500_deflate.fbx"] = fbx_bytes(scene_nodes(), 7500, compress=True)
    plain = [Node("Objects", children=[Node("Model", 1, b"M\x00\x01Model", "Null")])]
    files["version_6100.fbx"] = fbx_bytes(plain, 6100)
    files["version_6200.fbx"] = fbx_bytes(plain, 6200)
    files["no_null_record.fbx"] = fbx_bytes(plain, 7400, null_record=False)
    # Arrays for the decoding table: 'i' x 3 deflated, the same raw, a raw array whose stored
    # length is 16 bytes, and one with encoding 2.
    arrays = fbx_bytes([Node("A", Arr("i", [1, 2, 3], compress=True), Arr("i", [4, 5, 6], compress=False),
                             Arr("d", [1.5, 2.5], compress=False), Arr("f", [1, 2, 3, 4, 5, 6], compress=True),
                             Arr("l", [7], compress=False), Arr("i", [], compress=False))], 7400)
    files["arrays.fbx"] = arrays
    bad = bytearray(fbx_bytes([Node("A", Arr("i", [1, 2, 3], compress=False))], 7400))
    # The encoding field of the only array: magic (23) + version (4) + 3 fields (12) + name
    # length (1) + name (1) + type (1) + count (4).
    struct.pack_into("<I", bad, 27 + 12 + 1 + 1 + 1 + 4, 2)
    files["array_encoding2.fbx"] = bytes(bad)
    # Damaged files: array counts far beyond the bytes that back them, a string longer than the file.
    def mesh(vertices, polygons):
        return [Node("Objects", children=[Node("Geometry", 1, b"G\x00\x01Geometry", "Mesh", children=[
            Node("Vertices", vertices), Node("PolygonVertexIndex", polygons)])])]
    points = [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    files["huge_raw_vertices.fbx"] = fbx_bytes(mesh(Arr("d", points, count=2**31 - 1), Arr("i", [0, 1, -3])))
    files["huge_deflated_indices.fbx"] = fbx_bytes(
        mesh(Arr("d", points), Arr("i", [0, 1, -3], compress=True, count=2**30)))
    files["huge_key_times.fbx"] = fbx_bytes([Node("Objects", children=[Node("AnimationCurve", 1, b"C", "", children=[
        Node("KeyTime", Arr("l", [0], count=2**28)), Node("KeyValueFloat", Arr("f", [0.0]))])])])
    files["huge_string.fbx"] = fbx_bytes([Node("A", "x" * 8)])[:-29 - 12] + struct.pack("<I", 0xFFFFFFF0) + b"x" * 8
    return files


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in fixtures().items():
        write(folder, name, data)


if __name__ == "__main__":
    main()
