# Every export of the flat C API called with its pointer arguments null: none crashes, and each
# reports the null through the argument-null callback and returns 0, false or null without
# reaching the engine, except the exports listed in PASSED_THROUGH, whose null arguments are
# values of their own (each with why). The exports and their C signatures are read from the
# wrapper SWIG wrote (the build's LumetraFlatApi_wrap.cxx, the same functions nm -D lists); the
# calls run in a child process, restarted after the export that ended it, so that one crash
# names its export and the sweep goes on.
import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conftest import Host, listed, paths  # noqa: E402

SIGNATURE = re.compile(r"^SWIGEXPORT (.*?) SWIGSTDCALL (CSharp_\w+)\((.*)\) \{$")
NUMBERS = {"int": ctypes.c_int, "unsigned int": ctypes.c_uint, "float": ctypes.c_float, "double": ctypes.c_double,
           "long long": ctypes.c_longlong, "unsigned long long": ctypes.c_ulonglong, "short": ctypes.c_short,
           "unsigned short": ctypes.c_ushort, "unsigned char": ctypes.c_ubyte, "signed char": ctypes.c_byte}

# Exports whose null pointer arguments are values of their own, not faults.
PASSED_THROUGH = {
    # Releasing the null handle does nothing, as delete does.
    **{name: "release" for name in listed() if name.startswith("CSharp_delete_")},
    # Conversions of a handle to its base class: null converts to null.
    **{name: "upcast" for name in listed() if name.endswith("_SWIGUpcast")},
    "CSharp_BaseProject_ToVoxelProject": "null for a null project",
    "CSharp_BaseProject_ToSparseVoxelProject": "null for a null project",
    # Managers and readers made without a Core (the host's own, for tests and tools); the two
    # providers of a Core's readers hold none without one (logged).
    **{"CSharp_new_" + name: "made without a core" for name in (
        "CombinedVolumeReader", "ProjectExtractorReader", "VoxelProject", "ROIManager", "SupplementalFileManager",
        "AudioScene", "AvatarManager", "CaptureManager", "KeyFrameManager", "DroneCamera", "CardManager__SWIG_0",
        "PresentationManager", "NarrationPlayer", "MultiplayerClient", "DDEHandler", "VRSelector", "ScreenSaver")},
    "CSharp_GetCombinedDataProvider": "made without a core",
    "CSharp_GetProjectExtractorDataProvider": "made without a core",
    # A null buffer of length 0 (the sweep passes 0 for numbers) is an empty buffer; with a
    # length it is reported (test_a_null_buffer_with_a_length_is_reported).
    "CSharp_new_MemoryFileAppenable__SWIG_1": "empty buffer",
    "CSharp_new_MemoryFileNoCopy": "empty buffer",
    "CSharp_sha256__SWIG_2": "empty buffer",
    # Texts the engine reads as empty or as no match (the message boxes, the log, the wildcard
    # matchers, the extension query), a key that may be unset, host functions that may be unset.
    **{name: "text read as empty" for name in (
        "CSharp_Print", "CSharp_PrintFunc__SWIG_0", "CSharp_ErrorMessage", "CSharp_NotificationMessage",
        "CSharp_AssertMessage", "CSharp_WildCmp__SWIG_0", "CSharp_WildCmp__SWIG_1", "CSharp_WildDigit__SWIG_0",
        "CSharp_WildDigit__SWIG_1", "CSharp_CheckExtension", "CSharp_s_audioEncryptionKey_set")},
    "CSharp_LoggingFunc_set": "unset",
    "CSharp_DumpLog_set": "unset",
    # Refused like any identifier that is not four characters (the argument callback).
    "CSharp_vx_protocol_id_set": "refused",
}


def signatures():
    """(name, result type, parameter types) of every CSharp_ export, in the wrapper's order."""
    found = []
    with open(paths()["wrapper"]) as f:
        for line in f:
            match = SIGNATURE.match(line)
            if match:
                result, name, parameters = match.groups()
                types = [re.sub(r"\s*\b\w+$", "", p.strip()) for p in parameters.split(",")] if parameters.strip() else []
                found.append((name, result.strip(), types))
    return found


def ctype(name):
    if "*" in name or name.endswith("_t"):
        return ctypes.c_void_p
    return None if name == "void" else NUMBERS[name]


def child(start, plan):
    """Runs the planned calls from index start, printing each before and its outcome after."""
    host = Host()
    for index, (name, result, types, selfclass) in enumerate(plan):
        if index < start:
            continue
        f = getattr(host.lib, name)
        f.restype = ctype(result)
        f.argtypes = [ctype(t) for t in types]
        arguments = [None if ctype(t) is ctypes.c_void_p else 0 for t in types]
        made = None
        if selfclass:
            made = host("CSharp_new_" + selfclass, "p:")
            arguments[0] = made
        print("CALL %d" % index, flush=True)
        value = f(*arguments)
        reports = host.take()
        if made:
            host("CSharp_delete_" + selfclass.split("__SWIG_")[0], "v:p", made)
            host.take()
        print("DONE %d %s" % (index, json.dumps([value, reports])), flush=True)


def run(plan):
    """The outcome of every planned call: index -> (result, reports) or "crash"."""
    outcomes = {}
    start = 0
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(plan, f)
        f.flush()
        while start < len(plan):
            start = run_from(plan, f.name, start, outcomes)
    return outcomes


def run_from(plan, planfile, start, outcomes):
    """Runs the plan from start in a child; where the next run starts (past the plan: done)."""
    # The child keeps what the exports return (the sweep does not release it): no leak check.
    environment = dict(os.environ)
    environment["ASAN_OPTIONS"] = re.sub(r"detect_leaks=1", "detect_leaks=0", environment.get("ASAN_OPTIONS", ""))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), planfile, str(start)],
                          capture_output=True, text=True, timeout=300, env=environment)
    last = start
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "CALL":
            last = int(rest)
        elif kind == "DONE":
            index, _, outcome = rest.partition(" ")
            outcomes[int(index)] = json.loads(outcome)
    if done.returncode == 0:
        return len(plan)
    assert last not in outcomes, "the sweep's process failed after its calls: " + done.stderr[-2000:]
    outcomes[last] = "crash: " + done.stderr[-2000:]
    return last + 1


def null_plan():
    return [(name, result, types, None) for name, result, types in signatures()
            if any(ctype(t) is ctypes.c_void_p for t in types)]


def test_every_export_reports_its_null_arguments():
    plan = null_plan()
    assert len(plan) > 3000
    assert {name for name, _, _, _ in plan} <= set(listed())
    outcomes = run(plan)
    crashed = [plan[i][0] for i, o in outcomes.items() if isinstance(o, str)]
    assert crashed == []
    wrong = []
    for index, (name, _, _, _) in enumerate(plan):
        value, reports = outcomes[index]
        kinds = [report[0] for report in reports]
        if name in PASSED_THROUGH:
            expected = [] if PASSED_THROUGH[name] != "refused" else ["argument"]
            if kinds != expected:
                wrong.append((name, reports))
        elif kinds != ["argument-null"] or reports[0][2] is not None or value not in (None, 0, 0.0):
            wrong.append((name, value, reports))
    assert wrong == []


def test_the_object_handle_is_reported_with_its_type(fresh):
    """A null object handle names the class as declared: a member, a field getter and setter,
    a host callback object; releasing it does nothing."""
    cases = [
        ("CSharp_ivec2_x_get", "i:p", (None,), "Attempt to dereference null glm::tvec2< int,glm::highp >"),
        ("CSharp_CardRecord_m_position_2_get", "p:p", (None,), "Attempt to dereference null CardRecord"),
        ("CSharp_CardRecord_m_position_2_set", "v:pp", (None, None), "Attempt to dereference null CardRecord"),
        ("CSharp_Raster_GetSize", "p:p", (None,), "Attempt to dereference null Raster"),
        ("CSharp_vxApplication_Init", "i:p", (None,), "Attempt to dereference null vxApplication"),
        ("CSharp_CSharpCallback_director_connect", "v:pppp", (None,) * 4,
         "Attempt to dereference null CSharpCallback"),
    ]
    for name, signature, arguments, message in cases:
        assert fresh(name, signature, *arguments) in (None, 0), name
        assert fresh.take() == [("argument-null", message, None)], name
    fresh("CSharp_delete_Raster", "v:p", None)
    assert fresh.take() == []


def test_a_null_value_into_a_live_object_is_reported(fresh):
    """Field setters of vector, record and list types, a dictionary's next key, a digest's buffer,
    a setting's name: the object keeps its value."""
    record = fresh("CSharp_new_CardRecord", "p:")
    position = fresh("CSharp_CardRecord_m_position_2_get", "p:p", record)
    x = ctypes.c_float.from_address(position)
    x.value = 1.5
    fresh("CSharp_CardRecord_m_position_2_set", "v:pp", record, None)
    assert fresh.take() == [("argument-null", "Attempt to dereference null glm::vec3", None)]
    assert x.value == 1.5
    fresh("CSharp_delete_CardRecord", "v:p", record)

    graph = fresh("CSharp_new_Graph", "p:")
    fresh("CSharp_Graph_meta_set", "v:pp", graph, None)
    assert fresh.take() == [("argument-null", "Attempt to dereference null std::vector< std::string >", None)]
    fresh("CSharp_delete_Graph", "v:p", graph)

    buffer = fresh("CSharp_new_AudioScene_AudioBuffer", "p:")
    fresh("CSharp_AudioScene_AudioBuffer_buffer_set", "v:pp", buffer, None)
    assert fresh.take() == [("argument-null", "Attempt to dereference null int16_t const *", None)]
    fresh("CSharp_delete_AudioScene_AudioBuffer", "v:p", buffer)

    counts = fresh("CSharp_new_StringToIntMap__SWIG_0", "p:")
    fresh("CSharp_StringToIntMap_Add", "v:psi", counts, b"a", 1)
    assert fresh("CSharp_StringToIntMap_get_next_key", "p:pp", counts, None) is None
    [(kind, message, parameter)] = fresh.take()
    assert (kind, parameter) == ("argument-null", None) and message.endswith("::iterator")
    fresh("CSharp_delete_StringToIntMap", "v:p", counts)

    sha = fresh("CSharp_new_SHA256", "p:")
    fresh("CSharp_SHA256_init", "v:p", sha)
    fresh("CSharp_SHA256_final", "v:pp", sha, None)
    assert fresh.take() == [("argument-null", "Attempt to dereference null unsigned char", None)]
    fresh("CSharp_delete_SHA256", "v:p", sha)

    for name, signature in (("CSharp_ConfigManager_GetIntVariable", "i:p"), ("CSharp_ConfigManager_GetFloatVariable", "f:p"),
                            ("CSharp_ConfigManager_GetStringVariable", "p:p"), ("CSharp_ConfigManager_ResetVariable", "v:p"),
                            ("CSharp_ConfigManager_SetIntVariable", "v:pi"), ("CSharp_ConfigManager_SetFloatVariable", "v:pf"),
                            ("CSharp_ConfigManager_SetStringVariable", "v:ps")):
        arguments = [None] + [0] * (len(signature) - 3)
        if signature.endswith("s"):
            arguments[-1] = b"x"
        assert fresh(name, signature, *arguments) in (None, 0, 0.0), name
        assert fresh.take() == [("argument-null", "null string", None)], name


def test_a_null_buffer_with_a_length_is_reported(fresh):
    for name, signature, arguments in (("CSharp_new_MemoryFileNoCopy", "p:pu", (None, 16)),
                                       ("CSharp_new_MemoryFileAppenable__SWIG_1", "p:pu", (None, 16)),
                                       ("CSharp_sha256__SWIG_2", "p:pu", (None, 16))):
        assert fresh(name, signature, *arguments) is None, name
        [(kind, _, parameter)] = fresh.take()
        assert (kind, parameter) == ("argument-null", None), name
    file = fresh("CSharp_new_MemoryFileAppenable__SWIG_0", "p:")
    assert fresh("CSharp_MemoryFileAppenable_Write", "u:ppu", file, None, 8) == 0
    assert fresh.take() == [("argument-null", "Attempt to dereference null char const", None)]
    assert fresh("CSharp_MemoryFileAppenable_GetSize", "u:p", file) == 0
    fresh("CSharp_delete_MemoryFileAppenable", "v:p", file)


def record_plan():
    """Field setters of the records and the operations of the containers a host makes without
    arguments, each with a live object and its other pointer arguments null."""
    found = signatures()
    names = {name for name, _, _ in found}
    made = {}
    for name, _, types in found:
        match = re.match(r"^CSharp_new_(\w+?)(__SWIG_\d+)?$", name)
        if match and not types:
            made[match.group(1)] = match.group(1) + (match.group(2) or "")
    containers = re.compile(r"(List|Dict|Map|Pair|Points|Cards|CountVector)$")
    plan = []
    for name, result, types in found:
        if len(types) < 2 or not any(ctype(t) is ctypes.c_void_p for t in types[1:]) or ctype(types[0]) is not ctypes.c_void_p:
            continue
        owner = max((c for c in made if name.startswith("CSharp_%s_" % c)), key=len, default=None)
        if not owner:
            continue
        member = name[len("CSharp_%s_" % owner):]
        if containers.search(owner) or (member.endswith("_set") and "CSharp_%s_get" % member[:-4] in names):
            plan.append((name, result, types, made[owner]))
    return plan


def test_null_values_into_live_records_and_containers_are_reported():
    plan = record_plan()
    assert len(plan) > 100
    outcomes = run(plan)
    crashed = [plan[i][0] for i, o in outcomes.items() if isinstance(o, str)]
    assert crashed == []
    wrong = [(plan[i][0], o) for i, o in outcomes.items()
             if not o[1] or o[1][0][0] not in ("argument-null", "argument-out-of-range") or len(o[1]) != 1
             or o[0] not in (None, 0, 0.0)]
    assert wrong == []


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        child(int(sys.argv[2]), json.load(f))
