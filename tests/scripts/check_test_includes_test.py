# The check that each test source includes what it uses (scripts/check-test-includes.py, make
# test-includes): compile commands as CMake writes them with a precompiled header are run again
# without it; a source that compiled only thanks to the header is named, one that includes what
# it uses is not, and a build folder without commands is refused rather than read as clean.
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-test-includes.py")
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}


def run(build, sources):
    return subprocess.run([sys.executable, CHECK, str(build), "--jobs", "2", "--sources", str(sources)],
                          capture_output=True, text=True, env=PLAIN_ENVIRONMENT)


def test_a_source_that_leans_on_the_precompiled_header_is_named(tmp_path):
    sources = tmp_path / "tests"
    (sources / "area").mkdir(parents=True)
    build = tmp_path / "build"
    build.mkdir()
    header = build / "cmake_pch.hxx"
    header.write_text("#include <vector>\n")
    (sources / "area" / "leaning_test.cpp").write_text("int Size() { return int(std::vector<int>(3).size()); }\n")
    (sources / "area" / "whole_test.cpp").write_text(
        "#include <vector>\nint Count() { return int(std::vector<int>(2).size()); }\n")
    # Outside the sources: not checked.
    (tmp_path / "other.cpp").write_text("int Other() { return std::vector<int>().size(); }\n")
    commands = [{"directory": str(build), "file": str(path),
                 "command": "/usr/bin/c++ -std=c++20 -Winvalid-pch -include %s -o %s.o -c %s" % (header, path.name, path)}
                for path in (sources / "area" / "leaning_test.cpp", sources / "area" / "whole_test.cpp",
                             tmp_path / "other.cpp")]
    (build / "compile_commands.json").write_text(json.dumps(commands))
    # With the header every one compiles.
    for entry in commands:
        assert subprocess.run(entry["command"].split(), cwd=build, env=PLAIN_ENVIRONMENT).returncode == 0
    for obj in build.glob("*.o"):
        obj.unlink()

    result = run(build, sources)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "tests/area/leaning_test.cpp does not compile on its own:" in result.stdout
    assert "'vector' is not a member of 'std'" in result.stdout.replace("\u2018", "'").replace("\u2019", "'")
    assert result.stdout.splitlines()[-2:] == ["1 of 2 test sources compile on their own.",
                                                "Not on their own: tests/area/leaning_test.cpp"]
    # The syntax is checked only: no object is written over the build's.
    assert not list(build.glob("*.o"))


def test_a_build_folder_without_test_commands_is_refused(tmp_path):
    assert run(tmp_path, tmp_path / "tests").returncode == 2
    (tmp_path / "compile_commands.json").write_text("[]")
    result = run(tmp_path, tmp_path / "tests")
    assert result.returncode == 2 and "name no source" in result.stderr
