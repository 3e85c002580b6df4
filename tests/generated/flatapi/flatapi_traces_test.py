# Annotation managers from a ctypes host: the region record (28 bytes, its box in place); the
# proofreading node record; a neuron trace built through the SWC manager's exports and exported
# as SWC, which NEURON's own reader imports with the same points, types, radii and parents; the
# order in which null arguments are reported (the path first, then the frame, then the text);
# the point traces' colours and names, their points written as CSV and JSON (read back with
# Python's csv and json); the region manager's box (corners in either order), flags and
# colocalisation slots (a slot it does not have reported, nothing changed); the supplemental-image
# manager's slide index without slides.
import csv
import ctypes
import json

import pytest

from flatapi_files_test import NEURON_READ, neuron
from flatapi_fixtures import core  # noqa: F401 (fixture)

NULL = None
PATH_NULL = "boost::filesystem::path const & type is null"
FRAME_NULL = "ProjectIO::CoordinateFrame const & type is null"


def null(message):
    return [("argument-null", message, None)]


class Box(ctypes.Structure):
    _fields_ = [("first", ctypes.c_float * 3), ("second", ctypes.c_float * 3)]


class RoiMeta(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int32), ("bb", Box)]


def vec3(host, x, y, z):
    return host("CSharp_new_vec3", "p:fff", ctypes.c_float(x), ctypes.c_float(y), ctypes.c_float(z))


def test_a_region_record_is_28_bytes_with_its_box_in_place(fresh):
    assert fresh("CSharp_ROIManager_RoiMeta_size", "i:") == ctypes.sizeof(RoiMeta) == 28
    meta = fresh("CSharp_new_ROIManager_RoiMeta", "p:")
    fresh("CSharp_ROIManager_RoiMeta_id_set", "v:pi", meta, -12)
    assert fresh("CSharp_ROIManager_RoiMeta_id_get", "i:p", meta) == -12
    box = Box.from_address(fresh("CSharp_ROIManager_RoiMeta_bb_get", "p:p", meta))
    assert list(box.first) + list(box.second) == [0.0] * 6
    box.first[:] = [0.3, 0.7, 1.9]
    box.second[:] = [3.0, 7.0, 19.0]
    # The whole record as the host lays it out: the id, then the two corners.
    assert RoiMeta.from_address(meta).id == -12
    assert list(RoiMeta.from_address(meta).bb.second) == [3.0, 7.0, 19.0]

    other = fresh("CSharp_new_ROIManager_RoiMeta", "p:")
    fresh("CSharp_ROIManager_RoiMeta_bb_set", "v:pp", other, ctypes.addressof(box))
    copied = Box.from_address(fresh("CSharp_ROIManager_RoiMeta_bb_get", "p:p", other))
    assert list(copied.first) == pytest.approx([0.3, 0.7, 1.9]) and list(copied.second) == [3.0, 7.0, 19.0]
    box.first[0] = 100.0
    assert copied.first[0] == pytest.approx(0.3), "a copy, not the same box"
    fresh("CSharp_ROIManager_RoiMeta_bb_set", "v:pp", other, NULL)
    assert fresh.take() == null("ROIManager::aabbf const & type is null")
    assert copied.first[0] == pytest.approx(0.3)
    for handle in (meta, other):
        fresh("CSharp_delete_ROIManager_RoiMeta", "v:p", handle)


def test_a_proofreading_node_keeps_its_fields(fresh):
    node = fresh("CSharp_new_SWCManager_ContractedNode", "p:")
    for field, value in [("parentVertex", 2 ** 40 + 1), ("parentNode", -1), ("parentVertex", -(2 ** 63))]:
        fresh("CSharp_SWCManager_ContractedNode_%s_set" % field, "v:pq", node, value)
        assert fresh("CSharp_SWCManager_ContractedNode_%s_get" % field, "q:p", node) == value
    for field in ("isVisited", "isReady"):
        for value in (1, 0):
            fresh("CSharp_SWCManager_ContractedNode_%s_set" % field, "v:pu", node, value)
            assert fresh("CSharp_SWCManager_ContractedNode_%s_get" % field, "u:p", node) & 0xFF == value
    fresh("CSharp_SWCManager_ContractedNode_isReady_set", "v:pu", NULL, 1)
    assert fresh.take() == [("argument-null", "Attempt to dereference null SWCManager::ContractedNode", None)]
    fresh("CSharp_delete_SWCManager_ContractedNode", "v:p", node)


# A branched cell: (position, radius, type, index of the parent or None).
CELL = [((0.0, 0.0, 0.0), 4.5, 1, None), ((10.5, 0.25, 3.0), 1.5, 3, 0), ((20.75, 5.5, -2.5), 0.75, 3, 1),
        ((-6.5, 8.25, 0.5), 1.25, 2, 0), ((-12.0, 18.5, 4.125), 1.0, 2, 3)]


def test_a_trace_built_through_the_exports_is_read_by_neuron(fresh, tmp_path):
    manager = fresh("CSharp_new_SWCManager", "p:")
    assert fresh("CSharp_SWCManager_InsertPoint", "q:ppfi", manager, NULL, ctypes.c_float(1.0), 1) == 0
    assert fresh.take() == null("Attempt to dereference null glm::vec3")
    ids = []
    for position, radius, kind, parent in CELL:
        p = vec3(fresh, *position)
        ids.append(fresh("CSharp_SWCManager_InsertPoint", "q:ppfi", manager, p, ctypes.c_float(radius), kind))
        fresh("CSharp_delete_vec3", "v:p", p)
        if parent is not None:
            fresh("CSharp_SWCManager_InsertEdge", "v:pqq", manager, ids[-1], ids[parent])
    assert len(set(ids)) == len(CELL)

    frame = fresh("CSharp_new_CoordinateFrame__SWIG_0", "p:")
    target = tmp_path / "cell.swc"
    p = fresh("CSharp_new_path", "p:s", str(target).encode())
    # Null arguments in their order: only the first one is reported.
    for arguments, message in [((NULL, frame, NULL), PATH_NULL), ((NULL, NULL, NULL), PATH_NULL),
                               ((p, NULL, NULL), FRAME_NULL), ((p, frame, NULL), "null string")]:
        assert fresh("CSharp_SWCManager_DumpSWC", "u:ppps", manager, *arguments) & 0xFF == 0
        assert fresh.take() == null(message), arguments
    assert list(tmp_path.iterdir()) == []
    assert fresh("CSharp_SWCManager_DumpSWC", "u:ppps", manager, p, frame, b"cell") & 0xFF == 1
    fresh("CSharp_delete_path", "v:p", p)
    # One file per connected tree, numbered after the path's stem.
    assert [f.name for f in tmp_path.iterdir()] == ["cell00000.swc"]
    target = tmp_path / "cell00000.swc"
    assert "Project = cell" in target.read_text()

    rows = neuron(NEURON_READ, target)
    assert len(rows) == len(CELL)
    by_id = {row[0]: row for row in rows}
    # The written ids are the file's own; match the points by position and check the tree.
    written = {}
    for i, (position, radius, kind, parent) in enumerate(CELL):
        match = [row for row in rows if row[2:5] == pytest.approx(list(position), abs=1e-3)]
        assert len(match) == 1, position
        row = match[0]
        written[i] = row[0]
        assert row[1] == kind and row[5] == pytest.approx(radius, abs=1e-3)
    for i, (_, _, _, parent) in enumerate(CELL):
        assert by_id[written[i]][6] == (-1 if parent is None else written[parent]), i

    # An import with a null frame: reported, false, nothing read.
    paths = fresh("CSharp_new_PathList__SWIG_0", "p:")
    listed = fresh("CSharp_new_path", "p:s", str(target).encode())
    fresh("CSharp_PathList_Add", "v:pp", paths, listed)
    fresh("CSharp_delete_path", "v:p", listed)
    assert fresh("CSharp_SWCManager_IngestSWCs", "u:ppsp", manager, paths, b"cell", NULL) & 0xFF == 0
    assert fresh.take() == null(FRAME_NULL)
    assert fresh("CSharp_SWCManager_IngestSWCs", "u:ppsp", manager, paths, NULL, frame) & 0xFF == 0
    assert fresh.take() == null("null string")
    assert fresh("CSharp_SWCManager_IngestSWCs", "u:ppsp", manager, NULL, b"cell", frame) & 0xFF == 0
    assert fresh.take() == null("std::vector< boost::filesystem::path > const & type is null")
    fresh("CSharp_delete_PathList", "v:p", paths)

    for value in (0, 1):
        fresh("CSharp_SWCManager_SetShowSWC", "v:pu", manager, value)
        assert fresh("CSharp_SWCManager_GetShowSWC", "u:p", manager) & 0xFF == value
    colour = fresh("CSharp_SWCManager_GetColorByComponent", "p:pq", manager, ids[0])
    assert colour
    fresh("CSharp_delete_vec3", "v:p", colour)
    fresh("CSharp_delete_CoordinateFrame", "v:p", frame)
    fresh("CSharp_delete_SWCManager", "v:p", manager)
    fresh.take()


def test_null_arguments_of_the_trace_manager(fresh):
    manager = fresh("CSharp_new_SWCManager", "p:")
    frame = fresh("CSharp_new_CoordinateFrame__SWIG_0", "p:")
    p = fresh("CSharp_new_path", "p:s", b"unused.txt")
    v = vec3(fresh, 1, 2, 3)
    cases = [
        ("CSharp_SWCManager_UpdatePosition", "v:pqp", (1, NULL), "Attempt to dereference null glm::vec3"),
        ("CSharp_SWCManager_GetNearestPoint", "p:pp", (NULL,), "Attempt to dereference null glm::vec3"),
        ("CSharp_SWCManager_GetNearestNode", "p:pp", (NULL,), "Attempt to dereference null glm::vec3"),
        ("CSharp_SWCManager_Dfs", "v:pppq", (NULL, NULL, 0), "Attempt to dereference null SWCP::Vertex"),
        ("CSharp_SWCManager_DfsComponentPainter", "v:pppqq", (NULL, NULL, 0, 0),
         "Attempt to dereference null SWCP::Vertex"),
        ("CSharp_SWCManager_DumpHOC", "u:ppps", (p, NULL, b"x"), FRAME_NULL),
        ("CSharp_SWCManager_DumpCSV", "u:ppp", (NULL, frame), PATH_NULL),
        ("CSharp_SWCManager_DumpPositionsCSV", "u:ppp", (p, NULL), FRAME_NULL),
        ("CSharp_SWCManager_DumpAdjListCSV", "u:pp", (NULL,), PATH_NULL),
        ("CSharp_SWCManager_IngestHOCs", "u:ppsp", (NULL, b"x", frame), "std::vector< std::string > const & type is null"),
        ("CSharp_SWCManager_IngestSWCGraph", "u:ppp", (NULL, frame), "SWCP::Graph const & type is null"),
        ("CSharp_SWCManager_IngestSWCFromVaa3D", "u:ppps", (NULL, v, b"x"), PATH_NULL),
        ("CSharp_SWCManager_IngestSWCFromVaa3D", "u:ppps", (p, NULL, b"x"), "Attempt to dereference null glm::vec3 const"),
        ("CSharp_SWCManager_IngestSWCFromVaa3D", "u:ppps", (p, v, NULL), "null string"),
        ("CSharp_SWCManager_ImportDragAndDroppedMouseLightJSON", "u:ps", (NULL,), "null string"),
        ("CSharp_SWCManager_InjectDB", "v:pp", (NULL,), "Attempt to dereference null ProjectIO::DBAccessor"),
        ("CSharp_SWCManager_SetTransform", "v:pp", (NULL,), "Attempt to dereference null glm::mat4 const"),
        ("CSharp_SWCManager_RotationBetweenVectors", "p:ppp", (NULL, v), "Attempt to dereference null glm::vec3"),
        ("CSharp_SWCManager_RotationBetweenVectors", "p:ppp", (v, NULL), "Attempt to dereference null glm::vec3"),
        ("CSharp_SWCManager_TeleportToNextNode", "v:pppp", (NULL, NULL, NULL), "Attempt to dereference null glm::vec3"),
    ]
    for export, signature, arguments, message in cases:
        assert fresh(export, signature, manager, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export
    # Dfs: the start vertex first, then the visited map.
    start = fresh("CSharp_new_Vertex__SWIG_1", "p:")
    fresh("CSharp_SWCManager_Dfs", "v:pppq", manager, start, NULL, 0)
    assert fresh.take() == null("std::map< int64_t,bool,std::less< int64_t > > & type is null")
    fresh("CSharp_delete_Vertex", "v:p", start)
    fresh("CSharp_delete_vec3", "v:p", v)
    fresh("CSharp_delete_path", "v:p", p)
    fresh("CSharp_delete_CoordinateFrame", "v:p", frame)
    fresh("CSharp_delete_SWCManager", "v:p", manager)


def test_the_supplemental_image_managers_slide_index(fresh, core):
    manager = fresh("CSharp_new_SupplementalFileManager", "p:p", core)
    assert fresh.text(fresh("CSharp_SupplementalFileManager_GetDisplayImageName", "p:p", manager)) == ""
    # Without slides every index comes back to the first (past the end wraps to 0, before the
    # start to the last, which is 0 too).
    for index, kept in [(0, 0), (3, 0), (-1, 0)]:
        fresh("CSharp_SupplementalFileManager_SetSlideIndex", "v:pi", manager, index)
        assert fresh("CSharp_SupplementalFileManager_GetSlideIndex", "i:p", manager) == kept, index
    for export in ("CSharp_SupplementalFileManager_SetDisplayImage", "CSharp_SupplementalFileManager_LaunchVXC"):
        fresh(export, "v:pp", manager, NULL)
        assert fresh.take() == null(PATH_NULL), export
    fresh("CSharp_delete_SupplementalFileManager", "v:p", manager)
    fresh.take()


# The seven trace colours in their order (7 is the eraser, no trace).
TRACE_NAMES = ["Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet"]


def test_trace_names_and_colours(fresh):
    for index, name in enumerate(TRACE_NAMES):
        assert fresh("CSharp_PointTraceManager_GetIDNameByColor", "i:s", name.encode()) == index
        assert fresh.text(fresh("CSharp_PointTraceManager_GetColorNameByID", "p:i", index)) == name
        colour = fresh("CSharp_PointTraceManager_GetColorByID", "p:i", index)
        assert all(0 <= c <= 255 for c in (ctypes.c_int * 3).from_address(colour))
        fresh("CSharp_delete_ivec3", "v:p", colour)
    for text in ("Pink", "red", "", "Eraser7"):
        assert fresh("CSharp_PointTraceManager_GetIDNameByColor", "i:s", text.encode()) == -1, text
    fresh("CSharp_PointTraceManager_GetIDNameByColor", "i:s", NULL)
    assert fresh.take() == null("null string")


def traces_of(host, manager):
    """(name, number of points) of each trace, read from the manager's own list in place."""
    traces = host("CSharp_PointTraceManager_GetTraces", "p:p", manager)
    begin, end, _ = (ctypes.c_void_p * 3).from_address(traces)
    size = 80  # a libstdc++ string and map
    result = []
    for address in range(begin, end, size):
        name = host.text(host("CSharp_PointTraceManager_Trace_name_get", "p:p", address))
        points = host("CSharp_PointTraceManager_Trace_pointMap_get", "p:p", address)
        result.append((name, ctypes.c_size_t.from_address(points + 40).value))  # the map's node count
    return result


def test_points_of_traces_go_out_as_csv_and_json(fresh, tmp_path):
    manager = fresh("CSharp_new_PointTraceManager", "p:")
    assert traces_of(fresh, manager) == [(name, 0) for name in TRACE_NAMES]
    points = [(0, 3, (1.5, 2.25, -3.0)), (0, 10, (4.0, 5.0, 6.0)), (5, 0, (-0.5, 0.75, 1.9))]
    for trace, frame, position in points:
        f = ctypes.c_uint32(frame)
        p = vec3(fresh, *position)
        fresh("CSharp_PointTraceManager_InsertPoint", "v:pipp", manager, trace, ctypes.addressof(f), p)
        fresh("CSharp_delete_vec3", "v:p", p)
    assert traces_of(fresh, manager) == [(name, {0: 2, 5: 1}.get(i, 0)) for i, name in enumerate(TRACE_NAMES)]

    frame = fresh("CSharp_new_CoordinateFrame__SWIG_0", "p:")
    csv_path, json_path = tmp_path / "traces.csv", tmp_path / "traces.json"
    for export, target in [("CSharp_PointTraceManager_DumpCSV", csv_path), ("CSharp_PointTraceManager_DumpJSON", json_path)]:
        p = fresh("CSharp_new_path", "p:s", str(target).encode())
        assert fresh(export, "u:ppp", manager, p, frame) & 0xFF == 1, export
        fresh("CSharp_delete_path", "v:p", p)
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    assert [(r["series"], int(r["frame"])) for r in rows] == [("Red", 3), ("Red", 10), ("Blue", 0)]
    for row, (_, _, position) in zip(rows, points):
        assert [float(row[k]) for k in "xyz"] == pytest.approx(list(position), abs=1e-4)
    with open(json_path) as f:
        listed = json.load(f)["traceList"]
    assert [p["frame"] for p in listed["Red"]] == [3, 10] and len(listed["Blue"]) == 1

    # Erasing one point and clearing all.
    f = ctypes.c_uint32(3)
    fresh("CSharp_PointTraceManager_ErasePoint", "v:pip", manager, 0, ctypes.addressof(f))
    assert traces_of(fresh, manager)[0] == ("Red", 1)
    fresh("CSharp_PointTraceManager_ClearAllTrace", "v:p", manager)
    assert all(count == 0 for _, count in traces_of(fresh, manager))
    for value in (0, 1):
        fresh("CSharp_PointTraceManager_SetShowPoints", "v:pu", manager, value)
        assert fresh("CSharp_PointTraceManager_GetShowPoints", "u:p", manager) & 0xFF == value
    assert fresh("CSharp_PointTraceManager_GetDefaultPointRadius", "f:p", manager) > 0

    # Null arguments: the frame number is checked before the position.
    v = vec3(fresh, 0, 0, 0)
    p = fresh("CSharp_new_path", "p:s", str(tmp_path / "x.csv").encode())
    key = "Attempt to dereference null PointTraceManager::Trace::PointMap::key_type"
    for export, signature, arguments, message in [
            ("CSharp_PointTraceManager_InsertPoint", "v:pipp", (0, NULL, NULL), key),
            ("CSharp_PointTraceManager_InsertPoint", "v:pipp", (0, ctypes.addressof(f), NULL),
             "Attempt to dereference null glm::vec3"),
            ("CSharp_PointTraceManager_ErasePoint", "v:pip", (0, NULL), key),
            ("CSharp_PointTraceManager_GetPositionAtFrame", "p:pip", (0, NULL), key),
            ("CSharp_PointTraceManager_GetPositionLowerBoundAtFrame", "p:pip", (0, NULL), key),
            ("CSharp_PointTraceManager_GetPositionUpperBoundAtFrame", "p:pip", (0, NULL), key),
            ("CSharp_PointTraceManager_GetNearestPoint", "p:pp", (NULL,), "Attempt to dereference null glm::vec3"),
            ("CSharp_PointTraceManager_DumpCSV", "u:ppp", (NULL, frame), PATH_NULL),
            ("CSharp_PointTraceManager_DumpJSON", "u:ppp", (p, NULL), FRAME_NULL),
            ("CSharp_PointTraceManager_IngestCSV", "u:ppp", (NULL, NULL), PATH_NULL),
            ("CSharp_PointTraceManager_IngestJSON", "u:ppp", (p, NULL), FRAME_NULL),
            ("CSharp_PointTraceManager_InjectDB", "v:pp", (NULL,), "Attempt to dereference null ProjectIO::DBAccessor")]:
        assert fresh(export, signature, manager, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export
    assert not (tmp_path / "x.csv").exists()
    fresh("CSharp_delete_vec3", "v:p", v)
    fresh("CSharp_delete_path", "v:p", p)
    fresh("CSharp_delete_CoordinateFrame", "v:p", frame)
    fresh("CSharp_delete_PointTraceManager", "v:p", manager)


def read_vec3(host, handle):
    """The three floats of a vec3 the export handed over, which is then freed."""
    values = list((ctypes.c_float * 3).from_address(handle))
    host("CSharp_delete_vec3", "v:p", handle)
    return values


def test_the_region_manager_box_flags_and_channels(fresh, core):
    roi = fresh("CSharp_new_ROIManager", "p:pu", core, 0)
    a, b = vec3(fresh, 3.0, 0.7, 1.9), vec3(fresh, 0.3, 7.0, 0.25)
    # The default form shows the box, as the full form does with true.
    for export, arguments, shown in [("CSharp_ROIManager_SetRoiBB__SWIG_0", (a, b, 0), 0),
                                     ("CSharp_ROIManager_SetRoiBB__SWIG_1", (a, b), 1),
                                     ("CSharp_ROIManager_SetRoiBB__SWIG_0", (b, a, 1), 1)]:
        fresh(export, "v:ppp" + ("u" if len(arguments) == 3 else ""), roi, *arguments)
        assert fresh("CSharp_ROIManager_GetShowRoi", "u:p", roi) & 0xFF == shown, export
        # Two opposite corners in either order give the same box.
        assert read_vec3(fresh, fresh("CSharp_ROIManager_GetMin", "p:p", roi)) == pytest.approx([0.3, 0.7, 0.25])
        assert read_vec3(fresh, fresh("CSharp_ROIManager_GetMax", "p:p", roi)) == pytest.approx([3.0, 7.0, 1.9])
        assert read_vec3(fresh, fresh("CSharp_ROIManager_GetROIDimensions", "p:p", roi)) == \
            pytest.approx([2.7, 6.3, 1.65])
    # A shown box thinner than two units in one direction is not valid.
    assert fresh("CSharp_ROIManager_IsRoiValid", "u:p", roi) & 0xFF == 0
    fresh("CSharp_ROIManager_SetShowRoi", "v:pu", roi, 0)
    assert fresh("CSharp_ROIManager_IsRoiValid", "u:p", roi) & 0xFF == 1
    fresh("CSharp_ROIManager_SetRoiBB__SWIG_1", "v:ppp", roi, a, NULL)
    assert fresh.take() == null("glm::vec3 const & type is null")
    fresh("CSharp_delete_vec3", "v:p", a)
    fresh("CSharp_delete_vec3", "v:p", b)

    for getter, setter, values in [("GetIsRoiDrawn", "SetIsRoiDrawn", (1, 0)), ("GetLocked", "SetLocked", (1, 0)),
                                   ("GetShowDataSize", "SetShowDataSize", (1, 0))]:
        for value in values:
            fresh("CSharp_ROIManager_" + setter, "v:pu", roi, value)
            assert fresh("CSharp_ROIManager_" + getter, "u:p", roi) & 0xFF == value, setter
    for getter, setter, values in [("GetMaskID", "SetMaskID", (7, 0)), ("GetMaskEditMode", "SetMaskEditMode", (2, 0)),
                                   ("GetMaskDilateChannel", "SetMaskDilateChannel", (3, -1)),
                                   ("GetHighlightedCornerIndex", "HighlightCorner", (5, -1)),
                                   ("GetHighlightedEdgeIndex", "HighlightEdge", (11, -1))]:
        for value in values:
            fresh("CSharp_ROIManager_" + setter, "v:pi", roi, value)
            assert fresh("CSharp_ROIManager_" + getter, "i:p", roi) == value, setter

    def channels():
        handle = fresh("CSharp_ROIManager_GetColocChannels", "p:p", roi)
        values = list((ctypes.c_int * 2).from_address(handle))
        fresh("CSharp_delete_ivec2", "v:p", handle)
        return values

    start = channels()
    for slot, channel, expected, report in [(0, 2, [2, start[1]], []), (1, 3, [2, 3], []),
                                            (2, 5, [2, 3], out_of_range("index")),
                                            (-1, 5, [2, 3], out_of_range("index"))]:
        fresh("CSharp_ROIManager_SetColocChannels", "v:pii", roi, slot, channel)
        assert fresh.take() == report, slot
        assert channels() == expected, slot

    fresh("CSharp_ROIManager_SetNeedRunCountShader", "v:p", roi)
    assert [fresh("CSharp_ROIManager_ResetNeedRunCountShader", "u:p", roi) & 0xFF for _ in range(2)] == [1, 0]
    for first, second in [(1, 0), (0, 1)]:
        pair = fresh("CSharp_new_BoolPair__SWIG_1", "p:uu", first, second)
        fresh("CSharp_ROIManager_SetAreMenusDirty", "v:pp", roi, pair)
        fresh("CSharp_delete_BoolPair", "v:p", pair)
        got = fresh("CSharp_ROIManager_GetAreMenusDirty", "p:p", roi)
        assert (fresh("CSharp_BoolPair_first_get", "u:p", got) & 0xFF,
                fresh("CSharp_BoolPair_second_get", "u:p", got) & 0xFF) == (first, second)
        fresh("CSharp_delete_BoolPair", "v:p", got)
    assert fresh("CSharp_ROIManager_GetROICount", "i:p", roi) == 0
    regions = fresh("CSharp_ROIManager_GetRoiList", "p:p", roi)
    assert fresh("CSharp_RoiMetaList_size", "i:p", regions) == 0
    fresh("CSharp_delete_RoiMetaList", "v:p", regions)
    assert fresh("CSharp_ROIManager_GetHasRunningTasks", "u:p", roi) & 0xFF == 0
    assert fresh.text(fresh("CSharp_ROIManager_ConvertROIDataSizeToString", "p:u", 0))

    v = vec3(fresh, 0, 0, 0)
    for export, signature, arguments, message in [
            ("CSharp_ROIManager_SetAreMenusDirty", "v:pp", (roi, NULL), "Attempt to dereference null std::pair< bool,bool >"),
            ("CSharp_ROIManager_DragCorner", "v:pp", (roi, NULL), "Attempt to dereference null glm::vec3"),
            ("CSharp_ROIManager_DragEdge", "v:pp", (roi, NULL), "Attempt to dereference null glm::vec3"),
            ("CSharp_ROIManager_PushUndoIdPair", "v:pp", (roi, NULL), "glm::uvec2 const & type is null"),
            ("CSharp_ROIManager_InjectDB", "v:pp", (roi, NULL), "Attempt to dereference null ProjectIO::DBAccessor"),
            ("CSharp_ROIManager_MeshToMask", "v:pppppp", (roi, NULL, NULL, NULL, NULL, NULL),
             "Attempt to dereference null ROIManager::aabbf"),
            ("CSharp_ROIManager_ThresholdMask", "p:ppp", (NULL, NULL, NULL), "Attempt to dereference null Raster")]:
        assert fresh(export, signature, *arguments) in (None, 0), export
        assert fresh.take() == null(message), export
    fresh("CSharp_delete_vec3", "v:p", v)
    fresh("CSharp_delete_ROIManager", "v:p", roi)
    fresh.take()


def out_of_range(parameter):
    return [("argument-out-of-range", "the colocalisation slots are 0 and 1", parameter)]


def test_the_parser_keeps_the_messages_of_every_failure(fresh, tmp_path):
    parser = fresh("CSharp_new_Parser", "p:")
    graph = fresh("CSharp_new_Graph", "p:")
    assert fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser)) == ""
    assert fresh("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", parser, b"1 1 0 0 0 1 -1\n", graph) & 0xFF == 1
    assert fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser)) == ""
    missing = tmp_path / "none.swc"
    assert fresh("CSharp_Parser_ReadSWCFromFile", "u:psp", parser, str(missing).encode(), graph) & 0xFF == 0
    first = fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser))
    assert str(missing) in first
    assert fresh("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", parser, b"1 x 0 0 0 1 -1\n", graph) & 0xFF == 0
    both = fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser))
    # The older message first, the newer after it; reading the text changes nothing.
    assert both.startswith(first) and len(both) > len(first)
    assert fresh.text(fresh("CSharp_Parser_GetErrorMessage", "p:p", parser)) == both
    fresh("CSharp_delete_Parser", "v:p", parser)
    fresh("CSharp_delete_Graph", "v:p", graph)
