// What meshing needs before any cube is marched: which octree blocks cover the region of
// interest, the one-voxel seam each block takes from its neighbours on +x, +y and +z, the region
// relative to one block, and the GPU classification of a block's voxels into a byte mask or
// 16-bit labels (the dense voxel renderer's "Mask.cs"), ready for MarchMaskBlock or
// MarchLabelBlock (marchingcubes.h).
//
// Boxes are normalised: the whole volume is [0, 1] on each axis. Octree nodes are numbered from
// the root 0; the children of node n are 8n + 1 + k, bit 0 of k selecting the upper half in x,
// bit 1 in y, bit 2 in z. Directions are bit sets over the axes: 0 +x (1), 1 +y (2), 2 +z (4),
// 3 +x+y (3), 4 +x+z (5), 5 +y+z (6), 6 +x+y+z (7).
//
// Threads: the node, seam and region functions are pure and run anywhere; BuildMeshingMask
// needs the GL context (render thread).
#pragma once

#include <array>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "foundation/voxels/raster.h"

namespace SB
{
class Shader;
}
class VolumeTexture;

struct NormalisedBox
{
    glm::vec3 min{0.0f};
    glm::vec3 max{1.0f};
};

// The slab a neighbour gives: its size, and where it goes in the block raster enlarged by one
// voxel on +x, +y and +z (read from the neighbour's corner (0, 0, 0)).
struct SeamRegion
{
    glm::ivec3 size{0};
    glm::ivec3 place{0};
};

// The watertight flags: lower faces x, y, z, then upper faces x, y, z of the region.
using WatertightFlags = std::array<bool, 6>;

struct ContainingNode
{
    NormalisedBox box;
    int node = 0;
    int level = 0;
};

// The deepest node, at most levelLimit levels down, whose box contains roi (inclusive); the root
// for a limit of 0 or less.
ContainingNode FindContainingNode(const NormalisedBox& roi, int levelLimit);
// The box of child k (0 to 7) of box; k outside reports an assertion and gives box.
NormalisedBox GetChildBox(const NormalisedBox& box, int k);
// The node of the same level touching node in direction (0 to 6); -1 for the root, a direction
// outside 0 to 6, or a neighbour outside the volume.
int GetNeighbourNode(int node, int direction);
int NeighbourPX(int node);
int NeighbourPY(int node);
int NeighbourPZ(int node);
int NeighbourPXPY(int node);
int NeighbourPXPZ(int node);
int NeighbourPYPZ(int node);
int NeighbourPXPYPZ(int node);
// The slab of a block of blockSize that the neighbour in direction gives (zero sizes for a
// direction outside 0 to 6).
SeamRegion GetSeamRegion(const glm::ivec3& blockSize, int direction);
// The region relative to a block (lo, hi in 0..1 of the block), with the watertight flags: with
// the setting "watertight" on, a flag is set where the region's face on that side lies within the
// block's extent; off, all flags are false.
NormalisedBox GetBlockRoi(const NormalisedBox& roi, const NormalisedBox& block, float nodeSize,
                          WatertightFlags& flags);

// Classifies the voxels of raster on the GPU and reads the result back into it: in mask mode
// (splitByLabel false) the byte at channel x bytesPerChannel of every voxel becomes non-zero
// exactly for the voxels to mesh (other bytes unchanged, the data type kept); in label mode the
// raster becomes R16 labels (a raster of another type, RHF included, is replaced by an R16
// raster of its size). maskTexture is the dense voxel
// renderer's mask volume; rangeMin and rangeMax bound the voxels per side, exclusively (the voxels
// on a bound are outside, which closes a surface cut there; -1 for an open side). The
// shader is the renderer's mask program, its thresholds already set by the caller. False
// (logged) when the raster or program is not usable.
bool BuildMeshingMask(Raster& raster, SB::Shader* shader, VolumeTexture* maskTexture, const glm::ivec3& rangeMin,
                      const glm::ivec3& rangeMax, const NormalisedBox& roiBox, const NormalisedBox& blockRoi,
                      int channel, int bytesPerChannel, bool splitByLabel, bool segmentationOnly);
