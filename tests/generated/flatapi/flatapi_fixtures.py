# Small fixtures the flat C API's ctypes hosts share: a DICOM plane written by pydicom, a Core
# made without graphics, and a host callback object that records its calls.
import ctypes

import pytest
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid


def write_dicom(path, plane, index, bits_stored=16, **fields):
    """A 16-bit monochrome plane at z = 1.9 x index, pixel spacing 0.7 (rows) and 0.3 (columns),
    slice thickness 1.9; fields add or replace elements (Modality, StudyDescription, ...)."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(str(path), {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.InstanceNumber = index
    ds.ImagePositionPatient = [0, 0, 1.9 * index]
    ds.PixelSpacing = [0.7, 0.3]
    ds.SliceThickness = 1.9
    ds.Rows, ds.Columns = plane.shape
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, bits_stored, bits_stored - 1, 0
    for name, value in fields.items():
        setattr(ds, name, value)
    ds.PixelData = plane.astype("<u2").tobytes()
    ds.save_as(str(path), write_like_original=False)


@pytest.fixture
def core(fresh):
    """A Core made without graphics (libraries and card store only)."""
    dpi = fresh("CSharp_new_ivec2", "p:ii", 96, 96)
    handle = fresh("CSharp_new_Core__SWIG_1", "p:pu", dpi, 0)
    fresh("CSharp_delete_ivec2", "v:p", dpi)
    yield handle
    fresh("CSharp_delete_Core", "v:p", handle)
    fresh.take()


VoidDelegate = ctypes.CFUNCTYPE(None)
StringDelegate = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
IntDelegate = ctypes.CFUNCTYPE(None, ctypes.c_int)


class Recorder:
    """A host callback object recording every call as (kind, value)."""

    def __init__(self, host):
        self.host = host
        self.calls = []
        self.handle = host("CSharp_new_CSharpCallback", "p:")
        connect = host.lib.CSharp_CSharpCallback_director_connect
        connect.argtypes = [ctypes.c_void_p, VoidDelegate, StringDelegate, IntDelegate]
        connect.restype = None
        self.delegates = (VoidDelegate(lambda: self.calls.append(("void", None))),
                          StringDelegate(lambda text: self.calls.append(("string", host.text(text)))),
                          IntDelegate(lambda value: self.calls.append(("int", value))))
        connect(self.handle, *self.delegates)

    def take(self):
        calls, self.calls = self.calls, []
        return calls

    def free(self):
        self.host("CSharp_delete_CSharpCallback", "v:p", self.handle)
