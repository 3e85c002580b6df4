# A pyramid of 16-bit blocks and region reads worked out with numpy, for the project region tests:
#   region_fixtures.py OUT K H BX BY BZ [smooth]
# The full-resolution volume is random (seeded), or with "smooth" runs of equal voxels over a
# ramp with a noisy slab (blocks LZ4 shrinks, in parts of sequences of every length), with a few
# region reads only; each coarser level is the mean of 2 x 2 (x 2 for
# K = 8) voxels of the level below, rounded down. Every block of every level is written as raw
# little-endian uint16 (x fastest) to OUT/n<node>.raw, the node numbered breadth-first: the nodes
# of level L start at (K^L - 1) / (K - 1), and the path of block (cx, cy, cz) is the sum over the
# levels l < L of (bit l of cx + 2 bit l of cy + 4 bit l of cz) K^l. OUT/cases.txt lists region
# reads "level px py pz sx sy sz file" whose expected voxels (numpy slices of the level, zeros
# outside it) are in OUT/<file>.
import os
import sys

import numpy as np


def main(out, k, h, bx, by, bz, smooth=False):
    os.makedirs(out, exist_ok=True)
    octree = k == 8
    rng = np.random.default_rng(47)
    shape = ((bz << h) if octree else bz, by << h, bx << h)
    if smooth:
        z, y, x = np.indices(shape)
        volume = (x // 8 * 37 + y // 4 * 11 + z * 5) % 4096
        slab = slice(shape[0] // 3, shape[0] // 3 + 3)
        volume[slab] += rng.integers(0, 4096, volume[slab].shape)
        levels = {h: volume.astype(np.uint16)}
    else:
        levels = {h: rng.integers(0, 65536, shape, dtype=np.uint16)}
    for level in range(h - 1, -1, -1):
        v = levels[level + 1].astype(np.uint64)
        z, y, x = v.shape
        v = v.reshape(z // 2 if octree else z, 2 if octree else 1, y // 2, 2, x // 2, 2)
        levels[level] = (v.sum(axis=(1, 3, 5)) // (8 if octree else 4)).astype(np.uint16)
    for level, volume in levels.items():
        first = (k ** level - 1) // (k - 1)
        count = 1 << level
        for cz in range(count if octree else 1):
            for cy in range(count):
                for cx in range(count):
                    path = 0
                    for l in range(level):
                        digit = ((cx >> l) & 1) + 2 * ((cy >> l) & 1) + (4 * ((cz >> l) & 1) if octree else 0)
                        path += digit * k ** l
                    block = volume[cz * bz:(cz + 1) * bz, cy * by:(cy + 1) * by, cx * bx:(cx + 1) * bx]
                    block.astype("<u2").tofile(os.path.join(out, "n%d.raw" % (first + path)))

    cases = []

    def case(level, pos, size):
        volume = levels[level]
        expected = np.zeros(size[::-1], dtype=np.uint16)
        lo = [max(0, p) for p in pos]
        hi = [min(p + s, e) for p, s, e in zip(pos, size, volume.shape[::-1])]
        if all(a < b for a, b in zip(lo, hi)):
            src = volume[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]]
            expected[lo[2] - pos[2]:hi[2] - pos[2], lo[1] - pos[1]:hi[1] - pos[1],
                     lo[0] - pos[0]:hi[0] - pos[0]] = src
        name = "case%d.raw" % len(cases)
        expected.astype("<u2").tofile(os.path.join(out, name))
        cases.append("%d %d %d %d %d %d %d %s" % (level, *pos, *size, name))

    if smooth:
        # A block at its origin, a region across every block of level 1 and one past the extent.
        ext = (bx << h, by << h, (bz << h) if octree else bz)
        case(0, (0, 0, 0), (bx, by, bz))
        case(h, (bx // 2 + 1, by // 2 - 1, bz // 2 + 3), (bx, by, bz - 5))
        case(h, (ext[0] - bx // 3, 5, ext[2] - 7), (bx // 2, by, 9))
        with open(os.path.join(out, "cases.txt"), "w") as f:
            f.write("\n".join(cases) + "\n")
        return
    # One block exactly at its origin, at each level.
    for level in range(h + 1):
        case(level, (0, 0, 0), (bx, by, bz))
    if h >= 1:
        # The last column of block 0 and the columns of its +x neighbour; the last column lies
        # past the volume's extent at level 1.
        case(1, (bx - 1, 0, 0), (bx + 2, by, bz))
        # The block whose x and z bits are set (node 1 + 5 in an octree).
        case(1, (bx, 0, bz if octree else 0), (bx, by, bz))
    # Regions past the extent, across block corners and starting below 0, at every level.
    for level in range(h + 1):
        ext = (bx << level, by << level, (bz << level) if octree else bz)
        case(level, (ext[0] - 3, ext[1] - 2, ext[2] - 1), (5, 4, 3))
        case(level, (-3, -2, -1), (bx // 2 + 3, by // 2 + 2, 4))
        for _ in range(4):
            size = tuple(int(rng.integers(1, e + 1)) for e in ext)
            pos = tuple(int(rng.integers(-2, e - s + 3)) for e, s in zip(ext, size))
            case(level, pos, size)
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], *(int(a) for a in sys.argv[2:7]), smooth=sys.argv[7:8] == ["smooth"])
