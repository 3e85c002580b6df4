/*
 * Checks PNG reading against stored references, both through the DataProvider that OpenPNGs
 * returns and through PNGReader itself, whose OpenFiles result shows whether a list of files was
 * accepted. The tests follow a series from opening to reading: single files of different pixel
 * formats, a three-file series, lists refused as a whole, files replaced between opening and
 * reading, and requests that are not one whole plane. Failures are expected as empty rasters or
 * zero sizes plus a log line, so a LogCapture has to exist before the call whose report is
 * checked.
 */
#include <gtest/gtest.h>

#include <filesystem>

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
// A named array with static storage, because a string literal cannot be a template argument.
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
    // Grey of 1, 2 or 4 bits is expected widened to one UINT8 channel, and the p files as three
    // UINT8 channels whatever their bit depth; only g16 keeps 16 bits.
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
    // Plane 4 of a three-plane series is plane 1 again (4 mod 3 = 1).
    EXPECT_EQ(Packed(ReadPlane(series, 4)), Packed(ReadPlane(series, 1)));
    EXPECT_EQ(ReadAll(series, 8), ReadAll(series));
}

// A series whose files differ from the others (size, bit depth, colour type) or cannot be decoded
// is refused when it is opened, naming the first file that differs from what most files are and
// how: no plane is read.
TEST_F(PNGReaderTest, SeriesFilesThatDifferOrCannotBeDecodedAreRefusedAtOpening)
{
    struct Refusal
    {
        std::vector<const char*> files;
        std::string message;
    };
    // With two files neither kind is in the majority, and the first file is then the standard. In
    // the first row two files are bad, yet only wide.png is named, because it comes before
    // broken.png.
    const Refusal refusals[] = {
        {{"s_000.png", "wide.png", "broken.png"},
         "PNG file " + P("wide.png") + " does not match the first file " + P("s_000.png") +
             ": planes of 6 x 6 pixels instead of 5 x 6"},
        {{"s_000.png", "s_001.png", "s_grey.png"},
         "PNG file " + P("s_grey.png") + " does not match the first file " + P("s_000.png") +
             ": 8-bit grey instead of 8-bit RGB"},
        {{"s_grey.png", "s_g16.png"},
         "PNG file " + P("s_g16.png") + " does not match the first file " + P("s_grey.png") +
             ": 16-bit grey instead of 8-bit grey"},
        {{"s_000.png", "s_rgba.png"},
         "PNG file " + P("s_rgba.png") + " does not match the first file " + P("s_000.png") +
             ": 8-bit RGBA instead of 8-bit RGB"},
        {{"s_000.png", "broken.png"},
         "PNG file " + P("broken.png") + " does not match the first file " + P("s_000.png") +
             ": it cannot be read (Cannot decode PNG file " + P("broken.png")},
        {{"s_000.png", "missing.png"},
         "PNG file " + P("missing.png") + " does not match the first file " + P("s_000.png") +
             ": it cannot be read (Cannot open PNG file " + P("missing.png") + ")"},
        // The series is what most files are: an odd file that sorts first is the one named.
        {{"wide.png", "s_000.png", "s_001.png"},
         "PNG file " + P("wide.png") + " does not match the other files of the series (2 of 3, as " +
             P("s_000.png") + "): planes of 6 x 6 pixels instead of 5 x 6"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.message);
        std::vector<std::string> paths;
        for (const char* f : r.files)
            paths.push_back(P(f));
        TestUtil::LogCapture log;
        // The reader is used directly here for its return value; the same paths go through
        // OpenPNGs below, where a refusal shows only as a size of zero.
        PNGReader reader;
        EXPECT_FALSE(reader.OpenFiles(paths));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
        // A file that cannot be read is refused with the decoder's reason.
        const bool reasonFollows = r.message.back() != ')' && r.message.find("(Cannot ") != std::string::npos;
        // The newline pins the end of the report, so extra text after the expected message fails
        // the check. It is left out for the broken.png row alone, whose expected text stops where
        // the decoder's own reason starts.
        EXPECT_TRUE(log.Contains("E: " + r.message + (reasonFollows ? "" : "\n"))) << log.Text();
        EXPECT_EQ(OpenPNGs(paths).GetSize(), glm::ivec3(0, 0, 0));
    }

    // A first file that cannot be read leaves a provider with no planes.
    for (const char* first : {"broken.png", "missing.png"})
    {
        SCOPED_TRACE(first);
        PNGReader reader;
        // The readable l8.png in second place does not rescue the list.
        EXPECT_FALSE(reader.OpenFiles({P(first), P("l8.png")}));
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0, 0, 0));
        DataProvider provider = OpenPNGs({P(first)});
        // The provider itself is valid even though it has no planes; only the raster read from it
        // is invalid.
        EXPECT_TRUE(provider.Valid());
        EXPECT_FALSE(ReadPlane(provider, 0).Valid());
    }
    EXPECT_FALSE(PNGReader().OpenFiles({}));
}

// A series file replaced after opening by one that differs or cannot be decoded gives an empty
// plane for that file only, with a report naming it.
TEST_F(PNGReaderTest, SeriesFileChangedAfterOpeningGivesAnEmptyPlane)
{
    namespace fs = std::filesystem;
    // The files are overwritten below, so the test works on copies and leaves the shared fixtures
    // as they are.
    TestUtil::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        paths.push_back((dir.Path() / ("s_00" + std::to_string(i) + ".png")).string());
        fs::copy_file(P("s_00" + std::to_string(i) + ".png"), paths.back());
    }
    DataProvider series = OpenPNGs(paths);
    ASSERT_EQ(series.GetSize(), glm::ivec3(5, 6, 3));
    // The size was settled at opening as 5 x 6, and wide.png has planes of 6 x 6. Planes 1 and 2
    // can only fail below if the files are read again on each request.
    fs::copy_file(P("wide.png"), paths[1], fs::copy_options::overwrite_existing);
    fs::copy_file(P("broken.png"), paths[2], fs::copy_options::overwrite_existing);
    TestUtil::LogCapture log;
    EXPECT_TRUE(ReadPlane(series, 0).Valid());
    EXPECT_FALSE(ReadPlane(series, 1).Valid());
    EXPECT_TRUE(log.Contains("PNG file " + paths[1] + " is inconsistent")) << log.Text();
    // Unlike wide.png, which decodes but does not fit, this file fails in decoding and so gets a
    // different report.
    EXPECT_FALSE(ReadPlane(series, 2).Valid());
    EXPECT_TRUE(log.Contains("Cannot read PNG file " + paths[2])) << log.Text();
}

TEST_F(PNGReaderTest, PartialRequestsReportAndReturnAnEmptyRaster)
{
    DataProvider source = OpenPNGs({P("rgb.png")});
    TestUtil::LogCapture log;
    // Asks for 4 of the 9 rows.
    EXPECT_FALSE(source.ReadBlock({0, 0, 0}, {13, 4, 1}, 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from a sequence of pngs is not supported"))
        << log.Text();
    // The box has the full plane size but starts at row 1, so the origin matters as well as the
    // size.
    EXPECT_FALSE(source.ReadBlock({0, 1, 0}, {13, 9, 1}, 0).Valid());
    // Wrapping applies past the end only: a negative plane gives an empty raster.
    EXPECT_FALSE(ReadPlane(source, -1).Valid());
}
