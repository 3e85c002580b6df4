# The clang check of the sources (scripts/clang-syntax-check.py, the test clang_syntax): every
# source is parsed alone, as it is written; a source clang refuses is named (and only it), with its
# first errors; sources that would clash if compiled together (the same file-local names, a macro
# one leaves defined, the harnesses' entry points) each pass. Runs the real clang on a small tree
# whose compile commands are g++'s.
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


def run_check(tmp_path, files):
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
                             str(build / "work"), "2", ""],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=PLAIN_ENVIRONMENT)
    return result.returncode, result.stdout


def checked(output):
    """The number of sources the check's summary line says it parsed."""
    found = re.search(r"(\d+) sources, each alone,", output)
    assert found, output
    return int(found.group(1))


def local_sources(count):
    return {"src/part%d.cpp" % i: LOCAL % {"name": "part%d" % i, "value": i} for i in range(count)}


def test_sources_with_the_same_file_local_names_pass(tmp_path):
    for name, text in local_sources(3).items():  # g++ takes each
        path = tmp_path / "gcc" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
        subprocess.run(["g++", "-std=c++20", "-fsyntax-only", str(path)], check=True, env=PLAIN_ENVIRONMENT)
    code, output = run_check(tmp_path, local_sources(3))
    assert code == 0, output
    assert checked(output) == 3


def test_a_source_clang_refuses_is_named_alone(tmp_path):
    files = local_sources(3)
    files["src/refused.cpp"] = REFUSED
    code, output = run_check(tmp_path, files)
    assert code == 1
    refused = re.findall(r"^clang refuses (.*):$", output, re.M)
    assert refused == [str(tmp_path / "src" / "refused.cpp")], output
    assert "__builtin_shuffle" in output
    assert checked(output) == 4


@pytest.mark.parametrize("files", [
    {"src/a_first.cpp": MACRO_FIRST, "src/b_second.cpp": MACRO_SECOND},
    {"fuzz/one_fuzz.cpp": HARNESS, "fuzz/two_fuzz.cpp": HARNESS},
], ids=["a macro one source leaves defined", "the harnesses' entry points"])
def test_sources_that_would_clash_together_pass(tmp_path, files):
    code, output = run_check(tmp_path, files)
    assert code == 0, output
    assert checked(output) == 2
