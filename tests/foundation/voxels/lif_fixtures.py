#!/usr/bin/python3
"""Writes the LIF fixtures of the reader tests into a folder.

Usage: lif_fixtures.py OUTDIR

No tool on the system reads or writes LIF files, so this script lays them out itself, the way
Leica LAS X writes them: a header block (test value 0x70, block length, 0x2A, XML length in
UTF-16 code units, the XML as UTF-16LE) and memory blocks (test value, block length, 0x2A,
memory size as uint32 in version 1 or int64 in version 2, 0x2A, ID length, the UTF-16LE ID, the
data). The XML is LAS X's: a root folder Element (its memory block empty) whose Children hold
the images, each an Element with Data/Image/ImageDescription (Channels, Dimensions with DimID,
NumberOfElements, Origin, Length and Unit in LAS X's number form "1.550000e-004", BytesInc),
a TimeStampList (LAS X 3.1's one text of hex stamps with NumberOfTimeStamps, or the older
TimeStamp children) and Memory with the image's MemoryBlockID. The memory blocks may come in
another order than the images.

Each image's voxels are a numpy array a[c, i0, i1, ...] (channel, then the axes in their listed
order) placed at channel BytesInc + sum of i_k x BytesInc_k. What the reader should give is taken
from the same array by numpy's own indexing: X is DimID 1; the plane's second axis is Y (DimID 2),
or Z (DimID 3) for a scan without Y; the depth is Z beside Y; the frames run through T (DimID 4)
and then every other axis of more than one element, the first fastest. Plane (frame f, z) of
NAME.ref is that plane with the channels interleaved per voxel, rows packed, little-endian; planes
follow one another frame by frame, z by z.

Beside each NAME.lif the script writes NAME.ref and NAME.info ("key value" lines: size, frames,
channels, type, voxel in micrometres, unit, image, images, name) for the files the reader reads,
NAME.cuts (offsets at which a structure or one of its fields begins) and NAME.fields
("name|offset|width" of every size field the reader relies on).
"""
import os
import struct
import sys

import numpy as np

OUT = ""


def lasx_number(value):
    """A number as LAS X writes it: six decimals and a signed three-digit exponent."""
    mantissa, exponent = ("%.6e" % value).split("e")
    return "%se%s%03d" % (mantissa, "-" if int(exponent) < 0 else "+", abs(int(exponent)))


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
    """blocks: (ID, data) of each memory block, in file order (b"" for an empty block)."""
    w = Writer()
    text = xml.encode("utf-16-le")
    w.put("", "<i", test_value)
    w.put("header block length", "<i", len(text) + 5 if length_override is None else length_override)
    w.put("", "<B", 0x2A)
    w.put("", "<i", len(xml))
    w.raw(text)
    for i, (ident, data) in enumerate(blocks):
        ident = ident.encode("utf-16-le")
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


def header_beyond_bound(name, xml_bytes):
    """A file whose header block claims xml_bytes of XML, and holds that many (zeros, in a sparse
    file that takes no disk space)."""
    with open(os.path.join(OUT, name + ".lif"), "wb") as f:
        f.write(struct.pack("<iiBi", 0x70, xml_bytes + 5, 0x2A, xml_bytes // 2))
        f.truncate(13 + xml_bytes)


class Image:
    """One image of a file.

    dims: (DimID, NumberOfElements, spacing, Unit) per axis in the listed order; spacing is the
    distance between neighbouring elements in Unit, or the Length text itself when a string.
    layout: "planes" (LAS X's: the first two axes packed, the channels' planes after them, the
    further axes packed), "pixels" (channels interleaved per voxel), "channels" (each channel's
    voxels in one run) or "none" (no BytesInc at all: the reader's packed default).
    stamps: None, ("new", count) or ("old", count).
    floats: the channels hold floats (DataType 1; resolution 16, 32 or 64) rather than unsigned
    integers (DataType 0). channel_resolutions: the Resolution each channel's description gives
    (None: no Resolution attribute), by default the resolution the voxels are stored at."""

    def __init__(self, name, dims, channels=1, resolution=8, layout="planes", stamps=None, seed=7,
                 block=None, stored_channels=None, channel_resolutions=None, dim_ids=True, memory=True,
                 steps=None, channel_steps=None, span=None, raw=None, floats=False):
        self.name, self.dims, self.channels, self.resolution = name, dims, channels, resolution
        self.stamps, self.dim_ids, self.memory, self.floats = stamps, dim_ids, memory, floats
        self.block = block or "MemBlock_%d" % (seed + 200)
        self.channel_resolutions = channel_resolutions or [resolution] * channels
        if floats:
            self.dtype = np.dtype({16: "<f2", 32: "<f4", 64: "<f8"}[resolution])
        else:
            self.dtype = np.dtype("u1") if resolution <= 8 else np.dtype("<u2") if resolution <= 16 else \
                np.dtype("<u4")
        self.bpc = self.dtype.itemsize
        stored = channels if stored_channels is None else stored_channels
        counts = [d[1] for d in dims]
        self.raw = raw
        if raw is None:
            rng = np.random.default_rng(seed)
            if floats:
                # Values of either sign over several powers of ten, within a half float's range.
                top = 4 if resolution == 16 else 9
                self.array = (rng.standard_normal([stored] + counts) * 10.0 ** rng.integers(-3, top, [stored] + counts)
                              ).astype(self.dtype)
            else:
                self.array = rng.integers(0, np.iinfo(self.dtype).max, size=[stored] + counts, dtype=np.uint64,
                                          endpoint=True).astype(self.dtype)
        self.layout = layout
        self.steps, self.channel_steps = self.lasx_steps(stored, counts)
        if steps is not None:
            self.steps = steps
        if channel_steps is not None:
            self.channel_steps = channel_steps
        self.span = span

    def lasx_steps(self, channels, counts):
        bpc = self.bpc
        if self.layout == "pixels":
            steps, step = [], channels * bpc
            for n in counts:
                steps.append(step)
                step *= n
            return steps, [c * bpc for c in range(channels)]
        if self.layout == "channels":
            steps, step = [], bpc
            for n in counts:
                steps.append(step)
                step *= n
            return steps, [c * step for c in range(channels)]
        steps, step, channel_step = [], bpc, None
        for k, n in enumerate(counts):
            if k == 2:
                channel_step = step
                step *= channels
            steps.append(step)
            step *= n
        if channel_step is None:
            channel_step = step
        return steps, [c * channel_step for c in range(channels)]

    def data(self):
        """The memory block: every voxel at its byte offset (or the raw bytes given)."""
        if self.raw is not None:
            return self.raw
        stored = self.array.shape[0]
        offsets = np.zeros(self.array.shape, dtype=np.int64)
        offsets += np.array(self.channel_steps[:stored], dtype=np.int64).reshape([stored] + [1] * len(self.dims))
        for k, step in enumerate(self.steps):
            shape = [1] * (len(self.dims) + 1)
            shape[k + 1] = self.dims[k][1]
            offsets += (np.arange(self.dims[k][1], dtype=np.int64) * step).reshape(shape)
        size = int(offsets.max()) + self.bpc if self.span is None else self.span
        out = np.zeros(size, dtype=np.uint8)
        values = self.array.astype(self.dtype.newbyteorder("<")).reshape(-1).view(np.uint8).reshape(-1, self.bpc)
        flat = offsets.reshape(-1)
        for b in range(self.bpc):
            keep = flat + b < size
            out[flat[keep] + b] = values[keep, b]
        return out.tobytes()

    def lengths(self):
        texts = []
        for dim_id, count, spacing, unit in self.dims:
            texts.append(spacing if isinstance(spacing, str) else lasx_number(spacing * max(count - 1, 1)))
        return texts

    def xml(self, data_size):
        parts = ['<Element Name="%s" Visibility="1" CopyOption="1" UniqueID="1c0e%04x-0000-11ee-9b5a-a4bb6d4f2b%02x">'
                 % (self.name, len(self.name), len(self.dims)),
                 '<Data><Image TextDescription=""><ImageDescription><Channels>']
        for c in range(self.channels):
            inc = ' BytesInc="%d"' % self.channel_steps[c] if self.layout != "none" and c < len(self.channel_steps) \
                else ""
            bits = self.channel_resolutions[c]
            resolution = "" if bits is None else ' Resolution="%d"' % bits
            if self.floats:
                values = self.array[c] if self.raw is None else np.zeros(1)
                low, high = lasx_number(float(np.min(values))), lasx_number(float(np.max(values)))
            else:
                low, high = lasx_number(0), lasx_number(2 ** (bits or self.resolution) - 1)
            parts.append('<ChannelDescription DataType="%d" ChannelTag="0"%s NameOfMeasuredQuantity="" '
                         'Min="%s" Max="%s" Unit="" LUTName="%s" IsLUTInverted="0"%s BitInc="0"/>'
                         % (int(self.floats), resolution, low, high,
                            ["Green", "Red", "Blue", "Gray", "Cyan", "Magenta"][c % 6], inc))
        parts.append("</Channels><Dimensions>")
        for k, ((dim_id, count, spacing, unit), length) in enumerate(zip(self.dims, self.lengths())):
            ident = ' DimID="%d"' % dim_id if self.dim_ids else ""
            inc = ' BytesInc="%d"' % self.steps[k] if self.layout != "none" else ""
            parts.append('<DimensionDescription%s NumberOfElements="%s" Origin="%s" Length="%s" Unit="%s" '
                         'BitInc="0"%s/>' % (ident, count, lasx_number(1.25e-6 * k), length, unit, inc))
        parts.append("</Dimensions></ImageDescription>")
        if self.stamps:
            form, count = self.stamps
            first = 0x1D9B2C3E4F5A6B7
            if form == "new":
                parts.append('<TimeStampList NumberOfTimeStamps="%d">%s</TimeStampList>'
                             % (count, " ".join("%x" % (first + 1300000 * i) for i in range(count))))
            else:
                parts.append("<TimeStampList>%s</TimeStampList>" % "".join(
                    '<TimeStamp HighInteger="%d" LowInteger="%d"/>' % ((first + 1300000 * i) >> 32,
                                                                        (first + 1300000 * i) & 0xFFFFFFFF)
                    for i in range(count)))
        parts.append("</Image></Data>")
        if self.memory:
            parts.append('<Memory Size="%d" MemoryBlockID="%s"/>' % (data_size, self.block))
        parts.append("<Children/></Element>")
        return "".join(parts)

    def expected(self):
        """The planes the reader gives, and its size, frames and voxel size, by numpy indexing."""
        ids = [d[0] for d in self.dims] if self.dim_ids else [1, 2, 3][:len(self.dims)]
        axis = {dim_id: k + 1 for k, dim_id in enumerate(ids)}
        x = axis[1]
        plane = axis.get(2, axis.get(3))
        depth = axis.get(3) if 2 in axis else None
        frames = ([axis[4]] if 4 in axis and self.dims[axis[4] - 1][1] > 1 else []) + \
            [k + 1 for k, dim_id in enumerate(ids) if dim_id not in (1, 2, 3, 4) and self.dims[k][1] > 1]
        a = self.array[:min(self.channels, 4)]
        used = [x, plane] + ([depth] if depth else []) + frames
        # The axes of one element that are not read: their only position.
        index = tuple(0 if k not in used and k > 0 else slice(None) for k in range(a.ndim))
        keep = [k for k in range(a.ndim) if k == 0 or k in used]
        a = a[index]
        where = {k: i for i, k in enumerate(keep)}
        order = [where[k] for k in reversed(frames)] + ([where[depth]] if depth else []) + \
            [where[plane], where[x], 0]
        b = np.transpose(a, order)
        nx, ny = self.dims[x - 1][1], self.dims[plane - 1][1]
        nz = self.dims[depth - 1][1] if depth else 1
        nf = int(np.prod([self.dims[k - 1][1] for k in frames])) if frames else 1
        b = np.ascontiguousarray(b.reshape(nf, nz, ny, nx, a.shape[0]))
        lengths = self.lengths()
        scale = {"m": 1e6, "": 1e6, "mm": 1e3, "um": 1.0, "nm": 1e-3}

        given = []

        def voxel(k):
            """Micrometres between neighbouring elements; 1 where the file gives no size (no axis,
            no number, not above 0, beyond a float, a unit that is not a length)."""
            if k is None:
                return 1.0
            count, unit = self.dims[k - 1][1], self.dims[k - 1][3]
            try:
                value = float(lengths[k - 1]) * scale[unit] / max(count - 1, 1)
            except (KeyError, ValueError):
                return 1.0
            if not (np.isfinite(value) and np.finfo(np.float32).tiny <= value <= np.finfo(np.float32).max):
                return 1.0
            given.append(k)
            return value

        voxels = " ".join("%.9g" % voxel(k) for k in (x, plane, depth))
        types = {2: "f16", 4: "f32"} if self.floats else {1: "u8", 2: "u16", 4: "u32"}
        info = {"size": "%d %d %d" % (nx, ny, nz), "frames": nf, "channels": a.shape[0], "type": types[self.bpc],
                "voxel": voxels, "unit": "\u03bcm" if given else "-"}
        return b.astype(self.dtype.newbyteorder("<")).tobytes(), info


def lif_file(name, images, version=2, order=None, extra_blocks=(), read=0, xml_extra="", root_data="", **write):
    """images: the images in the XML's order, inside a root folder; order: the memory blocks' order
    in the file by image index (default: the XML's); read: the index of the image the reader
    reads (None: none); root_data: XML placed in the root folder's Data. The root folder's empty
    block comes first."""
    datas = [image.data() for image in images]
    elements = "".join(image.xml(len(data)) for image, data in zip(images, datas))
    xml = ('<LMSDataContainerHeader Version="%s"><Element Name="%s" Visibility="1" CopyOption="1" '
           'UniqueID="1c0e0000-0000-11ee-9b5a-a4bb6d4f2b00"><Data><Experiment IsSavedFlag="1" '
           'Path="D:\\Data\\%s.lif"/>%s</Data><Memory Size="0" MemoryBlockID="MemBlock_100"/><Children>%s'
           '</Children></Element>%s</LMSDataContainerHeader>' % (version, name, name, root_data, elements, xml_extra))
    order = range(len(images)) if order is None else order
    blocks = [("MemBlock_100", b"")] + [(images[i].block, datas[i]) for i in order] + list(extra_blocks)
    write_lif(name, xml, version, blocks, **write)
    if read is not None:
        planes, info = images[read].expected()
        info.update({"image": read + 1, "images": len(images), "name": images[read].name})
        with open(os.path.join(OUT, name + ".ref"), "wb") as f:
            f.write(planes)
        with open(os.path.join(OUT, name + ".info"), "w", encoding="utf-8") as f:
            for key, value in info.items():
                f.write("%s %s\n" % (key, value))


def xyz(n, spacing=(1e-7, 1e-7, 3e-7), unit="m"):
    return [(axis + 1, n[axis], spacing[axis], unit) for axis in range(len(n))]


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)

    # Files of one image.
    lif_file("v1_u8_odd", [Image("odd", xyz((37, 5, 3)))], version=1)
    lif_file("v2_u16_interleaved", [Image("two", xyz((9, 6, 4)), channels=2, resolution=12)])
    lif_file("v2_u16_channel_major", [Image("runs", xyz((9, 6, 4)), channels=2, resolution=16, layout="channels")])
    lif_file("default_layout", [Image("packed", xyz((7, 3, 2)), channels=3, layout="none")])
    lif_file("frames", [Image("t", xyz((6, 4, 2)) + [(4, 2, 1.5, "s")], resolution=16, stamps=("new", 4))],
             extra_blocks=[("MemBlock_900", b"")])
    lif_file("channels6", [Image("six", xyz((5, 3, 2)), channels=6)])
    lif_file("rgb_pixels", [Image("rgb", xyz((10, 4)), channels=3, layout="pixels")])
    lif_file("u32", [Image("deep", xyz((3, 3, 2)), resolution=32)])
    lif_file("voxel", [Image("wide", [(1, 512, "3.6e-04", "m"), (2, 2, "1e-6", "m")])])
    lif_file("wrong_test_value", [Image("w", xyz((4, 3)))], test_value=0x71)
    lif_file("no_dimids", [Image("plain", xyz((6, 5, 2)), dim_ids=False, layout="none")])
    lif_file("units", [Image("um", [(1, 8, 0.25, "um"), (2, 4, 0.5, "um"), (3, 3, 2e-3, "mm")])])
    # Y stored fastest (a plane read whole and gathered), and X slowest of all (read voxel by voxel).
    lif_file("yx", [Image("yx", [(2, 5, 2e-7, "m"), (1, 7, 1e-7, "m"), (3, 2, 5e-7, "m")])])
    lif_file("yzx", [Image("yzx", [(2, 3, 2e-7, "m"), (3, 8, 5e-7, "m"), (1, 6, 1e-7, "m")])])
    # Channels interleaved per voxel in an XZY stack: rows read whole and gathered.
    lif_file("rgb_xzy", [Image("rgb xzy", [(1, 6, 1e-7, "m"), (3, 4, 2e-7, "m"), (2, 3, 3e-7, "m")], channels=3,
                               layout="pixels")])

    # As LAS X writes a series: a root folder, three images, the blocks in another order than the
    # images. An XZ scan over time (T in seconds, a positive exponent, LAS X 3.1's time stamps),
    # an XZY stack, a wavelength sweep.
    xzt = Image("xzt", [(1, 16, 2.5e-7, "m"), (3, 12, 4e-7, "m"), (4, 5, 2.5175, "s")], channels=2,
                stamps=("new", 5), seed=11)
    xzy = Image("xzy", [(1, 9, 2e-7, "m"), (3, 4, 6e-7, "m"), (2, 7, 3e-7, "m")], stamps=("old", 4), seed=12)
    sweep = Image("lambda", xyz((8, 6)) + [(5, 9, 5e-9, "m")], resolution=12, stamps=("new", 9), seed=13)
    lif_file("series", [xzt, xzy, sweep], order=[2, 0, 1])
    lif_file("xzy", [xzy, xzt], order=[1, 0])
    lif_file("lambda", [sweep])
    # T and a mosaic axis together: T runs fastest.
    lif_file("t_tiles", [Image("tiles", xyz((4, 3)) + [(10, 3, 1e-3, "m"), (4, 2, 1.0, "s")], resolution=16,
                               seed=14)])
    # An XZ scan of three channels interleaved per voxel, over time, with the older time stamps.
    lif_file("rgb_xzt", [Image("rgb xzt", [(1, 6, 1e-7, "m"), (3, 5, 2e-7, "m"), (4, 3, 10.07, "s")], channels=3,
                               layout="pixels", stamps=("old", 3), seed=15)])
    # Before LAS X 3.1: TimeStamp children, two images; each one's frames lie in its own block.
    lif_file("old_stamps", [Image("first", xyz((5, 4, 2)) + [(4, 3, 2.0, "s")], stamps=("old", 6), seed=16),
                            Image("second", xyz((5, 4, 2)) + [(4, 3, 2.0, "s")], stamps=("old", 6), seed=17)],
             order=[1, 0])
    # A line scan over time (no plane) before the image that is read.
    lif_file("line_first", [Image("xt", [(1, 32, 1e-7, "m"), (4, 10, 1.0, "s")], seed=18),
                            Image("xy", xyz((6, 5)), seed=19)], read=1)

    # An image whose axes cannot be read (Y listed twice) before one that can: the second is read,
    # and the first is named with its fault.
    lif_file("unreadable_first", [Image("twice", [(1, 4, 1e-7, "m"), (2, 3, 1e-7, "m"), (2, 2, 1e-7, "m")]),
                                  Image("good", xyz((5, 4, 2)), seed=20)], read=1)

    # Float channels (LAS X's computed images, FLIM lifetimes): 32-bit floats, half floats, and two
    # 32-bit float channels interleaved per voxel.
    lif_file("float32", [Image("lifetime", xyz((9, 5, 3)), resolution=32, floats=True, seed=30)])
    lif_file("float16", [Image("half", xyz((7, 4, 2)), resolution=16, floats=True, seed=31)])
    lif_file("float32_pixels", [Image("pairs", xyz((6, 5, 2)), channels=2, resolution=32, floats=True,
                                      layout="pixels", seed=32)])
    # No Resolution: the byte steps give the value size (16 bits over an X step of 2 bytes, 32-bit
    # floats interleaved with a channel 4 bytes on), or, with no steps, the block's size.
    lif_file("no_resolution", [Image("bare", xyz((6, 4, 2)), resolution=16, channel_resolutions=[None], seed=33)])
    lif_file("no_resolution_floats", [Image("bare floats", xyz((5, 3)), channels=2, resolution=32, floats=True,
                                            layout="pixels", channel_resolutions=[None, None], seed=34)])
    lif_file("no_resolution_packed", [Image("bare packed", xyz((5, 3, 2)), resolution=16, layout="none",
                                            channel_resolutions=[None], seed=35)])
    # Stored fastest: Z (before X and Y), T (before X and Y, two planes a frame), and five channels
    # interleaved per voxel, of which four are read.
    lif_file("zfirst", [Image("z first", [(3, 9, 3e-7, "m"), (1, 7, 1e-7, "m"), (2, 5, 2e-7, "m")], resolution=16,
                              seed=36)])
    lif_file("tfirst", [Image("t first", [(4, 6, 1.0, "s"), (1, 5, 1e-7, "m"), (2, 4, 1e-7, "m"), (3, 2, 4e-7, "m")],
                              seed=37)])
    lif_file("channels5_pixels", [Image("five", xyz((7, 3, 2)), channels=5, layout="pixels", seed=38)])

    # An image whose channels or memory block cannot be read before one that can: its memory block
    # empty (Memory Size 0), no MemoryBlockID, a block not in the file, channels of 8 and 16 bits,
    # 64-bit floats, a Resolution at odds with the byte steps. The second image is read, and the
    # first named with its fault.
    good = lambda: Image("good", xyz((5, 4, 2)), seed=40)
    lif_file("empty_block_first", [Image("empty", xyz((4, 3)), raw=b""), good()], read=1)
    lif_file("no_block_id_first", [Image("anonymous", xyz((4, 3)), memory=False), good()], read=1)
    lif_file("missing_block_first", [Image("lost", xyz((4, 3)), block="MemBlock_777"), good()], order=[1], read=1)
    lif_file("mixed_bits_first", [Image("mixed", xyz((4, 3)), channels=2, channel_resolutions=[8, 16]), good()],
             read=1)
    lif_file("float64_first", [Image("doubles", xyz((4, 3)), resolution=64, floats=True), good()], read=1)
    lif_file("at_odds_first", [Image("odd bits", xyz((4, 3)), resolution=16, channel_resolutions=[8]), good()],
             read=1)
    # A container nested in the root folder's attachment, as LAS X nests them, whose element looks
    # like an image with a memory block the file does not hold: it is not one of the file's images.
    nested = Image("phantom", xyz((4, 3)), block="MemBlock_999", seed=41)
    lif_file("attachment", [good()], root_data='<Attachment Name="ExperimentRecord" Version="1">'
             '<LMSDataContainerHeader Version="2">%s</LMSDataContainerHeader></Attachment>' % nested.xml(12))

    # Files with something to warn of: lengths that give no voxel size (not a number, negative,
    # zero, beyond a float, empty, a unit that is no length), time stamps that do not fit the
    # frames, one element of length 0 or of a length.
    lif_file("voxel_nan", [Image("nan", [(1, 4, "nan", "m"), (2, 3, "-2e-06", "m"), (3, 2, "0", "m")])])
    lif_file("voxel_range", [Image("range", [(1, 4, "1e+300", "m"), (2, 3, "1e-320", "m"), (3, 2, "", "m")])])
    lif_file("voxel_unit", [Image("unit", [(1, 4, 1e-7, "m"), (2, 3, 1e-7, "m"), (3, 2, 2.0, "s")])])
    lif_file("one_element", [Image("one", [(1, 4, 1e-7, "m"), (2, 3, "0.000000e+000", "m"),
                                           (3, 1, "5.000000e-007", "m")])])
    lif_file("stamps_mismatch", [Image("stamps", xyz((4, 3)) + [(4, 3, 1.0, "s")], stamps=("new", 4))])

    # Files the reader refuses.
    lif_file("no_plane", [Image("xt", [(1, 32, 1e-7, "m"), (4, 10, 1.0, "s")]),
                          Image("lambda only", [(1, 8, 1e-7, "m"), (5, 4, 5e-9, "m")], seed=8)], read=None)
    lif_file("missing_block", [Image("lost", xyz((4, 3)), block="MemBlock_777")], read=None, order=[])
    lif_file("no_block_id", [Image("anonymous", xyz((4, 3)), memory=False)], read=None)
    lif_file("duplicate_block", [Image("a", xyz((4, 3)), block="MemBlock_5"),
                                 Image("b", xyz((4, 3)), block="MemBlock_5", seed=9)], read=None)
    lif_file("duplicate_axis", [Image("twice", [(1, 4, 1e-7, "m"), (2, 3, 1e-7, "m"), (2, 2, 1e-7, "m")])],
             read=None)
    lif_file("mixed_bits", [Image("mixed", xyz((4, 3)), channels=2, channel_resolutions=[8, 16])], read=None)
    lif_file("float64", [Image("doubles", xyz((4, 3)), resolution=64, floats=True)], read=None)
    lif_file("at_odds", [Image("odd bits", xyz((4, 3)), resolution=16, channel_resolutions=[8])], read=None)
    lif_file("int64", [Image("wide ints", xyz((4, 3)), resolution=32, channel_resolutions=[64])], read=None)
    lif_file("float12", [Image("odd floats", xyz((4, 3)), resolution=16, floats=True, channel_resolutions=[12])],
             read=None)
    lif_file("float_no_size", [Image("no size", xyz((4, 3)), resolution=16, floats=True, layout="none",
                                     channel_resolutions=[None], raw=bytes(13))], read=None)
    # A header of more XML than the reader reads (2^30 + 1 bytes): the file is sparse.
    header_beyond_bound("header_bound", 2 ** 30 + 1)
    lif_file("no_channels", [Image("none", xyz((4, 3)), channels=0, stored_channels=1)], read=None)
    lif_file("version3", [Image("v3", xyz((4, 3)))], version=3, read=None)
    lif_file("header_short", [Image("short", xyz((4, 3)))], read=None, length_override=4)
    lif_file("bad_xml", [Image("bad", xyz((4, 3)))], read=None, xml_extra="<Unclosed>")
    # A block one byte shorter than its steps place voxels, and steps that place voxels past 2^64.
    lif_file("short_block", [Image("short", xyz((4, 3, 2)), span=4 * 3 * 2 - 1)], read=None)
    lif_file("steps_2p64", [Image("far", xyz((4, 3, 3)), steps=[1, 4, 2 ** 63 - 1], raw=bytes(36))], read=None)
    for label, value in (("2p31", 2 ** 31), ("2p63", 2 ** 63)):
        lif_file("width_" + label, [Image("wide", xyz((value, 3)), layout="none", raw=bytes(12))], read=None)
    lif_file("too_large", [Image("large", xyz((100000, 100000)), layout="none", raw=bytes(64))], read=None)
    # Planes of (2^31 - 1)^2 32-bit voxels: 2^64 - 2^34 + 4 bytes each, beyond signed 64 bits.
    lif_file("plane_2p64", [Image("huge", xyz((2 ** 31 - 1, 2 ** 31 - 1, 4)), resolution=32, layout="none",
                                  raw=bytes(64))], read=None)
    # Frames of T x mosaic x emission wavelength beyond 2^31 - 1.
    lif_file("frames_2p31", [Image("frames", xyz((2, 2)) + [(4, 2 ** 16, 1.0, "s"), (10, 2 ** 15, 1e-3, "m"),
                                                             (5, 2, 1e-9, "m")], layout="none", raw=bytes(64))],
             read=None)


if __name__ == "__main__":
    main()
