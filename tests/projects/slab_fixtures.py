# A slab phantom for the ray-caster analysis tests, written with tifffile:
#   slab_fixtures.py OUT DTYPE VALUE
# a 32 x 32 x 32 volume of DTYPE (uint8 or uint16), zero except the rows y = 8 .. 23, which hold
# VALUE except where (x + 2 y + 3 z) % 7 == 0 (pores, 0).
import sys

import numpy as np
import tifffile


def main(out, dtype, value):
    z, y, x = np.indices((32, 32, 32))
    slab = (y >= 8) & (y <= 23) & ((x + 2 * y + 3 * z) % 7 != 0)
    tifffile.imwrite(out, np.where(slab, value, 0).astype(dtype), photometric="minisblack")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
