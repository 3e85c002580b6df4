#!/usr/bin/python3
"""Writes the DICOM read benchmark's series once: 300 files of 512 x 512 16-bit samples (a
smooth volume with noise, as a CT or microscopy series looks), uncompressed (explicit VR little
endian, written by pydicom) in LUMETRA_BENCH_DICOM, the same files as lossless JPEG 2000
(gdcmconv --j2k) in LUMETRA_BENCH_DICOM_J2K and as lossless JPEG (dcmcjpeg, process 14 SV1) in
LUMETRA_BENCH_DICOM_JPEG. Existing complete series are kept."""
import concurrent.futures
import os
import subprocess
import sys

import numpy as np
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

SIDE = 512
PLANES = 300


def complete(folder):
    return os.path.isdir(folder) and len([f for f in os.listdir(folder) if f.endswith(".dcm")]) == PLANES


def write_plane(folder, z, plane, series_uid):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    name = os.path.join(folder, "plane%03d.dcm" % z)
    ds = FileDataset(name, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.SeriesInstanceUID, ds.SeriesNumber, ds.InstanceNumber = "CT", series_uid, 1, z + 1
    ds.ImagePositionPatient = ["0", "0", "%.1f" % (z * 0.8)]
    ds.SliceLocation, ds.SliceThickness, ds.PixelSpacing = "%.1f" % (z * 0.8), "0.8", ["0.6", "0.6"]
    ds.Rows = ds.Columns = SIDE
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated = ds.BitsStored = 16
    ds.HighBit, ds.PixelRepresentation = 15, 0
    ds.PixelData = plane.astype("<u2").tobytes()
    ds.save_as(name, write_like_original=False)


def main():
    raw = os.environ.get("LUMETRA_BENCH_DICOM")
    j2k = os.environ.get("LUMETRA_BENCH_DICOM_J2K")
    jpeg = os.environ.get("LUMETRA_BENCH_DICOM_JPEG")
    if not raw or not j2k or not jpeg:
        sys.exit("LUMETRA_BENCH_DICOM, LUMETRA_BENCH_DICOM_J2K and LUMETRA_BENCH_DICOM_JPEG must be set")
    if not complete(raw):
        os.makedirs(raw, exist_ok=True)
        rng = np.random.default_rng(1)
        y, x = np.mgrid[0:SIDE, 0:SIDE].astype(np.float32)
        series = generate_uid()
        for z in range(PLANES):
            r = np.hypot(x - 256 - 40 * np.sin(z / 40), y - 256)
            plane = 1000 + 20000 * np.exp(-((r - 120 - z / 5) / 60) ** 2) + 8 * x + rng.normal(0, 200, (SIDE, SIDE))
            write_plane(raw, z, np.clip(plane, 0, 65535), series)
        print("wrote %d files in %s" % (PLANES, raw))
    if not complete(j2k):
        os.makedirs(j2k, exist_ok=True)
        names = sorted(f for f in os.listdir(raw) if f.endswith(".dcm"))
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda n: subprocess.run(["gdcmconv", "--j2k", os.path.join(raw, n), os.path.join(j2k, n)],
                                                   check=True), names))
        print("wrote %d JPEG 2000 files in %s" % (PLANES, j2k))
    if not complete(jpeg):
        os.makedirs(jpeg, exist_ok=True)
        names = sorted(f for f in os.listdir(raw) if f.endswith(".dcm"))
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda n: subprocess.run(["dcmcjpeg", os.path.join(raw, n), os.path.join(jpeg, n)],
                                                   check=True), names))
        print("wrote %d lossless JPEG files in %s" % (PLANES, jpeg))


if __name__ == "__main__":
    main()
