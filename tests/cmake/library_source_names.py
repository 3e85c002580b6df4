#!/usr/bin/python3
"""Checks that the library holds the source names its reports give, worked out from each
source's path when it compiles: each NAME given must be in the library as a whole string
(not the end of a longer path, not followed by an extension).

  library_source_names.py LIBRARY NAME...
"""
import re
import sys


def holds(data, name):
    for found in re.finditer(re.escape(name.encode()) + b"\0", data):
        before = data[found.start() - 1:found.start()]
        if not re.match(rb"[\w/.\\-]", before):
            return True
    return False


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    missing = [name for name in sys.argv[2:] if not holds(data, name)]
    for name in missing:
        print("%s: no source name %r" % (sys.argv[1], name))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
