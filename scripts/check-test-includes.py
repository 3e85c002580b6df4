#!/usr/bin/python3
"""Compiles every source of the tests once on its own, without the tests' precompiled header, to
check that each includes what it uses: the precompiled header (GoogleTest, the standard library,
glm, epoxy ...) comes first in every test compile, and hides an include a file lacks.

Usage: check-test-includes.py BUILD_DIR [--jobs N] [--sources DIR]

Reads the compile commands of the build folder (compile_commands.json) and runs each command of a
source below the checkout's tests/ folder (or DIR) again, without the precompiled header and checking the
syntax only. Exits 1 naming every file that does not compile so (with the compiler's first lines
about it), 2 when the build folder holds no compile commands of tests.
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

# Lines of the compiler's report shown per file.
REPORT_LINES = 25


def standalone_command(command, source):
    """The compile command without the precompiled header, checking the syntax of source only."""
    words = shlex.split(command)
    out = []
    skip = False
    for index, word in enumerate(words):
        if skip:
            skip = False
            continue
        if word == "-include" and index + 1 < len(words) and words[index + 1].endswith(("cmake_pch.hxx", "cmake_pch.hxx.gch")):
            skip = True
            continue
        if word in ("-Winvalid-pch",):
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD") or word == source:
            continue
        out.append(word)
    return out + ["-fsyntax-only", source]


def test_sources(build_dir, tests_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as listing:
        entries = json.load(listing)
    sources = {}
    for entry in entries:
        source = os.path.normpath(os.path.join(entry.get("directory", build_dir), entry["file"]))
        if source.startswith(tests_dir + os.sep) and source not in sources:
            sources[source] = (entry.get("directory", build_dir), entry["command"] if "command" in entry
                               else shlex.join(entry["arguments"]))
    return sources


def check(source, directory, command):
    result = subprocess.run(standalone_command(command, source), cwd=directory, capture_output=True, text=True)
    return source, result.returncode, result.stderr


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--sources", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
    options = parser.parse_args(argv[1:])
    build_dir = os.path.abspath(options.build_dir)
    tests_dir = os.path.abspath(options.sources)
    try:
        sources = test_sources(build_dir, tests_dir)
    except (OSError, ValueError, KeyError) as error:
        print("check-test-includes: no compile commands in %s: %s" % (build_dir, error), file=sys.stderr)
        return 2
    if not sources:
        print("check-test-includes: the compile commands of %s name no source below %s" % (build_dir, tests_dir),
              file=sys.stderr)
        return 2
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        runs = [pool.submit(check, source, directory, command) for source, (directory, command) in sorted(sources.items())]
        for run in concurrent.futures.as_completed(runs):
            source, status, report = run.result()
            if status != 0:
                failed.append(os.path.relpath(source, os.path.dirname(tests_dir)))
                print("%s does not compile on its own:\n%s" % (failed[-1], "\n".join(report.splitlines()[:REPORT_LINES])))
    print("%d of %d test sources compile on their own." % (len(sources) - len(failed), len(sources)))
    if failed:
        print("Not on their own: " + ", ".join(sorted(failed)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
