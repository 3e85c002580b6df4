// Boxes of blocks copied into a raster, as a region of a project is put together from the
// blocks that cover it: row by row straight from the block, with no cropped copy of the block
// on its way.
//
// Threads: the functions only read their inputs and write the target's voxels of the box; copies
// of boxes that do not overlap may run at once on one target.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace ProjectIO
{
// One box of a block to copy: the block's node, the box's lowest corner in the block, its size,
// and where its lowest corner goes in the target.
struct BlockBox
{
    int node = 0;
    glm::ivec3 from{0};
    glm::ivec3 size{0};
    glm::ivec3 at{0};
};

// Whether the box is not empty, lies inside a block of blockSize and, at `at`, inside the
// target.
bool BoxFits(const BlockBox& box, glm::ivec3 blockSize, const Raster& target);

// Copies the box from a whole decoded block (of the target's type); false, copying nothing, when
// the block's type, size or buffer does not fit the box or the target.
bool CopyBoxFromBlock(const Raster& block, const BlockBox& box, Raster& target);
} // namespace ProjectIO
