// Checks of the pictures that tool scenes draw on the controller's 150 x 75 display: the picture
// read back from GL is written as a PNG, and Pillow measures both its ink (numpy over the PNG)
// and the box that ImageDraw.textbbox gives for the same text, font file and pixel size at the
// same baseline position, so that the placement and size of the drawn text are checked against
// a renderer nobody here wrote.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/picturetestutil.h"
#include "common/testutil.h"

namespace TestUtil
{
struct InkBoxes
{
    // left, top, right, bottom in pixels from the top-left corner; right and bottom exclusive.
    int ink[4] = {-1, -1, -1, -1};
    int pillow[4] = {-1, -1, -1, -1};
    std::string output;
};

// The script: PNG path, font file, pixel size, baseline x and y, text, ink threshold.
inline const char* const kInkBoxScript = R"PY(
import json, sys
import numpy as np
from PIL import Image, ImageDraw, ImageFont
png, font_file, size, x, y, text, threshold = sys.argv[1:8]
pixels = np.asarray(Image.open(png).convert("RGB")).astype(int)
ink = pixels.max(axis=2) > int(threshold)
rows = np.nonzero(ink.any(axis=1))[0]
cols = np.nonzero(ink.any(axis=0))[0]
box = [-1, -1, -1, -1] if rows.size == 0 else [int(cols[0]), int(rows[0]), int(cols[-1]) + 1, int(rows[-1]) + 1]
font = ImageFont.truetype(font_file, int(size), layout_engine=ImageFont.Layout.BASIC)
canvas = ImageDraw.Draw(Image.new("L", (1, 1)))
reference = canvas.textbbox((float(x), float(y)), text, font=font, anchor="ls")
print(json.dumps({"ink": box, "pillow": [int(round(v)) for v in reference]}))
)PY";

// Writes the picture (RGBA, rows bottom to top as GL reads them) to folder/name.png and measures
// it; text is the plain text drawn (no markup) at baseline (x, y) in font file at size pixels.
inline InkBoxes MeasureDisplayText(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<uint8_t>& rgbaBottomUp, int width, int height,
                                   const std::string& text, const std::string& fontFile, int size, int x, int y,
                                   int threshold = 8)
{
    InkBoxes boxes;
    const std::filesystem::path png = folder / (name + ".png");
    EXPECT_TRUE(SavePicture(png, rgbaBottomUp, width, height)) << png;
    const int status = RunPython(kInkBoxScript,
                                 {png.string(), fontFile, std::to_string(size), std::to_string(x), std::to_string(y),
                                  text, std::to_string(threshold)},
                                 &boxes.output);
    EXPECT_EQ(status, 0) << boxes.output;
    std::sscanf(boxes.output.c_str(), "{\"ink\": [%d, %d, %d, %d], \"pillow\": [%d, %d, %d, %d]}", &boxes.ink[0],
                &boxes.ink[1], &boxes.ink[2], &boxes.ink[3], &boxes.pillow[0], &boxes.pillow[1], &boxes.pillow[2],
                &boxes.pillow[3]);
    return boxes;
}
} // namespace TestUtil
