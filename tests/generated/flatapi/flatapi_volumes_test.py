# Readers and the global functions from FillTable to InitSkimage from a ctypes host: an Imaris
# file written with h5py read through the HDF5 reader's exports and, after the upcast, through
# the reader interface's (the same answers, called virtually), its blocks at both resolution
# levels and per channel equal to what h5py reads; numpy arrays of this host's interpreter
# turned into rasters and back; data-type names, the onion colour table, the time stamp in UTC;
# the script path that InitSkimage adds to this interpreter; the null reports of the rows.
import ctypes
import datetime
import os
import re
import subprocess
import sys

import h5py
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUME_FIXTURES = os.path.join(HERE, "..", "..", "foundation", "voxels", "volume_fixtures.py")
NULL = None
UINT16 = 1


def null(message):
    return [("argument-null", message, None)]


def ivec3(host, x, y, z):
    return host("CSharp_new_ivec3", "p:iii", x, y, z)


def take_ivec3(host, handle):
    value = tuple(host("CSharp_ivec3_%s_get" % axis, "i:p", handle) for axis in "xyz")
    host("CSharp_delete_ivec3", "v:p", handle)
    return value


def take_vec3(host, handle):
    value = tuple(host("CSharp_vec3_%s_get" % axis, "f:p", handle) for axis in "xyz")
    host("CSharp_delete_vec3", "v:p", handle)
    return value


def take_raster(host, raster, dtype, channels=1):
    """The voxels of a host-owned raster as a (z, y, x) array, read scan line by scan line at the
    addresses the raster gives."""
    x, y, z = take_ivec3(host, host("CSharp_Raster_GetSize", "p:p", raster))
    line = x * channels * np.dtype(dtype).itemsize
    planes = np.empty((z, y, x * channels), dtype=dtype)
    for k in range(z):
        for j in range(y):
            address = host("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, j, k)
            planes[k, j] = np.frombuffer(ctypes.string_at(address, line), dtype=dtype)
    host("CSharp_delete_Raster", "v:p", raster)
    return planes


@pytest.fixture(scope="module")
def ims(tmp_path_factory):
    file = tmp_path_factory.mktemp("ims") / "volume.ims"
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", str(file), "20", "12", "10", "2", "2", "uint16", "2"],
                   check=True)
    with h5py.File(file, "r") as f:
        data = {(r, t, c): f["DataSet/ResolutionLevel %d/TimePoint %d/Channel %d/Data" % (r, t, c)][()]
                for r in range(2) for t in range(2) for c in range(2)}
    return file, data


def test_the_hdf5_reader_and_its_reader_interface_read_what_h5py_reads(fresh, ims):
    file, data = ims
    reader = fresh("CSharp_new_HDF5Reader", "p:")
    fresh("CSharp_HDF5Reader_OpenFile", "v:ps", reader, str(file).encode())
    base = fresh("CSharp_HDF5Reader_SWIGUpcast", "p:p", reader)
    shape = data[(0, 0, 0)].shape
    for prefix, handle in (("CSharp_HDF5Reader_", reader), ("CSharp_IReader_", base)):
        size = "GetVoxelDimensions" if prefix.startswith("CSharp_HDF5") else "GetVoxelDimensions__SWIG_0"
        assert take_ivec3(fresh, fresh(prefix + "GetSize", "p:p", handle)) == (shape[2], shape[1], shape[0])
        assert fresh(prefix + "GetDataType", "i:p", handle) == UINT16
        assert fresh(prefix + "GetChannelsCount", "i:p", handle) == 2
        assert fresh(prefix + "GetFrameCount", "i:p", handle) == 2
        assert fresh(prefix + "GetResolutionLayersCount", "i:p", handle) == 2
        assert fresh(prefix + "HasSupportOfArbitraryReads", "u:p", handle)
        assert fresh(prefix + "GetNativeHDF5Reader", "p:p", handle) == reader
        # The fixture's extents: 0.5, 1.0 and 1.5 units a voxel along x, y and z.
        assert take_vec3(fresh, fresh(prefix + size, "p:p", handle)) == pytest.approx((0.5, 1.0, 1.5))
        names = fresh(prefix + "GetChannelNames", "p:p", handle)
        assert [fresh.text(fresh("CSharp_StringList_getitem", "p:pi", names, i))
                for i in range(fresh("CSharp_StringList_size", "i:p", names))] == \
            ["Channel 1: dye0", "Channel 2: dye1"]
        fresh("CSharp_delete_StringList", "v:p", names)
    # "um" in the file: the micro sign in the host's single-byte (ANSI) text.
    assert fresh.text(fresh("CSharp_HDF5Reader_GetUnits", "p:p", reader)).encode("utf-8", "surrogateescape") == b"\xb5m"

    # Blocks: the whole first level's second frame, a corner of the second level, one channel.
    offset, whole = ivec3(fresh, 0, 0, 0), ivec3(fresh, shape[2], shape[1], shape[0])
    one = fresh("CSharp_new_IntList__SWIG_0", "p:")
    fresh("CSharp_IntList_Add", "v:pi", one, 0)
    fresh("CSharp_IReader_SetIncludedChannels", "v:pp", base, one)
    included = fresh("CSharp_IReader_GetIncludedChannels", "p:p", base)
    assert [fresh("CSharp_IntList_getitem", "i:pi", included, i)
            for i in range(fresh("CSharp_IntList_size", "i:p", included))] == [0]
    fresh("CSharp_delete_IntList", "v:p", included)
    fresh("CSharp_delete_IntList", "v:p", one)
    np.testing.assert_array_equal(
        take_raster(fresh, fresh("CSharp_IReader_ReadBlock__SWIG_0", "p:pppi", base, offset, whole, 1), np.uint16),
        data[(0, 1, 0)])
    small = data[(1, 0, 0)].shape
    corner = ivec3(fresh, small[2] - 4, small[1] - 3, 0)
    part = ivec3(fresh, 4, 3, small[0])
    np.testing.assert_array_equal(
        take_raster(fresh, fresh("CSharp_HDF5Reader_ReadBlock__SWIG_1", "p:pppii", reader, corner, part, 0, 1),
                    np.uint16),
        data[(1, 0, 0)][:, small[1] - 3:, small[2] - 4:])
    np.testing.assert_array_equal(
        take_raster(fresh, fresh("CSharp_HDF5Reader_ReadBlockOfChannel", "p:pppiii", reader, offset, whole, 1, 1, 0),
                    np.uint16),
        data[(0, 1, 1)])
    # The HDF5 reader does not sample: the interface's own answer (0, asserted in the log).
    fresh("CSharp_IReader_SetSampleMagnitude", "v:pf", base, 2.5)
    assert fresh("CSharp_IReader_GetSampleMagnitude", "f:p", base) == 0
    # The fixture's one point set, and no filaments.
    counts = fresh("CSharp_HDF5Reader_GetCounts", "p:p", reader)
    assert fresh("CSharp_CountVector_size", "i:p", counts) == 1
    fresh("CSharp_delete_CountVector", "v:p", counts)
    graph = fresh("CSharp_HDF5Reader_GetSWCGraph", "p:p", reader)
    assert graph
    fresh("CSharp_delete_Graph", "v:p", graph)
    for handle in (offset, whole, corner, part):
        fresh("CSharp_delete_ivec3", "v:p", handle)

    # Null arguments: reported by type, nothing read.
    assert fresh("CSharp_IReader_GetVoxelDimensions__SWIG_1", "p:ps", base, NULL) is None
    assert fresh.take() == null("null string")
    assert fresh("CSharp_IReader_ReadBlock__SWIG_0", "p:pppi", base, NULL, NULL, 0) is None
    assert fresh.take() == null("Attempt to dereference null glm::ivec3")
    assert fresh("CSharp_IReader_GetDataSizeForBlock", "u:pp", base, NULL) == 0
    assert fresh.take() == null("Attempt to dereference null glm::ivec3")
    fresh("CSharp_IReader_SetIncludedChannels", "v:pp", base, NULL)
    assert fresh.take() == null("std::vector< int > const & type is null")
    fresh("CSharp_delete_HDF5Reader", "v:p", reader)


def test_numpy_arrays_of_the_host_become_rasters_and_back(fresh):
    rng = np.random.default_rng(5)
    pythonapi = ctypes.pythonapi
    pythonapi.Py_DecRef.argtypes = [ctypes.c_void_p]
    for array in (rng.integers(0, 65535, (3, 4, 6), dtype=np.uint16),
                  rng.integers(0, 255, (2, 5, 3, 3), dtype=np.uint8),
                  rng.random((2, 2, 4), dtype=np.float32)):
        raster = fresh("CSharp_GetRasterFromNumpyArray", "p:p", id(array))
        assert fresh("CSharp_Raster_Valid", "u:p", raster)
        for name, signature, arguments in (("CSharp_GetRasterAsNumpyArray__SWIG_1", "p:p", [raster]),
                                           ("CSharp_GetRasterAsNumpyArray__SWIG_0", "p:pu", [raster, 1])):
            address = fresh(name, signature, *arguments)
            back = ctypes.cast(address, ctypes.py_object).value
            expected = array if array.ndim == 4 else array[..., np.newaxis]
            assert back.shape == expected.shape and back.dtype == expected.dtype, name
            np.testing.assert_array_equal(back, expected)
            del back
            pythonapi.Py_DecRef(address)
        # Without the channel axis: the array's own shape.
        if array.ndim == 3:
            address = fresh("CSharp_GetRasterAsNumpyArray__SWIG_0", "p:pu", raster, 0)
            np.testing.assert_array_equal(ctypes.cast(address, ctypes.py_object).value, array)
            pythonapi.Py_DecRef(address)
        fresh("CSharp_delete_Raster", "v:p", raster)
    assert fresh("CSharp_GetRasterAsNumpyArray__SWIG_1", "p:p", NULL) is None
    assert fresh.take() == null("Raster const & type is null")


def test_init_skimage_adds_the_script_folder_to_this_interpreter(fresh):
    before = list(sys.path)
    fresh("CSharp_InitSkimage", "v:")
    assert sys.path[:-1] == before
    assert os.path.isabs(sys.path[-1]) and os.path.basename(sys.path[-1]) == "python"
    sys.path[:] = before


@pytest.mark.parametrize("value,name", [(0, "8-Bit"), (1, "16-Bit"), (2, "32-Bit"), (3, "Half-Float"), (4, "Float"),
                                        (5, ""), (-1, "")])
def test_data_type_names(fresh, value, name):
    assert fresh.text(fresh("CSharp_GetDataTypeAsString", "p:i", value)) == name


def test_the_onion_colour_table_round_trips(fresh):
    names = [fresh.text(fresh("CSharp_GetOnionColorName", "p:i", i)) for i in range(10)]
    assert names[0] == "Red" and names[6] == "Violet" and names[7:] == ["Eraser", "Unknown", ""]
    for i, name in enumerate(names[:9]):
        assert fresh("CSharp_GetOnionColorByName", "i:s", name.encode()) == i
    seen = set()
    for i in range(7):
        value = fresh("CSharp_GetOnionColorValue", "p:i", i)
        assert fresh("CSharp_GetOnionColorByValue", "i:p", value) == i
        seen.add(take_ivec3(fresh, value))
    assert len(seen) == 7
    black = ivec3(fresh, 1, 2, 3)
    assert fresh("CSharp_GetOnionColorByValue", "i:p", black) == 8
    fresh("CSharp_delete_ivec3", "v:p", black)
    assert fresh("CSharp_GetOnionColorByName", "i:s", b"Mauve") == 8
    assert fresh("CSharp_GetOnionColorByValue", "i:p", NULL) == 0
    assert fresh.take() == null("glm::ivec3 const & type is null")
    assert fresh("CSharp_GetOnionPointRadius", "f:") > 0


def test_the_time_stamp_is_utc(fresh):
    text = fresh.text(fresh("CSharp_GetCurrentTimestamp", "p:"))
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text)
    stamp = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    # The same hour as this host's UTC clock (an hour's slack: no timing is measured).
    assert abs((datetime.datetime.now(datetime.timezone.utc) - stamp).total_seconds()) < 3600


def test_tables_factories_and_null_reports(fresh):
    for name in ("CSharp_GetOldPalettes", "CSharp_GetPalettes", "CSharp_GetPaletteRaster"):
        first = fresh(name, "p:")
        assert first and fresh(name, "p:") == first, name
    for name in ("CSharp_GetCombinedDataProvider", "CSharp_GetProjectExtractorDataProvider"):
        provider = fresh(name, "p:p", NULL)
        assert provider and not fresh("CSharp_DataProvider_Valid", "u:p", provider), name
        fresh("CSharp_delete_DataProvider", "v:p", provider)
    cases = [
        ("CSharp_GetBossDBDataProvider", "p:ssspp", [b"c", NULL, NULL, NULL, NULL], "null string"),
        ("CSharp_GetBossDBDataProvider", "p:ssspp", [b"c", b"e", b"ch", NULL, NULL],
         "Attempt to dereference null glm::ivec3"),
        ("CSharp_FillTable__SWIG_0", "v:ipiipii", [8, NULL, 0, 1, NULL, 1, 1],
         "std::map< glm::ivec3,int,comparator > & type is null"),
        ("CSharp_FillTable__SWIG_1", "v:ipiipi", [8, NULL, 0, 1, NULL, 1],
         "std::map< int,glm::ivec4,std::less< int > > & type is null"),
        ("CSharp_GenerateKey", "p:pp", [NULL, NULL], "Attempt to dereference null fs::path"),
        ("CSharp_IMemoryReserverImpl_Reset", "v:ppp", [NULL, NULL, NULL],
         "Attempt to dereference null IMemoryReserverImpl"),
        ("CSharp_IStateProcessor_UpdateState", "v:ppp", [NULL, NULL, NULL], "Attempt to dereference null IStateProcessor"),
    ]
    for name, signature, arguments, message in cases:
        assert not fresh(name, signature, *arguments), name
        assert fresh.take() == null(message), name
