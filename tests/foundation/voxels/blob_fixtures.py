# Gaussian blobs for the automatic-counting tests, counted by tools nobody here wrote:
#   blob_fixtures.py OUT X Y Z COUNT SEED [SIGMA [SEPARATION]]
# writes OUT.raw (uint8, x fastest) and OUT.tif (tifffile, the same voxels) holding COUNT blobs
# of peak 255 and the given sigma (2 unless set) at random centres at least SEPARATION (5 unless
# set) sigma apart and
# 3 sigma from the faces, and prints "blobs N skimage M": the blob count and the count of
# skimage's peak_local_max over scipy's Euclidean distance transform of the volume thresholded
# at 50 (min_distance 2 sigma, peaks merged by labelling, one per connected object). OUT.edt.raw
# (uint8) holds 0 below 50 and 127 + the rounded distance transform (capped at 255) elsewhere.
import sys

import numpy as np
from scipy import ndimage
from skimage.feature import peak_local_max


def main(out, x, y, z, count, seed, sigma=2.0, separation=5.0):
    rng = np.random.default_rng(seed)
    shape = (z, y, x)
    centres = []
    margin = 3 * sigma
    tries = 0
    while len(centres) < count and tries < 100000:
        tries += 1
        c = np.array([rng.uniform(margin, s - 1 - margin) for s in shape])
        if all(np.linalg.norm(c - d) >= separation * sigma for d in centres):
            centres.append(c)
    zz, yy, xx = np.indices(shape, dtype=np.float64)
    volume = np.zeros(shape)
    for c in centres:
        volume = np.maximum(volume, np.exp(-((zz - c[0]) ** 2 + (yy - c[1]) ** 2 + (xx - c[2]) ** 2) / (2 * sigma ** 2)))
    data = np.round(volume * 255).astype(np.uint8)
    data.tofile(out + ".raw")
    try:
        import tifffile
        tifffile.imwrite(out + ".tif", data, photometric="minisblack")
    except ImportError:
        pass
    mask = data >= 50
    distance = ndimage.distance_transform_edt(mask)
    np.where(mask, np.minimum(127 + np.round(distance), 255), 0).astype(np.uint8).tofile(out + ".edt.raw")
    labels, _ = ndimage.label(mask)
    peaks = peak_local_max(distance, min_distance=int(2 * sigma), labels=labels, exclude_border=False)
    objects = len(set(labels[tuple(p)] for p in peaks))
    print("blobs %d skimage %d" % (len(centres), objects))


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0], int(args[1]), int(args[2]), int(args[3]), int(args[4]), int(args[5]),
         float(args[6]) if len(args) > 6 else 2.0, float(args[7]) if len(args) > 7 else 5.0)
