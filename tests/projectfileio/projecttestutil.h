// Small block-file projects for the project tests: smooth 16-bit blocks whose voxels depend on
// a generation number, the frame and the node, so that every block of every version differs.
#pragma once

#include <cstring>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "foundation/voxels/raster.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/project.h"

namespace ProjectTest
{
constexpr int kSide = 16;
constexpr int kHeight = 2;
constexpr int kNodes = 73; // 1 + 8 + 64

inline Raster MakeBlock(int generation, int frame, int node, int side = kSide)
{
    Raster block = Raster::ConstructEmpty(Raster::R16, glm::ivec3(side));
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
        {
            uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
            for (int x = 0; x < side; ++x)
                row[x] = uint16_t(generation * 7919 + frame * 4099 + node * 131 + x + 2 * y + 3 * z);
        }
    return block;
}

inline bool SameVoxels(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetSize() == b.GetSize() && a.GetDataType() == b.GetDataType() &&
           std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

// Creates directory/name with `frames` frames of generation `generation`, finalised and
// closed.
inline void WriteProject(const boost::filesystem::path& directory, const std::string& name, int generation,
                         int frames = 1)
{
    ProjectIO::Project project = ProjectIO::CreateProject(directory, name);
    project.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kSide), frames, kHeight);
    for (int frame = 0; frame < frames; ++frame)
        for (int node = 0; node < kNodes; ++node)
            project.AddBlock(MakeBlock(generation, frame, node), frame, node, MemoryReservation(), false);
    project.FinilizeConversion();
}

inline boost::filesystem::path BlockFilePath(const boost::filesystem::path& directory,
                                             const std::string& name)
{
    return directory / name / (name + ".vxg");
}

// Queues the block's read (GetBlock with the load flag), waits for the project's reads and
// returns the block the cache then holds: invalid when the read delivered none.
inline Raster LoadBlock(ProjectIO::Project& project, int frame, int node)
{
    Raster block = project.GetBlock(frame, node, true);
    if (block.Valid())
        return block;
    project.Wait();
    return project.GetBlock(frame, node, false);
}
} // namespace ProjectTest
