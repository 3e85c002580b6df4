/*
 * Checks JPEGReader, directly and through the DataProvider that OpenJPEGs returns, against
 * reference bytes kept beside the fixture images. A list of files is read as a stack with one file
 * per z plane and a single frame. Failures are expected to show up as rasters that are not Valid
 * plus a log message, so the tests check both.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/jpegreader.h"
#include "labviewfacade.h"

using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;
using ImageFixtures::ReadAll;
using ImageFixtures::ReadPlane;

namespace
{
// A named array because a string literal cannot itself be a template argument.
constexpr char kJpeg[] = "jpeg";

class JPEGReaderTest : public ImageFixtures::FixtureTest<kJpeg>
{
};
} // namespace

TEST_F(JPEGReaderTest, EveryPlaneEqualsLibjpegsOwnDecode)
{
    struct Case
    {
        const char* name;
        int channels;
    };
    for (const Case& c : {Case{"grey", 1}, Case{"colour", 3}, Case{"progressive", 3}})
    {
        SCOPED_TRACE(c.name);
        DataProvider source = OpenJPEGs({P(std::string(c.name) + ".jpg")});
        EXPECT_EQ(source.GetSize(), glm::ivec3(35, 21, 1));
        EXPECT_EQ(source.GetFrameCount(), 1);
        EXPECT_EQ(source.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(int(source.GetChannelsCount()), c.channels);
        EXPECT_TRUE(MatchesReference(source, Ref(c.name)));
    }
}

TEST_F(JPEGReaderTest, ASeriesHasOnePlanePerFileAndWrapsPastItsEnd)
{
    DataProvider series = OpenJPEGs({P("s_000.jpg"), P("s_001.jpg"), P("s_002.jpg")});
    EXPECT_EQ(series.GetSize(), glm::ivec3(35, 21, 3));
    // With three files, z = 3 and z = 4 must return the planes of s_000 and s_001 again.
    for (int z = 0; z < 5; ++z)
    {
        SCOPED_TRACE(z);
        const std::vector<unsigned char> expected = TestUtil::ReadBytes(Ref("s_00" + std::to_string(z % 3)));
        EXPECT_EQ(Packed(ReadPlane(series, z)), std::vector<uint8_t>(expected.begin(), expected.end()));
    }
    // Reading with eight threads must give the same planes as the default read.
    EXPECT_EQ(ReadAll(series, 8), ReadAll(series));
}

TEST_F(JPEGReaderTest, FilesThatDifferOrCannotBeDecodedGiveEmptyPlanes)
{
    TestUtil::LogCapture log;
    // The first file sets what the others must match. grey.jpg is also 35 by 21, so plane 3 shows
    // that equal size alone is not enough.
    DataProvider series = OpenJPEGs({P("s_000.jpg"), P("wide.jpg"), P("broken.jpg"), P("grey.jpg")});
    EXPECT_TRUE(ReadPlane(series, 0).Valid());
    EXPECT_FALSE(ReadPlane(series, 1).Valid());
    EXPECT_TRUE(log.Contains("JPEG file " + P("wide.jpg") + " is inconsistent")) << log.Text();
    EXPECT_FALSE(ReadPlane(series, 2).Valid());
    EXPECT_TRUE(log.Contains("Cannot read JPEG file " + P("broken.jpg"))) << log.Text();
    EXPECT_FALSE(ReadPlane(series, 3).Valid());

    // An unreadable first file fails the whole open, even with a good colour.jpg after it. The
    // provider still reports Valid, so callers must check each raster.
    for (const char* first : {"broken.jpg", "missing.jpg"})
    {
        SCOPED_TRACE(first);
        JPEGReader reader;
        EXPECT_FALSE(reader.OpenFiles({P(first), P("colour.jpg")}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
        DataProvider provider = OpenJPEGs({P(first)});
        EXPECT_TRUE(provider.Valid());
        EXPECT_FALSE(ReadPlane(provider, 0).Valid());
    }
}

TEST_F(JPEGReaderTest, PartialRequestsReportAndReturnAnEmptyRaster)
{
    DataProvider source = OpenJPEGs({P("colour.jpg")});
    // Capturing starts after the open, so the message must come from ReadBlock.
    TestUtil::LogCapture log;
    EXPECT_FALSE(source.ReadBlock({0, 0, 0}, {17, 21, 1}, 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from a sequence of jpegs is not supported"))
        << log.Text();
    // Full width and height, but two planes deep from z = 1.
    EXPECT_FALSE(source.ReadBlock({0, 0, 1}, {35, 21, 2}, 0).Valid());
}
