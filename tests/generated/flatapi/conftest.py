# A managed host of the flat C API written with ctypes: it loads libLumetra.so (no Python
# module involved), registers recording callbacks as a managed runtime would (the eleven
# exception callbacks, the three argument callbacks, the string callback), and calls the exports
# by their C names. The library's and the command-line tool's paths come from the build
# (flatapi_paths.json, written by tests.cmake beside the tests' working folder).
import ctypes
import glob
import json
import os

import pytest

PATHS_FILE = os.path.join(os.getcwd(), "flatapi_paths.json")

EXCEPTIONS = ["application", "arithmetic", "divide-by-zero", "index-out-of-range", "invalid-cast",
              "invalid-operation", "io", "null-reference", "out-of-memory", "overflow", "system"]
ARGUMENTS = ["argument", "argument-null", "argument-out-of-range"]

ExceptionCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
ArgumentCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
StringCallback = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)

# ctypes types by short name, for the signatures below.
T = {
    "v": None, "p": ctypes.c_void_p, "s": ctypes.c_char_p, "i": ctypes.c_int, "u": ctypes.c_uint,
    "f": ctypes.c_float, "d": ctypes.c_double, "q": ctypes.c_longlong,
}


def paths():
    with open(PATHS_FILE) as f:
        return json.load(f)


def listed():
    """The checked-in export names (exports/*.txt: one a line, '#' starts a comment)."""
    names = []
    for path in sorted(glob.glob(os.path.join(os.path.dirname(__file__), "exports", "*.txt"))):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line and not line.startswith("#"):
                    names.append(line)
    return names


class Host:
    """The host side: reports lands in self.reports as (callback, message, parameter) with None
    for a null text; every text the engine hands over becomes a host string (a buffer kept
    here) whose address is what the export returns."""

    def __init__(self):
        self.lib = ctypes.CDLL(paths()["library"])
        self.reports = []
        self.strings = {}
        self.string_calls = 0
        self.null_string_calls = 0
        self._keep = []
        self.register()

    def _exception(self, name):
        return ExceptionCallback(lambda message: self.reports.append((name, _text(message), None)))

    def _argument(self, name):
        return ArgumentCallback(lambda message, parameter: self.reports.append(
            (name, _text(message), _text(parameter))))

    def _string(self, text):
        self.string_calls += 1
        if text is None:
            self.null_string_calls += 1
            return None
        buffer = ctypes.create_string_buffer(text)
        address = ctypes.addressof(buffer)
        self.strings[address] = buffer
        return address

    def register(self, exceptions=None, arguments=None, string=None):
        exceptions = exceptions or [self._exception(n) for n in EXCEPTIONS]
        arguments = arguments or [self._argument(n) for n in ARGUMENTS]
        string = string or StringCallback(self._string)
        self._keep.append((exceptions, arguments, string))
        f = self.lib.SWIGRegisterExceptionCallbacks_libVoxaria
        f.argtypes = [ExceptionCallback] * 11
        f.restype = None
        f(*exceptions)
        f = self.lib.SWIGRegisterExceptionArgumentCallbacks_libVoxaria
        f.argtypes = [ArgumentCallback] * 3
        f.restype = None
        f(*arguments)
        f = self.lib.SWIGRegisterStringCallback_libVoxaria
        f.argtypes = [StringCallback]
        f.restype = None
        f(string)

    def __call__(self, name, signature, *args):
        """Calls export name; signature is its result type then its argument types, by the
        short names of T ("p:ps" returns a handle and takes a handle and a text)."""
        result, _, arguments = signature.partition(":")
        f = getattr(self.lib, name)
        f.restype = T[result]
        f.argtypes = [T[a] for a in arguments]
        return f(*args)

    def text(self, value):
        """The text of a host string an export returned (None for null)."""
        if value is None:
            return None
        assert value in self.strings, "not a host string: %r" % value
        return self.strings[value].value.decode("utf-8", "surrogateescape")

    def take(self):
        reports, self.reports = self.reports, []
        return reports


def _text(value):
    return None if value is None else value.decode("utf-8", "surrogateescape")


@pytest.fixture(scope="module")
def host():
    return Host()


@pytest.fixture
def fresh(host):
    """The module's host with no reports left over from an earlier test."""
    host.register()
    host.take()
    yield host
    assert host.take() == [], "reports nobody looked at"
