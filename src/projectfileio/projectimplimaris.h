// A project over an Imaris file (".ims"): the file's resolution levels serve as the octree's
// levels. With R levels the pyramid height is R - 1 and the tree is an octree, or a quadtree
// (z never split) for a single-plane volume. The block size is the level-0 size divided by
// 2^(R-1), rounded up to a multiple of 4 on every axis (z: the whole depth for a quadtree), and
// a block at depth d is read from level R - 1 - d: the block's box is scaled by that level's
// size relative to level 0, clipped to the level and resampled into the block, so levels that
// do not halve every axis (Imaris keeps z while it is small) still fill their blocks.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <glm/vec4.hpp>

#include "foundation/voxels/ireader.h"
#include "projectfileio/projectimplreadonly.h"

class HDF5Reader;

namespace ProjectIO
{
class ProjectImplImaris : public ProjectImplReadOnly
{
public:
    // An unopened implementation, its memory reservation set up.
    static std::shared_ptr<ProjectImplImaris> Create();

    // Opens directory/name.ims and its metadata store "." + name + "_meta" (made when missing).
    // False, with the status PS_INVALID, when the file is not an Imaris file with voxels.
    bool OpenFile(const boost::filesystem::path& directory, const std::string& name);

    bool DoesBlockExist(int, int) override { return true; }
    glm::vec3 GetVoxelSize() override { return m_voxelSize; }

protected:
    Raster ReadNode(int frame, int node) override;

private:
    DataProvider m_source;
    HDF5Reader* m_reader = nullptr;
    glm::vec3 m_voxelSize{1.0f, 1.0f, 1.0f};
    std::vector<glm::ivec3> m_levelSizes; // per Imaris level
    std::map<int, glm::ivec4> m_nodes;    // node -> (cell, depth)
};
} // namespace ProjectIO
