#!/usr/bin/python3
"""Writes the CZI fixtures of the reader tests into a folder.

Usage: czi_fixtures.py OUTDIR

No tool on the system writes CZI files, so this script lays them out itself, byte by byte,
from the record tables of the format (segment header, file header, metadata, directory,
directory entry, dimension entry, sub-block), independently of the reader.

Every image is first drawn as a source array, in image rows from the top down: src[t][c][z][y][x].
Sub-blocks are cut from it (a sub-block of nz planes stores row 0 of each plane, then row 1 of
each plane, ...) and placed at their start indices, which may be stage positions of either sign:
the volume is the sub-blocks' bounding box, from the smallest start on each axis (cut to the
metadata sizes where they are smaller). The reader delivers the rows as stored, so plane
(frame f, z) of NAME.ref is src[f][:, z, :, :] with the channels interleaved per voxel, rows
packed, little-endian; planes follow one another frame by frame, z by z. Channels are the
distinct C indices the sub-blocks hold, in increasing order (the first four are read), named by
the metadata's channel of that C index. Where sub-blocks overlap, the source array is the
composite libCZI draws: scene after scene in increasing S, and within a scene the tiles in
increasing M, so that the tile of the highest M of the highest S lies on top; sub-blocks without
an M index lie under those with one, in directory order among themselves. The blocks are written
in the order of the list, and the directory may list them in any other order.
Each directory entry names the pixel type of its pixels (Gray8 for 8-bit grey, ..., Bgr24 for
three 8-bit samples), as libCZI writes it, unless a case says otherwise.

Beside each NAME.czi the script writes
  NAME.ref     the expected planes (cases the reader reads)
  NAME.tif     for some cases, the first time point and channel of the source array as a TIFF
               stack written by tifffile (planes from the top row down, as TIFF stores them)
  NAME.info    "key value" lines: size, frames, channels, type, voxel (micrometres), names
               (separated by "|"), tiled, metadata (offset of the metadata segment), subblocks
               (offsets of the sub-block segments)
  NAME.cuts    offsets at which a structure or one of its fields begins
  NAME.fields  "name offset width" of every size or position field the reader relies on
"""
import os
import struct
import sys

import numpy as np
import tifffile

OUT = ""
DTYPES = {"Gray8": np.uint8, "Gray16": np.dtype("<u2"), "Gray32": np.dtype("<u4"), "Bgr24": np.uint8}
# The pixel type codes of directory entries, by sample type and samples per pixel.
PIXEL_TYPES = {("u1", 1): 0, ("u2", 1): 1, ("f4", 1): 2, ("u1", 3): 3, ("u2", 3): 4, ("u4", 1): 12}


class Block:
    """One sub-block: pixels[z][y][x] (image rows from the top) at start (x, y, z), with the
    indices c, t, s and m (the tile's M index; None for a sub-block without one). A block with an
    M index gets the letter M after its other dimensions. The pixels are what it stores (its
    stored size); logical = (x, y) is the area it covers when that differs (a pyramid level
    stores fewer pixels than it covers). pyramid is the entry's spare byte that writers fill with
    a pyramid type."""

    def __init__(self, start, pixels, c=0, t=0, letters="XYZTC", compression=0, pyramid=0, logical=None,
                 segment_id="ZISRAWSUBBLOCK", metadata=b"", attachment=b"", bytes_per_pixel=None, s=0,
                 pixel_type=None, m=None):
        self.start = start
        self.s = s
        self.m = m
        if m is not None and "M" not in letters:
            letters += "M"
        samples = pixels.shape[3] if pixels.ndim > 3 else 1
        self.pixel_type = PIXEL_TYPES[(pixels.dtype.str[1:], samples)] if pixel_type is None else pixel_type
        self.pixels = pixels
        self.c = c
        self.t = t
        self.letters = letters
        self.compression = compression
        self.pyramid = pyramid
        self.logical = logical
        self.segment_id = segment_id
        self.metadata = metadata
        self.attachment = attachment
        self.bytes_per_pixel = bytes_per_pixel

    def size(self):
        """The stored size (x, y, z)."""
        nz, ny, nx = self.pixels.shape[:3]
        return nx, ny, nz

    def area(self):
        """The logical size (x, y, z): the area the sub-block covers."""
        nx, ny, nz = self.size()
        return (self.logical[0], self.logical[1], nz) if self.logical else (nx, ny, nz)

    def zoom(self):
        """Stored over logical size on the side where the stored size is larger, in float32 as
        libCZI computes it."""
        (sx, sy, _), (lx, ly, _) = self.size(), self.area()
        return np.float32(sx) / np.float32(lx) if sx > sy else np.float32(sy) / np.float32(ly)

    def candidate(self):
        return self.segment_id == "ZISRAWSUBBLOCK" and "X" in self.letters and "Y" in self.letters


def painted(blocks):
    """The blocks libCZI paints in a plane at zoom 1: in each plane of a scene (S, C, T, Z), those
    of the smallest zoom of at least 1, and any of a zoom below 1.9 times that; in the order given.
    (A file of a compressed sub-block among them is refused.)"""
    blocks = [b for b in blocks if b.candidate()]
    lowest = {}
    for b in blocks:
        key = (b.s, b.c, b.t, b.start[2])
        if b.zoom() >= 1:
            lowest[key] = min(lowest.get(key, b.zoom()), b.zoom())
    return [b for b in blocks if (b.s, b.c, b.t, b.start[2]) in lowest and
            1 <= b.zoom() < lowest[(b.s, b.c, b.t, b.start[2])] * np.float32(1.9)]


def segment_header(name, used, allocated=None):
    return name.encode().ljust(16, b"\0") + struct.pack("<qq", used if allocated is None else allocated, used)


def dimension_entries(block):
    (nx, ny, nz), (lx, ly, _) = block.size(), block.area()
    values = {"X": (block.start[0], lx, nx), "Y": (block.start[1], ly, ny), "Z": (block.start[2], nz, nz),
              "T": (block.t, 1, 1), "C": (block.c, 1, 1), "S": (block.s, 1, 1), "M": (block.m, 1, 1)}
    out = b""
    for letter in block.letters:
        start, size, stored = values[letter]
        out += struct.pack("<4siifi", letter.encode(), start, size, float(start), stored)
    return out


def directory_entry(block, position):
    fixed = struct.pack("<2siqiiB5sI", b"DV", block.pixel_type, position, 0, block.compression, block.pyramid,
                        b"\0" * 5, len(block.letters))
    assert len(fixed) == 32
    return fixed + dimension_entries(block)


def pixel_bytes(block):
    """Rows of every plane interleaved: row 0 of each plane, then row 1, ..."""
    data = np.ascontiguousarray(block.pixels.transpose(1, 0, 2, *range(3, block.pixels.ndim)))
    return data.tobytes()


def subblock_data(block, position=0):
    """The data of a sub-block segment: sizes, the copy of its entry, its metadata and pixels."""
    entry = directory_entry(block, position)
    head = struct.pack("<iiq", len(block.metadata), len(block.attachment), len(pixel_bytes(block)))
    fixed = head + entry
    fixed = fixed.ljust(max(256, len(fixed)), b"\0")
    return fixed + block.metadata + pixel_bytes(block) + block.attachment


class Layout:
    """Offsets of the structures and fields of a file, for the damage tests."""

    def __init__(self):
        self.cuts = set()
        self.fields = []

    def field(self, name, offset, width):
        self.fields.append((name, offset, width))
        self.cuts.add(offset)


def metadata_xml(sizes, channels, pixel_type, distances, tiled, extra=""):
    parts = ["<ImageDocument><Metadata><Information><Image>"]
    for key in ("SizeX", "SizeY", "SizeZ", "SizeC"):
        if sizes.get(key) is not None:
            parts.append("<%s>%s</%s>" % (key, sizes[key], key))
    if pixel_type is not None:
        parts.append("<PixelType>%s</PixelType>" % pixel_type)
    if channels is not None:
        parts.append("<Dimensions><Channels>")
        for i, name in enumerate(channels):
            parts.append('<Channel Id="Channel:%d" Name="%s"><Fluor>x</Fluor></Channel>' % (i, name))
        parts.append("</Channels></Dimensions>")
    parts.append("</Image></Information>")
    if tiled:
        parts.append("<Experiment><TileAcquisitionMode>1</TileAcquisitionMode></Experiment>")
    parts.append("<Scaling><Items>")
    for axis, metres in distances.items():
        parts.append('<Distance Id="%s">\n  <Value>%s</Value><DefaultUnitFormat>um</DefaultUnitFormat></Distance>'
                     % (axis, metres))
    parts.append("</Items></Scaling>" + extra + "</Metadata></ImageDocument>")
    return "".join(parts).encode()


def write_czi(name, blocks, xml, directory_order=None, directory_first=False, directory_id="ZISRAWDIRECTORY",
              first_id="ZISRAWFILE", zero_directory=False, zero_metadata=False, aliases=()):
    """Lays the file out: file header, then (metadata, sub-blocks, directory) or (directory,
    metadata, sub-blocks). aliases are further directory entries (block, i[, offset]), listed
    before the others: the entry of block, pointing at the segment of blocks[i] (offset bytes
    into it). Returns the offsets of the metadata and sub-block segments."""
    order = list(range(len(blocks))) if directory_order is None else directory_order
    layout = Layout()

    meta_data = struct.pack("<ii", len(xml), 0) + b"\0" * 248 + xml
    meta_segment = segment_header("ZISRAWMETADATA", len(meta_data)) + meta_data
    sub_segments = [segment_header(b.segment_id, len(subblock_data(b))) + subblock_data(b) for b in blocks]

    def directory(positions):
        data = struct.pack("<I", len(order) + len(aliases)) + b"\0" * 124
        for alias, i, *offset in aliases:
            data += directory_entry(alias, positions[i] + sum(offset))
        for i in order:
            data += directory_entry(blocks[i], positions[i])
        return segment_header(directory_id, len(data)) + data

    file_length = 32 + 80
    dir_length = len(directory([0] * len(blocks)))
    at = file_length
    if directory_first:
        dir_pos = at
        at += dir_length
    meta_pos = at
    at += len(meta_segment)
    positions = []
    for seg in sub_segments:
        positions.append(at)
        at += len(seg)
    if not directory_first:
        dir_pos = at
        at += dir_length

    header = struct.pack("<iiii16s16siqqiq", 1, 0, 0, 0, b"\1" * 16, b"\2" * 16, 0,
                         0 if zero_directory else dir_pos, 0 if zero_metadata else meta_pos, 0, 0)
    assert len(header) == 80
    pieces = {0: segment_header(first_id, 80) + header, meta_pos: meta_segment, dir_pos: directory(positions)}
    for pos, seg in zip(positions, sub_segments):
        pieces[pos] = seg
    data = b"".join(pieces[k] for k in sorted(pieces))
    assert len(data) == at

    # Structure boundaries and the fields the reader relies on.
    for start in (0, meta_pos, dir_pos, *positions):
        for offset in (0, 16, 24, 32):
            layout.cuts.add(start + offset)
    layout.field("directory position", 32 + 52, 8)
    layout.field("metadata position", 32 + 60, 8)
    layout.field("XML size", meta_pos + 32, 4)
    layout.cuts.update((meta_pos + 32 + 256, meta_pos + 32 + 256 + len(xml) // 2))
    layout.field("entry count", dir_pos + 32, 4)
    at_entry = dir_pos + 32 + 128 + sum(32 + 20 * len(alias[0].letters) for alias in aliases)
    for i in order:
        block = blocks[i]
        layout.field("entry %d file position" % i, at_entry + 6, 8)
        layout.field("entry %d dimension count" % i, at_entry + 28, 4)
        for d, letter in enumerate(block.letters):
            layout.field("entry %d %s start" % (i, letter), at_entry + 32 + 20 * d + 4, 4)
            if letter in "XYZ":
                layout.field("entry %d %s size" % (i, letter), at_entry + 32 + 20 * d + 8, 4)
        at_entry += 32 + 20 * len(block.letters)
    for i, pos in enumerate(positions):
        layout.field("sub-block %d metadata size" % i, pos + 32, 4)
        layout.field("sub-block %d attachment size" % i, pos + 36, 4)
        layout.field("sub-block %d data size" % i, pos + 40, 8)
        pixels = pos + 32 + max(256, 48 + 20 * len(blocks[i].letters)) + len(blocks[i].metadata)
        layout.cuts.update((pixels, pixels + len(pixel_bytes(blocks[i])) // 2))
    layout.cuts = sorted(c for c in layout.cuts if 0 < c < len(data))

    with open(os.path.join(OUT, name + ".czi"), "wb") as f:
        f.write(data)
    with open(os.path.join(OUT, name + ".cuts"), "w") as f:
        f.write("".join("%d\n" % c for c in layout.cuts))
    with open(os.path.join(OUT, name + ".fields"), "w") as f:
        f.write("".join("%s|%d|%d\n" % field for field in layout.fields))
    return meta_pos, positions


def draw_order(blocks):
    """The blocks in the order libCZI draws them: by S, then by M (blocks without M first), the
    directory order kept among equals."""
    return sorted(blocks, key=lambda b: (b.s, -float("inf") if b.m is None else b.m))


def file_channels(blocks, order):
    """The distinct C indices of the painted blocks, in increasing order."""
    return sorted({b.c for b in painted([blocks[i] for i in order])})


def expected_volume(blocks, order, sizes, drawn=draw_order):
    """src[t][c][z][y][x] of the first four channels as the painted sub-blocks paint it in the
    order libCZI draws them (or as drawn orders them), each block's stored pixels from its start,
    from the smallest start on each axis, with the volume size: the extent of the blocks' areas,
    cut to the metadata sizes where they are given and smaller."""
    shown = painted([blocks[i] for i in order])
    origin = [min(b.start[a] for b in shown) for a in range(3)]
    extent = [max(b.start[a] - origin[a] + b.area()[a] for b in shown) for a in range(3)]
    size = [min(sizes.get(k) or e, e) for k, e in zip(("SizeX", "SizeY", "SizeZ"), extent)]
    times = sorted({b.t for b in shown})
    channels = file_channels(blocks, order)[:4]
    dtype = shown[0].pixels.dtype
    src = np.zeros((len(times), len(channels), extent[2], extent[1], extent[0]), dtype)
    for b in drawn(shown):
        if b.c not in channels:
            continue
        x, y, z = (b.start[a] - origin[a] for a in range(3))
        nx, ny, nz = b.size()
        # Stored pixels beyond the volume's extent are cut off.
        target = src[times.index(b.t), channels.index(b.c), z:z + nz, y:y + ny, x:x + nx]
        target[...] = b.pixels[:target.shape[0], :target.shape[1], :target.shape[2]]
    return src[:, :, :size[2], :size[1], :size[0]]


def check_order_matters(blocks, order, sizes):
    """Asserts that a case shows the drawing order: painted in directory order, its volume would
    differ from libCZI's composite."""
    listed = expected_volume(blocks, order, sizes, lambda bs: bs)
    assert not np.array_equal(listed, expected_volume(blocks, order, sizes)), "the directory order must matter"


def write_expectations(name, src, info):
    planes = []
    for f in range(src.shape[0]):
        for z in range(src.shape[2]):
            plane = src[f, :, z, :, :]                        # (c, y, x), rows as stored
            planes.append(np.ascontiguousarray(np.moveaxis(plane, 0, -1)).tobytes())
    with open(os.path.join(OUT, name + ".ref"), "wb") as f:
        f.write(b"".join(planes))
    with open(os.path.join(OUT, name + ".info"), "w") as f:
        for key, value in info.items():
            f.write("%s %s\n" % (key, value))


def case(name, blocks, sizes=None, pixel_type="Gray8", channel_names=None, distances=None, tiled=False,
         directory_order=None, read=True, extra_xml="", voxel=None, tiff=False, **layout):
    sizes = sizes or {}
    distances = distances if distances is not None else {"X": "1e-06", "Y": "1e-06", "Z": "2e-06"}
    xml = metadata_xml(sizes, channel_names, pixel_type, distances, tiled, extra_xml)
    meta_pos, positions = write_czi(name, blocks, xml, directory_order, **layout)
    info = {"metadata": meta_pos, "subblocks": " ".join(map(str, positions))}
    if read:
        order = list(range(len(blocks))) if directory_order is None else directory_order
        held = file_channels(blocks, order)
        channels = min(len(held), 4)
        src = expected_volume(blocks, order, sizes)
        # One name for each channel the file holds: the metadata's channel of its C index.
        names = [(channel_names or [])[c] if c < len(channel_names or []) else "" for c in held]
        # An axis without a voxel size gets 1.
        if voxel is None:
            voxel = ["%.9g" % (float(distances[a]) * 1e6) if a in distances else "1" for a in "XYZ"]
        info.update({"size": "%d %d %d" % (src.shape[4], src.shape[3], src.shape[2]), "frames": src.shape[0],
                     "channels": channels, "type": {1: "u8", 2: "u16", 4: "u32"}[src.dtype.itemsize],
                     "voxel": " ".join(voxel), "names": "|".join(names), "tiled": int(tiled)})
        write_expectations(name, src, info)
        if tiff:
            tifffile.imwrite(os.path.join(OUT, name + ".tif"), src[0, 0], photometric="minisblack")
    else:
        with open(os.path.join(OUT, name + ".info"), "w") as f:
            for key, value in info.items():
                f.write("%s %s\n" % (key, value))


def gradient(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    top = np.iinfo(dtype).max
    return rng.integers(0, top, size=shape, dtype=np.uint64, endpoint=True).astype(dtype)


def tiles(src, c, t, tile, letters="XYZTC"):
    """Sub-blocks of a (z, y, x) source cut into tiles of tile = (tx, ty), starting at (0, 0)."""
    nz, ny, nx = src.shape
    blocks = []
    for y in range(0, ny, tile[1]):
        for x in range(0, nx, tile[0]):
            blocks.append(Block((x, y, 0), src[:, y:y + tile[1], x:x + tile[0]], c=c, t=t, letters=letters))
    return blocks


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)

    # One sub-block of three planes with interleaved rows, an odd width (padded raster rows).
    stack = gradient((3, 6, 37), np.uint8, 1)
    case("gray8_stack", [Block((0, 0, 0), stack)], {"SizeX": 37, "SizeY": 6, "SizeZ": 3, "SizeC": 1},
         channel_names=["DAPI"], distances={"X": "2.5e-07", "Y": "2.5e-07", "Z": "1e-06"}, tiff=True)

    # A 2 x 2 mosaic of 16-bit tiles at negative start indices, one with its dimensions in
    # another order; the metadata leave out SizeZ (a single plane).
    image = gradient((1, 20, 30), np.dtype("<u2"), 2)
    blocks = tiles(image, 0, 0, (16, 12))
    for b in blocks:
        b.start = (b.start[0] - 40, b.start[1] - 8, 0)
    blocks[3].letters = "CTYZX"
    case("gray16_mosaic", blocks, {"SizeX": 30, "SizeY": 20, "SizeC": 1}, pixel_type="Gray16",
         channel_names=["GFP"], tiled=True, tiff=True)

    # Sub-blocks at the stage positions they were acquired at, as libCZI writes them, with SizeX
    # and SizeY the size of their bounding box: one tile at (100, 50), and a 2 x 2 mosaic of
    # 16-bit tiles at (200, 100).
    case("tile_positive", [Block((100, 50, 0), gradient((1, 30, 41), np.uint8, 60))],
         {"SizeX": 41, "SizeY": 30, "SizeC": 1}, tiff=True)
    blocks = tiles(gradient((1, 20, 30), np.dtype("<u2"), 61), 0, 0, (16, 12))
    for b in blocks:
        b.start = (b.start[0] + 200, b.start[1] + 100, 0)
    case("mosaic_positive", blocks, {"SizeX": 30, "SizeY": 20, "SizeC": 1}, pixel_type="Gray16", tiled=True,
         tiff=True)

    # Tiles beyond the metadata's SizeX: one reaches past it, one lies wholly beyond; the volume
    # ends at SizeX.
    blocks = [Block((x, 0, 0), gradient((1, 6, 16), np.uint8, 62 + i)) for i, x in enumerate((0, 16, 40))]
    case("beyond_sizes", blocks, {"SizeX": 20, "SizeY": 6, "SizeC": 1})

    # Two scenes side by side, placed together at their positions; and two scenes at one place,
    # of which the one of the higher S shows.
    case("scenes_apart", [Block((0, 0, 0), gradient((1, 8, 10), np.uint8, 63), s=0, letters="XYZTCS"),
                          Block((30, 5, 0), gradient((1, 8, 10), np.uint8, 64), s=5, letters="XYZTCS")],
         {"SizeX": 40, "SizeY": 13, "SizeC": 1})
    case("scenes_stacked", [Block((5, 5, 0), gradient((1, 8, 10), np.uint8, 65), s=0, letters="XYZTCS"),
                            Block((5, 5, 0), gradient((1, 8, 10), np.uint8, 66), s=1, letters="XYZTCS"),
                            Block((20, 5, 0), gradient((1, 8, 10), np.uint8, 67), s=2, letters="XYZTCS")],
         {"SizeX": 25, "SizeY": 8, "SizeC": 1})

    # Overlapping tiles whose directory is not in M order, as a file looks whose directory was
    # written again: a 3 x 2 mosaic of 16-bit tiles overlapping by 4 columns and 3 rows, at stage
    # positions, two planes with M counted from 0 on each. libCZI draws the tile of the higher M
    # on top. One file lists its directory in reverse M order; the other writes its sub-blocks
    # shuffled and lists them in yet another order.
    tiles_m = []
    for z in range(2):
        for m, (x, y) in enumerate((x, y) for y in (0, 9) for x in (0, 12, 24)):
            tiles_m.append(Block((100 + x, -50 + y, z), gradient((1, 12, 16), np.dtype("<u2"), 200 + 10 * z + m),
                                 m=m))
    reverse = list(range(len(tiles_m)))[::-1]
    check_order_matters(tiles_m, reverse, {"SizeX": 40, "SizeY": 21, "SizeZ": 2})
    case("mosaic_m_reversed", tiles_m, {"SizeX": 40, "SizeY": 21, "SizeZ": 2, "SizeC": 1}, pixel_type="Gray16",
         tiled=True, directory_order=reverse)
    rng = np.random.default_rng(70)
    written = [tiles_m[i] for i in rng.permutation(len(tiles_m))]
    listed = [int(i) for i in rng.permutation(len(tiles_m))]
    check_order_matters(written, listed, {"SizeX": 40, "SizeY": 21, "SizeZ": 2})
    case("mosaic_m_shuffled", written, {"SizeX": 40, "SizeY": 21, "SizeZ": 2, "SizeC": 1}, pixel_type="Gray16",
         tiled=True, directory_order=listed)

    # Overlapping scenes: S 1 written and listed before S 0; libCZI draws the scenes in increasing
    # S, so S 1 lies on top. Then two scenes of two tiles each (M 0 and 1), listed in reverse:
    # where tile M 1 of S 0 and tile M 0 of S 1 overlap, S 1 shows (the scene before the M).
    scenes = [Block((8, 7, 0), gradient((1, 8, 10), np.uint8, 71), s=1, letters="XYZTCS"),
              Block((5, 5, 0), gradient((1, 8, 10), np.uint8, 72), s=0, letters="XYZTCS")]
    check_order_matters(scenes, [0, 1], {})
    case("scenes_s1_first", scenes, {"SizeX": 13, "SizeY": 10, "SizeC": 1})
    scenes = [Block((x, y, 0), gradient((1, 8, 10), np.uint8, 73 + 2 * s + m), s=s, m=m, letters="XYZTCS")
              for s, m, x, y in ((0, 0, 0, 0), (0, 1, 6, 0), (1, 0, 10, 2), (1, 1, 16, 2))]
    check_order_matters(scenes, [3, 2, 1, 0], {})
    by_m_alone = expected_volume(scenes, [3, 2, 1, 0], {}, lambda bs: sorted(bs, key=lambda b: b.m))
    assert not np.array_equal(by_m_alone, expected_volume(scenes, [3, 2, 1, 0], {})), "the scene must come first"
    case("scenes_tiles", scenes, {"SizeX": 26, "SizeY": 10, "SizeC": 1}, directory_order=[3, 2, 1, 0])

    # Lower-resolution sub-blocks compressed (as pyramids usually are) beside plain full-resolution
    # ones: the full resolution is read, the pyramid left out.
    plane = gradient((1, 8, 12), np.uint8, 68)
    case("compressed_pyramid", [Block((0, 0, 0), plane),
                                Block((0, 0, 0), plane[:, ::2, ::2].copy(), pyramid=1, logical=(12, 8), compression=4)],
         {"SizeX": 12, "SizeY": 8, "SizeC": 1})

    # Sub-blocks classed by their sizes, as libCZI classes them: the pyramid-type byte is spare (a
    # full-size tile with the byte 1 is painted), a tile stored 40 x 15 for a logical 40 x 30 or
    # 15 x 40 for 30 x 40 has zoom 1 by its larger side (its stored pixels are painted, the rest of
    # its area stays empty), one stored 20 x 15 for 40 x 30 (zoom 0.5) is a lower level, and one
    # stored 80 x 60 for 40 x 30 (zoom 2, beyond 1.9 times the plane's zoom 1) is not painted.
    tile = lambda seed, h=30, w=40: gradient((1, h, w), np.uint8, seed)
    case("spare_pyramid_byte", [Block((0, 0, 0), tile(100)), Block((40, 0, 0), tile(101), pyramid=1),
                                Block((0, 30, 0), tile(102, 15), logical=(40, 30)),
                                Block((80, 0, 0), tile(103, 40, 15), logical=(30, 40)),
                                Block((40, 30, 0), tile(104, 15, 20), logical=(40, 30), pyramid=1),
                                Block((0, 60, 0), tile(105, 60, 80), logical=(40, 30))],
         {"SizeX": 110, "SizeY": 60, "SizeC": 1})

    # Two time points (T 3 and 7), two planes each, 32-bit.
    blocks = []
    for t, seed in ((7, 3), (3, 4)):
        blocks.append(Block((0, 0, 0), gradient((2, 5, 9), np.dtype("<u4"), seed), t=t))
    case("gray32_frames", blocks, {"SizeX": 9, "SizeY": 5, "SizeZ": 2, "SizeC": 1}, pixel_type="Gray32")

    # Two channels, four planes, one sub-block per channel and plane, listed in mixed order.
    blocks = []
    for c in range(2):
        volume = gradient((4, 7, 11), np.uint8, 10 + c)
        for z in range(4):
            blocks.append(Block((0, 0, z), volume[z:z + 1], c=c))
    case("two_channels_stack", blocks, {"SizeX": 11, "SizeY": 7, "SizeZ": 4, "SizeC": 2},
         channel_names=["Red", "Green"], directory_order=[5, 0, 7, 2, 1, 6, 3, 4])

    # Overlapping sub-blocks: B is written after A but listed before it, so A wins where they
    # overlap; C overlaps both partly and is listed last.
    a = Block((0, 0, 0), np.full((1, 8, 8), 10, np.uint8))
    b = Block((0, 0, 0), np.full((1, 8, 8), 20, np.uint8))
    c = Block((4, 2, 0), np.full((1, 3, 6), 30, np.uint8))
    case("overlap", [a, b, c], {"SizeX": 10, "SizeY": 8, "SizeC": 1}, directory_order=[1, 0, 2])
    # Eighteen overlapping tiles of one shared M index, more than libCZI's sort keeps in directory
    # order: drawn in directory order, and told.
    shared = [Block((3 * i, 0, 0), gradient((1, 8, 10), np.uint8, 110 + i), m=0) for i in range(18)]
    case("overlap_shared_m", shared, {"SizeX": 61, "SizeY": 8, "SizeC": 1})

    # Sub-blocks that are not read: a compressed lower-resolution one, a lower-resolution one, one
    # whose segment is marked deleted, and one listed without dimensions; the directory segment
    # has a wrong id.
    good = Block((0, 0, 0), gradient((1, 6, 10), np.uint8, 5))
    noise = lambda seed: gradient((1, 6, 10), np.uint8, seed)
    case("skipped", [good, Block((0, 0, 0), noise(6)[:, ::2, ::2], logical=(10, 6), compression=1, pyramid=2),
                     Block((0, 0, 0), noise(7)[:, ::3, ::3], logical=(10, 6), pyramid=1),
                     Block((0, 0, 0), noise(8)[:, :3, :5], logical=(10, 6)),
                     Block((0, 0, 0), noise(9), segment_id="DELETED"), Block((0, 0, 0), noise(12), letters="")],
         {"SizeX": 10, "SizeY": 6, "SizeC": 1}, directory_id="ZISRAWSUBBLOCK",
         extra_xml="<PixelType>Gray16</PixelType>")

    # Six channels: the first four are read, as RGBA.
    blocks = [Block((0, 0, 0), gradient((1, 4, 5), np.uint8, 20 + c), c=c) for c in range(6)]
    case("channels6", blocks, {"SizeX": 5, "SizeY": 4, "SizeC": 6})

    # Metadata sizes beyond the sub-blocks are cut to them; a smaller one crops.
    case("sizes_clamped", [Block((0, 0, 0), gradient((2, 9, 12), np.uint8, 30))],
         {"SizeX": 500, "SizeY": 5, "SizeZ": 2147483647, "SizeC": 1})

    # Metadata without sizes, pixel type or channels: the sub-blocks give the volume.
    case("nosize", [Block((2, 1, 0), gradient((1, 3, 4), np.uint8, 31))], pixel_type=None, distances={})

    # The directory before the sub-blocks (the damage tests cut this one too).
    case("dir_first", tiles(gradient((2, 6, 8), np.uint8, 32), 0, 0, (8, 3)), {"SizeX": 8, "SizeY": 6, "SizeZ": 2},
         directory_first=True)

    # Directory entries that do not describe their sub-block. One sub-block of 4 x 6 pixels is
    # listed at 999 other time points and planes and as two other shapes of the same bytes
    # (6 x 4 and 24 x 1), then as it is, twice: only the entry that matches the sub-block's own
    # copy of it is read, once.
    block = Block((0, 0, 0), gradient((1, 4, 6), np.uint8, 50))
    aliases = [(Block((0, 0, k % 7), block.pixels, t=k), 0) for k in range(1, 1000)]
    aliases += [(Block((0, 0, 0), block.pixels.reshape(1, 6, 4)), 0),
                (Block((0, 0, 0), block.pixels.reshape(1, 1, 24)), 0)]
    case("aliased_entries", [block], {"SizeX": 6, "SizeY": 4, "SizeC": 1}, directory_order=[0, 0], aliases=aliases)

    # A sub-block whose pixel bytes hold a whole sub-block segment of their own, which the
    # directory lists too: those bytes belong to the outer sub-block only.
    inner = Block((0, 0, 0), np.full((1, 2, 3), 77, np.uint8))
    inner_segment = segment_header("ZISRAWSUBBLOCK", len(subblock_data(inner))) + subblock_data(inner)
    outer = Block((0, 0, 0), np.frombuffer(inner_segment, np.uint8).reshape(1, 1, -1))
    case("nested_subblock", [outer], {"SizeC": 1}, aliases=[(inner, 0, 32 + 256)])

    # Voxel sizes that are not a positive number of metres, or that a float cannot hold: 1 is used.
    case("voxel_sizes", [Block((0, 0, 0), gradient((1, 3, 5), np.uint8, 51))], {"SizeX": 5, "SizeY": 3},
         distances={"X": "nan", "Y": "-2e-06", "Z": "1e+300"}, voxel=["1", "1", "1"])

    # Channels run from the smallest C index the sub-blocks hold: C 5 and 6 only, where the
    # metadata give two channels, and C 1 and 2 only, two planes each.
    case("channels_absent", [Block((0, 0, 0), gradient((1, 3, 5), np.uint8, 52), c=c) for c in (5, 6)],
         {"SizeX": 5, "SizeY": 3, "SizeC": 2})
    case("channels_from_1", [Block((0, 0, 0), gradient((2, 3, 5), np.uint8, 53 + c), c=c) for c in (1, 2)],
         {"SizeX": 5, "SizeY": 3, "SizeZ": 2, "SizeC": 2})
    # The channel count comes from the sub-blocks, whatever SizeC says: SizeC 4 over C 0 and 1,
    # SizeC 1 over them, no SizeC, a SizeC that is no number, and SizeC 4 over C 1 and 3 (named by
    # the metadata's channels 1 and 3).
    two = lambda seed, cs=(0, 1): [Block((0, 0, 0), gradient((1, 3, 5), np.uint8, seed + c), c=c) for c in cs]
    four = ["Zero", "One", "Two", "Three"]
    case("sizec4_over_2", two(80), {"SizeX": 5, "SizeY": 3, "SizeC": 4}, channel_names=four)
    case("sizec1_over_2", two(82), {"SizeX": 5, "SizeY": 3, "SizeC": 1}, channel_names=four[:1])
    case("no_sizec_2", two(84), {"SizeX": 5, "SizeY": 3})
    case("sizec_word", two(88), {"SizeX": 5, "SizeY": 3, "SizeC": "two"})
    case("sizec4_c1_c3", two(86, (1, 3)), {"SizeX": 5, "SizeY": 3, "SizeC": 4}, channel_names=four)

    # Metadata whose PixelType is at odds with the sub-blocks: the sub-blocks' Gray16 is read.
    case("metadata_bgra32", [Block((0, 0, 0), gradient((1, 4, 6), np.dtype("<u2"), 120))], {"SizeX": 6, "SizeY": 4},
         pixel_type="Bgra32")

    # Refused files.
    one = lambda: [Block((0, 0, 0), gradient((1, 4, 6), np.uint8, 40))]
    case("not_czi", one(), read=False, first_id="ZISRAWDIRECTORY")
    case("no_dirpos", one(), read=False, zero_directory=True)
    case("no_metapos", one(), read=False, zero_metadata=True)
    case("bgr24", [Block((0, 0, 0), gradient((1, 4, 6, 3), np.uint8, 41))], {"SizeX": 6, "SizeY": 4},
         pixel_type="Bgr24", read=False)
    case("bgr48", [Block((0, 0, 0), gradient((1, 30, 41, 3), np.dtype("<u2"), 43))], {"SizeX": 41, "SizeY": 30},
         pixel_type="Bgr48", read=False)
    floats = np.random.default_rng(44).random((1, 30, 41)).astype("<f4")
    case("gray32float", [Block((0, 0, 0), floats)], {"SizeX": 41, "SizeY": 30}, pixel_type="Gray32Float",
         read=False)
    # Float pixels whose metadata say Gray32 (four bytes each, as the entries' sizes hold): the
    # entries' pixel type tells them apart.
    case("entries_gray32float", [Block((0, 0, 0), floats)], {"SizeX": 41, "SizeY": 30}, pixel_type="Gray32",
         read=False)
    # Channel 0 in Gray8, channel 1 in Gray16.
    case("mixed_8_16", [Block((0, 0, 0), gradient((1, 4, 6), np.uint8, 45), c=0),
                        Block((0, 0, 0), gradient((1, 4, 6), np.dtype("<u2"), 46), c=1),
                        Block((0, 0, 1), gradient((1, 4, 6), np.uint8, 47), c=0)],
         {"SizeX": 6, "SizeY": 4, "SizeZ": 2, "SizeC": 2}, read=False)
    # Pixel type codes that name no type: 6 over Gray8-sized pixels, and -1, 5, 7 and 14 (over one-
    # and two-byte pixels) beside a Gray8 sub-block.
    case("pixel_code6", [Block((0, 0, 0), gradient((1, 4, 6), np.uint8, 90), pixel_type=6)],
         {"SizeX": 6, "SizeY": 4}, read=False)
    case("pixel_codes", [Block((0, 0, z), gradient((1, 4, 6), np.dtype("<u2") if code == 14 else np.uint8, 91 + z),
                               pixel_type=code) for z, code in enumerate((0, -1, 5, 7, 14))],
         {"SizeX": 6, "SizeY": 4, "SizeZ": 5}, read=False)
    case("all_compressed", [Block((0, 0, 0), gradient((1, 4, 6), np.uint8, 42), compression=2)], read=False)
    # A Z stack whose middle plane is zstd-compressed, beside plain ones.
    case("compressed_plane", [Block((0, 0, z), gradient((1, 30, 41), np.uint8, 48 + z), compression=5 if z == 1 else 0)
                              for z in range(3)], {"SizeX": 41, "SizeY": 30, "SizeZ": 3}, read=False)
    case("bad_xml", one(), read=False, extra_xml="<Unclosed>")
    case("sizex_2p31", one(), {"SizeX": 2 ** 31}, read=False)
    case("sizex_2p63", one(), {"SizeX": 2 ** 63}, read=False)
    # Two sub-blocks of one voxel near -2^30 and +2^30 on each axis: a volume of 2^31 - 1 voxels a
    # side that 2 stored bytes cannot fill.
    case("far_apart", [Block((-2 ** 30, -2 ** 30, -2 ** 30), np.full((1, 1, 1), 9, np.uint8)),
                       Block((2 ** 30 - 2, 2 ** 30 - 2, 2 ** 30 - 2), np.full((1, 1, 1), 9, np.uint8))], read=False)


if __name__ == "__main__":
    main()
