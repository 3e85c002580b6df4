# Volumes for the reader, project and conversion tests, written by tools nobody here wrote:
#   volume_fixtures.py ims OUT X Y Z LEVELS CHANNELS DTYPE FRAMES [halve_z]
#     an HDF5 file in the Imaris layout (h5py). Level r holds, at level coordinates (x, y, z) of
#     channel c and frame f, the formula of tests/projectfileio/conversiontestutil.h plus 3 * r
#     (cut to the type). Level sizes halve every axis (rounding up), z only when halve_z is 1 (the
#     default). Attributes are character arrays as Imaris writes them.
#   volume_fixtures.py tiff OUT X Y Z CHANNELS
#     a multi-page 16-bit TIFF of frame 0 of the formula (tifffile); several channels make an
#     ImageJ hyperstack (pages in z, then channel order).
import sys

import h5py
import numpy as np


def text(value):
    return np.array(list(str(value)), dtype="S1")


def formula(shape, c, f, r):
    z, y, x = np.indices(shape, dtype=np.int64)
    v = (x * 7 + y * 13 + z * 31 + c * 1000 + f * 5000 + (x * y) % 97) & 0xFFFF
    v = v + np.where((x - 40) ** 2 + (y - 50) ** 2 + (z - 20) ** 2 <= 144, 20000, 0)
    return v + 3 * r


def tiff(out, sx, sy, sz, channels):
    import tifffile
    x, y, z, channels = int(sx), int(sy), int(sz), int(channels)
    planes = np.stack([formula((z, y, x), c, 0, 0) for c in range(channels)], axis=1).astype(np.uint16)
    if channels == 1:
        tifffile.imwrite(out, planes[:, 0], photometric="minisblack")
    else:
        tifffile.imwrite(out, planes, imagej=True, metadata={"axes": "ZCYX"})


def ims(out, sx, sy, sz, levels, channels, dtype, frames, *rest):
    halve_z = not rest or rest[0] == "1"
    size = [int(sx), int(sy), int(sz)]
    levels, channels, frames = int(levels), int(channels), int(frames)
    dtype = np.dtype(dtype)
    with h5py.File(out, "w") as f:
        info = f.create_group("DataSetInfo")
        image = info.create_group("Image")
        for name, value in zip(["X", "Y", "Z"], size):
            image.attrs[name] = text(value)
        for axis in range(3):
            image.attrs["ExtMin%d" % axis] = text(-5.0)
            image.attrs["ExtMax%d" % axis] = text(-5.0 + size[axis] * (0.5 * (axis + 1)))
        image.attrs["Unit"] = text("um")
        info.create_group("TimeInfo").attrs["FileTimePoints"] = text(frames)
        for c in range(channels):
            info.create_group("Channel %d" % c).attrs["Name"] = text("dye%d" % c)
        data = f.create_group("DataSet")
        dims = list(size)
        for r in range(levels):
            level = data.create_group("ResolutionLevel %d" % r)
            for t in range(frames):
                tp = level.create_group("TimePoint %d" % t)
                for c in range(channels):
                    ch = tp.create_group("Channel %d" % c)
                    values = formula((dims[2], dims[1], dims[0]), c, t, r)
                    if dtype.kind == "f":
                        values = (values % 4096) / 16.0
                    ch.create_dataset("Data", data=values.astype(dtype), chunks=True)
                    if r == 0:
                        hist = np.zeros(256, dtype=np.int32)
                        hist[100 + c] = 5
                        ch.create_dataset("Histogram", data=hist)
            dims = [(dims[0] + 1) // 2, (dims[1] + 1) // 2, (dims[2] + 1) // 2 if halve_z else dims[2]]
        content = f.create_group("Scene").create_group("Content")
        content.create_group("Points0").create_dataset(
            "CoordsXYZR", data=np.array([[10, 20, 30, 1], [0, 0, 0, 2]], dtype=np.float32))


if sys.argv[1] == "tiff":
    tiff(*sys.argv[2:])
else:
    ims(*sys.argv[2:])
