#!/usr/bin/python3
"""Writes the ND2 and Olympus fixtures of the reader tests into a folder.

Usage: vendor_fixtures.py OUTDIR

The ND2 and Olympus readers read through vendor libraries that exist only for Windows; this
build's stand-ins of them read small container files of their own, which this script writes:

ND2 stand-in file: b"ND2STAND", uint32 length + attributes JSON, uint32 length (0xFFFFFFFF for
none) + metadata JSON, uint32 loop count + (uint32 name length, name, uint32 size) per loop,
uint32 entry count, uint64 bytes per entry, then the entries (rows packed, components
interleaved, little-endian), in sequence order.

Olympus stand-in file: b"IDALSTND", uint32 length + JSON describing groups, levels and areas
(properties, lookup tables, images with their axis positions and the offset of their pixels),
then the pixel bytes.

Beside each file: NAME.ref, the planes a whole-volume read must give (frame by frame, z by z;
channels interleaved per voxel; rows packed), and NAME.info ("key value" lines).
"""
import json
import os
import struct
import sys

import numpy as np

OUT = ""


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def info(name, **fields):
    with open(os.path.join(OUT, name + ".info"), "w") as f:
        for key, value in fields.items():
            f.write("%s %s\n" % (key, value))


# ---- ND2 -----------------------------------------------------------------------------------------

def nd2(name, attributes, metadata, loops, entries, raw_attributes=None):
    """entries: list of arrays (height, width, components) of one dtype."""
    out = bytearray(b"ND2STAND")
    text = raw_attributes if raw_attributes is not None else json.dumps(attributes)
    out += struct.pack("<I", len(text.encode())) + text.encode()
    if metadata is None:
        out += struct.pack("<I", 0xFFFFFFFF)
    else:
        meta = json.dumps(metadata).encode()
        out += struct.pack("<I", len(meta)) + meta
    out += struct.pack("<I", len(loops))
    for loop_name, size in loops:
        out += struct.pack("<I", len(loop_name)) + loop_name.encode() + struct.pack("<I", size)
    entry_bytes = entries[0].astype(entries[0].dtype.newbyteorder("<")).nbytes if entries else 0
    out += struct.pack("<IQ", len(entries), entry_bytes)
    for e in entries:
        out += e.astype(e.dtype.newbyteorder("<")).tobytes()
    write(name + ".nd2", bytes(out))


def nd2_entries(count, height, width, components, dtype, scale):
    rng = np.random.default_rng(count * 1000 + width)
    return [(rng.integers(0, scale, size=(height, width, components)) + k).astype(dtype) for k in range(count)]


def make_nd2():
    # Depth 5, 3 frames, time inner: entry = z * 3 + t. 8-bit RGB, 5 pixels wide (rows of 15 bytes
    # in the file, 16 in the pictures).
    entries = nd2_entries(15, 4, 5, 3, np.uint8, 200)
    attributes = {"widthPx": 5, "heightPx": 4, "bitsPerComponentInMemory": 8, "componentCount": 3}
    metadata = {"channels": [{"volume": {"axesCalibration": [0.25, 0.5, 2.0]}}]}
    nd2("time_inner", attributes, metadata, [("ZStackLoop", 5), ("TimeLoop", 3)], entries)
    write("time_inner.ref", b"".join(entries[z * 3 + t].tobytes() for t in range(3) for z in range(5)))
    info("time_inner", entry5=5)
    # The same entries with time outermost: entry = z + t * 5.
    nd2("time_outer", attributes, metadata, [("TimeLoop", 3), ("ZStackLoop", 5)], entries)
    write("time_outer.ref", b"".join(entries[z + t * 5].tobytes() for t in range(3) for z in range(5)))
    write("entries_rgb.raw", b"".join(e.tobytes() for e in entries))

    # 12 significant bits in 16-bit words, one component, no loops, no metadata.
    e12 = nd2_entries(1, 3, 7, 1, np.uint16, 4096)
    nd2("bits12", {"widthPx": 7, "heightPx": 3, "bitsPerComponentInMemory": 12, "componentCount": 1}, None, [],
        e12)
    write("bits12.ref", e12[0].astype("<u2").tobytes())

    # 32-bit floats, two components, a loop of another kind that does not count.
    ef = [np.linspace(-1.5, 2.5, 2 * 3 * 2, dtype=np.float32).reshape(2, 3, 2) * (k + 1) for k in range(2)]
    nd2("float2", {"widthPx": 3, "heightPx": 2, "bitsPerComponentInMemory": 32, "componentCount": 2},
        {"channels": [{"name": "no volume"}]}, [("XYPosLoop", 1), ("TimeLoop", 2)], ef)
    write("float2.ref", b"".join(e.astype("<f4").tobytes() for e in ef))

    # Five components: one channel, the first component.
    e5 = nd2_entries(2, 2, 3, 5, np.uint16, 60000)
    nd2("five", {"widthPx": 3, "heightPx": 2, "bitsPerComponentInMemory": 16, "componentCount": 5}, None,
        [("ZStackLoop", 2)], e5)
    write("five.ref", b"".join(np.ascontiguousarray(e[:, :, 0]).astype("<u2").tobytes() for e in e5))

    # A width given as text: the file is refused.
    nd2("wrong_kind", None, None, [], nd2_entries(1, 2, 2, 1, np.uint8, 9),
        raw_attributes='{"widthPx": "2", "heightPx": 2, "bitsPerComponentInMemory": 8, "componentCount": 1}')
    # A calibration given as text: refused too.
    nd2("wrong_kind_meta", {"widthPx": 2, "heightPx": 2, "bitsPerComponentInMemory": 8, "componentCount": 1},
        {"channels": [{"volume": {"axesCalibration": ["a", 1, 1]}}]}, [], nd2_entries(1, 2, 2, 1, np.uint8, 9))
    # Attributes that are not JSON.
    nd2("not_json", None, None, [], nd2_entries(1, 2, 2, 1, np.uint8, 9), raw_attributes="{widthPx: 2")
    # More loop entries than the file holds: the planes past the end read as zeros.
    short = nd2_entries(2, 2, 4, 1, np.uint8, 250)
    nd2("short", {"widthPx": 4, "heightPx": 2, "bitsPerComponentInMemory": 8, "componentCount": 1}, None,
        [("ZStackLoop", 3)], short)
    write("short.ref", short[0].tobytes() + short[1].tobytes() + bytes(8))
    # Not a container at all.
    write("garbage.nd2", bytes(range(256)) * 4)


# ---- Olympus -------------------------------------------------------------------------------------

class OlympusFile:
    def __init__(self):
        self.pixels = bytearray()

    def image(self, channel, positions, array):
        """array: (height, width) of the sample dtype."""
        entry = {"channel": channel, "positions": positions, "width": array.shape[1], "height": array.shape[0],
                 "depth": array.dtype.itemsize, "offset": len(self.pixels)}
        self.pixels += array.astype(array.dtype.newbyteorder("<")).tobytes()
        return entry

    def save(self, name, groups):
        text = json.dumps({"groups": groups}).encode()
        write(name, b"IDALSTND" + struct.pack("<I", len(text)) + text + bytes(self.pixels))


def prop(name, values, condition=None, status=None):
    p = {"name": name, "values": values}
    if condition is not None:
        p["condition"] = list(condition)
    if status is not None:
        p["status"] = status
    return p


def axes_properties(axes):
    props = [prop("Axes", {"axisName": [a for a, _ in axes]})]
    for axis, size in axes:
        if size is not None:
            props.append(prop("AxisInfo", {"start": [0.0], "end": [float(size - 1)], "step": [1.0],
                                           "maxSize": [size]}, ("axisName", axis)))
    return props


def channel_properties(channels, depth, names, own_ids=True):
    props = [prop("EnabledChannelIdList", {"id": channels})]
    for c, channel in enumerate(channels):
        if own_ids:
            props.append(prop("ImageChannelIdList", {}, ("channelId", channel), status={"id": 1}))
        if c < len(names) and names[c] is not None:
            props.append(prop("ChannelInfo", {"name": [names[c]], "deviceName": ["PMT%d" % c], "depth": [depth],
                                              "bitCount": [depth * 8], "format": ["GRAY"], "parent": [7]},
                              ("channelId", channel)))
    return props


def make_olympus():
    rng = np.random.default_rng(7)
    # 7 x 5 pixels, 3 planes, 2 time points, 3 channels of 16 bits.
    f = OlympusFile()
    w, h, nz, nt = 7, 5, 3, 2
    src = rng.integers(1, 65535, size=(nt, 3, nz, h, w)).astype(np.uint16)
    images = [f.image("ch%d" % c, [[1, z], [0, t]], src[t, c, z]) for t in range(nt) for c in range(3)
              for z in range(nz)]
    props = [prop("ImageSize", {"size": [[w, h]]})] + axes_properties([("ZSTACK", nz), ("TIMELAPSE", nt)])
    props += channel_properties(["ch0", "ch1", "ch2"], 2, ["DAPI", "GFP", "RFP"])
    props.append(prop("ImagingROIList", {"id": []}))
    area = {"properties": props, "luts": {"ch1": [[0, 1, 2], [3, 4, 5], [6, 7, 8]]}, "images": images}
    f.save("three.oir", [{"levels": [{"areas": [area]}]}])
    # Included {2, 0}: file channel 0 in slot 0, channel 2 in slot 1.
    ref = np.stack([src[:, 0], src[:, 2]], axis=-1)  # (t, z, h, w, 2)
    write("three.ref", ref.astype("<u2").tobytes())
    info("three", size="7 5 3", frames=2)

    # No Z or time axes; a channel of 3 bytes per sample (FLOAT by the rule) whose image body does
    # not fit a float raster; an axis listed without its "AxisInfo" entry.
    f = OlympusFile()
    img = f.image("only", [[0, 0]], rng.integers(0, 255, size=(2, 4)).astype(np.uint8))
    props = [prop("ImageSize", {"size": [[4, 2]]})] + axes_properties([("ZSTACK", None)])
    props += channel_properties(["only"], 3, ["odd"])
    f.save("flat.vsi", [{"levels": [{"areas": [{"properties": props, "images": [img]}]}]}])

    # A line ROI on an area with a lambda axis: the image is asked for with no positions.
    f = OlympusFile()
    line = rng.integers(1, 255, size=(3, 6)).astype(np.uint8)
    props = [prop("ImageSize", {"size": [[6, 3]]})] + axes_properties([("LAMBDA", 2), ("ZSTACK", 1)])
    props += channel_properties(["c"], 1, ["line"])
    props.append(prop("ImagingROIList", {"id": ["r1"]}))
    props.append(prop("ImagingROIInfo", {"name": ["scan"], "type": ["LineROI"], "shape": ["LINE"],
                                         "rotation": [0.5], "data": [[1, 2], [5, 2]]}, ("roiId", "r1")))
    f.save("lineroi.oir", [{"levels": [{"areas": [{"properties": props, "images": [f.image("c", [], line)]}]}]}])
    write("lineroi.ref", line.tobytes())

    # Two enabled channels, the second without image channels (and so without a name); two
    # groups whose areas both hold the same plane, the later one winning.
    f = OlympusFile()
    first = np.full((2, 2), 11, np.uint8)
    later = np.full((2, 2), 22, np.uint8)
    props = [prop("ImageSize", {"size": [[2, 2]]})] + axes_properties([])
    props += channel_properties(["a"], 1, ["alpha"])
    for p in props:
        if p["name"] == "EnabledChannelIdList":
            p["values"] = {"id": ["a", "b"]}
    props.append(prop("ImageChannelIdList", {"id": []}, ("channelId", "b")))
    g1 = {"levels": [{"areas": [{"properties": props, "images": [f.image("a", [[0, 0]], first)]}]}]}
    g2 = {"levels": [{"areas": [{"properties": props, "images": [f.image("a", [[0, 0]], later)]}]}]}
    f.save("twogroups.oir", [g1, g2])
    write("twogroups.ref", later.tobytes())

    write("garbage.oir", b"IDALSTND" + struct.pack("<I", 9999) + b"{")


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    make_nd2()
    make_olympus()


if __name__ == "__main__":
    main()
