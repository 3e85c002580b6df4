#!/usr/bin/python3
"""Checks that clang accepts every source the fuzz harnesses compile (make fuzz builds them with
clang, the test build with g++): the engine library's sources (src/, libs/ and the generated
ones), the harnesses (fuzz/) and the model tool their seeds need (tools/bdaewriter/). Each is
parsed with clang's -fsyntax-only under the test build's own flags, so that a construct g++ takes
and clang refuses (a builtin's argument, a template clang reads more strictly) fails the test
suite and not only a later fuzz build. Warnings are not looked at: the fuzz build does not make
them errors either.

Every source is parsed alone, as it is written, in its own clang run (JOBS at a time), with the
precompiled header its g++ compile uses made once with clang.

Usage: clang-syntax-check.py COMPILE_COMMANDS SOURCE_DIR WORK_DIR [JOBS [CLANG_OPTIONS]]

COMPILE_COMMANDS is the test build's compile_commands.json; CLANG_OPTIONS a file of
"source<TAB>options" lines (or empty): what the build gives a source only when it compiles with
clang. The precompiled headers are made with clang in WORK_DIR. Prints the time taken; exits 1
naming every source clang refuses, with its first errors.
"""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import time

CLANG = "clang++-14"
# Flags of g++'s that clang does not take or that only concern g++'s own warnings and objects.
DROPPED = {"-Werror", "-Winvalid-pch", "-c"}
PARTS = ("src/", "libs/", "fuzz/", "tools/bdaewriter/")


def wanted(path, source_dir, build_dir):
    if path.startswith(build_dir + "/"):
        return "/src/" in path[len(build_dir):]  # sources the library's build generates
    if not path.startswith(source_dir + "/"):
        return False
    return path[len(source_dir) + 1:].startswith(PARTS)


def clang_args(command):
    """The clang command of a g++ command: same flags and file, no object, only errors."""
    args = shlex.split(command)
    out = [CLANG]
    pch = None
    i = 1
    while i < len(args):
        arg = args[i]
        if arg == "-o":
            i += 2
            continue
        if arg == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            pch = args[i + 1]
            i += 2
            continue
        if arg not in DROPPED:
            out.append(arg)
        i += 1
    return out + ["-fsyntax-only", "-w"], pch


def run(command, cwd):
    started = time.monotonic()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout, time.monotonic() - started


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    commands_file, source_dir, work_dir = (os.path.realpath(p) for p in sys.argv[1:4])
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    extra = {}
    if len(sys.argv) > 5 and sys.argv[5]:
        with open(sys.argv[5]) as f:
            for line in f:
                if "\t" in line:
                    path, options = line.rstrip("\n").split("\t", 1)
                    extra[os.path.realpath(path)] = shlex.split(options)
    if not shutil.which(CLANG):
        print(CLANG + " is not installed (scripts/deps.txt lists it): nothing checked")
        return 1
    build_dir = os.path.dirname(commands_file)
    with open(commands_file) as f:
        entries = [e for e in json.load(f) if wanted(os.path.realpath(e["file"]), source_dir, build_dir)]
    os.makedirs(work_dir, exist_ok=True)
    started = time.monotonic()

    # One clang precompiled header per g++ one, made with the flags of the first source using it.
    checks, headers = [], {}
    for entry in entries:
        command, pch = clang_args(entry["command"])
        own = extra.get(os.path.realpath(entry["file"]), [])
        command[1:1] = own
        if pch:
            if pch not in headers:
                made = os.path.join(work_dir, "pch%d.pch" % len(headers))
                header = [a for a in command if a not in ("-fsyntax-only", entry["file"])]
                # The templates the header's own code uses are instantiated once, in the header,
                # instead of again in every source: the check takes about an eighth less time.
                header += ["-Xclang", "-fpch-instantiate-templates", "-x", "c++-header", pch, "-o", made]
                headers[pch] = (made, header, entry["directory"])
            command = command[:1] + ["-include-pch", headers[pch][0]] + command[1:]
        checks.append((entry["file"], command, entry["directory"]))
    failures = []
    for pch, (made, header, cwd) in headers.items():
        code, output, _ = run(header, cwd)
        if code != 0:
            failures.append((pch, output))
    if not failures:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            for (path, _, _), (code, output, _) in zip(checks, pool.map(lambda c: run(c[1], c[2]), checks)):
                if code != 0:
                    failures.append((path, output))
    took = time.monotonic() - started
    print("clang %s: %d sources, each alone, and %d precompiled headers checked in %.1f s with %d jobs" %
          (CLANG, len(checks), len(headers), took, jobs))
    for path, output in failures:
        lines = [l for l in output.splitlines() if "error" in l][:10]
        print("clang refuses %s:\n  %s" % (path, "\n  ".join(lines or output.splitlines()[:10])))
    return 1 if failures or not checks else 0


if __name__ == "__main__":
    sys.exit(main())
