#!/usr/bin/python3
"""pydicom reading the DICOM benchmark's series (LUMETRA_BENCH_DICOM, uncompressed, and
LUMETRA_BENCH_DICOM_J2K, JPEG 2000 decoded by pydicom's Pillow handler) into one numpy stack,
printed beside the DICOM reader's figures from lumetra-bench (LUMETRA_BENCH_BIN) in the same run,
with their ratio and the goal (the reader at least twice as fast as pydicom). The lossless JPEG
series (LUMETRA_BENCH_DICOM_JPEG) has no pydicom figure: pydicom has no lossless JPEG decoder
here. MB/s are 10^6 bytes of voxels per second, best of several runs."""
import json
import os
import subprocess
import time

import numpy as np
import pydicom

RUNS = 3
GOAL = 2.0


def stack(folder):
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".dcm"))
    datasets = [pydicom.dcmread(f) for f in files]
    datasets.sort(key=lambda d: int(d.InstanceNumber))
    return np.stack([d.pixel_array for d in datasets])


def best(folder):
    seconds = float("inf")
    nbytes = 0
    for _ in range(RUNS):
        start = time.perf_counter()
        nbytes = stack(folder).nbytes
        seconds = min(seconds, time.perf_counter() - start)
    return nbytes / seconds / 1e6


def ours():
    binary = os.environ.get("LUMETRA_BENCH_BIN")
    if not binary or not os.path.exists(binary):
        return {}
    result = subprocess.run([binary, "--benchmark_filter=DICOMRead", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True)
    figures = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        figures[b["name"].split("/")[0]] = b.get("MB/s", 0)
    return figures


def main():
    raw = os.environ.get("LUMETRA_BENCH_DICOM")
    j2k = os.environ.get("LUMETRA_BENCH_DICOM_J2K")
    if not raw or not os.path.isdir(raw) or not j2k or not os.path.isdir(j2k):
        print("DICOM: LUMETRA_BENCH_DICOM(_J2K) name no series; skipped")
        return
    lumetra = ours()
    print("DICOM series 512 x 512 x 300, 16-bit: MB/s of voxels (pydicom %s into a numpy stack)" % pydicom.__version__)
    for name, folder, key in (("uncompressed", raw, "BM_DICOMReadSeries"), ("JPEG 2000", j2k, "BM_DICOMReadSeriesJ2K")):
        mine = lumetra.get(key)
        theirs = best(folder)
        ratio = "%.2fx" % (mine / theirs) if mine and theirs else "-"
        print("  %-13s DICOMReader %8s MB/s   pydicom %8.1f MB/s   ratio %6s (goal >= %.0fx)" %
              (name, "%.1f" % mine if mine else "-", theirs, ratio, GOAL))
    jpeg = os.environ.get("LUMETRA_BENCH_DICOM_JPEG")
    mine = lumetra.get("BM_DICOMReadSeriesJPEG")
    if jpeg and os.path.isdir(jpeg):
        print("  %-13s DICOMReader %8s MB/s   pydicom        - (no lossless JPEG decoder)" %
              ("JPEG lossless", "%.1f" % mine if mine else "-"))


if __name__ == "__main__":
    main()
