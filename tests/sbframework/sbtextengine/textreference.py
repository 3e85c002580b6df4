"""Reference pictures of drawn text, made with Pillow's FreeType rendering.

Usage: textreference.py REQUEST.json

REQUEST holds the target ("width", "height", "background" RGBA 0-1), the picture read back from GL
("actual": raw RGBA8 rows top to bottom), where to write the pictures ("out", "name") and the
texts drawn ("texts": each with "x", "y" (pixels), "flags" (alignment bits), "color" (RGBA
0-255) and "runs": [{"font": file, "size": pixels, "text": str, "color": optional RGBA}]).

The layout follows the text engine's documented placement: the pen starts at the integer part of
the position on the first baseline; each character moves it by the integer part of its advance;
a line feed moves it down by the integer part of the line's largest line height and back to the
start; RIGHT (16) / HCENTER (32) shift the block left by all / half of (right-most pen - start);
TOP (1) / VCENTER (4) shift it down by (extent - lines) / 2 and (extent / 2 - lines) / 2, where
extent is the largest ascender + descender and lines the summed heights of the finished lines.
Glyph bitmaps come from Pillow's getmask2 at the baseline anchor; they are blended (source alpha,
one minus source alpha) in drawing order over the background.

Writes NAME-actual.png, NAME-reference.png and NAME-diff.png (differences times 8) to "out" and
prints a JSON line: the largest channel difference, the number of pixels differing by more than
2 in some channel, and the number of reference pixels with any glyph coverage.
"""

import json
import math
import sys

import numpy as np
from PIL import Image, ImageFont

FONTS = {}


def font(path, size):
    key = (path, size)
    if key not in FONTS:
        FONTS[key] = ImageFont.truetype(path, size, layout_engine=ImageFont.Layout.BASIC)
    return FONTS[key]


def layout(text_request):
    """Yields (char, font, colour, pen x, baseline y) in drawing order, relative placement done."""
    start_x = int(text_request["x"])
    start_y = int(text_request["y"])
    records = []
    for run in text_request["runs"]:
        f = font(run["font"], run["size"])
        colour = run.get("color", text_request["color"])
        for ch in run["text"]:
            records.append((ch, f, colour))

    # The block's extent.
    line_max = 0
    extent = 0
    total = 0.0
    pen_x = start_x
    right = 0
    for ch, f, _ in records:
        line_max = max(line_max, f.font.height)
        extent = max(extent, f.font.ascent + f.font.descent)
        if ch == "\n":
            total += line_max
            line_max = 0
            pen_x = start_x
        else:
            pen_x += int(f.getlength(ch))
            right = max(right, pen_x)
    d = right - start_x
    shift_x = 0.0
    shift_y = 0.0
    flags = text_request["flags"]
    if flags & 16:
        shift_x = -d
    elif flags & 32:
        shift_x = -d / 2.0
    if flags & 1:
        shift_y = (extent - total) / 2.0
    elif flags & 4:
        shift_y = (extent / 2.0 - total) / 2.0

    placed = []
    pen_x = start_x
    pen_y = start_y
    line_max = 0
    for ch, f, colour in records:
        line_max = max(line_max, f.font.height)
        if ch == "\n":
            pen_y += int(line_max)
            pen_x = start_x
            line_max = 0
            continue
        placed.append((ch, f, colour, pen_x + shift_x, pen_y + shift_y))
        pen_x += int(f.getlength(ch))
    return placed


def render(request):
    width, height = request["width"], request["height"]
    picture = np.zeros((height, width, 4), dtype=np.float64)
    picture[:, :] = request["background"]
    ink = np.zeros((height, width), dtype=bool)
    for text_request in request["texts"]:
        for ch, f, colour, x, y in layout(text_request):
            mask, offset = f.getmask2(ch, mode="L", anchor="ls")
            if mask.size[0] == 0 or mask.size[1] == 0:
                continue
            coverage = np.asarray(Image.frombytes("L", mask.size, bytes(mask)), dtype=np.float64) / 255.0
            left = math.floor(x + offset[0] + 0.5)
            top = math.floor(y + offset[1] + 0.5)
            rows, cols = coverage.shape
            for row in range(rows):
                py = top + row
                if py < 0 or py >= height:
                    continue
                for col in range(cols):
                    px = left + col
                    if px < 0 or px >= width or coverage[row, col] == 0:
                        continue
                    alpha = coverage[row, col] * colour[3] / 255.0
                    dst = picture[py, px]
                    rgb = np.array(colour[:3], dtype=np.float64) / 255.0
                    picture[py, px, :3] = rgb * alpha + dst[:3] * (1.0 - alpha)
                    picture[py, px, 3] = alpha * alpha + dst[3] * (1.0 - alpha)
                    ink[py, px] = True
    return np.clip(np.floor(picture * 255.0 + 0.5), 0, 255).astype(np.uint8), ink


def main():
    with open(sys.argv[1], encoding="utf-8") as handle:
        request = json.load(handle)
    width, height = request["width"], request["height"]
    actual = np.frombuffer(open(request["actual"], "rb").read(), dtype=np.uint8).reshape(height, width, 4)
    reference, ink = render(request)
    diff = np.abs(actual.astype(np.int32) - reference.astype(np.int32))
    out = request["out"] + "/" + request["name"]
    Image.fromarray(actual, "RGBA").save(out + "-actual.png")
    Image.fromarray(reference, "RGBA").save(out + "-reference.png")
    Image.fromarray(np.clip(diff[:, :, :3] * 8, 0, 255).astype(np.uint8), "RGB").save(out + "-diff.png")
    print(json.dumps({
        "max_diff": int(diff.max()),
        "bad_pixels": int((diff.max(axis=2) > 2).sum()),
        "ink": int(ink.sum()),
    }))


if __name__ == "__main__":
    main()
