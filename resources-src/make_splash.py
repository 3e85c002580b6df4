#!/usr/bin/python3
"""Draws the start-up picture "SplashScreen.png": the product name, centred on a plain background.

Usage: make_splash.py FONT OUTPUT

FONT is a TrueType file (the build passes DejaVu Sans Bold from Debian's fonts-dejavu-core);
OUTPUT the PNG to write. The build runs this script (cmake/Resources.cmake) and packs the picture
into the resource archive, where the splash screen reads it at start-up.

The picture is an 8-bit RGB PNG (the splash screen takes 8-bit RGB or RGBA only): 480 x 200
pixels, a dark slate background and the name in a light blue-grey, its ink box centred. The same
font file and Pillow give the same bytes on every run.
"""
import sys

from PIL import Image, ImageDraw, ImageFont

WIDTH, HEIGHT = 480, 200
BACKGROUND = (28, 34, 44)
INK = (214, 228, 240)
NAME = "Voxaria"
SIZE = 72  # pixels per em


def main(font_file, output):
    font = ImageFont.truetype(font_file, SIZE, layout_engine=ImageFont.Layout.BASIC)
    picture = Image.new("RGB", (WIDTH, HEIGHT), BACKGROUND)
    draw = ImageDraw.Draw(picture)
    left, top, right, bottom = draw.textbbox((0, 0), NAME, font=font)
    x = (WIDTH - (right - left)) // 2 - left
    y = (HEIGHT - (bottom - top)) // 2 - top
    draw.text((x, y), NAME, font=font, fill=INK)
    picture.save(output, optimize=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
