#!/usr/bin/python3
"""Writes the LIF fixtures of the reader tests into a folder.

Usage: lif_fixtures.py OUTDIR

No tool on the system writes LIF files, so this script lays them out itself from the record
tables of the format: a header block (test value 0x70, block length, 0x2A, XML length in UTF-16
code units, the XML as UTF-16LE) and memory blocks (test value, block length, 0x2A, memory size
as uint32 in version 1 or int64 in version 2, 0x2A, ID length, the UTF-16LE ID, the data).

Each time point is a source array src[c][z][y][x]; its voxels are placed in its memory block by
the byte steps the XML states ("BytesInc" of each channel and of the X, Y and Z dimensions), or,
without them, channel by channel within each plane. Plane (frame f, z) of NAME.ref is
src_f[:, z, :, :] with the channels interleaved per voxel, rows packed, little-endian; planes
follow one another frame by frame, z by z.

Beside each NAME.lif the script writes NAME.ref (cases the reader reads), NAME.info ("key value"
lines: size, frames, channels, type, voxel in metres), NAME.cuts (offsets at which a structure or
one of its fields begins) and NAME.fields ("name|offset|width" of every size field the reader
relies on).
"""
import os
import struct
import sys

import numpy as np

OUT = ""


def place(src, bpc, layout):
    """The bytes of one time point: src[c][z][y][x] placed by the byte steps of layout."""
    channels, nz, ny, nx = src.shape
    span = max(layout["channel"][:channels]) + (nx - 1) * layout["x"] + (ny - 1) * layout["y"] + \
        (nz - 1) * layout["z"] + bpc
    out = bytearray(span)
    raw = src.astype(src.dtype.newbyteorder("<"))
    for c in range(channels):
        for z in range(nz):
            for y in range(ny):
                for x in range(nx):
                    at = layout["channel"][c] + x * layout["x"] + y * layout["y"] + z * layout["z"]
                    out[at:at + bpc] = raw[c, z, y, x].tobytes()
    return bytes(out)


def default_layout(channels, size, bpc):
    nx, ny, nz = size
    plane = nx * ny * bpc
    return {"channel": [c * plane for c in range(channels)], "x": bpc, "y": nx * bpc, "z": channels * plane}


def header_xml(version, channels, resolution, dims, timestamps, layout=None, channel_bytes=True, extra=""):
    """dims: (NumberOfElements, Length) per axis, X first."""
    parts = ['<LMSDataContainerHeader Version="%s"><Element Name="series"><Data><Image><ImageDescription>'
             % version]
    parts.append("<Channels>")
    for c in range(channels):
        inc = ' BytesInc="%d"' % layout["channel"][c] if layout and channel_bytes and c < len(layout["channel"]) else ""
        parts.append('<ChannelDescription DataType="0" Resolution="%d"%s/>' % (resolution, inc))
    parts.append("</Channels><Dimensions>")
    for axis, (count, length) in enumerate(dims):
        inc = ' BytesInc="%d"' % layout["xyz"[axis]] if layout else ""
        parts.append('<DimensionDescription DimID="%d" NumberOfElements="%s" Length="%s" Unit="m"%s/>'
                     % (axis + 1, count, length, inc))
    parts.append("</Dimensions></ImageDescription><TimeStampList>")
    parts.append("<TimeStamp/>" * timestamps)
    parts.append("</TimeStampList></Image></Data></Element>" + extra + "</LMSDataContainerHeader>")
    return "".join(parts)


class Writer:
    def __init__(self):
        self.data = bytearray()
        self.cuts = set()
        self.fields = []

    def put(self, name, fmt, *values):
        if name:
            self.fields.append((name, len(self.data), struct.calcsize(fmt)))
        self.cuts.add(len(self.data))
        self.data += struct.pack(fmt, *values)

    def raw(self, data):
        self.cuts.add(len(self.data))
        self.cuts.add(len(self.data) + len(data) // 2)
        self.data += data


def write_lif(name, xml, version, blocks, test_value=0x70, length_override=None):
    """blocks: the data of each memory block, in file order (b"" for an empty block)."""
    w = Writer()
    text = xml.encode("utf-16-le")
    w.put("", "<i", test_value)
    w.put("header block length", "<i", len(text) + 5 if length_override is None else length_override)
    w.put("", "<B", 0x2A)
    w.put("", "<i", len(xml))
    w.raw(text)
    for i, data in enumerate(blocks):
        ident = ("MemBlock_%d" % i).encode("utf-16-le")
        w.put("", "<i", 0x70)
        w.put("", "<i", 1 + (4 if version == 1 else 8) + 1 + 4 + len(ident))
        w.put("", "<B", 0x2A)
        w.put("block %d memory size" % i, "<I" if version == 1 else "<q", len(data))
        w.put("", "<B", 0x2A)
        w.put("block %d ID length" % i, "<i", len(ident) // 2)
        w.raw(ident)
        if data:
            w.raw(data)
    with open(os.path.join(OUT, name + ".lif"), "wb") as f:
        f.write(w.data)
    with open(os.path.join(OUT, name + ".cuts"), "w") as f:
        f.write("".join("%d\n" % c for c in sorted(c for c in w.cuts if 0 < c < len(w.data))))
    with open(os.path.join(OUT, name + ".fields"), "w") as f:
        f.write("".join("%s|%d|%d\n" % field for field in w.fields))


def write_expectations(name, frames, info):
    planes = []
    for src in frames:
        for z in range(src.shape[1]):
            planes.append(np.ascontiguousarray(np.moveaxis(src[:, z], 0, -1).astype(src.dtype.newbyteorder("<")))
                          .tobytes())
    with open(os.path.join(OUT, name + ".ref"), "wb") as f:
        f.write(b"".join(planes))
    with open(os.path.join(OUT, name + ".info"), "w") as f:
        for key, value in info.items():
            f.write("%s %s\n" % (key, value))


def volume(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    return rng.integers(0, np.iinfo(dtype).max, size=shape, dtype=np.uint64, endpoint=True).astype(dtype)


def case(name, version=2, channels=1, resolution=8, size=(5, 4, 1), frames=1, layout="default", lengths=None,
         timestamps=None, empty_blocks=(), read=True, two_dims=False, stored_channels=None, extra="", **write):
    """channels: the channels the XML lists; stored_channels: those with data (default all)."""
    dtype = np.uint8 if resolution <= 8 else np.dtype("<u2") if resolution <= 16 else np.dtype("<u4")
    bpc = np.dtype(dtype).itemsize
    read_channels = min(channels, 4)
    stored = stored_channels if stored_channels is not None else channels
    if layout == "default":
        steps, in_xml = default_layout(stored, size, bpc), None
    elif layout == "interleaved":
        steps = default_layout(stored, size, bpc)
        in_xml = steps
    elif layout == "channel-major":
        nx, ny, nz = size
        steps = {"channel": [c * nx * ny * nz * bpc for c in range(stored)], "x": bpc, "y": nx * bpc,
                 "z": nx * ny * bpc}
        in_xml = steps
    elif layout == "pixel-interleaved":
        nx, ny, nz = size
        steps = {"channel": [c * bpc for c in range(stored)], "x": stored * bpc, "y": nx * stored * bpc,
                 "z": nx * ny * stored * bpc}
        in_xml = steps
    lengths = lengths or ("%.6e" % (size[0] * 1e-7), "%.6e" % (size[1] * 1e-7), "%.6e" % (size[2] * 3e-7))
    dims = [(size[a], lengths[a]) for a in range(2 if two_dims else 3)]
    xml = header_xml(version, channels, resolution, dims, frames if timestamps is None else timestamps, in_xml,
                     extra=extra)
    sources = [volume((stored, size[2], size[1], size[0]), dtype, 100 * f + 7) for f in range(frames)]
    blocks = [place(src, bpc, steps) for src in sources]
    for index in sorted(empty_blocks):
        blocks.insert(index, b"")
    write_lif(name, xml, version, blocks, **write)
    if read:
        voxel = ["%.9g" % (float(lengths[a]) / size[a]) for a in range(3)]
        if two_dims:
            voxel[2] = "1"  # one plane without a Z dimension: voxels of depth 1
        info = {"size": "%d %d %d" % size, "frames": frames, "channels": read_channels,
                "type": {1: "u8", 2: "u16", 4: "u32"}[bpc], "voxel": " ".join(voxel)}
        write_expectations(name, [src[:read_channels] for src in sources], info)


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)

    # Read cases.
    case("v1_u8_odd", version=1, size=(37, 5, 3))
    case("v2_u16_interleaved", channels=2, resolution=12, size=(9, 6, 4), layout="interleaved")
    case("v2_u16_channel_major", channels=2, resolution=16, size=(9, 6, 4), layout="channel-major")
    case("default_layout", channels=3, size=(7, 3, 2))
    case("frames", resolution=16, size=(6, 4, 2), frames=2, empty_blocks=(0, 2))
    case("channels6", channels=6, size=(5, 3, 2), layout="interleaved")
    case("rgb_pixels", channels=3, size=(10, 4, 1), layout="pixel-interleaved")
    case("u32", resolution=32, size=(3, 3, 2), timestamps=0)  # no time stamps: one time point
    case("voxel", size=(512, 2, 1), lengths=("3.6e-04", "1e-6", "1e-6"), two_dims=True)
    case("wrong_test_value", size=(4, 3, 1), test_value=0x71)
    case("more_timestamps", size=(4, 3, 2), timestamps=3)

    # Cases the reader refuses, at open or for a time point.
    # Two time points, the second block too short for one.
    xml = header_xml(2, 1, 8, [(4, "1e-6"), (3, "1e-6"), (2, "1e-6")], 2)
    write_lif("short_block", xml, 2, [bytes(range(24)), bytes(range(12))])
    case("no_channels", channels=0, stored_channels=1, read=False)
    case("version3", version=3, read=False)
    case("header_short", read=False, length_override=4)
    case("bad_xml", read=False, extra="<Unclosed>")
    for label, value in (("2p31", 2 ** 31), ("2p63", 2 ** 63)):
        xml = header_xml(2, 1, 8, [(value, "1e-6"), (3, "1e-6"), (1, "1e-6")], 1)
        write_lif("width_" + label, xml, 2, [bytes(12)])
    xml = header_xml(2, 1, 8, [(100000, "1e-6"), (100000, "1e-6"), (1, "1e-6")], 1)
    write_lif("too_large", xml, 2, [bytes(64)])
    # Planes of (2^31 - 1)^2 32-bit voxels: 2^64 - 2^34 + 4 bytes each, beyond signed 64 bits.
    xml = header_xml(2, 1, 32, [(2 ** 31 - 1, "1e-6"), (2 ** 31 - 1, "1e-6"), (4, "1e-6")], 1)
    write_lif("plane_2p64", xml, 2, [bytes(64)])

    # Lengths that give no voxel size: not a number, negative, zero, and beyond a float; 1 is used.
    xml = header_xml(2, 1, 8, [(4, "nan"), (3, "-2e-06"), (2, "0")], 1)
    write_lif("voxel_nan", xml, 2, [bytes(range(24))])
    xml = header_xml(2, 1, 8, [(4, "1e+300"), (3, "1e-320"), (2, "")], 1)
    write_lif("voxel_range", xml, 2, [bytes(range(24))])


if __name__ == "__main__":
    main()
