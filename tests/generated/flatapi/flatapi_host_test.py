# The flat C API seen from a ctypes host: the argument checks' exact messages and where they go,
# registration, bools and texts, the list and dictionary operations (checked against Python's
# own list and dict semantics), the callback objects, and the exports that compute something
# (SHA-256 against hashlib, IPv4 texts against ipaddress, paths against their POSIX rules).
import ctypes
import hashlib
import ipaddress
import itertools
import os
import random

import pytest

from conftest import ArgumentCallback, Host

NULL = None
OUT_OF_RANGE = "argument-out-of-range"


def null(message):
    return [("argument-null", message, None)]


def out_of_range(parameter):
    return [(OUT_OF_RANGE, None, parameter)]


INVALID_RANGE = [("argument", "invalid range", "")]


# (export, signature, arguments, reports): every argument that can be null, null, with the
# message the host receives and the default result (checked to be 0 / None).
MESSAGES = [
    ("CSharp_new_path", "p:s", [NULL], null("null string")),
    ("CSharp_exists", "u:p", [NULL], null("fs::path const & type is null")),
    ("CSharp_VoxariaPrefix", "u:p", [NULL], null("SB::FileHandle & type is null")),
    ("CSharp_str2ip", "u:p", [NULL], null("std::string & type is null")),
    ("CSharp_WasProjectFileOpened", "u:p", [NULL], null("Attempt to dereference null fs::path")),
    ("CSharp_Sign__SWIG_0", "u:pp", [NULL, NULL], null("Attempt to dereference null fs::path")),
    ("CSharp_Sign__SWIG_1", "u:p", [NULL], null("Attempt to dereference null fs::path")),
    ("CSharp_sha256__SWIG_0", "p:s", [NULL], null("null string")),
    ("CSharp_sha256__SWIG_1", "p:pu", [NULL, 3], null("Attempt to dereference null SB::FileHandle")),
    ("CSharp_RunPythonScript", "p:sp", [NULL, NULL], null("null string")),
    ("CSharp_RunPythonScript", "p:sp", [b"x = 1", NULL], null("std::vector< std::string > const & type is null")),
    ("CSharp_SLIC", "p:pppfi", [NULL, NULL, NULL, 1.0, 8], null("Raster const & type is null")),
    ("CSharp_PrintFunc__SWIG_1", "v:sp", [b"%d", NULL], null("Attempt to dereference null va_list")),
    ("CSharp_RasterTypeToDataTypeAndChannel", "v:ipp", [6, NULL, NULL], null("ProjectIO::DataType & type is null")),
    ("CSharp_new_Core__SWIG_1", "p:pu", [NULL, 0], null("Attempt to dereference null glm::ivec2")),
    ("CSharp_new_Core__SWIG_2", "p:p", [NULL], null("Attempt to dereference null glm::ivec2")),
    ("CSharp_new_ChannelCombiner2", "p:pp", [NULL, NULL], null("Attempt to dereference null IReaderPtr")),
    ("CSharp_new_DataProvider__SWIG_1", "p:p", [NULL], null("DataProvider const & type is null")),
    ("CSharp_new_DataProvider__SWIG_2", "p:p", [NULL], null("Attempt to dereference null IReaderPtr")),
    ("CSharp_new_ConversionDriver__SWIG_1", "p:p", [NULL], null("ConversionDriver const & type is null")),
    ("CSharp_new_CoordinateFrame__SWIG_1", "p:pp", [NULL, NULL], null("glm::vec3 const & type is null")),
    ("CSharp_new_DICOMFileInfo__SWIG_1", "p:s", [NULL], null("null string")),
    ("CSharp_new_EmptyReader__SWIG_1", "p:piii", [NULL, 1, 0, 1], null("glm::ivec3 const & type is null")),
    ("CSharp_new_FileHandle__SWIG_1", "p:pp", [NULL, NULL], null("boost::filesystem::path const & type is null")),
    ("CSharp_new_LiveProjectBuilder", "p:pp", [NULL, NULL], null("Attempt to dereference null ProjectIO::Project")),
    ("CSharp_new_Project__SWIG_1", "p:p", [NULL],
     null("Attempt to dereference null ProjectIO::ProjectImplInterfacePtr")),
    ("CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_1", "p:ippp", [1, NULL, NULL, NULL],
     null("Attempt to dereference null glm::vec3")),
    ("CSharp_new_RenderSchemes_Render__SWIG_1", "p:ssss", [b"a", b"b", NULL, NULL], null("null string")),
    ("CSharp_new_UsageReporter", "p:ss", [NULL, b"http://127.0.0.1:9/"], null("null string")),
    ("CSharp_new_VersionChecker", "p:ss", [b"1", NULL], null("null string")),
    ("CSharp_new_ZipReader__SWIG_0", "p:ps", [NULL, b""], null("SB::FileHandle const & type is null")),
    ("CSharp_new_ZipWriter__SWIG_1", "p:p", [NULL], null("SB::FileHandle const & type is null")),
    ("CSharp_new_IntList__SWIG_1", "p:p", [NULL], null("std::vector< int > const & type is null")),
    ("CSharp_new_Vec4List__SWIG_1", "p:p", [NULL], null("std::vector< glm::vec4 > const & type is null")),
    ("CSharp_new_ProjectCards__SWIG_1", "p:p", [NULL], null("std::map< std::string,CardRecord > const & type is null")),
    ("CSharp_new_StringToIntMap__SWIG_1", "p:p", [NULL], null("std::map< std::string,int > const & type is null")),
    ("CSharp_new_BoolPair__SWIG_2", "p:p", [NULL], null("std::pair< bool,bool > const & type is null")),
    ("CSharp_IntList_Repeat", "p:ii", [4, -1], out_of_range("count")),
    ("CSharp_ServerInfoList_Repeat", "p:pi", [NULL, -1], null("ServerInfo const & type is null")),
    ("CSharp_CountVector_Repeat", "p:pi", [NULL, 2],
     null("std::vector< glm::tvec3< float,glm::highp > > const & type is null")),
    ("CSharp_new_RoomInfoList__SWIG_2", "p:i", [-1], out_of_range("capacity")),
]


@pytest.mark.parametrize("name,signature,arguments,reports", MESSAGES,
                         ids=["%s-%d" % (m[0], i) for i, m in enumerate(MESSAGES)])
def test_messages(fresh, name, signature, arguments, reports):
    calls = fresh.string_calls
    result = fresh(name, signature, *arguments)
    assert result in (None, 0)
    assert fresh.take() == reports
    assert fresh.string_calls == calls


def test_messages_of_objects_given(fresh):
    app = fresh("CSharp_new_vxApplication", "p:")
    cases = [
        ("CSharp_vxApplication_SetScreenViewportSize", "v:pp", "SB::ScreenBufferSizes const & type is null"),
        ("CSharp_vxApplication_SetVRViewportSize", "v:pp", "SB::ScreenBufferSizes const & type is null"),
        ("CSharp_vxApplication_OnKeyPressed", "v:pp", "SB::BasicEvents::OnKeyEvent const & type is null"),
        ("CSharp_vxApplication_OnCharEvent", "v:pp", "SB::BasicEvents::OnCharEvent const & type is null"),
        ("CSharp_vxApplication_OnMouseMove", "v:pp", "SB::BasicEvents::OnMouseMoveEvent const & type is null"),
        ("CSharp_vxApplication_OnMousePressed", "v:pp", "SB::BasicEvents::OnMouseButtonEvent const & type is null"),
        ("CSharp_vxApplication_OnScrollEvent", "v:pp", "SB::BasicEvents::OnScrollEvent const & type is null"),
        ("CSharp_vxApplication_OnJoystickMove", "v:pp", "SB::BasicEvents::OnJoystickMoveEvent const & type is null"),
        ("CSharp_vxApplication_GrabScreen__SWIG_0", "p:ppu", "Attempt to dereference null glm::ivec2"),
        ("CSharp_vxApplication_OffScreenRender__SWIG_2", "p:pp", "Attempt to dereference null glm::ivec2"),
        ("CSharp_vxApplication_OffScreenRenderStereoVR__SWIG_1", "p:pp", "Attempt to dereference null glm::ivec2"),
    ]
    for name, signature, message in cases:
        arguments = [app, None] + ([1] if signature.endswith("u") else [])
        assert fresh(name, signature, *arguments) in (None, 0), name
        assert fresh.take() == null(message), name
    # The path texts of OpenProjectByPath may be null: no report, nothing opened.
    assert fresh("CSharp_vxApplication_OpenProjectByPath__SWIG_2", "u:ps", app, None) == 0
    assert fresh("CSharp_vxApplication_OpenProjectByPath__SWIG_0", "u:pssu", app, None, None, 1) == 0
    fresh("CSharp_delete_vxApplication", "v:p", app)


def test_only_the_first_null_is_reported_and_a_bool_is_any_nonzero_value(fresh):
    assert fresh("CSharp_new_ChannelCombiner4", "p:pppp", None, None, None, None) is None
    assert fresh.take() == null("Attempt to dereference null IReaderPtr")
    cell = ctypes.c_int(-5)
    fresh("CSharp_RasterTypeToDataTypeAndChannel", "v:ipp", 6, ctypes.addressof(cell), None)
    assert fresh.take() == null("ProjectIO::Channels & type is null")
    app = fresh("CSharp_new_vxApplication", "p:")
    for value, expected in ((2, 1), (0xFFFFFFFF, 1), (0, 0), (1, 1)):
        fresh("CSharp_vxApplication_SetHasGlfw", "v:pu", app, value)
        assert fresh("CSharp_vxApplication_GetHasGlfw", "u:p", app) == expected
    assert fresh("CSharp_vxApplication_GetSwapInterval", "i:p", app) == 1
    assert fresh("CSharp_vxApplication_GetCore", "p:p", app) is None
    fresh("CSharp_delete_vxApplication", "v:p", app)
    # The data type and channel count of raster type 6 (three 8-bit channels), and (-1, -1) for
    # a value outside the types.
    types = ctypes.c_int(-5)
    fresh("CSharp_RasterTypeToDataTypeAndChannel", "v:ipp", 6, ctypes.addressof(types), ctypes.addressof(cell))
    assert (types.value, cell.value) == (0, 3)
    fresh("CSharp_RasterTypeToDataTypeAndChannel", "v:ipp", 12, ctypes.addressof(types), ctypes.addressof(cell))
    assert (types.value, cell.value) == (4, 1)
    fresh("CSharp_RasterTypeToDataTypeAndChannel", "v:ipp", 20, ctypes.addressof(types), ctypes.addressof(cell))
    assert (types.value, cell.value) == (-1, -1)


def test_a_second_registration_replaces_the_first(host):
    host.take()
    seen = []
    other = ArgumentCallback(lambda message, parameter: seen.append(message))
    host.register(arguments=[other, other, other])
    host("CSharp_new_path", "p:s", None)
    assert seen == [b"null string"]
    assert host.take() == []
    host.register()
    host("CSharp_new_path", "p:s", None)
    assert host.take() == null("null string")
    assert seen == [b"null string"]


def test_texts_end_at_their_first_nul(fresh):
    p = fresh("CSharp_new_path", "p:s", b"dir/name\0.tif")
    assert fresh.text(fresh("CSharp_path_string_", "p:p", p)) == "dir/name"
    fresh("CSharp_delete_path", "v:p", p)
    empty = fresh("CSharp_new_StringList__SWIG_0", "p:")
    fresh("CSharp_StringList_Add", "v:ps", empty, b"")
    fresh("CSharp_StringList_Add", "v:ps", empty, "\u00e9t\u00e9".encode())
    assert fresh("CSharp_StringList_size", "u:p", empty) == 2
    assert fresh.text(fresh("CSharp_StringList_getitem", "p:pi", empty, 0)) == ""
    assert fresh.text(fresh("CSharp_StringList_getitemcopy", "p:pi", empty, 1)) == "\u00e9t\u00e9"
    fresh("CSharp_delete_StringList", "v:p", empty)


def test_an_engine_exception_reaches_the_application_callback(fresh):
    name = os.path.join(os.getcwd(), "x" * 300)
    p = fresh("CSharp_new_path", "p:s", name.encode())
    assert fresh("CSharp_exists", "u:p", p) == 0
    (report,) = fresh.take()
    assert report[0] == "application" and "name too long" in report[1].lower(), report
    fresh("CSharp_delete_path", "v:p", p)


# --- lists, checked against Python's list ----------------------------------------------------

def new_list(host, values):
    lst = host("CSharp_new_IntList__SWIG_0", "p:")
    for v in values:
        host("CSharp_IntList_Add", "v:pi", lst, v)
    return lst


def items(host, lst):
    return [host("CSharp_IntList_getitem", "i:pi", lst, i) for i in range(host("CSharp_IntList_size", "u:p", lst))]


def range_error(size, index, count):
    """What the range check of GetRange, RemoveRange and Reverse reports: index, then count,
    then the range within the list."""
    if index < 0:
        return out_of_range("index")
    if count < 0:
        return out_of_range("count")
    if index > size or index + count > size:
        return INVALID_RANGE
    return []


def test_range_operations_match_python_slices(fresh):
    for size in range(4):
        start = [10 * (i + 1) for i in range(size)]
        for index, count in itertools.product(range(-1, size + 2), range(-1, size + 2)):
            error = range_error(size, index, count)
            where = (size, index, count)
            lst = new_list(fresh, start)
            got = fresh("CSharp_IntList_GetRange", "p:pii", lst, index, count)
            assert fresh.take() == error, where
            if error:
                assert got is None, where
            else:
                assert items(fresh, got) == start[index:index + count], where
                fresh("CSharp_delete_IntList", "v:p", got)
            expected = list(start)
            fresh("CSharp_IntList_RemoveRange", "v:pii", lst, index, count)
            assert fresh.take() == error, where
            if not error:
                del expected[index:index + count]
            assert items(fresh, lst) == expected, where
            fresh("CSharp_delete_IntList", "v:p", lst)
            lst = new_list(fresh, start)
            fresh("CSharp_IntList_Reverse__SWIG_1", "v:pii", lst, index, count)
            assert fresh.take() == error, where
            expected = list(start)
            if not error:
                expected[index:index + count] = reversed(expected[index:index + count])
            assert items(fresh, lst) == expected, where
            fresh("CSharp_delete_IntList", "v:p", lst)
    # An end past the largest index is a range past the end, not a wrapped sum.
    lst = new_list(fresh, [1, 2, 3])
    assert fresh("CSharp_IntList_GetRange", "p:pii", lst, 2, 0x7FFFFFFF) is None
    assert fresh.take() == INVALID_RANGE
    fresh("CSharp_IntList_RemoveRange", "v:pii", lst, 0x7FFFFFFF, 0x7FFFFFFF)
    assert fresh.take() == INVALID_RANGE
    assert items(fresh, lst) == [1, 2, 3]
    fresh("CSharp_delete_IntList", "v:p", lst)


def test_index_operations_match_python_lists(fresh):
    for size in range(4):
        start = [10 * (i + 1) for i in range(size)]
        for index in range(-1, size + 2):
            where = (size, index)
            lst = new_list(fresh, start)
            fresh("CSharp_IntList_Insert", "v:pii", lst, index, 99)
            expected = list(start)
            if 0 <= index <= size:
                expected.insert(index, 99)
                assert fresh.take() == [], where
            else:
                assert fresh.take() == out_of_range("index"), where
            assert items(fresh, lst) == expected, where
            fresh("CSharp_delete_IntList", "v:p", lst)

            lst = new_list(fresh, start)
            fresh("CSharp_IntList_RemoveAt", "v:pi", lst, index)
            fresh("CSharp_IntList_setitem", "v:pii", lst, index, 5)
            value = fresh("CSharp_IntList_getitemcopy", "i:pi", lst, index)
            expected = list(start)
            if 0 <= index < size:
                del expected[index]
                reports = [] if index < size - 1 else out_of_range("index") * 2
                if index < size - 1:
                    expected[index] = 5
                    assert value == 5
                assert fresh.take() == reports, where
            else:
                assert value == 0
                assert fresh.take() == out_of_range("index") * 3, where
            assert items(fresh, lst) == expected, where
            fresh("CSharp_delete_IntList", "v:p", lst)

            for source in ([], [7], [7, 8]):
                lst = new_list(fresh, start)
                values = new_list(fresh, source)
                fresh("CSharp_IntList_SetRange", "v:pip", lst, index, values)
                expected = list(start)
                if index < 0 or index + len(source) > size:
                    assert fresh.take() == out_of_range("index"), (where, source)
                else:
                    expected[index:index + len(source)] = source
                    assert fresh.take() == [], (where, source)
                assert items(fresh, lst) == expected, (where, source)
                fresh("CSharp_delete_IntList", "v:p", values)
                fresh("CSharp_delete_IntList", "v:p", lst)


def test_number_list_searches_and_repeat(fresh):
    rng = random.Random(94)
    for _ in range(20):
        values = [rng.randrange(4) for _ in range(rng.randrange(8))]
        lst = new_list(fresh, values)
        for probe in range(5):
            index = values.index(probe) if probe in values else -1
            last = len(values) - 1 - values[::-1].index(probe) if probe in values else -1
            assert fresh("CSharp_IntList_IndexOf", "i:pi", lst, probe) == index
            assert fresh("CSharp_IntList_LastIndexOf", "i:pi", lst, probe) == last
            assert fresh("CSharp_IntList_Contains", "u:pi", lst, probe) == (probe in values)
        probe = rng.randrange(5)
        removed = probe in values
        if removed:
            values.remove(probe)
        assert fresh("CSharp_IntList_Remove", "u:pi", lst, probe) == removed
        assert items(fresh, lst) == values
        fresh("CSharp_delete_IntList", "v:p", lst)
    for count in (0, 1, 5):
        lst = fresh("CSharp_IntList_Repeat", "p:ii", 3, count)
        assert items(fresh, lst) == [3] * count
        fresh("CSharp_delete_IntList", "v:p", lst)



def test_vector_lists_take_and_give_packed_floats(fresh):
    """A Vec4List element crosses as the address of four packed floats: the host lays them out
    itself, getitem lends the element inside the list, getitemcopy and Repeat give copies the
    host frees (an element with CSharp_delete_vec4)."""
    Vec4 = ctypes.c_float * 4

    def floats(address):
        return list(Vec4.from_address(address))

    rows = [[0.5, -1.25, 3.0, 1e-3], [7.0, 8.0, 9.0, 10.0], [-0.0, 2.5, 1e20, -4.75]]
    given = [Vec4(*row) for row in rows]
    lst = fresh("CSharp_new_Vec4List__SWIG_0", "p:")
    for vector in given:
        fresh("CSharp_Vec4List_Add", "v:pp", lst, ctypes.addressof(vector))
    # The list holds copies: changing the host's floats afterwards changes nothing in it.
    given[0][0] = 99.0
    expected = [list(Vec4(*row)) for row in rows]
    assert fresh("CSharp_Vec4List_size", "u:p", lst) == 3
    borrowed = [fresh("CSharp_Vec4List_getitem", "p:pi", lst, i) for i in range(3)]
    assert [floats(a) for a in borrowed] == expected
    # Elements are contiguous, 16 bytes apart, inside the list.
    assert [b - borrowed[0] for b in borrowed] == [0, 16, 32]
    copy = fresh("CSharp_Vec4List_getitemcopy", "p:pi", lst, 2)
    assert copy not in borrowed and floats(copy) == expected[2]
    fresh("CSharp_delete_vec4", "v:p", copy)

    fresh("CSharp_Vec4List_setitem", "v:pip", lst, 1, ctypes.addressof(given[0]))
    assert floats(fresh("CSharp_Vec4List_getitem", "p:pi", lst, 1)) == list(given[0])
    for name, signature, arguments in (("CSharp_Vec4List_Add", "v:pp", [NULL]),
                                       ("CSharp_Vec4List_setitem", "v:pip", [0, NULL]),
                                       ("CSharp_Vec4List_Insert", "v:pip", [0, NULL])):
        fresh(name, signature, lst, *arguments)
        assert fresh.take() == null("glm::vec4 const & type is null"), name
    assert fresh("CSharp_Vec4List_getitem", "p:pi", lst, 3) is None
    assert fresh.take() == out_of_range("index")
    assert fresh("CSharp_Vec4List_size", "u:p", lst) == 3

    repeated = fresh("CSharp_Vec4List_Repeat", "p:pi", ctypes.addressof(given[2]), 2)
    assert [floats(fresh("CSharp_Vec4List_getitem", "p:pi", repeated, i)) for i in range(2)] == [list(given[2])] * 2
    assert fresh("CSharp_Vec4List_Repeat", "p:pi", NULL, 2) is None
    assert fresh.take() == null("glm::vec4 const & type is null")
    fresh("CSharp_delete_Vec4List", "v:p", repeated)
    fresh("CSharp_delete_Vec4List", "v:p", lst)


# --- dictionaries --------------------------------------------------------------------------

def keys(host, cls, handle, getter):
    it = host("CSharp_%s_create_iterator_begin" % cls, "p:p", handle)
    found = [getter(it) for _ in range(host("CSharp_%s_size" % cls, "u:p", handle))]
    host("CSharp_%s_destroy_iterator" % cls, "v:pp", handle, it)
    return found


def test_dictionaries_follow_python_dicts_in_key_order(fresh):
    rng = random.Random(9)
    texts = [bytes(rng.choice(b"aAbB\xc3\xa9z_0") for _ in range(rng.randrange(1, 4))) for _ in range(30)]
    d = fresh("CSharp_new_StringToIntMap__SWIG_0", "p:")
    model = {}
    for i, key in enumerate(texts):
        fresh("CSharp_StringToIntMap_Add", "v:psi", d, key, i)
        if key in model:
            assert fresh.take() == out_of_range("key already exists")
        else:
            assert fresh.take() == []
            model[key] = i
    for key in texts[:10]:
        fresh("CSharp_StringToIntMap_setitem", "v:psi", d, key + b"!", -1)
        model[key + b"!"] = -1
    for key in set(texts):
        assert fresh("CSharp_StringToIntMap_getitem", "i:ps", d, key) == model[key]
    assert fresh("CSharp_StringToIntMap_getitem", "i:ps", d, b"absent") == 0
    assert fresh.take() == out_of_range("key not found")
    getter = lambda it: fresh("CSharp_StringToIntMap_get_next_key", "p:pp", d, it)
    assert [fresh.text(v).encode("utf-8", "surrogateescape") for v in keys(fresh, "StringToIntMap", d, getter)] \
        == sorted(model)
    assert fresh("CSharp_StringToIntMap_Remove", "u:ps", d, texts[0]) == 1
    assert fresh("CSharp_StringToIntMap_Remove", "u:ps", d, texts[0]) == 0
    assert fresh("CSharp_StringToIntMap_ContainsKey", "u:ps", d, texts[0]) == 0
    fresh("CSharp_delete_StringToIntMap", "v:p", d)

    floats = fresh("CSharp_new_FloatStringDict__SWIG_0", "p:")
    values = [0.5, 0.25, -3.0, 1e-3, 7.0]
    for f in values:
        fresh("CSharp_FloatStringDict_Add", "v:pfs", floats, f, b"%g" % f)
    getter = lambda it: fresh("CSharp_FloatStringDict_get_next_key", "f:pp", floats, it)
    assert keys(fresh, "FloatStringDict", floats, getter) == [ctypes.c_float(f).value for f in sorted(values)]
    assert fresh.text(fresh("CSharp_FloatStringDict_getitem", "p:pf", floats, 0.25)) == "0.25"
    assert fresh("CSharp_FloatStringDict_getitem", "p:pf", floats, 2.0) is None
    assert fresh.take() == out_of_range("key not found")
    fresh("CSharp_delete_FloatStringDict", "v:p", floats)

    enums = fresh("CSharp_new_SupplementalFileMap__SWIG_0", "p:")
    paths = fresh("CSharp_new_PathList__SWIG_0", "p:")
    fresh("CSharp_SupplementalFileMap_Add", "v:pip", enums, 2, paths)
    fresh("CSharp_SupplementalFileMap_Add", "v:pip", enums, 0, paths)
    getter = lambda it: fresh("CSharp_SupplementalFileMap_get_next_key", "i:pp", enums, it)
    assert keys(fresh, "SupplementalFileMap", enums, getter) == [0, 2]
    assert fresh("CSharp_SupplementalFileMap_empty", "u:p", enums) == 0
    fresh("CSharp_delete_PathList", "v:p", paths)
    fresh("CSharp_delete_SupplementalFileMap", "v:p", enums)


# --- callback objects ----------------------------------------------------------------------

VoidDelegate = ctypes.CFUNCTYPE(None)
StringDelegate = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
IntDelegate = ctypes.CFUNCTYPE(None, ctypes.c_int)


def test_callback_objects(fresh):
    calls = []
    delegates = (VoidDelegate(lambda: calls.append("void")),
                 StringDelegate(lambda value: calls.append(("string", fresh.text(value)))),
                 IntDelegate(lambda value: calls.append(("int", value))))
    callback = fresh("CSharp_new_CSharpCallback", "p:")
    perform = [("CSharp_CSharpCallback_PerformVoidCallback", "v:p", ()),
               ("CSharp_CSharpCallback_PerformVoidCallbackStringArg", "v:ps", (b"",)),
               ("CSharp_CSharpCallback_PerformVoidCallbackIntArg", "v:pi", (5,))]
    strings = fresh.string_calls
    for name, signature, arguments in perform:
        fresh(name, signature, callback, *arguments)
    assert calls == [] and fresh.string_calls == strings

    connect = fresh.lib.CSharp_CSharpCallback_director_connect
    connect.argtypes = [ctypes.c_void_p, VoidDelegate, StringDelegate, IntDelegate]
    connect.restype = None
    connect(callback, VoidDelegate(), StringDelegate(), delegates[2])
    for name, signature, arguments in perform:
        fresh(name, signature, callback, *arguments)
    assert calls == [("int", 5)]
    del calls[:]
    connect(callback, *delegates)
    for name, signature, arguments in perform:
        fresh(name, signature, callback, *arguments)
    assert calls == ["void", ("string", ""), ("int", 5)]
    del calls[:]
    for name, signature, arguments in perform:
        fresh(name + "SwigExplicitCSharpCallback", signature, callback, *arguments)
    assert calls == []
    fresh("CSharp_CSharpCallback_PerformVoidCallbackStringArg", "v:ps", callback, None)
    assert fresh.take() == null("null string") and calls == []
    fresh("CSharp_delete_CSharpCallback", "v:p", callback)


# --- what exports compute --------------------------------------------------------------------

def test_sha256_forms_equal_hashlib(fresh):
    rng = random.Random(256)
    messages = [b"", b"abc", b"a" * 55, b"a" * 56, b"a" * 64, b"\xff\x00" * 100, rng.randbytes(1 << 20)]
    for message in messages:
        expected = hashlib.sha256(message).hexdigest()
        if b"\0" not in message:
            assert fresh.text(fresh("CSharp_sha256__SWIG_0", "p:s", message)) == expected
        buffer = ctypes.create_string_buffer(message, len(message) + 1)
        assert fresh.text(fresh("CSharp_sha256__SWIG_2", "p:pu", buffer, len(message))) == expected
        # The streaming object: init, pieces of any length, the 32-byte digest.
        state = fresh("CSharp_new_SHA256", "p:")
        fresh("CSharp_SHA256_init", "v:p", state)
        at = 0
        while at < len(message):
            n = rng.randrange(1, 200)
            piece = ctypes.create_string_buffer(message[at:at + n], max(1, len(message[at:at + n])))
            fresh("CSharp_SHA256_update", "v:ppu", state, piece, len(message[at:at + n]))
            at += n
        digest = ctypes.create_string_buffer(32)
        fresh("CSharp_SHA256_final", "v:pp", state, digest)
        assert digest.raw == hashlib.sha256(message).digest()
        fresh("CSharp_delete_SHA256", "v:p", state)
        # The first size bytes of a file (a memory file over the host's buffer).
        file = fresh("CSharp_new_MemoryFileNoCopy", "p:pu", buffer, len(message))
        name = fresh("CSharp_new_path", "p:s", b"memory")
        handle = fresh("CSharp_new_FileHandle__SWIG_1", "p:pp", file, name)
        for size in {0, len(message) // 2, len(message)}:
            assert fresh.text(fresh("CSharp_sha256__SWIG_1", "p:pu", handle, size)) == \
                hashlib.sha256(message[:size]).hexdigest()
        fresh("CSharp_delete_FileHandle", "v:p", handle)
        fresh("CSharp_delete_path", "v:p", name)


def test_ip2str_equals_ipaddress(fresh):
    rng = random.Random(4)
    for value in [0, 1, 0x0A000001, 0xC0A80114, 0x7F000001, 0xFFFFFFFF, 0x80000000] + \
            [rng.getrandbits(32) for _ in range(200)]:
        assert fresh.text(fresh("CSharp_ip2str", "p:u", value)) == str(ipaddress.IPv4Address(value))


# Paths by Boost.Filesystem's POSIX rules: "/" the only separator, no root names, a file name
# that begins with a dot has it as its extension, a trailing separator gives the file name ".".
# (text, parent, filename, stem, extension, root directory, relative path, absolute)
PATHS = [
    ("/usr/lib/libx.so.1", "/usr/lib", "libx.so.1", "libx.so", ".1", "/", "usr/lib/libx.so.1", True),
    ("data/stack.tif", "data", "stack.tif", "stack", ".tif", "", "data/stack.tif", False),
    ("stack", "", "stack", "stack", "", "", "stack", False),
    ("a/b/", "a/b", ".", ".", "", "", "a/b/", False),
    ("/", "", "/", "/", "", "/", "", True),
    ("..", "", "..", "..", "", "", "..", False),
    ("a/..", "a", "..", "..", "", "", "a/..", False),
    ("./x", ".", "x", "x", "", "", "./x", False),
    ("c:..", "", "c:..", "c:.", ".", "", "c:..", False),
    ("a..", "", "a..", "a.", ".", "", "a..", False),
    ("", "", "", "", "", "", "", False),
]


@pytest.mark.parametrize("row", PATHS, ids=[r[0] or "empty" for r in PATHS])
def test_path_table(fresh, row):
    text, parent, filename, stem, extension, root_directory, relative, absolute = row
    p = fresh("CSharp_new_path", "p:s", text.encode())

    def part(member):
        q = fresh("CSharp_path_" + member, "p:p", p)
        value = fresh.text(fresh("CSharp_path_string_", "p:p", q))
        fresh("CSharp_delete_path", "v:p", q)
        return value

    def flag(member):
        return fresh("CSharp_path_" + member, "u:p", p)

    assert (part("parent_path"), part("branch_path")) == (parent, parent)
    assert (part("filename"), part("leaf")) == (filename, filename)
    assert part("stem") == stem and part("extension") == extension
    assert part("root_directory") == root_directory and part("root_name") == ""
    assert part("root_path") == root_directory and part("relative_path") == relative
    assert part("generic") == text
    assert flag("empty") == (text == "")
    assert flag("is_absolute") == flag("is_complete") == absolute
    assert flag("is_relative") == (not absolute)
    assert flag("has_parent_path") == flag("has_branch_path") == (parent != "")
    assert flag("has_filename") == flag("has_leaf") == (text != "")
    assert flag("has_stem") == (stem != "") and flag("has_extension") == (extension != "")
    assert flag("has_root_directory") == flag("has_root_path") == (root_directory != "")
    assert flag("has_root_name") == 0 and flag("has_relative_path") == (relative != "")
    assert flag("filename_is_dot") == (filename == ".")
    assert flag("filename_is_dot_dot") == (text in ("..", "a/.."))
    fresh("CSharp_delete_path", "v:p", p)


def test_path_changes_return_the_same_path(fresh):
    cases = [("a", b"b", "a/b"), ("a/", b"b", "a/b"), ("", b"b", "b"), ("a", b"", "a"), ("a", b"/b", "a/b")]
    for start, text, expected in cases:
        p = fresh("CSharp_new_path", "p:s", start.encode())
        assert fresh("CSharp_path_append", "p:ps", p, text) == p
        assert fresh.text(fresh("CSharp_path_string_", "p:p", p)) == expected, (start, text)
        fresh("CSharp_delete_path", "v:p", p)
    p = fresh("CSharp_new_path", "p:s", b"a/./b/../c")
    assert fresh("CSharp_path_normalize", "p:p", p) == p
    assert fresh.text(fresh("CSharp_path_string_", "p:p", p)) == "a/c"
    assert fresh("CSharp_path_remove_leaf", "p:p", p) == p
    assert fresh.text(fresh("CSharp_path_string_", "p:p", p)) == "a"
    assert fresh("CSharp_path_append", "p:ps", p, None) is None
    assert fresh.take() == null("null string")
    fresh("CSharp_delete_path", "v:p", p)
