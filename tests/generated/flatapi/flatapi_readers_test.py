# The reader factories, the data provider and the filter factories from a ctypes host: files
# written by tifffile, Pillow, h5py and pydicom open as providers whose size, data type, channel
# and frame counts equal what those libraries read back; a missing or damaged file gives a
# provider that is not valid (and no crash); the argument rules of the factories and filters;
# a conversion of an input without voxels stops with its reason while the host lives on.
import ctypes
import os
import subprocess
import sys

import h5py
import numpy as np
import pydicom
import pytest
import tifffile
from PIL import Image

from flatapi_fixtures import write_dicom

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUME_FIXTURES = os.path.join(HERE, "..", "..", "foundation", "voxels", "volume_fixtures.py")
RNG = np.random.default_rng(11)

# The engine's data types and channel counts, as the host knows them.
UINT8, UINT16, UINT32, HALF_FLOAT, FLOAT = 0, 1, 2, 3, 4
DATA_TYPES = {np.dtype(np.uint8): UINT8, np.dtype(np.uint16): UINT16, np.dtype(np.uint32): UINT32,
              np.dtype(np.float32): FLOAT}


def null(message):
    return [("argument-null", message, None)]


def strings(host, values):
    handle = host("CSharp_new_StringList__SWIG_0", "p:")
    for value in values:
        host("CSharp_StringList_Add", "v:ps", handle, str(value).encode())
    return handle


def ivec3(host, x, y, z):
    return host("CSharp_new_ivec3", "p:iii", x, y, z)


def read_ivec3(host, handle, delete=True):
    value = tuple(host("CSharp_ivec3_%s_get" % axis, "i:p", handle) for axis in "xyz")
    if delete:
        host("CSharp_delete_ivec3", "v:p", handle)
    return value


def describe(host, provider):
    """(valid, size x y z, data type, channels, frames) of a provider through its exports."""
    valid = bool(host("CSharp_DataProvider_Valid", "u:p", provider))
    if not valid:
        return (False,)
    return (True, read_ivec3(host, host("CSharp_DataProvider_GetSize", "p:p", provider)),
            host("CSharp_DataProvider_GetDataType", "i:p", provider),
            host("CSharp_DataProvider_GetChannelsCount", "i:p", provider),
            host("CSharp_DataProvider_GetFrameCount", "i:p", provider))


def open_one(host, name, path):
    return host(name, "p:s", str(path).encode())


def open_list(host, name, files, *extra):
    lst = strings(host, files)
    signature = "p:p" + "u" * len(extra)
    provider = host(name, signature, lst, *extra)
    host("CSharp_delete_StringList", "v:p", lst)
    return provider


def delete(host, provider):
    host("CSharp_delete_DataProvider", "v:p", provider)


# --- files made by the world's libraries -----------------------------------------------------

def test_tiff_stack_opens_as_tifffile_reads_it(fresh, tmp_path):
    stack = RNG.integers(0, 65536, (5, 7, 11), dtype=np.uint16)
    file = tmp_path / "stack.tif"
    tifffile.imwrite(file, stack, imagej=True, resolution=(1 / 0.3, 1 / 0.7), metadata={"spacing": 1.9, "unit": "um", "axes": "ZYX"})
    back = tifffile.imread(file)
    provider = open_one(fresh, "CSharp_OpenTIFF", file)
    assert describe(fresh, provider) == (True, (back.shape[2], back.shape[1], back.shape[0]),
                                         DATA_TYPES[back.dtype], 1, 1)
    dims = fresh("CSharp_DataProvider_GetVoxelDimensions", "p:p", provider)
    assert [fresh("CSharp_vec3_%s_get" % a, "f:p", dims) for a in "xyz"] == pytest.approx([0.3, 0.7, 1.9], rel=1e-4)
    fresh("CSharp_delete_vec3", "v:p", dims)
    assert fresh("CSharp_DataProvider_GetBytesPerVoxel", "u:p", provider) == back.dtype.itemsize
    block = ivec3(fresh, 4, 3, 2)
    assert fresh("CSharp_DataProvider_GetDataSizeForBlock", "u:pp", provider, block) == 4 * 3 * 2 * 2
    # A block read through the provider is a raster the host owns.
    offset = ivec3(fresh, 0, 0, 0)
    raster = fresh("CSharp_DataProvider_ReadBlock", "p:pppi", provider, offset, block, 0)
    assert raster
    fresh("CSharp_delete_Raster", "v:p", raster)
    # Its reader, one more owner of it, outlives the provider.
    reader = fresh("CSharp_DataProvider_GetReader", "p:p", provider)
    delete(fresh, provider)
    again = fresh("CSharp_new_DataProvider__SWIG_2", "p:p", reader)
    assert describe(fresh, again)[1] == (11, 7, 5)
    for handle, kind in ((again, "DataProvider"), (reader, "IReaderPtr"), (block, "ivec3"), (offset, "ivec3")):
        fresh("CSharp_delete_" + kind, "v:p", handle)


def test_tiff_series_of_stacks_are_frames(fresh, tmp_path):
    files = []
    for t in range(3):
        files.append(tmp_path / ("t%d.tif" % t))
        tifffile.imwrite(files[-1], RNG.integers(0, 255, (4, 6, 9), dtype=np.uint8), photometric="minisblack")
    back = tifffile.imread(files[0])
    provider = open_list(fresh, "CSharp_OpenTIFFs", files, 1)
    assert describe(fresh, provider) == (True, (back.shape[2], back.shape[1], back.shape[0]), UINT8, 1, len(files))
    delete(fresh, provider)


@pytest.mark.parametrize("mode,dtype,channels", [("L", np.uint8, 1), ("RGB", np.uint8, 3), ("RGBA", np.uint8, 4),
                                                 ("I;16", np.uint16, 1)])
def test_png_series_opens_as_pillow_reads_it(fresh, tmp_path, mode, dtype, channels):
    files = []
    for k in range(4):
        shape = (6, 10) if channels == 1 else (6, 10, channels)
        plane = RNG.integers(0, np.iinfo(dtype).max, shape, dtype=dtype)
        files.append(tmp_path / ("plane%02d.png" % k))
        Image.fromarray(plane, mode).save(files[-1])
    back = np.asarray(Image.open(files[0]))
    assert back.shape[:2] == (6, 10)
    provider = open_list(fresh, "CSharp_OpenPNGs", files)
    assert describe(fresh, provider) == (True, (back.shape[1], back.shape[0], len(files)), DATA_TYPES[np.dtype(dtype)],
                                         channels, 1)
    delete(fresh, provider)


@pytest.mark.parametrize("mode,channels", [("L", 1), ("RGB", 3)])
def test_jpeg_series_opens_as_pillow_reads_it(fresh, tmp_path, mode, channels):
    files = []
    for k in range(3):
        shape = (9, 14) if channels == 1 else (9, 14, 3)
        files.append(tmp_path / ("plane%02d.jpg" % k))
        Image.fromarray(RNG.integers(0, 255, shape, dtype=np.uint8), mode).save(files[-1], quality=95)
    with Image.open(files[0]) as image:
        width, height, bands = image.width, image.height, len(image.getbands())
    provider = open_list(fresh, "CSharp_OpenJPEGs", files)
    assert describe(fresh, provider) == (True, (width, height, len(files)), UINT8, bands, 1)
    delete(fresh, provider)


def test_imaris_file_opens_as_h5py_reads_it(fresh, tmp_path):
    file = tmp_path / "volume.ims"
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", str(file), "20", "12", "10", "2", "2", "uint16", "3"],
                   check=True)
    with h5py.File(file, "r") as f:
        data = f["DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data"]
        shape, dtype = data.shape, data.dtype
        frames = len([k for k in f["DataSet/ResolutionLevel 0"] if k.startswith("TimePoint ")])
        channels = len([k for k in f["DataSet/ResolutionLevel 0/TimePoint 0"] if k.startswith("Channel ")])
    provider = open_one(fresh, "CSharp_OpenHDF5", file)
    assert describe(fresh, provider) == (True, (shape[2], shape[1], shape[0]), DATA_TYPES[dtype], channels, frames)
    assert fresh("CSharp_DataProvider_GetResolutionLayersCount", "i:p", provider) == 2
    assert fresh("CSharp_DataProvider_GetNativeHDF5Reader", "p:p", provider)
    names = fresh("CSharp_DataProvider_GetChannelNames", "p:p", provider)
    assert [fresh.text(fresh("CSharp_StringList_getitem", "p:pi", names, i))
            for i in range(fresh("CSharp_StringList_size", "u:p", names))] == ["Channel 1: dye0", "Channel 2: dye1"]
    fresh("CSharp_delete_StringList", "v:p", names)
    delete(fresh, provider)


def test_dicom_series_opens_as_pydicom_reads_it(fresh, tmp_path):
    files = []
    for k in range(4):
        files.append(tmp_path / ("slice%d.dcm" % k))
        write_dicom(files[-1], RNG.integers(0, 4000, (8, 12), dtype=np.uint16), k + 1)
    back = pydicom.dcmread(files[0])
    provider = open_list(fresh, "CSharp_OpenDICOMs", files)
    assert describe(fresh, provider) == (True, (back.Columns, back.Rows, len(files)),
                                         DATA_TYPES[back.pixel_array.dtype], back.SamplesPerPixel, 1)
    delete(fresh, provider)


# --- sources that do not open --------------------------------------------------------------

ONE_FILE = ["CSharp_OpenTIFF", "CSharp_OpenHDF5", "CSharp_OpenCZI", "CSharp_OpenLIF", "CSharp_OpenNd2",
            "CSharp_OpenOlympus"]
FILE_LISTS = ["CSharp_OpenPNGs", "CSharp_OpenJPEGs", "CSharp_OpenDICOMs"]


@pytest.mark.parametrize("name", ONE_FILE + FILE_LISTS + ["CSharp_OpenTIFFs"])
@pytest.mark.parametrize("content", [None, b"", b"II*\0\x08\0\0\0garbage" * 3, bytes(range(256)) * 4])
def test_a_source_that_does_not_open_gives_a_provider_that_is_not_valid(fresh, tmp_path, name, content):
    file = tmp_path / "source.bin"
    if content is not None:
        file.write_bytes(content)
    if name in ONE_FILE:
        provider = open_one(fresh, name, file)
    else:
        provider = open_list(fresh, name, [file], *([0] if name == "CSharp_OpenTIFFs" else []))
    assert provider, "the host always receives a provider"
    assert describe(fresh, provider) == (False,)
    # A provider without a reader answers as an empty one.
    size = read_ivec3(fresh, fresh("CSharp_DataProvider_GetSize", "p:p", provider))
    assert size == (0, 0, 0)
    delete(fresh, provider)
    fresh.take()


def test_factory_arguments_are_checked(fresh):
    for name in ONE_FILE:
        assert fresh(name, "p:s", None) is None
        assert fresh.take() == null("null string"), name
    for name in FILE_LISTS:
        assert fresh(name, "p:p", None) is None
        assert fresh.take() == null("Attempt to dereference null std::vector< std::string >"), name
    assert fresh("CSharp_OpenTIFFs", "p:pu", None, 1) is None
    assert fresh.take() == null("Attempt to dereference null std::vector< std::string >")
    assert fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", None, 1, 0, 1) is None
    assert fresh.take() == null("glm::ivec3 const & type is null")


def test_empty_reader_forms(fresh):
    size = ivec3(fresh, 5, 4, 3)
    full = fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", size, 2, FLOAT, 1)
    short = fresh("CSharp_OpenEmptyReader__SWIG_2", "p:pii", size, 2, FLOAT)
    three = fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", size, 2, FLOAT, 3)
    assert describe(fresh, full) == describe(fresh, short) == (True, (5, 4, 3), FLOAT, 2, 1)
    assert describe(fresh, three) == (True, (5, 4, 3), FLOAT, 2, 3)
    default = fresh("CSharp_OpenEmptyReader__SWIG_0", "p:")
    assert fresh("CSharp_DataProvider_Valid", "u:p", default) == 1
    for provider in (full, short, three, default):
        delete(fresh, provider)
    fresh("CSharp_delete_ivec3", "v:p", size)


# --- filters -------------------------------------------------------------------------------

def test_filter_factories(fresh):
    size = ivec3(fresh, 4, 3, 2)
    a = fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", size, 1, UINT16, 1)
    b = fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", size, 1, UINT16, 1)
    c = fresh("CSharp_OpenEmptyReader__SWIG_1", "p:piii", size, 1, UINT16, 1)
    made = []
    for name, arguments, channels in (("CSharp_Combine2", [a, b], 2), ("CSharp_Combine3", [a, b, c], 3),
                                      ("CSharp_Combine4", [a, b, c, a], 4)):
        provider = fresh(name, "p:" + "p" * len(arguments), *arguments)
        assert describe(fresh, provider) == (True, (4, 3, 2), UINT16, channels, 1), name
        made.append(provider)
    for name, data_type in (("CSharp_ConvertTo8Bit", UINT8), ("CSharp_ConvertTo16Bit", UINT16),
                            ("CSharp_ConvertToFloat", FLOAT), ("CSharp_Invert", UINT16)):
        provider = fresh(name, "p:p", a)
        assert describe(fresh, provider) == (True, (4, 3, 2), data_type, 1, 1), name
        made.append(provider)
    pair = made[0]
    second = fresh("CSharp_ExtractChannel", "p:pi", pair, 1)
    assert describe(fresh, second) == (True, (4, 3, 2), UINT16, 1, 1)
    made.append(second)
    linear = fresh("CSharp_ApplyTransform", "p:pff", a, 2.0, 1.0)
    assert describe(fresh, linear)[0]
    made.append(linear)
    for provider in made + [a, b, c]:
        delete(fresh, provider)
    fresh("CSharp_delete_ivec3", "v:p", size)


def test_filter_factory_nulls_are_checked_left_to_right(fresh):
    a = fresh("CSharp_OpenEmptyReader__SWIG_0", "p:")
    message = null("Attempt to dereference null DataProvider")
    for name, arguments in (("CSharp_Combine2", [a, None]), ("CSharp_Combine3", [a, None, a]),
                            ("CSharp_Combine3", [None, None, None]), ("CSharp_Combine4", [a, a, a, None]),
                            ("CSharp_ConvertTo8Bit", [None]), ("CSharp_ConvertTo16Bit", [None]),
                            ("CSharp_ConvertToFloat", [None]), ("CSharp_Invert", [None])):
        assert fresh(name, "p:" + "p" * len(arguments), *arguments) is None, name
        assert fresh.take() == message, name
    assert fresh("CSharp_ExtractChannel", "p:pi", None, 0) is None
    assert fresh.take() == message
    assert fresh("CSharp_ApplyTransform", "p:pff", None, 1.0, 0.0) is None
    assert fresh.take() == message
    delete(fresh, a)


def test_reader_rows_reach_the_reader_itself(fresh):
    size = ivec3(fresh, 6, 5, 4)
    reader = fresh("CSharp_new_EmptyReader__SWIG_1", "p:piii", size, 3, UINT8, 2)
    assert read_ivec3(fresh, fresh("CSharp_EmptyReader_GetSize", "p:p", reader)) == (6, 5, 4)
    assert fresh("CSharp_EmptyReader_GetChannelsCount", "i:p", reader) == 3
    assert fresh("CSharp_EmptyReader_GetFrameCount", "i:p", reader) == 2
    assert fresh("CSharp_EmptyReader_GetDataType", "i:p", reader) == UINT8
    # The upcast is the same object seen as its interface: deleting it as an IReader is enough.
    base = fresh("CSharp_EmptyReader_SWIGUpcast", "p:p", reader)
    assert base
    fresh("CSharp_delete_IReader", "v:p", base)
    # Reads take their offset and size by value.
    reader = fresh("CSharp_new_EmptyReader__SWIG_1", "p:piii", size, 1, UINT8, 1)
    assert fresh("CSharp_EmptyReader_ReadBlock", "p:pppi", reader, None, size, 0) is None
    assert fresh.take() == null("Attempt to dereference null glm::ivec3")
    fresh("CSharp_delete_EmptyReader", "v:p", reader)
    fresh("CSharp_delete_ivec3", "v:p", size)


# --- conversion ----------------------------------------------------------------------------

def test_a_conversion_of_an_input_without_voxels_stops_with_its_reason(fresh):
    driver = fresh("CSharp_new_ConversionDriver__SWIG_0", "p:")
    empty = fresh("CSharp_OpenEmptyReader__SWIG_0", "p:")
    project = fresh("CSharp_new_Project__SWIG_0", "p:")
    fresh("CSharp_ConversionDriver_SetInput", "v:pp", driver, empty)
    fresh("CSharp_ConversionDriver_SetOutput", "v:pp", driver, project)
    fresh("CSharp_ConversionDriver_Start", "v:p", driver)
    reports = fresh.take()
    assert len(reports) == 1 and reports[0][0] == "application"
    assert reports[0][1].startswith("the conversion stopped: ") and "no voxels" in reports[0][1]
    # Polling the stopped run's progress tells the reason again.
    fresh("CSharp_ConversionDriver_GetPercentage", "f:p", driver)
    assert fresh.take() == reports
    # The host is alive and the driver answers.
    assert fresh("CSharp_ConversionDriver_GetMaxBlockSize", "u:p", driver) == 0x4000000
    assert fresh("CSharp_ConversionDriver_SetInput", "v:pp", driver, None) is None
    assert fresh.take() == null("Attempt to dereference null DataProvider")
    assert fresh("CSharp_ConversionDriver_SetOutput", "v:pp", driver, None) is None
    assert fresh.take() == null("Attempt to dereference null ProjectIO::Project")
    for handle, kind in ((driver, "ConversionDriver"), (empty, "DataProvider"), (project, "Project")):
        fresh("CSharp_delete_" + kind, "v:p", handle)


def test_conversion_memory_figures(fresh):
    driver = fresh("CSharp_new_ConversionDriver__SWIG_0", "p:")
    # Without an input the driver needs nothing and keeps no limit.
    fresh("CSharp_ConversionDriver_SetRAMLimit", "v:pu", driver, 123456789)
    assert fresh("CSharp_ConversionDriver_GetRAMLimit", "u:p", driver) == 0
    assert fresh("CSharp_ConversionDriver_GetMinimalNeededRAM", "u:p", driver) == 0
    assert fresh("CSharp_ConversionDriver_GetFreeRAM", "u:p", driver) > 0
    assert fresh("CSharp_ConversionDriver_GetElapsedTime", "f:p", driver) >= 0
    assert fresh("CSharp_ConversionDriver_GetRemainingTime", "f:p", driver) >= 0
    fresh("CSharp_delete_ConversionDriver", "v:p", driver)
