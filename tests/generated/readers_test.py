# Image-file readers and reader filters from Python: every reader on files written by a library
# nobody here wrote (tifffile, Pillow, h5py, pydicom) reads what that library reads back; the
# filters equal numpy references of their rules; providers, reader pointers and the argument
# rules of the reader rows.
import csv
import os
import re
import subprocess
import sys

import h5py
import numpy as np
import pydicom
import pytest
import tifffile
from PIL import Image
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import _lumetra
import lumetra
from conftest import null_message, other_thread_ran_during, overload_message, raises_exactly, type_message
from rasters_test import ref_inverse, ref_linear, ref_to8, ref_to16, ref_to_float

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUME_FIXTURES = os.path.join(HERE, "..", "foundation", "voxels", "volume_fixtures.py")
VENDOR_FIXTURES = os.path.join(HERE, "..", "foundation", "voxels", "vendor_fixtures.py")
RNG = np.random.default_rng(7)
STRINGS = "std::vector< std::string,std::allocator< std::string > >"


def ivec3(x, y, z):
    return lumetra.ivec3(x, y, z)


def size_of(reader):
    s = _lumetra.IReader_GetSize(reader)
    return (s.x, s.y, s.z)


def planes(reader, frame=0):
    """Every plane of a reader, as (z, y, x, channels)."""
    x, y, z = size_of(reader)
    return np.concatenate([lumetra.GetRasterAsNumpyArray(
        _lumetra.IReader_ReadBlock(reader, ivec3(0, 0, k), ivec3(x, y, 1), frame)) for k in range(z)])


def paths(*names):
    return lumetra.StringList([str(n) for n in names])


# --- TIFF ------------------------------------------------------------------------------------

def test_tiff_stack_reads_as_tifffile_reads_it(tmp_path):
    stack = RNG.integers(0, 65536, (6, 9, 13), dtype=np.uint16)
    file = tmp_path / "stack.tif"
    tifffile.imwrite(file, stack, photometric="minisblack")
    provider = lumetra.OpenTIFF(str(file))
    assert size_of(provider) == (13, 9, 6)
    assert provider.GetDataType() == lumetra.UINT16 and provider.GetChannelsCount() == lumetra.SingleChannel
    assert provider.GetFrameCount() == 1 and not provider.HasSupportOfArbitraryReads()
    np.testing.assert_array_equal(planes(provider)[..., 0], tifffile.imread(file))
    # The same through a reader of the class itself.
    reader = lumetra.TIFFReader()
    reader.OpenFile(str(file))
    assert reader.GetDataType() == lumetra.UINT16 and list(reader.GetChannelNames()) == ["Channel 1"]
    np.testing.assert_array_equal(planes(reader)[..., 0], stack)


def test_tiff_colour_and_series(tmp_path):
    rgb = RNG.integers(0, 256, (3, 5, 7, 3), dtype=np.uint8)
    file = tmp_path / "rgb.tif"
    tifffile.imwrite(file, rgb, photometric="rgb")
    provider = lumetra.OpenTIFF(str(file))
    assert provider.GetChannelsCount() == lumetra.ThreeChannels and provider.GetDataType() == lumetra.UINT8
    np.testing.assert_array_equal(planes(provider), tifffile.imread(file))
    # One file per plane, or with the frames flag one file per time point.
    files = []
    for k in range(4):
        files.append(tmp_path / ("plane_%d.tif" % k))
        tifffile.imwrite(files[-1], rgb[k % 3, ..., 0])
    series = lumetra.OpenTIFFs(paths(*files), False)
    assert size_of(series) == (7, 5, 4) and series.GetFrameCount() == 1
    np.testing.assert_array_equal(planes(series)[..., 0], np.stack([tifffile.imread(f) for f in files]))
    frames = lumetra.OpenTIFFs(paths(*files), True)
    assert size_of(frames) == (7, 5, 1) and frames.GetFrameCount() == 4
    np.testing.assert_array_equal(planes(frames, 2)[0, ..., 0], tifffile.imread(files[2]))
    reader = lumetra.TIFFReader()
    reader.OpenFiles(paths(*files), False)
    assert size_of(reader) == (7, 5, 4)
    with raises_exactly(TypeError, type_message("OpenTIFFs", 2, "bool")):
        lumetra.OpenTIFFs(paths(*files), 1)


def test_a_tiff_that_cannot_be_opened_raises(tmp_path, capfd):
    # A missing file raises FileNotFoundError with its path, as the system's errors read; one
    # that libtiff cannot read raises RuntimeError naming the file and libtiff's reason; nothing
    # is printed beside the exception.
    capfd.readouterr()
    for open_missing in (lambda p: lumetra.OpenTIFF(p), lambda p: lumetra.TIFFReader().OpenFile(p),
                         lambda p: lumetra.OpenTIFFs([p], True)):
        with pytest.raises(FileNotFoundError) as missing:
            open_missing(str(tmp_path / "missing.tif"))
        assert (missing.value.errno, missing.value.filename) == (2, str(tmp_path / "missing.tif"))
    (tmp_path / "junk.tif").write_bytes(b"II*\x00junk")
    (tmp_path / "empty.tif").write_bytes(b"")
    for name in ("junk.tif", "empty.tif"):
        with pytest.raises(RuntimeError, match="^Cannot open TIFF file %s: " % re.escape(str(tmp_path / name))) as e:
            lumetra.TIFFReader().OpenFile(str(tmp_path / name))
        assert "TIFFReader error" not in str(e.value)
    printed = capfd.readouterr()
    assert (printed.out, printed.err) == ("", "")


def test_reads_that_fail_print_nothing_beside_their_exception(tmp_path, capfd):
    tiff, png = tmp_path / "cut.tif", tmp_path / "cut.png"
    tifffile.imwrite(tiff, RNG.integers(0, 65535, (4, 30, 40), dtype=np.uint16), photometric="minisblack")
    tiff.write_bytes(tiff.read_bytes()[:5000])
    Image.fromarray(RNG.integers(0, 255, (60, 80), dtype=np.uint8)).save(png)
    png.write_bytes(png.read_bytes()[:2000])
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="could not be read: "):
        lumetra.OpenTIFF(str(tiff)).ReadBlock(ivec3(0, 0, 1), ivec3(40, 30, 1), 0)
    with pytest.raises(RuntimeError, match="could not be read: .*Cannot decode PNG file"):
        lumetra.OpenPNGs([str(png)]).ReadBlock(ivec3(0, 0, 0), ivec3(80, 60, 1), 0)
    with pytest.raises(RuntimeError, match="the HDF5 file could not be opened"):
        lumetra.OpenHDF5(str(tiff))
    printed = capfd.readouterr()
    assert (printed.out, printed.err) == ("", "")


def ome_reference(file):
    """tifffile's reading of an OME-TIFF as (frames, z, y, x, channels)."""
    with tifffile.TiffFile(file) as tif:
        series = tif.series[0]
        a, axes = series.asarray(), series.axes
    for axis in "TZCYXS":
        if axis not in axes:
            a, axes = a[..., np.newaxis], axes + axis
    a = a.transpose([axes.index(axis) for axis in "TZYXCS"])
    return a.reshape(a.shape[:4] + (-1,))


@pytest.mark.parametrize("axes,order,shape", [
    ("ZCYX", "XYCZT", (10, 3, 6, 7)),
    ("CZYX", "XYZCT", (3, 10, 6, 7)),
    ("TCZYX", "XYZCT", (2, 3, 4, 6, 7)),
])
def test_ome_tiff_channels_are_channels_not_planes(tmp_path, axes, order, shape):
    data = RNG.integers(0, 65536, shape, dtype=np.uint16)
    file = tmp_path / "channels.ome.tif"
    tifffile.imwrite(file, data, ome=True, metadata={"axes": axes})
    assert 'DimensionOrder="%s"' % order in tifffile.TiffFile(file).pages[0].description
    expected = ome_reference(file)
    frames, depth = expected.shape[:2]
    provider = lumetra.OpenTIFF(file)
    assert size_of(provider) == (7, 6, depth) and provider.GetFrameCount() == frames
    assert provider.GetChannelsCount() == lumetra.ThreeChannels
    for frame in range(frames):
        np.testing.assert_array_equal(planes(provider, frame), expected[frame])


def test_voxel_size_and_unit_come_from_the_file(tmp_path):
    ome = tmp_path / "sized.ome.tif"
    tifffile.imwrite(ome, RNG.integers(0, 256, (3, 4, 5), dtype=np.uint8), ome=True,
                     metadata={"axes": "ZYX", "PhysicalSizeX": 0.2, "PhysicalSizeY": 0.4, "PhysicalSizeZ": 1.5,
                               "PhysicalSizeXUnit": "\u00b5m", "PhysicalSizeYUnit": "\u00b5m",
                               "PhysicalSizeZUnit": "\u00b5m"})
    imagej = tmp_path / "imagej.tif"
    tifffile.imwrite(imagej, RNG.integers(0, 256, (3, 4, 5), dtype=np.uint8), imagej=True, resolution=(4.0, 5.0),
                     metadata={"axes": "ZYX", "spacing": 2.5, "unit": "um"})
    plain = tmp_path / "plain.tif"
    tifffile.imwrite(plain, RNG.integers(0, 256, (3, 4, 5), dtype=np.uint8), photometric="minisblack")
    for file, size, unit in ((ome, (0.2, 0.4, 1.5), "\u03bcm"), (imagej, (0.25, 0.2, 2.5), "\u03bcm"),
                             (plain, (1, 1, 1), "")):
        provider = lumetra.OpenTIFF(file)
        v = provider.GetVoxelDimensions()
        assert (v.x, v.y, v.z) == pytest.approx(size) and provider.GetVoxelUnit() == unit
        # A filter keeps the voxel size of its source.
        converted = lumetra.ConvertTo8Bit(provider)
        v = converted.GetVoxelDimensions()
        assert (v.x, v.y, v.z) == pytest.approx(size) and converted.GetVoxelUnit() == unit


def test_reads_the_source_cannot_serve_raise_with_the_reason(tmp_path, capfd):
    stack = RNG.integers(0, 65536, (6, 9, 13), dtype=np.uint16)
    file = tmp_path / "stack.tif"
    tifffile.imwrite(file, stack, photometric="minisblack")
    provider = lumetra.OpenTIFF(file)
    reader = lumetra.TIFFReader()
    reader.OpenFile(file)
    plane = "this source reads whole planes only, offset (0, 0, z) and size (13, 9, 1), not "
    refusals = [
        (ivec3(0, 0, 0), ivec3(13, 9, 2), 0, ValueError, plane + "offset (0, 0, 0) and size (13, 9, 2)"),
        (ivec3(2, 1, 0), ivec3(5, 5, 1), 0, ValueError, plane + "offset (2, 1, 0) and size (5, 5, 1)"),
        (ivec3(0, 0, 6), ivec3(13, 9, 1), 0, IndexError, "plane 6 is outside the source's 6 planes"),
        (ivec3(0, 0, -1), ivec3(13, 9, 1), 0, IndexError, "plane -1 is outside the source's 6 planes"),
        (ivec3(0, 0, 0), ivec3(13, 9, 1), 1, IndexError, "frame 1 is outside the source's 1 frame"),
        (ivec3(0, 0, 0), ivec3(13, 0, 1), 0, ValueError, "the block size (13, 0, 1) is not positive"),
    ]
    capfd.readouterr()
    for offset, size, frame, exception, message in refusals:
        for read in (provider.ReadBlock, reader.ReadBlock, lambda o, s, f: _lumetra.IReader_ReadBlock(provider, o, s, f),
                     lambda o, s, f: lumetra.ConvertTo8Bit(provider).ReadBlock(o, s, f)):
            with raises_exactly(exception, message):
                read(offset, size, frame)
    # Refused before the reader is asked: no assertion text is printed.
    assert capfd.readouterr().out == ""
    with raises_exactly(IndexError, "resolution level 1 is outside the source's 1 level"):
        provider.ReadBlockAtResolution(ivec3(0, 0, 0), ivec3(13, 9, 1), 0, 1)
    # A read that fails in the reader raises with the reasons the reader reported: a file of a
    # PNG series replaced, after opening, by one of another size.
    pngs = [tmp_path / "0.png", tmp_path / "1.png"]
    for png in pngs:
        Image.fromarray(RNG.integers(0, 256, (5, 7), dtype=np.uint8), "L").save(png)
    series = lumetra.OpenPNGs(pngs)
    Image.fromarray(RNG.integers(0, 256, (5, 8), dtype=np.uint8), "L").save(pngs[1])
    assert series.ReadBlock(ivec3(0, 0, 0), ivec3(7, 5, 1), 0).Valid()
    with raises_exactly(RuntimeError, "the block at offset (0, 0, 1) of size (7, 5, 1) in frame 0 could not be "
                        "read: PNG file %s is inconsistent" % pngs[1]):
        series.ReadBlock(ivec3(0, 0, 1), ivec3(7, 5, 1), 0)


def test_paths_and_lists_of_paths_from_python(tmp_path):
    import pathlib
    files = []
    for k in range(3):
        files.append(tmp_path / ("plane_%d.tif" % k))
        tifffile.imwrite(files[-1], RNG.integers(0, 256, (5, 7), dtype=np.uint8))
    expected = np.stack([tifffile.imread(f) for f in files])[..., np.newaxis]
    # A path is a str, bytes, an os.PathLike or a path object; a list of paths any sequence of
    # them or a StringList.
    for series in ([str(f) for f in files], tuple(files), [os.fsencode(f) for f in files], (f for f in files),
                   paths(*files)):
        np.testing.assert_array_equal(planes(lumetra.OpenTIFFs(series, False)), expected)
    reader = lumetra.TIFFReader()
    reader.OpenFiles(files, False)
    np.testing.assert_array_equal(planes(reader), expected)
    for path in (files[0], str(files[0]), os.fsencode(files[0]), pathlib.PurePosixPath(files[0])):
        assert size_of(lumetra.OpenTIFF(path)) == (7, 5, 1)
    np.testing.assert_array_equal(planes(lumetra.OpenPNGs([_png(tmp_path)])).shape, (1, 5, 7, 1))
    # One str is one path, not a list of one-character paths; items must be paths.
    with raises_exactly(TypeError, type_message("OpenTIFFs", 1, STRINGS) + ": a str is one text, not a list of them"):
        lumetra.OpenTIFFs(str(files[0]), False)
    with raises_exactly(TypeError, type_message("OpenTIFFs", 1, STRINGS) +
                        ": item 1 is int, not str, bytes or os.PathLike"):
        lumetra.OpenTIFFs([str(files[0]), 5], False)
    with raises_exactly(ValueError, type_message("OpenTIFFs", 1, STRINGS) + ": item 0 holds a NUL character"):
        lumetra.OpenTIFFs(["a\0b"], False)
    with raises_exactly(ValueError, type_message("OpenTIFF", 1, "std::string") + ": the path holds a NUL character"):
        lumetra.OpenTIFF("a\0b")
    with raises_exactly(TypeError, type_message("OpenTIFF", 1, "std::string")):
        lumetra.OpenTIFF(5)


def _png(folder):
    file = folder / "one.png"
    Image.fromarray(RNG.integers(0, 256, (5, 7), dtype=np.uint8), "L").save(file)
    return file


def test_files_that_cannot_be_opened_raise_with_the_reason(tmp_path):
    rgb, grey = tmp_path / "a.png", tmp_path / "b.png"
    Image.fromarray(RNG.integers(0, 256, (5, 7, 3), dtype=np.uint8), "RGB").save(rgb)
    Image.fromarray(RNG.integers(0, 256, (5, 7), dtype=np.uint8), "L").save(grey)
    # A folder of PNGs of mixed types is refused before any plane is read.
    message = ("the PNG files could not be opened: PNG file %s does not match the first file %s: "
               "8-bit grey instead of 8-bit RGB" % (grey, rgb))
    with raises_exactly(RuntimeError, message):
        lumetra.OpenPNGs([rgb, grey])
    with raises_exactly(RuntimeError, message):
        lumetra.PNGReader().OpenFiles([rgb, grey])
    with pytest.raises(RuntimeError, match="^the PNG files could not be opened: Cannot open PNG file "):
        lumetra.OpenPNGs([tmp_path / "missing.png"])
    with pytest.raises(RuntimeError, match="^the JPEG files could not be opened: Cannot open JPEG file "):
        lumetra.OpenJPEGs([tmp_path / "missing.jpg"])
    with pytest.raises(RuntimeError, match="^the HDF5 file could not be opened: "):
        lumetra.OpenHDF5(tmp_path / "missing.ims")
    with raises_exactly(RuntimeError, "the PNG files could not be opened: No PNG files to open"):
        lumetra.OpenPNGs([])


# --- PNG and JPEG ----------------------------------------------------------------------------

PNG_IMAGES = [
    ("L", lambda: RNG.integers(0, 256, (5, 7), dtype=np.uint8), lumetra.UINT8, 1),
    ("I;16", lambda: RNG.integers(0, 65536, (5, 7), dtype=np.uint16), lumetra.UINT16, 1),
    ("RGB", lambda: RNG.integers(0, 256, (5, 7, 3), dtype=np.uint8), lumetra.UINT8, 3),
    ("RGBA", lambda: RNG.integers(0, 256, (5, 7, 4), dtype=np.uint8), lumetra.UINT8, 4),
]


@pytest.mark.parametrize("mode,make,dtype,channels", PNG_IMAGES, ids=[m[0] for m in PNG_IMAGES])
def test_png_reads_as_pillow_reads_it(tmp_path, mode, make, dtype, channels):
    files = []
    for k in range(3):
        files.append(tmp_path / ("%d.png" % k))
        Image.fromarray(make()).save(files[-1])
    provider = lumetra.OpenPNGs(paths(*files))
    assert size_of(provider) == (7, 5, 3) and provider.GetFrameCount() == 1
    assert provider.GetDataType() == dtype and provider.GetChannelsCount() == channels
    expected = np.stack([np.asarray(Image.open(f)) for f in files]).reshape(3, 5, 7, channels)
    np.testing.assert_array_equal(planes(provider), expected)
    reader = lumetra.PNGReader()
    reader.OpenFiles(paths(files[1]))
    np.testing.assert_array_equal(planes(reader)[0], expected[1])


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_jpeg_decodes_as_pillow_decodes_it(tmp_path, mode):
    shape = (9, 13) if mode == "L" else (9, 13, 3)
    files = []
    for k in range(2):
        files.append(tmp_path / ("%d.jpg" % k))
        Image.fromarray(RNG.integers(0, 256, shape, dtype=np.uint8), mode).save(files[-1], quality=85)
    provider = lumetra.OpenJPEGs(paths(*files))
    assert size_of(provider) == (13, 9, 2)
    expected = np.stack([np.asarray(Image.open(f)) for f in files]).reshape(2, 9, 13, -1)
    np.testing.assert_array_equal(planes(provider), expected)
    reader = lumetra.JPEGReader()
    reader.OpenFiles(paths(*files))
    assert reader.GetChannelsCount() == expected.shape[3] and not reader.HasSupportOfArbitraryReads()


# --- HDF5 (Imaris layout) --------------------------------------------------------------------

@pytest.fixture(scope="module")
def imaris(tmp_path_factory):
    """A 20 x 12 x 10 two-channel, two-frame, two-level 16-bit Imaris file written by h5py."""
    file = str(tmp_path_factory.mktemp("ims") / "volume.ims")
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", file, "20", "12", "10", "2", "2", "uint16", "2"],
                   check=True)
    return file


def imaris_data(file, level, frame, channel):
    with h5py.File(file, "r") as f:
        return f["DataSet/ResolutionLevel %d/TimePoint %d/Channel %d/Data" % (level, frame, channel)][...]


def test_hdf5_reads_as_h5py_reads_it(imaris):
    provider = lumetra.OpenHDF5(imaris)
    assert size_of(provider) == (20, 12, 10)
    assert provider.GetFrameCount() == 2 and provider.GetChannelsCount() == lumetra.TwoChannels
    assert provider.GetResolutionLayersCount() == 2 and provider.HasSupportOfArbitraryReads()
    assert list(provider.GetChannelNames()) == ["Channel 1: dye0", "Channel 2: dye1"]
    block = lumetra.GetRasterAsNumpyArray(provider.ReadBlock(ivec3(2, 3, 1), ivec3(5, 4, 3), 1))
    expected = np.stack([imaris_data(imaris, 0, 1, c)[1:4, 3:7, 2:7] for c in range(2)], axis=-1)
    np.testing.assert_array_equal(block, expected)
    # A level through the provider's own row; the interface's row with a level ignores it for
    # providers (they keep the interface's read at a level).
    coarse = lumetra.GetRasterAsNumpyArray(provider.ReadBlockAtResolution(ivec3(0, 0, 0), ivec3(10, 6, 5), 0, 1))
    np.testing.assert_array_equal(coarse[..., 1], imaris_data(imaris, 1, 0, 1)[:5, :6, :10])
    fine = _lumetra.IReader_ReadBlock(provider, ivec3(0, 0, 0), ivec3(10, 6, 5), 0, 1)
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(fine)[..., 0], imaris_data(imaris, 0, 0, 0)[:5, :6, :10])


def test_hdf5_reader_members(imaris):
    reader = lumetra.HDF5Reader()
    reader.OpenFile(imaris)
    same = [lumetra.GetRasterAsNumpyArray(b) for b in (
        reader.ReadBlock(ivec3(1, 1, 1), ivec3(6, 5, 4), 0),
        reader.ReadBlock(ivec3(1, 1, 1), ivec3(6, 5, 4), 0, 0))]
    np.testing.assert_array_equal(same[0], same[1])
    level1 = lumetra.GetRasterAsNumpyArray(reader.ReadBlock(ivec3(0, 0, 0), ivec3(10, 6, 5), 1, 1))
    np.testing.assert_array_equal(level1[..., 0], imaris_data(imaris, 1, 1, 0)[:5, :6, :10])
    channel = lumetra.GetRasterAsNumpyArray(reader.ReadBlockOfChannel(ivec3(0, 0, 0), ivec3(20, 12, 10), 1, 1, 0))
    np.testing.assert_array_equal(channel[..., 0], imaris_data(imaris, 0, 1, 1))
    # The fixture's extent is -5 + size * 0.5 * (axis + 1) per axis, in "um": the unit comes
    # back as the Latin-1 micro sign (a surrogate escape) and "m".
    v = reader.GetVoxelDimensions()
    assert (v.x, v.y, v.z) == (0.5, 1.0, 1.5)
    assert reader.GetUnits() == "\udcb5m" and reader.GetVoxelUnit() == "\u03bcm"
    assert reader.GetUnits().encode("utf-8", "surrogateescape") == b"\xb5m"
    assert 0 <= reader.GetDataRangeUsage() <= 1
    counts = reader.GetCounts()
    assert repr(counts).startswith("<Swig Object of type 'std::vector< std::vector< glm::tvec3")
    # The native reader is the reader itself, borrowed: it cannot be deleted through Python.
    native = reader.GetNativeHDF5Reader()
    assert isinstance(native, lumetra.HDF5Reader) and int(native.this) == int(reader.this)
    assert native.thisown is False
    with pytest.raises(ValueError, match="cannot be deleted"):
        _lumetra.delete_HDF5Reader(native)
    del native
    assert reader.GetSize().x == 20
    # Borrowed from a provider, the reader keeps the provider alive; once the provider is
    # deleted explicitly it is refused.
    provider = lumetra.OpenHDF5(imaris)
    inner = provider.GetNativeHDF5Reader()
    del provider
    assert inner.GetSize().x == 20
    _lumetra.delete_DataProvider(inner.__swig_container)
    with pytest.raises(ValueError, match="no longer refers to an element of its owner"):
        inner.GetSize()
    assert lumetra.ConvertTo8Bit(lumetra.OpenHDF5(imaris)).GetNativeHDF5Reader() is None
    with raises_exactly(TypeError, overload_message("HDF5Reader_ReadBlock", [
            "HDF5Reader::ReadBlock(glm::ivec3,glm::ivec3,int)",
            "HDF5Reader::ReadBlock(glm::ivec3,glm::ivec3,int,int)"])):
        _lumetra.HDF5Reader_ReadBlock(reader, ivec3(0, 0, 0), ivec3(1, 1, 1), "0")
    with pytest.raises(TypeError, match="^HDF5Reader_ReadBlock expected at most 5 arguments, got 6\n"
                       "Additional information:\nWrong number"):
        _lumetra.HDF5Reader_ReadBlock(reader, ivec3(0, 0, 0), ivec3(1, 1, 1), 0, 0, 0)
    with raises_exactly(TypeError, type_message("HDF5Reader_GetSize", 1, "HDF5Reader const *")):
        _lumetra.HDF5Reader_GetSize(lumetra.JPEGReader())


def write_filaments(file, filaments):
    """Adds filament objects Filaments0, 1, ... to an Imaris file: (vertices, segments) each, the
    vertices rows of x, y, z, radius and one more value, the segments pairs of vertex row numbers
    of the same object."""
    with h5py.File(file, "a") as f:
        for k, (vertices, segments) in enumerate(filaments):
            graphs = f["Scene/Content"].create_group("Filaments%d" % k).create_group("Graphs")
            graphs.create_dataset("Vertices", data=np.array(vertices, np.float32))
            graphs.create_dataset("Segments", data=np.array(segments, np.int64))


def swc_rows(files):
    """The data rows of SWC files read with the csv module, as floats."""
    rows = []
    for name in files:
        with open(name, newline="") as f:
            rows.append([[float(v) for v in row] for row in csv.reader(f, delimiter=" ")
                         if row and not row[0].startswith("#")])
    return rows


def empty_project(tmp_path, name):
    project = lumetra.CreateProject(lumetra.path(str(tmp_path)), name)
    project.Init(lumetra.UINT8, lumetra.SingleChannel, lumetra.ivec3(8, 8, 4), 1, 1)
    for node in range(9):
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(np.zeros((4, 8, 8), np.uint8)), 0, node,
                                lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    return lumetra.OpenProject(lumetra.path(str(tmp_path / name)))


def test_imaris_spots_and_filaments_go_into_a_project(tmp_path):
    """An Imaris file's spots and filament graph, written with h5py, reach a project through the
    reader's opaque objects; the project's exports read back with Python's csv module hold them."""
    file = str(tmp_path / "cell.ims")
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", file, "16", "8", "4", "1", "1", "uint8", "1"], check=True)
    # A filament of four vertices: 0 - 1, and 1 branching to 2 and 3.
    vertices = np.array([[1, 2, 3, 0.5, 0], [4, 2, 3, 0.75, 0], [6, 4, 3, 0.25, 0], [6, 0, 1, 0.25, 0]], np.float32)
    write_filaments(file, [(vertices, [[0, 1], [1, 2], [1, 3]])])
    with h5py.File(file, "r") as f:
        spots = f["Scene/Content/Points0/CoordsXYZR"][...]
    translation = np.float32(5)  # the fixture's extent starts at -5 on every axis

    reader = lumetra.OpenHDF5(file).GetNativeHDF5Reader()
    graph, counts = reader.GetSWCGraph(), reader.GetCounts()
    assert repr(graph).startswith("<Swig Object of type 'SWCP::Graph *'") and graph.own()

    project = empty_project(tmp_path, "proj")
    assert project.ImportSWCGraph(graph) is True
    assert project.GetNumberOfSkeletonNodes("default") == 4
    assert project.ExportSkeletonSWC("default", str(tmp_path / "out.swc")) is True
    [rows] = swc_rows([tmp_path / "out00000.swc"])
    # Numbered in depth-first order from vertex 0: rows 0, 1, 2, 3 with parents -1, 1, 2, 2.
    assert [(int(r[0]), int(r[6])) for r in rows] == [(1, -1), (2, 1), (3, 2), (4, 2)]
    assert np.array([r[2:6] for r in rows]) == pytest.approx(
        np.column_stack([vertices[:, :3] + translation, vertices[:, 3]]), abs=1e-5)
    assert not os.path.exists(tmp_path / "out00001.swc")

    # The spot lists go in as the reader hands them out, and the nested lists still do.
    assert project.ImportCountLists(counts) is True
    assert project.GetNumberOfCounts("default") == len(spots)
    assert project.ExportCountCSV("default", str(tmp_path / "counts.csv")) is True
    with open(tmp_path / "counts.csv", newline="") as f:
        points = [row for row in csv.reader(f)][1:]
    assert np.array(sorted([float(v) for v in row[1:4]] for row in points)) == pytest.approx(
        np.array(sorted((spots[:, :3] + translation).tolist())))
    assert project.ImportCountLists([[(1, 2, 3)]]) is True and project.GetNumberOfCounts("default") == 1

    # Each opaque object goes only where its type is taken.
    with raises_exactly(TypeError, type_message("Project_ImportSWCGraph", 2, "SWCP::Graph &")):
        project.ImportSWCGraph(counts)
    with raises_exactly(ValueError, null_message("Project_ImportSWCGraph", 2, "SWCP::Graph &")):
        project.ImportSWCGraph(None)
    with pytest.raises(TypeError, match="^in method 'Project_ImportCountLists', argument 2 of type "):
        project.ImportCountLists(graph)
    project.Close()


def test_every_filament_of_an_imaris_file_reaches_the_project(tmp_path):
    """Three filament objects, each with vertex rows numbered from 0, go into a project whole: none
    takes the place of another's vertices, and each is exported as a tree of its own (read back
    with the csv module) with its own positions, radii and branches."""
    file = str(tmp_path / "cells.ims")
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", file, "16", "8", "4", "1", "1", "uint8", "1"], check=True)
    filaments = [
        (np.array([[1, 2, 3, 0.5, 0], [4, 2, 3, 0.75, 0], [6, 4, 3, 0.25, 0], [6, 0, 1, 0.25, 0]]),
         [[0, 1], [1, 2], [1, 3]]),
        (np.array([[0, 7, 1, 0.4, 0], [2, 7, 1, 0.6, 0], [2, 5, 2, 0.3, 0]]), [[0, 1], [1, 2]]),
        (np.array([[9, 1, 0, 1.5, 0], [11, 3, 2, 1.25, 0]]), [[1, 0]]),
    ]
    write_filaments(file, filaments)
    translation = np.float32(5)  # the fixture's extent starts at -5 on every axis

    project = empty_project(tmp_path, "proj")
    assert project.ImportSWCGraph(lumetra.OpenHDF5(file).GetNativeHDF5Reader().GetSWCGraph()) is True
    assert project.GetNumberOfSkeletonNodes("default") == 9
    assert project.ExportSkeletonSWC("default", str(tmp_path / "out.swc")) is True
    project.Close()
    trees = swc_rows(sorted(tmp_path.glob("out*.swc")))
    assert len(trees) == 3
    # Each exported tree is one filament: its points are that filament's, and its parent links
    # (SWC numbers from 1 in the file) are the filament's segments.
    expected = []
    for vertices, segments in filaments:
        points = np.column_stack([vertices[:, :3] + translation, vertices[:, 3]]).astype(np.float32)
        expected.append((points, {frozenset(s) for s in segments}))
    for rows in trees:
        points = np.array([r[2:6] for r in rows], np.float32)
        match = [k for k, (p, _) in enumerate(expected) if len(p) == len(points)
                 and np.allclose(sorted(map(tuple, p)), sorted(map(tuple, points)), atol=1e-5)]
        assert len(match) == 1, points
        reference, links = expected.pop(match[0])
        row_of = [int(np.flatnonzero(np.all(np.isclose(reference, p, atol=1e-5), axis=1))[0]) for p in points]
        exported = {frozenset((row_of[i], row_of[int(r[6]) - 1])) for i, r in enumerate(rows) if int(r[6]) != -1}
        assert exported == links
        assert [int(r[0]) for r in rows] == list(range(1, len(rows) + 1))
    assert expected == []


# --- Olympus ---------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def olympus(tmp_path_factory):
    """The Olympus files of the reader tests, read by this build's stand-in of the vendor library."""
    folder = tmp_path_factory.mktemp("olympus")
    subprocess.run([sys.executable, VENDOR_FIXTURES, str(folder)], check=True)
    return folder


def test_olympus_reader_and_provider(olympus):
    info = dict(line.split(" ", 1) for line in (olympus / "three.info").read_text().splitlines())
    size = tuple(int(v) for v in info["size"].split())
    provider = lumetra.OpenOlympus(str(olympus / "three.oir"))
    reader = lumetra.OlympusReader()
    assert reader.OpenFile(olympus / "three.oir") is None
    for source in (provider, reader):
        assert size_of(source) == size == (7, 5, 3)
        assert source.GetFrameCount() == int(info["frames"]) == 2
        assert source.GetDataType() == lumetra.UINT16
        assert source.GetChannelsCount() == lumetra.ThreeChannels
        assert source.HasSupportOfArbitraryReads() is True
        assert list(source.GetChannelNames()) == ["DAPI", "GFP", "RFP"]
        # With no channel named, a block of the size asked for, all zeros.
        block = lumetra.GetRasterAsNumpyArray(source.ReadBlock(ivec3(1, 1, 0), ivec3(5, 3, 2), 1))
        assert block.shape == (2, 3, 5, 3) and block.dtype == np.uint16 and not block.any()
    assert isinstance(reader, lumetra.OlympusReader) and _lumetra.IReader_GetFrameCount(reader) == 2
    selection = _lumetra.IReader_GetIncludedChannels(reader)
    assert reader.SetIncludedChannels(selection) is None
    flat = lumetra.OlympusReader()
    flat.OpenFile(str(olympus / "flat.vsi"))
    assert size_of(flat) == (4, 2, 1) and flat.GetDataType() == lumetra.FLOAT

    # Files the library cannot open raise with the reason; the rows convert as their types say.
    for open_file in (lambda path: lumetra.OpenOlympus(path), lambda path: lumetra.OlympusReader().OpenFile(path)):
        with pytest.raises(RuntimeError, match="^the Olympus file could not be opened: "):
            open_file(str(olympus / "garbage.oir"))
    with raises_exactly(TypeError, type_message("OlympusReader_GetSize", 1, "OlympusReader const *")):
        _lumetra.OlympusReader_GetSize(lumetra.JPEGReader())
    with raises_exactly(TypeError, "OlympusReader_ReadBlock expected 4 arguments, got 5"):
        _lumetra.OlympusReader_ReadBlock(reader, ivec3(0, 0, 0), ivec3(1, 1, 1), 0, 0)
    with raises_exactly(TypeError, type_message("OlympusReader_SetIncludedChannels", 2,
                                                "std::vector< int,std::allocator< int > > const &")):
        reader.SetIncludedChannels([0])
    _lumetra.delete_OlympusReader(flat)
    assert flat.this.own() is False


# --- DICOM -----------------------------------------------------------------------------------

def dicom_file(path, plane, index, z):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.InstanceNumber = index
    ds.ImagePositionPatient = [0, 0, z]
    ds.SliceLocation = z
    ds.PixelSpacing = [0.25, 0.5]
    ds.SliceThickness = 2.0
    ds.Rows, ds.Columns = plane.shape
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.PixelData = plane.astype("<u2").tobytes()
    ds.save_as(str(path), write_like_original=False)


def test_dicom_series_reads_as_pydicom_reads_it(tmp_path):
    stack = RNG.integers(0, 60000, (3, 6, 5), dtype=np.uint16)
    files = [tmp_path / ("%d.dcm" % k) for k in range(3)]
    # Written out of order: the reader orders the planes by their instance numbers.
    for k in (2, 0, 1):
        dicom_file(files[k], stack[k], k + 1, 3.0 * k)
    provider = lumetra.OpenDICOMs(paths(files[1], files[2], files[0]))
    assert size_of(provider) == (5, 6, 3) and provider.GetDataType() == lumetra.UINT16
    expected = np.stack([pydicom.dcmread(f).pixel_array for f in files])
    np.testing.assert_array_equal(planes(provider)[..., 0], expected)
    # Pixel Spacing [0.25, 0.5] is 0.25 between rows (y) and 0.5 between columns (x); z is the
    # distance of the first two slices; DICOM sizes are millimetres.
    spacing = provider.GetVoxelDimensions()
    assert (spacing.x, spacing.y, spacing.z) == pytest.approx((0.5, 0.25, 3.0))
    assert provider.GetVoxelUnit() == "mm" and provider.GetValueMapping() == ""
    reader = lumetra.DICOMReader()
    reader.OpenFiles(paths(*files))
    assert size_of(reader) == (5, 6, 3) and reader.GetFrameCount() == 1
    # A list of str, or of os.PathLike objects, is a list of paths too.
    np.testing.assert_array_equal(planes(lumetra.OpenDICOMs([str(f) for f in files]))[..., 0], expected)
    np.testing.assert_array_equal(planes(lumetra.OpenDICOMs(tuple(files)))[..., 0], expected)
    with raises_exactly(ValueError, null_message("OpenDICOMs", 1, STRINGS)):
        lumetra.OpenDICOMs(None)


def test_dicom_series_that_cannot_be_read_raise(tmp_path):
    plane = RNG.integers(0, 60000, (6, 5), dtype=np.uint16)
    good = tmp_path / "good.dcm"
    dicom_file(good, plane, 1, 0.0)
    with pytest.raises(FileNotFoundError, match="missing.dcm"):
        lumetra.OpenDICOMs(paths(good, tmp_path / "missing.dcm"))
    damaged = tmp_path / "damaged.dcm"
    damaged.write_bytes(good.read_bytes()[:200])
    with pytest.raises(RuntimeError, match="^cannot open the DICOM series: .*damaged.dcm: "):
        lumetra.OpenDICOMs(paths(damaged))
    with pytest.raises(RuntimeError, match="no file was given"):
        lumetra.OpenDICOMs(lumetra.StringList())


def test_dicom_jpeg_series_needs_no_registration_and_values_are_told(tmp_path):
    # A JPEG baseline file (DCMTK's img2dcm) opens with the decoders unregistered.
    grey = (np.add.outer(np.arange(24), np.arange(32)) * 4).astype(np.uint8)
    Image.fromarray(grey).save(tmp_path / "grey.jpg", quality=95)
    subprocess.run(["img2dcm", str(tmp_path / "grey.jpg"), str(tmp_path / "j.dcm")], check=True)
    lumetra.DICOMReader.CleanupDecoderCodecs()
    provider = lumetra.OpenDICOMs(paths(tmp_path / "j.dcm"))
    assert size_of(provider) == (32, 24, 1)
    np.testing.assert_array_equal(planes(provider)[0, ..., 0], pydicom.dcmread(tmp_path / "j.dcm").pixel_array)
    # Signed samples are shifted by the series minimum, and the provider and the converted
    # project say so.
    signed = tmp_path / "signed.dcm"
    dicom_file(signed, RNG.integers(0, 100, (6, 5), dtype=np.uint16), 1, 0.0)
    ds = pydicom.dcmread(signed)
    ds.PixelRepresentation = 1
    values = np.arange(30, dtype=np.int16).reshape(6, 5) - 7
    ds.PixelData = values.astype("<i2").tobytes()
    ds.save_as(signed)
    provider = lumetra.OpenDICOMs(paths(signed))
    told = "signed samples shifted by +7 (the series minimum -7 became 0)"
    assert provider.GetValueMapping() == told
    np.testing.assert_array_equal(planes(provider)[0, ..., 0], values + 7)
    project = lumetra.CreateProject(lumetra.path(str(tmp_path)), "signed")
    driver = lumetra.ConversionDriver()
    driver.SetInput(provider)
    driver.SetOutput(project)
    driver.Start()
    assert project.GetValueMapping() == told and project.GetVoxelUnit() == "mm"


# pydicom's own test files: what the reader accepts equals pydicom's pixel_array (signed samples
# shifted by the file's minimum); what it refuses, it refuses with the reason.
DICOM_SAMPLES = [
    ("CT_small.dcm", None), ("MR_small.dcm", None), ("MR_small_implicit.dcm", None),
    ("MR_small_bigendian.dcm", None), ("MR_small_jp2klossless.dcm", None), ("JPEG2000.dcm", None),
    ("SC_rgb_jpeg_dcmd.dcm", None), ("SC_rgb_small_odd.dcm", None),
    # A JP2 file's boxes before the code stream, and a 12-bit JPEG with a harmless decoder
    # warning: pydicom cannot decode them here.
    ("GDCMJ2K_TextGBR.dcm", "decodes"), ("JPEG-lossy.dcm", "decodes"),
    ("SC_ybr_full_422_uncompressed.dcm", "uncompressed YBR_FULL_422 pixel data (colour with subsampled chroma)"),
    ("MR_truncated.dcm", "run past the end of the file"),
    ("MR_small_RLE.dcm", "the transfer syntax RLE Lossless (1.2.840.10008.1.2.5) is not supported"),
    ("MR_small_jpeg_ls_lossless.dcm", "is compressed with JPEG-LS Lossless (1.2.840.10008.1.2.4.80)"),
]


@pytest.mark.parametrize("name,refusal", DICOM_SAMPLES)
def test_dicom_sample_files_of_pydicom(name, refusal):
    from pydicom.data import get_testdata_file
    file = get_testdata_file(name)
    if refusal and refusal != "decodes":
        with pytest.raises(RuntimeError, match=re.escape(refusal)):
            lumetra.OpenDICOMs(paths(file))
        return
    provider = lumetra.OpenDICOMs(paths(file))
    mine = planes(provider)
    if refusal == "decodes":
        assert mine.shape[0] == 1 and mine.any()
        return
    ds = pydicom.dcmread(file)
    expected = ds.pixel_array.astype(np.int64)
    if int(ds.PixelRepresentation) == 1:
        expected -= min(0, expected.min())
    np.testing.assert_array_equal(mine.reshape(expected.shape), expected)


def test_dicom_file_information_and_pixel_bytes(tmp_path):
    plane = RNG.integers(0, 60000, (6, 5), dtype=np.uint16)
    file = tmp_path / "one.dcm"
    dicom_file(file, plane, 1, 0.0)
    info = lumetra.DICOMFileInfo()
    reader = lumetra.DICOMReader()
    assert reader.GetDICOMFileInfo(str(file), info)
    bytes_ = lumetra.ByteList()
    assert info.GetData(bytes_)
    assert bytes(bytes_) == pydicom.dcmread(file).PixelData
    # Count bytes from an offset into the first elements of a list that is long enough.
    part = lumetra.ByteList(4, 0)
    assert info.GetData(part, 4, 10)
    assert bytes(part) == plane.astype("<u2").tobytes()[10:14]
    assert not info.GetData(lumetra.ByteList(3, 0), 4, 10)
    with raises_exactly(TypeError, overload_message("DICOMFileInfo_GetData", [
            "DICOMFileInfo::GetData(std::vector< uint8_t,std::allocator< uint8_t > > &)",
            "DICOMFileInfo::GetData(std::vector< uint8_t,std::allocator< uint8_t > > &,uint32_t,uint32_t)"])):
        info.GetData(part, 4)
    assert not reader.GetDICOMFileInfo(str(tmp_path / "missing.dcm"), lumetra.DICOMFileInfo())
    # The decoder registration is process-wide and may be repeated.
    lumetra.DICOMReader.RegisterDecoderCodecs()
    lumetra.DICOMReader.RegisterDecoderCodecs()
    lumetra.DICOMReader.CleanupDecoderCodecs()
    lumetra.DICOMReader.CleanupDecoderCodecs()


# --- filters ---------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """Providers over TIFF stacks of 16-bit grey, 8-bit RGB and float voxels, with the arrays."""
    folder = tmp_path_factory.mktemp("filters")
    grey = RNG.integers(0, 65536, (4, 6, 9, 1), dtype=np.uint16)
    rgb = RNG.integers(0, 256, (4, 6, 9, 3), dtype=np.uint8)
    real = (RNG.random((4, 6, 9, 1)) * 1.5 - 0.25).astype(np.float32)
    tifffile.imwrite(folder / "grey.tif", grey[..., 0], photometric="minisblack")
    tifffile.imwrite(folder / "rgb.tif", rgb, photometric="rgb")
    tifffile.imwrite(folder / "real.tif", real[..., 0], photometric="minisblack")
    return {name: (lumetra.OpenTIFF(str(folder / (name + ".tif"))), array)
            for name, array in (("grey", grey), ("rgb", rgb), ("real", real))}


FILTERS = [
    ("ConvertTo8Bit", lambda p: lumetra.ConvertTo8Bit(p), ref_to8),
    ("ConvertTo16Bit", lambda p: lumetra.ConvertTo16Bit(p), ref_to16),
    ("ConvertToFloat", lambda p: lumetra.ConvertToFloat(p), ref_to_float),
    ("Invert", lambda p: lumetra.Invert(p), ref_inverse),
    ("ApplyTransform", lambda p: lumetra.ApplyTransform(p, 0.75, 9.5), lambda a: ref_linear(a, 0.75, 9.5)),
    ("ExtractChannel", lambda p: lumetra.ExtractChannel(p, 0), lambda a: a[..., :1]),
]


@pytest.mark.parametrize("source", ["grey", "rgb", "real"])
@pytest.mark.parametrize("name,make,reference", FILTERS, ids=[f[0] for f in FILTERS])
def test_filter_functions_equal_numpy_references(sources, source, name, make, reference):
    provider, array = sources[source]
    filtered = make(provider)
    assert size_of(filtered) == size_of(provider)
    np.testing.assert_array_equal(planes(filtered), reference(array))
    # The source keeps reading what it read before.
    np.testing.assert_array_equal(planes(provider), array)


def test_combiners_and_extraction(sources):
    grey, g = sources["grey"]
    rgb, c = sources["rgb"]
    np.testing.assert_array_equal(planes(lumetra.Combine2(grey, grey)), np.concatenate([g, g], axis=3))
    np.testing.assert_array_equal(planes(lumetra.Combine3(grey, grey, grey)), np.concatenate([g] * 3, axis=3))
    np.testing.assert_array_equal(planes(lumetra.Combine4(grey, grey, grey, grey)), np.concatenate([g] * 4, axis=3))
    np.testing.assert_array_equal(planes(lumetra.ExtractChannel(rgb, 2)), c[..., 2:3])
    red, green, blue = (lumetra.ExtractChannel(rgb, k) for k in range(3))
    np.testing.assert_array_equal(planes(lumetra.Combine3(blue, green, red)), c[..., ::-1])
    # Inputs of different component types are reported, and the read raises with the report.
    with raises_exactly(RuntimeError, "the block at offset (0, 0, 1) of size (9, 6, 1) in frame 0 could not be "
                        "read: Different datatypes!"):
        lumetra.Combine2(grey, rgb).ReadBlock(ivec3(0, 0, 1), ivec3(9, 6, 1), 0)


def test_filter_classes(sources, capfd):
    grey, g = sources["grey"]
    rgb, c = sources["rgb"]
    r = grey.GetReader()
    two = lumetra.Combine2(grey, grey).GetReader()
    assert lumetra.ConvertorTo8Bit(rgb.GetReader()).GetDataType() == lumetra.UINT8
    assert lumetra.ConverterTo16Bit(r).GetDataType() == lumetra.UINT16
    assert lumetra.ConverterToFloat(r).GetDataType() == lumetra.FLOAT
    assert _lumetra.Operator_GetDataType(lumetra.ConvertorTo8Bit(r)) == lumetra.UINT8
    assert lumetra.ChannelExtracter(r, 7).GetChannelsCount() == lumetra.SingleChannel
    assert lumetra.ChannelCombiner4(two, two, two, two).GetChannelsCount() == 8
    assert lumetra.ChannelCombiner3(r, r, two).GetChannelsCount() == 4
    inverse = lumetra.ColorInverse(r)
    assert _lumetra.IReader_GetDataType(inverse) == lumetra.UINT16
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(inverse.ReadBlock(ivec3(0, 0, 3), ivec3(9, 6, 1), 0)),
                                  ~g[3:4])
    transform = lumetra.LinearTransform(r, 2.0, 1.0)
    np.testing.assert_array_equal(
        lumetra.GetRasterAsNumpyArray(transform.ReadBlock(ivec3(0, 0, 0), ivec3(9, 6, 1), 0)),
        ref_linear(g[:1], 2.0, 1.0))
    eight = lumetra.ConvertorTo8Bit(r)
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(eight.ReadBlock(ivec3(0, 0, 2), ivec3(9, 6, 1), 0)),
                                  ref_to8(g[2:3]))
    # The reader interface's defaults: no voxel size, one layer; a combiner has its first input's size.
    v = _lumetra.IReader_GetVoxelDimensions(eight)
    assert (v.x, v.y, v.z) == (1, 1, 1) and _lumetra.IReader_GetResolutionLayersCount(eight) == 1
    assert size_of(lumetra.ChannelCombiner2(r, two)) == (9, 6, 4)
    # A filter's channel selection is its own and changes nothing it reads.
    selection = _lumetra.IReader_GetIncludedChannels(rgb)
    _lumetra.IReader_SetIncludedChannels(eight, selection)
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(eight.ReadBlock(ivec3(0, 0, 2), ivec3(9, 6, 1), 0)),
                                  ref_to8(g[2:3]))
    # The inputs live on while a filter holds them.
    held = lumetra.ConverterToFloat(lumetra.DataProvider(grey).GetReader())
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(held.ReadBlock(ivec3(0, 0, 0), ivec3(9, 6, 1), 0)),
                                  ref_to_float(g[:1]))
    # Mismatched combiner inputs and bad channel indices are reported, and the read raises with
    # the report.
    block = "the block at offset (0, 0, 0) of size (9, 6, 1) in frame 0 could not be read: "
    with pytest.raises(RuntimeError, match="^" + re.escape(block) + ".*Different datatypes!"):
        lumetra.ChannelCombiner2(r, rgb.GetReader()).ReadBlock(ivec3(0, 0, 0), ivec3(9, 6, 1), 0)
    with pytest.raises(RuntimeError, match="^" + re.escape(block) + ".*Wrong channel to extract"):
        lumetra.ChannelExtracter(r, 1).ReadBlock(ivec3(0, 0, 0), ivec3(9, 6, 1), 0)


FILTER_ARGUMENTS = [
    (lambda grey: lumetra.ConvertorTo8Bit(lumetra.IReaderPtr()), ValueError,
     "in method 'new_ConvertorTo8Bit', argument 1 of type 'IReaderPtr': the reader pointer is empty"),
    (lambda grey: lumetra.ChannelCombiner2(grey.GetReader(), lumetra.IReaderPtr()),
     ValueError, "in method 'new_ChannelCombiner2', argument 2 of type 'IReaderPtr': the reader pointer is empty"),
    (lambda grey: _lumetra.new_ChannelCombiner2(grey.GetReader(), None), ValueError,
     null_message("new_ChannelCombiner2", 2, "IReaderPtr")),
    (lambda grey: _lumetra.new_ConvertorTo8Bit(grey), TypeError,
     type_message("new_ConvertorTo8Bit", 1, "IReaderPtr")),
    (lambda grey: _lumetra.new_LinearTransform(None, 1, 2), ValueError,
     null_message("new_LinearTransform", 1, "IReaderPtr")),
    (lambda grey: lumetra.ConvertTo8Bit(None), ValueError, null_message("ConvertTo8Bit", 1, "DataProvider")),
    (lambda grey: lumetra.ExtractChannel(grey, 1.5), TypeError, type_message("ExtractChannel", 2, "int")),
    (lambda grey: _lumetra.ConvertorTo8Bit_ReadBlock(lumetra.ConvertorTo8Bit(grey.GetReader()), None, ivec3(1, 1, 1), 0),
     ValueError, null_message("ConvertorTo8Bit_ReadBlock", 2, "glm::ivec3")),
]


@pytest.mark.parametrize("call,exception,message", FILTER_ARGUMENTS)
def test_filter_arguments(sources, call, exception, message):
    with raises_exactly(exception, message):
        call(sources["grey"][0])


def test_filters_over_providers_without_readers(capfd):
    empty = lumetra.DataProvider()
    for make in (lumetra.ConvertTo8Bit, lumetra.Invert, lambda p: lumetra.Combine2(p, p)):
        assert not make(empty).Valid()
    assert "Filter over a provider without a reader." in capfd.readouterr().out


# --- providers and reader pointers -----------------------------------------------------------

def test_providers_share_their_reader(sources):
    grey, g = sources["grey"]
    copy = lumetra.DataProvider(grey)
    pointer = grey.GetReader()
    again = lumetra.DataProvider(pointer)
    for provider in (copy, again):
        assert provider.Valid() and size_of(provider) == (9, 6, 4)
        np.testing.assert_array_equal(planes(provider), g)
    assert _lumetra.IReader_GetSize(grey).x == grey.GetSize().x
    assert grey.GetBytesPerVoxel() == 2 and grey.GetDataSizeForBlock(ivec3(9, 6, 4)) == 2 * 12 * 6 * 4
    assert _lumetra.IReader_GetDataSizeForBlock(grey, ivec3(1, 1, 1)) == 8
    empty = lumetra.DataProvider()
    assert not empty.Valid()
    assert not lumetra.DataProvider(empty.GetReader()).Valid()
    with raises_exactly(TypeError, overload_message("new_DataProvider", [
            "DataProvider::DataProvider()", "DataProvider::DataProvider(DataProvider const &)",
            "DataProvider::DataProvider(IReaderPtr)"])):
        _lumetra.new_DataProvider(None)


def test_provider_reads_let_other_threads_run(sources):
    grey, g = sources["grey"]
    assert other_thread_ran_during(lambda: grey.ReadBlock(ivec3(0, 0, 1), ivec3(9, 6, 1), 0), 60)
    assert other_thread_ran_during(lambda: grey.ReadBlockAtResolution(ivec3(0, 0, 1), ivec3(9, 6, 1), 0, 0), 60)
    # The interface's row reads through any reader object and keeps the lock.
    assert not other_thread_ran_during(lambda: _lumetra.IReader_ReadBlock(grey, ivec3(0, 0, 1), ivec3(9, 6, 1), 0), 1)


def test_reader_interface_rows(sources, capfd):
    grey, g = sources["grey"]
    with raises_exactly(TypeError, type_message(
            "IReader_SetIncludedChannels", 2, "std::vector< int,std::allocator< int > > const &")):
        _lumetra.IReader_SetIncludedChannels(grey, [0, 1])
    selection = _lumetra.IReader_GetIncludedChannels(grey)
    assert selection.own() is True
    assert _lumetra.IReader_SetIncludedChannels(grey, selection) is None
    with raises_exactly(ValueError, null_message("DataProvider_ReadBlock", 2, "glm::ivec3")):
        grey.ReadBlock(None, ivec3(1, 1, 1), 0)
    with raises_exactly(TypeError, type_message("DataProvider_ReadBlock", 2, "glm::ivec3")):
        grey.ReadBlock((0, 0, 0), ivec3(1, 1, 1), 0)
    with raises_exactly(TypeError, type_message("IReader_GetSize", 1, "IReader const *")):
        _lumetra.IReader_GetSize(lumetra.Raster())
    with pytest.raises(TypeError, match="^IReader_ReadBlock expected at most 5 arguments, got 6\n"):
        _lumetra.IReader_ReadBlock(grey, ivec3(0, 0, 0), ivec3(9, 6, 1), 0, 0, 0)
    with raises_exactly(TypeError, overload_message("IReader_GetVoxelDimensions", [
            "IReader::GetVoxelDimensions()", "IReader::GetVoxelDimensions(std::string)"])):
        _lumetra.IReader_GetVoxelDimensions(grey, 5)
    unit = _lumetra.IReader_GetVoxelDimensions(grey, "um")
    assert (unit.x, unit.y, unit.z) == (0, 0, 0)
    capfd.readouterr()
    assert _lumetra.IReader_GetSampleMagnitude(grey) == 0.0
    _lumetra.DataProvider_SetSampleMagnitude(grey, 2.0)
    assert "Sampling not supported for this reader." in capfd.readouterr().out
    # A provider without a reader answers with empty values after a report; it has no block to
    # read.
    empty = lumetra.DataProvider()
    assert size_of(empty) == (0, 0, 0)
    assert "DataProvider holds no reader." in capfd.readouterr().out
    with raises_exactly(ValueError, "the DataProvider holds no reader"):
        empty.ReadBlock(ivec3(0, 0, 0), ivec3(1, 1, 1), 0)
