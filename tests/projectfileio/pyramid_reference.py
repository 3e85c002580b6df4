#!/usr/bin/python3
"""Checks every level of one frame of a ".vxg" block file against a pyramid computed here with
numpy, from the source volume itself, not from the library's blocks:
    pyramid_reference.py FILE.vxg FRAME tiff SOURCE.tif [-- FILE.vxg FRAME ...]
    pyramid_reference.py FILE.vxg FRAME formula X Y Z SOURCE_FRAME [-- FILE.vxg FRAME ...]
The formula is the synthetic volume of tests/projectfileio/conversiontestutil.h, in the type and
channel count of the file. The file is read from its documented layout (headers, tail, index,
records, LZ4 payloads). Expected levels: the finest is the volume at the origin of a zero-filled
extent of block size x 2^height; every coarser one is the 2 x 2 x 2 mean of the one below it:
integers (sum + 4) >> 3, floats summed in single precision corner by corner (x fastest, then y,
then z) and multiplied by 0.125, half floats averaged in double precision and rounded once.
Blocks that hold no voxel of the volume must be absent or zero. Prints, per file, "FILE: ok
LEVELS BLOCKS" or the blocks that differ; exits 1 when any does."""
import struct
import sys

import lz4.block
import numpy as np

DTYPES = {0: np.uint8, 1: np.uint16, 2: np.uint32, 3: np.float16, 4: np.float32}


def read_file(path, frame):
    data = open(path, "rb").read()
    magic, _ = struct.unpack_from("<II", data, 0)
    assert magic == 0x66707876, "magic"
    header = struct.unpack_from("<7i", data, 8)
    tail = len(data) - 160
    _, _, index_at, index_bytes = struct.unpack_from("<IIQQ", data, tail)
    nodes_per_frame, = struct.unpack_from("<I", data, tail + 84)
    _, _, count = struct.unpack_from("<IIQ", data, index_at)
    assert index_bytes == 16 + 16 * count, "index"
    bs = header[0:3]
    dtype = np.dtype(DTYPES[header[6]])
    channels = header[5]
    raw_size = bs[0] * bs[1] * bs[2] * channels * dtype.itemsize
    blocks = {}
    for node in range(nodes_per_frame):
        slot = frame * nodes_per_frame + node
        offset, = struct.unpack_from("<Q", data, index_at + 16 + 16 * slot)
        if offset == 0:
            continue
        _, _, rnode, raw, stored, _, _ = struct.unpack_from("<IiiIiIQ", data, offset)
        assert rnode == node and raw == raw_size, "record %d" % node
        payload = data[offset + 32:offset + 32 + (stored if stored > 0 else raw)]
        voxels = lz4.block.decompress(payload, uncompressed_size=raw) if stored > 0 else payload
        blocks[node] = np.frombuffer(voxels, dtype=dtype).reshape(bs[2], bs[1], bs[0], channels)
    return header, blocks


def formula(shape, channels, frame, dtype):
    z, y, x = np.indices(shape, dtype=np.int64)
    planes = []
    for c in range(channels):
        v = (x * 7 + y * 13 + z * 31 + c * 1000 + frame * 5000 + (x * y) % 97) & 0xFFFF
        v = v + np.where((x - 40) ** 2 + (y - 50) ** 2 + (z - 20) ** 2 <= 144, 20000, 0)
        if dtype == np.uint8:
            v = (v & 0xFF).astype(np.uint8)
        elif dtype == np.uint16:
            v = (v & 0xFFFF).astype(np.uint16)
        elif dtype == np.uint32:
            v = ((v * 65537) & 0xFFFFFFFF).astype(np.uint32)
        elif dtype == np.float32:
            v = ((v % 4096) / 16.0).astype(np.float32)
        else:
            v = (0x3C00 | (v & 0x3FF)).astype(np.uint16).view(np.float16)
        planes.append(v)
    return np.stack(planes, axis=-1)


def halve(level):
    """The 2 x 2 x 2 mean of a (z, y, x, c) array with even sides."""
    corners = [level[dz::2, dy::2, dx::2] for dz in (0, 1) for dy in (0, 1) for dx in (0, 1)]
    if level.dtype == np.float32:
        total = corners[0].copy()
        for corner in corners[1:]:
            total = total + corner  # float32, in the corner order
        return total * np.float32(0.125)
    if level.dtype == np.float16:
        total = sum(corner.astype(np.float64) for corner in corners)
        return (total * 0.125).astype(np.float16)
    wide = np.uint64 if level.dtype == np.uint32 else np.uint32
    total = sum(corner.astype(wide) for corner in corners)
    return ((total + 4) >> 3).astype(level.dtype)


def node_of(cell, level):
    path = 0
    for b in range(level):
        digit = ((cell[0] >> b) & 1) | (((cell[1] >> b) & 1) << 1) | (((cell[2] >> b) & 1) << 2)
        path |= digit << (3 * b)
    return (8 ** level - 1) // 7 + path


def check(args):
    """Checks one file; returns the problems found."""
    path, frame, kind = args[0], int(args[1]), args[2]
    header, blocks = read_file(path, frame)
    bs, height, channels = header[0:3], header[4], header[5]
    dtype = np.dtype(DTYPES[header[6]])
    if kind == "tiff":
        import tifffile
        with tifffile.TiffFile(args[3]) as tif:
            series = tif.series[0]
            volume, axes = series.asarray(), series.axes
        if "C" in axes:  # an ImageJ hyperstack (Z, C, Y, X): channels last
            volume = np.moveaxis(volume, axes.index("C"), -1)
        else:
            volume = volume[..., np.newaxis]
    else:
        size = [int(v) for v in args[3:6]]
        volume = formula((size[2], size[1], size[0]), channels, int(args[6]), dtype)
    assert volume.dtype == dtype and volume.shape[3] == channels, "source type"
    side = 1 << height
    level = np.zeros((bs[2] * side, bs[1] * side, bs[0] * side, channels), dtype=dtype)
    level[:volume.shape[0], :volume.shape[1], :volume.shape[2]] = volume
    extent = volume.shape[:3]
    bad, checked = [], 0
    for depth in range(height, -1, -1):
        cells = 1 << depth
        scale = 1 << (height - depth)
        for z in range(cells):
            for y in range(cells):
                for x in range(cells):
                    node = node_of((x, y, z), depth)
                    expected = level[z * bs[2]:(z + 1) * bs[2], y * bs[1]:(y + 1) * bs[1],
                                     x * bs[0]:(x + 1) * bs[0]]
                    inside = all(c * b * scale < e for c, b, e in zip((z, y, x), (bs[2], bs[1], bs[0]), extent))
                    got = blocks.get(node)
                    if got is None:
                        if inside or expected.any():
                            bad.append("level %d node %d is missing" % (depth, node))
                        continue
                    checked += 1
                    if got.tobytes() != expected.tobytes():
                        where = np.argwhere(got.view(np.uint8) != expected.view(np.uint8))[0]
                        bad.append("level %d node %d differs first at %s" % (depth, node, where.tolist()))
        if depth > 0:
            level = halve(level)
    print("%s: %s" % (path, "ok %d %d" % (height + 1, checked) if not bad else "\n  ".join(["differs"] + bad[:20])))
    return bad


def main():
    groups, group = [], []
    for arg in sys.argv[1:]:
        if arg == "--":
            groups.append(group)
            group = []
        else:
            group.append(arg)
    groups.append(group)
    failed = False
    for args in groups:
        failed = bool(check(args)) or failed
    sys.exit(1 if failed else 0)


main()
