#!/usr/bin/python3
"""Writes damaged and hostile image files into a folder: tiny files whose headers claim images of
gigabytes. A reader that sizes its buffers from such a header alone runs out of memory.

Usage: hostile_fixtures.py OUTDIR

TIFF and PNG files are put together byte by byte here (no tool writes headers that lie); the
JPEG file is Pillow's with its frame header changed; the Imaris files are written by h5py, with
attributes and dataset layouts that do not add up.
"""
import os
import struct
import sys
import zlib

import numpy as np

OUT = ""


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def tiff(entries, strip):
    """A little-endian classic TIFF of one page: entries are (tag, type, count, value) with the
    value stored in the entry; StripOffsets (273) is added, pointing at strip behind the
    directory."""
    entries = sorted(entries + [(273, 4, 1, None)])
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        value = data_offset if value is None else value
        packed = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    out += struct.pack("<I", 0) + strip
    return bytes(out)


def tiff_files():
    # A strip buffer of 8 rows of 8,388,614 pixels of 81 samples, RowsPerStrip far beyond the rows.
    write("strip-buffer.tif", tiff([(256, 4, 1, 8388614), (257, 4, 1, 8), (258, 3, 1, 8), (259, 3, 1, 1),
                                    (262, 3, 1, 1), (277, 3, 1, 81), (278, 4, 1, 761331976),
                                    (279, 4, 1, 64)], bytes(64)))
    # A plane of 905,969,670 x 5 16-bit pixels.
    write("plane.tif", tiff([(256, 4, 1, 905969670), (257, 4, 1, 5), (258, 3, 1, 16), (259, 3, 1, 1),
                             (262, 3, 1, 1), (277, 3, 1, 1), (278, 4, 1, 5), (279, 4, 1, 32)], bytes(32)))
    # The same claim with Deflate: 100,000 x 100,000 pixels from a few stored bytes.
    write("plane-deflate.tif", tiff([(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 8),
                                     (259, 3, 1, 8), (262, 3, 1, 1), (277, 3, 1, 1),
                                     (278, 4, 1, 100000), (279, 4, 1, 16)], zlib.compress(bytes(5))))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_files():
    # 131,085 x 589,824 one-bit grey pixels: 9.7 GB of rows. The file ends where its image data
    # would start, after the length and type of an empty IDAT chunk: 41 bytes.
    header = struct.pack(">IIBBBBB", 131085, 589824, 1, 0, 0, 0, 0)
    write("rows.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + struct.pack(">I", 0) + b"IDAT")


def jpeg_files():
    # A 16 x 16 grey JPEG written by Pillow whose frame header is then made to claim 60,000 x 60,000
    # pixels: 3.6 GB of output from a few hundred bytes of scans.
    import io

    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(np.arange(256, dtype=np.uint8).reshape(16, 16)).save(buffer, format="JPEG")
    data = bytearray(buffer.getvalue())
    frame = data.index(b"\xff\xc0")
    data[frame + 5:frame + 9] = struct.pack(">HH", 60000, 60000)
    write("pixels.jpg", bytes(data))


def text(value):
    return np.array(list(str(value)), dtype="S1")


def ims(name, size, make_data):
    """An Imaris layout of one level, frame and channel whose data make_data(group) writes."""
    import h5py

    with h5py.File(os.path.join(OUT, name), "w") as f:
        image = f.create_group("DataSetInfo/Image")
        for axis, value in zip(["X", "Y", "Z"], size):
            image.attrs[axis] = text(value)
        f.create_group("DataSetInfo/TimeInfo").attrs["FileTimePoints"] = text(1)
        make_data(f.create_group("DataSet/ResolutionLevel 0/TimePoint 0/Channel 0"))


def imaris_files():
    small = np.arange(4 * 4 * 4, dtype=np.uint16).reshape(4, 4, 4)
    # The size attributes claim 100,000^3 voxels over a dataset of 4^3.
    ims("size.ims", [100000, 100000, 100000], lambda g: g.create_dataset("Data", data=small))
    # 2048^3 16-bit voxels in one contiguous dataset that was never written: 16 GB of fill value.
    ims("unwritten.ims", [2048, 2048, 2048],
        lambda g: g.create_dataset("Data", shape=(2048, 2048, 2048), dtype=np.uint16))
    # Chunks of 128 MB each (and no chunk stored).
    ims("chunks.ims", [2048, 2048, 64],
        lambda g: g.create_dataset("Data", shape=(64, 2048, 2048), dtype=np.uint16, chunks=(16, 2048, 2048)))
    # Deflated chunks far too few for their extent: 4096^3 voxels, one small chunk stored.
    def sparse(group):
        data = group.create_dataset("Data", shape=(4096, 4096, 4096), dtype=np.uint8, chunks=(32, 32, 32),
                                    compression="gzip")
        data[0:32, 0:32, 0:32] = 7
    ims("sparse.ims", [4096, 4096, 4096], sparse)
    # Components that are no voxel type: 8-byte integers.
    ims("int64.ims", [4, 4, 4], lambda g: g.create_dataset("Data", data=small.astype(np.int64)))


def main():
    global OUT
    OUT = sys.argv[1]
    tiff_files()
    png_files()
    jpeg_files()
    imaris_files()


if __name__ == "__main__":
    main()
