# Volumes for the registration tests, and checks of what it wrote, with tools nobody here wrote:
#   registration_fixtures.py make OUT      OUT/fixed.tif (uint16 blobs), OUT/moving.tif (the same
#                                          moved by scipy.ndimage.shift by (z, y, x) = (1, -2, 1.5)),
#                                          OUT/signed.tif (int16 -32768, 0, 32767 and a ramp)
#   registration_fixtures.py check OUT T0 T1   prints "dtype min max shift" of T1 against T0: the
#                                          largest residual shift component (phase correlation)
import sys

import numpy as np
import tifffile
from scipy import ndimage


def make(out):
    rng = np.random.default_rng(150)
    z, y, x = np.indices((24, 40, 40), dtype=np.float64)
    volume = np.zeros(z.shape)
    for _ in range(6):
        c = rng.uniform([6, 8, 8], [18, 32, 32])
        volume += np.exp(-((z - c[0]) ** 2 + (y - c[1]) ** 2 + (x - c[2]) ** 2) / (2 * 2.5 ** 2))
    fixed = (volume / volume.max() * 60000).astype(np.uint16)
    moving = np.clip(ndimage.shift(fixed.astype(np.float64), (1.0, -2.0, 1.5), order=3), 0, 65535).astype(np.uint16)
    tifffile.imwrite(out + "/fixed.tif", fixed, photometric="minisblack")
    tifffile.imwrite(out + "/moving.tif", moving, photometric="minisblack")
    signed = np.zeros((2, 4, 4), dtype=np.int16)
    signed.flat[:3] = [-32768, 0, 32767]
    tifffile.imwrite(out + "/signed.tif", signed, photometric="minisblack")


def check(t0, t1):
    from skimage.registration import phase_cross_correlation
    a = tifffile.imread(t0)
    b = tifffile.imread(t1)
    shift, _, _ = phase_cross_correlation(a.astype(np.float64), b.astype(np.float64), upsample_factor=10)
    print(b.dtype, int(b.min()), int(b.max()), float(np.abs(shift).max()))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[3], sys.argv[4])
