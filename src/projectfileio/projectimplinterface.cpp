/*
 * Holds the default behaviour that a project implementation inherits unless it overrides it: an
 * unconditional block request, metadata lookup, the extent of the project and box copying one
 * block at a time.
 */
#include "projectfileio/projectimplinterface.h"

#include "misc/checkedsize.h"

namespace ProjectIO
{
Raster ProjectImplInterface::GetBlock(int frame, int node, bool load)
{
    return GetBlock(frame, node, load, [] { return true; });
}

glm::vec3 ProjectImplInterface::GetVoxelSize()
{
    return m_db.Get<glm::vec3>("voxelSize", glm::vec3(1.0f));
}

glm::vec3 ProjectImplInterface::GetProjectDimensions(glm::vec3 voxelSize) const
{
    const int height = GetPyramidHeight();
    // A height outside 0 to 30 gives zero dimensions instead of an invalid shift. Height 3, block
    // size 128 and voxel size 0.5 give 8 * 128 * 0.5 = 512.
    const float scale = height >= 0 && height < 31 ? float(1u << height) : 0.0f;
    return scale * glm::vec3(GetBlockSize()) * voxelSize;
}

std::vector<bool> ProjectImplInterface::CopyBlockBoxes(int frame, const std::vector<BlockBox>& boxes, Raster& target)
{
    std::vector<bool> copied(boxes.size(), false);
    const glm::ivec3 size = GetBlockSize();
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        // Checked before any memory is reserved or a block read; the skipped box keeps its false
        // entry.
        if (!BoxFits(boxes[i], size, target))
            continue;
        // Saturation keeps an overflowing product at the maximum, where wrapping could reserve far
        // too little.
        const uint64_t bytes = SB::SaturatingProduct({uint64_t(target.GetBytesPerVoxel()), uint64_t(size.x),
                                                      uint64_t(size.y), uint64_t(size.z), 2});
        MemoryReservation reservation = GetReserver().Reserve(size_t(bytes));
        const Raster block = GetBlockSynchronous(frame, boxes[i].node, reservation, true);
        copied[i] = CopyBoxFromBlock(block, boxes[i], target);
    }
    return copied;
}
} // namespace ProjectIO
