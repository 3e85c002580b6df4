# The splitting of SWIG's generated glue into units (cmake/swigsplit.py): a module built from the
# pieces behaves as the one built from SWIG's single file, for the state the glue keeps (the
# interface's own variables, in an anonymous namespace and static; SWIG's type table; the C#
# exception callbacks) and across pieces (a call wrapped in one piece sees what a call in another
# changed). Each module is compiled here, without the sanitizers, by g++ from SWIG's output, and
# used from outside: ctypes calls the C# module's exports as a managed host would, Python imports
# the Python module.
import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SPLITTER = os.path.join(HERE, "..", "..", "cmake", "swigsplit.py")
SWIG = shutil.which("swig4.0") or shutil.which("swig")
CXX = ["g++", "-std=c++20", "-fPIC", "-fvisibility=hidden", "-O0", "-Wall", "-Wextra", "-Werror",
       "-Wno-unused-parameter", "-Wno-cast-function-type", "-Wno-missing-field-initializers"]

# Counts in an anonymous namespace and in a static variable; a pointer-typed argument (the type
# table converts it); an error that reaches the host through SWIG's exception path.
INTERFACE = r"""
%module MODULE
%{
#include <stdexcept>
namespace
{
int g_total = 0;
}
static int s_calls = 0;
struct Counter
{
    void Add(int n)
    {
        if (n < 0)
            throw std::invalid_argument("negative step");
        g_total += n;
        ++s_calls;
    }
    int Total() const { return g_total; }
    int Calls() const { return s_calls; }
};
int Difference(const Counter* a, const Counter* b) { return a->Calls() - b->Calls(); }
%}
%include <exception.i>
%exception {
  try { $action }
  catch (const std::invalid_argument& e) { SWIG_exception(SWIG_ValueError, e.what()); }
}
struct Counter
{
    void Add(int n);
    int Total() const;
    int Calls() const;
};
int Difference(const Counter* a, const Counter* b);
"""

pytestmark = pytest.mark.skipif(SWIG is None, reason="swig is not installed")


# The tools and the modules run without the sanitizer runtimes this test's interpreter may have
# preloaded (neither is built with them).
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}


def run(cmd, cwd):
    result = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, env=PLAIN_ENVIRONMENT)
    assert result.returncode == 0, "%s\n%s%s" % (" ".join(cmd), result.stdout, result.stderr)
    return result


def build(tmp_path, language, module, pieces, flags, output, interface=INTERFACE, split_options=()):
    """Generates the module's glue, splits it into pieces (None: compiles SWIG's file as it is),
    compiles and links it; returns the folder and the piece files."""
    folder = tmp_path / ("%s-%s" % (language, pieces or "whole"))
    folder.mkdir()
    (folder / "counter.i").write_text(interface.replace("MODULE", module))
    run([SWIG, "-c++", "-" + language, "-Werror", "-outdir", str(folder), "-o", "counter_wrap.cxx",
         "counter.i"], folder)
    if pieces:
        run([sys.executable, SPLITTER, "counter_wrap.cxx", "split", "counter_wrap", str(pieces)] + list(split_options),
            folder)
        units = sorted(str(p) for p in (folder / "split").glob("*.cxx"))
    else:
        units = [str(folder / "counter_wrap.cxx")]
    objects = []
    for unit in units:
        run(CXX + flags + ["-c", unit, "-o", unit + ".o"], folder)
        objects.append(unit + ".o")
    run(["g++", "-shared", "-o", str(folder / output)] + objects, folder)
    return folder, units


def piece_of(units, name):
    """The units that define the function (the shared header, not among them, declares it)."""
    pattern = re.compile(r"\b%s\(" % re.escape(name))
    return [os.path.basename(u) for u in units if pattern.search(pathlib.Path(u).read_text())]


@pytest.mark.parametrize("pieces", [None, 1, 6])
def test_csharp_module_keeps_one_state(tmp_path, pieces):
    folder, units = build(tmp_path, "csharp", "counters", pieces, [], "libcounters.so")
    if pieces == 6:
        # The calls below cross pieces: otherwise the test would not show sharing.
        assert piece_of(units, "CSharp_Counter_Add") != piece_of(units, "CSharp_Counter_Total")
        assert piece_of(units, "SWIGRegisterExceptionArgumentCallbacks_counters") == ["counter_wrap_init.cxx"]
    lib = ctypes.CDLL(str(folder / "libcounters.so"))
    lib.CSharp_new_Counter.restype = ctypes.c_void_p
    for name in ("CSharp_Counter_Add", "CSharp_Counter_Total", "CSharp_Counter_Calls", "CSharp_delete_Counter"):
        getattr(lib, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name.endswith("Add") else [])
    lib.CSharp_Difference.argtypes = [ctypes.c_void_p, ctypes.c_void_p]

    # The host's exception callbacks, registered through the module's export (the tail), are the
    # ones a wrapper in another piece raises through.
    raised = []
    Callback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p)
    def on_argument(message, parameter):
        raised.append(message.decode())
    argument = Callback(on_argument)
    lib.SWIGRegisterExceptionArgumentCallbacks_counters(argument, argument, argument)

    a = lib.CSharp_new_Counter()
    b = lib.CSharp_new_Counter()
    lib.CSharp_Counter_Add(a, 5)
    lib.CSharp_Counter_Add(b, 7)
    lib.CSharp_Counter_Add(a, -1)
    assert raised == ["negative step"]
    assert lib.CSharp_Counter_Total(b) == 12
    assert lib.CSharp_Counter_Calls(a) == 2
    assert lib.CSharp_Difference(a, b) == 0
    lib.CSharp_delete_Counter(a)
    lib.CSharp_delete_Counter(b)


# Exceptions thrown where SWIG's wrappers catch nothing: converting an argument (a typemap of
# the interface's), in the wrapped call, and copying the result.
GUARDED_INTERFACE = r"""
%module MODULE
%{
#include <stdexcept>
#include <string>
struct Boom
{
    int value = 0;
    Boom() = default;
    Boom(const Boom& other) : value(other.value)
    {
        if (other.value < 0)
            throw std::runtime_error("copying a negative boom");
    }
    Boom& operator=(const Boom& other) = default;
};
static int s_failures = 0;
static std::string s_last;
void Failed()
{
    ++s_failures;
    try
    {
        throw;
    }
    catch (const std::exception& e)
    {
        s_last = e.what();
    }
    catch (...)
    {
        s_last = "something else";
    }
}
int Failures() { return s_failures; }
const char* LastFailure() { return s_last.c_str(); }
int Half(int even)
{
    if (even % 2)
        throw 42;
    return even / 2;
}
Boom Make(int value)
{
    Boom b;
    b.value = value;
    return b;
}
void Touch(int n) {}
%}
%typemap(in) int checked %{
  if ($input > 1000)
    throw std::length_error("argument too large");
  $1 = $input;
%}
struct Boom
{
    int value;
};
int Failures();
const char* LastFailure();
int Half(int even);
Boom Make(int value);
void Touch(int checked);
"""


def test_guarded_exports_catch_every_exception(tmp_path):
    folder, units = build(tmp_path, "csharp", "guarded", 3, [], "libguarded.so", GUARDED_INTERFACE,
                          ["--guard", "Failed"])
    lib = ctypes.CDLL(str(folder / "libguarded.so"))
    lib.CSharp_Make.restype = ctypes.c_void_p
    kept = []

    def host_string(text):
        kept.append(ctypes.create_string_buffer(text))
        return ctypes.addressof(kept[-1])

    strings = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_char_p)(host_string)
    lib.SWIGRegisterStringCallback_guarded(strings)
    lib.CSharp_LastFailure.restype = ctypes.c_void_p
    lib.CSharp_delete_Boom.argtypes = [ctypes.c_void_p]
    last = lambda: ctypes.string_at(lib.CSharp_LastFailure())
    assert lib.CSharp_Half(8) == 4 and lib.CSharp_Failures() == 0
    assert lib.CSharp_Half(7) == 0
    assert (lib.CSharp_Failures(), last()) == (1, b"something else")
    lib.CSharp_Touch(5000)
    assert (lib.CSharp_Failures(), last()) == (2, b"argument too large")
    assert lib.CSharp_Make(-3) is None
    assert (lib.CSharp_Failures(), last()) == (3, b"copying a negative boom")
    made = lib.CSharp_Make(3)
    assert made is not None and lib.CSharp_Failures() == 3
    lib.CSharp_delete_Boom(made)


def test_the_guard_takes_a_function_name(tmp_path):
    (tmp_path / "x_wrap.cxx").write_text("")
    result = subprocess.run([sys.executable, SPLITTER, "x_wrap.cxx", "split", "x_wrap", "2", "--guard", "f();"],
                            cwd=tmp_path, capture_output=True, text=True, env=PLAIN_ENVIRONMENT)
    assert result.returncode == 2
    assert "usage" in result.stderr


PYTHON_HOST = r"""
import sys
sys.path.insert(0, sys.argv[1])
import splitdemo
a, b = splitdemo.Counter(), splitdemo.Counter()
a.Add(5)
b.Add(7)
try:
    a.Add(-1)
except ValueError as error:
    print("ValueError", error)
print(b.Total(), a.Calls(), splitdemo.Difference(a, b))
try:
    splitdemo.Difference(a, 3)
except TypeError:
    print("TypeError")
"""


@pytest.mark.parametrize("pieces", [None, 6])
def test_python_module_keeps_one_state(tmp_path, pieces):
    include = sysconfig.get_paths()["include"]
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    folder, units = build(tmp_path, "python", "splitdemo", pieces, ["-isystem", include], "_splitdemo" + suffix)
    if pieces:
        assert piece_of(units, "_wrap_Counter_Add") != piece_of(units, "_wrap_Difference")
    result = subprocess.run([sys.executable, "-c", PYTHON_HOST, str(folder)], capture_output=True, text=True,
                            env=PLAIN_ENVIRONMENT)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ValueError negative step", "12 2 0", "TypeError"]


@pytest.mark.parametrize("text, reason", [
    ("int main() { return 0; }\n", "no wrapper function found"),
    ("SWIGINTERN PyObject *_wrap_f(PyObject *self, PyObject *args) {\n  return 0;\n}\n",
     'do not start an extern "C" block'),
    ('#ifdef __cplusplus\nextern "C" {\n#endif\nSWIGINTERN PyObject *_wrap_f(PyObject *self) {\n  return 0;\n',
     'without a closing "}"'),
])
def test_refuses_glue_of_another_shape(tmp_path, text, reason):
    (tmp_path / "odd_wrap.cxx").write_text(text)
    result = subprocess.run([sys.executable, SPLITTER, "odd_wrap.cxx", "split", "odd_wrap", "2"], cwd=tmp_path,
                            capture_output=True, text=True, env=PLAIN_ENVIRONMENT)
    assert result.returncode == 1
    assert reason in result.stderr
    assert not (tmp_path / "split").exists()
