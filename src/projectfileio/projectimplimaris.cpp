/*
 * Presents an Imaris file as a read-only block tree whose nodes are cut out of the file's
 * resolution levels on demand. OpenFile checks the file, derives tree height, branching, block
 * size and the node table from it, and marks the project valid as its last step. ReadNode depends
 * on that state: it finds the node's cell and depth in the table, turns them into a box of one
 * level and reads the box through m_reader.
 */
#include "projectfileio/projectimplimaris.h"

#include <algorithm>
#include <cmath>

#include "foundation/voxels/hdf5reader.h"
#include "logging.h"
#include "projectfileio/projecthelpers.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
// Limits the tree height to 7; finer counting stops there and further levels of the file are
// ignored. The node table has an entry per node, so a level more makes it up to eight times
// larger.
constexpr int kMaxLevels = 8;

// Smallest multiple of 4 not below a positive value: 1 gives 4, 8 stays 8, 125 gives 128.
int RoundUp4(int64_t value)
{
    return int((value + 3) / 4 * 4);
}
} // namespace

std::shared_ptr<ProjectImplImaris> ProjectImplImaris::Create()
{
    return MakeShared<ProjectImplImaris>();
}

bool ProjectImplImaris::OpenFile(const fs::path& directory, const std::string& name)
{
    m_status = PS_INVALID;
    m_path = directory / (name + ".ims");
    auto reader = std::make_shared<HDF5Reader>();
    reader->OpenFile(m_path.string());
    const glm::ivec3 size = reader->GetSize();
    const int levels = std::min(reader->GetResolutionLayersCount(), kMaxLevels);
    const Raster::DataType type =
        DataTypeAndChannelToRasterType(reader->GetDataType(), reader->GetChannelsCount());
    // A negative raster type marks a data type and channel count that no raster can hold.
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || levels < 1 || reader->GetFrameCount() < 1 ||
        int(type) < 0)
    {
        Print(PRINT_ERROR, "%s is not an Imaris file with voxels.", m_path.string().c_str());
        return false;
    }
    // ReadNode indexes these sizes by level, so one level without a dataset fails the whole
    // opening instead of leaving a gap.
    m_levelSizes.clear();
    for (int level = 0; level < levels; ++level)
    {
        const glm::ivec3 dims = reader->GetLevelSize(level);
        if (dims.x <= 0 || dims.y <= 0 || dims.z <= 0)
        {
            Print(PRINT_ERROR, "%s: resolution level %d has no dataset.", m_path.string().c_str(), level);
            return false;
        }
        m_levelSizes.push_back(dims);
    }

    m_height = levels - 1;
    m_treeK = size.z == 1 ? 4 : 8;
    const int64_t scale = int64_t(1) << m_height;
    // Rounding up twice lets the finest blocks cover the whole volume. With x = 1000 and 4 levels,
    // scale is 8, 1007 / 8 gives 125, rounded to 128, and 8 blocks of 128 reach 1024.
    m_blockSize = glm::ivec3(RoundUp4((size.x + scale - 1) / scale), RoundUp4((size.y + scale - 1) / scale),
                             RoundUp4((size.z + scale - 1) / scale));
    if (m_treeK == 4)
        m_blockSize.z = RoundUp4(size.z);
    m_frames = reader->GetFrameCount();
    m_dataType = reader->GetDataType();
    m_channels = reader->GetChannelsCount();
    m_voxelSize = reader->GetVoxelDimensions();
    m_nodes.clear();
    // Node 0 is the root at cell (0, 0, 0). Node 2 is its child 1, so its entry is (1, 0, 0) with
    // depth 1.
    FillTable(m_treeK, m_nodes, 0, 0, glm::ivec3(0), int(NodesPerFrame()));
    // This pointer owns nothing, and the local shared pointer ends with this method, so the reader
    // has to be kept alive through m_source for as long as ReadNode may run.
    m_reader = reader.get();
    m_source = DataProvider(reader);

    if (!OpenStore(directory, name))
        return false;
    m_db.Put<glm::vec3>("voxelSize", m_voxelSize);
    // Without a unit in the file, no write happens and an entry already in the store stays.
    if (!reader->GetUnits().empty())
        m_db.Put<std::string>("voxelUnit", reader->GetUnits());
    m_status = PS_VALID;
    return true;
}

// An unknown node or a failed read gives an empty raster, while a block outside the volume is a
// valid result filled with zeros.
Raster ProjectImplImaris::ReadNode(int frame, int node)
{
    auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return Raster();
    const glm::ivec3 cell(it->second);
    const int depth = it->second.w;
    // The root, at depth 0, reads the coarsest level and the deepest nodes read level 0.
    const int level = m_height - depth;
    const glm::ivec3 level0 = m_levelSizes[0];
    const glm::ivec3 dims = m_levelSizes[size_t(level)];
    // The block's box in level-0 voxels, and how many voxels of the read level one block voxel spans.
    const float span = float(int64_t(1) << (m_height - depth));
    Raster block =
        Raster::ConstructEmpty(DataTypeAndChannelToRasterType(m_dataType, m_channels), m_blockSize);
    glm::ivec3 readOffset, readSize, placeAt, placeSize;
    for (int a = 0; a < 3; ++a)
    {
        const bool whole = a == 2 && m_treeK == 4; // a quadtree block spans the whole depth
        // Voxels of the read level per block voxel. At span 4, an axis shrunk from 1000 to 250
        // gives 1, and an axis kept at 100 gives 4.
        const float step =
            whole ? float(dims[a]) / float(level0[a]) : span * float(dims[a]) / float(level0[a]);
        const float start = whole ? 0.0f : float(cell[a]) * float(m_blockSize[a]) * step;
        const float end = start + float(m_blockSize[a]) * step;
        // Floor and ceil widen the box to whole voxels, and the level's size clips it. Cell 1 of
        // 128-voxel blocks at step 1 spans 128 to 256; in a level of 250 voxels, 122 are read.
        readOffset[a] = int(std::floor(std::max(start, 0.0f)));
        const int readEnd = int(std::ceil(std::min(end, float(dims[a]))));
        readSize[a] = readEnd - readOffset[a];
        if (readSize[a] <= 0)
            return block; // the block lies past the volume: zeros
        // Converts the clipped box back to block voxels, so the part past the volume stays zero.
        // In the example above, the 122 voxels land at 0 to 122 of 128.
        placeAt[a] = std::clamp(int(std::lround((float(readOffset[a]) - start) / step)), 0, m_blockSize[a]);
        const int placeEnd = std::clamp(int(std::lround((float(readEnd) - start) / step)), 0, m_blockSize[a]);
        placeSize[a] = placeEnd - placeAt[a];
        if (placeSize[a] <= 0)
            return block;
    }
    const Raster read = m_reader->ReadBlock(readOffset, readSize, frame, level);
    if (!read.Valid() || read.GetDataType() != block.GetDataType() || read.GetSize() != readSize)
    {
        Print(PRINT_ERROR, "Imaris block %d of frame %d could not be read from %s.", node, frame,
              m_path.string().c_str());
        return Raster();
    }
    // Sizes differ when the step is not 1: at step 4, 64 voxels are resampled into 16.
    if (read.GetSize() == placeSize)
        block.Place(read, placeAt);
    else
        block.PlaceResized(read, placeAt, placeSize);
    return block;
}
} // namespace ProjectIO
