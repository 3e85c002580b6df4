#include <cstring>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/tiffreader.h"
#include "labviewfacade.h"

using ImageFixtures::MatchesReference;
using ImageFixtures::ReadAll;
using ImageFixtures::ReadPlane;

namespace
{
constexpr char kTiff[] = "tiff";
constexpr char kSeries[] = "series";
constexpr char kBigTiff[] = "bigtiff";

class TIFFReaderTest : public ImageFixtures::FixtureTest<kTiff>
{
};

struct Case
{
    const char* ref;
    std::vector<const char*> files;
    bool filesHoldStacks;
    glm::ivec3 size;
    int frames;
    ProjectIO::DataType type;
    int channels;
    std::vector<int> selection = {};
    bool select = false;
};
} // namespace

TEST_F(TIFFReaderTest, EveryPlaneEqualsTheIndependentDecode)
{
    using namespace ProjectIO;
    const std::vector<Case> cases = {
        {"u8", {"u8.tif"}, true, {33, 17, 5}, 1, UINT8, 1},
        {"u16", {"u16.tif"}, true, {31, 20, 4}, 1, UINT16, 1},
        {"u16lzw", {"u16lzw.tif"}, true, {31, 20, 4}, 1, UINT16, 1},
        {"u16zip", {"u16zip.tif"}, true, {31, 20, 3}, 1, UINT16, 1},
        {"u32", {"u32.tif"}, true, {11, 9, 3}, 1, UINT32, 1},
        {"f32", {"f32.tif"}, true, {11, 9, 3}, 1, FLOAT, 1},
        {"f16", {"f16.tif"}, true, {11, 9, 2}, 1, HALF_FLOAT, 1},
        {"u16be", {"u16be.tif"}, true, {11, 9, 3}, 1, UINT16, 1},
        {"big", {"big.tif"}, true, {13, 10, 4}, 1, UINT16, 1},
        {"single", {"single.tif"}, false, {5, 7, 1}, 1, UINT8, 1},
        {"rows", {"rows.tif"}, true, {64, 48, 16}, 1, UINT16, 1},
        {"rows_reversed", {"rows_reversed.tif"}, true, {64, 48, 16}, 1, UINT16, 1},
        {"hyper", {"hyper.tif"}, true, {10, 12, 5}, 1, UINT16, 2},
        {"hyper", {"hyper.tif"}, true, {10, 12, 5}, 1, UINT16, 2, {}, true},
        {"hyper_c1", {"hyper.tif"}, true, {10, 12, 5}, 1, UINT16, 1, {1}, true},
        {"hyper_c10", {"hyper.tif"}, true, {10, 12, 5}, 1, UINT16, 2, {1, 0}, true},
        {"hyper_t", {"hyper_t.tif"}, true, {6, 8, 5}, 3, UINT8, 2},
        // OME-TIFF: channels and frames from the OME-XML, pages in its DimensionOrder.
        {"ome_zc", {"ome_zc.ome.tif"}, true, {7, 6, 5}, 1, UINT16, 3},
        {"ome_cz", {"ome_cz.ome.tif"}, true, {6, 5, 4}, 1, UINT8, 3},
        {"ome_tcz", {"ome_tcz.ome.tif"}, true, {6, 5, 4}, 2, UINT8, 3},
        {"ome_rgb", {"ome_rgb.ome.tif"}, true, {6, 5, 3}, 1, UINT8, 3},
        {"ome_tiffdata", {"ome_tiffdata.ome.tif"}, true, {5, 4, 3}, 1, UINT8, 2},
        {"rgb", {"rgb.tif"}, true, {7, 6, 3}, 1, UINT8, 3},
        {"rgb_20", {"rgb.tif"}, true, {7, 6, 3}, 1, UINT8, 2, {2, 0}, true},
        {"rgba", {"rgba.tif"}, true, {7, 6, 2}, 1, UINT8, 3},
        {"rgb16", {"rgb16.tif"}, true, {7, 6, 1}, 1, UINT16, 3},
        {"four", {"four.tif"}, true, {3, 5, 2}, 1, UINT8, 1},
        {"palette", {"palette.tif"}, true, {9, 6, 1}, 1, UINT8, 1},
        {"white8", {"white8.tif"}, true, {9, 5, 2}, 1, UINT8, 1},
        {"white16", {"white16.tif"}, true, {9, 5, 2}, 1, UINT16, 1},
        {"bilevel_white", {"bilevel_white.tif"}, true, {13, 7, 2}, 1, UINT8, 1},
        {"bilevel_black", {"bilevel_black.tif"}, true, {13, 7, 2}, 1, UINT8, 1},
        {"series", {"s_000.tif", "s_001.tif", "s_002.tif"}, false, {6, 8, 3}, 1, UINT8, 1},
        {"frames", {"m_000.tif", "m_001.tif"}, false, {6, 5, 4}, 2, UINT16, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ref);
        std::vector<std::string> paths;
        for (const char* f : c.files)
            paths.push_back(P(f));
        DataProvider source = OpenTIFFs(paths, c.filesHoldStacks);
        if (c.select)
            source.SetIncludedChannels(c.selection);
        EXPECT_EQ(source.GetSize(), c.size);
        EXPECT_EQ(source.GetFrameCount(), c.frames);
        EXPECT_EQ(source.GetDataType(), c.type);
        EXPECT_EQ(int(source.GetChannelsCount()), c.channels);
        EXPECT_TRUE(MatchesReference(source, Ref(c.ref)));
    }
}

TEST_F(TIFFReaderTest, OneFileOpensAsOneFrameOfItsPages)
{
    DataProvider one = OpenTIFF(P("u8.tif"));
    EXPECT_EQ(one.GetSize(), glm::ivec3(33, 17, 5));
    EXPECT_EQ(one.GetFrameCount(), 1);
    EXPECT_FALSE(one.HasSupportOfArbitraryReads());
    EXPECT_TRUE(MatchesReference(one, Ref("u8")));

    // A series of one-page files read as frames: one plane per frame.
    DataProvider frames = OpenTIFFs({P("s_000.tif"), P("s_001.tif"), P("s_002.tif")}, true);
    EXPECT_EQ(frames.GetSize(), glm::ivec3(6, 8, 1));
    EXPECT_EQ(frames.GetFrameCount(), 3);
    EXPECT_TRUE(MatchesReference(frames, Ref("series")));
}

TEST_F(TIFFReaderTest, ChannelNamesFollowTheSelection)
{
    DataProvider rgb = OpenTIFF(P("rgb.tif"));
    EXPECT_EQ(rgb.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    rgb.SetIncludedChannels({0, 2});
    EXPECT_EQ(rgb.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2"}));
    EXPECT_EQ(rgb.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_EQ(rgb.GetIncludedChannels(), (std::vector<int>{0, 2}));
    rgb.SetIncludedChannels({});
    EXPECT_EQ(rgb.GetChannelsCount(), ProjectIO::ThreeChannels);

    // An OME-TIFF's channels keep the names its OME-XML gives them, in the selection's order;
    // one whose Channel elements have no names numbers them.
    DataProvider named = OpenTIFF(P("ome_named.ome.tif"));
    EXPECT_EQ(named.GetChannelNames(), (std::vector<std::string>{"cube", "ramp"}));
    named.SetIncludedChannels({1, 0});
    EXPECT_EQ(named.GetChannelNames(), (std::vector<std::string>{"ramp", "cube"}));
    named.SetIncludedChannels({1});
    EXPECT_EQ(named.GetChannelNames(), (std::vector<std::string>{"ramp"}));
    EXPECT_EQ(OpenTIFF(P("ome_zc.ome.tif")).GetChannelNames(),
              (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
}

TEST_F(TIFFReaderTest, LayoutsOutsideTheReaderAreRefusedWithTheirKindAndMessage)
{
    struct Refusal
    {
        const char* file;
        int kind;
        const char* message;
    };
    const Refusal refusals[] = {
        {"tiled.tif", 4, "Sorry, does not support tiled mode. Only strip mode is supported"},
        {"separate.tif", 4, "Sorry, can not handle separated mode"},
        {"twelve.tif", 4, "Does not support 12 bits per sample"},
        {"f64.tif", 4, "Does not support 64 bits per sample"},
        {"i16.tif", 4, "Does not support signed integer samples (SampleFormat 2)"},
        // OME-TIFF files whose channels, planes and frames cannot be read as the OME-XML states
        // them: refused, never read with the channels stacked as planes.
        {"ome_rgb2.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML names 6 channels on pages of 3 "
         "samples each; a page of several samples can hold only one channel here"},
        {"ome_other_file.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML places planes in the file "
         "\"other.ome.tif\"; OME-TIFF data sets spread over several files are not read"},
        {"ome_short.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML names 8 planes from page 0 on, but "
         "the file has 6 pages"},
        {"ome_gap.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML gives no page for plane 6 of its 8"},
        {"ome_order.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML gives the DimensionOrder \"XYQCT\", "
         "which is none of XYZCT, XYZTC, XYCZT, XYCTZ, XYTZC, XYTCZ"},
        {"ome_size_mismatch.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML names planes of 9 x 4 pixels, its "
         "pages hold 5 x 4"},
        {"ome_shuffled.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML maps planes to pages in an order "
         "other than its DimensionOrder XYZCT"},
        {"ome_broken.ome.tif", 4,
         "The file cannot be read as its description states: its OME-XML cannot be parsed (Error parsing "
         "start element tag at byte 49)"},
        // The kind and text of the exception stay the library's; the log line that goes with it
        // names the file and libtiff's or the system's reason (below).
        {"notatiff.tif", 0, "TIFFReader error"},
        {"missing.tif", 0, "TIFFReader error"},
    };
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.file);
        TestUtil::LogCapture log;
        int kind = -1;
        std::string message;
        try
        {
            OpenTIFF(P(r.file));
        }
        catch (const TIFFReader::TIFFException<0>& e)
        {
            kind = 0;
            message = e.GetMessage();
        }
        catch (const TIFFReader::TIFFException<4>& e)
        {
            kind = 4;
            message = e.GetMessage();
            EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_EQ(kind, r.kind);
        EXPECT_EQ(message, r.message);
        EXPECT_TRUE(log.Contains(r.file)) << log.Text();
        if (kind == 0)
        {
            EXPECT_TRUE(log.Contains("E: Cannot open TIFF file " + P(r.file) + ": " +
                                     (r.file == std::string("missing.tif") ? "No such file or directory"
                                                                           : "Not a TIFF or MDI file")))
                << log.Text();
        }
    }

    // A failed open keeps what the reader had.
    TIFFReader reader;
    reader.OpenFile(P("u8.tif"));
    EXPECT_THROW(reader.OpenFile(P("tiled.tif")), TIFFReader::TIFFException<4>);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(33, 17, 5));
    EXPECT_TRUE(MatchesReference(reader, Ref("u8")));
}

// The voxel size and unit that the file states: ImageJ's resolution tags (pixels per unit),
// "spacing=" and "unit=", or the OME-XML's physical sizes (each in its own unit, the micrometre by
// default, given in the unit of the x side). Files that state none have voxels of (1, 1, 1)
// without a unit.
TEST_F(TIFFReaderTest, VoxelSizeAndUnitComeFromTheFile)
{
    struct Expected
    {
        const char* file;
        glm::vec3 size;
        const char* unit;
    };
    const Expected cases[] = {
        {"imagej_size.tif", {0.5f, 0.125f, 1.5f}, "\xCE\xBCm"},
        {"imagej_nm.tif", {10.0f, 10.0f, 40.0f}, "nm"},
        {"ome_size.ome.tif", {0.5f, 0.25f, 0.75f}, "\xCE\xBCm"},
        {"ome_zc.ome.tif", {1.0f, 1.0f, 1.0f}, ""},
        {"hyper.tif", {1.0f, 1.0f, 1.0f}, ""},
        {"u8.tif", {1.0f, 1.0f, 1.0f}, ""},
    };
    for (const Expected& c : cases)
    {
        SCOPED_TRACE(c.file);
        DataProvider source = OpenTIFF(P(c.file));
        const glm::vec3 size = source.GetVoxelDimensions();
        EXPECT_FLOAT_EQ(size.x, c.size.x);
        EXPECT_FLOAT_EQ(size.y, c.size.y);
        EXPECT_FLOAT_EQ(size.z, c.size.z);
        EXPECT_EQ(source.GetVoxelUnit(), c.unit);
    }
}

TEST_F(TIFFReaderTest, LayoutWarningsAreLoggedAndTheFileIsRead)
{
    TestUtil::LogCapture log;
    DataProvider palette = OpenTIFF(P("palette.tif"));
    EXPECT_TRUE(log.Contains("W: Colormap will be ignored\nFile:foundation/voxels/tiffreader\nline:"))
        << log.Text();
    log.Clear();
    DataProvider four = OpenTIFF(P("four.tif"));
    EXPECT_TRUE(log.Contains("W: Image is black and white, but number of samples is not one: 4"))
        << log.Text();
}

// A stack cut short (half of it gone) keeps every page its description states, or for want of
// one the page past the break of its directories: the pages that are whole read as written, the
// others fail with the reason, so that a conversion of it fails rather than holding fewer planes.
// The damage is told once at opening, however many handles count the pages later. A whole file
// whose description states more images than it has pages is refused.
TEST_F(TIFFReaderTest, StacksCutShortKeepTheirLostPagesAsFailedReads)
{
    const std::vector<unsigned char> written = TestUtil::ReadBytes(Ref("cut"));
    const size_t planeBytes = 12 * 10 * 2;
    for (const char* name : {"ij", "plain", "cp"})
    {
        SCOPED_TRACE(name);
        const std::string file = P(std::string("cut_") + name + ".tif");
        const std::vector<unsigned char> count = TestUtil::ReadBytes(P(std::string("cut_") + name + ".pages"));
        const int whole = std::stoi(std::string(count.begin(), count.end()));
        ASSERT_GE(whole, 1);
        TestUtil::LogCapture log;
        DataProvider source = OpenTIFF(file);
        // Every file states its 6 pages: ImageJ's images=6, tifffile's shape [6, 10, 12] (which
        // tiffcp copies).
        EXPECT_EQ(source.GetSize(), glm::ivec3(12, 10, 6));
        EXPECT_EQ(log.Count("is damaged"), 1u) << log.Text();
        EXPECT_TRUE(log.Contains("E: TIFF file " + file + " is damaged: only ")) << log.Text();
        log.Clear();
        // Four threads, so that several handles open and count the file.
        const std::vector<std::vector<uint8_t>> planes = ImageFixtures::ReadAll(source, 4);
        EXPECT_EQ(log.Count("is damaged:"), 0u) << log.Text();
        for (int z = 0; z < 6; ++z)
        {
            SCOPED_TRACE(z);
            if (z < whole)
            {
                ASSERT_EQ(planes[size_t(z)].size(), planeBytes);
                EXPECT_EQ(std::memcmp(planes[size_t(z)].data(), written.data() + size_t(z) * planeBytes, planeBytes),
                          0);
            }
            else
            {
                EXPECT_TRUE(planes[size_t(z)].empty()) << "a page past the cut is no plane of zeros";
            }
        }
        EXPECT_TRUE(log.Contains("cannot be read")) << log.Text();
    }

    TestUtil::LogCapture log;
    try
    {
        OpenTIFF(P("short_ij.tif"));
        ADD_FAILURE() << "a file with fewer pages than its description states opened";
    }
    catch (const TIFFReader::TIFFException<4>& e)
    {
        EXPECT_EQ(e.GetMessage(), "The file cannot be read as its description states: its ImageJ description names 6 "
                                  "images, but the file has 4 pages");
    }
}

TEST_F(TIFFReaderTest, PartialAndOutOfRangeRequestsReportAndReturnAnEmptyRaster)
{
    DataProvider source = OpenTIFF(P("u16.tif"));
    TestUtil::LogCapture log;
    EXPECT_FALSE(source.ReadBlock({1, 0, 0}, {31, 20, 1}, 0).Valid());
    EXPECT_TRUE(log.Contains("Reading arbitrary block from tiff not supported")) << log.Text();
    EXPECT_TRUE(log.Contains("foundation/voxels/tiffreader(")) << log.Text();
    EXPECT_FALSE(source.ReadBlock({0, 0, 0}, {31, 20, 2}, 0).Valid());
    EXPECT_FALSE(source.ReadBlock({0, 0, 0}, {16, 20, 1}, 0).Valid());

    log.Clear();
    EXPECT_FALSE(ReadPlane(source, 4).Valid());
    EXPECT_FALSE(ReadPlane(source, -1).Valid());
    EXPECT_FALSE(ReadPlane(source, 0, 1).Valid());
    EXPECT_TRUE(log.Contains("is outside the tiff volume")) << log.Text();
    EXPECT_TRUE(ReadPlane(source, 3).Valid());

    // A channel selection the file does not have.
    DataProvider hyper = OpenTIFF(P("hyper.tif"));
    hyper.SetIncludedChannels({0, 2});
    log.Clear();
    EXPECT_FALSE(ReadPlane(hyper, 0).Valid());
    EXPECT_TRUE(log.Contains("The channel selection does not fit tiff file")) << log.Text();
}

// Files written by tifffile (no Orientation tag) and copied by tiffcp (Orientation 1) have one
// layout and combine, as one-plane series and as stacks of frames.
TEST_F(TIFFReaderTest, SeriesFilesOfOneLayoutCombineWhicheverToolWroteThem)
{
    TestUtil::LogCapture log;
    DataProvider planes = OpenTIFFs({P("s_000.tif"), P("s_001cp.tif"), P("s_002.tif")}, false);
    EXPECT_TRUE(MatchesReference(planes, Ref("series")));
    DataProvider frames = OpenTIFFs({P("m_000.tif"), P("m_001cp.tif")}, true);
    EXPECT_EQ(frames.GetSize(), glm::ivec3(6, 5, 4));
    EXPECT_EQ(frames.GetFrameCount(), 2);
    EXPECT_TRUE(MatchesReference(frames, Ref("frames")));
    EXPECT_EQ(log.Text(), "");
}

// A series file whose layout truly differs from the first refuses the whole open, naming the
// file and the difference; the reader keeps what it had open before.
TEST_F(TIFFReaderTest, SeriesFilesThatDifferFromTheFirstAreRefusedAtOpening)
{
    struct Refusal
    {
        std::vector<const char*> files;
        bool filesHoldStacks;
        const char* odd;
        const char* difference;
    };
    const Refusal cases[] = {
        {{"s_000.tif", "wide_001.tif", "s_002.tif"}, false, "wide_001.tif", "planes of 7 x 8 pixels instead of 6 x 8"},
        {{"m_000.tif", "m_001.tif", "m_short.tif"}, true, "m_short.tif", "3 instead of 4 planes"},
        {{"m_000.tif", "m_u8.tif"}, true, "m_u8.tif",
         "8-bit unsigned integer samples instead of 16-bit unsigned integer samples"},
        {{"m_000.tif", "m_flip.tif"}, true, "m_flip.tif", "orientation 4 instead of 1"},
        {{"m_000.tif", "u16.tif"}, true, "u16.tif", "planes of 31 x 20 pixels instead of 6 x 5"},
        {{"m_000.tif", "notatiff.tif"}, true, "notatiff.tif", "it cannot be opened"},
    };
    for (const Refusal& c : cases)
    {
        SCOPED_TRACE(c.odd);
        std::vector<std::string> paths;
        for (const char* file : c.files)
            paths.push_back(P(file));
        TIFFReader reader;
        reader.OpenFiles({P("s_000.tif"), P("s_001.tif"), P("s_002.tif")}, false);
        TestUtil::LogCapture log;
        try
        {
            reader.OpenFiles(paths, c.filesHoldStacks);
            ADD_FAILURE() << "opened";
        }
        catch (const TIFFReader::TIFFException<4>& e)
        {
            const std::string expected = "TIFF file " + P(c.odd) + " does not match the first file " +
                                         P(c.files[0]) + ": " + c.difference;
            EXPECT_EQ(e.GetMessage(), expected);
            EXPECT_TRUE(log.Contains("E: " + expected + "\n")) << log.Text();
        }
        EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 8, 3)) << "the previous series stays open";
        EXPECT_TRUE(MatchesReference(reader, Ref("series")));
    }
}

// A file that changes after the series was opened is still caught plane by plane: the plane
// reads empty with the report that names the file, and the other planes read on. (The series is
// longer than the handle pool keeps, so the changed file is opened again when it is read.)
TEST_F(TIFFReaderTest, SeriesFileChangedAfterOpeningIsRefusedWhenRead)
{
    TestUtil::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 105; ++i)
    {
        paths.push_back((dir / ("p_" + std::to_string(1000 + i) + ".tif")).string());
        std::filesystem::copy_file(P("s_000.tif"), paths.back());
    }
    DataProvider series = OpenTIFFs(paths, false);
    std::filesystem::remove(paths[50]);
    std::filesystem::copy_file(P("wide_001.tif"), paths[50]);
    TestUtil::LogCapture log;
    EXPECT_TRUE(ReadPlane(series, 49).Valid());
    EXPECT_FALSE(ReadPlane(series, 50).Valid());
    EXPECT_TRUE(log.Contains("TIFF file " + paths[50] + " is inconsistent")) << log.Text();
    EXPECT_TRUE(log.Contains("r.first == m_tiff")) << log.Text();
    EXPECT_TRUE(ReadPlane(series, 51).Valid());
}

TEST_F(TIFFReaderTest, EightThreadsReadWhatOneThreadReads)
{
    for (const char* file : {"u16.tif", "hyper_t.tif", "rgba.tif", "bilevel_white.tif", "rows_reversed.tif"})
    {
        SCOPED_TRACE(file);
        DataProvider serial = OpenTIFF(P(file));
        DataProvider shared = OpenTIFF(P(file));
        const auto expected = ReadAll(serial);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(ReadAll(shared, 8), expected);
    }
}

namespace
{
// The read system calls this process has made so far (the kernel's count, "syscr").
uint64_t ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    ADD_FAILURE() << "/proc/self/io holds no read count";
    return 0;
}
} // namespace

// A stack is read in few reads of its file: 16 planes of 48 one-row strips each, the strips of a
// plane stored one after another and the directories of the pages after all of them (as tifffile
// writes a stack), take far fewer reads than one per strip, opening the file and counting its
// pages included. Every plane equals tifffile's decode, also with the strips stored in the
// reverse order of their reading.
TEST_F(TIFFReaderTest, SmallStripsAndDirectoriesAreReadInFewReads)
{
    for (const char* name : {"rows", "rows_reversed"})
    {
        SCOPED_TRACE(name);
        const uint64_t before = ReadCalls();
        DataProvider source = OpenTIFF(P(std::string(name) + ".tif"));
        const auto planes = ReadAll(source);
        const uint64_t reads = ReadCalls() - before;
        RecordProperty(std::string(name) + "_read_calls", int(reads));
        ASSERT_EQ(planes.size(), 16u);
        const std::vector<unsigned char> expected = TestUtil::ReadBytes(Ref(name));
        ASSERT_EQ(expected.size(), 16u * 48u * 64u * 2u);
        for (size_t z = 0; z < planes.size(); ++z)
            EXPECT_EQ(std::memcmp(planes[z].data(), expected.data() + z * planes[z].size(), planes[z].size()), 0) << z;
        // Strips that lie before the one read before them cost a read each.
        if (std::string(name) == "rows")
        {
            EXPECT_LT(reads, 16u * 48u / 4u);
        }
    }
}

// Prefetching is advice: over any range (planes outside the volume, frames it does not have, a
// series of files, every channel page of a hyperstack), beside reads on other threads, it changes
// no plane read and reports nothing.
TEST_F(TIFFReaderTest, PrefetchChangesNoReadAndReportsNothing)
{
    for (const char* file : {"u16.tif", "hyper_t.tif", "ome_tcz.ome.tif", "big.tif"})
    {
        SCOPED_TRACE(file);
        DataProvider reader = OpenTIFF(P(file));
        const std::vector<std::vector<uint8_t>> expected = ReadAll(reader);
        const glm::ivec3 size = reader.GetSize();
        TestUtil::LogCapture log;
        std::vector<std::thread> prefetchers;
        for (int frame = -1; frame <= reader.GetFrameCount(); ++frame)
            prefetchers.emplace_back(
                [reader, size, frame]() mutable
                {
                    for (const auto& [z, depth] : {std::pair{0, size.z}, {-3, 5}, {size.z - 1, 4}, {size.z, 2}, {1, 0}})
                        reader.Prefetch(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, depth), frame);
                });
        EXPECT_EQ(ReadAll(reader, 4), expected);
        for (std::thread& prefetcher : prefetchers)
            prefetcher.join();
        EXPECT_EQ(log.Text(), "");
        EXPECT_EQ(ReadAll(reader), expected);
    }
    // A provider without a reader has nothing to load.
    DataProvider().Prefetch(glm::ivec3(0), glm::ivec3(1), 0);
}

namespace
{
class TIFFSeriesTest : public ImageFixtures::FixtureTest<kSeries>
{
};
class BigTIFFTest : public ImageFixtures::FixtureTest<kBigTiff>
{
};
} // namespace

TEST_F(TIFFSeriesTest, MoreFilesThanThePoolKeepsAreReadAgainAfterItEmpties)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 105; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof name, "p_%03d.tif", i);
        paths.push_back(P(name));
    }
    DataProvider series = OpenTIFFs(paths, false);
    EXPECT_EQ(series.GetSize(), glm::ivec3(5, 3, 105));
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_TRUE(MatchesReference(series, Ref("pool")));
    EXPECT_EQ(ReadAll(series, 8), ReadAll(series));
}

// More than 65,535 pages: every page is counted and reached (a 16-bit directory index would
// wrap at page 65,536).
TEST_F(BigTIFFTest, EveryPageOfAStackBeyondSixteenBitsIsRead)
{
    DataProvider many = OpenTIFF(P("many.tif"));
    EXPECT_EQ(many.GetSize(), glm::ivec3(2, 2, 65636));
    EXPECT_TRUE(MatchesReference(many, Ref("many")));

    // Jumps across the stack, in both directions, from one handle.
    const std::vector<unsigned char> ref = TestUtil::ReadBytes(Ref("many"));
    for (int z : {65635, 3, 65536, 65535, 0, 40000})
    {
        SCOPED_TRACE(z);
        const auto plane = ImageFixtures::Packed(ReadPlane(many, z));
        ASSERT_EQ(plane.size(), 4u);
        EXPECT_EQ(0, std::memcmp(plane.data(), ref.data() + 4 * size_t(z), 4));
    }
}
