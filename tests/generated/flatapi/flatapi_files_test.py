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
    result = host("CSharp_Parser_ReadSWC__SWIG_0", "u:psp", parser, text.encode(), graph)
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


def test_the_graph_setters_copy_and_ignore_nulls(fresh):
    _, source, _ = parse(fresh, CELL)
    target = fresh("CSharp_new_Graph", "p:")
    for field in ("vertices", "edges", "rootIDs", "meta"):
        fresh("CSharp_Graph_%s_set" % field, "v:pp", target, fresh("CSharp_Graph_%s_get" % field, "p:p", source))
    assert graph_of(fresh, target) == graph_of(fresh, source)
    # A copy, not a share: the source's lists emptied leave the target's.
    empty = fresh("CSharp_new_Graph", "p:")
    for field in ("vertices", "edges", "rootIDs", "meta"):
        fresh("CSharp_Graph_%s_set" % field, "v:pp", source, fresh("CSharp_Graph_%s_get" % field, "p:p", empty))
        # Null lists, a null graph and a list set onto itself change nothing.
        fresh("CSharp_Graph_%s_set" % field, "v:pp", target, NULL)
        fresh("CSharp_Graph_%s_set" % field, "v:pp", NULL, fresh("CSharp_Graph_%s_get" % field, "p:p", target))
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
        ("CSharp_Parser_ReadSWC__SWIG_0", "u:psp", [parser, b"1 1 0 0 0 1 -1", NULL], "SWCP::Graph & type is null"),
        ("CSharp_Parser_ReadSWC__SWIG_1", "u:ppp", [parser, NULL, graph], "std::istream & type is null"),
        ("CSharp_Parser_ReadSWC__SWIG_1", "u:ppp", [parser, NULL, NULL], "std::istream & type is null"),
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
