# Gaussian blobs on the seam between two counting tiles (tiles are 256 voxels wide), for the
# automatic-counting tests:
#   seam_blob_fixtures.py OUT
# writes OUT.tif (tifffile, uint8, 320 x 48 x 40 voxels, x fastest) holding blobs of peak 255 and
# sigma 2 whose centres lie within two voxels of x = 256 and two more far from it, and prints
# one line "x y z" per blob centre (voxel indices).
import sys

import numpy as np
import tifffile

CENTRES = [(254.6, 10.0, 10.0), (257.2, 30.0, 12.0), (256.0, 20.0, 28.0), (100.0, 24.0, 20.0), (300.0, 24.0, 20.0)]
SIGMA = 2.0


def main(out):
    zz, yy, xx = np.indices((40, 48, 320), dtype=np.float64)
    volume = np.zeros(zz.shape)
    for x, y, z in CENTRES:
        volume = np.maximum(volume, np.exp(-((xx - x) ** 2 + (yy - y) ** 2 + (zz - z) ** 2) / (2 * SIGMA ** 2)))
    tifffile.imwrite(out + ".tif", np.round(volume * 255).astype(np.uint8), photometric="minisblack")
    for c in CENTRES:
        print("%g %g %g" % c)


if __name__ == "__main__":
    main(sys.argv[1])
