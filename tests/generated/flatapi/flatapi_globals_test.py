# The flat C API's global functions and variables and its small value classes, called from a
# ctypes host and checked against Python's own computations: the wildcard matchers against
# regular expressions, integer powers against Python's arithmetic cut to 32 bits, colour texts
# against Python's formatting, the constants and the two global texts, console colours on a
# terminal (a pseudo-terminal) and on a pipe, and the vector and pair classes with their fields.
import ctypes
import os
import random
import re

import pytest


NULL = None


def wildcard_regex(pattern, star, question):
    parts = []
    for c in pattern:
        parts.append(star if c == "*" else question if (c == "?" and question) else re.escape(c))
    return re.compile("".join(parts), re.DOTALL)


def test_wildcards_match_as_regular_expressions_do(fresh):
    host = fresh
    rng = random.Random(94)
    names = ["plane_012.tif", "plane_.tif", "plane_0a2.tif", "", "a?b", "a*b"] + \
        ["".join(rng.choice("ab12.?") for _ in range(rng.randrange(7))) for _ in range(60)]
    patterns = ["plane_*.tif", "plane_?.tif", "*", "", "?", "a?b", "a*b", "**1*"] + \
        ["".join(rng.choice("ab12.*?") for _ in range(rng.randrange(6))) for _ in range(30)]
    for name in names:
        for pattern in patterns:
            text, form = name.encode(), pattern.encode()
            # WildCmp: "*" any run, "?" one character. WildDigit: "*" a run of digits, "?" itself.
            cmp = wildcard_regex(pattern, ".*", ".").fullmatch(name) is not None
            digit = wildcard_regex(pattern, "[0-9]*", None).fullmatch(name) is not None
            assert host("CSharp_WildCmp__SWIG_0", "u:ss", text, form) == cmp, (name, pattern)
            assert host("CSharp_WildDigit__SWIG_0", "u:ss", text, form) == digit, (name, pattern)
            # The forms that record a star's run answer the same; the host's positions stay its own.
            for star in (0, 1):
                assert host("CSharp_WildCmp__SWIG_1", "u:ssipp", text, form, star, NULL, NULL) == cmp
                assert host("CSharp_WildDigit__SWIG_1", "u:ssipp", text, form, star, NULL, NULL) == digit


def test_integer_powers_and_colour_texts(fresh):
    host = fresh
    for base in range(-4, 5):
        for exp in range(0, 34):
            expected = ctypes.c_int32(base ** exp).value
            assert host("CSharp_ipow", "i:ii", base, exp) == expected, (base, exp)
    rng = random.Random(7)
    for argb in [0, 0xFFFFFFFF, 0xFF102030, 0x0A0B0C0D, 0x80000000] + [rng.getrandbits(32) for _ in range(50)]:
        a, rgb = argb >> 24, argb & 0xFFFFFF
        text = host.text(host("CSharp_argbInt2rgbaHexStr", "p:i", ctypes.c_int32(argb).value))
        assert text == "%06x%02x" % (rgb, a), hex(argb)


def test_constants_and_global_texts(fresh):
    host = fresh
    assert host("CSharp_s_maxPacketSize_get", "i:") == 1400
    assert host("CSharp_SHA256_DIGEST_SIZE_get", "i:") == 32

    key = host.text(host("CSharp_s_audioEncryptionKey_get", "p:"))
    assert len(key) == 32
    try:
        host("CSharp_s_audioEncryptionKey_set", "v:s", "a key of the host's, é".encode())
        assert host.text(host("CSharp_s_audioEncryptionKey_get", "p:")) == "a key of the host's, é"
        host("CSharp_s_audioEncryptionKey_set", "v:s", NULL)
        calls = host.null_string_calls
        assert host("CSharp_s_audioEncryptionKey_get", "p:") is None
        assert host.null_string_calls == calls + 1
    finally:
        host("CSharp_s_audioEncryptionKey_set", "v:s", key.encode())

    assert host.text(host("CSharp_vx_protocol_id_get", "p:")) == "vx01"
    try:
        host("CSharp_vx_protocol_id_set", "v:s", b"zq42")
        assert host.text(host("CSharp_vx_protocol_id_get", "p:")) == "zq42"
        for refused in (NULL, b"", b"abc", b"vx001", b"ab\0cd"):
            host("CSharp_vx_protocol_id_set", "v:s", refused)
            reports = host.take()
            assert len(reports) == 1 and reports[0][0] == "argument", refused
            assert host.text(host("CSharp_vx_protocol_id_get", "p:")) == "zq42", refused
    finally:
        host("CSharp_vx_protocol_id_set", "v:s", b"vx01")
    assert host.text(host("CSharp_vx_protocol_id_get", "p:")) == "vx01"


def written_to_stdout(host, descriptor, *arguments):
    """What CSharp_SetConsoleColor writes while the process's standard output is descriptor."""
    saved = os.dup(1)
    try:
        os.dup2(descriptor, 1)
        host("CSharp_SetConsoleColor", "v:ii", *arguments)
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def test_console_colours_reach_a_terminal_only(fresh):
    host = fresh
    master, slave = os.openpty()
    try:
        written_to_stdout(host, slave, 12, 0)
        os.set_blocking(master, False)
        escape = os.read(master, 256)
        assert re.fullmatch(rb"\x1b\[[0-9;]*m", escape), escape
    finally:
        os.close(master)
        os.close(slave)
    read, write = os.pipe()
    try:
        written_to_stdout(host, write, 12, 0)
        os.set_blocking(read, False)
        with pytest.raises(BlockingIOError):
            os.read(read, 256)
    finally:
        os.close(read)
        os.close(write)


VECTORS = [
    ("vec2", "f", "xy", (0.5, -3.25)),
    ("vec3", "f", "xyz", (0.125, 2.5, -7.0)),
    ("ivec2", "i", "xy", (-2147483648, 7)),
    ("ivec3", "i", "xyz", (1, -2, 2147483647)),
]


@pytest.mark.parametrize("cls,kind,axes,values", VECTORS, ids=[v[0] for v in VECTORS])
def test_vector_classes(fresh, cls, kind, axes, values):
    host = fresh
    vector = host("CSharp_new_" + cls, "p:" + kind * len(axes), *values)
    assert tuple(host("CSharp_%s_%s_get" % (cls, a), kind + ":p", vector) for a in axes) == values
    for i, a in enumerate(axes):
        host("CSharp_%s_%s_set" % (cls, a), "v:p" + kind, vector, 40 + i)
    assert tuple(host("CSharp_%s_%s_get" % (cls, a), kind + ":p", vector) for a in axes) == tuple(40 + i for i in range(len(axes)))
    # A field setter or getter on a null object is reported (the class as declared) and does
    # nothing.
    template = "glm::tvec%s< %s,glm::highp >" % (cls[-1], "int" if cls.startswith("i") else "float")
    host("CSharp_%s_x_set" % cls, "v:p" + kind, NULL, 1)
    assert host.take() == [("argument-null", "Attempt to dereference null " + template, None)]
    assert host("CSharp_%s_x_get" % cls, kind + ":p", NULL) == 0
    assert host.take() == [("argument-null", "Attempt to dereference null " + template, None)]
    host("CSharp_delete_" + cls, "v:p", vector)


def test_pairs(fresh):
    host = fresh
    pair = host("CSharp_new_IntPair__SWIG_1", "p:ii", -5, 9)
    copy = host("CSharp_new_IntPair__SWIG_2", "p:p", pair)
    host("CSharp_IntPair_first_set", "v:pi", pair, 1)
    host("CSharp_IntPair_second_set", "v:pi", pair, 2)
    assert (host("CSharp_IntPair_first_get", "i:p", pair), host("CSharp_IntPair_second_get", "i:p", pair)) == (1, 2)
    assert (host("CSharp_IntPair_first_get", "i:p", copy), host("CSharp_IntPair_second_get", "i:p", copy)) == (-5, 9)
    for handle in (pair, copy):
        host("CSharp_delete_IntPair", "v:p", handle)

    # Any non-zero value is true; a bool comes back as 0 or 1.
    flags = host("CSharp_new_BoolPair__SWIG_1", "p:uu", 2, 0)
    assert (host("CSharp_BoolPair_first_get", "u:p", flags), host("CSharp_BoolPair_second_get", "u:p", flags)) == (1, 0)
    host("CSharp_BoolPair_first_set", "v:pu", flags, 0)
    host("CSharp_BoolPair_second_set", "v:pu", flags, 0x100)
    assert (host("CSharp_BoolPair_first_get", "u:p", flags), host("CSharp_BoolPair_second_get", "u:p", flags)) == (0, 1)
    zero = host("CSharp_new_BoolPair__SWIG_0", "p:")
    assert (host("CSharp_BoolPair_first_get", "u:p", zero), host("CSharp_BoolPair_second_get", "u:p", zero)) == (0, 0)
    copy = host("CSharp_new_BoolPair__SWIG_2", "p:p", flags)
    assert host("CSharp_BoolPair_second_get", "u:p", copy) == 1
    for handle in (flags, zero, copy):
        host("CSharp_delete_BoolPair", "v:p", handle)


def test_an_empty_raster(fresh):
    host = fresh
    raster = host("CSharp_new_Raster", "p:")
    assert host("CSharp_Raster_Valid", "u:p", raster) == 0
    assert host("CSharp_Raster_GetDataSize", "u:p", raster) == 0
    # The length of its serialised form: a 16-byte head (type and three sizes) and no bytes.
    assert host("CSharp_Raster_size", "u:p", raster) == 16
    size = host("CSharp_Raster_GetSize", "p:p", raster)
    assert [host("CSharp_ivec3_%s_get" % a, "i:p", size) for a in "xyz"] == [0, 0, 0]
    host("CSharp_delete_ivec3", "v:p", size)
    host("CSharp_delete_Raster", "v:p", raster)
