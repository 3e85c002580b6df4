#!/usr/bin/python3
"""Writes an 8 x 16 pixel console font in code-page-437 order as a C++ table.

Usage: make_vgafont.py FONT.ttf OUTPUT.cpp [PREVIEW.png]

FONT is a monospaced TrueType font (the build passes DejaVu Sans Mono, licensed under the
Bitstream Vera licence, whose notice is written into the output). Each of the 256 code-page-437
characters (0x00-0x1F and 0x7F are the graphic symbols of the PC's character set) is looked up
by its Unicode code point:

- box-drawing characters (U+2500-U+257F, the light and double lines of code page 437) and
  block elements (U+2580-U+259F, and the black square U+25A0) are drawn from their geometry, so
  that lines meet at the cell edges and the shades tile: a light line is one pixel wide through
  column 3 / row 7, a double line two rails (columns 2 and 4, rows 6 and 8); the shades set 1,
  2 or 3 pixels of every 2 x 2 square;
- every other character is rasterised without antialiasing (FreeType's hinted monochrome
  rendering through Pillow) at the pixel size whose advance is closest to 8 pixels, on a
  baseline that leaves the descenders inside the cell;
- NUL, space and the no-break space (0xFF) are blank.

The table holds 16 bytes per character, one per pixel row from the top, least significant bit
leftmost. A character that the font lacks, or that is drawn empty, is an error. PREVIEW, when
given, receives the 128 x 256 glyph sheet (16 glyphs per row) as a PNG for inspection.
"""
import sys

from fontTools.ttLib import TTFont
from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 8, 16

# The graphic symbols that code page 437 shows for the control codes 0x01-0x1F and 0x7F.
LOW = ("\u0000\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
       "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")

LICENCE_NOTICE = """\
// The glyphs other than the box-drawing characters and block elements are rendered from
// DejaVu Sans Mono. DejaVu changes are in the public domain; the Bitstream Vera glyphs they
// derive from carry this notice:
//
// Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a trademark of
// Bitstream, Inc.
//
// Permission is hereby granted, free of charge, to any person obtaining a copy of the fonts
// accompanying this license ("Fonts") and associated documentation files (the "Font
// Software"), to reproduce and distribute the Font Software, including without limitation the
// rights to use, copy, merge, publish, distribute, and/or sell copies of the Font Software, and
// to permit persons to whom the Font Software is furnished to do so, subject to the following
// conditions:
//
// The above copyright and trademark notices and this permission notice shall be included in
// all copies of one or more of the Font Software typefaces.
//
// The Font Software may be modified, altered, or added to, and in particular the designs of
// glyphs or characters in the Fonts may be modified and additional glyphs or characters may be
// added to the Fonts, only if the fonts are renamed to names not containing either the words
// "Bitstream" or the word "Vera".
//
// This License becomes null and void to the extent applicable to Fonts or Font Software that
// has been modified and is distributed under the "Bitstream Vera" names.
//
// The Font Software may be sold as part of a larger software package but no copy of one or
// more of the Font Software typefaces may be sold by itself.
//
// THE FONT SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
// INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
// PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT, TRADEMARK, OR OTHER RIGHT. IN NO EVENT
// SHALL BITSTREAM OR THE GNOME FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY,
// INCLUDING ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL DAMAGES, WHETHER IN AN
// ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF THE USE OR INABILITY TO USE THE
// FONT SOFTWARE OR FROM OTHER DEALINGS IN THE FONT SOFTWARE.
//
// Except as contained in this notice, the names of Gnome, the Gnome Foundation, and Bitstream
// Inc., shall not be used in advertising or otherwise to promote the sale, use or other
// dealings in this Font Software without prior written authorization from the Gnome Foundation
// or Bitstream Inc., respectively.
"""


def cp437(code):
    if code < 0x20:
        return ord(LOW[code])
    if code == 0x7F:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


# ---- Geometric glyphs -------------------------------------------------------------------------

# Line weights per arm (up, down, left, right): 0 none, 1 light, 3 double, for the box-drawing
# characters of code page 437.
BOX = {
    0x2500: (0, 0, 1, 1), 0x2502: (1, 1, 0, 0), 0x250C: (0, 1, 0, 1), 0x2510: (0, 1, 1, 0),
    0x2514: (1, 0, 0, 1), 0x2518: (1, 0, 1, 0), 0x251C: (1, 1, 0, 1), 0x2524: (1, 1, 1, 0),
    0x252C: (0, 1, 1, 1), 0x2534: (1, 0, 1, 1), 0x253C: (1, 1, 1, 1),
    0x2550: (0, 0, 3, 3), 0x2551: (3, 3, 0, 0), 0x2552: (0, 1, 0, 3), 0x2553: (0, 3, 0, 1),
    0x2554: (0, 3, 0, 3), 0x2555: (0, 1, 3, 0), 0x2556: (0, 3, 1, 0), 0x2557: (0, 3, 3, 0),
    0x2558: (1, 0, 0, 3), 0x2559: (3, 0, 0, 1), 0x255A: (3, 0, 0, 3), 0x255B: (1, 0, 3, 0),
    0x255C: (3, 0, 1, 0), 0x255D: (3, 0, 3, 0), 0x255E: (1, 1, 0, 3), 0x255F: (3, 3, 0, 1),
    0x2560: (3, 3, 0, 3), 0x2561: (1, 1, 3, 0), 0x2562: (3, 3, 1, 0), 0x2563: (3, 3, 3, 0),
    0x2564: (0, 1, 3, 3), 0x2565: (0, 3, 1, 1), 0x2566: (0, 3, 3, 3), 0x2567: (1, 0, 3, 3),
    0x2568: (3, 0, 1, 1), 0x2569: (3, 0, 3, 3), 0x256A: (1, 1, 3, 3), 0x256B: (3, 3, 1, 1),
    0x256C: (3, 3, 3, 3),
}

CX, CY = 3, 7  # the centre pixel of the cell, where light lines run


def box_glyph(up, down, left, right):
    """16 x 8 grid of 0/1 for a box-drawing character (arm weights 0 none, 1 light, 3 double)."""
    g = [[0] * WIDTH for _ in range(HEIGHT)]

    def column(x, y0, y1):
        for y in range(max(y0, 0), min(y1, HEIGHT - 1) + 1):
            g[y][x] = 1

    def row(y, x0, x1):
        for x in range(max(x0, 0), min(x1, WIDTH - 1) + 1):
            g[y][x] = 1

    top, bottom, first, last = 0, HEIGHT - 1, 0, WIDTH - 1
    vertical_double = 3 in (up, down)
    horizontal_double = 3 in (left, right)
    if vertical_double and horizontal_double:
        # Every arm double: each quadrant between two arms gets an inner corner; an arm without
        # a neighbour on one side runs its rail on that side on to the far rail of the crossing.
        for vertical, horizontal, x, y, reach_x, reach_y in (
            (up, right, CX + 1, CY - 1, CX - 1, CY + 1),
            (up, left, CX - 1, CY - 1, CX + 1, CY + 1),
            (down, right, CX + 1, CY + 1, CX - 1, CY - 1),
            (down, left, CX - 1, CY + 1, CX + 1, CY - 1),
        ):
            going_up = y < CY
            going_left = x < CX
            if vertical and horizontal:
                column(x, top, y) if going_up else column(x, y, bottom)
                row(y, first, x) if going_left else row(y, x, last)
            elif vertical:
                column(x, top, reach_y) if going_up else column(x, reach_y, bottom)
            elif horizontal:
                row(y, first, reach_x) if going_left else row(y, reach_x, last)
        return g
    if horizontal_double:
        # Double horizontal rails, light vertical arms: a vertical arm stops at the near rail
        # where the rails pass through, and joins both rails at a corner.
        through = bool(left and right)
        for y in (CY - 1, CY + 1):
            if left:
                row(y, first, CX)
            if right:
                row(y, CX, last)
        if up:
            column(CX, top, CY - 1 if through else CY + 1)
        if down:
            column(CX, CY + 1 if through else CY - 1, bottom)
        return g
    if vertical_double:
        through = bool(up and down)
        for x in (CX - 1, CX + 1):
            if up:
                column(x, top, CY)
            if down:
                column(x, CY, bottom)
        if left:
            row(CY, first, CX - 1 if through else CX + 1)
        if right:
            row(CY, CX + 1 if through else CX - 1, last)
        return g
    if up:
        column(CX, top, CY)
    if down:
        column(CX, CY, bottom)
    if left:
        row(CY, first, CX)
    if right:
        row(CY, CX, last)
    return g


def block_glyph(point):
    """16 x 8 grid for a block element or shade; None for other code points."""
    def fill(test):
        return [[1 if test(x, y) else 0 for x in range(WIDTH)] for y in range(HEIGHT)]

    if point == 0x2588:  # full block
        return fill(lambda x, y: True)
    if point == 0x2580:  # upper half
        return fill(lambda x, y: y < HEIGHT // 2)
    if point == 0x2584:  # lower half
        return fill(lambda x, y: y >= HEIGHT // 2)
    if point == 0x258C:  # left half
        return fill(lambda x, y: x < WIDTH // 2)
    if point == 0x2590:  # right half
        return fill(lambda x, y: x >= WIDTH // 2)
    if point == 0x2591:  # light shade: one pixel of every 2 x 2 square
        return fill(lambda x, y: x % 2 == 0 and y % 2 == 0)
    if point == 0x2592:  # medium shade: a checkerboard
        return fill(lambda x, y: (x + y) % 2 == 0)
    if point == 0x2593:  # dark shade: three pixels of every 2 x 2 square
        return fill(lambda x, y: not (x % 2 == 1 and y % 2 == 1))
    if point == 0x25A0:  # black square
        return fill(lambda x, y: 1 <= x <= 6 and 5 <= y <= 10)
    return None


# ---- Rasterised glyphs ------------------------------------------------------------------------

def pick_size(path):
    """The pixel size whose advance of "M" is closest to the cell width, and its font."""
    best = None
    for size in range(8, 20):
        font = ImageFont.truetype(path, size)
        advance = font.getlength("M")
        score = abs(advance - WIDTH)
        if best is None or score < best[0]:
            best = (score, size, font)
    return best[1], best[2]


def raster_glyph(font, ascent, char):
    image = Image.new("1", (WIDTH, HEIGHT), 0)
    draw = ImageDraw.Draw(image)
    draw.fontmode = "1"  # FreeType's hinted monochrome rendering, no antialiasing
    # Centre the ink horizontally in the cell (glyph advances are a fraction under 8 pixels).
    left, _, right, _ = font.getbbox(char, anchor="ls")
    ink = right - left
    x = (WIDTH - ink) // 2 - left if ink <= WIDTH else -left
    draw.text((x, ascent), char, font=font, fill=1, anchor="ls")
    pixels = image.load()
    return [[1 if pixels[x, y] else 0 for x in range(WIDTH)] for y in range(HEIGHT)]


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    path, output = sys.argv[1], sys.argv[2]
    preview = sys.argv[3] if len(sys.argv) == 4 else None
    size, font = pick_size(path)
    ascent, descent = font.getmetrics()
    # The baseline: as low as the descent allows inside 16 rows, at most 12 rows from the top.
    baseline = min(HEIGHT - descent, 12)
    # Which characters the font has (a missing one would be drawn as the font's "no glyph" box).
    cmap = TTFont(path).getBestCmap()

    glyphs = []
    problems = []
    for code in range(256):
        point = cp437(code)
        if code == 0 or point == 0x20 or code == 0xFF:
            grid = [[0] * WIDTH for _ in range(HEIGHT)]
        elif point in BOX:
            grid = box_glyph(*BOX[point])
        elif block_glyph(point) is not None:
            grid = block_glyph(point)
        else:
            if point not in cmap:
                problems.append(f"0x{code:02X} (U+{point:04X}) is not in the font")
                grid = [[0] * WIDTH for _ in range(HEIGHT)]
            else:
                grid = raster_glyph(font, baseline, chr(point))
            if not any(any(row) for row in grid):
                problems.append(f"0x{code:02X} (U+{point:04X}) is drawn empty")
        glyphs.append(grid)
    if problems:
        raise SystemExit(f"{path}: " + "; ".join(problems))

    if preview:
        sheet = Image.new("L", (16 * WIDTH, 16 * HEIGHT), 0)
        for code, grid in enumerate(glyphs):
            ox, oy = (code % 16) * WIDTH, (code // 16) * HEIGHT
            for y in range(HEIGHT):
                for x in range(WIDTH):
                    if grid[y][x]:
                        sheet.putpixel((ox + x, oy + y), 255)
        sheet.save(preview)

    with open(output, "w") as out:
        out.write("// Generated by tools/vgafont/make_vgafont.py from " + path.split("/")[-1] +
                  f" at {size} pixels.\n//\n")
        out.write(LICENCE_NOTICE)
        out.write('#include "debugtextoverlay.h"\n\nconst uint8_t kVgaFont8x16[256 * 16] = {\n')
        for code, grid in enumerate(glyphs):
            row_bytes = [sum(bit << x for x, bit in enumerate(row)) for row in grid]
            out.write("    " + ", ".join(f"0x{b:02X}" for b in row_bytes) + f", // 0x{code:02X}\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
