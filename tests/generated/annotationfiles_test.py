# Measurement, point-trace and onion-series files through the Project rows, checked with
# Python's json and csv modules and the stored records read back with python3-plyvel: imports of
# files written by those modules, exports read by them, round trips, and records with names or
# key endings the engine does not accept written into the store behind its back.
import csv
import json
import math
import re
import struct

import numpy as np
import plyvel
import pytest

import lumetra

BLOCK = (8, 8, 4)


def P(text):
    return lumetra.path(str(text))


@pytest.fixture
def written(tmp_path):
    """The folder of a small complete project "proj" (closed again)."""
    project = lumetra.CreateProject(P(tmp_path), "proj")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(*BLOCK), 1, 1)
    rng = np.random.default_rng(5)
    for node in range(9):
        block = rng.integers(0, 65536, BLOCK[::-1], dtype=np.uint16)
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    return tmp_path / "proj"


def store(folder):
    return plyvel.DB(str(folder / ".proj_meta"))


def voxel_size(folder):
    db = store(folder)
    try:
        return struct.unpack("<3f", db.get(b"voxelSize", struct.pack("<3f", 1, 1, 1)))
    finally:
        db.close()


def test_measurements_through_json_and_csv(written, tmp_path):
    vs = voxel_size(written)
    assert vs == (1.0, 1.0, 1.0)  # the export then shows the imported numbers unchanged
    project = lumetra.OpenProject(P(written))
    source = tmp_path / "in.json"
    json.dump({"measurements": [{"anchors": [{"x": 0, "y": 0, "z": 0}, {"x": 3, "y": 4, "z": 0},
                                             {"x": 3, "y": 4, "z": 12}], "length": 999}],
               "angles": [{"position": {"x": 1, "y": 1, "z": 1}, "ref1": {"x": 2, "y": 1, "z": 1},
                           "ref2": {"x": 1, "y": 3, "z": 1}, "angle": 5}]}, open(source, "w"))
    assert project.ImportMeasurementJSON("default", str(source)) is True
    assert project.GetNumberOfMeasurements("default") == 2
    out = tmp_path / "out.json"
    assert project.ExportMeasurementJSON("default", str(out)) is True
    document = json.load(open(out))
    anchors = [(a["x"], a["y"], a["z"]) for a in document["measurements"][0]["anchors"]]
    assert anchors == [(0, 0, 0), (3, 4, 0), (3, 4, 12)]
    assert document["measurements"][0]["length"] == pytest.approx(17.0)
    assert document["angles"][0]["angle"] == pytest.approx(90.0, abs=1e-4)
    assert (document["angles"][0]["ref2"]["y"], document["angles"][0]["position"]["z"]) == (3, 1)

    # CSV out, read by csv; a second measurement added by csv's writer; in again; out as JSON.
    out_csv = tmp_path / "out.csv"
    assert project.ExportMeasurementCSV("default", str(out_csv)) is True
    rows = list(csv.reader(open(out_csv)))
    assert rows[0] == ["x1", "y1", "z1", "...", "xn", "yn", "zn"]
    assert [float(v) for v in rows[1]] == [0, 0, 0, 3, 4, 0, 3, 4, 12]
    with open(tmp_path / "more.csv", "w", newline="") as f:
        w = csv.writer(f)  # CR LF line ends
        w.writerows(rows + [[1.5, 2.5, 3.5, -1, -2, -3]])
    assert project.ImportMeasurementCSV("default", str(tmp_path / "more.csv")) is True
    assert project.GetNumberOfMeasurements("default") == 3  # two distances and the angle kept
    assert project.ExportMeasurementJSON("default", str(out)) is True
    document = json.load(open(out))
    assert [[(a["x"], a["y"], a["z"]) for a in m["anchors"]] for m in document["measurements"]] == [
        [(0, 0, 0), (3, 4, 0), (3, 4, 12)], [(1.5, 2.5, 3.5), (-1, -2, -3)]]
    assert document["measurements"][1]["length"] == pytest.approx(math.dist((1.5, 2.5, 3.5), (-1, -2, -3)))

    # A document of the wrong shape is refused before anything is deleted.
    json.dump({"measurements": [{"anchors": [{"x": "far"}]}]}, open(tmp_path / "bad.json", "w"))
    with pytest.raises(RuntimeError, match="^ImportMeasurementJSON failed: Measurements not imported from .*bad.json: "
                                           "anchor 1 of measurement 1 is not a point of numbers within"):
        project.ImportMeasurementJSON("default", str(tmp_path / "bad.json"))
    assert project.GetNumberOfMeasurements("default") == 3
    with pytest.raises(RuntimeError, match="^ExportMeasurementCSV failed: Measurements not exported: CSV file "
                                           ".*below-a-file.csv cannot be written$"):
        project.ExportMeasurementCSV("default", str(out_csv / "below-a-file.csv"))
    project.Close()

    db = store(written)
    assert db.get(b"default::distanceMeasurements::1::2") == struct.pack("<5f", 3, 4, 0, 5, 5)
    assert db.get(b"default::numberOfMeasurements") == struct.pack("<i", 2)
    db.close()


def test_a_measurement_line_of_one_anchor_is_stored_but_not_listed(written, tmp_path):
    """A CSV line of three values is a measurement of one anchor: the import takes the file, the
    store holds the anchor, and the export (which lists what a load lists) leaves it out."""
    project = lumetra.OpenProject(P(written))
    with open(tmp_path / "one.csv", "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([["x1", "y1", "z1"], [1, 2, 3], [0, 0, 0, 3, 4, 0]])
    assert project.ImportMeasurementCSV("default", str(tmp_path / "one.csv")) is True
    assert project.ExportMeasurementJSON("default", str(tmp_path / "out.json")) is True
    document = json.load(open(tmp_path / "out.json"))
    assert [[(a["x"], a["y"], a["z"]) for a in m["anchors"]] for m in document["measurements"]] == [
        [(0, 0, 0), (3, 4, 0)]]
    project.Close()

    db = store(written)
    try:
        assert db.get(b"default::numberOfMeasurements") == struct.pack("<i", 2)
        assert db.get(b"default::distanceMeasurements::1::1") == struct.pack("<5f", 1, 2, 3, 0, 0)
        assert db.get(b"default::distanceMeasurements::1::2") is None
        assert db.get(b"default::distanceMeasurements::2::2") == struct.pack("<5f", 3, 4, 0, 5, 5)
    finally:
        db.close()


def test_traces_and_onion_series_round_trip(written, tmp_path):
    project = lumetra.OpenProject(P(written))
    traces = tmp_path / "traces.csv"
    with open(traces, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerows([["series", "frame", "x", "y", "z"], ["Red", 10, 1, 2, 3], ["Red", 20, 3, 6, 11],
                     ["Blue", 0, 0.5, 0.25, 0.125]])
    assert project.ImportTraceCSV("default", str(traces)) is True
    assert project.GetNumberOfTraces("default") == 3
    out = tmp_path / "traces.json"
    assert project.ExportTraceJSON("default", str(out)) is True
    document = json.load(open(out))
    assert sorted(document["traceList"]) == sorted(["Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"])
    assert [(p["frame"], p["x"], p["y"], p["z"]) for p in document["traceList"]["Red"]] == [(10, 1, 2, 3),
                                                                                            (20, 3, 6, 11)]
    assert document["traceList"]["Violet"] == []
    assert project.ImportTraceJSON("default", str(out)) is True
    out_csv = tmp_path / "traces_out.csv"
    assert project.ExportTraceCSV("default", str(out_csv)) is True
    assert list(csv.reader(open(out_csv))) == [["series", "frame", "x", "y", "z"],
                                               ["Red", "10", "1.000000", "2.000000", "3.000000"],
                                               ["Red", "20", "3.000000", "6.000000", "11.000000"],
                                               ["Blue", "0", "0.500000", "0.250000", "0.125000"]]
    # A trace named outside the seven is refused as a whole.
    json.dump({"traceList": {"Eraser": [{"frame": 1, "x": 0, "y": 0, "z": 0}]}}, open(tmp_path / "e.json", "w"))
    with pytest.raises(RuntimeError, match='"Eraser" is not one of the seven trace names'):
        project.ImportTraceJSON("default", str(tmp_path / "e.json"))
    assert project.GetNumberOfTraces("default") == 3

    onion = tmp_path / "onion.csv"
    with open(onion, "w", newline="") as f:
        w = csv.writer(f)  # CR LF line ends
        w.writerows([["SERIES", "COLOR", "FRAME", "X", "Y", "Z"], [1, "Red", -1, 1, 2, 3], [1, "Red", 4, 2, 2, 2],
                     [7, "Cyan", 0, 9, 8, 7]])
    assert project.ImportOnionSeriesCSV("default", str(onion)) is True
    assert project.GetNumberOfOnionSeries("default") == 2
    onion_out = tmp_path / "onion_out.csv"
    assert project.ExportOnionSeriesCSV("default", str(onion_out)) is True
    assert list(csv.reader(open(onion_out))) == [["SERIES", "COLOR", "FRAME", "X", "Y", "Z"],
                                                 ["1", "Red", "-1", "1.000000", "2.000000", "3.000000"],
                                                 ["1", "Red", "4", "2.000000", "2.000000", "2.000000"],
                                                 ["7", "Cyan", "0", "9.000000", "8.000000", "7.000000"]]
    (tmp_path / "six.csv").write_text("SERIES,COLOR,FRAME,X,Y,Z\n1,Red,1,2,3\n")
    assert project.ImportOnionSeriesCSV("default", str(tmp_path / "six.csv")) is False
    assert project.GetNumberOfOnionSeries("default") == 2
    project.Close()


def test_foreign_records_do_not_stop_exports_or_opening(written, tmp_path):
    """Records a store may hold from elsewhere: a trace named "Pink", a trace record named
    "Eraser", onion series whose keys do not end in a number, a measurement count far beyond
    its records. Exports still succeed and show the sound records; the project opens again."""
    db = store(written)
    point = struct.pack("<I3f", 2, 1, 1, 1)
    db.put(b"default::tracking::Pink", struct.pack("<i", 4) + b"Pink" + struct.pack("<i", 1) + point)
    db.put(b"default::tracking::Eraser", struct.pack("<i", 6) + b"Eraser" + struct.pack("<i", 1) + point)
    db.put(b"default::tracking::Green", struct.pack("<i", 5) + b"Green" + struct.pack("<i", 1) + point)
    series = struct.pack("<4i", 0, 0, 255, 1) + struct.pack("<i3f", 3, 1, 2, 3)
    db.put(b"default::multiTracking::abc", series)
    db.put(b"default::multiTracking::", series)
    db.put(b"default::multiTracking::4", series)
    db.put(b"default::numberOfMeasurements", struct.pack("<i", 2000000000))
    db.put(b"default::distanceMeasurements::1::1", struct.pack("<5f", 0, 0, 0, 0, 0))
    db.put(b"default::distanceMeasurements::1::2", struct.pack("<5f", 0, 0, 2, 0, 0))
    db.close()

    project = lumetra.OpenProject(P(written))
    assert project.ExportTraceCSV("default", str(tmp_path / "t.csv")) is True
    assert [r[0] for r in csv.reader(open(tmp_path / "t.csv"))] == ["series", "Green"]
    assert project.ExportOnionSeriesCSV("default", str(tmp_path / "o.csv")) is True
    assert list(csv.reader(open(tmp_path / "o.csv")))[1:] == [["4", "Blue", "3", "1.000000", "2.000000",
                                                                "3.000000"]]
    assert project.ExportMeasurementJSON("default", str(tmp_path / "m.json")) is True
    document = json.load(open(tmp_path / "m.json"))
    assert len(document["measurements"]) == 1 and document["measurements"][0]["length"] == pytest.approx(2.0)
    project.Close()
    again = lumetra.OpenProject(P(written))
    assert again.GetStatus() == lumetra.PS_VALID
    again.Close()


VOXEL_SIZES = [(1, 1, 1), (0.5, 0.5, 2), (0.3, 0.7, 1.9)]


def rows_of(path):
    return list(csv.reader(open(path)))


@pytest.mark.parametrize("voxel_size", VOXEL_SIZES)
def test_every_export_reads_back_unchanged_on_any_voxel_size(written, tmp_path, voxel_size):
    """Each import/export pair is exact: the numbers a file held come back as they were, not scaled
    by the voxel size; files written by Python's csv and json modules, exports read by them."""
    project = lumetra.OpenProject(P(written))
    project.SetVoxelSize(lumetra.vec3(*voxel_size))
    as_float = lambda values: [struct.unpack("<f", struct.pack("<f", float(v)))[0] for v in values]

    # SWC: positions and radii as written.
    swc = ["1 1 50 50 30 5 -1", "2 3 51.5 49.25 30.5 1.25 1", "3 3 -0.1 123.456 1e-3 0.1 2"]
    (tmp_path / "in.swc").write_text("\n".join(swc) + "\n")
    assert project.ImportSkeletonSWC("default", [tmp_path / "in.swc"])
    assert project.ExportSkeletonSWC("default", str(tmp_path / "out.swc"))
    out = [line.split() for line in (tmp_path / "out00000.swc").read_text().splitlines() if line and line[0] != "#"]
    assert [as_float(r) for r in out] == [as_float(line.split()) for line in swc]
    assert out[0] == ["1", "1", "50", "50", "30", "5", "-1"]

    # Point traces: CSV with a trace name and with a series number (the header's "series").
    with open(tmp_path / "traces.csv", "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([["series", "frame", "x", "y", "z"], ["Red", 0, 1, 2, 3],
                                                      [5, 4, 10.5, -20, 30.25]])
    assert project.ImportTraceCSV("default", str(tmp_path / "traces.csv"))
    assert project.ExportTraceCSV("default", str(tmp_path / "traces_out.csv"))
    assert rows_of(tmp_path / "traces_out.csv") == [["series", "frame", "x", "y", "z"],
                                                    ["Red", "0", "1.000000", "2.000000", "3.000000"],
                                                    ["Blue", "4", "10.500000", "-20.000000", "30.250000"]]
    assert project.ExportTraceJSON("default", str(tmp_path / "traces.json"))
    assert project.ImportTraceJSON("default", str(tmp_path / "traces.json"))
    assert project.ExportTraceCSV("default", str(tmp_path / "traces_again.csv"))
    assert rows_of(tmp_path / "traces_again.csv") == rows_of(tmp_path / "traces_out.csv")

    # Counting points, CSV and JSON.
    with open(tmp_path / "counts.csv", "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([["color", "x", "y", "z"], ["Red", 10, 20, 30],
                                                      ["Violet", -1.5, 0.25, 7]])
    assert project.ImportCountCSV("default", str(tmp_path / "counts.csv"))
    assert project.ExportCountCSV("default", str(tmp_path / "counts_out.csv"))
    assert rows_of(tmp_path / "counts_out.csv") == [["color", "x", "y", "z"],
                                                    ["Red", "10.000000", "20.000000", "30.000000"],
                                                    ["Violet", "-1.500000", "0.250000", "7.000000"]]
    assert project.ExportCountJSON("default", str(tmp_path / "counts.json"))
    document = json.load(open(tmp_path / "counts.json"))
    assert [(p["color"], p["x"], p["y"], p["z"]) for p in document["countingPoints"]] == [
        ("Red", 10, 20, 30), ("Violet", -1.5, 0.25, 7)]
    assert project.ImportCountJSON("default", str(tmp_path / "counts.json"))
    assert project.ExportCountCSV("default", str(tmp_path / "counts_again.csv"))
    assert rows_of(tmp_path / "counts_again.csv") == rows_of(tmp_path / "counts_out.csv")

    # Measurements, CSV and JSON: anchors as written; lengths in the file's numbers.
    with open(tmp_path / "m.csv", "w", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows([["x1", "y1", "z1", "...", "xn", "yn", "zn"],
                                                      [0, 0, 0, 3, 4, 0, 3, 4, 12]])
    assert project.ImportMeasurementCSV("default", str(tmp_path / "m.csv"))
    assert project.ExportMeasurementJSON("default", str(tmp_path / "m.json"))
    document = json.load(open(tmp_path / "m.json"))
    assert [(a["x"], a["y"], a["z"]) for a in document["measurements"][0]["anchors"]] == [(0, 0, 0), (3, 4, 0),
                                                                                          (3, 4, 12)]
    assert document["measurements"][0]["length"] == pytest.approx(17.0)
    assert project.ImportMeasurementJSON("default", str(tmp_path / "m.json"))
    assert project.ExportMeasurementCSV("default", str(tmp_path / "m_out.csv"))
    assert [float(v) for v in rows_of(tmp_path / "m_out.csv")[1]] == [0, 0, 0, 3, 4, 0, 3, 4, 12]

    # Multivariate data: the rows under the header, a trailing line end no row.
    with open(tmp_path / "cells.csv", "w", newline="") as f:
        csv.writer(f).writerows([["x", "y", "z", "kind"], [1, 2, 3, "a"], [4, 5.5, 6, "b"]])
    assert project.ImportMultivariateDataCSV("default", str(tmp_path / "cells.csv"))
    assert project.GetNumberOfMVDPoints("default") == 2
    project.Close()


def test_annotation_lines_that_would_be_lost_are_refused_with_the_line(written, tmp_path):
    project = lumetra.OpenProject(P(written))
    (tmp_path / "ok.csv").write_text("color,x,y,z\nRed,1,2,3\n")
    assert project.ImportCountCSV("default", str(tmp_path / "ok.csv"))
    cases = [
        ("ImportCountCSV", "color,x,y,z\nRed,1,2,3\nRed,1,2\n", "line 3 has 3 fields, not the four of color,x,y,z"),
        ("ImportCountCSV", "color,x,y,z\nRed,nan,2,3\n", "line 2 holds a coordinate that is not a finite number"),
        ("ImportCountCSV", "color,x,y,z\nRed,1,2,inf\n", "line 2 holds a coordinate that is not a finite number"),
        ("ImportTraceCSV", "series,frame,x,y,z\nRed,0,1,2\n", "line 2 has 4 fields, not the five of series,frame"),
        ("ImportTraceCSV", "series,frame,x,y,z\n9,0,1,2,3\n", 'line 2 names the series "9", which is none'),
        ("ImportMeasurementCSV", "x1,y1,z1\n1,2,3,four,5,6\n", 'value 4 of line 2 ("four") is not a finite number'),
        ("ImportMeasurementCSV", "x1,y1,z1\n1,2,3,nan,5,6\n", 'value 4 of line 2 ("nan") is not a finite number'),
        ("ImportMeasurementCSV", "x1,y1,z1\n1,2\n", "line 2 holds 2 values; a measurement is one anchor or more"),
    ]
    for row, text, why in cases:
        (tmp_path / "bad.csv").write_text(text)
        with pytest.raises(RuntimeError, match=re.escape(why)):
            getattr(project, row)("default", str(tmp_path / "bad.csv"))
    assert project.GetNumberOfCounts("default") == 1
    # Not Python rows that raise (the multivariate import): False, and the reason in the log.
    (tmp_path / "nan.csv").write_text("x,y,z\n1,2,3\nnan,1,2\n")
    assert project.ImportMultivariateDataCSV("default", str(tmp_path / "nan.csv")) is False
    project.Close()


def test_count_lists_take_sequences_of_points(written):
    project = lumetra.OpenProject(P(written))
    assert project.ImportCountLists([[(1, 2, 3), lumetra.vec3(4, 5, 6)], [], [[7.5, 8, 9]]]) is True
    assert project.GetNumberOfCounts("default") == 3
    for bad, why in [("abc", "the argument is str, not a sequence"), ([[1, 2]], "point 0 of list 0 is int"),
                     ([[(1, 2)]], "point 0 of list 0 has 2 items, not 3"),
                     ([[("a", 1, 2)]], "point 0 of list 0 holds str, not a real number"), (5, "is int")]:
        with pytest.raises(TypeError, match=re.escape(why)):
            project.ImportCountLists(bad)
    with pytest.raises(RuntimeError, match="8 point lists given, one per colour Red..Violet"):
        project.ImportCountLists([[]] * 8)
    with pytest.raises(RuntimeError, match="has a coordinate that is not a finite number"):
        project.ImportCountLists([[(float("nan"), 0, 0)]])
    assert project.GetNumberOfCounts("default") == 3
    project.Close()


def test_mesh_review_files_and_region_boxes(written, tmp_path):
    project = lumetra.OpenProject(P(written))
    with pytest.raises(RuntimeError, match="^ExportMeshReviewJSON failed: Mesh review not exported: experiment "
                                           "default holds no mesh review$"):
        project.ExportMeshReviewJSON("default", str(tmp_path / "r.json"))
    assert project.CreateTag("default", "cells")
    review = {"meshReview": [{"label": "cells", "grade": "Good", "reviewTime": 3.5,
                              "pointMarkers": [{"color": 2, "x": 0.5, "y": 1.5, "z": -2}]}]}
    json.dump(review, open(tmp_path / "in.json", "w"))
    assert project.ImportMeshReviewJSON("default", str(tmp_path / "in.json")) is True
    assert project.ExportMeshReviewJSON("default", str(tmp_path / "out.json")) is True
    assert json.load(open(tmp_path / "out.json")) == review
    json.dump({"meshReview": [{"label": "other"}]}, open(tmp_path / "bad.json", "w"))
    with pytest.raises(RuntimeError, match='names the mesh tag "other", which the experiment does not have'):
        project.ImportMeshReviewJSON("default", str(tmp_path / "bad.json"))

    # A box mask over the whole volume (16 x 16 x 8 voxels: two blocks a side) gives its region
    # the box's corners, from the volume centre, in physical units.
    project.SetVoxelSize(lumetra.vec3(0.5, 0.5, 2))
    mask = np.zeros((8, 16, 16), np.uint8)
    mask[1:3, 2:6, 4:12] = 1
    assert project.SetMaskRaster(lumetra.GetRasterFromNumpyArray(mask), 1, "default")
    low, high = project.GetMinROIPoint("default"), project.GetMaxROIPoint("default", 1)
    assert (low.x, low.y, low.z) == ((4 - 8) * 0.5, (2 - 8) * 0.5, (1 - 4) * 2.0)
    assert (high.x, high.y, high.z) == ((12 - 8) * 0.5, (6 - 8) * 0.5, (3 - 4) * 2.0)
    project.Close()
