# The scene's voxel project from a ctypes host, without graphics: a project made over a Core
# answers its type and flags through its own exports (a flag set with 2 reads back as 1, playing
# and the play state agree, the test-project call changes nothing); the channel colour names
# map back to their ids and a text naming no colour to black; null vectors and texts reported.
import ctypes

import pytest

from flatapi_fixtures import core  # noqa: F401  (the fixture)

NULL = None
TYPE_VOXEL, BLACK = 1, 9


def null(message):
    return [("argument-null", message, None)]


def test_colour_names_round_trip(fresh):
    names = [fresh.text(fresh("CSharp_VoxelProject_GetColorNameStr", "p:i", i)) for i in range(10)]
    assert len(set(names)) == 10 and all(names)
    for i, name in enumerate(names):
        assert fresh("CSharp_VoxelProject_GetColorTypeFromStr", "i:s", name.encode()) == i, name
    assert fresh("CSharp_VoxelProject_GetColorTypeFromStr", "i:s", b"no such colour") == BLACK
    assert fresh("CSharp_VoxelProject_GetColorTypeFromStr", "i:s", NULL) == 0
    assert fresh.take() == null("null string")


def test_a_voxel_project_without_a_file(fresh, core):
    project = fresh("CSharp_new_VoxelProject", "p:pu", core, 0)
    assert fresh("CSharp_VoxelProject_SWIGUpcast", "p:p", project) == project
    assert fresh("CSharp_VoxelProject_ToVoxelProject", "p:p", project) == project
    assert fresh("CSharp_VoxelProject_GetType", "i:p", project) == TYPE_VOXEL
    for flag in ("Bound", "Current"):
        fresh("CSharp_VoxelProject_SetIs" + flag, "v:pu", project, 2)
        assert fresh("CSharp_VoxelProject_GetIs" + flag, "u:p", project) == 1, flag
        fresh("CSharp_VoxelProject_SetIs" + flag, "v:pu", project, 0)
        assert fresh("CSharp_VoxelProject_GetIs" + flag, "u:p", project) == 0, flag
    before = [fresh(name, "u:p", project) for name in ("CSharp_VoxelProject_IsPlaying", "CSharp_VoxelProject_IsLooping",
                                                       "CSharp_VoxelProject_GetIsBound")]
    fresh("CSharp_VoxelProject_CreateTestProject", "v:p", project)
    assert [fresh(name, "u:p", project) for name in ("CSharp_VoxelProject_IsPlaying", "CSharp_VoxelProject_IsLooping",
                                                     "CSharp_VoxelProject_GetIsBound")] == before
    assert fresh("CSharp_VoxelProject_IsPlaying", "u:p", project) == fresh("CSharp_VoxelProject_GetPlayState", "u:p", project)
    fresh("CSharp_VoxelProject_ToggleLoop", "v:p", project)
    assert fresh("CSharp_VoxelProject_IsLooping", "u:p", project) == 1 - before[1]
    for name, signature, arguments in (("CSharp_VoxelProject_SetCutPlaneObject__SWIG_0", "v:ppu", [project, NULL, 1]),
                                       ("CSharp_VoxelProject_SetCutPlaneObject__SWIG_1", "v:pp", [project, NULL]),
                                       ("CSharp_VoxelProject_SetSlab__SWIG_1", "v:ppp", [project, NULL, NULL])):
        fresh(name, signature, *arguments)
        assert fresh.take() == null("glm::vec4 const & type is null"), name
    # A vec4 is the address of four floats of the host's.
    plane = (ctypes.c_float * 4)(0, 0, 1, 0)
    fresh("CSharp_VoxelProject_SetSlab__SWIG_0", "v:pppu", project, ctypes.addressof(plane), NULL, 0)
    assert fresh.take() == null("glm::vec4 const & type is null")
    # A mask id for a project with no volume open is taken without a crash.
    fresh("CSharp_VoxelProject_SetMaskID", "v:pu", project, 3)
    assert fresh.take() == []
    fresh("CSharp_delete_VoxelProject", "v:p", project)
