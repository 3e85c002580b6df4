// Image data from captured pictures: resampling to another size, PNG encoding in memory and
// PNG files. All use only their arguments and may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

// A new 2-D raster of r's data type and the given size holding r resampled (stb_image_resize's
// 8-bit resize with its default filters) for R8, RGB8 and RGBA8; all zero for other types and
// for a size with an axis below 1 (then an invalid raster). r must be 2-D (asserts otherwise;
// its first plane is used).
Raster ConvertRasterToImage(Raster r, glm::ivec2 size);

// The PNG file bytes of a 2-D raster, rows from the last to the first (captured pictures are
// stored bottom-up, so the PNG is upright): RGB8 as RGB, RGBA8 as RGBA, RG8 as grey with alpha,
// R16, RG16, RGB16 and RGBA16 at 16 bits (most significant byte first, as PNG stores them), anything else as
// 8-bit grey of each voxel's first byte. Empty when r is invalid or the encoder fails.
std::vector<uint8_t> SavePNG(Raster r);

// Writes the 2-D raster as a PNG file (SavePNG's encoding) to path at location, through
// path + ".tmp" renamed over path, so a failed write leaves no partial picture. With async the
// work runs as a priority task on the shared thread pool and the result only says it was
// queued; otherwise it runs at once and the result says whether the file was written. Asserts
// "r.GetSize().z == 1" for a raster that is not 2-D (and writes nothing).
bool SaveImageAsync(Raster image, const std::string& path, SB::Location::Type location, bool async);
