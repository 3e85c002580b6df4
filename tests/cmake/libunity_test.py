# Units of the library's sources (cmake/libunity.py, used by src/CMakeLists.txt in the sanitizer
# build): sources that declare the same file-local names build into one unit and each keeps its
# own; a call of one source never binds to another source's helper of the same name; a function
# that a header declares keeps its name where the source defines it with a constant return type;
# a macro one source leaves defined does not reach the next; each source's __FILE__ is its own.
# The plan leaves alone what a unit cannot hold as it would compile alone, so that a program
# built by the plan computes what it computes with every source alone. Compiled by g++ and run
# here.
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
# in one unit without renaming, Area::Scale(2) of CALLER would bind to it. It includes no header
# that declares Scale (a source whose own calls could then mean the header's stays alone).
CAPTOR = """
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


def build_and_run(tmp_path, src, names, by_plan):
    """Builds the program of the sources names and main.cpp, each source alone or as the plan
    groups them, and returns what it prints."""
    build = tmp_path / ("build_units" if by_plan else "build_alone")
    build.mkdir()
    compiles = [[name] for name in names]
    if by_plan:
        compiles = plan(src, 16, names)
        assert any(len(unit) > 1 for unit in compiles), compiles
    inputs = []
    for number, unit in enumerate(compiles):
        if len(unit) == 1:
            inputs.append(str(src / unit[0]))
            continue
        output = build / ("unit_%d.cpp" % number)
        subprocess.run([sys.executable, SCRIPT, "write", str(src), str(output)] + unit, check=True)
        inputs.append(str(output))
    objects = []
    for number, path in enumerate(inputs + [str(tmp_path / "main.cpp")]):
        objects.append(str(build / ("%d.o" % number)))
        compiled = subprocess.run(CXX + ["-I", str(src), "-c", path, "-o", objects[-1]], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, env=PLAIN_ENVIRONMENT, cwd=build)
        assert compiled.returncode == 0, compiled.stdout
    program = build / "program"
    subprocess.run(["g++"] + objects + ["-o", str(program)], check=True, env=PLAIN_ENVIRONMENT)
    return subprocess.run([str(program)], stdout=subprocess.PIPE, text=True, check=True,
                          env=PLAIN_ENVIRONMENT).stdout


def same_program_both_ways(tmp_path, files, main, expected):
    src = tmp_path / "src"
    for name, text in files.items():
        write(src, name, text)
    write(tmp_path, "main.cpp", main)
    names = sorted(name for name in files if name.endswith(".cpp"))
    alone = build_and_run(tmp_path, src, names, by_plan=False)
    assert alone == expected
    assert build_and_run(tmp_path, src, names, by_plan=True) == alone


# A helper of an earlier source that the unit does not rename would be the better match for a
# later source's call of the header's Area::Scale(long): Area::Late() gives 2000 alone, -2 in such
# a unit. The shapes of such a helper: declarations the reading of names cannot take apart, a
# name it must keep (also used qualified), a using-declaration that reaches the later sources.
SCALE_HEADER = """
#pragma once
namespace Area
{
int Scale(long factor);
int Early();
int Late();
}
"""
SCALE_DEFINER = """
#include "area/api.h"

int Area::Scale(long factor)
{
    return static_cast<int>(factor) * 1000;
}
"""
SCALE_LATE = """
#include "area/api.h"

namespace Area
{
int Late() { return Scale(2); }
}
"""
SCALE_MAIN = """
#include <cstdio>
#include "area/api.h"
int main() { std::printf("%d %d\\n", Area::Late(), Area::Early()); }
"""
CAPTURING_HELPERS = {
    "attribute": """
        #include "area/api.h"

        namespace Area
        {
        [[nodiscard]] static int Scale(int factor)
        {
            return -factor;
        }
        int Early() { return Scale(5); }
        }
        """,
    "gnu attribute": """
        #include "area/api.h"

        namespace Area
        {
        __attribute__((noinline)) static int Scale(int factor)
        {
            return -factor;
        }
        int Early() { return Scale(5); }
        }
        """,
    "one-line anonymous namespace": """
        #include "area/api.h"

        namespace Area
        {
        namespace { int Scale(int factor) { return -factor; } }
        int Early() { return Scale(5); }
        }
        """,
    "kept name": """
        #include "area/api.h"

        namespace Area
        {
        static int Scale(int factor)
        {
            return -factor;
        }
        int Early() { return Area::Scale(5); }
        }
        """,
    "using-declaration": """
        #include "area/api.h"
        #include "other/scale.h"

        namespace Area
        {
        using Other::Scale;
        int Early() { return Scale(5); }
        }
        """,
}


@pytest.mark.parametrize("shape", sorted(CAPTURING_HELPERS))
def test_a_helper_the_unit_cannot_rename_captures_no_call(tmp_path, shape):
    same_program_both_ways(tmp_path, {
        "area/api.h": SCALE_HEADER,
        "other/scale.h": "#pragma once\nnamespace Other\n{\ninline int Scale(int factor) { return -factor; }\n}\n",
        "area/definer.cpp": SCALE_DEFINER,
        "area/early.cpp": CAPTURING_HELPERS[shape],
        "area/late.cpp": SCALE_LATE,
    }, SCALE_MAIN, "2000 -5\n")


# A source with a file-local Count() that also calls a header's Count() unqualified, meant for
# the member (the implicit this) or for the enclosing namespace's function: renaming Count for the
# unit (the definer spells it) would rename that call too, and it would bind to the file-local
# one: 1000 alone, 7 in the unit.
COUNT_CASES = {
    "member": ("""
        #pragma once
        namespace Area
        {
        struct Widget
        {
            int Count() const;
            int Total() const;
        };
        }
        """, "int Area::Widget::Count() const { return 1000; }\n",
        "int Area::Widget::Total() const { return Count(); }\n"),
    "member of a base in a header it includes": ("""
        #pragma once
        #include "area/base.h"
        namespace Area
        {
        struct Widget : Base
        {
            int Total() const;
        };
        }
        """, "int Area::Base::Count() const { return 1000; }\n",
        "int Area::Widget::Total() const { return Count(); }\n"),
    "namespace function": ("""
        #pragma once
        namespace Area
        {
        int Count();
        struct Widget
        {
            int Total() const;
        };
        }
        """, "int Area::Count() { return 1000; }\n",
        "namespace Area\n{\nint Widget::Total() const { return Count(); }\n}\n"),
}


@pytest.mark.parametrize("case", sorted(COUNT_CASES))
def test_a_renamed_name_reaches_no_call_meant_for_a_header(tmp_path, case):
    header, definition, total = COUNT_CASES[case]
    same_program_both_ways(tmp_path, {
        "area/base.h": "#pragma once\nnamespace Area\n{\nstruct Base\n{\n    int Count() const;\n};\n}\n",
        "area/widget.h": header,
        "area/definer.cpp": '#include "area/widget.h"\n\n' + definition,
        "area/other.cpp": "int Other() { return 1; }\n",
        "area/total.cpp": ('#include "area/widget.h"\n\nstatic int Count()\n{\n    return 7;\n}\n\n'
                           "int Tally() { return Count(); }\n\n" + total),
    }, """
        #include <cstdio>
        #include "area/widget.h"
        int Tally();
        int main() { std::printf("%d %d\\n", Area::Widget{}.Total(), Tally()); }
        """, "1000 7\n")


def test_a_unit_repeats_its_members_includes_in_their_order(tmp_path):
    src = tmp_path / "src"
    # The second header needs the first; the unit is written alike by every run of the tool.
    write(src, "area/first.h", "#pragma once\nstruct First { int value = 1; };\n")
    write(src, "area/second.h", "#pragma once\nstruct Second { First first; };\n")
    names = []
    for number in range(4):
        name = "area/member%d.cpp" % number
        write(src, name, '#include "area/first.h"\n#include "area/second.h"\n#include <string>\n#include <map>\n'
                         "int Value%d() { return Second{}.first.value; }\n" % number)
        names.append(name)
    texts = []
    for seed in ("1", "2", "3"):
        unit = tmp_path / ("unit%s.cpp" % seed)
        subprocess.run([sys.executable, SCRIPT, "write", str(src), str(unit)] + names, check=True,
                       env=dict(os.environ, PYTHONHASHSEED=seed))
        texts.append(unit.read_text())
    assert texts[0] == texts[1] == texts[2]
    includes = [line for line in texts[0].splitlines() if line.startswith("#include") and "member" not in line]
    assert includes[:4] == ['#include "area/first.h"', '#include "area/second.h"', "#include <string>", "#include <map>"]
    compiled = subprocess.run(CXX + ["-I", str(src), "-c", str(tmp_path / "unit1.cpp"), "-o", str(tmp_path / "unit.o")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=PLAIN_ENVIRONMENT)
    assert compiled.returncode == 0, compiled.stdout
