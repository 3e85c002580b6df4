# The module itself: import, constants, the pointer objects that carry engine objects, class
# registration and the shape of its method table.
import gc
import importlib
import re
import subprocess
import sys

import pytest

import _lumetra
import lumetra
from conftest import raises_exactly

CONSTANTS = {
    # DICOM value representations.
    "TYPE_AE": 0, "TYPE_AS": 1, "TYPE_AT": 2, "TYPE_CS": 3, "TYPE_DA": 4, "TYPE_DS": 5,
    "TYPE_DT": 6, "TYPE_FL": 7, "TYPE_FD": 8, "TYPE_IS": 9, "TYPE_LO": 10, "TYPE_LT": 11,
    "TYPE_OB": 12, "TYPE_OW": 13, "TYPE_OF": 14, "TYPE_PN": 15, "TYPE_SH": 16, "TYPE_SL": 17,
    "TYPE_SQ": 18, "TYPE_SS": 19, "TYPE_ST": 20, "TYPE_TM": 21, "TYPE_UI": 22, "TYPE_UL": 23,
    "TYPE_US": 24, "TYPE_UT": 25, "TYPE_UN": 26, "TYPE_Implicit": 27,
    # Kinds of image files and series.
    "DirectoryDescription_Invalid": 0, "DirectoryDescription_Imaris": 1,
    "DirectoryDescription_DICOM": 2, "DirectoryDescription_TIFF": 3,
    "DirectoryDescription_PNG": 4, "DirectoryDescription_JPEG": 5,
    "DirectoryDescription_BMP": 6, "DirectoryDescription_VSI": 7,
    "DirectoryDescription_OIR": 8, "DirectoryDescription_ND2": 9,
    "DirectoryDescription_CZI": 10, "DirectoryDescription_LIF": 11,
    "DirectoryDescription_Null": 12,
    # Library entries.
    "LibraryEntry_NOT_SIGNED": 0, "LibraryEntry_SIGNED": 1, "LibraryEntry_UNKNOWN": 2,
    "LibraryEntry_DENSE": 0, "LibraryEntry_SPARSE": 1,
    "MAX_KEY": 1024,
    "UINT8": 0, "UINT16": 1, "UINT32": 2, "HALF_FLOAT": 3, "FLOAT": 4,
    "SingleChannel": 1, "TwoChannels": 2, "ThreeChannels": 3, "FourChannels": 4,
    # Block file.
    "IO_VERSION": 2, "IO_VERSION_MASK": 0xFFFF, "IO_FLAGS_MASK": 0x7FFF0000,
    "IO_SIGNED": 0x10000, "HAS_EMBEDDED_VXM": 0x20000, "HAS_FULL_HASH": 0x40000,
    "IO_SELF_SIGNED": 0x80000, "IO_INDEX_TABLE_DONE": 1480871497, "IO_MAGIC_INT": 1718646902,
    "PS_INVALID": 0, "PS_PROJECTFILE_WAS_CREATED_BY_NEWER_VERSION_OF_VOXARIA": 1,
    "PS_CONVERSION_WAS_INTERRUPTED": 2, "PS_CONVERTING": 3, "PS_CONVERSION_DONE": 4,
    "PS_VALID": 5,
    "Raster_R8": 0, "Raster_R16": 1, "Raster_R32": 2, "Raster_RG8": 3, "Raster_RG16": 4,
    "Raster_RG32": 5, "Raster_RGB8": 6, "Raster_RGB16": 7, "Raster_RGB32": 8,
    "Raster_RGBA8": 9, "Raster_RGBA16": 10, "Raster_RGBA32": 11, "Raster_RF": 12,
    "Raster_RGF": 13, "Raster_RGBF": 14, "Raster_RGBAF": 15, "Raster_RHF": 16,
    "Raster_RGHF": 17, "Raster_RGBHF": 18, "Raster_RGBAHF": 19,
    "IFile_FILE_READ": 0, "IFile_FILE_WRITE": 1, "IFile_FILE_APPEND": 2,
    "IFile_FILE_APPEND_PLUS": 3, "IFile_FILE_READ_UPDATE": 4, "IFile_FILE_WRITE_UPDATE": 5,
    "IFile_FILE_APPEND_UPDATE": 6,
    "Location_Resources": 0, "Location_RoamingAppData": 1, "Location_LocalAppData": 2,
    "Location_UserPictures": 3, "Location_UserVideos": 4, "Location_ProgramData": 5,
    "Location_ProgramFiles": 6, "Location_Documents": 7, "Location_Temp": 8,
    "Location_WorkingDir": 9, "Location_UserMusic": 10,
    "SHARED_PTR_DISOWN": 0,
}


def test_every_constant_has_its_value():
    assert len(CONSTANTS) == 110
    module_ints = {name: value for name, value in vars(_lumetra).items()
                   if isinstance(value, int) and not name.startswith("_")}
    assert module_ints == CONSTANTS


def test_a_second_import_gives_the_same_module():
    again = importlib.import_module("_lumetra")
    assert again is _lumetra
    assert importlib.import_module("lumetra") is lumetra
    # The shadow module's classes stay registered: results come back as their instances.
    assert isinstance(lumetra.path("a").parent_path(), lumetra.path)


def test_a_fresh_import_after_removal_works():
    # Python keeps the extension's initialised module: removing it from sys.modules and
    # importing again hands back a working module without initialising the runtime twice.
    script = ("import sys, _lumetra as first\n"
              "del sys.modules['_lumetra']\n"
              "import _lumetra as second\n"
              "import lumetra\n"
              "print(second.UINT16, lumetra.path('a/b').parent_path().string(), repr(second.new_vec2(1, 2)).startswith('<Swig Object of type'))\n")
    output = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert output == "1 a True\n"


def test_the_extension_is_separate_from_the_engine_library():
    assert _lumetra.__file__.endswith(".so")
    assert "_lumetra" in _lumetra.__file__


def test_pointer_object_methods():
    pointer = _lumetra.new_vec3(1, 2, 3)
    assert type(pointer).__name__ == "SwigPyObject"
    assert pointer.own() is True
    pointer.disown()
    assert pointer.own() is False
    pointer.acquire()
    assert pointer.own() is True
    assert pointer.own(0) is True
    assert pointer.own() is False
    assert pointer.own(1) is False
    assert pointer.next() is None
    other = _lumetra.new_vec3(4, 5, 6)
    assert pointer.append(other) is None
    assert pointer.next() is other
    assert pointer != other
    with raises_exactly(TypeError, "Attempt to append a non SwigPyObject"):
        pointer.append(5)


def test_pointer_object_text_form_equality_and_address():
    v = lumetra.vec3(1, 2, 3)
    address = int(v.this)
    assert repr(v.this) == "<Swig Object of type 'glm::tvec3< float,glm::highp > *' at 0x%x>" % address
    alias = lumetra.PathList([lumetra.path("a")])
    first, again = alias[0], alias[0]
    assert first.this == again.this and first.this is not again.this
    assert int(first.this) == int(again.this)
    assert (v.this == 5) is False
    _lumetra.delete_vec3(v)
    assert repr(v.this) == "<Swig Object of type 'glm::tvec3< float,glm::highp > *' at 0x0>"


def test_appending_cannot_make_cycles_or_unbounded_chains():
    first = _lumetra.new_vec3(0, 0, 0)
    second = _lumetra.new_vec3(0, 0, 0)
    first.append(second)
    with raises_exactly(ValueError, "the object is already in this chain"):
        first.append(first)
    with raises_exactly(ValueError, "the object is already in this chain"):
        first.append(second)
    with raises_exactly(ValueError, "appending the object would make the chain a cycle"):
        second.append(first)
    head = _lumetra.new_vec3(0, 0, 0)
    with pytest.raises(ValueError, match="a chain holds at most"):
        for _ in range(1000):
            head.append(_lumetra.new_vec3(0, 0, 0))
    assert repr(head).count("Swig Object") <= 64


def test_swiginit_attaches_and_reports_a_failed_append():
    class Holder:
        pass

    holder = Holder()
    assert _lumetra.vec3_swiginit(holder, _lumetra.new_vec3(1, 2, 3)) is None
    assert _lumetra.vec3_x_get(holder) == 1.0
    # A second pointer object is appended to the first.
    assert _lumetra.vec3_swiginit(holder, _lumetra.new_vec3(4, 5, 6)) is None
    assert holder.this.next() is not None
    with raises_exactly(TypeError, "Attempt to append a non SwigPyObject"):
        _lumetra.vec3_swiginit(holder, 5)
    with pytest.raises(AttributeError):
        _lumetra.vec3_swiginit(5, _lumetra.new_vec3(1, 2, 3))
    with raises_exactly(TypeError, "swiginit expected 2 arguments, got 1"):
        _lumetra.vec3_swiginit(holder)
    # Registration takes its one argument directly: the interpreter checks the count.
    with pytest.raises(TypeError, match="takes exactly one argument"):
        _lumetra.vec3_swigregister(lumetra.vec3, lumetra.vec3)


def test_every_value_handed_out_has_its_destructor(tmp_path):
    # Values of types without a class (the lists' allocators, the channel selection, matrices)
    # are deleted when Python drops them: no "memory leak" report, whatever is dropped.
    script = """
import lumetra, numpy, tifffile
for make in (lumetra.ByteList, lumetra.StringList, lumetra.PathList, lumetra.Vec4List, lumetra.VolumeLibraryList,
             lumetra.StringIntMap, lumetra.StringIntPairMap):
    a = make().get_allocator()
    print(repr(a))
    del a
tifffile.imwrite(%r, numpy.zeros((2, 3, 4), numpy.uint8))
source = lumetra.OpenTIFF(%r)
selection = source.GetIncludedChannels()
source.SetIncludedChannels(selection)
del selection, source
""" % (str(tmp_path / "a.tif"), str(tmp_path / "a.tif"))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    assert re.fullmatch(r"<Swig Object of type 'std::allocator< unsigned char > \*' at 0x[0-9a-f]+>", lines[0])
    assert "memory leak" not in result.stdout + result.stderr


def test_functions_and_methods_carry_their_signatures():
    assert lumetra.OpenTIFF.__doc__ == "OpenTIFF(PathLike path) -> DataProvider"
    assert lumetra.OpenTIFFs.__doc__ == "OpenTIFFs(StringList paths, bool frames) -> DataProvider"
    assert lumetra.DataProvider.ReadBlock.__doc__.startswith(
        "ReadBlock(DataProvider self, ivec3 offset, ivec3 size, int frame) -> Raster")
    assert lumetra.OpenProject.__doc__ == "OpenProject(path p) -> Project"
    assert lumetra.Raster.GetSize.__doc__ == "GetSize(Raster self) -> ivec3"


def test_rows_follow_the_naming_rules():
    rows = [name for name in dir(_lumetra)
            if callable(getattr(_lumetra, name)) and not name.startswith("_")]
    classes = ["SwigPyIterator", "path", "ivec2", "ivec3", "vec2", "vec3", "vec4", "LibraryEntry",
               "VolumeLibrary", "VolumeLibraryList", "Vec4List", "ByteList", "StringList", "PathList", "IntPair",
               "StringIntMap", "StringIntPairMap", "IReaderPtr", "Raster", "MemoryReservation",
               "DataProvider", "DICOMFileInfo", "DICOMReader", "HDF5Reader", "JPEGReader", "OlympusReader",
               "PNGReader", "TIFFReader", "LinearTransform", "ConvertorTo8Bit", "ConverterTo16Bit", "ConverterToFloat",
               "ChannelCombiner2", "ChannelCombiner3", "ChannelCombiner4", "ChannelExtracter", "ColorInverse",
               "Project", "DBAccessor", "ConversionDriver", "comparator", "DirectoryDescription", "FileHandle",
               "Location", "FileSystem"]
    for name in classes:
        assert name + "_swigregister" in rows
    for name in classes[1:]:
        assert name + "_swiginit" in rows
    # The Olympus reader's twelve rows, and the HDF5 reader's filament graph.
    olympus = {"new_OlympusReader", "delete_OlympusReader", "OlympusReader_swigregister"} | {
        "OlympusReader_" + member for member in (
            "OpenFile", "ReadBlock", "GetSize", "GetFrameCount", "GetDataType", "GetChannelsCount",
            "HasSupportOfArbitraryReads", "GetChannelNames", "SetIncludedChannels")}
    assert len(olympus) == 12 and olympus <= set(rows)
    assert "HDF5Reader_GetSWCGraph" in rows
    # Classes that scripts cannot construct register without an initialiser.
    for name in ("IReader", "Operator", "IFile", "MemoryReserver"):
        assert name + "_swigregister" in rows and name + "_swiginit" not in rows
    # Field setters are the only rows whose object may be None; every row ending in "_set"
    # must therefore be one, with its getter beside it.
    for row in rows:
        if row.endswith("_set"):
            assert row[:-4] + "_get" in rows, row
    assert {"exists", "FillTable", "InitSkimage", "BoostInit", "OpenDICOMs", "OpenHDF5", "OpenJPEGs", "OpenOlympus",
            "OpenPNGs", "OpenTIFFs", "OpenTIFF", "ConvertTo8Bit", "ConvertTo16Bit", "ConvertToFloat", "Invert",
            "ApplyTransform", "Combine2", "Combine3", "Combine4", "ExtractChannel", "IsAProjectFile",
            "WasProjectFileOpened", "OpenProject", "CreateTestProject", "GenerateKey", "Sign", "IsProjectSigned",
            "OpenMouselight", "CreateProject", "DataTypeAndChannelToRasterType", "RasterTypeToDataTypeAndChannel",
            "GetDataTypeAsString", "GetRasterAsNumpyArray", "GetRasterFromNumpyArray", "SLIC",
            "RunPythonScript"} <= set(rows)


def test_deleted_objects_are_refused_afterwards():
    v = lumetra.vec3(1, 2, 3)
    assert _lumetra.delete_vec3(v) is None
    assert v.this.own() is False
    with raises_exactly(ValueError, "in method 'vec3_x_get', argument 1 of type "
                        "'glm::tvec3< float,glm::highp > *': the object has been deleted"):
        v.x
    # A second deletion, and deleting None, do nothing.
    assert _lumetra.delete_vec3(v) is None
    assert _lumetra.delete_vec3(None) is None
    with raises_exactly(TypeError, "in method 'delete_vec3', argument 1 of type "
                        "'glm::tvec3< float,glm::highp > *'"):
        _lumetra.delete_vec3(lumetra.vec2(1, 2))
    del v
    gc.collect()


def test_borrowed_objects_cannot_be_deleted_or_owned():
    entries = lumetra.Vec4List([lumetra.vec4(1, 2, 3, 4)])
    element = entries[0]
    assert element.thisown is False
    with raises_exactly(ValueError, "in method 'delete_vec4', argument 1 of type "
                        "'glm::tvec4< float,glm::highp > *': "
                        "the object belongs to another object and cannot be deleted"):
        _lumetra.delete_vec4(element)
    for take in (lambda: element.this.acquire(), lambda: element.this.own(True),
                 lambda: setattr(element, "thisown", True)):
        with raises_exactly(ValueError, "this object belongs to another object; Python cannot own it"):
            take()
    element.this.disown()
    assert element.thisown is False
    popped = entries.pop()
    assert (popped.x, popped.y, popped.z, popped.w) == (1, 2, 3, 4)
    assert popped.thisown is True
