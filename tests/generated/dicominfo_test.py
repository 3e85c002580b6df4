# DICOM file information from scripts: the fields a DICOMFileInfo holds after the reader parsed a
# file, and its pixel bytes, compared with pydicom on files that pydicom and DCMTK's img2dcm
# wrote; the rows' conversion rules.
import subprocess

import numpy as np
import pydicom
import pytest
from PIL import Image
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import _lumetra
import lumetra
from conftest import null_message, raises_exactly, type_message

BYTES = "std::vector< uint8_t,std::allocator< uint8_t > > &"


def write_pydicom(path):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.StudyDescription = "head"
    ds.AcquisitionDate = "20240229"
    ds.AcquisitionTime = "101530.25"
    ds.SeriesNumber = 7
    ds.InstanceNumber = 12
    ds.ImagePositionPatient = [1.5, -2.25, 30.0]
    ds.SliceLocation = 30.0
    ds.PixelSpacing = [0.25, 0.5]
    ds.SliceThickness = 2.0
    ds.RescaleIntercept = -1024
    ds.RescaleSlope = 2
    ds.WindowCenter = 40
    ds.WindowWidth = 400
    ds.Rows, ds.Columns = 6, 5
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = 16
    ds.BitsStored = 12
    ds.HighBit = 11
    ds.PixelRepresentation = 1
    plane = np.arange(-15, 15, dtype=np.int16).reshape(6, 5)
    ds.PixelData = plane.astype("<i2").tobytes()
    ds.save_as(str(path), write_like_original=False)


def parse(path):
    info = lumetra.DICOMFileInfo()
    assert lumetra.DICOMReader().GetDICOMFileInfo(str(path), info)
    return info


def vec(v):
    return (v.x, v.y, v.z)


def test_fields_and_pixel_bytes_equal_pydicoms(tmp_path):
    file = tmp_path / "ct.dcm"
    write_pydicom(file)
    ds = pydicom.dcmread(file)
    info = parse(file)
    assert info.m_bSigned is True
    assert info.m_fBias == -1024.0 and info.m_fScale == 2.0
    # The reader keeps Window Width and Slice Location negated.
    assert info.m_fWindowWidth == -float(ds.WindowWidth) and info.m_fWindowCenter == 40.0
    assert info.m_fSliceLocation == -float(ds.SliceLocation)
    assert info.m_iComponentCount == 1 and info.m_iSeries == 7
    assert vec(info.m_fvPatientPosition) == (1.5, -2.25, 30.0)
    assert vec(info.m_ivSize) == (ds.Columns, ds.Rows, 1)
    # Pixel Spacing holds the distance between rows (y) first, then between columns (x).
    assert vec(info.m_fvfAspect) == (0.5, 0.25, 2.0)
    assert (info.m_iAllocated, info.m_iStored, info.m_iPlanarConfig) == (16, 12, 0)
    assert (info.m_bIsBigEndian, info.m_bIsJPEGEncoded, info.m_isJ2K) == (False, False, False)
    # Texts as stored: the odd-length time padded with a blank to an even length.
    assert (info.m_strAcquDate, info.m_strAcquTime) == ("20240229", "101530.25 ")
    assert (info.m_strModality, info.m_strDesc, info.m_strFileName) == ("CT", "head", str(file))
    assert (info.m_iImageIndex, info.m_hasImageIndex) == (12, True)
    # The pixel data is the file's last element.
    assert info.GetOffsetToData() == file.stat().st_size - len(ds.PixelData)
    assert info.GetDataSize() == info.m_iDataSize == len(ds.PixelData) == 60
    data = lumetra.ByteList()
    assert info.GetData(data) is True
    assert bytes(data) == ds.PixelData


def test_img2dcm_files(tmp_path):
    Image.fromarray(np.arange(48 * 32, dtype=np.uint32).reshape(32, 48).astype(np.uint8) * 5).save(
        tmp_path / "in.jpg", quality=95)
    subprocess.run(["img2dcm", str(tmp_path / "in.jpg"), str(tmp_path / "j.dcm")], check=True)
    subprocess.run(["dcmdjpeg", str(tmp_path / "j.dcm"), str(tmp_path / "raw.dcm")], check=True)

    # The JPEG file: geometry from its header; the compressed stream from its first marker on.
    ds = pydicom.dcmread(tmp_path / "j.dcm")
    info = parse(tmp_path / "j.dcm")
    assert vec(info.m_ivSize) == (48, 32, 1)
    assert (info.m_iAllocated, info.m_iComponentCount) == (ds.BitsAllocated, ds.SamplesPerPixel)
    assert info.m_bIsJPEGEncoded is True and info.m_isJ2K is False
    assert info.m_strFileName == str(tmp_path / "j.dcm")
    stream = lumetra.ByteList()
    assert info.GetJ2kData(stream) is True
    whole = (tmp_path / "j.dcm").read_bytes()
    assert bytes(stream) == whole[info.GetOffsetToData():]
    first = next(generate_pixel_data_frame(ds.PixelData))
    assert bytes(stream).startswith(first) and first[:2] == b"\xff\xd8"

    # Decompressed by DCMTK: the plain pixel bytes.
    raw = pydicom.dcmread(tmp_path / "raw.dcm")
    info = parse(tmp_path / "raw.dcm")
    assert info.m_bIsJPEGEncoded is False
    assert (info.m_iAllocated, info.m_iStored, info.m_bSigned) == (8, 8, False)
    assert info.m_iDataSize == len(raw.PixelData) == 48 * 32
    data = lumetra.ByteList()
    assert info.GetData(data)
    assert bytes(data) == raw.PixelData
    # Four arguments: size bytes from offset into the front of a list long enough for them.
    part = lumetra.ByteList(10, 9)
    assert info.GetData(part, 4, 100)
    assert bytes(part) == raw.PixelData[100:104] + bytes([9] * 6)


def test_accessor_rules():
    info = lumetra.DICOMFileInfo("/nowhere/x.dcm")
    # The constructor with a path reads no file.
    assert info.m_strFileName == "/nowhere/x.dcm"
    assert info.m_fScale == 1.0 and info.m_iComponentCount == 1
    assert vec(info.m_ivSize) == (0, 0, 1) and vec(info.m_fvfAspect) == (1.0, 1.0, 1.0)
    assert info.m_hasImageIndex is False and info.m_iDataSize == 0

    with raises_exactly(TypeError, type_message("DICOMFileInfo_m_bSigned_set", 2, "bool")):
        _lumetra.DICOMFileInfo_m_bSigned_set(info, 1)
    info.m_bSigned = True
    assert info.m_bSigned is True
    for bad in (-1, 4294967296):
        with raises_exactly(OverflowError, type_message("DICOMFileInfo_m_iSeries_set", 2, "uint32_t")):
            _lumetra.DICOMFileInfo_m_iSeries_set(info, bad)
    with raises_exactly(TypeError, type_message("DICOMFileInfo_m_iSeries_set", 2, "uint32_t")):
        _lumetra.DICOMFileInfo_m_iSeries_set(info, "7")
    info.m_iSeries = 4294967295
    assert info.m_iSeries == 4294967295
    with raises_exactly(ValueError, null_message("DICOMFileInfo_m_strDesc_set", 2, "std::string const &")):
        _lumetra.DICOMFileInfo_m_strDesc_set(info, None)
    # A vector field's setter refuses None, and copies a vector.
    with raises_exactly(TypeError, type_message("DICOMFileInfo_m_fvPatientPosition_set", 2, "glm::vec3 *")):
        _lumetra.DICOMFileInfo_m_fvPatientPosition_set(info, None)
    with raises_exactly(TypeError, type_message("DICOMFileInfo_m_ivSize_set", 2, "glm::ivec3 *")):
        _lumetra.DICOMFileInfo_m_ivSize_set(info, None)

    # The size follows the geometry only through SetOffsetToData (12 bits count as one byte).
    info.m_iAllocated = 16
    info.m_ivSize = lumetra.ivec3(512, 512, 1)
    assert info.m_iDataSize == 0
    info.SetOffsetToData(132)
    assert (info.m_iOffsetToData, info.m_iDataSize) == (132, 524288)
    info.m_iAllocated = 12
    info.SetOffsetToData(132)
    assert info.GetDataSize() == 262144

    # The vector getters are views into the record.
    size = info.m_ivSize
    size.x = 7
    assert info.m_ivSize.x == 7
    # A view keeps its record alive, and refuses use once the record is deleted.
    view = lumetra.DICOMFileInfo("/nowhere/y.dcm").m_fvfAspect
    assert view.x == 1.0
    record = lumetra.DICOMFileInfo()
    aspect = record.m_fvfAspect
    _lumetra.delete_DICOMFileInfo(record)
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        aspect.x


def test_pixel_reads_of_a_missing_file(tmp_path):
    info = lumetra.DICOMFileInfo(str(tmp_path / "missing.dcm"))
    info.m_iAllocated = 8
    info.m_ivSize = lumetra.ivec3(3, 2, 1)
    info.SetOffsetToData(0)
    data = lumetra.ByteList([1, 2])
    assert info.GetData(data) is False
    assert list(data) == [0] * 6
    kept = lumetra.ByteList([4, 5])
    assert info.GetJ2kData(kept) is False
    assert list(kept) == [4, 5]
    with raises_exactly(ValueError, null_message("DICOMFileInfo_GetJ2kData", 2, BYTES)):
        info.GetJ2kData(None)
    with pytest.raises(TypeError):
        info.GetJ2kData([1, 2])


def test_reader_rows(tmp_path):
    file = tmp_path / "ct.dcm"
    write_pydicom(file)
    reader = lumetra.DICOMReader()
    reader.OpenFiles(lumetra.StringList([str(file)]))
    size = reader.GetSize()
    assert (size.x, size.y, size.z) == (5, 6, 1)
    # An empty list leaves a reader without a file, not a crash.
    reader.OpenFiles(lumetra.StringList())
    size = reader.GetSize()
    assert (size.x, size.y, size.z) == (0, 0, 0)
    with raises_exactly(ValueError, null_message("DICOMReader_OpenFiles", 2,
                                                 "std::vector< std::string,std::allocator< std::string > > const &")):
        reader.OpenFiles(None)
    # The series is a StringList object: a plain list or tuple of paths is refused, and the
    # reader keeps what it had.
    reader.OpenFiles(lumetra.StringList([str(file)]))
    for plain in ([str(file)], (str(file),), [file]):
        with raises_exactly(TypeError, type_message("DICOMReader_OpenFiles", 2,
                                                    "std::vector< std::string,std::allocator< std::string > > const &")):
            reader.OpenFiles(plain)
    size = reader.GetSize()
    assert (size.x, size.y, size.z) == (5, 6, 1)
    _lumetra.delete_DICOMReader(reader)
