// Open-time estimates of a project: the sum of all gray levels of each channel at full
// resolution, taken once from the coarsest block and kept in the project's metadata store
// under the raw keys "estimatedGrayLevelCh1" to "estimatedGrayLevelCh4" (unsigned 64-bit),
// where ProjectIO::Project::GetTotalGrayLevelEstimate reads them.
//
// Main-loop thread; the one block read is bounded (a cached block, else one synchronous read).
#pragma once

#include <array>
#include <cstdint>

#include "foundation/voxels/raster.h"
#include "projectfileio/project.h"

namespace GrayEstimate
{
// Per-channel sums of the voxel values of a block (channels past the raster's count stay 0),
// by component type: unsigned 8, 16 and 32-bit values as they are; 32-bit floats truncated
// toward zero, negative and NaN values counting 0 and large ones saturating. Half floats and
// unknown types contribute nothing; that is logged once per call ("Cannot compute average gray
// values for half float data." / "... for unknown data type.", located in
// projects/voxelproject/voxelproject). False when the raster is invalid or its type does not
// hold the project's component type and channel count.
bool SumBlock(const Raster& block, ProjectIO::DataType type, ProjectIO::Channels channels,
              std::array<uint64_t, 4>& sums);

// value x arity^height, saturating at the largest unsigned 64-bit value; height >= 0.
uint64_t ScaleToFullResolution(uint64_t value, int arity, int height);

// Estimates and stores the sums of the project when the store does not hold them yet: nothing
// for a project with block size (0, 0, 0) or with "estimatedGrayLevelCh1" already stored. The
// root block of frame 0 is taken from the cache or read once; a block that cannot be had is
// logged and nothing is stored. Each sum is scaled by the tree arity (8, or 4 for quadtree
// projects, whose levels halve x and y only) to the power of the pyramid height. Returns true
// when the sums were stored.
bool EstimateAndStore(ProjectIO::Project& project);
} // namespace GrayEstimate
