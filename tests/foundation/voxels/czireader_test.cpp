#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

#include <glm/gtc/epsilon.hpp>
#include <pugixml.hpp>

#include "common/testutil.h"
#include "foundation/voxels/czireader.h"
#include "foundation/voxels/generatedfixtures.h"
#include "foundation/voxels/imagefixtures.h"
#include "labviewfacade.h"

// Under AddressSanitizer every allocation above 64 MiB aborts the program: the damaged files
// below must be refused without the reader sizing anything by their hostile values.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64";
}

using GeneratedFixtures::Floats;
using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;

namespace
{
constexpr char kScript[] = "czi_fixtures.py";

class CZIReaderTest : public GeneratedFixtures::Test<kScript>
{
protected:
    // The reference bytes of plane (frame, z).
    static std::vector<uint8_t> ReferencePlane(const std::string& name, const CZIReader& reader, int frame,
                                               int z)
    {
        const std::vector<unsigned char> all = TestUtil::ReadBytes(P(name + ".ref"));
        const glm::ivec3 size = reader.GetSize();
        const size_t plane = reader.GetBytesPerVoxel() * size_t(size.x) * size_t(size.y);
        const size_t at = (size_t(frame) * size_t(size.z) + size_t(z)) * plane;
        if (at + plane > all.size())
            return {};
        return std::vector<uint8_t>(all.begin() + long(at), all.begin() + long(at + plane));
    }
};

ProjectIO::DataType TypeOf(const std::string& text)
{
    return text == "u16" ? ProjectIO::UINT16 : text == "u32" ? ProjectIO::UINT32 : ProjectIO::UINT8;
}

// The names between "|": one more than there are bars (a file holds at least one channel).
std::vector<std::string> Names(const std::string& text)
{
    std::vector<std::string> names;
    size_t from = 0;
    for (size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1)
        names.push_back(text.substr(from, bar - from));
    names.push_back(text.substr(from));
    return names;
}
} // namespace

// Every plane of every time point equals the generator's source array (rows as stored, the
// first at the top), and the metadata come out as the generator wrote them: single sub-blocks
// with interleaved plane rows and odd widths, mosaics at negative start indices with a sub-block
// whose dimensions come in another order, a tile and a mosaic at positive stage positions (the
// volume is their bounding box), time points by T, channels joined, overlap order, skipped
// sub-blocks (compressed ones of a lower resolution among them), metadata sizes cut to the
// sub-blocks, tiles beyond the metadata sizes, metadata without sizes, the directory before the
// sub-blocks, a sub-block listed a thousand times over (read once), one inside the pixels of
// another (not read), voxel sizes that are no size, channels that do not start at C 0, a channel
// count that SizeC does not give, overlapping tiles whose directory is not in M order (the
// highest M on top), and scenes side by side or at one place (the highest S on top, whatever the
// order they are listed in). Sub-blocks classed by their sizes as libCZI classes them (a full-size
// tile whose pyramid-type byte is set is painted, and so is one stored 40 x 15 for a logical
// 40 x 30; one stored at half its size or at twice it is not), overlapping tiles of one shared M
// (drawn in directory order), and metadata whose PixelType the sub-blocks overrule.
TEST_F(CZIReaderTest, PlanesEqualTheSourceArrays)
{
    for (const char* name : {"gray8_stack",
                             "gray16_mosaic",
                             "tile_positive",
                             "mosaic_positive",
                             "gray32_frames",
                             "two_channels_stack",
                             "overlap",
                             "skipped",
                             "compressed_pyramid",
                             "channels6",
                             "sizes_clamped",
                             "beyond_sizes",
                             "nosize",
                             "dir_first",
                             "aliased_entries",
                             "nested_subblock",
                             "voxel_sizes",
                             "channels_absent",
                             "channels_from_1",
                             "sizec4_over_2",
                             "sizec1_over_2",
                             "no_sizec_2",
                             "sizec_word",
                             "sizec4_c1_c3",
                             "mosaic_m_reversed",
                             "mosaic_m_shuffled",
                             "scenes_apart",
                             "scenes_stacked",
                             "scenes_s1_first",
                             "scenes_tiles",
                             "spare_pyramid_byte",
                             "overlap_shared_m",
                             "metadata_bgra32"})
    {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> e = Info(name);
        ASSERT_FALSE(e.empty());
        DataProvider provider = OpenCZI(P(std::string(name) + ".czi"));
        ASSERT_TRUE(provider.Valid());
        auto* reader = dynamic_cast<CZIReader*>(provider.GetReader().get());
        ASSERT_NE(reader, nullptr);
        const std::vector<float> size = Floats(e["size"]), voxel = Floats(e["voxel"]);
        ASSERT_EQ(size.size(), 3u);
        EXPECT_EQ(provider.GetSize(), glm::ivec3(int(size[0]), int(size[1]), int(size[2])));
        EXPECT_EQ(provider.GetFrameCount(), std::stoi(e["frames"]));
        EXPECT_EQ(int(provider.GetChannelsCount()), std::stoi(e["channels"]));
        EXPECT_EQ(provider.GetDataType(), TypeOf(e["type"]));
        EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
        EXPECT_TRUE(glm::all(
            glm::epsilonEqual(provider.GetVoxelDimensions(), glm::vec3(voxel[0], voxel[1], voxel[2]), 1e-6f)))
            << provider.GetVoxelDimensions().x << " " << provider.GetVoxelDimensions().y;
        EXPECT_EQ(provider.GetChannelNames(), Names(e["names"]));
        EXPECT_EQ(reader->IsTiled(), e["tiled"] == "1");
        EXPECT_TRUE(MatchesReference(provider, P(std::string(name) + ".ref")));
    }
}

// The metadata details: the voxel size in micrometres (2.5e-07 m is 0.25), six channels give
// the include list {0, 1, 2, 3} and a name for each of the six (empty where the metadata name
// none), one channel gives {0}; the diagnostics of wrong segment ids go to standard output, and
// the sub-blocks left out are counted in the log.
TEST_F(CZIReaderTest, MetadataAndDiagnostics)
{
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(P("gray8_stack.czi")));
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.25f, 0.25f, 1.0f));
    EXPECT_EQ(reader.GetVoxelUnit(), "\xCE\xBCm");
    ASSERT_TRUE(reader.OpenFile(P("channels6.czi")));
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_EQ(reader.GetChannelNames(), std::vector<std::string>(6));
    TestUtil::LogCapture log;
    // Voxel sizes that are absent, or no positive number of micrometres a float holds, are 1.
    ASSERT_TRUE(reader.OpenFile(P("nosize.czi")));
    EXPECT_EQ(reader.GetIncludedChannels(), std::vector<int>{0});
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    EXPECT_EQ(reader.GetVoxelUnit(), "") << "no size given: the volume's size is in voxels";
    EXPECT_TRUE(log.Contains("W: The CZI metadata give no voxel size on Z: 1 is used.")) << log.Text();
    ASSERT_TRUE(reader.OpenFile(P("voxel_sizes.czi")));
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
    for (const char* text : {"on X as \"nan\" metres", "on Y as \"-2e-06\" metres", "on Z as \"1e+300\" metres"})
        EXPECT_TRUE(log.Contains(text)) << text << "\n" << log.Text();

    // A sub-block listed at a thousand places and shapes is read through the one entry its own
    // copy matches.
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("aliased_entries.czi")));
    EXPECT_EQ(reader.GetSubBlocks().size(), 1u);
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(6, 4, 1));
    EXPECT_TRUE(log.Contains("W: Of 1003 CZI directory entries, 1001 differ from their sub-block's own copy of its "
                             "entry, 1 list a sub-block listed before and 0 point at bytes of another sub-block: "
                             "these are not read."))
        << log.Text();

    // A sub-block inside the pixel bytes of another is not read.
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("nested_subblock.czi")));
    EXPECT_EQ(reader.GetSubBlocks().size(), 1u);
    EXPECT_TRUE(log.Contains("W: Of 2 CZI directory entries, 0 differ from their sub-block's own copy of its entry, 0 "
                             "list a sub-block listed before and 1 point at bytes of another sub-block"))
        << log.Text();

    // Channels are counted from the smallest C index held (C 5 and 6 are channels 0 and 1); an
    // include list of none of them is warned of.
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("channels_absent.czi")));
    EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(log.Contains("W: ")) << log.Text();
    reader.SetIncludedChannels({6, 0});
    EXPECT_FALSE(log.Contains("No CZI sub-block")) << log.Text();
    reader.SetIncludedChannels({5});
    EXPECT_TRUE(log.Contains("W: No CZI sub-block belongs to the included channels (5): the file holds 2 channels, "
                             "0 and 1, and the volume reads as zeros."))
        << log.Text();

    log.Clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.OpenFile(P("skipped.czi")));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "WARNING: Incorrect directory segment ID.WARNING: Incorrect sub-block segment ID.");
    EXPECT_TRUE(
        log.Contains("W: Of 6 CZI sub-blocks, 3 belong to another resolution (a pyramid level: their "
                     "stored size is not their logical size), 0 have no X or Y dimension and 1 are not "
                     "sub-block segments: these are not read.\n"
                     "File:foundation/voxels/czireader\nline:"))
        << log.Text();
    EXPECT_EQ(reader.GetSubBlocks().size(), 1u);
    // The sub-blocks' Gray8 is the metadata's first "PixelType" (a later one says Gray16): nothing
    // is told.
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT8);
    EXPECT_FALSE(log.Contains("pixel type")) << log.Text();

    // The sub-blocks' sizes class them, not their pyramid-type byte: of six, two are not painted
    // (stored at half their size, and at twice it).
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("spare_pyramid_byte.czi")));
    EXPECT_EQ(reader.GetSubBlocks().size(), 4u);
    EXPECT_TRUE(log.Contains("W: Of 6 CZI sub-blocks, 2 belong to another resolution")) << log.Text();

    // Metadata whose PixelType is not the sub-blocks' are told; the sub-blocks' is read.
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("metadata_bgra32.czi")));
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_TRUE(
        log.Contains("W: The CZI metadata give the pixel type \"Bgra32\", but the sub-blocks hold Gray16 "
                     "pixels: they are read as Gray16.\n"))
        << log.Text();

    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("sizes_clamped.czi")));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(12, 5, 2));
    EXPECT_TRUE(log.Contains("The CZI metadata give SizeX 500, but the sub-blocks reach 12 only"))
        << log.Text();
    EXPECT_TRUE(log.Contains("The CZI metadata give SizeZ 2147483647, but the sub-blocks reach 2 only"))
        << log.Text();
    EXPECT_FALSE(log.Contains("SizeY")) << log.Text();
    // The rows below SizeY are told of.
    EXPECT_TRUE(log.Contains("W: Of 1 CZI sub-blocks, 1 lie partly and 0 wholly outside the volume of 12 x 5 x 2"))
        << log.Text();
}

// The channels are those the sub-blocks hold, from the smallest C index, each named by the
// metadata's channel of its C index; a SizeC that disagrees is told, and neither adds channels
// nor leaves any out.
TEST_F(CZIReaderTest, ChannelsComeFromTheSubBlocks)
{
    const struct
    {
        const char* file;
        std::vector<std::string> names;
        const char* warning; // nullptr: no word of SizeC
    } cases[] = {
        {"sizec4_over_2", {"Zero", "One"},
         "W: The CZI metadata give SizeC 4, but the sub-blocks hold 2 channels (C 0 and 1): the volume has those "
         "2.\nFile:foundation/voxels/czireader\nline:"},
        {"sizec1_over_2", {"Zero", ""}, "W: The CZI metadata give SizeC 1, but the sub-blocks hold 2 channels (C 0 and "
                                        "1): the volume has those 2."},
        {"sizec4_c1_c3", {"One", "Three"}, "W: The CZI metadata give SizeC 4, but the sub-blocks hold 2 channels (C 1 "
                                           "and 3): the volume has those 2."},
        {"sizec_word", {"", ""}, "W: The CZI metadata give SizeC as \"two\", which is not a size: the volume has the "
                                 "2 channels the sub-blocks hold."},
        {"no_sizec_2", {"", ""}, nullptr},
        {"channels_from_1", {"", ""}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestUtil::LogCapture log;
        CZIReader reader;
        ASSERT_TRUE(reader.OpenFile(P(std::string(c.file) + ".czi")));
        EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
        EXPECT_EQ(reader.GetIncludedChannels(), (std::vector<int>{0, 1}));
        EXPECT_EQ(reader.GetChannelNames(), c.names);
        if (c.warning)
            EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        else
            EXPECT_FALSE(log.Contains("SizeC")) << log.Text();
    }
}

// Sub-blocks lie at the stage positions they were acquired at: the volume is their bounding box
// (a tile at (100, 50) is the whole volume, not its far corner), tiles beyond the metadata's
// sizes are told of, and scenes placed together are counted, with those that lie over one
// another.
TEST_F(CZIReaderTest, PositionsAndScenes)
{
    CZIReader reader;
    TestUtil::LogCapture log;
    ASSERT_TRUE(reader.OpenFile(P("tile_positive.czi")));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(41, 30, 1));
    ASSERT_EQ(reader.GetSubBlocks().size(), 1u);
    EXPECT_EQ(reader.GetSubBlocks()[0].start, glm::ivec3(0));
    ASSERT_TRUE(reader.OpenFile(P("mosaic_positive.czi")));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(30, 20, 1));
    EXPECT_FALSE(log.Contains("W: ")) << log.Text();

    ASSERT_TRUE(reader.OpenFile(P("beyond_sizes.czi")));
    EXPECT_EQ(reader.GetSize(), glm::ivec3(20, 6, 1));
    EXPECT_TRUE(log.Contains("W: Of 3 CZI sub-blocks, 1 lie partly and 1 wholly outside the volume of 20 x 6 x 1 "
                             "voxels that the metadata's sizes give: their pixels there are not read.\n"))
        << log.Text();

    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("scenes_apart.czi")));
    EXPECT_TRUE(
        log.Contains("W: The CZI file holds 2 scenes (S 0 and 5): they are placed together in one volume, "
                     "each at its position.\n"))
        << log.Text();
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("scenes_stacked.czi")));
    EXPECT_TRUE(
        log.Contains("W: The CZI file holds 3 scenes (S 0, 1 and 2): they are placed together in one volume, "
                     "each at its position. The areas of scenes 0 and 1 overlap: where their sub-blocks "
                     "do, the scene of the higher S shows.\n"))
        << log.Text();
    log.Clear();
    ASSERT_TRUE(reader.OpenFile(P("gray8_stack.czi")));
    EXPECT_FALSE(log.Contains("scene")) << log.Text();
}

// Overlapping sub-blocks that no M index orders (none, or one shared M) are drawn in directory
// order, and the log names which overlap and which shows; tiles ordered by M, scenes, and tiles
// that do not overlap draw no such line.
TEST_F(CZIReaderTest, OverlapsWithoutOrderAreTold)
{
    const struct
    {
        const char* file;
        const char* line; // nullptr: no line
    } cases[] = {
        {"overlap",
         "W: 3 pairs of CZI sub-blocks overlap with no M index to order them (none, or the same one): "
         "where they do, the one later in the directory shows, whereas libCZI leaves their order to its "
         "sort (directory entry 1 over 0, entry 2 over 0 and entry 2 over 1).\n"},
        {"overlap_shared_m",
         "W: 48 pairs of CZI sub-blocks overlap with no M index to order them (none, or the same "
         "one): where they do, the one later in the directory shows, whereas libCZI leaves their "
         "order to its sort (directory entry 1 over 0, entry 2 over 0, entry 2 over 1, entry 3 "
         "over 0, entry 3 over 1, entry 3 over 2, entry 4 over 1, entry 4 over 2 and 40 more).\n"},
        {"mosaic_m_shuffled", nullptr},
        {"scenes_stacked", nullptr},
        {"scenes_tiles", nullptr},
        {"gray16_mosaic", nullptr},
        {"two_channels_stack", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestUtil::LogCapture log;
        CZIReader reader;
        ASSERT_TRUE(reader.OpenFile(P(std::string(c.file) + ".czi")));
        if (c.line)
            EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        else
            EXPECT_FALSE(log.Contains("overlap with no M index")) << log.Text();
    }
}

// The planes of a CZI file are the planes of the same source array written as a TIFF stack by
// tifffile and read by the TIFF reader: the first stored row at the top, not mirrored.
TEST_F(CZIReaderTest, PlanesAsTheSameDataInTIFF)
{
    for (const char* name : {"gray8_stack", "gray16_mosaic", "tile_positive", "mosaic_positive"})
    {
        SCOPED_TRACE(name);
        DataProvider czi = OpenCZI(P(std::string(name) + ".czi"));
        DataProvider tiff = OpenTIFF(P(std::string(name) + ".tif"));
        ASSERT_TRUE(tiff.Valid());
        ASSERT_EQ(czi.GetSize(), tiff.GetSize());
        ASSERT_EQ(czi.GetDataType(), tiff.GetDataType());
        const std::vector<std::vector<uint8_t>> a = ImageFixtures::ReadAll(czi), b = ImageFixtures::ReadAll(tiff);
        ASSERT_EQ(a.size(), b.size());
        for (size_t z = 0; z < a.size(); ++z)
            EXPECT_TRUE(a[z] == b[z]) << "plane " << z;
    }
}

// Files the reader cannot read are refused with the reason, and leave the reader empty.
TEST_F(CZIReaderTest, RefusedFiles)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"not_czi.czi", "W: WARNING: Input file does not start with a ZISRAWFILE "
                        "segment.\nFile:foundation/voxels/czireader\nline:"},
        {"no_dirpos.czi", "W: WARNING: Missing subblock position.\n"},
        {"no_metapos.czi", "W: WARNING: Missing metadata position.\n"},
        // Pixel types that are not read, named with those that are, from the metadata or the
        // sub-blocks' entries; sub-blocks of several types.
        {"bgr24.czi",
         "E: The CZI file holds 1 sub-block of pixel type Bgr24, which this reader does not read: it "
         "reads Gray8, Gray16 and Gray32 pixels.\n"},
        {"bgr48.czi",
         "E: The CZI file holds 1 sub-block of pixel type Bgr48, which this reader does not read"},
        {"gray32float.czi",
         "E: The CZI file holds 1 sub-block of pixel type Gray32Float, which this reader does not "
         "read"},
        {"entries_gray32float.czi",
         "E: The CZI file holds 1 sub-block of pixel type Gray32Float, which this reader "
         "does not read: it reads Gray8, Gray16 and Gray32 pixels.\n"},
        // Pixel type codes that name no type are refused by their code, not read as the metadata's
        // type nor taken for damage.
        {"pixel_code6.czi", "E: The CZI file holds 1 sub-block of pixel type code 6, which this reader does not "
                            "read: it reads Gray8, Gray16 and Gray32 pixels.\n"},
        {"pixel_codes.czi", "E: The CZI file holds 4 sub-blocks of pixel type code -1, code 5, code 7 and code 14, "
                            "which this reader does not read"},
        {"mixed_8_16.czi", "E: The CZI file mixes pixel types, Gray8 (2 sub-blocks) and Gray16 (1 sub-block): this "
                           "reader reads files of one pixel type, Gray8, Gray16 or Gray32.\n"},
        // Compressed full-resolution sub-blocks, all of them or one plane among plain ones.
        {"all_compressed.czi", "E: The CZI file is refused: of its 1 full-resolution sub-blocks, 1 are compressed (1 "
                               "LZW), and this reader reads uncompressed sub-blocks only.\n"},
        {"compressed_plane.czi", "E: The CZI file is refused: of its 3 full-resolution sub-blocks, 1 are compressed "
                                 "(1 zstd0), and this reader reads uncompressed sub-blocks only.\n"},
        {"bad_xml.czi", "The CZI metadata XML does not parse: Start-end tags mismatch"},
        {"sizex_2p31.czi", "The CZI metadata give SizeX as \"2147483648\", which is not a size."},
        {"sizex_2p63.czi", "The CZI metadata give SizeX as \"9223372036854775808\", which is not a size."},
        // Two voxels 2^31 - 2 apart on every axis.
        {"far_apart.czi", "The CZI file claims a volume of 2147483647 x 2147483647 x 2147483647 voxels, 1 channel "
                          "and 1 time point (18446744073709551615 bytes), which its 2 bytes of pixels cannot fill"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        CZIReader reader;
        ASSERT_TRUE(reader.OpenFile(P("gray16_mosaic.czi")));
        TestUtil::LogCapture log;
        EXPECT_FALSE(reader.OpenFile(P(c.file)));
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(reader.GetFrameCount(), 0);
        EXPECT_EQ(reader.GetChannelsCount(), 0);
        EXPECT_FALSE(reader.IsTiled()) << "the flag of the earlier file is not kept";
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0).Valid());
    }
    CZIReader reader;
    EXPECT_FALSE(reader.OpenFile(P("none.czi")));
    EXPECT_EQ(OpenCZI(P("none.czi")).GetSize(), glm::ivec3(0));
}

// Boxes: any box of the volume is the matching part of the whole planes, zero where no
// sub-block lies; a box outside every sub-block is all zeros of the size asked for. An include
// list picks channels; lists of 0 or more than 4 channels, empty boxes and time points the file
// does not have give an empty raster.
TEST_F(CZIReaderTest, BoxesAndRequests)
{
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(P("gray16_mosaic.czi")));
    const std::vector<uint8_t> plane = ReferencePlane("gray16_mosaic", reader, 0, 0);
    ASSERT_FALSE(plane.empty());
    const int width = reader.GetSize().x, height = reader.GetSize().y;
    for (const glm::ivec3 offset : {glm::ivec3(5, 3, 0), glm::ivec3(-4, -2, 0), glm::ivec3(25, 15, 0)})
    {
        SCOPED_TRACE(offset.x);
        const glm::ivec3 box(12, 9, 2);
        const Raster r = reader.ReadBlock(offset, box, 0);
        ASSERT_TRUE(r.Valid());
        ASSERT_EQ(r.GetSize(), box);
        for (int z = 0; z < box.z; ++z)
            for (int y = 0; y < box.y; ++y)
                for (int x = 0; x < box.x; ++x)
                {
                    const glm::ivec3 v = offset + glm::ivec3(x, y, z);
                    uint16_t expected = 0;
                    if (v.x >= 0 && v.y >= 0 && v.z == 0 && v.x < width && v.y < height)
                        std::memcpy(&expected, plane.data() + (size_t(v.y) * width + v.x) * 2, 2);
                    uint16_t got;
                    std::memcpy(&got, r.GetScanLinePtr(y, z) + x * 2, 2);
                    ASSERT_EQ(got, expected) << x << " " << y << " " << z;
                }
    }
    const Raster nothing = reader.ReadBlock(glm::ivec3(100, 100, 0), glm::ivec3(3, 2, 1), 0);
    ASSERT_TRUE(nothing.Valid());
    EXPECT_EQ(nothing.GetSize(), glm::ivec3(3, 2, 1));
    EXPECT_EQ(Packed(nothing), std::vector<uint8_t>(12, 0));

    TestUtil::LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(0, 4, 1), 0).Valid());
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 1).Valid());
    EXPECT_TRUE(log.Contains("The CZI file has 1 time points; time point 1 cannot be read.")) << log.Text();
    reader.SetIncludedChannels({0, 0, 0, 0, 0});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0).Valid());
    reader.SetIncludedChannels({});
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4, 4, 1), 0).Valid());
    EXPECT_TRUE(log.Contains("The CZI reader joins 1 to 4 channels; 5 are included.")) << log.Text();

    // Channel 1 alone of the two-channel stack: the second component of the joined planes.
    ASSERT_TRUE(reader.OpenFile(P("two_channels_stack.czi")));
    reader.SetIncludedChannels({1});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    for (int z = 0; z < reader.GetSize().z; ++z)
    {
        reader.SetIncludedChannels({0, 1});
        const std::vector<uint8_t> both = ReferencePlane("two_channels_stack", reader, 0, z);
        reader.SetIncludedChannels({1});
        const std::vector<uint8_t> one = Packed(ImageFixtures::ReadPlane(reader, z));
        ASSERT_EQ(one.size() * 2, both.size());
        for (size_t i = 0; i < one.size(); ++i)
            ASSERT_EQ(one[i], both[2 * i + 1]) << "plane " << z << " voxel " << i;
    }
}

// Planes read by four threads at once equal the source arrays.
TEST_F(CZIReaderTest, ConcurrentReads)
{
    CZIReader reader;
    ASSERT_TRUE(reader.OpenFile(P("two_channels_stack.czi")));
    const std::vector<std::vector<uint8_t>> planes = ImageFixtures::ReadAll(reader, 4);
    const std::vector<unsigned char> reference = TestUtil::ReadBytes(P("two_channels_stack.ref"));
    std::vector<uint8_t> joined;
    for (const auto& plane : planes)
        joined.insert(joined.end(), plane.begin(), plane.end());
    EXPECT_EQ(joined, std::vector<uint8_t>(reference.begin(), reference.end()));
}

// Opening reads a relative path from the working directory and writes nothing there.
TEST_F(CZIReaderTest, OpeningWritesNothing)
{
    TestUtil::TempDir dir;
    std::filesystem::copy_file(P("gray16_mosaic.czi"), dir / "m.czi");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    CZIReader reader;
    const bool opened = reader.OpenFile("m.czi");
    const Raster plane = ImageFixtures::ReadPlane(reader, 0);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(plane.Valid());
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"m.czi"});
}

TEST(CZISegments, KindsByExactId)
{
    const struct
    {
        const char id[16];
        int kind;
    } cases[] = {
        {"ZISRAWFILE", 0},
        {"ZISRAWDIRECTORY", 1},
        {"ZISRAWSUBBLOCK", 2},
        {"ZISRAWMETADATA", 3},
        {"ZISRAWATTACH", 4},
        {"ZISRAWATTDIR", 5},
        {"DELETED", 6},
        {"ZISRAWFILEX", 7},
        {"ZISRAWFIL", 7},
        {"zisrawfile", 7},
        {"", 7},
        {{'Z', 'I', 'S', 'R', 'A', 'W', 'S', 'U', 'B', 'B', 'L', 'O', 'C', 'K', 'X', 'Y'}, 7},
        {{'Z', 'I', 'S', 'R', 'A', 'W', 'F', 'I', 'L', 'E', 0, 'x', 'y', 'z', 'w', 'v'}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetCZISegmentType(c.id), c.kind) << std::string(c.id, strnlen(c.id, 16));
    EXPECT_EQ(GetCZISegmentType(nullptr), 7);
}

// The metadata helper reads the XML of the metadata segment; pointed at another segment it
// says so on standard output and still reads; pointed outside the file it gives an empty
// document, never null.
TEST_F(CZIReaderTest, MetadataHelper)
{
    std::map<std::string, std::string> e = Info("gray8_stack");
    SB::FileHandle file(new SB::DiskFile(P("gray8_stack.czi"), SB::IFile::FILE_READ), P("gray8_stack.czi"));
    ASSERT_TRUE(file.Valid());
    testing::internal::CaptureStdout();
    std::shared_ptr<pugi::xml_document> document = ReadCZIMetadata(file, std::stoull(e["metadata"]));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ(document->child("ImageDocument")
                     .child("Metadata")
                     .child("Information")
                     .child("Image")
                     .child("SizeX")
                     .text()
                     .get(),
                 "37");

    TestUtil::LogCapture log;
    testing::internal::CaptureStdout();
    document = ReadCZIMetadata(file, std::stoull(e["subblocks"]));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: wrong metadata position.");
    ASSERT_NE(document, nullptr);
    document = ReadCZIMetadata(file, uint64_t(1) << 40);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->first_child());
    EXPECT_TRUE(log.Contains("The CZI metadata segment at offset 1099511627776 does not fit in the file"))
        << log.Text();
}

// Damaged files: cut at every structure and field boundary, or with a size or position field set
// to 2^31, 2^31 - 1 or 2^63, every file is refused with a reason logged, nothing crashes and
// nothing large is allocated (see __asan_default_options above).
TEST_F(CZIReaderTest, DamagedFilesAreRefused)
{
    for (const char* name : {"gray8_stack", "two_channels_stack", "dir_first"})
    {
        const std::vector<uint64_t> cuts = Cuts(name);
        ASSERT_GT(cuts.size(), 20u) << name;
        for (uint64_t cut : cuts)
        {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            TestUtil::LogCapture log;
            testing::internal::CaptureStdout();
            CZIReader reader;
            EXPECT_FALSE(reader.OpenFile(Truncated(std::string(name) + ".czi", "cut.czi", cut)));
            testing::internal::GetCapturedStdout();
            EXPECT_NE(log.Text().find("File:foundation/voxels/czireader"), std::string::npos) << log.Text();
            EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        }
    }

    // The check that catches each damaged field.
    const std::map<std::string, std::vector<const char*>> reasons = {
        {"directory position", {"The CZI directory position"}},
        {"metadata position", {"The CZI metadata position", "The CZI metadata segment at offset"}},
        {"XML size", {"bytes of XML"}},
        {"entry count", {"The CZI directory claims"}},
        {"file position", {"points at offset"}},
        {"dimension count", {"dimensions (at most 64"}},
        {"start", {"gives dimension"}},
        {"X size", {"gives dimension", "no uncompressed full-resolution"}},
        {"Y size", {"gives dimension", "no uncompressed full-resolution"}},
        {"Z size", {"gives dimension", "bytes of pixels, but"}},
        {"metadata size", {"bytes of metadata"}},
        {"attachment size", {"bytes of metadata"}},
        {"data size", {"bytes of metadata"}},
    };
    const std::vector<GeneratedFixtures::Field> fields = Fields("gray8_stack");
    ASSERT_GT(fields.size(), 15u);
    for (const GeneratedFixtures::Field& field : fields)
        for (uint64_t value : GeneratedFixtures::HostileValues(field.width))
        {
            SCOPED_TRACE(field.name + " = " + std::to_string(value));
            TestUtil::LogCapture log;
            testing::internal::CaptureStdout();
            CZIReader reader;
            EXPECT_FALSE(reader.OpenFile(Patched("gray8_stack.czi", "patched.czi", field, value)));
            testing::internal::GetCapturedStdout();
            bool named = false;
            for (const auto& [kind, fragments] : reasons)
                if (field.name.find(kind) != std::string::npos)
                    for (const char* fragment : fragments)
                        named = named || log.Contains(fragment);
            EXPECT_TRUE(named) << log.Text();
        }
}
