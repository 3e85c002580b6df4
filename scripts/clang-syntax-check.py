#!/usr/bin/python3
"""Checks that clang accepts every source the fuzz harnesses compile (make fuzz builds them with
clang, the test build with g++): the engine library's sources (src/, libs/ and the generated
ones), the harnesses (fuzz/) and the model tool their seeds need (tools/bdaewriter/). Each is
parsed with clang's -fsyntax-only under the test build's own flags, so that a construct g++ takes
and clang refuses (a builtin's argument, a template clang reads more strictly) fails the test
suite and not only a later fuzz build. Warnings are not looked at: the fuzz build does not make
them errors either.

Sources with the same flags are parsed in units of up to BATCH (16) of them, one after the other
in one clang run, so that the headers they share are read, and the templates they use
instantiated, once per unit: the check takes about a third of the CPU time of one clang run per
source. A name that two sources of a unit both declare for themselves alone (a file-local
constant, a helper in an anonymous namespace, as read off their lines), and the harnesses' entry
points, are renamed apart in each by a macro around it. A unit can still fail where its sources
alone pass (a file-local name that reading missed, a macro one of them leaves defined): every
source an error of a failing unit lies in, and the whole unit when an error lies in a header or
stops clang, is checked again alone, and only a source that clang refuses alone fails the check.
Generated sources (the SWIG wrappers, whose glue repeats its file-local names) and sources with
options of their own are parsed alone.

Usage: clang-syntax-check.py COMPILE_COMMANDS SOURCE_DIR WORK_DIR [JOBS [CLANG_OPTIONS [BATCH]]]

COMPILE_COMMANDS is the test build's compile_commands.json; CLANG_OPTIONS a file of
"source<TAB>options" lines (or empty): what the build gives a source only when it compiles with
clang. The
precompiled header the library's sources use is made once with clang in WORK_DIR, where the units'
sources are written too. BATCH 1 parses every source alone. Prints the time taken; exits 1 naming
every source clang refuses, with its first errors.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
from sourceunits import leading_includes, own_names, write_if_changed  # noqa: E402

CLANG = "clang++-14"
# Flags of g++'s that clang does not take or that only concern g++'s own warnings and objects.
DROPPED = {"-Werror", "-Winvalid-pch", "-c"}
PARTS = ("src/", "libs/", "fuzz/", "tools/bdaewriter/")
# The names every fuzz harness defines: inside a unit each source's are renamed apart.
HARNESS_ENTRY_POINTS = ("LLVMFuzzerTestOneInput", "LLVMFuzzerInitialize")
# "FILE:LINE:COL: error: ..." and "FILE:LINE:COL: fatal error: ..." of clang's output.
ERROR = re.compile(r"^(.+?):\d+:\d+: (fatal )?error: ")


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


def make_units(checks, batch, work_dir, source_dir):
    """Groups the checks into units: ([(file, command, cwd)], command, cwd). Sources with the same
    flags go together in the order of their paths (neighbours share the most headers), up to
    batch of them; a unit of several is a source written into work_dir that includes its members
    one after the other."""
    groups, units = {}, []
    for path, command, cwd, alone in checks:
        if alone or batch <= 1:
            units.append(([(path, command, cwd)], command, cwd))
            continue
        flags = tuple(a for a in command if a != path)
        groups.setdefault((cwd, flags), []).append((path, command, cwd))
    fuzz_dir = os.path.join(source_dir, "fuzz") + "/"
    for (cwd, _), members in groups.items():
        members.sort(key=lambda m: os.path.realpath(m[0]))
        for first in range(0, len(members), batch):
            files = members[first:first + batch]
            if len(files) == 1:
                units.append((files, files[0][1], cwd))
                continue
            unit = os.path.join(work_dir, "unit%d.cpp" % len(units))
            # A name two members declare for themselves is renamed apart in each (a macro for the
            # length of that member), as are the harnesses' entry points.
            names = [own_names(os.path.realpath(path)) for path, _, _ in files]
            for number, (path, _, _) in enumerate(files):
                if os.path.realpath(path).startswith(fuzz_dir):
                    names[number] |= set(HARNESS_ENTRY_POINTS)
            seen = {}
            for own in names:
                for name in own:
                    seen[name] = seen.get(name, 0) + 1
            lines = ["// Written by clang-syntax-check.py: these sources parsed in one run."]
            # The members' own includes come first, with no name renamed: a header two members
            # share is then read once as it is, not under a rename the first member to include
            # it had in force (a harness's own Check would turn the shared Fuzz::Check into
            # another name for every later member).
            for path, _, _ in files:
                lines += leading_includes(os.path.realpath(path))
            for number, (path, _, _) in enumerate(files):
                renamed = sorted(name for name in names[number] if seen[name] > 1)
                lines += ["#define %s %s_unit_member_%d" % (name, name, number) for name in renamed]
                lines.append('#include "%s"' % os.path.realpath(path))
                lines += ["#undef %s" % name for name in renamed]
            write_if_changed(unit, "\n".join(lines) + "\n")
            # The unit has the members' flags; errors are all listed (no limit) so that each is
            # known, for a second check of its source alone.
            command = [unit if a == files[0][0] else a for a in files[0][1]] + ["-ferror-limit=0"]
            units.append((files, command, cwd))
    return units


def suspects(output, files):
    """The members of a failed unit to check again alone: those clang's errors lie in, or all of
    them when an error lies elsewhere (a header, the unit itself) or stopped clang."""
    members = {os.path.realpath(os.path.join(cwd, path)): path for path, _, cwd in files}
    found = set()
    for line in output.splitlines():
        error = ERROR.match(line)
        if not error:
            continue
        where = os.path.realpath(os.path.join(files[0][2], error.group(1)))
        if error.group(2) or where not in members:
            return set(members.values())
        found.add(members[where])
    return found or set(members.values())


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    commands_file, source_dir, work_dir = (os.path.realpath(p) for p in sys.argv[1:4])
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else 2
    batch = int(sys.argv[6]) if len(sys.argv) > 6 else 16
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
        path = os.path.realpath(entry["file"])
        alone = bool(own) or path.startswith(build_dir + "/") or entry["file"] not in command
        checks.append((entry["file"], command, entry["directory"], alone))
    failures = []
    for pch, (made, header, cwd) in headers.items():
        code, output, _ = run(header, cwd)
        if code != 0:
            failures.append((pch, output))
    units = [] if failures else make_units(checks, batch, work_dir, source_dir)
    again = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for (files, _, _), (code, output, _) in zip(units, pool.map(lambda u: run(u[1], u[2]), units)):
            if code == 0:
                continue
            if len(files) == 1:
                failures.append((files[0][0], output))
            else:
                suspected = suspects(output, files)
                again += [f for f in files if f[0] in suspected]
        for (path, _, _), (code, output, _) in zip(again, pool.map(lambda c: run(c[1], c[2]), again)):
            if code != 0:
                failures.append((path, output))
    took = time.monotonic() - started
    print("clang %s: %d sources (in %d units of up to %d, %d sources again alone) and %d precompiled "
          "headers checked in %.1f s with %d jobs" %
          (CLANG, len(checks), len(units), batch, len(again), len(headers), took, jobs))
    for path, output in failures:
        lines = [l for l in output.splitlines() if "error" in l][:10]
        print("clang refuses %s:\n  %s" % (path, "\n  ".join(lines or output.splitlines()[:10])))
    return 1 if failures or not checks else 0


if __name__ == "__main__":
    sys.exit(main())
