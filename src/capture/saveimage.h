// Image data from captured pictures: resampling to another size and PNG encoding in memory.
// Both use only their arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

#include "foundation/voxels/raster.h"

// A new 2-D raster of r's data type and the given size holding r resampled (stb_image_resize's
// 8-bit resize with its default filters) for R8, RGB8 and RGBA8; all zero for other types and
// for a size with an axis below 1 (then an invalid raster). r must be 2-D (asserts otherwise;
// its first plane is used).
Raster ConvertRasterToImage(Raster r, glm::ivec2 size);

// The PNG file bytes of a 2-D raster, rows from the last to the first (captured pictures are
// stored bottom-up, so the PNG is upright): RGB8 as RGB, RGBA8 as RGBA, RG8 as grey with alpha,
// R16 and RG16 at 16 bits (most significant byte first, as PNG stores them), anything else as
// 8-bit grey of each voxel's first byte. Empty when r is invalid or the encoder fails.
std::vector<uint8_t> SavePNG(Raster r);
