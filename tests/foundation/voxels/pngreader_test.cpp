#include <gtest/gtest.h>

#include "common/testutil.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/pngreader.h"

using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;
using ImageFixtures::ReadAll;
using ImageFixtures::ReadPlane;

namespace
{
constexpr char kPng[] = "png";

class PNGReaderTest : public ImageFixtures::FixtureTest<kPng>
{
};
} // namespace

TEST_F(PNGReaderTest, EveryPlaneEqualsPillowsDecode)
{
    using namespace ProjectIO;
    struct Case
    {
        const char* name;
        DataType type;
        int channels;
    };
    const Case cases[] = {
        {"l8", UINT8, 1},   {"la", UINT8, 2}, {"rgb", UINT8, 3}, {"rgba", UINT8, 4},
        {"g16", UINT16, 1}, {"g1", UINT8, 1}, {"g2", UINT8, 1},  {"g4", UINT8, 1},
        {"p8", UINT8, 3},   {"p4", UINT8, 3}, {"p2", UINT8, 3},  {"p1", UINT8, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataProvider source = OpenPNGs({P(std::string(c.name) + ".png")});
        EXPECT_EQ(source.GetSize(), glm::ivec3(13, 9, 1));
        EXPECT_EQ(source.GetFrameCount(), 1);
        EXPECT_EQ(source.GetDataType(), c.type);
        EXPECT_EQ(int(source.GetChannelsCount()), c.channels);
        EXPECT_EQ(source.GetVoxelDimensions(), glm::vec3(1.0f));
        EXPECT_TRUE(MatchesReference(source, Ref(c.name)));
    }
}

TEST_F(PNGReaderTest, ASeriesHasOnePlanePerFileAndWrapsPastItsEnd)
{
    DataProvider series = OpenPNGs({P("s_000.png"), P("s_001.png"), P("s_002.png")});
    EXPECT_EQ(series.GetSize(), glm::ivec3(5, 6, 3));
    EXPECT_EQ(series.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_TRUE(MatchesReference(series, Ref("series")));
    EXPECT_EQ(Packed(ReadPlane(series, 4)), Packed(ReadPlane(series, 1)));
    EXPECT_EQ(ReadAll(series, 8), ReadAll(series));
}

TEST_F(PNGReaderTest, FilesThatDifferOrCannotBeDecodedGiveEmptyPlanes)
{
    TestUtil::LogCapture log;
    DataProvider series = OpenPNGs({P("s_000.png"), P("wide.png"), P("broken.png")});
    EXPECT_TRUE(ReadPlane(series, 0).Valid());
    EXPECT_FALSE(ReadPlane(series, 1).Valid());
    EXPECT_TRUE(log.Contains("PNG file " + P("wide.png") + " is inconsistent")) << log.Text();
    EXPECT_FALSE(ReadPlane(series, 2).Valid());
    EXPECT_TRUE(log.Contains("Cannot read PNG file " + P("broken.png"))) << log.Text();

    // A first file that cannot be read leaves a provider with no planes.
    for (const char* first : {"broken.png", "missing.png"})
    {
        SCOPED_TRACE(first);
        PNGReader reader;
        EXPECT_FALSE(reader.OpenFiles({P(first), P("l8.png")}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
        DataProvider provider = OpenPNGs({P(first)});
        EXPECT_TRUE(provider.Valid());
        EXPECT_FALSE(ReadPlane(provider, 0).Valid());
    }
    EXPECT_FALSE(PNGReader().OpenFiles({}));
}

TEST_F(PNGReaderTest, PartialRequestsReportAndReturnAnEmptyRaster)
{
    DataProvider source = OpenPNGs({P("rgb.png")});
    TestUtil::LogCapture log;
    EXPECT_FALSE(source.ReadBlock({0, 0, 0}, {13, 4, 1}, 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from a sequence of pngs is not supported"))
        << log.Text();
    EXPECT_FALSE(source.ReadBlock({0, 1, 0}, {13, 9, 1}, 0).Valid());
    EXPECT_FALSE(ReadPlane(source, -1).Valid());
}
