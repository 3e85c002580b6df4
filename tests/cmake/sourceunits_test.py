# The reading of a source's own names and leading includes (cmake/sourceunits.py), which the clang
# check of the sources uses to rename apart the file-local names of the sources it parses in one
# run: each shape this code base writes file-local names in is found, and names seen from other
# files, names used qualified and what only looks like a declaration (in a function's body, a
# comment, a raw string, a linkage block) are left out.
import os
import sys
import textwrap

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import sourceunits  # noqa: E402

OWN_NAMES = {
    "anonymous namespace": ("""
        namespace
        {
        constexpr int kGrip = 1, kTrigger = 2;
        struct Entry
        {
            int value;
        };
        using Table = int[4];

        int Helper()
        {
            return kGrip;
        }
        }  // namespace
        """, {"kGrip", "kTrigger", "Entry", "Table", "Helper"}),
    "static and constant at namespace scope": ("""
        namespace Area
        {
        static int s_count = 0;
        const int kRows[2] = {1, 2};
        static int
        Twice(int x)
        {
            return 2 * x;
        }
        }
        """, {"s_count", "kRows", "Twice"}),
    # A function returning a constant type, or not static, is seen from other files; so is a
    # definition of what a class declares.
    "seen from other files": ("""
        namespace Area
        {
        const char* Name() { return "area"; }
        int Value() { return 1; }
        const int Menu::kRows[2] = {1, 2};
        }
        """, set()),
    # Renaming Scale would rename the qualified call too.
    "used qualified": ("""
        namespace Area
        {
        static int Scale(int factor) { return -factor; }
        static int Other() { return Area::Scale(5); }
        }
        """, {"Other"}),
    "only looks like a declaration": ('''
        int Body()
        {
            static int calls = 0;
            return ++calls;
        }
        /* static int s_commented = 1;
        static int s_commented_too = 2; */
        const char* kText = R"(
        static int s_quoted = 3;
        )";
        extern "C"
        {
        static int c_helper() { return 1; }
        }
        #define LIMIT \\
            static int s_macro = 4;
        ''', {"kText"}),
}


@pytest.mark.parametrize("shape", sorted(OWN_NAMES))
def test_own_names(tmp_path, shape):
    text, expected = OWN_NAMES[shape]
    path = tmp_path / "source.cpp"
    path.write_text(textwrap.dedent(text))
    assert sourceunits.own_names(str(path)) == expected


def test_leading_includes(tmp_path):
    (tmp_path / "area").mkdir()
    (tmp_path / "area" / "beside.h").write_text("#pragma once\n")
    plain = tmp_path / "area" / "plain.cpp"
    plain.write_text('// A comment.\n#include "beside.h"\n#include <string>\n\n#include "elsewhere.h"\nint f();\n'
                     '#include <map>\n')
    # A header beside the source is named from the include folder; one not found there is kept as
    # written; an include after the first declaration is not leading.
    assert sourceunits.leading_includes(str(plain), str(tmp_path)) == [
        '#include "area/beside.h"', "#include <string>", '#include "elsewhere.h"']
    configured = tmp_path / "area" / "configured.cpp"
    configured.write_text('#define WANT_EXTRA 1\n#include "beside.h"\n')
    assert sourceunits.leading_includes(str(configured), str(tmp_path)) == []


def test_a_unit_is_written_only_when_its_text_changes(tmp_path):
    unit = tmp_path / "units" / "unit.cpp"
    sourceunits.write_if_changed(str(unit), "int a;\n")
    assert unit.read_text() == "int a;\n"
    before = unit.stat().st_mtime_ns
    os.utime(unit, ns=(before - 10**9, before - 10**9))
    sourceunits.write_if_changed(str(unit), "int a;\n")
    assert unit.stat().st_mtime_ns == before - 10**9
    sourceunits.write_if_changed(str(unit), "int b;\n")
    assert unit.read_text() == "int b;\n"
    assert sorted(os.listdir(tmp_path / "units")) == ["unit.cpp"]
