// Shared by the readers of series with one image plane per file (PNG, JPEG): whole-plane
// requests, the file of a plane, and the checks and reports around decoding it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace PlaneSeries
{
// Only a whole plane (offset (0, 0, z), size (width, height, 1)) is read, by readPlane(z);
// any other request reports refusal under the reader's source path and gives an empty
// raster, as does a lack of memory.
Raster ReadBlock(const char* source, const char* refusal, glm::ivec3 offset, glm::ivec3 size, uint32_t width,
                 uint32_t height, const std::function<Raster(int)>& readPlane);

// Plane z of the series, from file z mod the file count: decode(path) decodes the file into
// the caller's plane description (false when it cannot), matches() tells whether that has
// the first file's layout and copy(raster) copies it into a raster of the given type and size
// (width, height, 1). A failure is reported, naming the kind of file, and gives an empty
// raster.
Raster ReadPlane(const char* source, const char* kind, const std::vector<std::string>& files, int z,
                 Raster::DataType type, uint32_t width, uint32_t height,
                 const std::function<bool(const std::string&)>& decode, const std::function<bool()>& matches,
                 const std::function<void(Raster&)>& copy);
} // namespace PlaneSeries
