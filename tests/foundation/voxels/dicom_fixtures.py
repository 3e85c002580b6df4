#!/usr/bin/python3
"""Writes the DICOM fixtures of the reader tests into a folder.

Usage: dicom_fixtures.py OUTDIR

Files are written by tools nobody here wrote: pydicom, DCMTK (dcmconv, img2dcm, dcmcjpeg,
dcmcjpls, dcmcrle), GDCM (gdcmconv) and OpenJPEG (opj_compress).

For each header case NAME.dcm the script writes NAME.dcm.hdr: the header fields the parser must
report, one "key value" line each, taken from pydicom (strings as hexadecimal bytes, exactly as
stored; the pixel data offset from pydicom's element position, or for compressed files the
first code-stream marker of the first fragment).

For each series case (a folder) it writes SERIES.ref: the planes the reader must deliver, in
order, rows packed, components little-endian, computed with numpy from pydicom's pixel_array
(or, for lossless compressed files, from the uncompressed source): signed samples shifted by
the negated smallest sample of the series (when negative); 12-bit samples narrowed to 8 bits
come from tables of samples with their 8-bit values worked out by hand (w x 0.062271 cut for
plain files, w x 255 / 4095 as a float cut for JPEG 2000 code streams); SERIES.info
holds "depth N", "type u8|u16", "channels N" and "voxel X Y Z". The order of the files the test
passes to the reader is in SERIES.files (shuffled where the order is under test).
"""
import os
import random
import shutil
import struct
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, JPEG2000Lossless, generate_uid

OUT = ""
SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
CT_IMAGE = "1.2.840.10008.5.1.4.1.1.2"


def path(*parts):
    return os.path.join(OUT, *parts)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def as_j2k(ds, stream_file):
    """Makes ds a JPEG 2000 (lossless) file whose one frame is the code stream in stream_file."""
    ds.file_meta.TransferSyntaxUID = JPEG2000Lossless
    ds.PixelData = encapsulate([open(stream_file, "rb").read()])
    ds["PixelData"].is_undefined_length = True
    ds["PixelData"].VR = "OB"


def dataset(name, frames, bits_allocated=16, bits_stored=None, signed=False, rgb=False, planar=0, **fields):
    """A file meta and data set around frames (shape (frames, rows, cols[, 3]))."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = fields.pop("Modality", "OT")
    for key, value in fields.items():
        setattr(ds, key, value)
    n, rows, cols = frames.shape[:3]
    ds.Rows = rows
    ds.Columns = cols
    ds.SamplesPerPixel = 3 if rgb else 1
    ds.PhotometricInterpretation = "RGB" if rgb else "MONOCHROME2"
    if rgb:
        ds.PlanarConfiguration = planar
    ds.BitsAllocated = bits_allocated
    ds.BitsStored = bits_stored or bits_allocated
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if n > 1:
        ds.NumberOfFrames = n
    data = frames
    if rgb and planar == 1:
        data = np.moveaxis(frames, -1, 1)  # (frames, 3, rows, cols)
    ds.PixelData = np.ascontiguousarray(data).astype(data.dtype.newbyteorder("<")).tobytes()
    return ds


def save(ds, *parts):
    ds.save_as(path(*parts), write_like_original=False)


def write_ref(name, planes, voxel, channels=1):
    a = np.ascontiguousarray(planes)
    a.astype(a.dtype.newbyteorder("<")).tofile(path(name + ".ref"))
    kind = "u8" if a.dtype.itemsize == 1 else "u16"
    with open(path(name + ".info"), "w") as f:
        f.write("depth %d\ntype %s\nchannels %d\nvoxel %r %r %r\n" % (len(a), kind, channels, *voxel))


def write_files(name, files):
    with open(path(name + ".files"), "w") as f:
        for file in files:
            f.write(file + "\n")


def series_offset(arrays, signed):
    if not signed:
        return 0
    return max(0, -min(int(a.min()) for a in arrays))


def shifted(a, offset):
    return a.astype(np.int64) + offset


# 12-bit samples and their 8-bit values, worked out by hand: a plain file's sample w becomes
# w x 0.062271 cut (16 -> 0.996, 17 -> 1.059, 4079 -> 254.003, 4095 -> 254.9997), a JPEG 2000
# code stream's w x 0.06227106 cut (4079 -> 254.004, 4095 -> 255.0).
TWELVE_BIT = [0, 16, 17, 1000, 2048, 4078, 4079, 4094, 4095]
NARROWED_PLAIN = [0, 0, 1, 62, 127, 253, 254, 254, 254]
NARROWED_J2K = [0, 0, 1, 62, 127, 253, 254, 254, 255]


def twelve_bit_planes(seed, shape):
    """Indices into TWELVE_BIT of the given shape: every sample of the table, then random ones."""
    index = rng(seed).integers(0, len(TWELVE_BIT), shape)
    index.reshape(-1)[:len(TWELVE_BIT)] = np.arange(len(TWELVE_BIT))
    return index


def rng(seed):
    return np.random.default_rng(seed)


# ---- header cases --------------------------------------------------------------------------


def header_cases():
    r = rng(1)
    frame = r.integers(0, 65535, (1, 48, 64), dtype=np.uint16, endpoint=True)
    inner = Dataset()
    inner.WindowCenter = "999"
    nested = Dataset()
    nested.ReferencedSOPInstanceUID = generate_uid()
    nested.ReferencedImageSequence = Sequence([inner])
    ds = dataset(
        "ex16.dcm", frame,
        Modality="CT", StudyDescription="Head CT ", AcquisitionDate="20240102", AcquisitionTime="101112.5 ",
        SeriesNumber=3, InstanceNumber=7, SliceLocation="12.5", WindowWidth="400", WindowCenter="40",
        PixelSpacing=["0.5", "0.25"], ImagePositionPatient=["-100", "20.5", "3"], SliceThickness="2",
        RescaleIntercept="-1024", RescaleSlope="1",
        ReferencedImageSequence=Sequence([nested]))
    save(ds, "ex16.dcm")
    run("dcmconv", "+ti", path("ex16.dcm"), path("im16.dcm"))
    run("dcmconv", "+ti", "+g", path("ex16.dcm"), path("im16g.dcm"))
    run("dcmconv", "+tb", path("ex16.dcm"), path("be16.dcm"))
    run("dcmconv", "+te", "+e", path("ex16.dcm"), path("ex16defined.dcm"))

    # Implicit VR without preamble and meta group, as old files were written.
    plain = pydicom.dcmread(path("im16.dcm"))
    buffer = pydicom.filebase.DicomBytesIO()
    buffer.is_little_endian = True
    buffer.is_implicit_VR = True
    pydicom.filewriter.write_dataset(buffer, plain)
    with open(path("nopre.dcm"), "wb") as f:
        f.write(buffer.getvalue())

    # An odd number of 8-bit samples: the value is padded to an even length.
    odd = dataset("odd8.dcm", r.integers(0, 255, (1, 3, 5), dtype=np.uint8, endpoint=True), bits_allocated=8)
    save(odd, "odd8.dcm")

    # No Instance Number, no Slice Thickness.
    bare = dataset("bare.dcm", frame, PixelSpacing=["0.5", "0.25"])
    save(bare, "bare.dcm")

    # A transfer syntax UID padded with a NUL byte, as DCMTK writes it.
    shutil.copy(path("ex16defined.dcm"), path("nulpad.dcm"))

    # Compressed files.
    grey = (np.add.outer(np.arange(48), np.arange(64)) * 2).astype(np.uint8)
    from PIL import Image
    Image.fromarray(grey).save(path("grey.jpg"), quality=90)
    run("img2dcm", path("grey.jpg"), path("jpeg50.dcm"))
    run("dcmcjpeg", path("ex16.dcm"), path("jpeg70.dcm"))
    run("gdcmconv", "--j2k", path("ex16.dcm"), path("j2k.dcm"))
    run("dcmcjpls", path("ex16.dcm"), path("jls.dcm"))
    run("dcmcrle", path("ex16.dcm"), path("rle.dcm"))


HEADER_FILES = ["ex16.dcm", "im16.dcm", "im16g.dcm", "be16.dcm", "ex16defined.dcm", "nopre.dcm", "odd8.dcm",
                "bare.dcm", "jpeg50.dcm", "jpeg70.dcm", "j2k.dcm", "jls.dcm", "s_frames40/multi.dcm",
                "s_rgb1/rgb.dcm", "s_j2k12/a.dcm"]
COMPRESSED = {"1.2.840.10008.1.2.4.%s" % s for s in ("50", "51", "55", "57", "58", "70", "80", "81", "90", "91")}


def raw(ds, tag):
    """The stored bytes of a string element, or none."""
    if tag not in ds:
        return b""
    element = ds.get_item(tag)
    value = element.value
    if isinstance(value, bytes):
        return value
    return str(value).encode()


def number(ds, keyword, default):
    value = ds.get(keyword)
    if value is None or value == "":
        return default
    if isinstance(value, pydicom.multival.MultiValue):
        value = value[0]
    return value


def first_fragment_offset(file, value_tell):
    """The file position of the first fragment's data (after the offset table item)."""
    with open(file, "rb") as f:
        f.seek(value_tell)
        tag, length = struct.unpack("<II", f.read(8))
        assert tag == 0xE000FFFE
        f.seek(length, 1)
        tag, length = struct.unpack("<II", f.read(8))
        assert tag == 0xE000FFFE
        return f.tell()


def write_header(name):
    file = path(name)
    with open(file, "rb") as f:
        has_meta = f.read(132)[128:132] == b"DICM"
    ds = pydicom.dcmread(file, force=not has_meta)
    syntax = str(ds.file_meta.TransferSyntaxUID) if has_meta and "TransferSyntaxUID" in ds.file_meta else ""
    rows, cols = int(ds.Rows), int(ds.Columns)
    frames = int(number(ds, "NumberOfFrames", 1))
    samples = int(number(ds, "SamplesPerPixel", 1))
    allocated = int(ds.BitsAllocated)
    pixel = ds.get_item(0x7FE00010)
    offset = pixel.value_tell
    if syntax in COMPRESSED:
        offset = first_fragment_offset(file, offset)
    position = [float(v) for v in ds.ImagePositionPatient] if "ImagePositionPatient" in ds else [0, 0, 0]
    spacing = [float(v) for v in ds.PixelSpacing] if "PixelSpacing" in ds else [1, 1]
    fields = {
        "columns": cols, "rows": rows, "frames": frames, "samples": samples,
        "allocated": allocated, "stored": int(ds.BitsStored),
        "planar": int(number(ds, "PlanarConfiguration", 0)),
        "signed": int(number(ds, "PixelRepresentation", 0) == 1),
        "series": int(number(ds, "SeriesNumber", 0)),
        "hasindex": int("InstanceNumber" in ds),
        "index": int(number(ds, "InstanceNumber", 0)),
        "position": "%r %r %r" % tuple(position),
        # Pixel Spacing holds the row spacing (y) first, then the column spacing (x).
        "aspect": "%r %r %r" % (spacing[1], spacing[0], float(number(ds, "SliceThickness", 1))),
        "slicelocation": -float(number(ds, "SliceLocation", 0)),
        "windowwidth": -float(number(ds, "WindowWidth", 0)),
        "windowcenter": float(number(ds, "WindowCenter", 0)),
        "bias": float(number(ds, "RescaleIntercept", 0)),
        "scale": float(number(ds, "RescaleSlope", 1)),
        "modality": raw(ds, 0x00080060).hex(),
        "desc": raw(ds, 0x00081030).hex(),
        "date": raw(ds, 0x00080022).hex(),
        "time": raw(ds, 0x00080032).hex(),
        "bigendian": int(syntax == "1.2.840.10008.1.2.2"),
        "jpeg": int(syntax in COMPRESSED),
        "j2k": int(syntax in ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91")),
        "offset": offset,
        "datasize": (allocated // 8) * cols * samples * frames * rows,
        "syntax": syntax or "-",
    }
    with open(file + ".hdr", "w") as f:
        for key, value in fields.items():
            f.write("%s %s\n" % (key, value))


# ---- series cases --------------------------------------------------------------------------


def series_dir(name):
    os.makedirs(path(name), exist_ok=True)
    return name


def order_series():
    """Ten files whose names run against their instance numbers, given shuffled."""
    name = series_dir("s_order")
    r = rng(2)
    planes = r.integers(0, 65535, (10, 20, 24), dtype=np.uint16, endpoint=True)
    files = []
    for i in range(10):
        file = "img%02d.dcm" % (9 - i)  # instance i + 1 sits in a name that sorts backwards
        ds = dataset(file, planes[i:i + 1], InstanceNumber=i + 1, SeriesNumber=1,
                     SliceLocation=repr(10 + 2.5 * i), PixelSpacing=["0.5", "0.25"], SliceThickness="3")
        save(ds, name, file)
        files.append(os.path.join(name, file))
    write_ref(name, planes, (0.25, 0.5, 2.5))
    random.Random(3).shuffle(files)
    write_files(name, files)


def duplicate_series():
    name = series_dir("s_dup")
    planes = rng(4).integers(0, 255, (3, 8, 8), dtype=np.uint8, endpoint=True)
    files = []
    for i, index in enumerate((1, 2, 2)):
        file = "d%d.dcm" % i
        save(dataset(file, planes[i:i + 1], bits_allocated=8, InstanceNumber=index), name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    write_ref(name, planes[[0, 2]], (1.0, 1.0, 1.0))


def no_index_series():
    """No Instance Numbers: ordered by image position (z), whatever the names say."""
    name = series_dir("s_noindex")
    planes = rng(5).integers(0, 65535, (6, 10, 12), dtype=np.uint16, endpoint=True)
    zs = [4.0, -2.0, 7.5, 0.0, 1.25, 3.0]
    files = []
    for i, z in enumerate(zs):
        file = "n%d.dcm" % i
        save(dataset(file, planes[i:i + 1], ImagePositionPatient=["1", "2", repr(z)], SliceThickness="1.5"), name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    order = np.argsort(zs, kind="stable")
    write_ref(name, planes[order], (1.0, 1.0, 1.5))


def signed_series():
    """Signed 16-bit planes; the smallest sample (-1024) is in plane 2, not plane 0."""
    name = series_dir("s_signed")
    planes = rng(6).integers(-10, 3000, (4, 9, 11), dtype=np.int16)
    planes[0, 0, 0] = -10
    planes[2, 4, 5] = -1024
    files = []
    for i in range(4):
        file = "s%d.dcm" % i
        save(dataset(file, planes[i:i + 1], signed=True, InstanceNumber=i + 1), name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    arrays = [pydicom.dcmread(path(f)).pixel_array for f in files]
    offset = series_offset(arrays, True)
    assert offset == 1024
    write_ref(name, np.stack([shifted(a, offset) for a in arrays]).astype(np.uint16), (1.0, 1.0, 1.0))


def big_endian_series():
    name = series_dir("s_be")
    planes = rng(7).integers(-500, 500, (3, 6, 7), dtype=np.int16)
    files = []
    for i in range(3):
        file = "b%d.dcm" % i
        save(dataset(file, planes[i:i + 1], signed=True, InstanceNumber=i + 1), name, "le_" + file)
        run("dcmconv", "+tb", path(name, "le_" + file), path(name, file))
        os.remove(path(name, "le_" + file))
        files.append(os.path.join(name, file))
    write_files(name, files)
    arrays = [pydicom.dcmread(path(f)).pixel_array for f in files]
    offset = series_offset(arrays, True)
    write_ref(name, np.stack([shifted(a, offset) for a in arrays]).astype(np.uint16), (1.0, 1.0, 1.0))


def twelve_bit_series():
    name = series_dir("s_12")
    index = twelve_bit_planes(8, (2, 5, 6))
    planes = np.array(TWELVE_BIT, dtype=np.uint16)[index]
    files = []
    for i in range(2):
        file = "t%d.dcm" % i
        save(dataset(file, planes[i:i + 1], bits_stored=12, InstanceNumber=i + 1), name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    assert all(np.array_equal(pydicom.dcmread(path(f)).pixel_array, planes[i]) for i, f in enumerate(files))
    write_ref(name, np.array(NARROWED_PLAIN, dtype=np.uint8)[index], (1.0, 1.0, 1.0))


def rgb_series(planar):
    name = series_dir("s_rgb%d" % planar)
    image = rng(9 + planar).integers(0, 255, (1, 7, 5, 3), dtype=np.uint8, endpoint=True)
    save(dataset("rgb.dcm", image, bits_allocated=8, rgb=True, planar=planar), name, "rgb.dcm")
    write_files(name, [os.path.join(name, "rgb.dcm")])
    a = pydicom.dcmread(path(name, "rgb.dcm")).pixel_array  # (rows, cols, 3) whatever the configuration
    write_ref(name, a[np.newaxis], (1.0, 1.0, 1.0), channels=3)


def multi_frame_series():
    name = series_dir("s_frames40")
    frames = rng(11).integers(0, 255, (40, 6, 10), dtype=np.uint8, endpoint=True)
    save(dataset("multi.dcm", frames, bits_allocated=8, SliceThickness="0.75"), name, "multi.dcm")
    write_files(name, [os.path.join(name, "multi.dcm")])
    write_ref(name, pydicom.dcmread(path(name, "multi.dcm")).pixel_array, (1.0, 1.0, 0.75))


def compressed_series():
    # JPEG baseline from Pillow's JPEG, decoded by pydicom (through Pillow) for reference.
    name = series_dir("s_jpeg50")
    shutil.copy(path("jpeg50.dcm"), path(name, "j.dcm"))
    write_files(name, [os.path.join(name, "j.dcm")])
    write_ref(name, pydicom.dcmread(path(name, "j.dcm")).pixel_array[np.newaxis], (1.0, 1.0, 1.0))

    # Lossless JPEG and JPEG 2000 of ex16: the uncompressed source is the reference.
    source = pydicom.dcmread(path("ex16.dcm")).pixel_array[np.newaxis]
    for case, file in (("s_jpeg70", "jpeg70.dcm"), ("s_j2k", "j2k.dcm"), ("s_jls", "jls.dcm"), ("s_rle", "rle.dcm")):
        series_dir(case)
        shutil.copy(path(file), path(case, "c.dcm"))
        write_files(case, [os.path.join(case, "c.dcm")])
        write_ref(case, source, (0.25, 0.5, 2.0))

    # JPEG 2000 code streams of 12 bits and of signed 16 bits from opj_compress, encapsulated.
    name = series_dir("s_j2k12")
    index = twelve_bit_planes(12, (24, 20))
    image = np.array(TWELVE_BIT, dtype=np.uint16)[index]
    with open(path("twelve.pgm"), "wb") as f:
        f.write(b"P5\n20 24\n4095\n" + image.astype(">u2").tobytes())
    run("opj_compress", "-i", path("twelve.pgm"), "-o", path("twelve.j2k"), "-n", "3")
    ds = dataset("a.dcm", image[np.newaxis], bits_stored=12)
    as_j2k(ds, path("twelve.j2k"))
    save(ds, name, "a.dcm")
    write_files(name, [os.path.join(name, "a.dcm")])
    write_ref(name, np.array(NARROWED_J2K, dtype=np.uint8)[index][np.newaxis], (1.0, 1.0, 1.0))

    name = series_dir("s_j2ksigned")
    signed = rng(13).integers(-900, 2000, (2, 16, 18), dtype=np.int16)
    signed[1, 3, 3] = -1000
    files = []
    for i in range(2):
        raw_file = path("signed%d.raw" % i)
        signed[i].astype(">i2").tofile(raw_file)  # opj_compress reads raw samples big-endian
        run("opj_compress", "-i", raw_file, "-o", path("signed%d.j2k" % i), "-F", "18,16,1,16,s", "-n", "3")
        file = "s%d.dcm" % i
        ds = dataset(file, signed[i:i + 1], signed=True, InstanceNumber=i + 1)
        as_j2k(ds, path("signed%d.j2k" % i))
        save(ds, name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    write_ref(name, (signed.astype(np.int64) + 1000).astype(np.uint16), (1.0, 1.0, 1.0))


def nonsquare_series():
    """Pixels 0.8 wide and 0.5 high (Pixel Spacing "0.5\\0.8": rows first) in a CT series, with
    what pydicom and GDCM's gdcminfo read of its spacing in s_nonsquare.spacing."""
    name = series_dir("s_nonsquare")
    planes = rng(15).integers(0, 4000, (3, 4, 6), dtype=np.uint16, endpoint=True)
    files = []
    for i in range(3):
        file = "ns%d.dcm" % i
        ds = dataset(file, planes[i:i + 1], InstanceNumber=i + 1, PixelSpacing=["0.5", "0.8"],
                     SliceLocation=repr(1.25 * i), ImagePositionPatient=["0", "0", repr(1.25 * i)],
                     ImageOrientationPatient=["1", "0", "0", "0", "1", "0"], SliceThickness="2")
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = CT_IMAGE  # GDCM reads the spacing of CT images
        save(ds, name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    write_ref(name, planes, (0.8, 0.5, 1.25))
    first = path(name, "ns0.dcm")
    spacing = [float(v) for v in pydicom.dcmread(first).PixelSpacing]
    info = subprocess.run(["gdcminfo", first], check=True, capture_output=True, text=True).stdout
    line = next(l for l in info.splitlines() if l.startswith("Spacing:"))
    with open(path(name + ".spacing"), "w") as f:
        f.write("pydicom %r %r\n" % tuple(spacing))
        f.write("gdcminfo %s\n" % line[line.index("(") + 1:line.index(")")].replace(",", " "))


def jpeg_frames(count, seed, rows=16, cols=16):
    """count greyscale frames, each a JPEG baseline stream from Pillow."""
    from PIL import Image
    import io
    r = rng(seed)
    streams = []
    for k in range(count):
        image = (np.add.outer(np.arange(rows), np.arange(cols)) * 4 + k * 7 + r.integers(0, 8, (rows, cols))) % 256
        buffer = io.BytesIO()
        Image.fromarray(image.astype(np.uint8)).save(buffer, format="JPEG", quality=95)
        streams.append(buffer.getvalue())
    return streams


def jpeg_multi_frame_series():
    """Multi-frame JPEG baseline files: one fragment per frame with an offset table (400 frames),
    two fragments per frame with an offset table, and two without one (frames found by their
    start markers). Pillow decodes the reference from the streams themselves."""
    from PIL import Image
    import io
    from pydicom.uid import JPEGBaseline8Bit
    for case, count, per_frame, bot in (("s_jpegmulti", 400, 1, True), ("s_jpegfrag", 5, 2, True),
                                        ("s_jpegnobot", 5, 2, False)):
        name = series_dir(case)
        streams = jpeg_frames(count, 16 + count)
        ds = dataset("m.dcm", np.zeros((count, 16, 16), np.uint8), bits_allocated=8)
        ds.file_meta.TransferSyntaxUID = JPEGBaseline8Bit
        ds.PixelData = encapsulate(streams, fragments_per_frame=per_frame, has_bot=bot)
        ds["PixelData"].is_undefined_length = True
        ds["PixelData"].VR = "OB"
        save(ds, name, "m.dcm")
        write_files(name, [os.path.join(name, "m.dcm")])
        write_ref(name, np.stack([np.asarray(Image.open(io.BytesIO(f))) for f in streams]), (1.0, 1.0, 1.0))


def element(group, number, vr, value):
    """One explicit VR little endian element."""
    if vr in (b"OB", b"OW", b"OF", b"SQ", b"UT", b"UN"):
        return struct.pack("<HH2sHI", group, number, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", group, number, vr, len(value)) + value


def raw_file(name, elements, syntax=b"1.2.840.10008.1.2.1\0"):
    """An explicit VR little endian file written element by element, for headers no library
    writes (values as given, representations as given)."""
    meta = element(0x0002, 0x0010, b"UI", syntax)
    with open(path(name), "wb") as f:
        f.write(b"\0" * 128 + b"DICM")
        f.write(element(0x0002, 0x0000, b"UL", struct.pack("<I", len(meta))) + meta)
        for e in elements:
            f.write(e)


def us(v):
    return struct.pack("<H", v)


def hostile_cases():
    """Small files that claim more than they hold or disagree with themselves, in hostile/; the
    reader must refuse each with its reason (the test names the reason)."""
    series_dir("hostile")
    # Rows and Columns as UL values whose plane byte count, 6 x Rows x Columns, wraps past 2^64
    # to 11936 bytes: the pixel data element holds exactly that many.
    columns, rows, held = 2147380029, 1431724848, 11936
    assert (columns * rows * 6) % 2**64 == held
    for planar in (0, 1):
        raw_file("hostile/wrap-planar%d.dcm" % planar, [
            element(0x0028, 0x0002, b"US", us(3)),
            element(0x0028, 0x0004, b"CS", b"RGB "),
            element(0x0028, 0x0006, b"US", us(planar)),
            element(0x0028, 0x0010, b"UL", struct.pack("<I", rows)),
            element(0x0028, 0x0011, b"UL", struct.pack("<I", columns)),
            element(0x0028, 0x0100, b"US", us(16)),
            element(0x0028, 0x0101, b"US", us(16)),
            element(0x7FE0, 0x0010, b"OW", bytes(range(256)) * (held // 256) + bytes(held % 256)),
        ])
    # Number of Frames whose product with the largest plane does not fit in 64 bits.
    raw_file("hostile/frames-overflow.dcm", [
        element(0x0028, 0x0002, b"US", us(3)),
        element(0x0028, 0x0008, b"IS", b"2147483647"),
        element(0x0028, 0x0010, b"US", us(65535)),
        element(0x0028, 0x0011, b"US", us(65535)),
        element(0x0028, 0x0100, b"US", us(65535)),
        element(0x7FE0, 0x0010, b"OW", bytes(64)),
    ])
    # Pixel Data shorter than the image, at the end of the file: the last bytes of the file
    # would be header bytes.
    short = dataset("short.dcm", np.zeros((1, 16, 16), np.uint16))
    short.PixelData = bytes(100)
    save(short, "hostile", "short.dcm")
    # Uncompressed colour with subsampled chroma (two bytes per pixel for three samples).
    ybr = dataset("ybr.dcm", np.zeros((1, 8, 8, 3), np.uint8), bits_allocated=8, rgb=True)
    ybr.PhotometricInterpretation = "YBR_FULL_422"
    ybr.PixelData = bytes(8 * 8 * 2)
    save(ybr, "hostile", "ybr.dcm")
    # A JPEG frame header of 65535 x 65535 pixels in a file of 64 x 48.
    data = bytearray(open(path("jpeg50.dcm"), "rb").read())
    sof = data.index(b"\xff\xc0")
    data[sof + 5:sof + 9] = b"\xff\xff\xff\xff"
    open(path("hostile", "jpeg-sof.dcm"), "wb").write(data)
    # A JPEG frame whose scan ends before its last lines: the decoder warns and fills them in.
    ds = pydicom.dcmread(path("jpeg50.dcm"))
    stream = next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData))
    sos, eoi = stream.index(b"\xff\xda"), stream.rindex(b"\xff\xd9")
    ds.PixelData = encapsulate([stream[:sos + (eoi - sos) // 3] + stream[eoi:]])
    ds.save_as(path("hostile", "jpeg-corrupt.dcm"))
    # A JPEG 2000 stream of three components in a file of one sample per pixel.
    rgb = rng(17).integers(0, 255, (8, 10, 3), dtype=np.uint8, endpoint=True)
    with open(path("three.ppm"), "wb") as f:
        f.write(b"P6\n10 8\n255\n" + rgb.tobytes())
    run("opj_compress", "-i", path("three.ppm"), "-o", path("three.j2k"), "-n", "2")
    grey = dataset("j2k3.dcm", np.zeros((1, 8, 10), np.uint8), bits_allocated=8)
    as_j2k(grey, path("three.j2k"))
    save(grey, "hostile", "j2k-components.dcm")
    # Rows beyond what US holds.
    raw_file("hostile/rows-ul.dcm", [
        element(0x0028, 0x0002, b"US", us(1)),
        element(0x0028, 0x0010, b"UL", struct.pack("<I", 70000)),
        element(0x0028, 0x0011, b"US", us(2)),
        element(0x0028, 0x0100, b"US", us(8)),
        element(0x7FE0, 0x0010, b"OB", bytes(140000)),
    ])


def ybr_series():
    """YCbCr samples (Photometric Interpretation YBR_FULL) in every uncompressed encoding, stored
    pixel by pixel and plane by plane, and as a JPEG 2000 code stream without a colour transform
    of its own: the reference is RGB, pydicom's convert_color_space of pydicom's pixel_array. The
    16-bit case s_ybr16 has DCMTK's dcm2pnm rendering as its reference (s_ybr16.ppm, a 16-bit
    ASCII PPM); DCMTK rounds its coefficients, so that one is compared within a tolerance."""
    from pydicom.pixel_data_handlers.util import convert_color_space
    from pydicom.uid import ImplicitVRLittleEndian
    ycbcr = rng(18).integers(0, 255, (1, 12, 14, 3), dtype=np.uint8, endpoint=True)
    ycbcr[0, 0, :6] = [[0, 0, 0], [255, 255, 255], [0, 255, 255], [255, 0, 0], [128, 128, 128], [76, 85, 255]]
    cases = []
    for planar in (0, 1):
        name = series_dir("s_ybr%d" % planar)
        ds = dataset("y.dcm", ycbcr, bits_allocated=8, rgb=True, planar=planar, PixelSpacing=["0.5", "0.5"])
        ds.PhotometricInterpretation = "YBR_FULL"
        save(ds, name, "y.dcm")
        cases.append(name)
    for name, option in (("s_ybrim", "+ti"), ("s_ybrbe", "+tb")):
        series_dir(name)
        run("dcmconv", option, path("s_ybr0", "y.dcm"), path(name, "y.dcm"))
        cases.append(name)
    name = series_dir("s_ybrj2k")
    with open(path("ycbcr.ppm"), "wb") as f:
        f.write(b"P6\n14 12\n255\n" + ycbcr[0].tobytes())
    run("opj_compress", "-i", path("ycbcr.ppm"), "-o", path("ycbcr.j2k"), "-mct", "0", "-n", "2")
    ds = dataset("y.dcm", ycbcr, bits_allocated=8, rgb=True)
    ds.PhotometricInterpretation = "YBR_FULL"
    as_j2k(ds, path("ycbcr.j2k"))
    save(ds, name, "y.dcm")
    cases.append(name)
    for name in cases:
        file = os.path.join(name, "y.dcm")
        write_files(name, [file])
        read = pydicom.dcmread(path(file))
        assert read.PhotometricInterpretation == "YBR_FULL"
        assert np.array_equal(read.pixel_array, ycbcr[0]), name  # the samples as stored
        rgb = convert_color_space(read.pixel_array, "YBR_FULL", "RGB")
        voxel = (0.5, 0.5, 1.0) if name in ("s_ybr0", "s_ybr1", "s_ybrim", "s_ybrbe") else (1.0, 1.0, 1.0)
        write_ref(name, rgb[np.newaxis], voxel, channels=3)

    name = series_dir("s_ybr16")
    wide = rng(19).integers(0, 65535, (1, 12, 14, 3), dtype=np.uint16, endpoint=True)
    wide[0, 0, :3] = [[0, 32768, 32768], [65535, 32768, 32768], [32768, 0, 65535]]
    ds = dataset("y.dcm", wide, bits_allocated=16, rgb=True)
    ds.PhotometricInterpretation = "YBR_FULL"
    save(ds, name, "y.dcm")
    write_files(name, [os.path.join(name, "y.dcm")])
    run("dcm2pnm", "+opw", path(name, "y.dcm"), path(name + ".ppm"))


def j2k_sign_series():
    """13-bit code streams that say unsigned, in two CT files whose Pixel Representation says
    signed (as pydicom's J2K_pixelrep_mismatch.dcm): pydicom reads the samples as signed (8191 is
    -1); the reference is its pixel_array shifted by the series minimum."""
    name = series_dir("s_j2kpixrep")
    samples = rng(20).integers(0, 8191, (2, 10, 12), dtype=np.uint16, endpoint=True)
    samples[0, 0, :4] = [0, 4095, 4096, 8191]
    samples[1, 5, 5] = 4096  # -4096 read as signed: the series minimum
    files = []
    for i in range(2):
        with open(path("pixrep%d.pgm" % i), "wb") as f:
            f.write(b"P5\n12 10\n8191\n" + samples[i].astype(">u2").tobytes())
        run("opj_compress", "-i", path("pixrep%d.pgm" % i), "-o", path("pixrep%d.j2k" % i), "-n", "2")
        file = "p%d.dcm" % i
        ds = dataset(file, samples[i:i + 1].astype(np.int16), bits_stored=13, signed=True, InstanceNumber=i + 1)
        as_j2k(ds, path("pixrep%d.j2k" % i))
        save(ds, name, file)
        files.append(os.path.join(name, file))
    write_files(name, files)
    arrays = [pydicom.dcmread(path(f)).pixel_array for f in files]
    assert arrays[0][0, 3] == -1 and arrays[1][5, 5] == -4096
    offset = series_offset(arrays, True)
    write_ref(name, np.stack([shifted(a, offset) for a in arrays]).astype(np.uint16), (1.0, 1.0, 1.0))


def vr_mismatch_case():
    """A data set written in implicit VR under the explicit VR transfer syntax its meta group
    names (as pydicom's SC_rgb_jpeg.dcm); pydicom reads it only by guessing the encoding."""
    ds = dataset("vrmismatch.dcm", np.zeros((1, 4, 4), np.uint8), bits_allocated=8)
    ds.is_implicit_VR = True
    ds.save_as(path("vrmismatch.dcm"), write_like_original=True)


def bad_spacing_series():
    """Two files whose sizes are no lengths: Pixel Spacing "nan\\-0.5", Slice Thickness 0 and
    no slice positions; every size becomes 1."""
    name = series_dir("s_badspacing")
    files = []
    for i in range(2):
        file = "b%d.dcm" % i
        raw_file(os.path.join(name, file), [
            element(0x0018, 0x0050, b"DS", b"0 "),
            element(0x0020, 0x0013, b"IS", str(i + 1).encode().ljust(2)),
            element(0x0028, 0x0002, b"US", us(1)),
            element(0x0028, 0x0010, b"US", us(2)),
            element(0x0028, 0x0011, b"US", us(2)),
            element(0x0028, 0x0030, b"DS", b"nan\\-0.5 "),
            element(0x0028, 0x0100, b"US", us(8)),
            element(0x0028, 0x0101, b"US", us(8)),
            element(0x7FE0, 0x0010, b"OB", bytes([i, 1, 2, 3])),
        ])
        files.append(os.path.join(name, file))
    write_files(name, files)
    write_ref(name, np.array([[[0, 1], [2, 3]], [[1, 1], [2, 3]]], np.uint8), (1.0, 1.0, 1.0))


def two_series_folder():
    """Two series in one folder for the directory description."""
    name = series_dir("dd")
    planes = rng(14).integers(0, 255, (5, 4, 4), dtype=np.uint8, endpoint=True)
    for i, (series, index) in enumerate(((1, 3), (1, 1), (2, 1), (1, 2), (2, 2))):
        file = "x%d.dcm" % i
        save(dataset(file, planes[i:i + 1], bits_allocated=8, SeriesNumber=series, InstanceNumber=index), name, file)


def main():
    global OUT
    OUT = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    header_cases()
    order_series()
    duplicate_series()
    no_index_series()
    signed_series()
    big_endian_series()
    twelve_bit_series()
    rgb_series(0)
    rgb_series(1)
    multi_frame_series()
    compressed_series()
    nonsquare_series()
    jpeg_multi_frame_series()
    bad_spacing_series()
    ybr_series()
    j2k_sign_series()
    vr_mismatch_case()
    hostile_cases()
    two_series_folder()
    for name in HEADER_FILES:
        write_header(name)


if __name__ == "__main__":
    main()
