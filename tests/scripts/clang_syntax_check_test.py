# The clang check of the sources (scripts/clang-syntax-check.py, the test clang_syntax): sources
# parsed together in one unit keep their own file-local names; a source clang refuses is named
# (and only it) whether it was parsed in a unit or alone; a unit that fails only because its
# sources were put together passes once they are checked alone; the harnesses' entry points do
# not clash; a header two sources share keeps its names where one source has a file-local name
# of the same spelling, and so does a member used by that name. Runs the real clang on a small tree whose compile commands are g++'s.
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "clang-syntax-check.py")
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}

pytestmark = pytest.mark.skipif(shutil.which("clang++-14") is None, reason="clang++-14 is not installed")

# Three sources with the same file-local names: a constant, a helper in an anonymous namespace
# (braces on their own lines, as this code base writes them), a static variable and a type.
LOCAL = """
    #include <string>

    namespace
    {
    constexpr const char* kSource = "%(name)s";
    struct Entry
    {
        int value;
    };

    int Helper()
    {
        return %(value)d;
    }
    }  // namespace

    static int s_count = 0;

    std::string %(name)sName() { return kSource + std::to_string(Helper() + s_count + Entry{1}.value); }
    """

# A builtin of g++'s that clang does not have.
REFUSED = """
    typedef int v4si __attribute__((vector_size(16)));
    v4si Reverse(v4si a)
    {
        v4si mask = {3, 2, 1, 0};
        return __builtin_shuffle(a, mask);
    }
    """

# Together they fail (the first leaves a macro defined that the second's name is spelt like);
# alone each passes.
MACRO_FIRST = "#define WIDTH 3\nint Width() { return WIDTH; }\n"
MACRO_SECOND = "int WIDTH = 4;\nint Width2() { return WIDTH; }\n"

HARNESS = """
    #include <cstddef>
    #include <cstdint>
    static bool Check(bool promise) { return promise; }
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
    {
        return Check(size > 0 && data != nullptr) ? 0 : 1;
    }
    """


def run_check(tmp_path, files, batch=8):
    """Writes files below tmp_path, compile commands for them as g++ would run them, and runs
    the check; returns its exit status and output."""
    build = tmp_path / "build"
    build.mkdir(exist_ok=True)
    entries = []
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
        entries.append({"directory": str(build), "file": str(path),
                        "command": "g++ -std=c++20 -Wall -Werror -c %s -o %s.o" % (path, path.name)})
    (build / "compile_commands.json").write_text(json.dumps(entries))
    result = subprocess.run([sys.executable, CHECK, str(build / "compile_commands.json"), str(tmp_path),
                             str(build / "work"), "2", "", str(batch)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=PLAIN_ENVIRONMENT)
    return result.returncode, result.stdout


def summary(output):
    """(sources, units, sources checked again alone) of the check's summary line."""
    found = re.search(r"(\d+) sources \(in (\d+) units of up to \d+, (\d+) sources again alone\)", output)
    assert found, output
    return tuple(int(n) for n in found.groups())


def local_sources(count):
    return {"src/part%d.cpp" % i: LOCAL % {"name": "part%d" % i, "value": i} for i in range(count)}


def test_sources_of_one_unit_keep_their_own_file_local_names(tmp_path):
    for name, text in local_sources(3).items():  # g++ takes each
        path = tmp_path / "gcc" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
        subprocess.run(["g++", "-std=c++20", "-fsyntax-only", str(path)], check=True, env=PLAIN_ENVIRONMENT)
    code, output = run_check(tmp_path, local_sources(3))
    assert code == 0, output
    # One unit, and no source needed a second check: the shared names were renamed apart.
    assert summary(output) == (3, 1, 0)


@pytest.mark.parametrize("batch", [8, 1])
def test_a_source_clang_refuses_is_named_alone(tmp_path, batch):
    files = local_sources(3)
    files["src/refused.cpp"] = REFUSED
    code, output = run_check(tmp_path, files, batch)
    assert code == 1
    refused = re.findall(r"^clang refuses (.*):$", output, re.M)
    assert refused == [str(tmp_path / "src" / "refused.cpp")], output
    assert "__builtin_shuffle" in output


def test_a_unit_that_fails_only_together_passes_alone(tmp_path):
    files = {"src/a_first.cpp": MACRO_FIRST, "src/b_second.cpp": MACRO_SECOND}
    code, output = run_check(tmp_path, files)
    assert code == 0, output
    assert summary(output) == (2, 1, 1)  # the second source, where the error lay, again alone


def test_harnesses_share_a_unit(tmp_path):
    files = {"fuzz/one_fuzz.cpp": HARNESS, "fuzz/two_fuzz.cpp": HARNESS}
    code, output = run_check(tmp_path, files)
    assert code == 0, output
    assert summary(output) == (2, 1, 0)


# A header the sources include declares Shared::Check and a class with a member Check. The first
# and third sources have a file-local Check each (renamed apart in the unit); the second has none
# and calls the header's, by its namespace and as the member.
SHARED_HEADER = """
    #pragma once
    namespace Shared
    {
    inline bool Check(bool promise) { return promise; }
    struct Checker
    {
        bool Check(int value) const { return value > 0; }
    };
    }
    """
OWN_CHECK = """
    #include "shared.h"
    namespace
    {
    bool Check(int value) { return value == 2; }
    }
    bool %s(const Shared::Checker* checker) { return Check(2) && checker != nullptr; }
    """
USES_SHARED = """
    #include "shared.h"
    bool Second(const Shared::Checker& checker) { return checker.Check(1) && Shared::Check(true); }
    """


def test_a_shared_header_keeps_its_names(tmp_path):
    (tmp_path / "fuzz").mkdir(parents=True, exist_ok=True)
    (tmp_path / "fuzz" / "shared.h").write_text(textwrap.dedent(SHARED_HEADER))
    files = {"fuzz/a_fuzz.cpp": OWN_CHECK % "First", "fuzz/b_fuzz.cpp": USES_SHARED,
             "fuzz/c_fuzz.cpp": OWN_CHECK % "Third"}
    code, output = run_check(tmp_path, files)
    assert code == 0, output
    # One unit, and no source checked again alone.
    assert summary(output) == (3, 1, 0)
