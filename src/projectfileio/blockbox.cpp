/*
 * Checks a box against both rasters before the first write, then copies it one x-row at a time, so
 * a refused box leaves the target untouched.
 */
#include "projectfileio/blockbox.h"

#include <cstring>

#include <glm/vector_relational.hpp>

namespace ProjectIO
{
bool BoxFits(const BlockBox& box, glm::ivec3 blockSize, const Raster& target)
{
    const glm::ivec3 zero(0);
    // Subtracting the corner, already known to be non-negative, avoids the overflow that from +
    // size could hit: in a block 32 wide, from 30 leaves 2, so size 4 fails.
    return glm::all(glm::greaterThan(box.size, zero)) && glm::all(glm::greaterThanEqual(box.from, zero)) &&
           glm::all(glm::greaterThanEqual(box.at, zero)) &&
           glm::all(glm::lessThanEqual(box.size, blockSize - box.from)) &&
           glm::all(glm::lessThanEqual(box.size, target.GetSize() - box.at));
}

bool CopyBoxFromBlock(const Raster& block, const BlockBox& box, Raster& target)
{
    if (!block.Valid() || !target.Valid() || block.GetDataType() != target.GetDataType() ||
        !BoxFits(box, block.GetSize(), target))
        return false;
    // Equal data types let one voxel size serve both rasters' offsets.
    const size_t bpv = target.GetBytesPerVoxel(), line = bpv * size_t(box.size.x);
    // memcpy requires that source and target rows share no memory.
    for (int z = 0; z < box.size.z; ++z)
        for (int y = 0; y < box.size.y; ++y)
            std::memcpy(target.GetScanLinePtr(box.at.y + y, box.at.z + z) + size_t(box.at.x) * bpv,
                        block.GetScanLinePtr(box.from.y + y, box.from.z + z) + size_t(box.from.x) * bpv, line);
    return true;
}
} // namespace ProjectIO
