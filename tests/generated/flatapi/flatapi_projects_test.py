# Project files from a ctypes host: a project made through the exports with small blocks, a
# tifffile-made stack converted into it as its next frame by the conversion driver, reopened,
# and every block read with GetBlockSynchronous (scan line by scan line at the raster's
# addresses) equal to numpy's means of the same cells; its uneven voxel size and unit read back
# after reopening; an SWC skeleton read by the Parser's exports imported and written again;
# the argument order of the null reports; the defaulted ROI forms; a closed handle that reports
# instead of crashing; the implementation's weak self reference.
import ctypes

import numpy as np
import pytest
import tifffile

NULL = None
UINT16, SINGLE = 1, 1
PS_VALID = 5
BLOCK = (8, 8, 4)
RNG = np.random.default_rng(21)


def null(message):
    return [("argument-null", message, None)]


def path(host, text):
    return host("CSharp_new_path", "p:s", str(text).encode())


def ivec3(host, *v):
    return host("CSharp_new_ivec3", "p:iii", *v)


def take(host, handle, kind="ivec3"):
    get = "i:p" if kind == "ivec3" else "f:p"
    value = tuple(host("CSharp_%s_%s_get" % (kind, axis), get, handle) for axis in "xyz")
    host("CSharp_delete_" + kind, "v:p", handle)
    return value


def node_of_cell(cell, level):
    """Heap index of a cell: (8^level - 1) / 7 plus the child digits, coarsest most significant."""
    digits = 0
    for bit in range(level):
        digits += (((cell[0] >> bit) & 1) + 2 * ((cell[1] >> bit) & 1) + 4 * ((cell[2] >> bit) & 1)) * 8 ** bit
    return (8 ** level - 1) // 7 + digits


def halve(canvas):
    """One coarser level: the mean of every 2 x 2 x 2 cell, rounded half up."""
    total = np.full(canvas[::2, ::2, ::2].shape, 4, np.uint32)
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                total += canvas[dz::2, dy::2, dx::2]
    return (total >> 3).astype(canvas.dtype)


def voxels(host, raster):
    """A uint16 raster's voxels as (z, y, x), read at its scan-line addresses."""
    x, y, z = take(host, host("CSharp_Raster_GetSize", "p:p", raster))
    planes = np.empty((z, y, x), np.uint16)
    for k in range(z):
        for j in range(y):
            address = host("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, j, k)
            planes[k, j] = np.frombuffer(ctypes.string_at(address, 2 * x), np.uint16)
    return planes


def make_project(host, folder, name):
    p = path(host, folder)
    project = host("CSharp_CreateProject", "p:ps", p, name.encode())
    host("CSharp_delete_path", "v:p", p)
    block = ivec3(host, *BLOCK)
    host("CSharp_Project_Init", "v:piipii", project, UINT16, SINGLE, block, 1, 1)
    host("CSharp_delete_ivec3", "v:p", block)
    host("CSharp_Project_FinilizeConversion", "v:p", project)
    host("CSharp_Project_Close", "v:p", project)
    host("CSharp_delete_Project", "v:p", project)
    return open_project(host, folder / name)


def open_project(host, folder):
    p = path(host, folder)
    project = host("CSharp_OpenProject", "p:p", p)
    host("CSharp_delete_path", "v:p", p)
    return project


def test_a_converted_stack_reads_back_as_numpy_means(fresh, tmp_path):
    volume = RNG.integers(0, 65536, (6, 11, 13), dtype=np.uint16)
    stack = tmp_path / "stack.tif"
    tifffile.imwrite(stack, volume, photometric="minisblack")
    project = make_project(fresh, tmp_path, "converted")
    # The stack becomes the project's second frame.
    source = fresh("CSharp_OpenTIFF", "p:s", str(stack).encode())
    driver = fresh("CSharp_new_ConversionDriver__SWIG_0", "p:")
    fresh("CSharp_ConversionDriver_SetInput", "v:pp", driver, source)
    fresh("CSharp_ConversionDriver_SetOutput", "v:pp", driver, project)
    fresh("CSharp_ConversionDriver_AddTimepoint", "v:p", driver)
    assert fresh("CSharp_ConversionDriver_GetPercentage", "f:p", driver) == 100.0
    fresh("CSharp_delete_ConversionDriver", "v:p", driver)
    fresh("CSharp_delete_DataProvider", "v:p", source)
    voxel_size = fresh("CSharp_new_vec3", "p:fff", 0.3, 0.7, 1.9)
    fresh("CSharp_Project_SetVoxelSize", "v:pp", project, voxel_size)
    fresh("CSharp_delete_vec3", "v:p", voxel_size)
    fresh("CSharp_Project_SetVoxelUnit", "v:ps", project, b"um")
    fresh("CSharp_Project_Close", "v:p", project)
    fresh("CSharp_delete_Project", "v:p", project)

    project = open_project(fresh, tmp_path / "converted")
    assert fresh("CSharp_Project_GetStatus", "i:p", project) == PS_VALID
    assert fresh("CSharp_Project_GetFrameCount", "i:p", project) == 2
    assert fresh("CSharp_Project_GetPyramidHeight", "i:p", project) == 1
    assert take(fresh, fresh("CSharp_Project_GetBlockSize", "p:p", project)) == BLOCK
    assert take(fresh, fresh("CSharp_Project_GetVoxelSize", "p:p", project), "vec3") == pytest.approx((0.3, 0.7, 1.9))
    assert fresh.text(fresh("CSharp_Project_GetVoxelUnit", "p:p", project)) == "um"
    assert fresh.text(fresh("CSharp_Project_GetProjectName", "p:p", project)) == "converted"
    # The reference: the stack in a zero canvas of 2 x 2 x 2 blocks, and its halving.
    canvas = np.zeros((2 * BLOCK[2], 2 * BLOCK[1], 2 * BLOCK[0]), np.uint16)
    canvas[:6, :11, :13] = volume
    reservation = fresh("CSharp_new_MemoryReservation", "p:")
    for level, reference in ((0, halve(canvas)), (1, canvas)):
        side = 2 ** level
        for z in range(side):
            for y in range(side):
                for x in range(side):
                    node = node_of_cell((x, y, z), level)
                    assert fresh("CSharp_Project_DoesBlockExist", "u:pii", project, 1, node)
                    raster = fresh("CSharp_Project_GetBlockSynchronous", "p:piipu", project, 1, node, reservation, 0)
                    expected = reference[z * BLOCK[2]:(z + 1) * BLOCK[2], y * BLOCK[1]:(y + 1) * BLOCK[1],
                                         x * BLOCK[0]:(x + 1) * BLOCK[0]]
                    np.testing.assert_array_equal(voxels(fresh, raster), expected, "level %d cell %s" % (level, (x, y, z)))
                    fresh("CSharp_delete_Raster", "v:p", raster)
    fresh("CSharp_delete_MemoryReservation", "v:p", reservation)
    fresh("CSharp_Project_Close", "v:p", project)
    fresh("CSharp_delete_Project", "v:p", project)


SWC = "1 1 0 0 0 2 -1\n2 3 4 0 0 1 1\n3 3 8 2 1 1 2\n4 3 4 5 2 1 2\n"


def test_a_parsed_skeleton_imported_and_exported(fresh, tmp_path):
    project = make_project(fresh, tmp_path, "traces")
    parser = fresh("CSharp_new_Parser", "p:")
    graph = fresh("CSharp_new_Graph", "p:")
    assert fresh("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", parser, SWC.encode(), graph)
    assert fresh("CSharp_Project_ImportSWCGraph", "u:pp", project, graph)
    experiment = fresh.text(fresh("CSharp_Project_GetCurrentExperiment", "p:p", project)).encode()
    assert fresh("CSharp_Project_GetNumberOfSkeletonNodes", "i:ps", project, experiment) == 4
    assert fresh("CSharp_Project_ExportSkeletonSWC", "u:pss", project, experiment, str(tmp_path / "out.swc").encode())
    written = sorted(tmp_path.glob("out*.swc"))
    assert written
    # What was written reads back as the same points and parents.
    again = fresh("CSharp_new_Graph", "p:")
    assert fresh("CSharp_Parser_ReadSWC__SWIG_1", "u:psp", parser, written[0].read_bytes(), again)
    rows = [[float(v) for v in line.split()] for line in written[0].read_text().splitlines() if line and line[0] != "#"]
    expected = [[float(v) for v in line.split()] for line in SWC.splitlines()]
    assert [v for r in rows for v in r[2:5]] == pytest.approx([v for r in expected for v in r[2:5]])
    assert [r[6] for r in rows] == [r[6] for r in expected]
    for name, handle in (("Parser", parser), ("Graph", graph), ("Graph", again)):
        fresh("CSharp_delete_" + name, "v:p", handle)
    fresh("CSharp_Project_Close", "v:p", project)
    fresh("CSharp_delete_Project", "v:p", project)


def test_argument_order_defaults_and_a_closed_handle(fresh, tmp_path):
    project = make_project(fresh, tmp_path, "rules")
    cases = [
        ("CSharp_Project_AddBlock", "u:ppiipu", [project, NULL, 0, 0, NULL, 0], "Attempt to dereference null Raster"),
        ("CSharp_Project_SetMaskRaster", "u:ppis", [project, NULL, 1, NULL], "Attempt to dereference null Raster"),
        ("CSharp_Project_GetMaskRaster", "p:pspi", [project, b"default", NULL, 1], "glm::ivec3 const & type is null"),
        ("CSharp_Project_SetVoxelSize", "v:pp", [project, NULL], "Attempt to dereference null glm::vec3"),
        ("CSharp_Project_SetAcquisitionCoordinate", "v:pp", [project, NULL], "glm::vec3 const & type is null"),
        ("CSharp_Project_CopyShaderSettingsFromProject", "v:pp", [project, NULL], "ProjectIO::Project & type is null"),
        ("CSharp_Project_ImportCountCSVFromVaa3D", "u:pssp", [project, b"e", b"f", NULL],
         "Attempt to dereference null glm::vec3 const"),
        ("CSharp_Project_ImportSkeletonSWC", "u:psp", [project, b"e", NULL], "std::vector< std::string > const & type is null"),
        ("CSharp_Project_ImportSWCGraph", "u:pp", [project, NULL], "SWCP::Graph & type is null"),
        ("CSharp_Project_CopyAnnotations", "u:psss", [project, b"p", NULL, NULL], "null string"),
        ("CSharp_ProjectExtractorReader_CopyColorsToROIProject", "v:ppip", [NULL, NULL, 0, NULL],
         "Attempt to dereference null ProjectExtractorReader"),
        ("CSharp_ProjectImplInterface_SetPointer", "v:pp", [NULL, NULL],
         "Attempt to dereference null ProjectIO::ProjectImplInterface"),
        ("CSharp_ProjectImplInterface_InitDB", "u:pp", [NULL, NULL], "Attempt to dereference null ProjectIO::ProjectImplInterface"),
    ]
    for name, signature, arguments, message in cases:
        assert not fresh(name, signature, *arguments), name
        assert fresh.take() == null(message), name
    # The ROI forms without an id use the first region.
    experiment = b"default"
    for which in ("Min", "Max"):
        full = take(fresh, fresh("CSharp_Project_Get%sROIPoint__SWIG_0" % which, "p:psi", project, experiment, 1), "vec3")
        short = take(fresh, fresh("CSharp_Project_Get%sROIPoint__SWIG_1" % which, "p:ps", project, experiment), "vec3")
        assert full == short
    # The gray-level estimate crosses at 64 bits (an empty frame: 0).
    assert fresh("CSharp_Project_GetTotalGrayLevelEstimate", "q:pi", project, 0) == 0
    fresh("CSharp_Project_Close", "v:p", project)
    # A closed handle: the call reports and returns its default, the host lives on.
    assert fresh("CSharp_Project_GetNumberOfCounts", "i:ps", project, experiment) == 0
    assert fresh.take() == [("application", "the project has been closed", None)]
    fresh("CSharp_delete_Project", "v:p", project)


def test_lock_hands_out_the_self_reference_and_an_empty_one_once_it_is_cleared(fresh):
    project = fresh("CSharp_CreateTestProject", "p:")
    # The host reaches the implementation at the project object's shared pointer (after the
    # virtual table): its stored address.
    impl = ctypes.c_void_p.from_address(project + ctypes.sizeof(ctypes.c_void_p)).value
    assert impl
    assert fresh("CSharp_ProjectImplInterface_SWIGUpcast", "p:p", impl) == impl
    # A std::shared_ptr is its stored pointer and its control block.
    locked = fresh("CSharp_ProjectImplInterface_Lock", "p:p", impl)
    assert (ctypes.c_void_p * 2).from_address(locked)[0] == impl
    # The lock keeps the implementation when the host's project goes.
    fresh("CSharp_delete_Project", "v:p", project)
    assert fresh("CSharp_ProjectImplInterface_GetFrameCount", "i:p", impl) == 0
    # An empty pointer of the host's (all zeros) clears the self reference: Lock then hands out
    # an empty shared pointer, not a null handle. The null check leaves the reference as it was.
    empty = (ctypes.c_void_p * 2)()
    fresh("CSharp_ProjectImplInterface_SetPointer", "v:pp", impl, ctypes.addressof(empty))
    cleared = fresh("CSharp_ProjectImplInterface_Lock", "p:p", impl)
    assert cleared and (ctypes.c_void_p * 2).from_address(cleared)[:] == [None, None]
    fresh("CSharp_delete_ProjectImplInterfacePtr", "v:p", cleared)
    fresh("CSharp_ProjectImplInterface_SetPointer", "v:pp", impl, locked)
    fresh("CSharp_ProjectImplInterface_SetPointer", "v:pp", impl, NULL)
    assert fresh.take() == null("Attempt to dereference null ProjectIO::ProjectImplInterfacePtr")
    again = fresh("CSharp_ProjectImplInterface_Lock", "p:p", impl)
    assert (ctypes.c_void_p * 2).from_address(again)[0] == impl
    fresh("CSharp_delete_ProjectImplInterfacePtr", "v:p", again)
    reserver = fresh("CSharp_ProjectImplInterface_GetReserver", "p:p", impl)
    assert reserver
    fresh("CSharp_delete_MemoryReserver", "v:p", reserver)
    # The last owner released: the implementation goes with it.
    fresh("CSharp_delete_ProjectImplInterfacePtr", "v:p", locked)


def implementation(project):
    """The implementation (a ProjectMeta at its start) behind a project handle."""
    return ctypes.c_void_p.from_address(project + ctypes.sizeof(ctypes.c_void_p)).value


def test_project_metadata_through_its_own_exports(fresh, tmp_path):
    project = make_project(fresh, tmp_path, "meta")
    meta = implementation(project)
    # Experiments: a second one made current; the citation, block hash and live settings kept.
    fresh("CSharp_ProjectMeta_AddExperiment", "v:ps", meta, b"second")
    fresh("CSharp_ProjectMeta_SetExperiment", "v:ps", meta, b"second")
    assert fresh.text(fresh("CSharp_ProjectMeta_GetCurrentExperiment", "p:p", meta)) == "second"
    assert fresh.text(fresh("CSharp_Project_GetCurrentExperiment", "p:p", project)) == "second"
    for setter, getter, value in (("SetCitation", "GetCitation", "Doe et al. 2026, 100% \u00b5m"),
                                  ("SetBlockHash", "GetBlockHash", "abc123"),
                                  ("SetLiveAcquisitionDirectory", "GetLiveAcquisitionDirectory", str(tmp_path))):
        fresh("CSharp_ProjectMeta_" + setter, "v:ps", meta, value.encode())
        assert fresh.text(fresh("CSharp_ProjectMeta_" + getter, "p:p", meta)) == value, setter
    fresh("CSharp_ProjectMeta_SetLiveFilesPerImage", "v:pi", meta, 3)
    assert fresh("CSharp_ProjectMeta_GetLiveFilesPerImage", "i:p", meta) == 3
    fresh("CSharp_ProjectMeta_SetSampleWeight", "v:pf", meta, 0.25)
    assert fresh("CSharp_ProjectMeta_GetSampleWeight", "f:p", meta) == 0.25
    assert fresh.text(fresh("CSharp_ProjectMeta_GetProjectName", "p:p", meta)) == \
        fresh.text(fresh("CSharp_ProjectImplInterface_GetProjectName", "p:p", meta)) == "meta"
    assert fresh("CSharp_ProjectMeta_GetTotalGrayLevelEstimate", "q:pi", meta, 0) == 0
    # The ROI forms without an id use the first region.
    for which in ("Min", "Max"):
        full = take(fresh, fresh("CSharp_ProjectMeta_Get%sROIPoint__SWIG_0" % which, "p:psi", meta, b"second", 1), "vec3")
        short = take(fresh, fresh("CSharp_ProjectMeta_Get%sROIPoint__SWIG_1" % which, "p:ps", meta, b"second"), "vec3")
        assert full == short
    # Null arguments, in parameter order; the first ends the call.
    raster = fresh("CSharp_new_Raster", "p:")
    size = ivec3(fresh, 1, 1, 1)
    cases = [
        ("CSharp_ProjectMeta_GetMaskRaster", "p:pspip", [meta, NULL, NULL, 1, NULL], "null string"),
        ("CSharp_ProjectMeta_GetMaskRaster", "p:pspip", [meta, b"second", NULL, 1, NULL], "glm::ivec3 const & type is null"),
        ("CSharp_ProjectMeta_GetMaskRaster", "p:pspip", [meta, b"second", size, 1, NULL], "Attempt to dereference null Raster"),
        ("CSharp_ProjectMeta_SetMaskRaster", "u:ppisp", [meta, NULL, 1, NULL, NULL], "Attempt to dereference null Raster"),
        ("CSharp_ProjectMeta_SetMaskRaster", "u:ppisp", [meta, raster, 1, b"second", NULL], "glm::ivec3 const & type is null"),
        ("CSharp_ProjectMeta_ImportSWCGraph", "u:pp", [meta, NULL], "SWCP::Graph const & type is null"),
        ("CSharp_ProjectMeta_RenameMesh", "v:psss", [meta, b"second", b"a", NULL], "null string"),
        ("CSharp_ProjectMeta_SetDVIDFields", "u:pssss", [meta, b"e", b"s", b"u", NULL], "null string"),
    ]
    for name, signature, arguments, message in cases:
        assert not fresh(name, signature, *arguments), name
        assert fresh.take() == null(message), name
    fresh("CSharp_delete_ivec3", "v:p", size)
    fresh("CSharp_delete_Raster", "v:p", raster)
    # Tags and labels of the experiment.
    assert fresh("CSharp_ProjectMeta_CreateLabel", "u:pss", meta, b"second", b"axon")
    labels = fresh("CSharp_ProjectMeta_GetLabels", "p:ps", meta, b"second")
    assert [fresh.text(fresh("CSharp_StringList_getitem", "p:pi", labels, i))
            for i in range(fresh("CSharp_StringList_size", "i:p", labels))] == ["axon"]
    fresh("CSharp_delete_StringList", "v:p", labels)
    fresh("CSharp_Project_Close", "v:p", project)
    fresh("CSharp_delete_Project", "v:p", project)


def test_project_cards_add_setitem_and_getitem(fresh):
    cards = fresh("CSharp_new_ProjectCards__SWIG_0", "p:")
    first = fresh("CSharp_new_CardRecord", "p:")
    fresh("CSharp_CardRecord_m_title_set", "v:ps", first, b"first")
    second = fresh("CSharp_new_CardRecord", "p:")
    fresh("CSharp_CardRecord_m_title_set", "v:ps", second, b"second")
    fresh("CSharp_ProjectCards_Add", "v:psp", cards, b"k", first)
    # A present key: Add reports and keeps the stored record; setitem replaces it.
    fresh("CSharp_ProjectCards_Add", "v:psp", cards, b"k", second)
    assert fresh.take() == [("argument-out-of-range", None, "key already exists")]
    stored = fresh("CSharp_ProjectCards_getitem", "p:ps", cards, b"k")
    assert fresh.text(fresh("CSharp_CardRecord_m_title_get", "p:p", stored)) == "first"
    fresh("CSharp_ProjectCards_setitem", "v:psp", cards, b"k", second)
    stored = fresh("CSharp_ProjectCards_getitem", "p:ps", cards, b"k")
    assert fresh.text(fresh("CSharp_CardRecord_m_title_get", "p:p", stored)) == "second"
    # A copy: the host's record changed afterwards leaves the stored one.
    fresh("CSharp_CardRecord_m_title_set", "v:ps", second, b"changed")
    assert fresh.text(fresh("CSharp_CardRecord_m_title_get", "p:p", stored)) == "second"
    assert fresh("CSharp_ProjectCards_getitem", "p:ps", cards, b"absent") is None
    assert fresh.take() == [("argument-out-of-range", None, "key not found")]
    assert fresh("CSharp_ProjectCards_size", "u:p", cards) == 1
    for name, handle in (("CardRecord", first), ("CardRecord", second), ("ProjectCards", cards)):
        fresh("CSharp_delete_" + name, "v:p", handle)
