#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/hdf5reader.h"
#include "projectfileio/conversiontestutil.h"

#include <glm/gtc/epsilon.hpp>

namespace
{
// Writes name in dir with the fixture script; arguments: X Y Z LEVELS CHANNELS DTYPE FRAMES.
std::string MakeIms(const TestUtil::TempDir& dir, const std::string& name, std::vector<std::string> arguments)
{
    const std::string path = (dir / name).string();
    arguments.insert(arguments.begin(), {"ims", path});
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py", arguments, &output), 0)
        << output;
    return path;
}

uint16_t At(const Raster& r, int x, int y, int z, int c)
{
    const int channels = Raster::GetChannelCount(r.GetDataType());
    return reinterpret_cast<const uint16_t*>(r.GetScanLinePtr(y, z))[x * channels + c];
}
} // namespace

// The layout's metadata, boxes of every level with the channels joined, and the extra queries.
TEST(HDF5Reader, ImarisLayout)
{
    TestUtil::TempDir dir;
    const std::string path = MakeIms(dir, "a.ims", {"50", "40", "12", "3", "2", "uint16", "2"});
    HDF5Reader reader;
    reader.OpenFile(path);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(50, 40, 12));
    EXPECT_EQ(reader.GetFrameCount(), 2);
    EXPECT_EQ(reader.GetResolutionLayersCount(), 3);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
    EXPECT_EQ(reader.GetNativeHDF5Reader(), &reader);
    EXPECT_EQ(reader.GetUnits(), "\xB5m");
    EXPECT_TRUE(glm::all(glm::epsilonEqual(reader.GetVoxelDimensions(), glm::vec3(0.5f, 1.0f, 1.5f), 1e-6f)));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Channel 1: dye0", "Channel 2: dye1"}));
    EXPECT_EQ(reader.GetLevelSize(1), glm::ivec3(25, 20, 6));
    EXPECT_EQ(reader.GetLevelSize(3), glm::ivec3(0));
    EXPECT_NEAR(reader.GetDataRangeUsage(), 101 * 0.003921569f, 1e-6f);
    const auto counts = reader.GetCounts();
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(counts[0].size(), 2u);
    EXPECT_EQ(counts[0][0], glm::vec3(15, 25, 35)); // moved by -ExtMin

    // A box reaching past the dataset: the part inside holds [z][y][x] of the dataset, the rest zero.
    const Raster box = reader.ReadBlock({40, 30, 5}, {16, 12, 8}, 1);
    ASSERT_EQ(box.GetDataType(), Raster::RG16);
    ASSERT_EQ(box.GetSize(), glm::ivec3(16, 12, 8));
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    const bool inside = 40 + x < 50 && 30 + y < 40 && 5 + z < 12;
                    const uint16_t expected =
                        inside ? uint16_t(ConversionTest::Formula(40 + x, 30 + y, 5 + z, c, 1)) : 0;
                    ASSERT_EQ(At(box, x, y, z, c), expected) << x << " " << y << " " << z << " " << c;
                }
    const Raster coarse = reader.ReadBlock({0, 0, 0}, {25, 20, 6}, 0, 1);
    EXPECT_EQ(At(coarse, 3, 4, 5, 1), uint16_t(ConversionTest::Formula(3, 4, 5, 1, 0) + 3));

    // A frame past the last gives zeros; one channel after selecting it.
    const Raster past = reader.ReadBlock({0, 0, 0}, {4, 4, 4}, 2);
    EXPECT_TRUE(ConversionTest::SameBytes(past, Raster::ConstructEmpty(Raster::RG16, {4, 4, 4})));
    reader.SetIncludedChannels({1});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    const Raster one = reader.ReadBlock({1, 2, 3}, {1, 1, 1}, 0);
    EXPECT_EQ(one.GetDataType(), Raster::R16);
    EXPECT_EQ(At(one, 0, 0, 0, 0), uint16_t(ConversionTest::Formula(1, 2, 3, 1, 0)));
    reader.SetIncludedChannels({});
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
}

// Files that are not Imaris files leave the reader without voxels and report it; nothing throws.
TEST(HDF5Reader, BadFiles)
{
    TestUtil::TempDir dir;
    TestUtil::LogCapture log;
    HDF5Reader missing;
    missing.OpenFile((dir / "none.ims").string());
    EXPECT_EQ(missing.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains("Can not open file!"));

    std::string output;
    const std::string bad = (dir / "bad.ims").string();
    ASSERT_EQ(TestUtil::RunPython(
                  "import sys, h5py, numpy as np\n"
                  "f = h5py.File(sys.argv[1], 'w')\n"
                  "f.create_dataset('DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data',\n"
                  "                 data=np.zeros((2, 2, 2), np.uint8))\n"
                  "f.create_group('DataSetInfo/Image').attrs['X'] = np.array(list('99999999999'), 'S1')\n"
                  "f['DataSetInfo/Image'].attrs['Y'] = 'two'\n",
                  {bad}, &output),
              0)
        << output;
    HDF5Reader reader;
    reader.OpenFile(bad);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_EQ(reader.GetFrameCount(), 0);
    EXPECT_TRUE(log.Contains("the image size"));
}
