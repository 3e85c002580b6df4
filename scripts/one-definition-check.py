#!/usr/bin/python3
"""Checks that no function or variable of a library has two kinds of definition: inline in one
object (a weak symbol: W for code, V or u for data) and out of line in another (a strong one: T, D, B
or R). Both kinds are the one-definition rule broken without a diagnostic: the linker keeps the
strong definition and drops the weak ones, so the units that compiled the inline one may run
code other than what they were compiled against. Reads the symbols with binutils' nm.

Usage: one-definition-check.py OBJECT_LIST

OBJECT_LIST is a file naming the library's object files, one a line; a name that is no object
file (CMake counts a target's precompiled header among its objects) is passed over. Exits 1 naming
every symbol defined both ways (demangled, with an object of each kind), 2 when the list names no
object.
"""
import subprocess
import sys

WEAK = set("WVu")
STRONG = set("TDBR")


# Objects per nm call: one call reads many objects (a call of its own per object took 13 CPU
# seconds for the library's 450, most of it starting nm), and the command line stays short.
OBJECTS_PER_CALL = 200


def definitions(objects):
    """Per symbol, per kind letter: the first object that defines it so."""
    kinds = {}
    known = set(objects)
    for first in range(0, len(objects), OBJECTS_PER_CALL):
        chunk = objects[first:first + OBJECTS_PER_CALL]
        listing = subprocess.run(["nm", "--defined-only"] + chunk, check=True, capture_output=True, text=True).stdout
        # Given several files, nm heads each one's symbols with a line "FILE:".
        obj = chunk[0]
        for line in listing.splitlines():
            if line.endswith(":") and line[:-1] in known:
                obj = line[:-1]
                continue
            fields = line.split()
            if len(fields) == 3:
                kinds.setdefault(fields[2], {}).setdefault(fields[1], obj)
    return kinds


def demangled(name):
    return subprocess.run(["c++filt", name], check=True, capture_output=True, text=True).stdout.strip()


def main(argv):
    if len(argv) != 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        objects = [line.strip() for line in f if line.strip().endswith((".o", ".obj"))]
    if not objects:
        print("no object files in %s" % argv[1], file=sys.stderr)
        return 2
    found = 0
    for name, kinds in sorted(definitions(objects).items()):
        weak = sorted(WEAK & kinds.keys())
        strong = sorted(STRONG & kinds.keys())
        if weak and strong:
            found += 1
            print("%s: inline in %s, out of line in %s" % (demangled(name), kinds[weak[0]], kinds[strong[0]]))
    print("%d objects, %d symbols defined both inline and out of line" % (len(objects), found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
