# The phantom of the volume drawing tests and the references its pictures are compared with,
# computed with numpy from the TIFF as tifffile reads it (nothing of the engine is used).
#
#   phantom_fixtures.py tiff OUT
#     a 64^3 16-bit volume as a multi-page TIFF (pages are z, rows y, columns x): a dark noisy
#     background (0..2000), a bright sphere (50000, radius 14 at x 40, y 26, z 30) and a less
#     bright rod along x (30000, radius 3, at y 46, z 20, x from 8 to 56).
#   phantom_fixtures.py check FOLDER TIFF MODE [key=value ...]
#     compares FOLDER/drawn.raw (RGBA8 as GL reads it back: rows bottom to top, width and
#     height given) with the reference picture of MODE and writes drawn.png, expected.png and
#     difference.png (x8) into FOLDER. Prints "fraction maxdiff": the fraction of pixels whose
#     red channel is within the tolerance, and the largest difference.
#     MODE mip:       the maximum along z (the camera looks down z from +z, x right, y up).
#     MODE composite: front-to-back emission and absorption along z (see Composite below).
#     Keys: width, height (pixels), tolerance (8-bit steps, default 2), opacity (composite),
#     xfrom (voxels with x below are cut away), zfrom, zto (the z range the rays reach),
#     neighbourhood (1: a pixel passes when its value lies within the reference's range over
#     its 3 x 3 neighbours, widened by the tolerance; for resampled pictures), blocks (block
#     edge along z: the target is quantised to 8 bits after each block, as the 8-bit target of
#     the volume pass is), columns (from:to, the pixel columns compared; default all).
import sys

import numpy as np

SIZE = 64


def phantom():
    z, y, x = np.indices((SIZE, SIZE, SIZE), dtype=np.float64) + 0.5
    rng = np.random.default_rng(2026)
    volume = rng.integers(0, 2001, (SIZE, SIZE, SIZE)).astype(np.float64)
    sphere = (x - 40) ** 2 + (y - 26) ** 2 + (z - 30) ** 2 <= 14 ** 2
    rod = ((y - 46) ** 2 + (z - 20) ** 2 <= 3 ** 2) & (x >= 8) & (x <= 56)
    volume[rod] = 30000
    volume[sphere] = 50000
    return volume.astype(np.uint16)


def tiff(out):
    import tifffile
    tifffile.imwrite(out, phantom(), photometric="minisblack")


def composite_column(samples, opacity, block):
    """Front-to-back composition of the samples (front first), as the composite shader does it,
    one sample per voxel; the sum is stored as 8 bits after each block of `block` samples."""
    alpha = np.clip(samples * opacity, 0.0, 0.999)
    shape = samples.shape[1:]
    behind_c = np.zeros(shape)
    behind_a = np.zeros(shape)
    for start in range(0, samples.shape[0], block):
        sum_c = np.zeros(shape)
        sum_a = np.zeros(shape)
        done = behind_a >= 0.99
        for k in range(start, min(start + block, samples.shape[0])):
            active = ~done & (sum_a < 0.99)
            a = alpha[k]
            sum_c = np.where(active, sum_c + (1 - sum_a) * a * 1.0, sum_c)
            sum_a = np.where(active, sum_a + (1 - sum_a) * a, sum_a)
        out_c = np.where(done, behind_c, behind_c + (1 - behind_a) * sum_c)
        out_a = np.where(done, behind_a, behind_a + (1 - behind_a) * sum_a)
        behind_c = np.round(np.clip(out_c, 0, 1) * 255) / 255
        behind_a = np.round(np.clip(out_a, 0, 1) * 255) / 255
    return behind_c


def check(folder, tiff_path, mode, *pairs):
    import tifffile
    from PIL import Image
    keys = dict(p.split("=", 1) for p in pairs)
    width, height = int(keys.get("width", 256)), int(keys.get("height", 256))
    tolerance = float(keys.get("tolerance", 2))
    volume = tifffile.imread(tiff_path).astype(np.float64) / 65535.0  # z, y, x
    zfrom, zto = int(keys.get("zfrom", 0)), int(keys.get("zto", SIZE))
    xfrom = int(keys.get("xfrom", 0))
    volume[:, :, :xfrom] = 0.0
    volume = volume[zfrom:zto]
    if mode == "mip":
        column = volume.max(axis=0)
    elif mode == "composite":
        front_first = volume[::-1]
        # Block edges along z, counted from the front.
        block = int(keys.get("blocks", SIZE))
        column = composite_column(front_first, float(keys["opacity"]), block)
    else:
        raise SystemExit("unknown mode " + mode)
    # Resampled to the screen: pixel (px, py) (py from the bottom) shows column (x, y) with
    # x = floor((px + 0.5) * 64 / width).
    xs = np.floor((np.arange(width) + 0.5) * SIZE / width).astype(int)
    ys = np.floor((np.arange(height) + 0.5) * SIZE / height).astype(int)
    expected = np.round(column[np.ix_(ys, xs)] * 255)
    drawn = np.fromfile(folder + "/drawn.raw", np.uint8).reshape(height, width, 4).astype(np.float64)
    red = drawn[..., 0]
    if keys.get("neighbourhood") == "1":
        padded = np.pad(expected, 1, mode="edge")
        stack = np.stack([padded[dy:dy + height, dx:dx + width] for dy in range(3) for dx in range(3)])
        low, high = stack.min(axis=0) - tolerance, stack.max(axis=0) + tolerance
        difference = np.maximum(np.maximum(low - red, red - high), 0)
        passed = difference <= 0
    else:
        difference = np.abs(red - expected)
        passed = difference <= tolerance
    columns = [int(v) for v in keys.get("columns", "0:%d" % width).split(":")]
    compared = np.zeros((height, width), bool)
    compared[:, columns[0]:columns[1]] = True
    difference = np.where(compared, difference, 0)
    passed = passed[compared]
    grey = lambda a: np.repeat(np.clip(a, 0, 255).astype(np.uint8)[::-1, :, None], 3, axis=2)
    Image.fromarray(drawn.astype(np.uint8)[::-1], "RGBA").save(folder + "/drawn.png")
    Image.fromarray(grey(expected), "RGB").save(folder + "/expected.png")
    Image.fromarray(grey(difference * 8), "RGB").save(folder + "/difference.png")
    print("%.6f %d" % (passed.mean(), int(difference.max())))


if __name__ == "__main__":
    if sys.argv[1] == "tiff":
        tiff(sys.argv[2])
    elif sys.argv[1] == "check":
        check(*sys.argv[2:])
    else:
        raise SystemExit("unknown command " + sys.argv[1])
