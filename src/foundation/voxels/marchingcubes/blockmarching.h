// Marching a whole raster block by block on a thread pool.
//
// The raster is cut into blocks as a meshing run cuts a volume into octree blocks: each block
// is copied into a raster of its own that reaches one voxel past it on +x, +y and +z (the seam,
// taken from the raster, zero past its far faces so that surfaces close there), marched with
// MarchMaskBlock or MarchLabelBlock at its global offset, and its results added to the
// accumulator. The caller's thread and up to one task per pool worker take blocks in turn, each
// holding one block copy at a time, so memory for block copies stays bounded by the blocks in
// flight whatever the raster's size. Cubes start at voxel 0, as in a meshing run: a surface
// that touches the raster's low faces stays open there.
//
// The call returns when every block has been added. It works with a pool of any size, including
// none, and from one of the pool's own workers.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/marchingcubes/marchingcubes.h"
#include "foundation/voxels/raster.h"

class TaskManager;

struct BlockMarchingOptions
{
    glm::ivec3 blockSize{64, 64, 64};
    // Block copies alive at once, the caller's included; 0: one per pool worker plus one.
    int maxBlocksInFlight = 0;
    // Non-empty: 16-bit labels meshed with MarchLabelBlock (the accumulator must split by
    // label). Empty: a byte mask at channelByteOffset of each voxel, meshed with MarchMaskBlock.
    std::vector<uint16_t> labels;
    uint32_t channelByteOffset = 0;
};

struct BlockMarchingStats
{
    bool ok = false;           // false when the request was refused (logged)
    int64_t blocks = 0;        // blocks marched
    int64_t failedBlocks = 0;  // blocks that could not be marched (logged)
    uint64_t triangles = 0;    // triangles added to the accumulator
    int peakBlocksInFlight = 0;
};

BlockMarchingStats MarchRasterBlocks(const Raster& raster, MarchingCubesResults& results, TaskManager& pool,
                                     const BlockMarchingOptions& options);
