# The library exports exactly the flat C API's names listed in exports/ (one file per part of
# the API): every listed name is an exported function, and no other CSharp_ or SWIGRegister
# name is exported. Read with binutils' nm, as a linker or loader sees the library.
import re
import subprocess

from conftest import listed, paths


def exported():
    output = subprocess.run(["nm", "-D", "--defined-only", paths()["library"]], check=True,
                            capture_output=True, text=True).stdout
    symbols = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3 and re.match(r"^(CSharp_|SWIGRegister)", fields[2]):
            symbols[fields[2]] = fields[1]
    return symbols


def test_the_library_exports_exactly_the_listed_names():
    names = listed()
    assert len(names) == len(set(names)), "a name is listed twice"
    symbols = exported()
    assert sorted(set(names) - set(symbols)) == []
    assert sorted(set(symbols) - set(names)) == []
    assert {kind for kind in symbols.values()} == {"T"}


def test_every_class_has_its_destruction():
    names = set(listed())
    constructed = {re.sub(r"__SWIG_\d+$", "", n[len("CSharp_new_"):]) for n in names if n.startswith("CSharp_new_")}
    destroyed = {n[len("CSharp_delete_"):] for n in names if n.startswith("CSharp_delete_")}
    assert constructed <= destroyed
    # The host classes, five holders of statics, and the releases of opaque results the host
    # receives (key-frame tracks, JSON values, a card with its restoring flag, counting points,
    # counts per colour, proofreading points, onion-tracking scenes, grab handles, a project
    # implementation's shared pointer, a memory budget, the room's seat transforms).
    assert len(destroyed) == 183 + 5 + 11
    assert {"ITrackPtr", "Value", "BoolCardRecordPair", "ColorPointVector", "IntIntMap", "IntVec3Pair",
            "ObjectScenePtr", "InteractiveObjectPtr", "ProjectImplInterfacePtr", "MemoryReserver",
            "Mat4Vector"} <= destroyed
