// Reading an arbitrary box of one time point of a project at one level of detail as a single
// Raster, assembled from the blocks that cover it. Coordinates are voxels of the requested level;
// level 0 is the root block, and at level L the volume spans 2^L blocks along each subdivided axis
// (z is not subdivided in a quadtree project, tree arity 4). Nodes are numbered breadth-first from
// the root: the nodes of level L start at (K^L - 1) / (K - 1), K the arity; within a level the path
// index is built from the top down, at each level l (from L - 1 to 0) the child digit x-bit + 2
// y-bit (+ 4 z-bit for K = 8) weighted by K^l.
//
// Blocks are read either synchronously (ProjectIO::Project::CopyBlockBoxes: the project's
// synchronous reads, a block file reading several blocks at once and keeping them in its cache,
// as its synchronous read does by default) or through the project's cache: every block is asked
// for with the load flag first, then each is polled until the background read has delivered it.
// Each block's part of the region is copied from the block straight into the region. A block
// that the project does not have, or that does not arrive within the block wait, counts as empty
// (its voxels stay zero), so that a missing block or a closed project never hangs the caller.
// Regions that start below 0 are clipped: the part below the volume stays zero.
//
// Threads: any but the project's own read queue (the asynchronous form waits for it); the reads
// go through the project's own locking.
#pragma once

#include <chrono>

#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"

// One fetched block and its lowest corner in voxels of its level.
struct PositionedBlock
{
    Raster raster;
    glm::vec3 origin{0.0f};
};

namespace ProjectRegionReader
{
// How long an asynchronous fetch waits for one block before it counts as empty (30 s unless set;
// for hosts and tests).
void SetBlockWait(std::chrono::milliseconds wait);
std::chrono::milliseconds GetBlockWait();
} // namespace ProjectRegionReader

// The box [pos, pos + size) of time point frame at level, in the project's raster type, of size
// `size` truncated to integers. Parts outside the volume and blocks that give nothing stay zero.
// An empty raster (logged) for a size with an axis below 1, a level outside 0 to the pyramid
// height, or a project without a raster type.
Raster ReadProjectRegion(ProjectIO::Project project, int frame, int level, const glm::vec3& pos, const glm::vec3& size,
                         bool synchronous);
// The block of level that contains point, with its origin (an invalid raster when the point lies
// outside the volume or the block could not be read).
PositionedBlock FetchBlockAtPoint(ProjectIO::Project project, int frame, int level, const glm::vec3& point,
                                  bool synchronous);
// The origin of the block with path index path within level.
glm::vec3 GetBlockOrigin(ProjectIO::Project project, int level, int path);
// The breadth-first node number of the block of level that contains point; -1 outside the volume.
int GetNodeAtPoint(const ProjectIO::Project& project, int level, const glm::vec3& point, int* path = nullptr);
