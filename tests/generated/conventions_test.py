# How every row converts its arguments and results and what it raises: the message table, the
# small vectors and the module functions.
import math
import sys

import numpy as np
import pytest

import _lumetra
import lumetra
from conftest import null_message, overload_message, raises_exactly, type_message

VEC3 = "glm::tvec3< float,glm::highp > *"
FILL_TABLE_PROTOTYPES = [
    "FillTable(int,std::map< glm::ivec3,int,comparator,std::allocator< std::pair< glm::ivec3 const,int > > > &,int,int,glm::ivec3,int,int)",
    "FillTable(int,std::map< int,glm::ivec4,std::less< int >,std::allocator< std::pair< int const,glm::ivec4 > > > &,int,int,glm::ivec3,int)",
]
NEW_BYTELIST_PROTOTYPES = [
    "std::vector< uint8_t >::vector()",
    "std::vector< uint8_t >::vector(std::vector< uint8_t > const &)",
    "std::vector< uint8_t >::vector(std::vector< unsigned char >::size_type)",
    "std::vector< uint8_t >::vector(std::vector< unsigned char >::size_type,std::vector< unsigned char >::value_type const &)",
]


# (call, exception, message): one row per kind of argument and its failures.
MESSAGES = [
    # Argument counts.
    (lambda: _lumetra.vec2_y_set(lumetra.vec2(1, 2)), TypeError, "vec2_y_set expected 2 arguments, got 1"),
    (lambda: _lumetra.new_vec4(1, 2, 3), TypeError, "new_vec4 expected 4 arguments, got 3"),
    (lambda: _lumetra.new_ivec2(1), TypeError, "new_ivec2 expected 2 arguments, got 1"),
    # Objects of another type, and None where the object is needed.
    (lambda: _lumetra.vec3_x_get(lumetra.vec4(1, 2, 3, 4)), TypeError, type_message("vec3_x_get", 1, VEC3)),
    (lambda: _lumetra.vec3_x_get(None), TypeError, type_message("vec3_x_get", 1, VEC3)),
    (lambda: _lumetra.path_string(None), TypeError, type_message("path_string", 1, "boost::filesystem::path const *")),
    (lambda: _lumetra.ByteList___len__(None), TypeError,
     type_message("ByteList___len__", 1, "std::vector< uint8_t > const *")),
    (lambda: _lumetra.ByteList_size(lumetra.StringList()), TypeError,
     type_message("ByteList_size", 1, "std::vector< uint8_t > const *")),
    # bool accepts only True and False.
    (lambda: _lumetra.LibraryEntry_mandatory_set(lumetra.LibraryEntry(), 1), TypeError,
     type_message("LibraryEntry_mandatory_set", 2, "bool")),
    # int: 32 bits, no floats.
    (lambda: _lumetra.new_ivec2(2 ** 40, 0), OverflowError, type_message("new_ivec2", 1, "int")),
    (lambda: _lumetra.new_ivec2(2147483648, 0), OverflowError, type_message("new_ivec2", 1, "int")),
    (lambda: _lumetra.new_ivec2(0, -2147483649), OverflowError, type_message("new_ivec2", 2, "int")),
    (lambda: _lumetra.new_ivec2(1.5, 0), TypeError, type_message("new_ivec2", 1, "int")),
    (lambda: _lumetra.new_ivec2("1", 0), TypeError, type_message("new_ivec2", 1, "int")),
    (lambda: _lumetra.IntPair_second_set(lumetra.IntPair(), 2 ** 31), OverflowError,
     type_message("IntPair_second_set", 2, "int")),
    # Unsigned and 64-bit types.
    (lambda: _lumetra.ByteList_append(lumetra.ByteList(), 256), OverflowError,
     type_message("ByteList_append", 2, "std::vector< unsigned char >::value_type")),
    (lambda: _lumetra.ByteList_append(lumetra.ByteList(), -1), OverflowError,
     type_message("ByteList_append", 2, "std::vector< unsigned char >::value_type")),
    (lambda: _lumetra.ByteList_append(lumetra.ByteList(), 1.5), TypeError,
     type_message("ByteList_append", 2, "std::vector< unsigned char >::value_type")),
    (lambda: _lumetra.ByteList_reserve(lumetra.ByteList(), -1), OverflowError,
     type_message("ByteList_reserve", 2, "std::vector< unsigned char >::size_type")),
    (lambda: _lumetra.ByteList___getslice__(lumetra.ByteList(), 2 ** 63, 0), OverflowError,
     type_message("ByteList___getslice__", 2, "std::vector< unsigned char >::difference_type")),
    # float: single precision range, ints accepted, ints beyond a double refused.
    (lambda: _lumetra.new_vec3(1e39, 0, 0), OverflowError, type_message("new_vec3", 1, "float")),
    (lambda: _lumetra.new_vec3(0, -1e39, 0), OverflowError, type_message("new_vec3", 2, "float")),
    (lambda: _lumetra.vec4_w_set(lumetra.vec4(0, 0, 0, 0), 3.5e38), OverflowError,
     type_message("vec4_w_set", 2, "float")),
    (lambda: _lumetra.vec3_x_set(lumetra.vec3(0, 0, 0), "1"), TypeError, type_message("vec3_x_set", 2, "float")),
    (lambda: _lumetra.new_vec2(10 ** 400, 0), TypeError, type_message("new_vec2", 1, "float")),
    # Strings: str only, encoded strictly; None is a null reference.
    (lambda: _lumetra.new_path(None), ValueError, null_message("new_path", 1, "std::string const &")),
    (lambda: _lumetra.new_path(b"a"), TypeError, type_message("new_path", 1, "std::string const &")),
    (lambda: _lumetra.new_path("\udcff"), TypeError, type_message("new_path", 1, "std::string const &")),
    (lambda: _lumetra.new_path(1), TypeError, type_message("new_path", 1, "std::string const &")),
    # References to wrapped classes.
    (lambda: _lumetra.exists(None), ValueError, null_message("exists", 1, "fs::path const &")),
    (lambda: _lumetra.exists(5), TypeError, type_message("exists", 1, "fs::path const &")),
    (lambda: _lumetra.exists("/a\0b"), ValueError,
     type_message("exists", 1, "fs::path const &") + ": the path holds a NUL character"),
    # Overloaded rows: the dispatcher's message, after the count message when too many.
    (lambda: _lumetra.FillTable(1, 2, 3, 4, 5), TypeError, overload_message("FillTable", FILL_TABLE_PROTOTYPES)),
    (lambda: _lumetra.FillTable(1, 2, 3, 4, 5, 6, 7, 8), TypeError,
     "FillTable expected at most 7 arguments, got 8\nAdditional information:\n"
     + overload_message("FillTable", FILL_TABLE_PROTOTYPES)),
    (lambda: _lumetra.new_ByteList(1, 2, 3), TypeError,
     "new_ByteList expected at most 2 arguments, got 3\nAdditional information:\n"
     + overload_message("new_ByteList", NEW_BYTELIST_PROTOTYPES)),
    (lambda: _lumetra.new_ByteList(-1), TypeError, overload_message("new_ByteList", NEW_BYTELIST_PROTOTYPES)),
    (lambda: _lumetra.new_ByteList([1, 300]), TypeError, overload_message("new_ByteList", NEW_BYTELIST_PROTOTYPES)),
    (lambda: _lumetra.new_IntPair(1), TypeError, overload_message("new_IntPair", [
        "std::pair< int,int >::pair()", "std::pair< int,int >::pair(int,int)",
        "std::pair< int,int >::pair(std::pair< int,int > const &)"])),
]


@pytest.mark.parametrize("call,exception,message", MESSAGES)
def test_argument_failures_raise_with_their_message(call, exception, message):
    with raises_exactly(exception, message):
        call()


def test_accepted_conversions():
    assert lumetra.ivec3(True, 0, 0).x == 1
    assert lumetra.ivec2(-2147483648, 2147483647).y == 2147483647
    v = lumetra.vec4(1, 2, 3, 4)
    assert (v.x, v.y, v.z, v.w) == (1.0, 2.0, 3.0, 4.0)
    assert all(isinstance(c, float) for c in (v.x, v.y, v.z, v.w))
    v.w = 0.1
    assert v.w == 0.10000000149011612
    v.x = 1
    assert v.x == 1.0
    v.y = float("inf")
    v.z = float("nan")
    assert v.y == math.inf and math.isnan(v.z)
    v.x = 3.4028234663852886e38
    assert v.x == 3.4028234663852886e38
    entry = lumetra.LibraryEntry()
    entry.mandatory = True
    assert entry.mandatory is True
    # A str keeps its zero characters.
    assert lumetra.path("a\0b").string() == "a\0b"
    assert lumetra.path("µm/ü").string() == "µm/ü"


def test_a_failed_conversion_changes_nothing():
    v = lumetra.vec3(1, 2, 3)
    with pytest.raises(OverflowError):
        _lumetra.vec3_y_set(v, 1e39)
    assert v.y == 2.0


def test_setters_given_none_store_nothing():
    assert _lumetra.vec3_x_set(None, 2.0) is None
    assert _lumetra.vec2_y_set(None, 1.0) is None
    assert _lumetra.ivec2_x_set(None, 5) is None


def test_value_results_are_new_objects():
    p = lumetra.path("a/b/c")
    first, second = p.parent_path(), p.parent_path()
    assert first is not second and int(first.this) != int(second.this)
    assert first.thisown and second.thisown
    first.append("x")
    assert (first.string(), second.string(), p.string()) == ("a/b/x", "a/b", "a/b/c")


def test_vectors_are_values_with_components():
    for cls, args in ((lumetra.vec2, (1.5, 2)), (lumetra.vec3, (1, 2, 3)), (lumetra.vec4, (1, 2, 3, 4)),
                      (lumetra.ivec2, (1, -2)), (lumetra.ivec3, (1, 2, -3))):
        v = cls(*args)
        assert tuple(getattr(v, c) for c in "xyzw"[:len(args)]) == args
        assert v.thisown
        for c in "xyzw"[:len(args)]:
            setattr(v, c, 7)
        assert tuple(getattr(v, c) for c in "xyzw"[:len(args)]) == (7,) * len(args)
        with pytest.raises(TypeError):
            cls()


def test_vectors_are_sequences_of_their_components():
    cases = ((lumetra.vec2(0.3, 2), "vec2(0.3, 2)", (0.30000001192092896, 2.0)),
             (lumetra.vec3(1.5, -2, 1e-7), "vec3(1.5, -2, 1e-07)", (1.5, -2.0, 1.0000000116860974e-07)),
             (lumetra.vec4(1, 2, 3, 4), "vec4(1, 2, 3, 4)", (1.0, 2.0, 3.0, 4.0)),
             (lumetra.ivec2(1, -2), "ivec2(1, -2)", (1, -2)),
             (lumetra.ivec3(7, 0, -2147483648), "ivec3(7, 0, -2147483648)", (7, 0, -2147483648)))
    for v, text, components in cases:
        assert repr(v) == text and str(v) == text
        assert len(v) == len(components)
        assert tuple(v) == components and list(iter(v)) == list(components)
        assert [v[i] for i in range(len(v))] == list(components)
        assert v[-1] == components[-1] and v[-len(v)] == components[0]
        with pytest.raises(IndexError):
            v[len(v)]
        with pytest.raises(IndexError):
            v[-len(v) - 1]
        with pytest.raises(TypeError):
            v["x"]
        pieces = text[text.index("(") + 1:-1].split(", ")
        for piece, value in zip(pieces, components):
            if isinstance(value, float):
                # Reads back as the same 32-bit float, no longer than numpy's shortest text of it.
                assert np.float32(float(piece)) == np.float32(value)
                assert len(piece) <= len(str(np.float32(value)))
    x, y, z = lumetra.vec3(1, 2, 3)
    assert (x, y, z) == (1.0, 2.0, 3.0)
    # A deleted vector refuses every use, also as a sequence.
    v = lumetra.ivec3(1, 2, 3)
    _lumetra.delete_ivec3(v)
    with pytest.raises(ValueError, match="the object has been deleted"):
        tuple(v)
    with pytest.raises(ValueError, match="the object has been deleted"):
        repr(v)


def test_engine_exceptions_become_python_exceptions():
    with raises_exactly(MemoryError, "vector::reserve"):
        lumetra.ByteList().reserve(2 ** 63)
    with raises_exactly(MemoryError, "vector::reserve"):
        lumetra.PathList().reserve(2 ** 62)
    with pytest.raises(OSError, match="File name too long"):
        _lumetra.exists(lumetra.path("/" + "a" * 5000))


def test_init_skimage_appends_the_script_folder_each_time():
    before = list(sys.path)
    try:
        assert _lumetra.InitSkimage() is None
        assert _lumetra.InitSkimage() is None
        added = sys.path[len(before):]
        assert len(added) == 2 and added[0] == added[1]
        assert added[0].endswith("/Voxaria/python")
    finally:
        sys.path[:] = before


def test_boost_init_sets_the_path_locale():
    assert _lumetra.BoostInit() is None
    assert lumetra.path("µm").string() == "µm"
