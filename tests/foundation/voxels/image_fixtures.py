#!/usr/bin/python3
"""Writes the image fixtures of the reader tests into a folder, each with a reference decode.

Usage: image_fixtures.py tiff|png|jpeg|bigtiff|series OUTDIR

Image files are written by tools nobody here wrote: tifffile, tiffcp and tiffset (libtiff-tools),
Pillow, and cjpeg. Next to each case NAME the script writes NAME.ref: the voxels the reader must
deliver, decoded by tifffile, Pillow or djpeg, as planes in (frame, z) order, rows packed
(width x channels components), components little-endian. Where the reader's rules change the
decoded values (WhiteIsZero inverted, bilevel samples as 0 and 255, alpha dropped, ImageJ pages
as channels) the change is applied here to the independent decode, with numpy.
"""
import os
import subprocess
import sys

import numpy as np

OUT = ""


def path(name):
    return os.path.join(OUT, name)


def ref(name, planes):
    """planes: array shaped (frames, z, y, x, channels)."""
    a = np.ascontiguousarray(planes)
    a.astype(a.dtype.newbyteorder("<"), copy=False).tofile(path(name + ".ref"))


def rng_array(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    if np.dtype(dtype).kind == "f":
        return (rng.random(shape) * 1000 - 100).astype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype, endpoint=True)


def run(*command, stdout=None):
    subprocess.run(command, check=True, stdout=stdout)


def stack_ref(name, file, channels_last=False):
    """One file whose pages are z planes, decoded by tifffile."""
    a = read_tiff(file)
    if not channels_last:
        a = a[..., np.newaxis]
    if a.ndim == 3:  # a single page
        a = a[np.newaxis]
    ref(name, a[np.newaxis])


def read_tiff(file):
    import tifffile

    with tifffile.TiffFile(path(file)) as tif:
        return np.stack([page.asarray() for page in tif.pages])


def scatter_strips(source, target):
    """Copies a classic little-endian TIFF whose strip offsets (LONG) and byte counts (SHORT or
    LONG) are arrays, with every strip appended to the end of the file, last page and last row
    first, and the offsets pointing there."""
    import struct

    with open(path(source), "rb") as f:
        data = bytearray(f.read())
    assert data[:4] == b"II*\x00"
    arrays = []  # per page: (where its offsets are stored, its offsets, its byte counts)
    at = struct.unpack_from("<I", data, 4)[0]
    while at:
        count = struct.unpack_from("<H", data, at)[0]
        entries = {}
        for i in range(count):
            code, kind, n, value = struct.unpack_from("<HHII", data, at + 2 + 12 * i)
            entries[code] = (kind, n, value)
        (okind, n, ovalue), (ckind, _, cvalue) = entries[273], entries[279]
        assert okind == 4 and ckind in (3, 4) and n > 1
        counts = struct.unpack_from("<%d%s" % (n, "H" if ckind == 3 else "I"), data, cvalue)
        arrays.append((ovalue, struct.unpack_from("<%dI" % n, data, ovalue), counts))
        at = struct.unpack_from("<I", data, at + 2 + 12 * count)[0]
    moved = {}
    for page in reversed(range(len(arrays))):
        where, offsets, counts = arrays[page]
        new = list(offsets)
        for i in reversed(range(len(offsets))):
            new[i] = len(data)
            data += data[offsets[i]:offsets[i] + counts[i]]
        moved[where] = new
    for where, new in moved.items():
        struct.pack_into("<%dI" % len(new), data, where, *new)
    with open(path(target), "wb") as f:
        f.write(data)


def make_tiff():
    import tifffile

    w = tifffile.imwrite
    # Stacks of every accepted component type; odd widths so that raster rows are padded.
    w(path("u8.tif"), rng_array((5, 17, 33), np.uint8, 1), photometric="minisblack", rowsperstrip=4)
    stack_ref("u8", "u8.tif")
    w(path("u16.tif"), rng_array((4, 20, 31), np.uint16, 2), photometric="minisblack", rowsperstrip=3)
    stack_ref("u16", "u16.tif")
    run("tiffcp", "-c", "lzw:2", path("u16.tif"), path("u16lzw.tif"))
    stack_ref("u16lzw", "u16.tif")
    w(path("u16zip.tif"), rng_array((3, 20, 31), np.uint16, 3), photometric="minisblack", compression="zlib",
      predictor=True)
    stack_ref("u16zip", "u16zip.tif")
    w(path("u32.tif"), rng_array((3, 9, 11), np.uint32, 4), photometric="minisblack")
    stack_ref("u32", "u32.tif")
    w(path("f32.tif"), rng_array((3, 9, 11), np.float32, 5), photometric="minisblack")
    stack_ref("f32", "f32.tif")
    w(path("f16.tif"), rng_array((2, 9, 11), np.float16, 6), photometric="minisblack")
    stack_ref("f16", "f16.tif")
    w(path("u16be.tif"), rng_array((3, 9, 11), np.uint16, 7), photometric="minisblack", byteorder=">")
    stack_ref("u16be", "u16be.tif")
    w(path("big.tif"), rng_array((4, 10, 13), np.uint16, 8), photometric="minisblack", bigtiff=True)
    stack_ref("big", "big.tif")
    w(path("single.tif"), rng_array((7, 5), np.uint8, 9), photometric="minisblack")
    stack_ref("single", "single.tif")
    # One row per strip: many small strips, stored one after another; and the same stack with
    # every strip moved to the end of the file in the reverse order of the pages and rows (the
    # strip offsets rewritten here with struct), so that each strip lies before the one read
    # before it.
    w(path("rows.tif"), rng_array((16, 48, 64), np.uint16, 52), photometric="minisblack", rowsperstrip=1)
    stack_ref("rows", "rows.tif")
    scatter_strips("rows.tif", "rows_reversed.tif")
    stack_ref("rows_reversed", "rows_reversed.tif")
    assert np.array_equal(read_tiff("rows_reversed.tif"), read_tiff("rows.tif"))

    # ImageJ hyperstacks: pages run channel fastest, then slice, then frame.
    hs = rng_array((5, 2, 12, 10), np.uint16, 10)
    w(path("hyper.tif"), hs, imagej=True, metadata={"axes": "ZCYX"})
    assert "channels=2" in tifffile.TiffFile(path("hyper.tif")).pages[0].description
    a = tifffile.imread(path("hyper.tif"))  # (z, c, y, x)
    ref("hyper", a.transpose(0, 2, 3, 1)[np.newaxis])
    ref("hyper_c1", a[:, 1][np.newaxis, ..., np.newaxis])
    ref("hyper_c10", a[:, ::-1].transpose(0, 2, 3, 1)[np.newaxis])
    ht = rng_array((3, 5, 2, 8, 6), np.uint8, 11)
    w(path("hyper_t.tif"), ht, imagej=True, metadata={"axes": "TZCYX"})
    a = tifffile.imread(path("hyper_t.tif"))  # (t, z, c, y, x)
    ref("hyper_t", a.transpose(0, 1, 3, 4, 2))

    # OME-TIFF (tifffile, ome=True): the channels and time frames are pages, in the order the
    # OME-XML's DimensionOrder names (tifffile writes XYCZT for ZCYX data and XYZCT for CZYX
    # data); an RGB page is one channel of three samples.
    def ome(name, data, axes, order, **kwargs):
        w(path(name + ".ome.tif"), data, ome=True, metadata={"axes": axes}, **kwargs)
        with tifffile.TiffFile(path(name + ".ome.tif")) as tif:
            assert 'DimensionOrder="%s"' % order in tif.pages[0].description, tif.pages[0].description
            series = tif.series[0]
            a, have = series.asarray(), series.axes
        # Reference axes: (t, z, y, x, channels), one channel axis from C or the samples S.
        for axis in "TZCYXS":
            if axis not in have:
                a, have = a[..., np.newaxis], have + axis
        a = a.transpose([have.index(axis) for axis in "TZYXCS"])
        ref(name, a.reshape(a.shape[:4] + (a.shape[4] * a.shape[5],)))

    ome("ome_zc", rng_array((5, 3, 6, 7), np.uint16, 41), "ZCYX", "XYCZT")
    ome("ome_cz", rng_array((3, 4, 5, 6), np.uint8, 42), "CZYX", "XYZCT")
    ome("ome_tcz", rng_array((2, 3, 4, 5, 6), np.uint8, 43), "TCZYX", "XYZCT")
    ome("ome_rgb", rng_array((3, 5, 6, 3), np.uint8, 44), "ZYXS", "XYCZT", photometric="rgb")
    # Channels with the names a user gave them.
    w(path("ome_named.ome.tif"), rng_array((2, 3, 4, 5), np.uint8, 51), ome=True,
      metadata={"axes": "CZYX", "Channel": {"Name": ["cube", "ramp"]}})
    assert 'Name="ramp"' in tifffile.TiffFile(path("ome_named.ome.tif")).pages[0].description
    # Physical sizes: X and Y in the default micrometres, Z in nanometres.
    w(path("ome_size.ome.tif"), rng_array((2, 4, 5), np.uint8, 45), ome=True,
      metadata={"axes": "ZYX", "PhysicalSizeX": 0.5, "PhysicalSizeY": 0.25, "PhysicalSizeZ": 750.0,
                "PhysicalSizeZUnit": "nm"})
    # ImageJ calibration: pixels per micron in the resolution tags, the slice spacing.
    w(path("imagej_size.tif"), rng_array((3, 4, 5), np.uint8, 46), imagej=True, resolution=(2.0, 8.0),
      metadata={"axes": "ZYX", "spacing": 1.5, "unit": "micron"})
    w(path("imagej_nm.tif"), rng_array((3, 4, 5), np.uint8, 47), imagej=True, resolution=(0.1, 0.1),
      metadata={"axes": "ZYX", "spacing": 40.0, "unit": "nm"})
    # OME-TIFF layouts the reader refuses rather than read as a plain stack of pages.
    w(path("ome_rgb2.ome.tif"), rng_array((2, 4, 6, 3), np.uint8, 48), ome=True, photometric="rgb")
    assert 'SizeC="6"' in tifffile.TiffFile(path("ome_rgb2.ome.tif")).pages[0].description

    def ome_xml(pixels, tiffdata='<TiffData IFD="0" PlaneCount="6"/>'):
        return ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
                '<Image ID="Image:0"><Pixels ID="Pixels:0" Type="uint8" SizeX="5" SizeY="4" %s>'
                '<Channel ID="Channel:0:0" SamplesPerPixel="1"/><Channel ID="Channel:0:1" SamplesPerPixel="1"/>'
                '%s</Pixels></Image></OME>' % (pixels, tiffdata))

    six = rng_array((6, 4, 5), np.uint8, 49)
    crafted = {
        "ome_other_file": ome_xml('DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1"',
                                  '<TiffData IFD="0" PlaneCount="6"><UUID FileName="other.ome.tif">'
                                  'urn:uuid:1</UUID></TiffData>'),
        "ome_short": ome_xml('DimensionOrder="XYZCT" SizeZ="4" SizeC="2" SizeT="1"', "<TiffData/>"),
        "ome_gap": ome_xml('DimensionOrder="XYZCT" SizeZ="4" SizeC="2" SizeT="1"'),
        "ome_order": ome_xml('DimensionOrder="XYQCT" SizeZ="3" SizeC="2" SizeT="1"'),
        "ome_size_mismatch": ome_xml('DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1"').replace(
            'SizeX="5"', 'SizeX="9"'),
        "ome_shuffled": ome_xml('DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1"',
                                '<TiffData IFD="3" FirstC="0" PlaneCount="3"/><TiffData IFD="0" FirstC="1" '
                                'PlaneCount="3"/>'),
        "ome_broken": '<?xml version="1.0"?><OME><Image><Pixels SizeX="5"',
    }
    for name, xml in crafted.items():
        w(path(name + ".ome.tif"), six, photometric="minisblack", description=xml, metadata=None)
    # The same XML with its pages mapped in two runs that follow its DimensionOrder: read.
    w(path("ome_tiffdata.ome.tif"), six, photometric="minisblack", metadata=None,
      description=ome_xml('DimensionOrder="XYZCT" SizeZ="3" SizeC="2" SizeT="1"',
                          '<TiffData IFD="0" FirstC="0" PlaneCount="3"/><TiffData IFD="3" FirstC="1" '
                          'PlaneCount="3"/>'))
    ref("ome_tiffdata", six.reshape(2, 3, 4, 5).transpose(1, 2, 3, 0)[np.newaxis])

    # Colour: RGB, RGB with an alpha extra sample (alpha skipped), a selection of samples.
    w(path("rgb.tif"), rng_array((3, 6, 7, 3), np.uint8, 12), photometric="rgb")
    a = read_tiff("rgb.tif")
    ref("rgb", a[np.newaxis])
    ref("rgb_20", a[..., [2, 0]][np.newaxis])
    w(path("rgba.tif"), rng_array((2, 6, 7, 4), np.uint8, 13), photometric="rgb", extrasamples=["unassalpha"])
    ref("rgba", read_tiff("rgba.tif")[..., :3][np.newaxis])
    w(path("rgb16.tif"), rng_array((6, 7, 3), np.uint16, 14), photometric="rgb")
    stack_ref("rgb16", "rgb16.tif", channels_last=True)
    # Grey with three unspecified extra samples: the extras are skipped.
    w(path("four.tif"), rng_array((2, 5, 3, 4), np.uint8, 15), photometric="minisblack", planarconfig="contig")
    ref("four", read_tiff("four.tif")[..., :1][np.newaxis])

    # Palette indices are delivered as grey values.
    cmap = rng_array((3, 256), np.uint16, 16)
    w(path("palette.tif"), rng_array((6, 9), np.uint8, 17), photometric="palette", colormap=cmap)
    stack_ref("palette", "palette.tif")

    # WhiteIsZero: inverted. Bilevel: 0 and 255 (tifffile writes bool images as WhiteIsZero).
    w(path("white8.tif"), rng_array((2, 5, 9), np.uint8, 18), photometric="miniswhite")
    ref("white8", (255 - read_tiff("white8.tif"))[np.newaxis, ..., np.newaxis])
    w(path("white16.tif"), rng_array((2, 5, 9), np.uint16, 19), photometric="miniswhite")
    ref("white16", (65535 - read_tiff("white16.tif"))[np.newaxis, ..., np.newaxis])
    bits = rng_array((2, 7, 13), np.uint8, 20) > 127
    w(path("bilevel_white.tif"), bits)
    assert tifffile.TiffFile(path("bilevel_white.tif")).pages[0].photometric == 0
    b = read_tiff("bilevel_white.tif")
    ref("bilevel_white", np.where(b, 0, 255).astype(np.uint8)[np.newaxis, ..., np.newaxis])
    w(path("bilevel_black.tif"), bits, photometric="minisblack")
    b = read_tiff("bilevel_black.tif")
    ref("bilevel_black", np.where(b, 255, 0).astype(np.uint8)[np.newaxis, ..., np.newaxis])

    # Numbered series: three one-page files, a file that differs, two multi-page files.
    planes = [rng_array((8, 6), np.uint8, 21 + i) for i in range(3)]
    for i, p in enumerate(planes):
        w(path("s_%03d.tif" % i), p, photometric="minisblack")
    ref("series", np.stack([tifffile.imread(path("s_%03d.tif" % i)) for i in range(3)])[np.newaxis, ..., np.newaxis])
    w(path("wide_001.tif"), rng_array((8, 7), np.uint8, 24), photometric="minisblack")
    for i in range(2):
        w(path("m_%03d.tif" % i), rng_array((4, 5, 6), np.uint16, 25 + i), photometric="minisblack")
    ref("frames", np.stack([read_tiff("m_%03d.tif" % i) for i in range(2)])[..., np.newaxis])
    # The same layouts copied by tiffcp, which writes the Orientation tag (1) that tifffile leaves out.
    for name in ("m_001", "s_001"):
        run("tiffcp", path(name + ".tif"), path(name + "cp.tif"))
    assert "Orientation" not in tifffile.TiffFile(path("m_001.tif")).pages[0].tags
    assert tifffile.TiffFile(path("m_001cp.tif")).pages[0].tags["Orientation"].value == 1
    # Stacks that truly differ from m_000.tif: fewer pages, 8-bit samples, rows stored bottom up.
    w(path("m_short.tif"), rng_array((3, 5, 6), np.uint16, 27), photometric="minisblack")
    w(path("m_u8.tif"), rng_array((4, 5, 6), np.uint8, 28), photometric="minisblack")
    run("tiffcp", path("m_001.tif"), path("m_flip.tif"))
    run("tiffset", "-s", "274", "4", path("m_flip.tif"))

    # Stacks cut short, as an interrupted copy leaves them (the second half of each file gone):
    # tifffile writes the directories of the pages after their data, tiffcp one after each page.
    # NAME.pages: how many pages are whole in the cut file (the directory and the strips inside
    # it), found by walking the directory chain here with struct; the planes of those pages are
    # in cut.ref, the planes as written.
    whole = rng_array((6, 10, 12), np.uint16, 50)
    w(path("whole_ij.tif"), whole, imagej=True, metadata={"axes": "ZYX"})
    w(path("whole_plain.tif"), whole, photometric="minisblack")
    run("tiffcp", path("whole_plain.tif"), path("whole_cp.tif"))
    ref("cut", whole[np.newaxis, ..., np.newaxis])
    for name in ("ij", "plain", "cp"):
        with open(path("whole_%s.tif" % name), "rb") as f:
            data = f.read()
        data = data[: len(data) // 2]
        with open(path("cut_%s.tif" % name), "wb") as f:
            f.write(data)
        with open(path("cut_%s.pages" % name), "w") as f:
            f.write("%d\n" % whole_pages(data))
    # A description that states more images than the file has pages, whose directories are all
    # there: refused.
    w(path("short_ij.tif"), whole[:4], photometric="minisblack", metadata=None,
      description="ImageJ=1.11a\nimages=6\nslices=6\n")

    # Layouts the reader refuses.
    w(path("tiled.tif"), rng_array((32, 32), np.uint8, 30), tile=(16, 16))
    w(path("separate.tif"), rng_array((3, 8, 8), np.uint8, 31), photometric="rgb", planarconfig="separate")
    w(path("i16.tif"), rng_array((3, 4), np.int16, 32), photometric="minisblack")
    w(path("f64.tif"), rng_array((3, 4), np.float64, 33), photometric="minisblack")
    w(path("twelve.tif"), rng_array((3, 4), np.uint16, 34), photometric="minisblack")
    run("tiffset", "-s", "258", "12", path("twelve.tif"))
    with open(path("notatiff.tif"), "wb") as f:
        f.write(b"this is not a tiff file")


def whole_pages(data):
    """The pages of a classic little-endian TIFF whose directory and strips lie inside data."""
    import struct

    def strips(at, count):
        # The values of a SHORT or LONG entry: inline when they fit its 4 bytes, else at its offset.
        for i in range(count):
            code, kind, n = struct.unpack_from("<HHI", data, at + 2 + 12 * i)
            if code in wanted:
                form = "<%d%s" % (n, "H" if kind == 3 else "I")
                inline = n * (2 if kind == 3 else 4) <= 4
                where = at + 2 + 12 * i + 8 if inline else struct.unpack_from("<I", data, at + 2 + 12 * i + 8)[0]
                if where + struct.calcsize(form) > len(data):
                    return None
                found[code] = list(struct.unpack_from(form, data, where))
        return found

    pages, at = 0, struct.unpack_from("<I", data, 4)[0]
    while at and at + 2 <= len(data):
        count = struct.unpack_from("<H", data, at)[0]
        if at + 2 + 12 * count + 4 > len(data):
            break
        wanted, found = (273, 279), {}
        values = strips(at, count)
        if not values or len(values) < 2 or any(o + n > len(data) for o, n in zip(values[273], values[279])):
            break
        pages += 1
        at = struct.unpack_from("<I", data, at + 2 + 12 * count)[0]
    return pages


def make_bigtiff():
    """A BigTIFF of more pages than a 16-bit page index reaches (2 x 2 pixels each)."""
    import tifffile

    pages = 65536 + 100
    data = (np.arange(pages * 4, dtype=np.uint32) % 251).astype(np.uint8).reshape(pages, 2, 2)
    tifffile.imwrite(path("many.tif"), data, bigtiff=True, photometric="minisblack", metadata=None)
    ref("many", data[np.newaxis, ..., np.newaxis])


def make_series():
    """105 one-page files: more paths than the handle pool keeps."""
    import tifffile

    data = rng_array((105, 3, 5), np.uint8, 40)
    for i in range(len(data)):
        tifffile.imwrite(path("p_%03d.tif" % i), data[i], photometric="minisblack")
    ref("pool", data[np.newaxis, ..., np.newaxis])


def write_png(name, rows, bit_depth, colour_type):
    """A PNG written by hand (Pillow writes no 2- and 4-bit grey): rows of packed samples."""
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    height = len(rows)
    width = len(rows[0])
    packed = b""
    for row in rows:
        bits = "".join(format(int(v), "0%db" % bit_depth) for v in row)
        bits += "0" * (-len(bits) % 8)
        packed += b"\x00" + int(bits, 2).to_bytes(len(bits) // 8, "big")
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    with open(path(name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(packed)) +
                chunk(b"IEND", b""))


def make_png():
    from PIL import Image

    def pil_ref(name, file, mode=None, dtype=None):
        im = Image.open(path(file))
        if mode:
            im = im.convert(mode)
        a = np.asarray(im)
        if dtype:
            a = a.astype(dtype)
        if a.ndim == 2:
            a = a[..., np.newaxis]
        ref(name, a[np.newaxis, np.newaxis])

    Image.fromarray(rng_array((9, 13), np.uint8, 50), "L").save(path("l8.png"))
    pil_ref("l8", "l8.png")
    Image.fromarray(rng_array((9, 13, 2), np.uint8, 51), "LA").save(path("la.png"))
    pil_ref("la", "la.png")
    Image.fromarray(rng_array((9, 13, 3), np.uint8, 52), "RGB").save(path("rgb.png"))
    pil_ref("rgb", "rgb.png")
    Image.fromarray(rng_array((9, 13, 4), np.uint8, 53), "RGBA").save(path("rgba.png"))
    pil_ref("rgba", "rgba.png")
    Image.fromarray(rng_array((9, 13), np.uint16, 54)).save(path("g16.png"))
    pil_ref("g16", "g16.png", dtype=np.uint16)
    Image.fromarray(rng_array((9, 13), np.uint8, 55) > 127).save(path("g1.png"))
    pil_ref("g1", "g1.png", mode="L")
    for depth in (2, 4):
        rows = rng_array((9, 13), np.uint8, 56 + depth) % (1 << depth)
        write_png("g%d.png" % depth, rows, depth, 0)
        pil_ref("g%d" % depth, "g%d.png" % depth)
    # Palette images: 8-bit indices, and packed 4-bit, 2-bit and 1-bit indices.
    for bits, colours in ((8, 256), (4, 16), (2, 4), (1, 2)):
        im = Image.fromarray((rng_array((9, 13), np.uint8, 60 + bits) % colours).astype(np.uint8), "P")
        im.putpalette(list(rng_array(3 * colours, np.uint8, 70 + bits)))
        name = "p%d" % bits
        im.save(path(name + ".png"), bits=bits) if bits < 8 else im.save(path(name + ".png"))
        pil_ref(name, name + ".png", mode="RGB")
    # A series of three files, a file of another size, a file that is not a PNG.
    planes = [rng_array((6, 5, 3), np.uint8, 80 + i) for i in range(3)]
    for i, p in enumerate(planes):
        Image.fromarray(p, "RGB").save(path("s_%03d.png" % i))
    ref("series", np.stack([np.asarray(Image.open(path("s_%03d.png" % i))) for i in range(3)])[np.newaxis])
    Image.fromarray(rng_array((6, 6, 3), np.uint8, 90), "RGB").save(path("wide.png"))
    # Files of the series' size in other pixel types: 8-bit grey, 16-bit grey, RGBA.
    Image.fromarray(rng_array((6, 5), np.uint8, 91), "L").save(path("s_grey.png"))
    Image.fromarray(rng_array((6, 5), np.uint16, 92)).save(path("s_g16.png"))
    Image.fromarray(rng_array((6, 5, 4), np.uint8, 93), "RGBA").save(path("s_rgba.png"))
    with open(path("broken.png"), "wb") as f:
        f.write(open(path("l8.png"), "rb").read()[:40])


def make_jpeg():
    from PIL import Image

    def pnm(name, a):
        Image.fromarray(a).save(path(name))

    def djpeg_ref(name, file):
        with open(path(name + ".pnm"), "wb") as f:
            run("djpeg", "-pnm", path(file), stdout=f)
        a = np.asarray(Image.open(path(name + ".pnm")))
        if a.ndim == 2:
            a = a[..., np.newaxis]
        ref(name, a[np.newaxis, np.newaxis])

    y, x = np.mgrid[0:21, 0:35]
    grey = ((x * 7 + y * 3) % 256).astype(np.uint8)
    colour = np.stack([grey, (x * 11 % 256).astype(np.uint8), (y * 13 % 256).astype(np.uint8)], axis=-1)
    pnm("grey.pgm", grey)
    pnm("colour.ppm", colour)
    with open(path("grey.jpg"), "wb") as f:
        run("cjpeg", "-grayscale", "-quality", "90", path("grey.pgm"), stdout=f)
    djpeg_ref("grey", "grey.jpg")
    with open(path("colour.jpg"), "wb") as f:
        run("cjpeg", "-quality", "85", path("colour.ppm"), stdout=f)
    djpeg_ref("colour", "colour.jpg")
    with open(path("progressive.jpg"), "wb") as f:
        run("cjpeg", "-progressive", path("colour.ppm"), stdout=f)
    djpeg_ref("progressive", "progressive.jpg")
    # A series of three colour files, one of another size, a truncated file.
    for i in range(3):
        pnm("s_%03d.ppm" % i, np.roll(colour, 5 * i, axis=1))
        with open(path("s_%03d.jpg" % i), "wb") as f:
            run("cjpeg", path("s_%03d.ppm" % i), stdout=f)
        djpeg_ref("s_%03d" % i, "s_%03d.jpg" % i)
    pnm("wide.ppm", colour[:, :30])
    with open(path("wide.jpg"), "wb") as f:
        run("cjpeg", path("wide.ppm"), stdout=f)
    with open(path("broken.jpg"), "wb") as f:
        f.write(open(path("colour.jpg"), "rb").read()[:100])


if __name__ == "__main__":
    OUT = sys.argv[2]
    {"tiff": make_tiff, "bigtiff": make_bigtiff, "series": make_series, "png": make_png, "jpeg": make_jpeg}[
        sys.argv[1]]()
