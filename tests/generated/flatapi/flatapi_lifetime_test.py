# Construction and destruction from a ctypes host, for the classes a host makes without
# arguments and for the managers a host makes over the application's Core. The classes come
# from the checked-in export list: every construction export without an overload number is taken
# to need no argument unless it is one of the few that take some (named below), so a class added
# to the list is made and freed here too. AddressSanitizer and LeakSanitizer watch every pair.
import re

from conftest import listed

NULL = None

# Constructions without an overload number that take arguments: the managers over a Core, the
# filters over readers, and the classes built from values.
OVER_A_CORE = ["AudioScene", "AvatarManager", "CaptureManager", "DDEHandler", "DroneCamera", "KeyFrameManager",
               "NarrationPlayer", "PresentationManager", "ScreenSaver", "SupplementalFileManager", "VRSelector",
               "CombinedVolumeReader", "ProjectExtractorReader", "ROIManager", "VoxelProject"]
FILTERS = ["ChannelCombiner2", "ChannelCombiner3", "ChannelCombiner4", "ChannelExtracter", "ColorInverse",
           "ConverterTo16Bit", "ConverterToFloat", "ConvertorTo8Bit", "LinearTransform"]
FROM_VALUES = ["LiveProjectBuilder", "MemoryFileNoCopy", "MultiplayerClient", "UsageReporter", "VersionChecker",
               "ivec2", "ivec3", "vec2", "vec3", "path"]


def names():
    return set(listed())


def test_every_destruction_ignores_null(fresh):
    host = fresh
    deletions = sorted(n for n in names() if n.startswith("CSharp_delete_"))
    assert len(deletions) >= 188
    for name in deletions:
        host(name, "v:p", NULL)


def test_every_class_made_without_arguments_is_made_and_freed(fresh):
    host = fresh
    listed_names = names()
    plain = sorted(n[len("CSharp_new_"):] for n in listed_names
                   if n.startswith("CSharp_new_") and "__SWIG_" not in n)
    with_arguments = set(OVER_A_CORE + FILTERS + FROM_VALUES)
    assert with_arguments <= set(plain)
    made = [cls for cls in plain if cls not in with_arguments]
    # The containers' empty forms (a list, a dictionary or a pair has a size or a first member).
    containers = sorted({re.sub(r"__SWIG_0$", "", n[len("CSharp_new_"):]) for n in listed_names
                         if n.startswith("CSharp_new_") and n.endswith("__SWIG_0")
                         and ("CSharp_%s_size" % re.sub(r"__SWIG_0$", "", n[len("CSharp_new_"):]) in listed_names
                              or "CSharp_%s_first_get" % re.sub(r"__SWIG_0$", "", n[len("CSharp_new_"):]) in listed_names)})
    assert len(made) >= 95 and len(containers) == 19 + 7 + 2
    for cls in made:
        obj = host("CSharp_new_" + cls, "p:")
        assert obj is not None, cls
        host("CSharp_delete_" + cls, "v:p", obj)
    for cls in containers:
        obj = host("CSharp_new_%s__SWIG_0" % cls, "p:")
        assert obj is not None, cls
        host("CSharp_delete_" + cls, "v:p", obj)


def test_managers_over_the_core(fresh):
    host = fresh
    core = host("CSharp_new_Core__SWIG_0", "p:")
    assert core is not None
    try:
        for cls in OVER_A_CORE:
            if cls in ("ROIManager", "VoxelProject"):
                for attached in (0, 1):
                    obj = host("CSharp_new_" + cls, "p:pu", core, attached)
                    assert obj is not None, (cls, attached)
                    # A voxel project goes through its base class's destruction, as what it is.
                    host("CSharp_delete_" + ("BaseProject" if cls == "VoxelProject" else cls), "v:p", obj)
            else:
                obj = host("CSharp_new_" + cls, "p:p", core)
                assert obj is not None, cls
                host("CSharp_delete_" + ("IReader" if cls.endswith("Reader") else cls), "v:p", obj)
        assert host("CSharp_new_ProjectExtractorReader", "p:p", NULL) is None
        manager = host("CSharp_new_CardManager__SWIG_0", "p:p", core)
        assert manager is not None
        host("CSharp_delete_CardManager", "v:p", manager)
    finally:
        host("CSharp_delete_Core", "v:p", core)


def test_a_held_counting_point_manager_outlives_its_project(fresh):
    """A join, a close or an open deletes the open project: the counting-point manager a host
    took before stays usable (its points kept, no core reached), while the next project has a
    manager of its own."""
    host = fresh
    dpi = host("CSharp_new_ivec2", "p:ii", 96, 96)
    core = host("CSharp_new_Core__SWIG_1", "p:pu", dpi, 0)
    host("CSharp_delete_ivec2", "v:p", dpi)
    project = host("CSharp_new_VoxelProject", "p:pu", core, 0)
    host("CSharp_Core_SetProject", "v:pp", core, project)
    manager = host("CSharp_BaseProject_GetCountingPointManager", "p:p", project)
    assert manager and host("CSharp_BaseProject_GetCountingPointManager", "p:p", project) == manager
    at = host("CSharp_new_vec3", "p:fff", 1.0, 2.0, 3.0)
    host("CSharp_CountingPointManager_InsertPoint", "v:ppi", manager, at, 2)
    host("CSharp_CountingPointManager_InsertPoint", "v:ppi", manager, at, 3)
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", manager) == 2
    host("CSharp_Core_CloseProjects", "v:p", core)
    assert host("CSharp_Core_GetProject", "p:p", core) is None
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", manager) == 2
    host("CSharp_CountingPointManager_InsertPoint", "v:ppi", manager, at, 1)
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", manager) == 3
    # A new project counts from nothing; the held manager is not its manager.
    again = host("CSharp_new_VoxelProject", "p:pu", core, 0)
    host("CSharp_Core_SetProject", "v:pp", core, again)
    fresh_manager = host("CSharp_BaseProject_GetCountingPointManager", "p:p", again)
    assert fresh_manager != manager
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", fresh_manager) == 0
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", manager) == 3
    host("CSharp_delete_vec3", "v:p", at)
    host("CSharp_delete_Core", "v:p", core)
    assert host("CSharp_CountingPointManager_GetTotalCount", "i:p", manager) == 3
    host.take()
