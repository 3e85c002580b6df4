# DICOM file descriptions, projects of the scene, onion tracking and the narration library from
# a ctypes host: a file pydicom wrote is described as pydicom reads it (sizes, spacing, bits,
# texts, the pixel bytes); a null project converts to null silently; grab handles are new
# shared pointers to one object; the library calls the host's object only when one is set.
import ctypes

import numpy as np
import pydicom
import pytest

from flatapi_fixtures import write_dicom

VoidDelegate = ctypes.CFUNCTYPE(None)
StringDelegate = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
IntDelegate = ctypes.CFUNCTYPE(None, ctypes.c_int)


def null(message):
    return [("argument-null", message, None)]


def test_a_dicom_file_is_described_as_pydicom_reads_it(fresh, tmp_path):
    plane = np.random.default_rng(2).integers(0, 4096, (6, 9), dtype=np.uint16)
    file = tmp_path / "plane.dcm"
    write_dicom(file, plane, 12, bits_stored=12, Modality="MR", SeriesNumber=3,
                # even length: stored without padding
                StudyDescription="flat host 50% ok", ImagePositionPatient=[1.5, -2.0, 7.25])
    ds = pydicom.dcmread(file)
    reader = fresh("CSharp_new_DICOMReader", "p:")
    info = fresh("CSharp_new_DICOMFileInfo__SWIG_0", "p:")
    assert fresh("CSharp_DICOMReader_GetDICOMFileInfo", "u:psp", reader, str(file).encode(), info) == 1
    size = fresh("CSharp_DICOMFileInfo_m_ivSize_get", "p:p", info)
    assert [fresh("CSharp_ivec3_%s_get" % a, "i:p", size) for a in "xy"] == [ds.Columns, ds.Rows]
    aspect = fresh("CSharp_DICOMFileInfo_m_fvfAspect_get", "p:p", info)
    # Pixel Spacing is row spacing then column spacing: x takes the second value.
    assert [fresh("CSharp_vec3_%s_get" % a, "f:p", aspect) for a in "xyz"] == pytest.approx(
        [float(ds.PixelSpacing[1]), float(ds.PixelSpacing[0]), float(ds.SliceThickness)])
    position = fresh("CSharp_DICOMFileInfo_m_fvPatientPosition_get", "p:p", info)
    assert [fresh("CSharp_vec3_%s_get" % a, "f:p", position) for a in "xyz"] == pytest.approx(
        [float(v) for v in ds.ImagePositionPatient])
    for field, value in (("m_iAllocated", ds.BitsAllocated), ("m_iStored", ds.BitsStored),
                         ("m_iComponentCount", ds.SamplesPerPixel), ("m_iImageIndex", ds.InstanceNumber),
                         ("m_iSeries", ds.SeriesNumber)):
        assert fresh("CSharp_DICOMFileInfo_%s_get" % field, "u:p", info) == value, field
    assert fresh("CSharp_DICOMFileInfo_m_hasImageIndex_get", "u:p", info) == 1
    assert fresh("CSharp_DICOMFileInfo_m_bSigned_get", "u:p", info) == 0
    assert fresh.text(fresh("CSharp_DICOMFileInfo_m_strModality_get", "p:p", info)) == ds.Modality
    assert fresh.text(fresh("CSharp_DICOMFileInfo_m_strDesc_get", "p:p", info)) == ds.StudyDescription
    # The pixel bytes: where pydicom finds them and what they hold.
    raw = file.read_bytes()
    assert fresh("CSharp_DICOMFileInfo_GetDataSize", "u:p", info) == plane.size * 2
    offset = fresh("CSharp_DICOMFileInfo_GetOffsetToData", "u:p", info)
    assert raw[offset:offset + plane.size * 2] == ds.PixelData
    assert fresh("CSharp_DICOMFileInfo_GetData__SWIG_0", "u:pp", info, None) == 0
    assert fresh.take() == null("std::vector< uint8_t > & type is null")
    assert fresh("CSharp_DICOMReader_GetDICOMFileInfo", "u:psp", reader, None, info) == 0
    assert fresh.take() == null("null string")
    assert fresh("CSharp_DICOMReader_GetDICOMFileInfo", "u:psp", reader, str(file).encode(), None) == 0
    assert fresh.take() == null("DICOMFileInfo & type is null")
    fresh("CSharp_delete_DICOMFileInfo", "v:p", info)
    fresh("CSharp_delete_DICOMReader", "v:p", reader)


@pytest.mark.parametrize("value", [0, 1, 0xFFFFFFFF])
def test_dicom_sizes_cross_as_saturated_counts(fresh, value):
    info = fresh("CSharp_new_DICOMFileInfo__SWIG_0", "p:")
    fresh("CSharp_DICOMFileInfo_m_iDataSize_set", "v:pu", info, value)
    assert fresh("CSharp_DICOMFileInfo_m_iDataSize_get", "u:p", info) == value
    fresh("CSharp_DICOMFileInfo_SetOffsetToData", "v:pu", info, value)
    assert fresh("CSharp_DICOMFileInfo_GetOffsetToData", "u:p", info) == value
    fresh("CSharp_delete_DICOMFileInfo", "v:p", info)


def test_decoded_plane_record(fresh):
    plane = fresh("CSharp_new_DICOMReader_Description", "p:")
    for field, value in (("m_width", 640), ("m_height", 480), ("m_depth", 3), ("m_bitDepth", 12), ("m_channels", 1),
                         ("m_dataType", 1)):
        fresh("CSharp_DICOMReader_Description_%s_set" % field, "v:pi", plane, value)
        assert fresh("CSharp_DICOMReader_Description_%s_get" % field, "i:p", plane) == value, field
    fresh("CSharp_DICOMReader_Description_m_colorchannels_set", "v:pi", plane, 3)
    assert fresh("CSharp_DICOMReader_Description_m_colorchannels_get", "i:p", plane) == 3
    assert fresh("CSharp_DICOMReader_Description_m_pData_get", "p:p", plane) is None, "nothing decoded"
    fresh("CSharp_DICOMReader_Description_m_pData_set", "v:pp", plane, 1234)
    (report,) = fresh.take()
    assert report[0] == "argument" and report[2] == "value"
    fresh("CSharp_delete_DICOMReader_Description", "v:p", plane)


def test_null_projects_convert_to_null_silently(fresh):
    assert fresh("CSharp_BaseProject_ToVoxelProject", "p:p", None) is None
    assert fresh("CSharp_BaseProject_ToSparseVoxelProject", "p:p", None) is None
    assert fresh.take() == []


def test_grab_handles_are_new_shared_pointers_to_one_object(fresh):
    series = fresh("CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_0", "p:")
    empty = fresh("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_get", "p:p", series)
    assert empty, "a handle even for no object"
    assert ctypes.c_void_p.from_address(empty).value is None
    fresh("CSharp_OnionTrackingManager_OnionPointSeries_m_grabHandle_set", "v:pp", series, None)
    assert fresh.take() == null("Attempt to dereference null InteractiveObjectPtr")
    fresh("CSharp_delete_OnionTrackingManager_OnionPointSeries", "v:p", series)
    # A series made with a point holds it: two reads are two handles of the same object.
    position = fresh("CSharp_new_vec3", "p:fff", 0.3, 0.7, 1.9)
    colour = fresh("CSharp_new_ivec3", "p:iii", 10, 20, 30)
    manager = fresh("CSharp_new_OnionTrackingManager", "p:")
    fresh("CSharp_OnionTrackingManager_CreatePointSeries", "v:pipp", manager, 0, None, colour)
    assert fresh.take() == null("Attempt to dereference null glm::vec3")
    fresh("CSharp_OnionTrackingManager_CreatePointSeries", "v:pipp", manager, 0, position, None)
    assert fresh.take() == null("Attempt to dereference null glm::ivec3")
    fresh("CSharp_OnionTrackingManager_ChangeSeriesColor", "v:ppp", manager, colour, None)
    assert fresh.take() == null("Attempt to dereference null InteractiveObjectPtr")
    scene = fresh("CSharp_OnionTrackingManager_GetObjectScene", "p:p", manager)
    assert scene
    fresh("CSharp_delete_ObjectScenePtr", "v:p", scene)
    for handle, kind in ((manager, "OnionTrackingManager"), (position, "vec3"), (colour, "ivec3"),
                         (empty, "InteractiveObjectPtr")):
        fresh("CSharp_delete_" + kind, "v:p", handle)
    fresh.take()


def test_the_narration_library_calls_the_host_only_when_set(fresh):
    library = fresh("CSharp_new_NarrationLibrary", "p:")
    fresh("CSharp_NarrationLibrary_NarrationDeletedFromVR", "v:p", library)
    calls = []
    callback = fresh("CSharp_new_CSharpCallback", "p:")
    connect = fresh.lib.CSharp_CSharpCallback_director_connect
    connect.argtypes = [ctypes.c_void_p, VoidDelegate, StringDelegate, IntDelegate]
    connect.restype = None
    delegates = (VoidDelegate(lambda: calls.append("void")), StringDelegate(lambda value: calls.append("string")),
                 IntDelegate(lambda value: calls.append("int")))
    connect(callback, *delegates)
    fresh("CSharp_NarrationLibrary_SetNarrationVRDeleteCallback", "v:pp", library, callback)
    fresh("CSharp_NarrationLibrary_NarrationDeletedFromVR", "v:p", library)
    assert calls == ["void"]
    fresh("CSharp_NarrationLibrary_SetNarrationVRDeleteCallback", "v:pp", library, None)
    fresh("CSharp_NarrationLibrary_NarrationDeletedFromVR", "v:p", library)
    assert calls == ["void"]
    fresh("CSharp_NarrationLibrary_UpdateNarrationFile", "v:pps", library, None, b"x")
    assert fresh.take() == null("Attempt to dereference null NarrationFile")
    fresh("CSharp_delete_NarrationLibrary", "v:p", library)
    fresh("CSharp_delete_CSharpCallback", "v:p", callback)
    fresh.take()
