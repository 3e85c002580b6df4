#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets: OUTDIR/<target>/<case> for every target.

Usage: make_seeds.py OUTDIR BDAE_TOOL

Files of shared formats are written by tools nobody here wrote: tifffile and tiffcp (TIFF), Pillow
(PNG, JPEG, TIFF), h5py (Imaris), python's zipfile, and for DICOM the reader tests' own fixture
script (pydicom, DCMTK, GDCM, OpenJPEG). CZI and LIF files, which no tool on the system writes,
come from the reader tests' own fixture scripts, and model files from the project's authoring
tool BDAE_TOOL (lumetra-bdae) out of OBJ and COLLADA sources. The engine's own formats (block
file, raster file, PVR textures, settings, parameters, MouseLight descriptions, one model file)
are written here from their documented layouts, as are the text files of annotations (measurement,
onion-tracking and counting-point files as the exports write them, Vaa3D markers as Vaa3D writes
them) and launch requests; multivariate tables come from Python's csv module and numpy; the web
services' replies from Python's json and python-blosc, STEP models from Open CASCADE's writer
(occt-draw). Shared sessions, cards, narrations, presentations and key-frame tracks are written
by the engine's own writers (writeseeds.cpp); the data libraries' files, slide-show archives
(Python's zipfile) and legacy notebook databases (Python's sqlite3) are laid out here. Every seed
is small: the fuzzer mutates them, so a few kilobytes each are
enough, and the replay test reads them all on every run of the test suite.
"""
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

OUT = ""


def target(name):
    folder = os.path.join(OUT, name)
    os.makedirs(folder, exist_ok=True)
    return folder


def put(name, case, data):
    with open(os.path.join(target(name), case), "wb") as f:
        f.write(data)


def pattern(shape, dtype, seed):
    """Smooth values with some noise, so that compressed seeds hold real runs and matches."""
    rng = np.random.default_rng(seed)
    grid = np.indices(shape).sum(axis=0) * 3 + rng.integers(0, 4, shape)
    if np.dtype(dtype).kind == "f":
        return (grid / 7.0).astype(dtype)
    return (grid % (np.iinfo(dtype).max + 1)).astype(dtype)


def tiff_seeds():
    import tifffile
    from PIL import Image

    def tif(case, data, **options):
        buffer = io.BytesIO()
        tifffile.imwrite(buffer, data, **options)
        put("tiff", case, buffer.getvalue())

    tif("u8-stack.tif", pattern((3, 12, 10), np.uint8, 1), photometric="minisblack", rowsperstrip=5)
    tif("u16-zlib.tif", pattern((2, 12, 10), np.uint16, 2), photometric="minisblack", compression="zlib",
        predictor=True)
    tif("f32.tif", pattern((2, 6, 7), np.float32, 3), photometric="minisblack")
    tif("rgb8.tif", pattern((2, 8, 9, 3), np.uint8, 4), photometric="rgb", rowsperstrip=3)
    tif("rgba16.tif", pattern((6, 5, 4), np.uint16, 5), photometric="rgb", extrasamples=["unassalpha"])
    tif("minwhite.tif", pattern((6, 5), np.uint8, 6), photometric="miniswhite")
    tif("hyperstack.tif", pattern((2, 3, 6, 5), np.uint16, 7), imagej=True, metadata={"axes": "ZCYX"})
    # OME-TIFF: channels and frames in the page order of the OME-XML, with physical sizes.
    tif("ome-tcz.ome.tif", pattern((2, 3, 2, 6, 5), np.uint8, 10), ome=True,
        metadata={"axes": "TCZYX", "PhysicalSizeX": 0.5, "PhysicalSizeZ": 2.0, "PhysicalSizeZUnit": "nm"})
    # LZW and PackBits through libtiff's own tiffcp.
    with tempfile.TemporaryDirectory() as scratch:
        plain = os.path.join(scratch, "plain.tif")
        tifffile.imwrite(plain, pattern((2, 12, 10), np.uint16, 8), photometric="minisblack")
        for codec, case in (("lzw:2", "u16-lzw.tif"), ("packbits", "u16-packbits.tif")):
            coded = os.path.join(scratch, case)
            subprocess.run(["tiffcp", "-c", codec, plain, coded], check=True)
            with open(coded, "rb") as f:
                put("tiff", case, f.read())
    # Bilevel and palette pages through Pillow.
    for mode, case in (("1", "bilevel.tif"), ("P", "palette.tif")):
        image = Image.fromarray(pattern((7, 13), np.uint8, 9)).convert(mode)
        buffer = io.BytesIO()
        image.save(buffer, format="TIFF")
        put("tiff", case, buffer.getvalue())


def png_seeds():
    from PIL import Image

    def png(case, image, **options):
        buffer = io.BytesIO()
        image.save(buffer, format="PNG", **options)
        put("png", case, buffer.getvalue())

    png("grey8.png", Image.fromarray(pattern((9, 11), np.uint8, 1)))
    png("grey16.png", Image.fromarray(pattern((9, 11), np.uint16, 2)))
    png("rgb8.png", Image.fromarray(pattern((7, 5, 3), np.uint8, 3), "RGB"))
    png("rgba8.png", Image.fromarray(pattern((7, 5, 4), np.uint8, 4), "RGBA"))
    png("greyalpha.png", Image.fromarray(pattern((7, 5, 2), np.uint8, 5)[..., 0]).convert("LA"))
    png("palette4.png", Image.fromarray(pattern((8, 9), np.uint8, 6) % 16).convert("P"), bits=4)
    png("bilevel.png", Image.fromarray(pattern((8, 13), np.uint8, 7)).convert("1"))


def jpeg_seeds():
    from PIL import Image

    def jpeg(case, image, **options):
        buffer = io.BytesIO()
        image.save(buffer, format="JPEG", **options)
        put("jpeg", case, buffer.getvalue())

    rgb = Image.fromarray(pattern((16, 24, 3), np.uint8, 1), "RGB")
    jpeg("grey.jpg", Image.fromarray(pattern((9, 17), np.uint8, 2)), quality=80)
    jpeg("rgb420.jpg", rgb, quality=75, subsampling=2)
    jpeg("rgb444.jpg", rgb, quality=90, subsampling=0)
    jpeg("progressive.jpg", rgb, quality=70, progressive=True)
    jpeg("cmyk.jpg", rgb.convert("CMYK"), quality=80)


def text(value):
    return np.array(list(str(value)), dtype="S1")


def ims_file(path, size, levels, channels, dtype, frames, chunked, spots):
    import h5py

    with h5py.File(path, "w") as f:
        info = f.create_group("DataSetInfo")
        image = info.create_group("Image")
        for name, value in zip(["X", "Y", "Z"], size):
            image.attrs[name] = text(value)
        for axis in range(3):
            image.attrs["ExtMin%d" % axis] = text(-1.5)
            image.attrs["ExtMax%d" % axis] = text(-1.5 + size[axis] * 0.25)
        image.attrs["Unit"] = text("um")
        info.create_group("TimeInfo").attrs["FileTimePoints"] = text(frames)
        for c in range(channels):
            info.create_group("Channel %d" % c).attrs["Name"] = text("dye%d" % c)
        data = f.create_group("DataSet")
        dims = list(size)
        for r in range(levels):
            level = data.create_group("ResolutionLevel %d" % r)
            for t in range(frames):
                for c in range(channels):
                    group = level.create_group("TimePoint %d/Channel %d" % (t, c))
                    values = pattern((dims[2], dims[1], dims[0]), dtype, 10 * r + c + t)
                    options = {"chunks": True, "compression": "gzip"} if chunked else {}
                    group.create_dataset("Data", data=values, **options)
                    if r == 0:
                        histogram = np.zeros(256, dtype=np.int32)
                        histogram[40 + c] = 3
                        group.create_dataset("Histogram", data=histogram)
            dims = [(d + 1) // 2 for d in dims]
        if spots:
            content = f.create_group("Scene").create_group("Content")
            content.create_group("Points0").create_dataset(
                "CoordsXYZR", data=np.array([[1, 2, 3, 0.5], [0, 1, 0, 1]], dtype=np.float32))


def imaris_seeds():
    cases = [
        ("u8-2levels.ims", [8, 6, 4], 2, 1, np.uint8, 1, False, True),
        ("u16-chunked.ims", [9, 7, 5], 2, 2, np.uint16, 1, True, False),
        ("f32-2frames.ims", [5, 4, 3], 1, 1, np.float32, 2, False, False),
        ("u8-plane.ims", [10, 8, 1], 2, 1, np.uint8, 1, False, False),
    ]
    with tempfile.TemporaryDirectory() as scratch:
        for case, *arguments in cases:
            path = os.path.join(scratch, case)
            ims_file(path, *arguments)
            with open(path, "rb") as f:
                data = f.read()
            put("imaris", case, data)
            put("imarisproject", case, data)


def zip_seeds():
    def archive(case, members, **options):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", **options) as z:
            for name, data, method, force64 in members:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
                info.compress_type = method
                if name.endswith("/"):
                    z.writestr(info, b"")
                else:
                    with z.open(info, "w", force_zip64=force64) as member:
                        member.write(data)
        put("zip", case, buffer.getvalue())

    numbers = b"".join(b"%d\n" % i for i in range(200))
    archive("stored.zip", [("a.txt", b"hello", zipfile.ZIP_STORED, False),
                           ("sub/nums.txt", numbers, zipfile.ZIP_STORED, False)])
    archive("deflated.zip", [("sub/", b"", zipfile.ZIP_STORED, False),
                             ("sub/nums.txt", numbers, zipfile.ZIP_DEFLATED, False),
                             ("sub/deeper/x.bin", bytes(range(256)), zipfile.ZIP_DEFLATED, False)])
    archive("zip64.zip", [("big.txt", numbers, zipfile.ZIP_DEFLATED, True),
                          ("small.txt", b"x", zipfile.ZIP_STORED, True)])


def lz4_block(data):
    import lz4.block

    return lz4.block.compress(data, mode="high_compression", store_size=False)


def xxh64(data):
    import xxhash

    return xxhash.xxh64(data, seed=0).intdigest()


def block_file(pyramid_height, side, frames, full_hash):
    """A complete block file of 16-bit single-channel blocks: every node of every frame stored, LZ4
    compressed or raw, but for the last node of the last frame (it reads as zeros)."""
    header = struct.pack("<7i", side, side, side, frames, pyramid_height, 1, 1)
    flags = 0x40000 if full_hash else 0
    nodes = sum(8 ** level for level in range(pyramid_height + 1))
    out = bytearray(struct.pack("<II", 0x66707876, 2 | flags) + header)
    raw_size = side * side * side * 2
    entries = []
    for frame in range(frames):
        for node in range(nodes):
            if frame == frames - 1 and node == nodes - 1:
                entries.append((0, 0))
                continue
            grid = pattern((side, side, side), np.uint16, 97 * frame + node)
            if node % 3 == 2:
                grid[:] = node  # a run LZ4 shrinks
            raw = grid.astype("<u2").tobytes()
            packed = lz4_block(raw)
            payload, stored = (packed, len(packed)) if node % 2 == 0 and len(packed) < len(raw) else (raw, -1)
            digest = xxh64(payload)
            entries.append((len(out), digest))
            out += struct.pack("<IiiIiIQ", 0x4B425856, frame, node, raw_size, stored, 0, digest) + payload
    index_offset = len(out)
    index = struct.pack("<IIQ", 0x58495856, 16, len(entries)) + b"".join(struct.pack("<QQ", *e) for e in entries)
    out += index
    uuid = bytes(range(16))
    project_hash = bytes(32)
    if full_hash:
        sha = hashlib.sha256(header + uuid + struct.pack("<I", nodes))
        for _, digest in entries:
            sha.update(struct.pack("<Q", digest))
        project_hash = sha.digest()
    tail = struct.pack("<IIQQQQQQ", 0x4C545856, 160, index_offset, len(index), 0, 0, 0, 0) + header
    tail += struct.pack("<I", nodes) + uuid + project_hash + struct.pack("<Q", xxh64(index))
    tail += struct.pack("<Q", xxh64(tail)) + struct.pack("<II", 0, 0x58444E49)
    assert len(tail) == 160
    return bytes(out + tail)


def block_file_seeds():
    for case, arguments in (("height1.vxg", (1, 4, 1, True)), ("height0-3frames.vxg", (0, 6, 3, False))):
        data = block_file(*arguments)
        put("blockfile", case, data)
        put("project", case, data)


def raster_file(raster_type, size, bytes_per_voxel, compress, seed):
    line = (size[0] * bytes_per_voxel + 3) // 4 * 4
    voxels = pattern((size[2], size[1], line), np.uint8, seed).tobytes()
    packed = lz4_block(voxels)
    body = struct.pack("<i", len(packed)) + packed if compress and len(packed) < len(voxels) else \
        struct.pack("<i", -1) + voxels
    return struct.pack("<4iI", raster_type, *size, len(voxels)) + body


def raster_seeds():
    put("rasterfile", "r8.raster", raster_file(0, (5, 4, 3), 1, True, 1))
    put("rasterfile", "rgb16.raster", raster_file(7, (3, 2, 2), 6, False, 2))
    put("rasterfile", "rf.raster", raster_file(12, (4, 4, 1), 4, True, 3))


def pvr_file(format_low, format_high, width, height, faces, levels, metadata=b""):
    header = struct.pack("<13I", 0x03525650, 0, format_low, format_high, 0, 0, height, width, 1, 1, faces,
                         levels, len(metadata))
    body = bytearray()
    for level in range(levels):
        w, h = max(width >> level, 1), max(height >> level, 1)
        for _ in range(faces):
            if format_high:
                body += pattern((h, w, 4), np.uint8, level).tobytes()
            else:
                blocks = ((w + 3) // 4) * ((h + 3) // 4)
                body += pattern((blocks, 8 if format_low == 7 else 16), np.uint8, level).tobytes()
    return header + metadata + bytes(body)


def pvr_seeds():
    rgba = ord("r") | ord("g") << 8 | ord("b") << 16 | ord("a") << 24
    put("pvr", "rgba8-mips.pvr", pvr_file(rgba, 0x08080808, 8, 4, 1, 4))
    put("pvr", "dxt1.pvr", pvr_file(7, 0, 8, 8, 1, 2, metadata=b"PVR\x03" + bytes(12)))
    put("pvr", "dxt5-cube.pvr", pvr_file(11, 0, 4, 4, 6, 1))


def settings_seeds(source_dir):
    for name in ("DefaultVarConfig.xml", "ConstantsConfig.xml"):
        shutil.copyfile(os.path.join(source_dir, "resources", name), os.path.join(target("settings"), name))
    put("settings", "every-type.xml", b"""<?xml version="1.0"?>
<config>
  <bool name="flag" value="True"/>
  <int name="count" value="-12"/>
  <float name="scale" value="0.250000"/>
  <vec2 name="v2" value="1 2"/>
  <vec3 name="v3" value="1 2 3"/>
  <vec4 name="v4" value="1 2 3 4"/>
  <quat name="q" value="1 0 0 0"/>
  <mat3 name="m3" value="1 0 0 0 1 0 0 0 1"/>
  <mat4 name="m4" value="1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"/>
  <string name="path" value="a &amp; b"/>
</config>
""")


def parameter_seeds():
    for i, value in enumerate([b"42", b"-3.5e2", b"True", b"0", b"1 2", b"0.5 1.5 -2.5", b"1 0 0 0",
                               b"1 0 0 0 1 0 0 0 1", b"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", b"  spaced   text  "]):
        put("parameters", "value%d.txt" % i, value)


def mouselight_seeds():
    put("mouselight", "full.json", b"""{
  "levels": 2,
  "block_filename": "block.tif",
  "voxelsize_used_um": [0.25, 0.25, 1.0],
  "origin_um": [100.0, 200.0, 300.0],
  "swc_offset_um": [1.0, 2.0, 3.0],
  "swc": "neurons/cell.swc"
}
""")
    put("mouselight", "minimal.json", b'{"levels": 1, "block_filename": "block.tif"}')


def dicom_seeds(source_dir):
    """A few files of each kind the DICOM reader's own fixture script writes (pydicom, DCMTK,
    GDCM, OpenJPEG): byte orders, implicit and explicit syntaxes, signed, 12-bit, RGB in both
    planar configurations, multi-frame (also JPEG frames in several fragments), and the JPEG,
    JPEG-LS, RLE and JPEG 2000 syntaxes."""
    cases = ["be16.dcm", "ex16.dcm", "im16.dcm", "nopre.dcm", "odd8.dcm", "jpeg50.dcm", "jls.dcm", "rle.dcm",
             "s_12/t0.dcm", "s_frames40/multi.dcm", "s_j2k12/a.dcm", "s_j2ksigned/s0.dcm", "s_rgb0/rgb.dcm",
             "s_rgb1/rgb.dcm", "s_signed/s0.dcm", "s_jpegfrag/m.dcm", "s_jpegnobot/m.dcm", "s_nonsquare/ns0.dcm",
             "s_badspacing/b0.dcm"]
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(source_dir, "tests", "foundation", "voxels", "dicom_fixtures.py")
        subprocess.run([sys.executable, script, scratch], check=True, stdout=subprocess.DEVNULL)
        for case in cases:
            with open(os.path.join(scratch, case), "rb") as f:
                put("dicom", case.replace("/", "-"), f.read())


def fixture_seeds(name, script, cases, source_dir):
    """Files that a reader test's own fixture script writes, copied under their case names."""
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(source_dir, "tests", "foundation", "voxels", script)
        subprocess.run([sys.executable, path, scratch], check=True, stdout=subprocess.DEVNULL)
        for case in cases:
            with open(os.path.join(scratch, case), "rb") as f:
                put(name, case, f.read())


def czi_seeds(source_dir):
    """Stacks of 8, 16 and 32-bit pixels, mosaics at negative and positive start indices, two time
    points, two and six channels, channels from C 1 and with a gap, a SizeC over, under or beside
    the channels held, scenes, overlapping and skipped (lower-resolution, some of them compressed,
    deleted) sub-blocks, overlapping tiles and scenes listed out of M and S order, metadata sizes
    beyond the sub-blocks, below them or none at all, the directory first, sub-blocks whose stored
    size is not their logical one, tiles of one shared M, and files the reader refuses (colour
    pixels, a compressed plane, pixel types mixed, pixel type codes of no type)."""
    fixture_seeds("czi", "czi_fixtures.py", [
        "gray8_stack.czi", "gray16_mosaic.czi", "gray32_frames.czi", "two_channels_stack.czi", "overlap.czi",
        "skipped.czi", "channels6.czi", "sizes_clamped.czi", "nosize.czi", "dir_first.czi", "bgr24.czi",
        "mosaic_positive.czi", "scenes_stacked.czi", "beyond_sizes.czi", "compressed_pyramid.czi",
        "compressed_plane.czi", "mixed_8_16.czi", "channels_from_1.czi", "sizec4_c1_c3.czi", "sizec_word.czi",
        "mosaic_m_shuffled.czi", "scenes_tiles.czi", "pixel_codes.czi", "spare_pyramid_byte.czi",
        "overlap_shared_m.czi"],
        source_dir)


def lif_seeds(source_dir):
    """Versions 1 and 2, 8, 16 and 32-bit voxels, the default layout and byte steps of every
    kind (channels interleaved by plane or by voxel, channel after channel), time points in one
    block, six channels, several images with their blocks in another order (an XZ scan over
    time, an XZY stack, a wavelength sweep), the older time stamps, a block too short, float
    channels, Z stored fastest, an image without its block before one with it, and a container
    nested in an attachment."""
    fixture_seeds("lif", "lif_fixtures.py", [
        "v1_u8_odd.lif", "v2_u16_interleaved.lif", "v2_u16_channel_major.lif", "default_layout.lif",
        "frames.lif", "channels6.lif", "rgb_pixels.lif", "u32.lif", "series.lif", "old_stamps.lif",
        "short_block.lif", "float32_pixels.lif", "zfirst.lif", "missing_block_first.lif", "attachment.lif"],
        source_dir)


BDAE_COLLADA = """<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_images><image id="bark-img"><init_from>textures/bark.png</init_from></image></library_images>
  <library_effects>
    <effect id="red-fx"><profile_COMMON><technique sid="t"><lambert>
      <diffuse><color>1 0 0 1</color></diffuse><transparency><float>0.5</float></transparency></lambert>
      </technique></profile_COMMON></effect>
    <effect id="bark-fx"><profile_COMMON>
      <newparam sid="bark-surface"><surface type="2D"><init_from>bark-img</init_from></surface></newparam>
      <newparam sid="bark-sampler"><sampler2D><source>bark-surface</source></sampler2D></newparam>
      <technique sid="t"><lambert><diffuse><texture texture="bark-sampler" texcoord="UV"/></diffuse></lambert>
      </technique></profile_COMMON></effect>
  </library_effects>
  <library_materials>
    <material id="Red" name="Red"><instance_effect url="#red-fx"/></material>
    <material id="Bark" name="Bark"><instance_effect url="#bark-fx"/></material>
  </library_materials>
  <library_geometries>
    <geometry id="pair" name="pair"><mesh>
      <source id="pair-pos"><float_array id="pair-pos-a" count="18">0 0 0 1 0 0 0 1 0 0 0 1 1 0 1 0 1 1</float_array>
        <technique_common><accessor source="#pair-pos-a" count="6" stride="3"><param name="X" type="float"/>
        <param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
      <source id="pair-uv"><float_array id="pair-uv-a" count="12">0 0 1 0 0 1 0 0.25 1 0.25 0 0.75</float_array>
        <technique_common><accessor source="#pair-uv-a" count="6" stride="2"><param name="S" type="float"/>
        <param name="T" type="float"/></accessor></technique_common></source>
      <vertices id="pair-v"><input semantic="POSITION" source="#pair-pos"/></vertices>
      <triangles material="redsym" count="1"><input semantic="VERTEX" source="#pair-v" offset="0"/>
        <input semantic="TEXCOORD" source="#pair-uv" offset="0" set="0"/><p>0 1 2</p></triangles>
      <triangles material="barksym" count="1"><input semantic="VERTEX" source="#pair-v" offset="0"/>
        <input semantic="TEXCOORD" source="#pair-uv" offset="0" set="0"/><p>3 4 5</p></triangles>
    </mesh></geometry>
  </library_geometries>
  <library_visual_scenes><visual_scene id="Scene" name="Scene">
    <node id="TRS" name="TRS"><translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>2 2 2</scale>
      <node id="Child" name="Child"><translate>1 0 0</translate>
        <instance_geometry url="#pair"><bind_material><technique_common>
          <instance_material symbol="redsym" target="#Red"/>
          <instance_material symbol="barksym" target="#Bark"/>
        </technique_common></bind_material></instance_geometry>
      </node>
    </node>
    <node id="anonymous"/>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
"""


def bdae_string(text):
    data = text.encode() if isinstance(text, str) else text
    return struct.pack("<i", len(data)) + data


def bdae_by_layout():
    """A model file laid out from its documented tables: a string table, a description whose
    channels are a texture, a colour and a glass factor, one binding, a geometry of one part and
    one of two (every attribute present), and a scene text that uses translate, rotate and
    scale, a matrix, unnamed and nested nodes, and a geometry named with two '#'s."""
    out = struct.pack("<i", 1) + bdae_string("author") + bdae_string("seeds")
    out += struct.pack("<i", 1) + bdae_string("Desc")
    for stored in (1, 2, 0, 9, 5, 6, 4, 3, 8, 7):
        kind, factor, texture = {2: (2, 1.0, "bark.png"), 0: (1, 0.5, ""), 8: (1, 0.9, "")}.get(stored, (0, 0.0, ""))
        out += struct.pack("<5f", 0.25, 0.5, 0.75, 1.0, factor) + bdae_string(texture) + struct.pack("<i", kind)
    out += struct.pack("<i", 7)
    out += struct.pack("<i", 1) + bdae_string("mat") + bdae_string("Desc")

    def mesh(triangles):
        vertices = 3 * triangles
        # Offsets of position, alpha, colour, normal, UV and second UV; counts; stride.
        record = struct.pack("<9i", 0, 12, 16, 28, 32, 32, vertices, vertices, 40)
        record += struct.pack("<%dH" % vertices, *range(vertices))
        for v in range(vertices):
            record += struct.pack("<3ff3f", v, v % 2, 1.0, 0.5, 1.0, 0.5, 0.0)  # position, alpha, colour
            record += struct.pack("<3bx2f", 0, 0, 127, v * 0.25, 0.5)  # normal (bytes), UV
        return record

    out += struct.pack("<i", 2)
    out += bdae_string("tri") + struct.pack("<i", 1) + mesh(1) + bdae_string("sym")
    out += bdae_string("two") + struct.pack("<i", 2) + mesh(1) + bdae_string("sym") + mesh(2) + bdae_string("other")
    scene = """<?xml version="1.0"?>
<COLLADA><library_visual_scenes><visual_scene id="S">
<node name="Top"><translate>1 2.5 -3e0</translate><rotate>0 1 0 45</rotate><scale>1 2 0.5</scale>
  <instance_geometry url="#tri"><bind_material><technique_common>
    <instance_material symbol="sym" target="#mat"/></technique_common></bind_material></instance_geometry>
  <node><matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix><node><instance_geometry url="##two"/></node></node>
</node>
<node name="Plain"/>
</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#S"/></scene></COLLADA>
"""
    out += bdae_string(scene)
    return out


def bdae_seeds(source_dir, tool):
    """Model files as the authoring tool writes them, from two of the shipped OBJ models (with
    their MTL materials) and from a COLLADA model with a hierarchy, a textured and a coloured
    material and an unnamed node; and one laid out here."""
    with tempfile.TemporaryDirectory() as scratch:
        sources = [os.path.join(source_dir, "resources-src", "models", "Tablet", "Tablet.obj"),
                   os.path.join(source_dir, "resources-src", "models", "ConferenceTable", "ConferenceTable.obj")]
        collada = os.path.join(scratch, "pair.dae")
        with open(collada, "w") as f:
            f.write(BDAE_COLLADA)
        sources.append(collada)
        for source in sources:
            case = os.path.splitext(os.path.basename(source))[0] + ".bdae"
            out = os.path.join(scratch, case)
            subprocess.run([tool, source, out], check=True, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                put("bdae", case, f.read())
    put("bdae", "layout.bdae", bdae_by_layout())


GUI_PAGE = b"""<?xml version="1.0"?>
<gui>
  <body name="Root">
    <element name="Panel" class="Static">
      <proxy shader="GUIColor" color="$Accent" uv0="3,4" uvt="255,2"/>
      <position width.abs="0.5" left.rel="10" height.pt="72" constAspect.abs="2" bottom.abs="12"/>
      <element name="Ok" class="Button" action="Accept" argument="yes"><proxy shader="GUIColor" color="255,0,0,255"/></element>
      <element name="Title" class="DraggableWindow" action="Move" argument="window"/>
      <element name="Knob" class="Draggable" action="Drag"/>
      <element name="Bins" class="Histogram"><proxy shader="GUIHistogram" color="$Red"/></element>
      <element name="Caption" class="Label" text="Hello &lt;b&gt;you&lt;/b&gt;" align0="TOP" align1="LEFT"/>
      <element name="Volume" class="Slider" action="Gain"/>
      <element name="Range" class="DoubleScrubbingSlider" action="Range"/>
      <element name="Marks" class="MultiSlider" action="Marks"/>
      <element name="Clock" class="Timeline" seconds="60"/>
      <element name="List" class="ScrollWindow"><element name="Row" class="Static"/></element>
      <element name="Check" class="CheckBox" action="Toggle"/>
      <element name="Choice" class="RadioButton" action="Pick" argument="2"/>
    </element>
  </body>
</gui>
"""

GUI_COLOURS = b"""<?xml version="1.0"?>
<colors>
  <color name="Accent" value=" 51 , 102,153 ,255 "/>
  <color name="Red" value="255,0,0,255"/>
  <color name="Short" value="127.5,0,0"/>
</colors>
"""


def gui_seeds():
    """A page of every element class with proxies, positions, colour variables and labels, and
    a colour-variable file; the harness reads each input as both."""
    put("guixml", "page.xml", GUI_PAGE)
    put("guixml", "colours.xml", GUI_COLOURS)
    put("guixml", "nested.xml", b"<gui><body name='a'>" + b"<element class='Static'>" * 70 +
        b"</element>" * 70 + b"</body></gui>")


def user_geometry_seeds():
    """Texts of every batch kind in the documented format, one with a bad vertex and an unknown
    key, and a world-state item of three texts (int32 count, then length and bytes each)."""
    strip = b"0.000,0.000,0.000,1.000,255,0,0,255;1.000,0.000,0.000,1.000,255,0,0,255;l:"
    points = b"0.500,-1.250,2.000,0.250,0,255,0,128;p:"
    cylinders = b"0,0,0,1,1,2,3,4;0,1,0,1,5,6,7,8;2,2,2,0.5,300,-1,7,0;c:"
    spheres = b"1e3,-1e3,0.001,2,9,9,9,9;s:"
    put("usergeometry", "kinds.txt", strip + points + cylinders + spheres)
    put("usergeometry", "damaged.txt", b"1,2,3,4,5,6,7,8;1,2,nan,4,5,6,7,8;9,9,9,9,9,9,9,9;l::" +
        b"1,2,3,4,5,6,7,8;q:1,1,1,1,1,1,1,1;p:2,2,2,2,2,2,2,2;")
    texts = [strip, points + spheres, b""]
    item = struct.pack("<i", len(texts)) + b"".join(struct.pack("<i", len(t)) + t for t in texts)
    put("usergeometry", "item.bin", item)


def conversion_seeds():
    """Small files of every kind the command-line host converts, taken from the readers' seeds:
    TIFF stacks (plain and deflated), PNG images, CZI stacks and a mosaic, LIF files with
    channels and time points, Imaris files with levels and chunks. The harness converts each
    whole."""
    cases = [("tiff", "u8-stack.tif"), ("tiff", "u16-zlib.tif"), ("png", "grey16.png"), ("png", "rgb8.png"),
             ("czi", "gray8_stack.czi"), ("czi", "two_channels_stack.czi"), ("czi", "gray16_mosaic.czi"),
             ("czi", "gray32_frames.czi"), ("lif", "v2_u16_interleaved.lif"), ("lif", "frames.lif"),
             ("imaris", "u8-2levels.ims"), ("imaris", "u16-chunked.ims")]
    for name, case in cases:
        with open(os.path.join(OUT, name, case), "rb") as f:
            put("conversion", name + "-" + case, f.read())


def state_update_seeds():
    """Update records as a client sends them, from the state processors' payload table: a
    placement, a head and hands, tool names, an audio record, an image, planes, strokes, mesh
    transforms, a drawing node, items of every list kind; and a stream with an unknown id and a
    slot outside the table. The first byte of every seed is the presenter flag."""
    i32 = lambda v: struct.pack("<i", v)
    f32s = lambda *v: struct.pack("<%df" % len(v), *v)
    text = lambda t: i32(len(t)) + t
    mat = f32s(*[1.0 if i % 5 == 0 else 0.0 for i in range(16)])
    records = (
        i32(201) + f32s(*range(1, 17)) +
        i32(204) + i32(3) + mat +
        i32(205) + i32(31) + mat + mat +
        i32(504) + i32(2) + text(b"laser") + text(b"brush") +
        i32(510) + i32(4) + text(b"Ada") +
        i32(203) + i32(10) + f32s(*([0.0, 0.0, 1.0, -2.0] * 10)) +
        i32(224) + b"\x00" +
        i32(228) + i32(5) + b"\x01" +
        i32(223) + i32(1) + struct.pack("<d", 3.5) + b"\x01" +
        i32(506) + i32(2) + (f32s(1, 2, 3) + i32(1) + i32(7)) * 2 +
        i32(507) + i32(1) + i32(1) + i32(3) +
        i32(515) + i32(1) + text(b"tag") + f32s(0.5) +
        i32(517) + i32(2) + f32s(0, 1, 0, 0, 1, 0, 0, 1) +
        i32(519) + text(b"mesh") + f32s(*range(16)) +
        i32(512) + i32(1) * 8 + f32s(1.0) +
        i32(516) + f32s(1, 2, 3, 4) + struct.pack("<I", 258) + mat +
        i32(526) + i32(9) + f32s(*range(10)) + struct.pack("<H", 4) + i32(1) + i32(0) +
        i32(524) + i32(1) + i32(4) + i32(255) + i32(0) + i32(0) + i32(1) + i32(2) + f32s(1, 2, 3) +
        i32(520) + i32(9) + i32(2) + i32(1) + i32(1) + bytes(range(8)) +
        i32(250) + b"hash".ljust(65, b"\x00") +
        i32(254) + i32(2) + i32(1234))
    put("processstate", "records.bin", b"\x00" + records)
    put("processstate", "presenter.bin", b"\x01" + records)
    audio = i32(400) + i32(6) + struct.pack("<d", 12.5) + i32(2708) + bytes(i % 256 for i in range(2708))
    put("processstate", "audio.bin", b"\x00" + audio + i32(700) + text(b"scan.png") + struct.pack("<Q", 4) + b"\x89PNG")
    put("processstate", "hostile.bin", b"\x00" + i32(204) + i32(40) + mat + i32(400) + i32(31) +
        struct.pack("<d", 1.0) + i32(5000) + bytes(40) + i32(999) + i32(203) + i32(-1))


def delta_patch_seeds():
    """Old bytes and a patch each, from the patch format: the literal form, copies, skips and
    inserts of every length width, and damaged ones."""
    def case(name, old, patch):
        put("deltapatch", name, struct.pack("<H", len(old)) + old + patch)
    case("literal.bin", b"abcdef", b"\x0aXYZ")
    case("insert.bin", b"abcdef", b"\x0b\x05\x03\x03\x58\x05\x03")
    case("skip.bin", b"abcdefgh", b"\x0b\x05\x02\x02\x05\x05")
    case("widths.bin", bytes(4464), b"\x0b\x09\x01\x00\x06\x10\x07\x03\x61\x62\x63\x01")
    case("mismatch.bin", b"abc", b"\x0b\x05\x07")
    case("cut.bin", b"abc", b"\x0b\x07\x05ab")


def mesh_record_seeds():
    """Stored mesh values as the mesh set writes them: a one-triangle geometry record with 16-bit
    indices (raw LZ4 blocks), its counts, a material without an image, and a record whose index
    points past its vertices."""
    import lz4.block

    def vec(data):
        return struct.pack("<i", len(data)) + data

    def geometry(words, indices, index_bytes):
        raw_vertices = struct.pack("<%dI" % len(words), *words)
        raw_indices = struct.pack("<%d%s" % (len(indices), "H" if index_bytes == 2 else "I"), *indices)
        return (vec(lz4.block.compress(raw_vertices, store_size=False)) + struct.pack("<ii", len(raw_vertices), 4) +
                vec(lz4.block.compress(raw_indices, store_size=False)) +
                struct.pack("<ii", len(raw_indices), index_bytes) + struct.pack("<6f", 0, 0, 0, 1, 1, 0))
    words = [0, 0, 0, 1, 0x3F800000, 0, 0, 1, 0, 0x3F800000, 0, 1]
    put("meshrecords", "triangle.bin", b"\x00" + geometry(words, [0, 1, 2], 2))
    put("meshrecords", "wide.bin", b"\x00" + geometry(words, [2, 1, 0], 4))
    put("meshrecords", "outside.bin", b"\x00" + geometry(words, [0, 1, 7], 2))
    put("meshrecords", "meta.bin", b"\x01" + struct.pack("<ii", 3, 1))
    put("meshrecords", "material.bin", b"\x02" + struct.pack("<iiii", 0, 0, 0, 0) + vec(b"") + struct.pack("<i", 0))


def hoc_seeds():
    """NEURON HOC programs as the trace export writes them: sections, types, points (with
    exponents) and connections, one to a section that does not exist."""
    put("hoc", "chain.hoc", b"objref Soma\nSoma = new SectionList()\ncreate sections[2]\n"
        b"access sections[0]\nSoma.append()\nsections[0] {\n\tpt3dadd(1.5e+06, 2, 3, 4) // SWC ID = 9\n"
        b"\tpt3dadd(-1, -2, -3, 1)\n}\nGlia.append()\nconnect sections[1](0), sections[0](1)\n"
        b"sections[1] {\n  pt3dadd(7, 8, 9, 2)\n}\n")
    put("hoc", "dangling.hoc", b"create sections[1]\nconnect sections[1](0), sections[5](1)\n"
        b"sections[0] {\n pt3dadd(0, 0, 0, 2)\n")


def swc_seeds():
    """SWC files after the selector byte (bit 0: 1 the Vaa3D SWC import; bits 2 and 3 the frame): a
    branched tree of three types written by hand, one with an OFFSET line, tabs and a comment
    among the data, two trees in one file, a Vaa3D file, and broken ones (a duplicated id, a
    parent that is no id, a cycle)."""
    tree = ("# hand written\n1 1 0 0 0 5 -1\n2 3 5 0 0 1.5 1\n3 3 10 2 0 1 2\n4 3 10 -2 0 1 2\n"
            "5 2 -5 0 0 0.75 1\n6 2 -10 0 0 0.5 5\n7 4 0 5 0 1 1\n")
    put("swc", "tree.swc", b"\x00" + tree.encode())
    put("swc", "tree-corner-physical.swc", b"\x0c" + tree.encode())
    put("swc", "offset-tabs.swc", b"\x00# OFFSET 10 20 30\n1\t1\t0\t0\t0\t2\t-1\n# a comment\n"
        b"2\t3\t1.5e1\t0\t-2.25\t1\t1\r\n   3 3 20 0 0 1 2\n\n")
    put("swc", "forest.swc", b"\x04" + b"1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n10 2 5 5 5 1 -1\n11 2 6 5 5 1 10\n")
    put("swc", "vaa3d.swc", b"\x01" + b"#name\n1 2 10 20 30 2 -1\n2 2 14 26 38 1 1\n3 2 14 30 38 1 2\n")
    put("swc", "duplicate.swc", b"\x00" + b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 2 0 0 1 1\n")
    put("swc", "dangling.swc", b"\x00" + b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 9\n")
    put("swc", "cycle.swc", b"\x00" + b"1 3 0 0 0 1 3\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n")
    # As NeuroMorpho.Org writes its .CNG.swc files (padded columns after a blank, CR LF), with a
    # byte-order mark; and one of an old Mac program (CR alone), for both imports.
    morpho = (b"\xef\xbb\xbf# ORIGINAL_SOURCE Neurolucida\r\n# SCALE 1.0  1.0  1.0\r\n"
              b"    1   1   -4.18    0.29   -2.22   4.71  -1\r\n    2   3   -2.73   -7.32   -5.31   0.52   1\r\n"
              b"   10   2    1.00    2.00    3.00   0.25   1 \r\n")
    put("swc", "neuromorpho.swc", b"\x00" + morpho)
    put("swc", "neuromorpho-vaa3d.swc", b"\x01" + morpho)
    put("swc", "oldmac.swc", b"\x00" + b"# mac\r1 1 0 0 0 1 -1\r2 3 1 0 0 0.5 1\r")
    # CR CR LF line ends (a blank line after each), an indented offset after a blank line, one
    # after the vertex lines, and negative radii as some NeuroMorpho.Org files hold.
    put("swc", "crcrlf-offset.swc", b"\x00# a header\r\r\n\r\r\n  # OFFSET 10 20 30\r\r\n1 1 0 0 0 1 -1\r\r\n"
        b"2 3 1 0 0 -0.14 1\r\r\n# OFFSET 5 5 5\r\r\n3 3 2 0 0 0.5 2\r\r\n")
    put("swc", "negative-radius-vaa3d.swc", b"\x01" + b"1 1 0 0 0 1 -1\n2 3 1 0 0 -0.2 1\n")
    put("swc", "vaa3d-loose-types.swc", b"\x01" + b"1 2e3 0 0 0 1 -1\n2 abc 1 0 0 1 1\n3 0x10 2 0 0 1 2\n"
        b"4 2147483648 3 0 0 1 3\n5 3.7 4 0 0 1 4\n6 99999999999999999999 5 0 0 1 5\n")


def trace_file_seeds():
    """Point-trace files after the selector byte (bit 0: 1 JSON; bits 2 and 3 the frame): the CSV
    as the export writes it (Python's csv, names and series numbers), the JSON document (Python's
    json), and damaged ones."""
    import csv
    import json
    buffer = io.StringIO()
    writer = csv.writer(buffer, lineterminator="\n")
    writer.writerows([["series", "frame", "x", "y", "z"], ["Red", 0, "1.000000", "2.000000", "3.000000"],
                      ["Red", 4, "1.500000", "-2.000000", "3.250000"], [5, 2, "0.5", "0.25", "0.125"]])
    put("tracefiles", "traces.csv", b"\x00" + buffer.getvalue().encode())
    put("tracefiles", "traces-corner-physical.csv", b"\x0c" + buffer.getvalue().replace("\n", "\r\n").encode())
    document = {"traceList": {"Red": [{"frame": 0, "x": 1.0, "y": 2.0, "z": 3.0}], "Violet": [],
                              "Blue": [{"frame": 7, "x": -4.5, "y": 0.0, "z": 1e-3}]}}
    put("tracefiles", "traces.json", b"\x01" + json.dumps(document, indent=3).encode())
    put("tracefiles", "short-line.csv", b"\x00series,frame,x,y,z\nRed,1,2,3\n")
    put("tracefiles", "bad-frame.json", b"\x01" + json.dumps({"traceList": {"Red": [{"frame": -1, "x": 0}]}}).encode())


def fbx_seeds(source_dir):
    """Binary FBX of versions 6200, 7400 and 7500 with raw and deflated arrays (the reader tests'
    own writer), and a cube as assimp exports it, binary and ASCII."""
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(source_dir, "tests", "libs", "openfbx", "fbx_fixtures.py")
        subprocess.run([sys.executable, script, scratch], check=True, stdout=subprocess.DEVNULL)
        for case in ["scene_7400_deflate.fbx", "scene_7500.fbx", "version_6200.fbx", "arrays.fbx"]:
            with open(os.path.join(scratch, case), "rb") as f:
                put("fbx", case, f.read())
        obj = os.path.join(scratch, "cube.obj")
        with open(obj, "w") as f:
            f.write("v -1 -2 -3\nv 1 -2 -3\nv 1 2 -3\nv -1 2 -3\nv -1 -2 3\nv 1 -2 3\nv 1 2 3\nv -1 2 3\n"
                    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n")
        for fmt, case in (("fbx", "cube-assimp.fbx"), ("fbxa", "cube-assimp-ascii.fbx")):
            out = os.path.join(scratch, case)
            subprocess.run(["assimp", "export", obj, out, "-f" + fmt], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            with open(out, "rb") as f:
                put("fbx", case, f.read())


def mesh_import_seeds(source_dir):
    """Model files for the mesh import, behind their reader's byte (0 OBJ, 1 ngmesh, 2 FBX): an
    OBJ with materials, colours and texture coordinates, ngmesh files (whole, short, an index
    past the vertices), the FBX reader's scene and assimp cube, and ASCII triangles: a sound one, one
    whose array count lies and one of NaN and infinite vertices."""
    put("meshimport", "coloured.obj", b"\x00mtllib none.mtl\nv 0 0 0 255 0 0\nv 1 0 0 0.5 1 0\nv 0 1 0\n"
        b"vt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3\nf 1 2 3 1 2\nf -1 -2 -3\n")
    vertices = struct.pack("<9f", 0, 0, 0, 8, 0, 0, 0, 8, 0)
    put("meshimport", "triangle.ng", b"\x01" + struct.pack("<i", 3) + vertices + struct.pack("<3i", 0, 1, 2))
    put("meshimport", "short.ng", b"\x01" + struct.pack("<i", 30) + vertices)
    put("meshimport", "outside.ng", b"\x01" + struct.pack("<i", 3) + vertices + struct.pack("<3i", 0, 1, 5))
    fbx = os.path.join(OUT, "fbx")
    for case in ["scene_7400_deflate.fbx", "cube-assimp.fbx", "cube-assimp-ascii.fbx"]:
        with open(os.path.join(fbx, case), "rb") as f:
            put("meshimport", case, b"\x02" + f.read())
    # ASCII FBX files of one triangle that the import refuses: a vertex array that declares more
    # items than it holds, and vertices that are not finite numbers.
    def ascii_triangle(count, items):
        return (b"; FBX 7.5.0 project file\nObjects: {\n\tModel: 1, \"Model::m\", \"Mesh\" {\n\t}\n"
                b"\tGeometry: 2, \"Geometry::g\", \"Mesh\" {\n\t\tVertices: " + count + b" {\n\t\t\ta: " + items +
                b"\n\t\t}\n\t\tPolygonVertexIndex: *3 {\n\t\t\ta: 0,1,-3\n\t\t}\n\t}\n}\n"
                b"Connections: {\n\tC: \"OO\",2,1\n}\n")
    for name, count, items in (("triangle-ascii.fbx", b"*9", b"0,0,0,1,0,0,0,1,0"),
                               ("lying-counts.fbx", b"*9000", b"0,0,0,1,0,0,0,1,0"),
                               ("nan-vertices.fbx", b"*9", b"nan,0,0,1,1e999,0,0,1,-nan")):
        put("meshimport", name, b"\x02" + ascii_triangle(count, items))
        put("fbx", name, ascii_triangle(count, items))


def launch_seeds():
    """Launch requests as a launcher program sends them: an access code to join, a link for the
    host, each ended as senders end them (end of stream, a zero byte, a line end), and refused
    ones: a code of the wrong form, a link that is not http, a command past 255 bytes."""
    put("launch", "join.txt", b"voxaria:join:k3x9q2")
    put("launch", "join-nl.txt", b"voxaria::join:a1b2c3\r\n")
    put("launch", "link.txt", b"voxaria:open:corvail:https://corvail.example.org/share/42?x=1\0")
    put("launch", "bad-code.txt", b"voxaria:join:K3X9Q2!")
    put("launch", "bad-link.txt", b"voxaria:open:corvail:ftp://example.org/a b")
    put("launch", "long.txt", b"voxaria:open:corvail:https://" + b"a" * 300)


def mvd_seeds():
    """Multivariate tables as Python's csv module and numpy's savetxt write them (the first byte
    says whether the first line names the columns): numbers, integers and texts, short and long
    rows, a table of two columns (refused)."""
    import csv

    def table(case, header, rows, has_header=True):
        buffer = io.StringIO()
        writer = csv.writer(buffer)
        if header:
            writer.writerow(header)
        writer.writerows(rows)
        put("mvd", case, bytes([1 if has_header else 0]) + buffer.getvalue().encode())

    table("cells.csv", ["area", "count", "kind", "intensity"],
          [[12.5, 3, "neuron", -0.25], [7.0, 4, "glia", 1e-3], [9.75, 3, "neuron", 2.5], [1.5, 2, "glia"]])
    table("noheader.csv", None, [[1, 2, 3], [4, 5, 6], [7, 8, 9, 10], ["x", "y", "z"]], has_header=False)
    table("narrow.csv", ["a", "b"], [[1, 2], [3, 4]])
    buffer = io.BytesIO()
    np.savetxt(buffer, pattern((6, 4), np.uint16, 3).astype(np.float64) / 8.0, delimiter=",", fmt="%.6g",
               header="x,y,z,w", comments="")
    put("mvd", "savetxt.csv", b"\x01" + buffer.getvalue())


def measure_file_seeds():
    """Measurement files as the export writes them, after the selector byte (0 CSV, 1 JSON, 2 onion
    CSV; bit 2 corner origin, bit 3 physical units): CSV lines of "%f" anchors under the
    "x1,y1,z1,..." header, lines of one anchor among them, the JSON document of measurements and
    angles (Python's json), onion series lines under "SERIES,COLOR,FRAME,X,Y,Z" with CR LF, and
    damaged ones."""
    import json
    csv_text = ("x1,y1,z1,x2,y2,z2,x3,y3,z3\n" + "1.000000,2.000000,3.000000,4.000000,6.000000,3.000000\n" +
                "-5.500000,0.000000,2.250000,1.000000,1.000000,1.000000,7.000000,7.000000,7.000000\n\n")
    put("measurefiles", "lengths.csv", b"\x00" + csv_text.encode())
    put("measurefiles", "lengths-corner.csv", b"\x0c" + csv_text.replace("\n", "\r\n").encode())
    put("measurefiles", "single-anchors.csv", b"\x00" + b"x1,y1,z1,x2,y2,z2\n1.5,-2,8\n0,0,0,3,4,0\n-7,0.25,16\n")
    put("measurefiles", "ragged.csv", b"\x00" + b"x1,y1,z1\n1,2\n,,,\n1e39,nan,inf,4,5,6,7\n")
    point = lambda x, y, z: {"x": x, "y": y, "z": z}
    document = {"measurements": [{"anchors": [point(0, 0, 0), point(3, 4, 0), point(3, 4, 12)], "length": 17.0},
                                 {"anchors": [point(1.5, -2, 8)], "length": 0}],
                "angles": [{"position": point(0, 0, 0), "ref1": point(1, 0, 0), "ref2": point(0, 1, 0),
                            "angle": 90.0}]}
    put("measurefiles", "measurements.json", b"\x01" + json.dumps(document, indent=2).encode())
    put("measurefiles", "measurements-physical.json", b"\x09" + json.dumps(document).encode())
    put("measurefiles", "wrong-shape.json", b"\x01" + json.dumps({"measurements": [{"anchors": [{"x": "1"}]}],
                                                                    "angles": {}}).encode())
    onion = ("SERIES,COLOR,FRAME,X,Y,Z\r\n1,Red,0,1.000000,2.000000,3.000000\r\n1,Red,3,1.500000,2.000000,3.000000\r\n"
             "2,Violet,1,-4.000000,0.250000,8.000000\r\n\r\n7,Unknown,2,0,0,0\r\n")
    put("measurefiles", "onion.csv", b"\x02" + onion.encode())
    put("measurefiles", "onion-bad.csv", b"\x06" + b"SERIES,COLOR,FRAME,X,Y,Z\n1,Red,x,1,2,3\n2,Blue,99999999999,1,2\n")


def count_file_seeds():
    """Counting-point files after the selector byte (0 CSV, 1 JSON, 2 Vaa3D markers; bit 2 corner
    origin, bit 3 physical units): the system's CSV with its statistics block, its JSON with the
    block as comments (Python's json), a Vaa3D marker file as Vaa3D writes it, and damaged ones."""
    import json
    block = "/### Counting session\n# Red: 2\n### Total: 3\n"
    rows = "color,x,y,z\nRed,1.000000,2.000000,3.000000\nRed,-4.500000,0.000000,2.000000\nEraser,9.000000,9.000000,9.000000\n"
    put("countfiles", "points.csv", b"\x00" + (block + rows).encode())
    put("countfiles", "points-corner.csv", b"\x0c" + rows.replace("\n", "\r\n").encode())
    put("countfiles", "bad-colour.csv", b"\x00" + b"color,x,y,z\nMauve,1,2,3\nRed,1,2\nRed,1e99,x,3\n")
    document = {"countingList": [{"color": "Red", "count": 2}, {"color": "Green", "count": 1}],
                "countingPoints": [{"color": "Red", "x": 1.0, "y": 2.0, "z": 3.0},
                                   {"color": "Green", "x": -1.5, "y": 0.0, "z": 7.25}]}
    put("countfiles", "points.json", b"\x01" + ("// Counting session\n" + json.dumps(document, indent=3)).encode())
    put("countfiles", "wrong-shape.json", b"\x01" + json.dumps({"countingPoints": [{"color": 3, "x": "a"}]}).encode())
    markers = ("##x,y,z,radius,shape,name,comment, color_r,color_g,color_b\n"
               "12.5,40,3,0,1,,,255,0,0\n0,0,0,2,1,soma,first,0,255,0\n64,48,16,0,0,,,0,0,255\n")
    put("countfiles", "markers.csv", b"\x02" + markers.encode())
    put("countfiles", "markers-bad.csv", b"\x02" + b"#comment\n1,2,3\n1,2,z,4\n")


def glb_seeds(source_dir):
    """Avatar models: the avatar tests' hand-written GLB files (sparse accessor, morph targets, a
    transparent mesh, damaged graphs and accessors), a cube as assimp exports it, and a quad with
    an embedded PNG texture written with Pillow."""
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(source_dir, "tests", "avatarmanager", "glbfixtures.py")
        subprocess.run([sys.executable, script, scratch], check=True, stdout=subprocess.DEVNULL)
        for case in sorted(os.listdir(scratch)):
            with open(os.path.join(scratch, case), "rb") as f:
                put("glb", case, f.read())
        obj = os.path.join(scratch, "cube.obj")
        with open(obj, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\n")
        out = os.path.join(scratch, "cube-assimp.glb")
        subprocess.run(["assimp", "export", obj, out, "-fglb2"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            put("glb", "cube-assimp.glb", f.read())
        sys.path.insert(0, os.path.dirname(script))
        import glbfixtures
        from PIL import Image
        png = io.BytesIO()
        Image.new("RGB", (3, 2), (200, 40, 10)).save(png, format="PNG")
        b = glbfixtures.Builder()
        pos = b.positions(glbfixtures.QUAD)
        uv = b.accessor(b.view(struct.pack("<8f", 0, 0, 1, 0, 1, 1, 0, 1), 34962), 5126, 4, "VEC2")
        ind = b.indices([0, 1, 2, 0, 2, 3])
        image_view = b.view(png.getvalue())
        doc = b.document([{"primitives": [{"attributes": {"POSITION": pos, "TEXCOORD_0": uv}, "indices": ind,
                                           "material": 0}]}], [{"mesh": 0}],
                         [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}])
        doc["images"] = [{"bufferView": image_view, "mimeType": "image/png"}]
        doc["textures"] = [{"source": 0}]
        put("glb", "textured.glb", glbfixtures.glb(doc, b.binary))


def library_seeds():
    """The data libraries' files behind the selector byte: 0 the volume library, 1 the
    supplemental and 2 the narration library's index, 3 and 4 the script libraries' records
    (int32 count, then per script its name as an int32 length and bytes)."""
    volume = {"Folders": ["Lab", "Lab\\Old"], "SyncedFolders": [], "Hashes": {"ab12": "cells"},
              "Projects": {"cells": {"name": "cells", "path": "/data/cells.vxg", "voxelSize": "0.3 x 0.7 x 1.9",
                                     "displayPath": "Lab", "notes": "", "grade": 2, "type": "dense",
                                     "local": True, "mandatory": False, "signed": 0}},
              "Version": "1.1"}
    put("libraries", "volume.json", b"\0" + json.dumps(volume, indent=3).encode())
    put("libraries", "volume-oldest.json", b"\0" + json.dumps({"cells": {"name": "cells"}}).encode())
    index = [{"index": 0, "path": "supplemental/a.png"}, {"index": 1, "path": "supplemental/show"},
             {"index": 0, "path": "supplemental/show/s1.png"}]
    put("libraries", "supplemental.json", b"\1" + json.dumps(index, indent=3).encode())
    put("libraries", "narration.json", b"\2" + json.dumps([{"index": 0, "path": "narration/t.vxn"}]).encode())
    put("libraries", "deep.json", b"\2" + b"[" * 3000 + b"]" * 3000)
    records = struct.pack("<i", 2)
    for name in (b"first", b"second"):
        records += struct.pack("<i", len(name)) + name
    put("libraries", "python.bin", b"\3" + records)
    put("libraries", "teleprompter.bin", b"\4" + records)


def slide_show_seeds():
    """Slide-show archives: one as the export writes it (stored entries, folders first, then
    "indices.json"), one zipped by hand without an index, one with equal indices and one whose
    index names a file it lacks."""
    def archive(case, members):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data in members:
                info = zipfile.ZipInfo(name, date_time=(2021, 5, 6, 7, 8, 10))
                z.writestr(info, data)
        put("slideshow", case, buffer.getvalue())

    def indices(entries):
        return json.dumps([{"index": i, "path": p} for p, i in entries], indent=3, sort_keys=True) + "\n"

    archive("exported.vxSlides", [("extra/", b""), ("a.png", b"AAAA"), ("b.vxc", b"BB"), ("extra/c.png", b"C"),
                                  ("indices.json", indices([("a.png", 0), ("b.vxc", 1), ("extra/c.png", 0),
                                                            ("extra", 2)]))])
    archive("by-hand.vxSlides", [("a.png", b"a"), ("b.png", b"b"), ("sub/c.png", b"c")])
    archive("equal.vxSlides", [("a.png", b"a"), ("b.png", b"b"),
                               ("indices.json", indices([("a.png", 0), ("b.png", 0)]))])
    archive("phantom.vxSlides", [("a.png", b"a"), ("indices.json", indices([("ghost.png", 0), ("a.png", 1)]))])


def notebook_tables(db, cards=True):
    """The notebook's tables: attachments, sliders and (unless cards is false) cards."""
    db.execute("CREATE TABLE OstrelNotebookBackend_volumeattachment(id INTEGER, project TEXT, kind TEXT, "
               "pose TEXT, options TEXT, frame INTEGER)")
    db.execute("CREATE TABLE OstrelNotebookBackend_slidertable(id INTEGER, name TEXT, value REAL, "
               "attachment INTEGER)")
    if cards:
        db.execute("CREATE TABLE OstrelNotebookBackend_card(c0, title TEXT, picture TEXT, description TEXT, c4, "
                   "c5, c6, pose TEXT, c8, c9, cardid TEXT, c11, attachment INTEGER, c13, c14, c15, c16)")


def notebook_seeds():
    """Legacy notebook databases in the tables' layout of the earlier product (the notebook
    import tests' layout): cards with poses, attachments with render settings and sliders, a card
    whose picture is missing and two cards of one id."""
    import sqlite3
    with tempfile.TemporaryDirectory() as scratch:
        for case in ("cards", "duplicate"):
            path = os.path.join(scratch, case)
            db = sqlite3.connect(path)
            notebook_tables(db)
            db.execute("INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 's', "
                       "'{\"position\": {\"X\": 1, \"Y\": 2, \"Z\": 3}}', ',Shadows,Clip', 4)")
            for i, (name, value) in enumerate([("intensityR", 1.0), ("intensityB", 0.25), ("opacity", 0.8)]):
                db.execute("INSERT INTO OstrelNotebookBackend_slidertable VALUES (?, ?, ?, 1)", (i, name, value))
            pose = '{"position": {"X": 0.5, "Y": 0, "Z": 1.5}, "rotation": {"X": 0, "Y": 0, "Z": 0, "W": 1}}'
            cards = [("First", "a.png", "card1"), ("Second", "b.png", "card2")]
            cards.append(("Lost", "gone.png", "card3") if case == "cards" else ("Again", "a.png", "card1"))
            for title, picture, cardid in cards:
                db.execute("INSERT INTO OstrelNotebookBackend_card VALUES (" + ",".join("?" * 17) + ")",
                           [0, title, picture, "", 0, 0, 0, pose, 0, 0, cardid, 0, 1, 0, 0, 0, 0])
            db.commit()
            db.close()
            with open(path, "rb") as f:
                put("notebook", case + ".sqlite", f.read())


def service_reply_seeds():
    """Replies of the web services as the reader tests' fake services give them: BossDB cutouts
    compressed by python-blosc (first byte 0, then the box's extents less one and its type) and
    its records, DVID descriptions, and the room broker's lists, all written by Python's json."""
    import json

    import blosc

    for case, (box, dtype, code) in {"cutout-u16": ((5, 3, 2), "<u2", 1), "cutout-u8-odd": ((7, 1, 3), "u1", 0),
                                     "cutout-u32": ((2, 2, 2), "<u4", 2)}.items():
        voxels = pattern(box[::-1], dtype, 7)
        put("bossdb", case, bytes([0, box[0] - 1, box[1] - 1, box[2] - 1, code]) +
            blosc.compress(voxels.tobytes(), typesize=voxels.itemsize))
    frame = {"name": "f", "voxel_unit": "nanometers", "x_start": 0, "x_stop": 37, "y_start": 0, "y_stop": 29,
             "z_start": 0, "z_stop": 11, "x_voxel_size": 4, "y_voxel_size": 4, "z_voxel_size": 40}
    put("bossdb", "frame", b"\x01" + json.dumps(frame).encode())
    put("bossdb", "channel", b"\x02" + json.dumps({"name": "b", "datatype": "uint16", "base_resolution": 0}).encode())
    put("bossdb", "listing", b"\x03" + json.dumps({"collections": ["lab one", "other"], "channels": ["a", 7]}).encode())
    put("dvid", "uint8blk", json.dumps({"Base": {"TypeName": "uint8blk", "Name": "grey", "Compression": "LZ4"},
                                        "Extended": {"MaxDownresLevel": 2}}).encode())
    put("dvid", "labelarray", json.dumps({"Base": {"TypeName": "labelarray"}, "Extended": {"MaxDownresLevel": 7}}).encode())
    servers = [{"instance_id": "i-%d" % i, "public_ip": "10.0.0.%d" % i, "region": "eu", "usercount": i,
                "proc_hash": "h"} for i in range(3)]
    put("roombroker", "servers", b"\x00" + json.dumps(servers).encode())
    put("roombroker", "room", b"\x01" + json.dumps(servers[0]).encode())
    put("roombroker", "codes", b"\x02" + json.dumps(["aaaaaa", "bbbbbb", 5]).encode())
    put("roombroker", "rooms", b"\x03" + json.dumps([{"year": 2027, "month": 3, "day": 4, "hour": 5, "minute": 6,
                                                     "accessCode": "q1w2e3"}]).encode())


def step_seeds():
    """STEP models written by Open CASCADE's own writer (occt-draw): a box and a cylinder."""
    with tempfile.TemporaryDirectory() as scratch:
        for case, shape in {"box": "box s 10 20 30", "cylinder": "pcylinder s 5 12"}.items():
            path = os.path.join(scratch, case + ".step")
            subprocess.run(["occt-draw", "-b"], input=("pload MODELING XSDRAW\n%s\nstepwrite a s %s\nexit\n"
                                                       % (shape, path)).encode(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            with open(path, "rb") as f:
                put("step", case, f.read())


def main():
    global OUT
    OUT = sys.argv[1]
    bdae_tool = sys.argv[2]
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tiff_seeds()
    png_seeds()
    jpeg_seeds()
    imaris_seeds()
    zip_seeds()
    block_file_seeds()
    raster_seeds()
    pvr_seeds()
    settings_seeds(source_dir)
    parameter_seeds()
    mouselight_seeds()
    dicom_seeds(source_dir)
    czi_seeds(source_dir)
    lif_seeds(source_dir)
    bdae_seeds(source_dir, bdae_tool)
    gui_seeds()
    user_geometry_seeds()
    conversion_seeds()
    state_update_seeds()
    delta_patch_seeds()
    fbx_seeds(source_dir)
    mesh_import_seeds(source_dir)
    hoc_seeds()
    swc_seeds()
    trace_file_seeds()
    mesh_record_seeds()
    launch_seeds()
    mvd_seeds()
    measure_file_seeds()
    count_file_seeds()
    glb_seeds(source_dir)
    library_seeds()
    slide_show_seeds()
    notebook_seeds()
    service_reply_seeds()
    step_seeds()


if __name__ == "__main__":
    main()
