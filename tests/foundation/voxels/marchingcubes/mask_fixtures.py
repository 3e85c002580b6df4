# Blocks and their meshing classification worked out with numpy, for the meshing-mask GL test:
#   mask_fixtures.py OUT
# OUT/block.raw: a random two-channel 8-bit block of 13 x 10 x 7 voxels (x fastest, channels
# interleaved). OUT/mask.raw: the same bytes, except that byte 1 of every voxel (channel 1)
# becomes 255 where the voxel lies strictly inside the voxel range x 2..10, z 1.. (y open; the
# voxels on a bound are outside) and its channel-1
# value / 255 lies in [0.3, 0.7], else 0. OUT/labels.raw: a random 16-bit label block of the same
# size; OUT/cut.raw: the labels inside that voxel range, 0 outside.
import os
import sys

import numpy as np


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(143)
    shape = (7, 10, 13)
    block = rng.integers(0, 256, shape + (2,), dtype=np.uint8)
    block.tofile(os.path.join(out, "block.raw"))
    z, y, x = np.indices(shape)
    inside = (x > 2) & (x < 10) & (z > 1)
    value = block[..., 1] / 255.0
    mesh = inside & (value >= 0.3) & (value <= 0.7)
    mask = block.copy()
    mask[..., 1] = np.where(mesh, 255, 0)
    mask.tofile(os.path.join(out, "mask.raw"))
    labels = rng.integers(0, 65536, shape, dtype=np.uint16)
    labels.astype("<u2").tofile(os.path.join(out, "labels.raw"))
    np.where(inside, labels, 0).astype("<u2").tofile(os.path.join(out, "cut.raw"))


if __name__ == "__main__":
    main(sys.argv[1])
