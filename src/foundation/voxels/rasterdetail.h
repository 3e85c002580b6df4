// Shared between the raster sources: the assertion site macro and buffer allocation.
#pragma once

#include <cstdint>
#include <memory>

#include "sbframework/sbassert.h"

// Raster reports carry the raster's source path.
#define RASTER_ASSERT(condition, ...) VXASSERT_AT("foundation/voxels/raster", __LINE__, condition, __VA_ARGS__)

namespace RasterDetail
{
// A zero-filled heap buffer of length bytes (null for 0); throws std::bad_alloc when the
// memory is not there.
std::shared_ptr<uint8_t> AllocateZeroed(uint64_t length);
// The same without zero-filling, for buffers that are overwritten whole at once.
std::shared_ptr<uint8_t> AllocateUninitialised(uint64_t length);
} // namespace RasterDetail
