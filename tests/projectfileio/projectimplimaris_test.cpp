#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/hdf5reader.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/projectimplimaris.h"
#include "projecttestutil.h"

using namespace ProjectIO;

namespace
{
// dir/name.ims from the fixture script; arguments X Y Z LEVELS CHANNELS DTYPE FRAMES [halve_z].
void MakeIms(const TestUtil::TempDir& dir, const std::string& name, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"ims", (dir / (name + ".ims")).string()});
    std::string output;
    ASSERT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py", arguments, &output), 0)
        << output;
}

Project OpenIms(const TestUtil::TempDir& dir, const std::string& name)
{
    auto impl = ProjectImplImaris::Create();
    impl->OpenFile(dir.Str(), name);
    return Project(impl);
}

// Component c of voxel (x, y, z) of a two-channel 16-bit block.
uint16_t At(const Raster& r, int x, int y, int z, int c)
{
    return reinterpret_cast<const uint16_t*>(r.GetScanLinePtr(y, z))[2 * x + c];
}
} // namespace

// Three levels that halve every axis: each block of depth d holds its box of level 2 - d exactly.
TEST(ProjectImplImaris, BlocksMatchTheDatasets)
{
    TestUtil::TempDir dir;
    MakeIms(dir, "cells", {"64", "48", "16", "3", "2", "uint16", "2"});
    Project project = OpenIms(dir, "cells");
    ASSERT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetTreeK(), 8);
    EXPECT_EQ(project.GetPyramidHeight(), 2);
    EXPECT_EQ(project.GetBlockSize(), glm::ivec3(16, 12, 4));
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(project.GetDataType(), UINT16);
    EXPECT_EQ(project.GetChannelCount(), TwoChannels);
    EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 1.0f, 1.5f));
    EXPECT_EQ(project.GetVoxelUnit(), "\xCE\xBCm");
    EXPECT_EQ(project.GetProjectHash(), "");
    EXPECT_TRUE(project.DoesBlockExist(0, 5));
    // Read-only: nothing is added, nothing read synchronously.
    EXPECT_FALSE(project.AddBlock(Raster::ConstructEmpty(Raster::RG16, {16, 12, 4}), 0, 0,
                                  MemoryReservation(), false));
    EXPECT_FALSE(project.GetBlockSynchronous(0, 0, MemoryReservation(), false).Valid());

    for (int frame : {0, 1})
        for (int node = 0; node < 73; ++node)
        {
            int depth = 0;
            const glm::ivec3 cell = CellOfNode(node, depth);
            const Raster block = ProjectTest::LoadBlock(project, frame, node);
            ASSERT_TRUE(block.Valid()) << frame << " " << node;
            ASSERT_EQ(block.GetSize(), glm::ivec3(16, 12, 4));
            bool same = true;
            for (int z = 0; z < 4 && same; ++z)
                for (int y = 0; y < 12 && same; ++y)
                    for (int x = 0; x < 16 && same; ++x)
                        for (int c = 0; c < 2; ++c)
                        {
                            const glm::ivec3 p = cell * glm::ivec3(16, 12, 4) + glm::ivec3(x, y, z);
                            same = same && At(block, x, y, z, c) ==
                                               uint16_t(ConversionTest::Formula(p.x, p.y, p.z, c, frame) +
                                                        3 * (2 - depth));
                        }
            EXPECT_TRUE(same) << "frame " << frame << " node " << node;
        }
    EXPECT_FALSE(project.GetBlock(2, 0, true).Valid()); // past the last frame
}

// Levels that keep z, and a single plane (a quadtree): blocks are resampled from what the level
// holds, and the project can be converted into a block file that keeps the unit.
TEST(ProjectImplImaris, LevelsThatKeepZAndPlanes)
{
    TestUtil::TempDir dir;
    MakeIms(dir, "deep", {"32", "32", "4", "2", "1", "uint16", "1", "0"});
    Project deep = OpenIms(dir, "deep");
    ASSERT_EQ(deep.GetStatus(), PS_VALID);
    EXPECT_EQ(deep.GetBlockSize(), glm::ivec3(16, 16, 4));
    // The root reads level 1 (16 x 16 x 4: z kept), whose 4 planes span 8 root planes: planes
    // 1 and 3 (nearest to the centres of root planes 0 and 1) fill root planes 0 and 1.
    const Raster root = ProjectTest::LoadBlock(deep, 0, 0);
    ASSERT_TRUE(root.Valid());
    auto value = [](const Raster& r, int x, int y, int z)
    { return reinterpret_cast<const uint16_t*>(r.GetScanLinePtr(y, z))[x]; };
    EXPECT_EQ(value(root, 5, 6, 0), uint16_t(ConversionTest::Formula(5, 6, 1, 0, 0) + 3));
    EXPECT_EQ(value(root, 5, 6, 1), uint16_t(ConversionTest::Formula(5, 6, 3, 0, 0) + 3));
    EXPECT_EQ(value(root, 5, 6, 2), 0);

    MakeIms(dir, "flat", {"40", "40", "1", "2", "1", "uint16", "1"});
    Project flat = OpenIms(dir, "flat");
    ASSERT_EQ(flat.GetStatus(), PS_VALID);
    EXPECT_EQ(flat.GetTreeK(), 4);
    EXPECT_EQ(flat.GetBlockSize(), glm::ivec3(20, 20, 4));
    const Raster corner = ProjectTest::LoadBlock(flat, 0, 4); // child 3: x and y upper
    ASSERT_TRUE(corner.Valid());
    EXPECT_EQ(value(corner, 2, 3, 0), uint16_t(ConversionTest::Formula(22, 23, 0, 0, 0)));
    EXPECT_EQ(value(corner, 2, 3, 1), 0);

    // Converting the file itself: the reader's unit reaches the block-file project.
    auto reader = std::make_shared<HDF5Reader>();
    reader->OpenFile((dir / "deep.ims").string());
    ConversionDriver driver;
    driver.SetInput(DataProvider(reader));
    Project converted = CreateProject(dir.Str(), "converted");
    driver.SetOutput(converted);
    driver.Start();
    EXPECT_EQ(converted.GetVoxelUnit(), "\xCE\xBCm");
    EXPECT_EQ(converted.GetStatus(), PS_CONVERSION_DONE);
}

// OpenProject opens an Imaris file (by its path or its folder) through the Imaris
// implementation, and shares it while a handle lives.
TEST(ProjectImplImaris, OpenedThroughOpenProject)
{
    TestUtil::TempDir dir;
    MakeIms(dir, "cells", {"64", "48", "16", "3", "2", "uint16", "1"});
    std::weak_ptr<ProjectImplInterface> first;
    {
        Project project = OpenProject((dir / "cells.ims").string());
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        EXPECT_NE(std::dynamic_pointer_cast<ProjectImplImaris>(project.GetImpl()), nullptr);
        EXPECT_EQ(project.GetBlockSize(), glm::ivec3(16, 12, 4));
        Project again = OpenProject(dir.Str());
        EXPECT_EQ(again.GetImpl(), project.GetImpl());
        first = project.GetImpl();
        const Raster block = ProjectTest::LoadBlock(again, 0, 9); // depth 2: level 0 itself
        ASSERT_TRUE(block.Valid());
        int depth = 0;
        const glm::ivec3 origin = CellOfNode(9, depth) * glm::ivec3(16, 12, 4);
        ASSERT_EQ(depth, 2);
        EXPECT_EQ(At(block, 3, 2, 1, 1), uint16_t(ConversionTest::Formula(origin.x + 3, origin.y + 2,
                                                                           origin.z + 1, 1, 0)));
    }
    EXPECT_TRUE(first.expired());
    Project reopened = OpenProject((dir / "cells.ims").string());
    EXPECT_EQ(reopened.GetStatus(), PS_VALID);
}

// A file that is not an Imaris volume opens as an invalid project and serves nothing.
TEST(ProjectImplImaris, NotAnImarisFile)
{
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "junk.ims", "not hdf5", 8);
    TestUtil::LogCapture log;
    Project project = OpenIms(dir, "junk");
    EXPECT_EQ(project.GetStatus(), PS_INVALID);
    EXPECT_FALSE(project.GetBlock(0, 0, true).Valid());
    EXPECT_TRUE(log.Contains("is not an Imaris file with voxels"));
}
