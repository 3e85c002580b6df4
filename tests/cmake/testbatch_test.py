# Batches of test files compiled as one unit (cmake/testbatch.py, used by tests/CMakeLists.txt):
# files of one folder that define helpers of the same names (anonymous namespace, static) build
# into one unit and each keeps its own; a macro a file sets before its includes still reaches the
# header; a conditional block that runs past the first declaration stays in its file; each file's
# __FILE__ is its own (the test programs pick a file's tests by it). A file that includes a header
# after its first declaration is refused with its name and line. Compiled by g++ and run here.
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BATCHER = os.path.join(HERE, "..", "..", "cmake", "testbatch.py")
CXX = ["g++", "-std=c++20", "-O0", "-Wall", "-Wextra", "-Werror", "-Wno-subobject-linkage"]
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}

# A registry as GoogleTest keeps one: every file adds an entry from a static initialiser.
REGISTRY = """
#pragma once
#include <string>
#include <vector>
struct Entry { std::string file; int value; };
inline std::vector<Entry>& Registry() { static std::vector<Entry> entries; return entries; }
inline bool Register(const char* file, int value) { Registry().push_back({file, value}); return true; }
"""

# Read once per unit: what it gives depends on a macro set before its first inclusion.
WIDE = """
#ifndef AREA_WIDE_H
#define AREA_WIDE_H
#ifdef AREA_WIDE
constexpr int kWidth = 100;
#else
constexpr int kWidth = 1;
#endif
#endif
"""

FILES = {
    "area/registry.h": REGISTRY,
    "area/wide.h": WIDE,
    "area/local.h": "#pragma once\nconstexpr int kLocal = 1000;\n",
    # Two files with the same anonymous-namespace helper and static variable.
    "area/alpha_test.cpp": """
        // A comment before the includes.
        #include "area/registry.h"
        #include "local.h"
        #include <cstdio>

        namespace
        {
        int Value() { return 1; }
        }
        static int s_scale = 10;
        static const bool registered = Register(__FILE__, Value() * s_scale + kLocal);
        """,
    "area/beta_test.cpp": """
        /* A block comment
           over two lines. */
        #define AREA_WIDE
        #include "area/registry.h"
        #include "area/wide.h"

        namespace
        {
        int Value() { return 2; }
        }
        static int s_scale = 20;
        using namespace std;
        static const bool registered = Register(__FILE__, Value() * s_scale + kWidth);
        """,
    "area/gamma_test.cpp": """
        #include "area/registry.h"
        #if defined(__GNUC__)
        // Declared in a block that goes on past the first declaration.
        static int Offset();
        #endif

        namespace
        {
        int Value() { return 3; }
        }
        #if defined(__GNUC__)
        static int Offset() { return 5; }
        #endif
        static const bool registered = Register(__FILE__, Value() + Offset());
        """,
}

MAIN = """
#include <cstdio>
#include "area/registry.h"
int main()
{
    for (const Entry& e : Registry())
        std::printf("%s %d\\n", e.file.substr(e.file.rfind('/') + 1).c_str(), e.value);
}
"""


def write_tree(root):
    for name, text in FILES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text).lstrip())


def batch(root, output, names):
    return subprocess.run([sys.executable, BATCHER, str(root), str(output)] + names,
                          capture_output=True, text=True, env=PLAIN_ENVIRONMENT)


def run(cmd, cwd):
    result = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, env=PLAIN_ENVIRONMENT)
    assert result.returncode == 0, "%s\n%s%s" % (" ".join(cmd), result.stdout, result.stderr)
    return result


@pytest.mark.parametrize("order", [["alpha", "beta", "gamma"], ["gamma", "beta", "alpha"]])
def test_files_of_a_batch_keep_their_own_helpers(tmp_path, order):
    root = tmp_path / "tests"
    write_tree(root)
    names = ["area/%s_test.cpp" % n for n in order]
    unit = tmp_path / "build" / "batch.cpp"
    result = batch(root, unit, names)
    assert result.returncode == 0, result.stderr
    (tmp_path / "main.cpp").write_text(MAIN)
    run(CXX + ["-I", str(root), "-c", str(unit), "-o", "batch.o"], tmp_path)
    run(CXX + ["-I", str(root), "-c", "main.cpp", "-o", "main.o"], tmp_path)
    run(["g++", "-o", "program", "batch.o", "main.o"], tmp_path)
    lines = run([str(tmp_path / "program")], tmp_path).stdout.split("\n")
    expected = {"alpha": "alpha_test.cpp 1010", "beta": "beta_test.cpp 140", "gamma": "gamma_test.cpp 8"}
    # Static initialisers run in the order of the files in the unit.
    assert lines[:3] == [expected[n] for n in order]


def test_the_unit_is_rewritten_only_when_its_text_changes(tmp_path):
    root = tmp_path / "tests"
    write_tree(root)
    unit = tmp_path / "batch.cpp"
    names = ["area/alpha_test.cpp", "area/beta_test.cpp"]
    assert batch(root, unit, names).returncode == 0
    os.utime(unit, (1000000000, 1000000000))
    # A change below the includes: the same unit.
    alpha = root / "area" / "alpha_test.cpp"
    alpha.write_text(alpha.read_text() + "static const int s_unused [[maybe_unused]] = 1;\n")
    assert batch(root, unit, names).returncode == 0
    assert unit.stat().st_mtime == 1000000000
    # An include added: a new unit.
    alpha.write_text("#include <vector>\n" + alpha.read_text())
    assert batch(root, unit, names).returncode == 0
    assert unit.stat().st_mtime != 1000000000
    assert "#include <vector>" in unit.read_text()


def test_an_include_after_the_first_declaration_is_refused(tmp_path):
    root = tmp_path / "tests"
    write_tree(root)
    late = root / "area" / "late_test.cpp"
    late.write_text('#include "area/registry.h"\n\nstatic int s_first = 1;\n#include <vector>\n')
    unit = tmp_path / "batch.cpp"
    result = batch(root, unit, ["area/alpha_test.cpp", "area/late_test.cpp"])
    assert result.returncode != 0
    assert "late_test.cpp:4: #include after the first declaration" in result.stderr
    assert not unit.exists()
