# Member rows that compute or hold process-wide state, from a ctypes host: the bit count against
# Python's own, the LZ4 bound against the codec library itself, the metadata store's largest
# key, the log and dump hooks as the host's function pointers, message boxes with host text
# that holds printf conversions, and settings that land in "config.xml" (read with
# xml.etree).
import ctypes
import glob
import os
import random
import re
import xml.etree.ElementTree as ET

import pytest

LogCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)
DumpCallback = ctypes.CFUNCTYPE(None)


def null(message):
    return [("argument-null", message, None)]


@pytest.mark.parametrize("value", [0, 1, 2, 3, 0x80000000, 0x80000001, 0x7FFFFFFF, 0xFFFFFFFF, 0xF0F0F0F0,
                                   0x12345678] + random.Random(5).sample(range(1 << 32), 20))
def test_count_set_bits_equals_pythons_count(fresh, value):
    assert fresh("CSharp_CountSetBits", "i:u", value) == bin(value).count("1")


def test_lz4_bound_equals_the_codec_library():
    lz4 = ctypes.CDLL("liblz4.so.1")
    lz4.LZ4_compressBound.argtypes = [ctypes.c_int]
    lz4.LZ4_compressBound.restype = ctypes.c_int
    from conftest import Host
    host = Host()
    for n in [0, 1, 254, 255, 256, 1000, 65536, 1 << 20, 0x7E000000] + random.Random(3).sample(range(1 << 30), 10):
        assert host("CSharp_LZ4CompressBound", "u:u", n) == lz4.LZ4_compressBound(n), n
    # Literal values of the bound: 16, 272 and 1019.
    assert [host("CSharp_LZ4CompressBound", "u:u", n) for n in (0, 255, 1000)] == [16, 272, 1019]
    # Past the codec's input limit the bound still grows with n, and saturates for the host
    # instead of wrapping to a small size.
    assert host("CSharp_LZ4CompressBound", "u:u", 0xFFFFFFFF) == 0xFFFFFFFF
    assert host.take() == []


def test_max_key(fresh):
    assert fresh("CSharp_MAX_KEY_get", "i:") == 1024


def test_the_log_callback_is_the_hosts_function_pointer(fresh, tmp_path):
    original = fresh("CSharp_LoggingFunc_get", "p:")
    assert original, "the engine starts with its own log callback"
    formats = []
    callback = LogCallback(lambda fmt, args: formats.append(fmt.decode()))
    address = ctypes.cast(callback, ctypes.c_void_p).value
    try:
        fresh("CSharp_LoggingFunc_set", "v:p", address)
        assert fresh("CSharp_LoggingFunc_get", "p:") == address
        # A factory over a missing file logs why its provider is not valid.
        provider = fresh("CSharp_OpenTIFF", "p:s", str(tmp_path / "missing.tif").encode())
        assert fresh("CSharp_DataProvider_Valid", "u:p", provider) == 0
        fresh("CSharp_delete_DataProvider", "v:p", provider)
        assert any("did not open" in f for f in formats), formats
        # Null switches log output off.
        fresh("CSharp_LoggingFunc_set", "v:p", None)
        assert fresh("CSharp_LoggingFunc_get", "p:") is None
        count = len(formats)
        provider = fresh("CSharp_OpenTIFF", "p:s", str(tmp_path / "missing.tif").encode())
        fresh("CSharp_delete_DataProvider", "v:p", provider)
        assert len(formats) == count
    finally:
        fresh("CSharp_LoggingFunc_set", "v:p", original)
    assert fresh("CSharp_LoggingFunc_get", "p:") == original


def test_the_dump_hook_runs_on_a_failed_assertion(fresh, capfd):
    calls = []
    callback = DumpCallback(lambda: calls.append(1))
    address = ctypes.cast(callback, ctypes.c_void_p).value
    assert fresh("CSharp_DumpLog_get", "p:") is None
    options = fresh("CSharp_new_StringList__SWIG_0", "p:")
    fresh("CSharp_StringList_Add", "v:ps", options, b"Only")
    try:
        fresh("CSharp_DumpLog_set", "v:p", address)
        assert fresh("CSharp_DumpLog_get", "p:") == address
        # A question with one option fails the engine's own check, which dumps the log first.
        fresh("CSharp_Ask", "i:ps", options, b"pick")
        assert calls == [1]
        fresh("CSharp_DumpLog_set", "v:p", None)
        fresh("CSharp_Ask", "i:ps", options, b"pick")
        assert calls == [1]
    finally:
        fresh("CSharp_DumpLog_set", "v:p", None)
        fresh("CSharp_delete_StringList", "v:p", options)
    capfd.readouterr()


# Texts a host may show: printf conversions in them are text, never read as a format.
HOSTILE = ["100% done", "%s%s%s%s%n%n", "%d %x %p %.9999f", "%", "50%% off", "\u00e9t\u00e9 %s"]


@pytest.mark.parametrize("text", HOSTILE)
def test_message_boxes_show_host_text_as_it_is(fresh, capfd, text):
    raw = text.encode()
    fresh("CSharp_ErrorMessage", "v:s", raw)
    fresh("CSharp_NotificationMessage", "v:s", raw)
    options = fresh("CSharp_new_StringList__SWIG_0", "p:")
    for option in (b"Yes", b"No"):
        fresh("CSharp_StringList_Add", "v:ps", options, option)
    # Without a host's box the question is not answered and the assertion continues.
    assert fresh("CSharp_Ask", "i:ps", options, raw) == -1
    assert fresh("CSharp_AssertMessage", "i:siss", b"host/file", 12, b"x > 0", raw) == 2
    fresh("CSharp_delete_StringList", "v:p", options)
    out = capfd.readouterr().out
    # Each box's title, then its text exactly as the host gave it.
    for title in ("Error", "Notification", "Question"):
        assert len(re.findall(re.escape(title) + r"(?::[ \n]|\n)" + re.escape(text) + "\n", out)) == 1, (title, out)
    assert "VXASSERT failed at: host/file(12)\n" + text + "\nx > 0 - is false\n" in out


def test_null_texts_of_the_boxes_show_as_empty(fresh, capfd):
    fresh("CSharp_ErrorMessage", "v:s", None)
    fresh("CSharp_NotificationMessage", "v:s", None)
    assert fresh("CSharp_AssertMessage", "i:siss", None, 1, None, None) == 2
    assert fresh("CSharp_Ask", "i:ps", None, b"x") == 0  # the list is checked first: no call
    assert fresh.take() == null("std::vector< std::string > const & type is null")
    out = capfd.readouterr().out
    assert re.search(r"Error(?::[ \n]|\n)\n", out) and re.search(r"Notification(?::[ \n]|\n)\n", out), out


def test_check_extension_without_a_name(fresh):
    assert fresh("CSharp_CheckExtension", "u:s", None) == 0


def config_values():
    """The settings "config.xml" holds (name -> text), read as a world's XML reader reads it."""
    home = os.environ["LUMETRA_HOME"]
    files = glob.glob(os.path.join(home, "**", "config.xml"), recursive=True)
    assert len(files) == 1, files
    root = ET.parse(files[0]).getroot()
    values = {}
    for element in root.iter():
        name = element.get("name") or element.get("Name")
        if name is not None:
            values[name] = element.get("value") if element.get("value") is not None else (element.text or "")
    return values, root


def test_settings_set_by_the_host_are_saved_at_once(fresh):
    fresh("CSharp_ConfigManager_LoadConfig", "v:")
    fresh("CSharp_ConfigManager_SetIntVariable", "v:si", b"captureFrameRate", 5)
    fresh("CSharp_ConfigManager_SetFloatVariable", "v:sf", b"autoCountKernel", 0.375)
    fresh("CSharp_ConfigManager_SetStringVariable", "v:ss", b"avatarName", "a<b & \"c\" \u00e9".encode())
    values, root = config_values()
    text = ET.tostring(root, encoding="unicode")
    assert "captureFrameRate" in text and "autoCountKernel" in text and "avatarName" in text
    assert values.get("captureFrameRate") == "5", values.get("captureFrameRate")
    assert float(values.get("autoCountKernel")) == 0.375
    assert values.get("avatarName") == "a<b & \"c\" \u00e9"
    # What was saved reads back after the settings are loaded again.
    fresh("CSharp_ConfigManager_LoadConfig", "v:")
    assert fresh("CSharp_ConfigManager_GetIntVariable", "i:s", b"captureFrameRate") == 5
    assert fresh("CSharp_ConfigManager_GetFloatVariable", "f:s", b"autoCountKernel") == 0.375
    value = fresh("CSharp_ConfigManager_GetStringVariable", "p:s", b"avatarName")
    assert fresh.text(value) == "a<b & \"c\" \u00e9"
    # A new value replaces the old one in the file.
    fresh("CSharp_ConfigManager_SetIntVariable", "v:si", b"captureFrameRate", -7)
    assert config_values()[0].get("captureFrameRate") == "-7"
    fresh.take()
