#!/usr/bin/python3
"""Compiles the library's sources in units of several (src/CMakeLists.txt, LUMETRA_LIB_BATCH).

Two commands:

  libunity.py plan SOURCE_DIR BATCH FILE...
      Prints the library's units, one line each: the FILEs (paths below SOURCE_DIR) of one unit,
      separated by spaces; a line of one file is a source compiled alone. Sources are grouped by
      their first folder below SOURCE_DIR (neighbours share the most headers), in the order of
      their paths, up to BATCH a unit; the sources that a folder would leave alone share units
      of their own. A source that a unit cannot hold as it would compile alone is left alone
      (see eligible() and settle()). A line on the standard error counts the units, the sources
      left alone (those settle() took out among them) and the names the units rename.

  libunity.py write SOURCE_DIR OUTPUT FILE...
      Writes OUTPUT, the unit of the FILEs: each is included in turn, so that the headers they
      share are read and their inline code compiled once per unit. OUTPUT is written only when
      its text changes.

Each source keeps what it declares for itself alone (cmake/sourceunits.py reads those names): a
file-local name that another member of the unit spells anywhere is renamed apart by a macro for
the length of its source, so that no member's call can bind to another member's helper, and a
macro a member leaves defined is undefined after it. Before the members, the unit repeats each
member's leading includes, so every header is read once, outside any member's renames.

What a unit may change is what settle() rules out. A source shares a unit only when (1) the
reading took apart each of its declarations at namespace scope that may be its own and, of the
names another member spells, (2) none is a file-local function or variable it must keep (it uses
it qualified too), (3) none comes in by one of its using-declarations of a function or variable,
and (4) none that the unit renames is spelt by a header it includes. So no call or use in a
member binds to another member's file-local function or variable that the reading found, and no
renaming reaches a call meant for a header's member or namespace function; a source that fails a
condition compiles alone. Not ruled out: a further name in a declaration the reading took apart
without finding that name (it reads lines, not a parse), and a declaration that another member's
headers add (a unit reads its members' headers before its first member).
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sourceunits  # noqa: E402

USING_NAMESPACE = re.compile(r"^using\s+namespace\b", re.M)


def eligible(path):
    """Whether the source can share a unit: not C, no using-directive at file scope (it would
    reach the members after it) and no macro set before an include (the header would be read
    once, without it)."""
    if not path.endswith(".cpp"):
        return False
    text = sourceunits.read(path)
    return not USING_NAMESPACE.search(text) and not sourceunits.defines_before_include(path)


def _spelled_by_others(paths):
    """For each source, the identifiers the other sources spell."""
    spelled = [sourceunits.identifiers(path) for path in paths]
    return [frozenset().union(*(words for other, words in enumerate(spelled) if other != number))
            for number in range(len(paths))]


def hazards(source_dir, path, others):
    """Why the source cannot share a unit whose other members spell the identifiers others
    (none when it can): what a unit could change without an error of the compiler.

    - A declaration the reading cannot take apart: the unit could not rename what it declares,
      and a later member's call could bind to it.
    - A file-local name the source also uses qualified or as a member: it keeps its spelling in
      the unit, so a later member's call of that name could bind to it.
    - A using-declaration at namespace scope: its name reaches the later members.
    - A name the unit would rename that a header the source includes (below source_dir) spells
      too: an unqualified call in the source meant for that header's member ("Count()" inside
      "Widget::Total()", with the implicit this) or namespace function would be renamed with it
      and bind to the file-local one."""
    reading = sourceunits.reading(path)
    headers = sourceunits.included_headers(path, source_dir)
    # A type's name is not overloaded: a unit's other declaration of it is the same type or a
    # conflict the compiler reports. Only functions and variables can bind a call elsewhere.
    types = sourceunits.type_names(path).union(*(sourceunits.type_names(header) for header in headers))
    reasons = []
    if reading.unread:
        number, text = reading.unread[0]
        reasons.append("line %d is a declaration the reading cannot take apart: %s" % (number, text))
    kept = sorted((reading.kept & others) - types)
    if kept:
        reasons.append("file-local names it also uses qualified or as a member: " + " ".join(kept))
    usings = sorted((reading.usings & others) - types)
    if usings:
        reasons.append("using-declarations at namespace scope: " + " ".join(usings))
    renamed = reading.names & others
    if renamed:
        reached = sorted(name for name in renamed if any(name in sourceunits.identifiers(header)
                                                         for header in headers))
        if reached:
            reasons.append("names to rename that a header it includes spells too: " + " ".join(reached))
    return reasons


def settle(source_dir, names):
    """Splits the names of one unit's sources into those that can share it and those that must
    compile alone (hazards()). Taking a source out only takes names away from the others."""
    paths = [os.path.join(source_dir, name) for name in names]
    shared, alone = [], []
    for name, path, others in zip(names, paths, _spelled_by_others(paths)):
        (alone if hazards(source_dir, path, others) else shared).append(name)
    return shared, alone


def plan(source_dir, batch, files, moved=None):
    """The units of files, each a list; moved (a list, when given) receives the sources that
    settle() took out of their unit."""
    groups = {}
    for name in sorted(files):
        first = name.split("/", 1)[0] if "/" in name else "."
        groups.setdefault(first, []).append(name)
    units, strays = [], []

    def add(chunk):
        shared, alone = settle(source_dir, chunk) if len(chunk) > 1 else (chunk, [])
        units.extend([name] for name in alone)
        if moved is not None:
            moved.extend(alone)
        if shared:
            units.append(shared)

    for group in sorted(groups):
        members = []
        for name in groups[group]:
            if batch > 1 and eligible(os.path.join(source_dir, name)):
                members.append(name)
            else:
                units.append([name])
        chunks = [members[first:first + batch] for first in range(0, len(members), batch)]
        # A folder's last source that would be alone joins the other folders' such sources.
        if chunks and len(chunks[-1]) == 1:
            strays += chunks.pop()
        for chunk in chunks:
            add(chunk)
    for first in range(0, len(strays), batch):
        add(strays[first:first + batch])
    return units


def renames(source_dir, files):
    """The names the unit of files renames: (member, name) pairs."""
    paths = [os.path.join(source_dir, name) for name in files]
    return [(name, word) for name, path, others in zip(files, paths, _spelled_by_others(paths))
            for word in sorted(sourceunits.own_names(path) & others)]


def unit_text(source_dir, files):
    paths = [os.path.join(source_dir, name) for name in files]
    for name, path in zip(files, paths):
        if not eligible(path):
            raise SystemExit("%s: sets a macro before an include or a using-directive at file scope, "
                             "so it must compile alone; configure the build again (make configure-test) "
                             "to take it out of its unit" % name)
    _, alone = settle(source_dir, files)
    if alone:
        raise SystemExit("%s: the unit could change what it means (%s), so it must compile alone; configure "
                         "the build again (make configure-test) to take it out of its unit"
                         % (alone[0], "; ".join(hazards(source_dir, os.path.join(source_dir, alone[0]),
                                                        _spelled_by_others(paths)[files.index(alone[0])]))))
    own = [sourceunits.own_names(path) for path in paths]
    lines = ["// Generated by cmake/libunity.py: these sources of the library compiled as one unit.",
             "// members: " + " ".join(files)]
    for path in paths:
        lines += sourceunits.leading_includes(path, source_dir)
    for number, (name, path, others) in enumerate(zip(files, paths, _spelled_by_others(paths))):
        renamed = sorted(own[number] & others)
        lines += ["#define %s %s_unit_member_%d" % (word, word, number) for word in renamed]
        lines.append('#include "%s"' % name)
        lines += ["#undef %s" % word for word in renamed]
        lines += ["#undef %s" % macro for macro in sourceunits.macros_left_defined(path)]
    return "\n".join(lines) + "\n"


def write(source_dir, output, files):
    sourceunits.write_if_changed(output, unit_text(source_dir, files))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "plan":
        source_dir, batch, files = sys.argv[2], int(sys.argv[3]), sys.argv[4:]
        moved = []
        units = plan(source_dir, batch, files, moved)
        for unit in units:
            print(" ".join(unit))
        if batch > 1:
            shared = [unit for unit in units if len(unit) > 1]
            sys.stderr.write("libunity: %d sources in %d units, %d alone (%d of them for what the reading of "
                             "their names found), %d names renamed\n"
                             % (sum(map(len, shared)), len(shared), len(units) - len(shared), len(moved),
                                sum(len(renames(source_dir, unit)) for unit in shared)))
        return 0
    if len(sys.argv) >= 5 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4:])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
