# The check that no function or variable of the library is defined both inline and out of line
# (scripts/one-definition-check.py, the test library_definitions), on objects g++ compiles here:
# every shape of such a pair is reported, by its name and with an object of each kind; objects
# that share inline definitions and have file-local helpers of the same name are not; a list
# without objects is refused rather than read as clean.
import os
import re
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "one-definition-check.py")
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}

# What one source defines inline (in the class or with "inline"), each used so that g++ emits it.
INLINE = """
    struct Box
    {
        static inline int s_count = 0;
        int Size() const { return 4; }
    };
    inline int Twice(int x) { return 2 * x; }
    inline int g_limit = 1;
    [[gnu::weak]] int g_weak = 1;
    inline const int kTable[2] = {1, 2};
    template <typename T> struct Cell
    {
        static const int k;
    };
    template <typename T> const int Cell<T>::k = 7;
    static int Helper() { return 1; }
    int UseInline() { return Twice(1) + g_limit + g_weak + Box::s_count + Box{}.Size() + Helper(); }
    // By address: a constant read by value is folded into its use.
    const int* Constant(bool table) { return table ? kTable : &Cell<int>::k; }
    """

# The same names defined out of line by another source, each with another value.
OUT_OF_LINE = """
    struct Box
    {
        static int s_count;
        int Size() const;
    };
    int Box::s_count;
    int Box::Size() const { return 5; }
    int Twice(int x) { return 3 * x; }
    int g_limit = 2;
    int g_weak = 2;
    extern const int kTable[2] = {3, 4};
    template <typename T> struct Cell
    {
        static const int k;
    };
    template <> const int Cell<int>::k = 8;
    static int Helper() { return 2; }
    int UseOutOfLine() { return Helper(); }
    """

# (demangled name, the kind nm gives it inline, out of line): code (W/T), zero-initialised data
# (u/B), initialised data (u/D), constant data (u/R); a weak variable (V) stands for an inline
# variable as clang or g++ -fno-gnu-unique emit it.
REPORTED = {
    "Box::Size() const": ("W", "T"),
    "Box::s_count": ("u", "B"),
    "Twice(int)": ("W", "T"),
    "g_limit": ("u", "D"),
    "g_weak": ("V", "D"),
    "kTable": ("u", "R"),
    "Cell<int>::k": ("u", "R"),
}


def compile_objects(tmp_path, sources):
    """Compiles each source as position-independent code, as the library's are, and unoptimised,
    so that g++ emits every inline definition the source uses; returns the objects' paths."""
    objects = []
    for name, text in sources.items():
        source = tmp_path / (name + ".cpp")
        source.write_text(textwrap.dedent(text))
        objects.append(str(tmp_path / (name + ".o")))
        subprocess.run(["g++", "-std=c++20", "-O0", "-fPIC", "-c", str(source), "-o", objects[-1]],
                       check=True, env=PLAIN_ENVIRONMENT)
    return objects


def run_check(tmp_path, lines):
    listing = tmp_path / "objects.txt"
    listing.write_text("".join(line + "\n" for line in lines))
    result = subprocess.run([sys.executable, CHECK, str(listing)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=PLAIN_ENVIRONMENT)
    return result.returncode, result.stdout


def test_every_name_defined_inline_and_out_of_line_is_reported(tmp_path):
    inline, out_of_line = compile_objects(tmp_path, {"inline": INLINE, "outofline": OUT_OF_LINE})
    # The fixture holds the kinds the check reads, as nm lists them.
    kinds = {}
    for obj in (inline, out_of_line):
        listing = subprocess.run(["nm", "-C", "--defined-only", obj], check=True, capture_output=True,
                                 text=True, env=PLAIN_ENVIRONMENT).stdout
        for line in listing.splitlines():
            fields = line.split(None, 2)
            kinds.setdefault(fields[2], []).append(fields[1])
    assert {name: tuple(kinds.get(name, ())) for name in REPORTED} == REPORTED
    code, output = run_check(tmp_path, [inline, out_of_line])
    assert code == 1, output
    reported = dict(re.findall(r"^(.*): inline in (\S+), out of line in \S+$", output, re.M))
    assert sorted(reported) == sorted(REPORTED), output
    assert set(reported.values()) == {inline}
    assert ": inline in %s, out of line in %s" % (inline, out_of_line) in output
    assert "2 objects, %d symbols defined both inline and out of line" % len(REPORTED) in output
    # The file-local helpers of the same name are each source's own.
    assert "Helper" not in output


def test_shared_inline_definitions_and_file_local_helpers_are_not_reported(tmp_path):
    objects = compile_objects(tmp_path, {"first": INLINE, "second": INLINE.replace("UseInline", "UseAgain").replace("Constant", "Again")})
    # A line that names no object (CMake lists a target's precompiled header among its objects)
    # is passed over.
    code, output = run_check(tmp_path, [str(tmp_path / "cmake_pch.hxx.gch")] + objects)
    assert code == 0, output
    assert output.strip() == "2 objects, 0 symbols defined both inline and out of line"


def test_a_list_without_objects_is_refused(tmp_path):
    code, output = run_check(tmp_path, [str(tmp_path / "cmake_pch.hxx.gch")])
    assert code == 2
    assert "no object files in" in output
