// Sources for conversion tests: volumes whose voxels are a formula of their position, read
// through the reader interface either box by box or (like TIFF files) only plane by plane.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>

#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/ireader.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/datatypes.h"
#include "projectfileio/octreebuilder.h"
#include "projectfileio/project.h"

namespace ConversionTest
{
// The voxel component at (x, y, z) of channel c and frame f, before it is cut to the type.
// python: ((x * 7 + y * 13 + z * 31 + c * 1000 + f * 5000 + (x * y) % 97) & 0xFFFF) plus 20000
// inside the sphere of radius 12 around (40, 50, 20).
inline uint32_t Formula(int x, int y, int z, int c, int f)
{
    uint32_t v = uint32_t(x * 7 + y * 13 + z * 31 + c * 1000 + f * 5000 + (x * y) % 97) & 0xFFFF;
    const int dx = x - 40, dy = y - 50, dz = z - 20;
    if (dx * dx + dy * dy + dz * dz <= 144)
        v += 20000;
    return v;
}

class SyntheticReader : public IReader
{
public:
    // Frame f of the reader holds frame f + frameBase of the formula.
    SyntheticReader(glm::ivec3 size, ProjectIO::DataType type, ProjectIO::Channels channels, int frames,
                    bool arbitraryReads, int frameBase = 0)
        : m_size(size), m_type(type), m_channels(channels), m_frames(frames), m_arbitrary(arbitraryReads),
          m_frameBase(frameBase)
    {
    }

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        ++m_reads;
        if (!m_arbitrary &&
            (offset.x != 0 || offset.y != 0 || size.x != m_size.x || size.y != m_size.y || size.z != 1))
            return Raster();
        Raster r =
            Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_type, m_channels), size);
        const int channels = int(m_channels);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint8_t* row = r.GetScanLinePtr(y, z);
                for (int x = 0; x < size.x; ++x)
                    for (int c = 0; c < channels; ++c)
                    {
                        const uint32_t v =
                            Formula(offset.x + x, offset.y + y, offset.z + z, c, frame + m_frameBase);
                        const size_t i = size_t(x) * channels + c;
                        switch (m_type)
                        {
                        case ProjectIO::UINT8:
                            row[i] = uint8_t(v);
                            break;
                        case ProjectIO::UINT16:
                            reinterpret_cast<uint16_t*>(row)[i] = uint16_t(v);
                            break;
                        case ProjectIO::UINT32:
                            reinterpret_cast<uint32_t*>(row)[i] = v * 65537u;
                            break;
                        case ProjectIO::FLOAT:
                            reinterpret_cast<float*>(row)[i] = float(v % 4096) / 16.0f;
                            break;
                        // Half floats from 1 to 2: exponent 15, the formula in the mantissa.
                        case ProjectIO::HALF_FLOAT:
                            reinterpret_cast<uint16_t*>(row)[i] = uint16_t(0x3C00 | (v & 0x3FF));
                            break;
                        }
                    }
            }
        return r;
    }
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frames; }
    ProjectIO::DataType GetDataType() const override { return m_type; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return m_arbitrary; }
    glm::vec3 GetVoxelDimensions() override { return glm::vec3(0.5f, 0.25f, 2.0f); }

    int Reads() const { return m_reads.load(); }

private:
    glm::ivec3 m_size;
    ProjectIO::DataType m_type;
    ProjectIO::Channels m_channels;
    int m_frames;
    bool m_arbitrary;
    int m_frameBase;
    std::atomic<int> m_reads{0};
};

inline DataProvider MakeSource(glm::ivec3 size, ProjectIO::DataType type, ProjectIO::Channels channels,
                               int frames, bool arbitraryReads, int frameBase = 0)
{
    return DataProvider(
        std::make_shared<SyntheticReader>(size, type, channels, frames, arbitraryReads, frameBase));
}

// Converts a synthetic single-channel 8-bit volume of the given size into folder/name/name.vxg
// (the folder is created) and returns that path; a conversion that does not finish fails the test.
inline std::string ConvertSynthetic(const std::filesystem::path& folder, const std::string& name, glm::ivec3 size)
{
    std::filesystem::create_directories(folder);
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder.string(), name);
        ConversionDriver driver;
        driver.SetInput(MakeSource(size, ProjectIO::UINT8, ProjectIO::SingleChannel, 1, true));
        driver.SetOutput(project);
        driver.Start();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE) << folder / name;
    }
    return (folder / name / (name + ".vxg")).string();
}

// Runs a Python script of the source tree (path relative to it) with Debian's python3; output
// receives what it printed on both streams.
inline int RunScript(const std::string& relative, const std::vector<std::string>& args, std::string* output)
{
    std::string command =
        std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(TestUtil::SourceDir() + "/" + relative);
    for (const std::string& a : args)
        command += " " + TestUtil::ShellQuote(a);
    return TestUtil::RunCommand(command + " 2>&1", output);
}

// FNV-1a over the voxel bytes: the digest by which blocks are compared.
inline uint64_t Digest(const Raster& block)
{
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < block.GetDataSize(); ++i)
        hash = (hash ^ block.GetData()[i]) * 1099511628211ull;
    return hash;
}

inline bool SameBytes(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

// Reads every block of a frame of the project and checks the levels: a leaf holds the source
// (zeros past its end), every parent its children's halves in their octants (tolerance 0), and
// blocks wholly outside the volume hold zeros. Returns the blocks that hold voxels, by node.
inline std::map<int64_t, Raster> CheckFrame(ProjectIO::Project& project, int frame, glm::ivec3 volume,
                                            DataProvider source, int sourceFrame)
{
    ProjectIO::BlockPlan plan{volume, project.GetBlockSize(), project.GetPyramidHeight()};
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(project.GetDataType(), project.GetChannelCount());
    const Raster zeros = Raster::ConstructEmpty(type, plan.blockSize);
    std::map<int64_t, Raster> blocks;
    // Deepest level first, so that parents find their children.
    for (int level = plan.pyramidHeight; level >= 0; --level)
    {
        const int side = 1 << level;
        for (int z = 0; z < side; ++z)
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                {
                    const glm::ivec3 cell(x, y, z);
                    const int64_t node = ProjectIO::NodeOfCell(cell, level);
                    const Raster stored =
                        project.GetBlockSynchronous(frame, int(node), MemoryReservation(), false);
                    const glm::ivec3 grid = plan.GridAt(level);
                    if (!(x < grid.x && y < grid.y && z < grid.z))
                    {
                        EXPECT_TRUE(SameBytes(stored, zeros)) << "frame " << frame << " node " << node;
                        continue;
                    }
                    Raster expected = Raster::ConstructEmpty(type, plan.blockSize);
                    if (level == plan.pyramidHeight)
                    {
                        const glm::ivec3 origin = cell * plan.blockSize;
                        const glm::ivec3 box(std::min(plan.blockSize.x, volume.x - origin.x),
                                             std::min(plan.blockSize.y, volume.y - origin.y),
                                             std::min(plan.blockSize.z, volume.z - origin.z));
                        expected.Place(source.ReadBlock(origin, box, sourceFrame), glm::ivec3(0));
                    }
                    else
                        for (int i = 0; i < 8; ++i)
                        {
                            auto child = blocks.find(8 * node + 1 + i);
                            if (child != blocks.end())
                                expected.Place(ProjectIO::DownSampleBlock(child->second),
                                               Raster::GetMask(i) * (plan.blockSize / 2));
                        }
                    EXPECT_TRUE(SameBytes(stored, expected)) << "frame " << frame << " node " << node;
                    blocks[node] = stored;
                }
    }
    return blocks;
}
} // namespace ConversionTest
