# Neuron traces through the Project rows, checked with tools nobody here wrote: a branched SWC
# file written by hand exported as HOC and run by NEURON (python3-neuron, in a process of its own
# without the sanitizer runtimes), whose total section length must be the SWC file's edge length
# and whose section lists carry the names of the shipped type table (read from the shipped
# settings with Python's xml module); the HOC read back and written again is the same file; SWC,
# HOC and trace refusals reach Python with their reasons.
import json
import math
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest

import lumetra

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = os.path.join(HERE, "..", "..", "resources", "DefaultVarConfig.xml")
BLOCK = (8, 8, 4)

# Soma (1), axon (2) and dendrites (3): the soma is a branch point of three, a dendrite branches
# again, and the axon leaves the soma's second point. Ids in depth-first order.
SWC = """# written by hand
1 1 0 0 0 5 -1
2 1 4 0 0 5 1
3 2 14 0 0 1 2
4 2 24 5 0 0.75 3
5 2 30 5 3 0.5 4
6 3 -6 8 0 1.25 1
7 3 -10 18 0 1 6
8 3 -16 24 4 0.75 7
9 3 -4 26 -2 0.75 7
10 3 -3 -9 1 1 1
"""


def P(text):
    return lumetra.path(str(text))


def make_project(folder, voxel_size):
    project = lumetra.CreateProject(P(folder), "proj")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(*BLOCK), 1, 1)
    for node in range(9):
        block = np.zeros(BLOCK[::-1], dtype=np.uint16)
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    project = lumetra.OpenProject(P(folder / "proj"))
    project.SetVoxelSize(lumetra.vec3(*voxel_size))
    return project


def swc_rows(text):
    return [[float(v) for v in line.split()] for line in text.splitlines() if line.strip() and line[0] != "#"]


def edge_length(text):
    rows = {int(r[0]): r for r in swc_rows(text)}
    return sum(math.dist(r[2:5], rows[int(r[6])][2:5]) for r in rows.values() if r[6] != -1)


def neuron(script, *arguments):
    """Runs a script with NEURON in a clean interpreter; returns what it prints as JSON."""
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
    run = subprocess.run([sys.executable, "-c", script, *map(str, arguments)], capture_output=True, text=True,
                         env=environment, timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.strip().splitlines()[-1])


def shipped_type_names():
    for node in ElementTree.parse(SETTINGS).getroot():
        if node.get("name") == "swcTypes":
            return {int(n): name for n, name in (entry.split(":", 1) for entry in node.get("value").split(";"))}
    raise AssertionError("no swcTypes in the shipped settings")


def without_timestamp(text):
    return re.sub(r"//    Export Timestamp = [^\r\n]*\r\n", "", text)


@pytest.mark.parametrize("voxel_size", [(1, 1, 1), (0.5, 0.5, 2), (0.3, 0.7, 1.9)])
def test_hoc_of_a_branched_swc_runs_in_neuron_with_its_whole_length(tmp_path, voxel_size):
    project = make_project(tmp_path, voxel_size)
    (tmp_path / "cell.swc").write_text(SWC)
    assert project.ImportSkeletonSWC("default", [tmp_path / "cell.swc"]) is True
    assert project.ExportSkeletonHOC("default", str(tmp_path / "cell.hoc")) is True
    measured = neuron("""
import json, sys
from neuron import h
h.load_file(sys.argv[1])
lists = {}
for name in ("Undefined", "Soma", "Axon", "Dendrite", "ApicalDendrite", "Unknown"):
    if hasattr(h, name):
        lists[name] = len(list(getattr(h, name)))
print(json.dumps({"L": sum(s.L for s in h.allsec()), "diam": [s.diam for s in h.allsec()],
                  "points": sum(int(h.n3d(sec=s)) for s in h.allsec()), "lists": lists,
                  "roots": sum(1 for s in h.allsec() if not s.parentseg())}))
""", tmp_path / "cell.hoc")
    expected = edge_length(SWC)
    assert measured["L"] == pytest.approx(expected, rel=1e-3)
    # No section without length (NEURON gives those its default diameter of 500).
    assert max(measured["diam"]) < 11
    assert measured["roots"] == 1
    # Sections of one type each: walked from the dendrites' free end, the branch points (7 and the
    # soma's first point) and the type changes (6 to 1, 2 to 3) end them.
    names = shipped_type_names()
    assert measured["lists"] == {names[1]: 2, names[2]: 1, names[3]: 4}
    assert measured["points"] == 10 + 6  # every vertex once, and each continuing section's first point

    # Written, read back and written again: the same file but for its time stamp; the trace read
    # back is the SWC file it came from.
    first = (tmp_path / "cell.hoc").read_bytes().decode()
    assert project.ImportSkeletonHOC("default", [str(tmp_path / "cell.hoc")]) is True
    assert project.GetNumberOfSkeletonNodes("default") == 10
    assert project.ExportSkeletonHOC("default", str(tmp_path / "again.hoc")) is True
    assert without_timestamp((tmp_path / "again.hoc").read_bytes().decode()) == without_timestamp(first)
    assert project.ExportSkeletonSWC("default", str(tmp_path / "again.swc")) is True
    assert swc_rows((tmp_path / "again00000.swc").read_text()) == swc_rows(SWC)
    project.Close()


def test_swc_round_trips_and_types_through_neuron_import3d(tmp_path):
    """The exported SWC file read by NEURON's own SWC reader: the same points, parents and types."""
    project = make_project(tmp_path, (0.3, 0.7, 1.9))
    (tmp_path / "cell.swc").write_text(SWC)
    assert project.ImportSkeletonSWC("default", [tmp_path / "cell.swc"])
    assert project.ExportSkeletonSWC("default", str(tmp_path / "out.swc"))
    text = (tmp_path / "out00000.swc").read_text()
    # The type table of the header is the shipped one.
    assert "#|    3 = Dendrite\n" in text
    read = neuron("""
import json, sys
from neuron import h
h.load_file("stdlib.hoc")
h.load_file("import3d.hoc")
r = h.Import3d_SWC_read()
r.quiet = 1
r.input(sys.argv[1])
print(json.dumps([[r.id[i], r.type[i], r.x[i], r.y[i], r.z[i], r.d[i] / 2, r.pid[i]] for i in range(int(r.id.size()))]))
""", tmp_path / "out00000.swc")
    assert [v for row in read for v in row] == pytest.approx([v for row in swc_rows(SWC) for v in row])
    project.Close()


def test_refusals_reach_python_with_their_reasons(tmp_path):
    project = make_project(tmp_path, (0.5, 0.5, 2))
    # A trace without vertices: no SWC file (there is no tree), the list files' header rows, and
    # a HOC program NEURON runs, without sections.
    assert project.ExportSkeletonSWC("default", str(tmp_path / "empty.swc")) is True
    assert project.ExportAdjacencyListCSV("default", str(tmp_path / "lists.csv")) is True
    assert project.ExportSkeletonHOC("default", str(tmp_path / "empty.hoc")) is True
    assert sorted(os.listdir(tmp_path)) == ["empty.hoc", "lists_adjacency.csv", "lists_positions.csv", "proj"]
    assert (tmp_path / "lists_positions.csv").read_text() == "ID, X, Y, Z, Radius, Type\n"
    assert neuron("""
import json, sys
from neuron import h
print(json.dumps([h.load_file(sys.argv[1]), len(list(h.allsec()))]))
""", tmp_path / "empty.hoc") == [1, 0]
    # A program NEURON runs, but not of the form the import reads.
    (tmp_path / "neuron.hoc").write_text("create soma, dend[2]\nsoma { pt3dadd(0, 0, 0, 10) pt3dadd(10, 0, 0, 10) }\n"
                                         "connect dend[0](0), soma(1)\n")
    (tmp_path / "soma.hoc").write_text("create soma\n")
    for name in ("neuron.hoc", "soma.hoc"):
        with pytest.raises(RuntimeError, match="holds no point: the HOC import reads the sections\\[i\\] "
                                               "\\{ pt3dadd\\(x, y, z, diameter\\) \\} blocks that the HOC export writes"):
            project.ImportSkeletonHOC("default", [str(tmp_path / name)])
    # SWC lines that are no vertices, each named with its line.
    cases = {
        "radius.swc": ("1 1 0 0 0 -3e38 -1\n", "line 1: the radius -3e38 is beyond +-2^40"),
        "far.swc": ("# OFFSET 1e12 0 0\n1 1 2e11 0 0 1 -1\n", "line 2: the x 2e+11 moved by the offset 1e+12 is beyond "
                    "+-2^40"),
        "short.swc": ("1 1 0 0 0 1 -1\n2 3 1 0 0 1\n", "line 2: the parent column is missing"),
    }
    for name, (text, why) in cases.items():
        (tmp_path / name).write_text(text)
        with pytest.raises(RuntimeError, match=re.escape(name + " " + why)):
            project.ImportSkeletonSWC("default", [tmp_path / name])
    with pytest.raises(FileNotFoundError) as missing:
        project.ImportSkeletonSWC("default", [tmp_path / "absent.swc"])
    assert missing.value.filename == str(tmp_path / "absent.swc")
    assert project.GetNumberOfSkeletonNodes("default") == 0
    # A file that is no tree is imported as it stands: an id given again replaces the earlier
    # vertex, a loop and a parent not in the file keep their edges; the SWC export is a tree
    # holding every vertex once.
    (tmp_path / "loose.swc").write_text("1 3 0 0 0 1 2\n2 3 1 0 0 1 1\n2 3 5 0 0 1 1\n3 3 2 0 0 1 9\n")
    assert project.ImportSkeletonSWC("default", [tmp_path / "loose.swc"]) is True
    assert project.GetNumberOfSkeletonNodes("default") == 3
    assert project.ExportSkeletonSWC("default", str(tmp_path / "loose_out.swc")) is True
    assert swc_rows((tmp_path / "loose_out00000.swc").read_text()) == [[1, 3, 0, 0, 0, 1, -1], [2, 3, 5, 0, 0, 1, 1]]
    assert swc_rows((tmp_path / "loose_out00001.swc").read_text()) == [[1, 3, 2, 0, 0, 1, -1]]
    # A negative radius (NeuroMorpho.Org holds files with a few) keeps its vertex with radius 0.
    (tmp_path / "negative.swc").write_text("1 1 0 0 0 1 -1\n2 3 1 0 0 -0.14 1\n")
    with pytest.warns(RuntimeWarning, match=re.escape("1 negative radius (first on line 2): stored as 0")):
        assert project.ImportSkeletonSWC("default", [tmp_path / "negative.swc"]) is True
    assert project.GetNumberOfSkeletonNodes("default") == 2
    # The Vaa3D import reads a type column that is no whole number by its leading digits, as its
    # doc says, and warns once with the count and the first line.
    (tmp_path / "types.swc").write_text("#vaa3d\n1 2e3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 abc 2 0 0 1 2\n")
    with pytest.warns(RuntimeWarning, match=re.escape("2 types that are no whole 32-bit numbers (first on line 2)")):
        assert project.ImportSkeletonSWCFromVaa3D("default", str(tmp_path / "types.swc"), lumetra.vec3(0, 0, 0))
    assert project.GetNumberOfSkeletonNodes("default") == 3
    project.Close()


def test_the_rows_say_what_they_write_and_read():
    doc = lumetra.Project.ExportSkeletonSWC.__doc__
    assert doc.lstrip().startswith("ExportSkeletonSWC(Project self,") and "out00000.swc" in doc
    assert "_adjacency.csv" in lumetra.Project.ExportAdjacencyListCSV.__doc__
    assert "'color,x,y,z'" in lumetra.Project.ImportCountCSV.__doc__
    assert "sections[i]" in lumetra.Project.ImportSkeletonHOC.__doc__
    # The Vaa3D import's doc says how it reads the type column, not that a word is refused.
    assert "leading digits ('2e3' gives 2, '3.7' 3, '0x10' 0, a word 0" in \
        lumetra.Project.ImportSkeletonSWCFromVaa3D.__doc__
    assert "radius is stored as 0 (a RuntimeWarning once a file gives the count" in lumetra.Project.ImportSkeletonSWC.__doc__
