# Units of the library's sources (cmake/libunity.py, used by src/CMakeLists.txt in the sanitizer
# build): sources that declare the same file-local names build into one unit and each keeps its
# own; a call of one source never binds to another source's helper of the same name; a function
# that a header declares keeps its name where the source defines it with a constant return type;
# a macro one source leaves defined does not reach the next; each source's __FILE__ is its own.
# The plan leaves alone what a unit cannot hold as it would compile alone. Compiled by g++ and
# run here.
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "cmake", "libunity.py")
CXX = ["g++", "-std=c++20", "-O0", "-Wall", "-Wextra", "-Werror", "-Wno-subobject-linkage"]
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}

# What the library's headers declare; the sources define it.
API = """
#pragma once
namespace Area
{
int Value(int which);
const char* Name();
const char* Where(int which);
int Scale(long factor);
}
"""

# The same file-local names in every source, in the shapes the library writes them: a helper and
# a type in an anonymous namespace (braces on their own lines), several constants in one
# declaration, a static variable, a static function whose name is on the next line.
LOCAL = """
#include "area/api.h"

#include <string>

namespace
{
constexpr int kGrip = %(grip)d, kTrigger = %(trigger)d;
struct Entry
{
    int value;
};

int Helper()
{
    return %(helper)d;
}
}  // namespace

static int s_count = %(count)d;

static int
Twice(int x)
{
    return 2 * x;
}

namespace Area
{
int Value%(suffix)s(int which)
{
    return which == 0 ? kGrip + kTrigger : which == 1 ? Helper() + s_count : Twice(Entry{%(helper)d}.value);
}
const char* Where%(suffix)s() { return __FILE__; }
}
"""

# Defines the header's functions: a constant return type on a function the header declares.
DEFINER = """
#include "area/api.h"

namespace Area
{
const char* Name()
{
    return "area";
}

int Scale(long factor)
{
    return static_cast<int>(factor) * 1000;
}
}
"""

# A helper that would be a better match for a call of another source than that source's target:
# in one unit without renaming, Area::Scale(2) of CALLER would bind to it.
CAPTOR = """
#include "area/api.h"

namespace Area
{
static int Scale(int factor)
{
    return -factor;
}

int Captor() { return Scale(5); }
}
"""

CALLER = """
#include "area/api.h"

namespace Area
{
int Caller() { return Scale(2) + (Name()[0] == 'a' ? 1 : 0); }
}
"""

# Leaves a macro defined that the next source's variable is spelt like.
MACRO_FIRST = """
#define LIMIT 3
namespace Area
{
int Limit() { return LIMIT; }
}
"""
MACRO_SECOND = """
namespace Area
{
int LIMIT = 4;
int Limit2() { return LIMIT; }
}
"""

MAIN = """
#include <cstdio>
#include <cstring>
#include "area/api.h"
namespace Area
{
int ValueA(int); int ValueB(int); int ValueC(int);
const char* WhereA(); const char* WhereB(); const char* WhereC();
int Captor(); int Caller(); int Limit(); int Limit2();
}
int main()
{
    std::printf("%d %d %d\\n", Area::ValueA(0), Area::ValueA(1), Area::ValueA(2));
    std::printf("%d %d %d\\n", Area::ValueB(0), Area::ValueB(1), Area::ValueB(2));
    std::printf("%d %d %d\\n", Area::ValueC(0), Area::ValueC(1), Area::ValueC(2));
    std::printf("%s %s %s\\n", Area::WhereA(), Area::WhereB(), Area::WhereC());
    std::printf("%s %d %d %d %d\\n", Area::Name(), Area::Captor(), Area::Caller(), Area::Limit(), Area::Limit2());
}
"""


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(textwrap.dedent(text))


def tree(tmp_path):
    src = tmp_path / "src"
    write(src, "area/api.h", API)
    for suffix, numbers in (("A", (1, 2, 10, 100)), ("B", (3, 4, 20, 200)), ("C", (5, 6, 30, 300))):
        grip, trigger, helper, count = numbers
        write(src, "area/local%s.cpp" % suffix.lower(), LOCAL % dict(
            grip=grip, trigger=trigger, helper=helper, count=count, suffix=suffix))
    write(src, "area/definer.cpp", DEFINER)
    write(src, "area/captor.cpp", CAPTOR)
    write(src, "area/caller.cpp", CALLER)
    write(src, "area/macrofirst.cpp", MACRO_FIRST)
    write(src, "area/macrosecond.cpp", MACRO_SECOND)
    write(tmp_path, "main.cpp", MAIN)
    return src


def plan(src, batch, names):
    result = subprocess.run([sys.executable, SCRIPT, "plan", str(src), str(batch)] + names,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True)
    return [line.split() for line in result.stdout.splitlines()]


def test_sources_of_one_unit_keep_their_own_names_and_calls(tmp_path):
    src = tree(tmp_path)
    members = ["area/locala.cpp", "area/localb.cpp", "area/localc.cpp", "area/definer.cpp",
               "area/captor.cpp", "area/caller.cpp", "area/macrofirst.cpp", "area/macrosecond.cpp"]
    assert plan(src, 16, members) == [sorted(members)]
    unit = tmp_path / "build" / "unit.cpp"
    subprocess.run([sys.executable, SCRIPT, "write", str(src), str(unit)] + members, check=True)
    program = tmp_path / "area"
    # Compiled as the build does: from the build folder, the sources' folder an include folder.
    compiled = subprocess.run(CXX + ["-I", str(src), str(unit), str(tmp_path / "main.cpp"), "-o", str(program)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env=PLAIN_ENVIRONMENT, cwd=tmp_path / "build")
    assert compiled.returncode == 0, compiled.stdout
    lines = subprocess.run([str(program)], stdout=subprocess.PIPE, text=True, check=True,
                           env=PLAIN_ENVIRONMENT).stdout.splitlines()
    assert lines[:3] == ["3 110 20", "7 220 40", "11 330 60"]
    assert lines[3].split() == [str(src / "area" / name) for name in ("locala.cpp", "localb.cpp", "localc.cpp")]
    # The header's Scale(long), not the other source's Scale(int); each source its own LIMIT.
    assert lines[4] == "area -5 2001 3 4"


def test_the_plan_leaves_alone_what_a_unit_cannot_hold(tmp_path):
    src = tmp_path / "src"
    for name in ("one/a.cpp", "one/b.cpp", "one/c.cpp", "two/a.cpp", "three/a.cpp", "four/a.cpp"):
        write(src, name, "int f_%s() { return 1; }\n" % name.replace("/", "_")[:-4])
    # A using-directive at file scope would reach every later member; a macro set before an
    # include configures a header that the unit reads once, without it.
    write(src, "one/using.cpp", "#include <string>\nusing namespace std;\nstring g() { return {}; }\n")
    write(src, "one/configured.cpp", "#define WANT_EXTRA 1\n#include <string>\nint h() { return WANT_EXTRA; }\n")
    write(src, "one/plain.c", "int c_function(void) { return 1; }\n")
    names = ["one/a.cpp", "one/b.cpp", "one/c.cpp", "one/using.cpp", "one/configured.cpp", "one/plain.c",
             "two/a.cpp", "three/a.cpp", "four/a.cpp"]
    units = plan(src, 2, names)
    assert sorted(map(sorted, units)) == sorted([
        ["one/configured.cpp"], ["one/plain.c"], ["one/using.cpp"],
        ["one/a.cpp", "one/b.cpp"],
        # A folder's last source that would be alone joins the other folders' such sources.
        ["four/a.cpp", "one/c.cpp"], ["three/a.cpp", "two/a.cpp"]])
    assert all(len(unit) == 1 for unit in plan(src, 1, names))
    # A source that has become one to leave alone is refused by name where its unit is written.
    written = subprocess.run([sys.executable, SCRIPT, "write", str(src), str(tmp_path / "u.cpp"),
                              "one/a.cpp", "one/using.cpp"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert written.returncode != 0 and "one/using.cpp" in written.stderr
