# SWC skeletons, file handles and the file system from a ctypes host, as a managed host calls
# them: SWC text read by the Parser's exports into a Graph (ids in hex and octal, comments kept,
# errors with their line numbers) and written back by the Generator's (golden texts, a loop
# reported once, a file NEURON's own SWC reader imports with the same points and parents, the
# same under a locale whose decimal point is a comma); the Graph's lists lent and copied; typed
# writes of a file handle read back with Python's struct (a bool 7 is the byte 1), the
# compressed block checked with the lz4 package; the file system's statics on a temporary
# folder, Resources found through a search path; every null argument reported with its type.
import contextlib
import ctypes
import glob
import json
import locale
import os
import re
import struct
import subprocess
import sys

import lz4.block
import pytest

NULL = None
FILE_READ, FILE_WRITE = 0, 1
RESOURCES, WORKING_DIR = 0, 9


def null(message):
    return [("argument-null", message, None)]


def path(host, text):
    return host("CSharp_new_path", "p:s", str(text).encode())


def delete_path(host, handle):
    host("CSharp_delete_path", "v:p", handle)


def path_text(host, handle):
    return host.text(host("CSharp_path_string_", "p:p", handle))


class Vertex(ctypes.Structure):
    """SWCP::Vertex as the host reads it in place: id, x, y, z, radius, type, visited."""
    _fields_ = [("id", ctypes.c_int64), ("x", ctypes.c_double), ("y", ctypes.c_double), ("z", ctypes.c_double),
                ("radius", ctypes.c_float), ("type", ctypes.c_int32), ("visited", ctypes.c_bool)]


class Edge(ctypes.Structure):
    _fields_ = [("idParent", ctypes.c_int64), ("idChild", ctypes.c_int64)]


def in_place(handle, kind):
    """The elements of a std::vector the engine lends (libstdc++: begin, end, capacity pointers)."""
    begin, end, _ = (ctypes.c_void_p * 3).from_address(handle)
    begin, end = begin or 0, end or 0
    assert (end - begin) % ctypes.sizeof(kind) == 0
    return [kind.from_address(begin + i * ctypes.sizeof(kind)) for i in range((end - begin) // ctypes.sizeof(kind))]


def graph_of(host, graph):
    """(vertices as (id, type, x, y, z, radius), edges as (parent, child), roots, meta)."""
    vertices = [(v.id, v.type, v.x, v.y, v.z, v.radius)
                for v in in_place(host("CSharp_Graph_vertices_get", "p:p", graph), Vertex)]
    edges = [(e.idParent, e.idChild) for e in in_place(host("CSharp_Graph_edges_get", "p:p", graph), Edge)]
    roots = [r.value for r in in_place(host("CSharp_Graph_rootIDs_get", "p:p", graph), ctypes.c_int64)]
    meta = host("CSharp_Graph_meta_get", "p:p", graph)
    texts = [host.text(host("CSharp_StringList_getitem", "p:pi", meta, i))
             for i in range(host("CSharp_StringList_size", "i:p", meta))]
    return vertices, edges, roots, texts


def parse(host, text):
    """(result, graph handle, error log) of one Parser reading the text."""
    parser = host("CSharp_new_Parser", "p:")
    graph = host("CSharp_new_Graph", "p:")
    result = host("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", parser, text.encode(), graph)
    errors = host.text(host("CSharp_Parser_GetErrorMessage", "p:p", parser))
    host("CSharp_delete_Parser", "v:p", parser)
    return bool(result), graph, errors


def generate(host, graph, file_name):
    generator = host("CSharp_new_Generator", "p:")
    result = host("CSharp_Generator_WriteToFile", "u:psp", generator, str(file_name).encode(), graph)
    errors = host.text(host("CSharp_Generator_GetErrorMessage", "p:p", generator))
    host("CSharp_delete_Generator", "v:p", generator)
    return bool(result), errors


CELL = "# cell one\n0x10 1 1.5 2 3 0.5 -1\n010 3 4 5 6 1.25 0x10\n9 3 7.25 -8 9e1 1 010\n"

PARSE_CASES = [
    ("ids in hex and octal, the comment kept",
     CELL, True, [(16, 1, 1.5, 2, 3, 0.5), (8, 3, 4, 5, 6, 1.25), (9, 3, 7.25, -8, 90, 1)],
     [(16, 8), (8, 9)], [16], [" cell one"], ""),
    ("a symbol that starts no record, on line 3 after a blank line",
     "1 1 0 0 0 1 -1\n\n@ 2\n", False, [(1, 1, 0, 0, 0, 1)], [], [1], [], "Error at line: 3, unexpected symbol:@\n"),
    ("CR LF counts as one line end", "#a\r\n1 1 0 0 0 1 -1\r\n\r\n?", False, [(1, 1, 0, 0, 0, 1)], [], [1], ["a"],
     "Error at line: 4, unexpected symbol:?\n"),
    ("a comment after a record", "5 2 1 1 1 2 -1 # soma\n6 2 2 2 2 1 5\n", True,
     [(5, 2, 1, 1, 1, 2), (6, 2, 2, 2, 2, 1)], [(5, 6)], [5], [" soma"], ""),
]


@pytest.mark.parametrize("name,text,result,vertices,edges,roots,meta,errors", PARSE_CASES,
                         ids=[c[0] for c in PARSE_CASES])
def test_the_parser_reads_swc_text_into_a_graph(fresh, name, text, result, vertices, edges, roots, meta, errors):
    ok, graph, log = parse(fresh, text)
    assert (ok, log) == (result, errors)
    assert graph_of(fresh, graph) == (vertices, edges, roots, meta)
    fresh("CSharp_delete_Graph", "v:p", graph)


def test_the_generator_writes_the_graph_and_reports_a_loop_once(fresh, tmp_path):
    _, graph, _ = parse(fresh, CELL)
    assert generate(fresh, graph, tmp_path / "cell.swc") == (True, "")
    assert (tmp_path / "cell.swc").read_bytes() == \
        b"# cell one\n 16 1 1.5 2 3 0.5 -1\n 8 3 4 5 6 1.25 16\n 9 3 7.25 -8 90 1 8\n"
    # Edges copied from another graph through the setter: 2 -> 3 and back, a loop through 3.
    _, chain, _ = parse(fresh, "1 3 0 0 0 1 -1\n2 3 0 0 0 1 1\n3 3 0 0 0 1 2\n")
    _, loop, _ = parse(fresh, "2 3 0 0 0 1 1\n3 3 0 0 0 1 2\n2 3 0 0 0 1 3\n")
    fresh("CSharp_Graph_edges_set", "v:pp", chain, fresh("CSharp_Graph_edges_get", "p:p", loop))
    assert graph_of(fresh, chain)[1] == [(1, 2), (2, 3), (3, 2)]
    assert generate(fresh, chain, tmp_path / "loop.swc") == (True, "Loop detected!\n")
    assert (tmp_path / "loop.swc").read_text() == " 1 3 0 0 0 1 -1\n 2 3 0 0 0 1 1\n 3 3 0 0 0 1 2\n"
    # A file that cannot be made.
    folderless = tmp_path / "missing" / "x.swc"
    assert generate(fresh, chain, folderless) == (False, "Error: Can not open file: %s\n" % folderless)
    for g in (graph, chain, loop):
        fresh("CSharp_delete_Graph", "v:p", g)


def test_the_graph_setters_copy_and_report_nulls(fresh):
    _, source, _ = parse(fresh, CELL)
    target = fresh("CSharp_new_Graph", "p:")
    for field in ("vertices", "edges", "rootIDs", "meta"):
        fresh("CSharp_Graph_%s_set" % field, "v:pp", target, fresh("CSharp_Graph_%s_get" % field, "p:p", source))
    assert graph_of(fresh, target) == graph_of(fresh, source)
    # A copy, not a share: the source's lists emptied leave the target's.
    empty = fresh("CSharp_new_Graph", "p:")
    for field in ("vertices", "edges", "rootIDs", "meta"):
        fresh("CSharp_Graph_%s_set" % field, "v:pp", source, fresh("CSharp_Graph_%s_get" % field, "p:p", empty))
        # Null lists and a null graph are reported; they and a list set onto itself change
        # nothing.
        fresh("CSharp_Graph_%s_set" % field, "v:pp", target, NULL)
        [(kind, message, _)] = fresh.take()
        assert kind == "argument-null" and message.startswith("Attempt to dereference null std::vector< "), field
        lent = fresh("CSharp_Graph_%s_get" % field, "p:p", target)
        fresh("CSharp_Graph_%s_set" % field, "v:pp", NULL, lent)
        assert fresh.take() == [("argument-null", "Attempt to dereference null SWCP::Graph", None)]
        fresh("CSharp_Graph_%s_set" % field, "v:pp", target, fresh("CSharp_Graph_%s_get" % field, "p:p", target))
    assert graph_of(fresh, source) == ([], [], [], [])
    assert graph_of(fresh, target)[0][0] == (16, 1, 1.5, 2, 3, 0.5)
    assert len(graph_of(fresh, target)[1]) == 2
    for g in (source, target, empty):
        fresh("CSharp_delete_Graph", "v:p", g)


def test_the_file_form_reads_the_whole_file(fresh, tmp_path):
    (tmp_path / "cell.swc").write_bytes(CELL.encode())
    parser = fresh("CSharp_new_Parser", "p:")
    graph = fresh("CSharp_new_Graph", "p:")
    assert fresh("CSharp_Parser_ReadSWCFromFile", "u:psp", parser, str(tmp_path / "cell.swc").encode(), graph)
    assert graph_of(fresh, graph) == tuple(PARSE_CASES[0][3:7])
    # A missing file leaves the graph as it was; the log grows over the parser's life.
    missing = str(tmp_path / "none.swc")
    assert not fresh("CSharp_Parser_ReadSWCFromFile", "u:psp", parser, missing.encode(), graph)
    assert graph_of(fresh, graph) == tuple(PARSE_CASES[0][3:7])
    assert fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser)) == \
        "Error: Can not open file: %s\n" % missing
    fresh("CSharp_delete_Parser", "v:p", parser)
    fresh("CSharp_delete_Graph", "v:p", graph)


def test_null_arguments_of_the_parser_and_generator(fresh):
    parser = fresh("CSharp_new_Parser", "p:")
    generator = fresh("CSharp_new_Generator", "p:")
    graph = fresh("CSharp_new_Graph", "p:")
    cases = [
        ("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", [parser, b"1 1 0 0 0 1 -1", NULL], "SWCP::Graph & type is null"),
        ("CSharp_Parser_ReadSWC__SWIG_0", "u:ppp", [parser, NULL, graph], "std::istream & type is null"),
        ("CSharp_Parser_ReadSWC__SWIG_0", "u:ppp", [parser, NULL, NULL], "std::istream & type is null"),
        ("CSharp_Parser_ReadSWCFromFile", "u:psp", [parser, b"x.swc", NULL], "SWCP::Graph & type is null"),
        ("CSharp_Generator_Write__SWIG_0", "u:ppp", [generator, NULL, graph], "std::ostream & type is null"),
        ("CSharp_Generator_Write__SWIG_1", "u:ppp", [generator, NULL, NULL], "std::string & type is null"),
        ("CSharp_Generator_WriteToFile", "u:psp", [generator, b"x.swc", NULL], "SWCP::Graph const & type is null"),
    ]
    for name, signature, arguments, message in cases:
        assert fresh(name, signature, *arguments) == 0, name
        assert fresh.take() == null(message), name
    for name, handle in (("Parser", parser), ("Generator", generator), ("Graph", graph)):
        fresh("CSharp_delete_" + name, "v:p", handle)


def neuron(script, *arguments):
    """Runs a script with NEURON in a clean interpreter; returns what it prints as JSON."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
    run = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], capture_output=True, text=True,
                         env=environment, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1])


NEURON_READ = """
import json, sys
from neuron import h
h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")
r = h.Import3d_SWC_read()
r.quiet = 1
r.input(sys.argv[1])
print(json.dumps([[r.id[i], r.type[i], r.x[i], r.y[i], r.z[i], r.d[i] / 2, r.pid[i]] for i in range(int(r.id.size()))]))
"""


@contextlib.contextmanager
def comma_locale(folder):
    """The process's numbers in German (decimal comma), compiled with localedef into a folder of
    the test's own; the C locale back afterwards."""
    folder.mkdir()
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(folder / "de_DE.UTF-8")], capture_output=True)
    previous = os.environ.get("LOCPATH")
    os.environ["LOCPATH"] = str(folder)
    try:
        locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
        assert locale.localeconv()["decimal_point"] == ","
        yield
    finally:
        locale.setlocale(locale.LC_ALL, "C")
        if previous is None:
            del os.environ["LOCPATH"]
        else:
            os.environ["LOCPATH"] = previous


def round_trip_rows(host, folder, name):
    """A branched cell with fractional coordinates read and written by the exports; NEURON's
    reading of the written file, and what the exports read back from it."""
    text = "# branched\n1 1 0.125 0.5 -1.75 4.5 -1\n2 3 10.5 0.25 3 1.5 1\n3 3 20.75 5.5 -2.5 0.75 2\n" \
           "4 2 -6.5 8.25 0.5 1.25 1\n5 2 -12 18.5 4.125 1 4\n"
    ok, graph, _ = parse(host, text)
    assert ok
    written = folder / name
    assert generate(host, graph, written) == (True, "")
    host("CSharp_delete_Graph", "v:p", graph)
    ok, again, _ = parse(host, written.read_text())
    assert ok
    read_back = graph_of(host, again)
    host("CSharp_delete_Graph", "v:p", again)
    return text, written.read_bytes(), read_back


def test_neuron_imports_what_the_generator_wrote(fresh, tmp_path):
    text, _, _ = round_trip_rows(fresh, tmp_path, "cell.swc")
    rows = [[float(v) for v in line.split()] for line in text.splitlines() if line and line[0] != "#"]
    assert [v for row in neuron(NEURON_READ, tmp_path / "cell.swc") for v in row] == \
        pytest.approx([v for row in rows for v in row])


def test_a_comma_locale_changes_nothing(fresh, tmp_path):
    expected = round_trip_rows(fresh, tmp_path, "c.swc")
    with comma_locale(tmp_path / "locale"):
        with_comma = round_trip_rows(fresh, tmp_path, "comma.swc")
    assert with_comma == expected
    assert b"," not in with_comma[1]


# The typed writes: export, ctypes type of the value, value written, its bytes (struct).
TYPED = [
    ("Bool", ctypes.c_bool, 7, struct.pack("<B", 1)),
    ("Byte", ctypes.c_int8, -3, struct.pack("<b", -3)),
    ("Int16", ctypes.c_int16, -12345, struct.pack("<h", -12345)),
    ("UInt16", ctypes.c_uint16, 54321, struct.pack("<H", 54321)),
    ("Int", ctypes.c_int32, -2000000000, struct.pack("<i", -2000000000)),
    ("UInt", ctypes.c_uint32, 4000000000, struct.pack("<I", 4000000000)),
    ("Int64", ctypes.c_int64, -(2 ** 62) - 5, struct.pack("<q", -(2 ** 62) - 5)),
    ("UInt64", ctypes.c_uint64, 2 ** 64 - 7, struct.pack("<Q", 2 ** 64 - 7)),
    ("Float", ctypes.c_float, 0.3, struct.pack("<f", 0.3)),
    ("Double", ctypes.c_double, -1.9e300, struct.pack("<d", -1.9e300)),
]
CELL_TYPES = {"Bool": "bool", "Byte": "int8_t", "Int16": "int16_t", "UInt16": "uint16_t", "Int": "int32_t",
              "UInt": "uint32_t", "Int64": "int64_t", "UInt64": "uint64_t", "Float": "float", "Double": "double"}


def call_typed(host, name, kind, *arguments):
    f = getattr(host.lib, name)
    f.restype = ctypes.c_uint
    f.argtypes = [ctypes.c_void_p, kind]
    return f(*arguments)


def open_file(host, file_name, mode, location=WORKING_DIR):
    p = path(host, file_name)
    handle = host("CSharp_FileSystem_OpenFile__SWIG_6", "p:pii", p, mode, location)
    delete_path(host, p)
    return handle


def test_typed_writes_are_the_bytes_struct_packs_and_read_back(fresh, tmp_path):
    name = tmp_path / "typed.bin"
    handle = open_file(fresh, name, FILE_WRITE)
    assert fresh("CSharp_FileHandle_Valid", "u:p", handle)
    for export, kind, value, _ in TYPED:
        assert call_typed(fresh, "CSharp_FileHandle_Write" + export, kind, handle, value), export
    assert fresh("CSharp_FileHandle_WriteString", "u:ps", handle, b"text")
    payload = b"Voxaria " * 64
    assert fresh("CSharp_FileHandle_WriteCompressed", "u:ppu", handle, payload, len(payload))
    expected = b"".join(t[3] for t in TYPED) + b"text"
    assert fresh("CSharp_FileHandle_Tell", "u:p", handle) == fresh("CSharp_FileHandle_GetSize", "u:p", handle)
    assert path_text(fresh, fresh("CSharp_FileHandle_GetPath", "p:p", handle)) == str(name)
    fresh("CSharp_FileHandle_Flush", "v:p", handle)
    fresh("CSharp_delete_FileHandle", "v:p", handle)

    data = name.read_bytes()
    assert data[:len(expected)] == expected
    # The compressed block: its stored size (int32), then an LZ4 block of that size.
    (stored,) = struct.unpack_from("<i", data, len(expected))
    assert 0 < stored < len(payload)
    block = data[len(expected) + 4:]
    assert len(block) == stored
    assert lz4.block.decompress(block, uncompressed_size=len(payload)) == payload

    handle = open_file(fresh, name, FILE_READ)
    for export, kind, value, packed in TYPED:
        cell = kind()
        assert call_typed(fresh, "CSharp_FileHandle_Read" + export, ctypes.c_void_p, handle, ctypes.addressof(cell))
        expected_value = struct.unpack("<" + {1: "B", 2: "H", 4: "I", 8: "Q"}[len(packed)], packed)[0]
        raw = bytes(cell) if export != "Bool" else bytes([cell.value])
        assert int.from_bytes(raw, "little") == expected_value, export
    text = ctypes.create_string_buffer(4)
    assert fresh("CSharp_FileHandle_Read__SWIG_1", "u:ppu", handle, text, 4)
    assert text.raw == b"text"
    out = ctypes.create_string_buffer(len(payload))
    got = ctypes.c_size_t(0)
    assert fresh("CSharp_FileHandle_ReadCompressed__SWIG_0", "u:ppup", handle, out, len(payload),
                 ctypes.addressof(got))
    # The out-size is the number of stored bytes the block took.
    assert (out.raw, got.value) == (payload, stored)
    # At the end: nothing more to read.
    cell = ctypes.c_int32()
    assert not call_typed(fresh, "CSharp_FileHandle_ReadInt", ctypes.c_void_p, handle, ctypes.addressof(cell))
    fresh("CSharp_FileHandle_Seek", "v:pu", handle, 0)
    count = ctypes.c_size_t(0)
    head = ctypes.create_string_buffer(3)
    assert fresh("CSharp_FileHandle_Read__SWIG_0", "u:ppup", handle, head, 3, ctypes.addressof(count))
    assert (head.raw, count.value) == (expected[:3], 3)
    # A disk file has no data pointer: the host receives a null text.
    calls = fresh.null_string_calls
    assert fresh("CSharp_FileHandle_GetPointerConst", "p:p", handle) is None
    assert fresh.null_string_calls == calls + 1
    fresh("CSharp_delete_FileHandle", "v:p", handle)


def test_null_cells_of_the_typed_reads(fresh, tmp_path):
    (tmp_path / "x.bin").write_bytes(b"\0" * 16)
    handle = open_file(fresh, tmp_path / "x.bin", FILE_READ)
    for export, _, _, _ in TYPED:
        assert call_typed(fresh, "CSharp_FileHandle_Read" + export, ctypes.c_void_p, handle, None) == 0
        assert fresh.take() == null(CELL_TYPES[export] + " & type is null"), export
    assert fresh("CSharp_FileHandle_ReadString", "u:pp", handle, NULL) == 0
    assert fresh.take() == null("std::string & type is null")
    assert fresh("CSharp_FileHandle_WriteString", "u:ps", handle, NULL) == 0
    assert fresh.take() == null("null string")
    assert fresh("CSharp_FileHandle_Open", "u:ppi", handle, NULL, FILE_READ) == 0
    assert fresh.take() == null("boost::filesystem::path const & type is null")
    # Nothing was read: the file is still at its start.
    assert fresh("CSharp_FileHandle_Tell", "u:p", handle) == 0
    fresh("CSharp_delete_FileHandle", "v:p", handle)


def test_empty_and_failed_handles_are_not_valid(fresh, tmp_path):
    empty = fresh("CSharp_new_FileHandle__SWIG_0", "p:")
    assert fresh("CSharp_FileHandle_Valid", "u:p", empty) == 0
    assert fresh("CSharp_FileHandle_GetSize", "u:p", empty) == 0
    fresh("CSharp_delete_FileHandle", "v:p", empty)
    for export, signature, argument in [
        ("CSharp_FileSystem_OpenFile__SWIG_2", "p:s", str(tmp_path / "none.bin").encode()),
        ("CSharp_FileSystem_OpenFile__SWIG_0", "p:sii", str(tmp_path / "none.bin").encode()),
        ("CSharp_FileSystem_OpenFile__SWIG_8", "p:p", None),
    ]:
        if export.endswith("_8"):
            p = path(fresh, tmp_path / "none.bin")
            handle = fresh(export, signature, p)
            delete_path(fresh, p)
        elif export.endswith("_0"):
            handle = fresh(export, signature, argument, FILE_READ, WORKING_DIR)
        else:
            handle = fresh(export, signature, argument)
        assert handle, export
        assert fresh("CSharp_FileHandle_Valid", "u:p", handle) == 0, export
        fresh("CSharp_delete_FileHandle", "v:p", handle)


def test_a_memory_file_answers_through_the_file_interface(fresh):
    memory = fresh("CSharp_new_MemoryFileAppenable__SWIG_0", "p:")
    assert fresh("CSharp_IFile_Write", "u:ppu", memory, b"hello\0", 6)
    assert fresh("CSharp_IFile_Tell", "u:p", memory) == 6
    assert fresh("CSharp_IFile_GetSize", "u:p", memory) == 6
    assert fresh.text(fresh("CSharp_IFile_GetPointerConst", "p:p", memory)) == "hello"
    fresh("CSharp_IFile_Seek", "v:pu", memory, 1)
    out = ctypes.create_string_buffer(3)
    assert fresh("CSharp_IFile_Read__SWIG_1", "u:ppu", memory, out, 3)
    assert out.raw == b"ell"
    assert fresh("CSharp_IFile_Open", "u:ppi", memory, NULL, FILE_READ) == 0
    assert fresh.take() == null("boost::filesystem::path const & type is null")
    # The handle takes the file over (it goes with the handle).
    name = path(fresh, "memory.txt")
    handle = fresh("CSharp_new_FileHandle__SWIG_1", "p:pp", memory, name)
    delete_path(fresh, name)
    assert fresh.text(fresh("CSharp_FileHandle_GetPointer", "p:p", handle)) == "hello"
    assert path_text(fresh, fresh("CSharp_FileHandle_GetPath", "p:p", handle)) == "memory.txt"
    fresh("CSharp_delete_FileHandle", "v:p", handle)


def read_all(host, handle):
    size = host("CSharp_FileHandle_GetSize", "u:p", handle)
    out = ctypes.create_string_buffer(size)
    assert host("CSharp_FileHandle_Read__SWIG_1", "u:ppu", handle, out, size)
    return out.raw


def test_resources_are_found_through_a_search_path(fresh, tmp_path):
    (tmp_path / "res" / "sub").mkdir(parents=True)
    (tmp_path / "res" / "sub" / "r.txt").write_bytes(b"resource bytes")
    folder = path(fresh, tmp_path / "res")
    fresh("CSharp_FileSystem_AddResourcesSearchPath", "v:p", folder)
    delete_path(fresh, folder)
    relative = path(fresh, "sub/r.txt")
    for handle in (fresh("CSharp_FileSystem_OpenFile__SWIG_8", "p:p", relative),
                   fresh("CSharp_FileSystem_OpenFile__SWIG_6", "p:pii", relative, FILE_READ, RESOURCES),
                   fresh("CSharp_FileSystem_OpenFile__SWIG_2", "p:s", b"sub/r.txt"),
                   fresh("CSharp_FileSystem_OpenFileAuto__SWIG_1", "p:p", relative)):
        assert fresh("CSharp_FileHandle_Valid", "u:p", handle)
        assert read_all(fresh, handle) == b"resource bytes"
        fresh("CSharp_delete_FileHandle", "v:p", handle)
    assert fresh("CSharp_FileSystem_IsFile__SWIG_1", "u:p", relative)
    assert not fresh("CSharp_FileSystem_IsDirectory__SWIG_1", "u:p", relative)
    delete_path(fresh, relative)
    # A path leaving the search folders is refused.
    outside = path(fresh, "../res/sub/r.txt")
    handle = fresh("CSharp_FileSystem_OpenFile__SWIG_8", "p:p", outside)
    assert not fresh("CSharp_FileHandle_Valid", "u:p", handle)
    fresh("CSharp_delete_FileHandle", "v:p", handle)
    delete_path(fresh, outside)


def test_file_system_statics_on_a_folder(fresh, tmp_path):
    def p(name):
        return path(fresh, tmp_path / name)

    made = p("made")
    assert fresh("CSharp_FileSystem_MkDir", "u:p", made)
    assert (tmp_path / "made").is_dir()
    assert fresh("CSharp_FileSystem_IsDirectory__SWIG_0", "u:pi", made, WORKING_DIR)
    assert not fresh("CSharp_FileSystem_IsFile__SWIG_0", "u:pi", made, WORKING_DIR)
    (tmp_path / "a.txt").write_bytes(b"copy me")
    source, copy, renamed = p("a.txt"), p("made/b.txt"), p("made/c.txt")
    assert fresh("CSharp_FileSystem_IsLocal__SWIG_0", "u:pi", source, WORKING_DIR)
    fresh("CSharp_FileSystem_Copy__SWIG_1", "v:pip", source, WORKING_DIR, copy)
    assert (tmp_path / "made" / "b.txt").read_bytes() == b"copy me"
    assert fresh("CSharp_FileSystem_Rename", "u:ppi", copy, renamed, WORKING_DIR)
    assert sorted(os.listdir(tmp_path / "made")) == ["c.txt"]
    names = fresh("CSharp_new_StringList__SWIG_0", "p:")
    pattern = (str(tmp_path) + "/*.txt").encode()
    assert fresh("CSharp_FileSystem_GetFileList__SWIG_1", "u:sp", pattern, names)
    listed = [fresh.text(fresh("CSharp_StringList_getitem", "p:pi", names, i))
              for i in range(fresh("CSharp_StringList_size", "i:p", names))]
    assert sorted(os.path.basename(n) for n in listed) == \
        sorted(os.path.basename(n) for n in glob.glob(str(tmp_path / "*.txt")))
    fresh("CSharp_delete_StringList", "v:p", names)
    # The three times of a file, each its modification time.
    os.utime(tmp_path / "a.txt", (1000000000, 1234567890))
    cells = [ctypes.c_int64(0) for _ in range(3)]
    fresh("CSharp_FileSystem_GetTimes", "v:pppp", source, *[ctypes.addressof(c) for c in cells])
    assert [c.value for c in cells] == [1234567890] * 3
    assert fresh.text(fresh("CSharp_FileSystem_GetNativePathString", "p:p", source)) == str(tmp_path / "a.txt")
    assert fresh.text(fresh("CSharp_FileSystem_GetNativeParentPathString", "p:p", source)) == str(tmp_path) + "/"
    fresh("CSharp_FileSystem_GrantAllUsersFilePermission", "v:p", source)
    assert fresh("CSharp_FileSystem_Delete", "u:pi", renamed, WORKING_DIR)
    assert os.listdir(tmp_path / "made") == []
    assert re.fullmatch(r"\d{4}-\d{2}-\d{2}.*\d{2}.\d{2}.\d{2}",
                        fresh.text(fresh("CSharp_FileSystem_GenDateTimeSecStr", "p:")))
    for handle in (made, source, copy, renamed):
        delete_path(fresh, handle)


def test_null_arguments_of_the_file_system(fresh, tmp_path):
    source = path(fresh, tmp_path)
    cell = ctypes.c_int64()
    cases = [
        ("CSharp_FileSystem_GetTimes", "v:pppp", [NULL, NULL, NULL, NULL], "boost::filesystem::path const & type is null"),
        ("CSharp_FileSystem_GetTimes", "v:pppp", [source, ctypes.addressof(cell), NULL, ctypes.addressof(cell)],
         "time_t & type is null"),
        ("CSharp_FileSystem_IsLocal__SWIG_1", "u:p", [NULL], "Attempt to dereference null boost::filesystem::path const"),
        ("CSharp_FileSystem_AddArchive", "v:p", [NULL], "Attempt to dereference null SB::ZipReaderPtr"),
        ("CSharp_FileSystem_GetFileList__SWIG_1", "u:sp", [b"*", NULL], "std::vector< std::string > & type is null"),
        ("CSharp_FileSystem_GetFileList__SWIG_1", "u:sp", [NULL, NULL], "null string"),
        ("CSharp_FileSystem_Copy__SWIG_1", "v:pip", [source, WORKING_DIR, NULL],
         "boost::filesystem::path const & type is null"),
        ("CSharp_FileSystem_OpenFile__SWIG_8", "p:p", [NULL], "boost::filesystem::path const & type is null"),
    ]
    for name, signature, arguments, message in cases:
        assert not fresh(name, signature, *arguments), name
        assert fresh.take() == null(message), name
    assert cell.value == 0
    delete_path(fresh, source)
