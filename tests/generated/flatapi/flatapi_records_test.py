# The Core, projects and small records from a ctypes host: a Core made without graphics hands
# out its libraries and card store but no graphics managers; project creation checks its
# arguments; memory files read and write the bytes Python sees at their addresses; 64-bit SWC
# edge ids, the menu intersection record, the live builder's frame matrix (read as a copy) and
# memory reservations.
import ctypes

import pytest

from flatapi_fixtures import core  # noqa: F401 (a fixture)

MAT = ctypes.c_float * 16


def null(message):
    return [("argument-null", message, None)]




def test_a_core_without_graphics(fresh, core):
    for getter in ("GetVolumeLibrary", "GetNarrationLibrary", "GetCardManager", "GetSupplementalLibrary"):
        assert fresh("CSharp_Core_" + getter, "p:p", core), getter
    for getter in ("GetCorvailRelay", "GetGeometryRenderer", "GetCamera", "GetEventManager", "GetProject",
                   "GetAttachedProject"):
        assert fresh("CSharp_Core_" + getter, "p:p", core) is None, getter
    assert fresh("CSharp_Core_HasAttachedProject", "u:p", core) == 0
    assert fresh("CSharp_Core_HasBoundProject", "u:p", core) == 0
    fresh("CSharp_Core_SetBuildNumber", "v:pi", core, 4711)
    assert fresh("CSharp_Core_GetBuildNumber", "i:p", core) == 4711
    fresh("CSharp_Core_SetVRamSizeGLint", "v:pi", core, 2048)
    assert fresh("CSharp_Core_GetVRamSizeGLint", "i:p", core) == 2048
    fresh("CSharp_Core_CloseProjects", "v:p", core)


def test_create_project_checks_path_then_name(fresh, tmp_path):
    path = fresh("CSharp_new_path", "p:s", str(tmp_path).encode())
    assert fresh("CSharp_CreateProject", "p:ps", None, b"name") is None
    assert fresh.take() == null("Attempt to dereference null fs::path")
    assert fresh("CSharp_CreateProject", "p:ps", path, None) is None
    assert fresh.take() == null("null string")
    assert fresh("CSharp_OpenProject", "p:p", None) is None
    assert fresh.take() == null("Attempt to dereference null fs::path")
    assert fresh("CSharp_IsAProjectFile__SWIG_0", "u:p", None) == 0
    assert fresh.take() == null("Attempt to dereference null fs::path")
    project = fresh("CSharp_CreateTestProject", "p:")
    assert project
    fresh("CSharp_delete_Project", "v:p", project)
    # A file that is not a project is told so, through either form.
    other = tmp_path / "notes.txt"
    other.write_text("not a project")
    p = fresh("CSharp_new_path", "p:s", str(other).encode())
    imaris = ctypes.c_bool(True)
    assert fresh("CSharp_IsAProjectFile__SWIG_0", "u:p", p) == 0
    assert fresh("CSharp_IsAProjectFile__SWIG_1", "u:pp", p, ctypes.addressof(imaris)) == 0
    assert imaris.value is False
    for handle in (path, p):
        fresh("CSharp_delete_path", "v:p", handle)
    fresh.take()


def test_memory_file_appenable_holds_what_was_written(fresh):
    file = fresh("CSharp_new_MemoryFileAppenable__SWIG_0", "p:")
    assert fresh("CSharp_MemoryFileAppenable_Valid", "u:p", file) == 1
    assert fresh("CSharp_MemoryFileAppenable_GetSize", "u:p", file) == 0
    payload = bytes(range(256)) * 3
    for start in range(0, len(payload), 100):
        chunk = ctypes.create_string_buffer(payload[start:start + 100], len(payload[start:start + 100]))
        assert fresh("CSharp_MemoryFileAppenable_Write", "u:ppu", file, ctypes.addressof(chunk), len(chunk)) == 1
    assert fresh("CSharp_MemoryFileAppenable_GetSize", "u:p", file) == len(payload)
    assert fresh("CSharp_MemoryFileAppenable_Tell", "u:p", file) == len(payload)
    pointer = fresh("CSharp_MemoryFileAppenable_GetPointer", "p:p", file)
    assert ctypes.string_at(pointer, len(payload)) == payload
    assert fresh("CSharp_MemoryFileAppenable_GetPointerConst", "p:p", file) == pointer
    fresh("CSharp_MemoryFileAppenable_Seek", "v:pu", file, 10)
    out = ctypes.create_string_buffer(20)
    got = ctypes.c_uint64(0)
    assert fresh("CSharp_MemoryFileAppenable_Read__SWIG_0", "u:ppup", file, ctypes.addressof(out), 20,
                 ctypes.addressof(got)) == 1
    assert out.raw == payload[10:30] and got.value == 20
    # Reading past the end reads what is there and says it was short.
    fresh("CSharp_MemoryFileAppenable_Seek", "v:pu", file, len(payload) - 5)
    assert fresh("CSharp_MemoryFileAppenable_Read__SWIG_0", "u:ppup", file, ctypes.addressof(out), 20,
                 ctypes.addressof(got)) == 0
    assert got.value == 5 and out.raw[:5] == payload[-5:]
    base = fresh("CSharp_MemoryFileAppenable_SWIGUpcast", "p:p", file)
    assert base
    fresh("CSharp_delete_MemoryFileAppenable", "v:p", file)


def test_memory_file_no_copy_works_in_the_hosts_buffer(fresh):
    buffer = ctypes.create_string_buffer(b"0123456789", 10)
    file = fresh("CSharp_new_MemoryFileNoCopy", "p:pu", ctypes.addressof(buffer), 10)
    assert fresh("CSharp_MemoryFileNoCopy_GetPointerConst", "p:p", file) == ctypes.addressof(buffer)
    assert fresh("CSharp_MemoryFileNoCopy_GetSize", "u:p", file) == 10
    fresh("CSharp_MemoryFileNoCopy_Seek", "v:pu", file, 3)
    data = ctypes.create_string_buffer(b"abc", 3)
    assert fresh("CSharp_MemoryFileNoCopy_Write", "u:ppu", file, ctypes.addressof(data), 3) == 1
    assert buffer.raw == b"012abc6789", "written in place"
    fresh("CSharp_MemoryFileNoCopy_Seek", "v:pu", file, 0)
    out = ctypes.create_string_buffer(4)
    assert fresh("CSharp_MemoryFileNoCopy_Read__SWIG_1", "u:ppu", file, ctypes.addressof(out), 4) == 1
    assert out.raw == b"012a"
    assert fresh("CSharp_MemoryFileNoCopy_Tell", "u:p", file) == 4
    fresh("CSharp_delete_MemoryFileNoCopy", "v:p", file)


@pytest.mark.parametrize("parent,child", [(0, 0), (-1, 1), (2 ** 63 - 1, -(2 ** 63)), (2 ** 40 + 3, 7)])
def test_edge_ids_are_64_bit(fresh, parent, child):
    edge = fresh("CSharp_new_Edge__SWIG_0", "p:")
    fresh("CSharp_Edge_idParent_set", "v:pq", edge, parent)
    fresh("CSharp_Edge_idChild_set", "v:pq", edge, child)
    assert fresh("CSharp_Edge_idParent_get", "q:p", edge) == parent
    assert fresh("CSharp_Edge_idChild_get", "q:p", edge) == child
    fresh("CSharp_delete_Edge", "v:p", edge)


def test_menu_intersection_record(fresh):
    record = fresh("CSharp_new_MenuViewIntersection", "p:")
    fresh("CSharp_MenuViewIntersection_distance_set", "v:pf", record, -1.5)
    fresh("CSharp_MenuViewIntersection_view_set", "v:pi", record, 7)
    fresh("CSharp_MenuViewIntersection_id_set", "v:pi", record, 42)
    position = fresh("CSharp_MenuViewIntersection_normalizedPosition_get", "p:p", record)
    assert position == fresh("CSharp_MenuViewIntersection_normalizedPosition_get", "p:p", record)
    value = fresh("CSharp_new_vec2", "p:ff", 0.25, -0.75)
    fresh("CSharp_MenuViewIntersection_normalizedPosition_set", "v:pp", record, value)
    assert [fresh("CSharp_vec2_%s_get" % a, "f:p", position) for a in "xy"] == [0.25, -0.75]
    assert fresh("CSharp_MenuViewIntersection_distance_get", "f:p", record) == -1.5
    assert fresh("CSharp_MenuViewIntersection_view_get", "i:p", record) == 7
    assert fresh("CSharp_MenuViewIntersection_id_get", "i:p", record) == 42
    fresh("CSharp_delete_vec2", "v:p", value)
    fresh("CSharp_delete_MenuViewIntersection", "v:p", record)


def test_data_frame_matrix_is_a_value(fresh):
    frame = fresh("CSharp_new_LiveProjectBuilder_DataFrame", "p:")
    first = fresh("CSharp_LiveProjectBuilder_DataFrame_transformation_get", "p:p", frame)
    second = fresh("CSharp_LiveProjectBuilder_DataFrame_transformation_get", "p:p", frame)
    identity = [1.0 if i % 5 == 0 else 0.0 for i in range(16)]
    assert first != second and list(MAT.from_address(first)) == list(MAT.from_address(second)) == identity
    matrix = MAT(*[0.3, 0, 0, 0, 0, 0.7, 0, 0, 0, 0, 1.9, 0, 5, 6, 7, 1])
    fresh("CSharp_LiveProjectBuilder_DataFrame_transformation_set", "v:pp", frame, ctypes.addressof(matrix))
    third = fresh("CSharp_LiveProjectBuilder_DataFrame_transformation_get", "p:p", frame)
    assert list(MAT.from_address(third)) == pytest.approx(list(matrix))
    fresh("CSharp_LiveProjectBuilder_DataFrame_transformation_set", "v:pp", frame, None)
    assert fresh.take() == null("Attempt to dereference null glm::mat4")
    size = fresh("CSharp_LiveProjectBuilder_DataFrame_dataSize_get", "p:p", frame)
    assert size == fresh("CSharp_LiveProjectBuilder_DataFrame_dataSize_get", "p:p", frame)
    fresh("CSharp_LiveProjectBuilder_DataFrame_timepointIndex_set", "v:pi", frame, 3)
    assert fresh("CSharp_LiveProjectBuilder_DataFrame_timepointIndex_get", "i:p", frame) == 3
    for handle in (first, second, third):
        fresh("CSharp_delete_mat4", "v:p", handle)
    fresh("CSharp_delete_LiveProjectBuilder_DataFrame", "v:p", frame)


def test_memory_reservations_are_host_owned_copies(fresh):
    reservation = fresh("CSharp_new_MemoryReservation", "p:")
    made = fresh("CSharp_MemoryReservation_MakeAReservation", "p:pu", reservation, 4096)
    assert made
    part = fresh("CSharp_MemoryReservation_SplitOff", "p:pu", made, 1024)
    assert part
    for handle in (part, made, reservation):
        fresh("CSharp_delete_MemoryReservation", "v:p", handle)
    fresh.take()
