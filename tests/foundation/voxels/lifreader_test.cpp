#include <gtest/gtest.h>

#include <cstring>

#include <glm/gtc/epsilon.hpp>

#include "common/testutil.h"
#include "foundation/voxels/generatedfixtures.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/lifreader.h"
#include "labviewfacade.h"

// Under AddressSanitizer every allocation above 64 MiB aborts the program: the damaged files
// below must be refused without the reader sizing anything by their hostile values.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=64";
}

using GeneratedFixtures::Floats;
using ImageFixtures::MatchesReference;

namespace
{
constexpr char kScript[] = "lif_fixtures.py";

class LIFReaderTest : public GeneratedFixtures::Test<kScript>
{
};

ProjectIO::DataType TypeOf(const std::string& text)
{
    return text == "u16" ? ProjectIO::UINT16 : text == "u32" ? ProjectIO::UINT32 : ProjectIO::UINT8;
}
} // namespace

// Every plane of every time point equals the generator's source array, with the channels
// joined: versions 1 and 2, 8, 12, 16 and 32-bit channels, odd widths, the byte steps of the
// XML for channels interleaved plane by plane, for each channel's planes in one run and for
// channels interleaved voxel by voxel, no byte steps at all, empty memory blocks between time
// points, more than four channels, a header without Z, an empty time-stamp list (one time
// point), and a test value that only draws a message.
TEST_F(LIFReaderTest, PlanesEqualTheSourceArrays)
{
    for (const char* name :
         {"v1_u8_odd", "v2_u16_interleaved", "v2_u16_channel_major", "default_layout", "frames", "channels6",
          "rgb_pixels", "u32", "voxel", "wrong_test_value", "more_timestamps"})
    {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> e = Info(name);
        ASSERT_FALSE(e.empty());
        DataProvider provider = OpenLIF(P(std::string(name) + ".lif"));
        ASSERT_TRUE(provider.Valid());
        const std::vector<float> size = Floats(e["size"]), voxel = Floats(e["voxel"]);
        ASSERT_EQ(size.size(), 3u);
        EXPECT_EQ(provider.GetSize(), glm::ivec3(int(size[0]), int(size[1]), int(size[2])));
        EXPECT_EQ(provider.GetFrameCount(), std::stoi(e["frames"]));
        EXPECT_EQ(int(provider.GetChannelsCount()), std::stoi(e["channels"]));
        EXPECT_EQ(provider.GetDataType(), TypeOf(e["type"]));
        EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(provider.GetVoxelDimensions()[axis], voxel[size_t(axis)], voxel[size_t(axis)] * 1e-6)
                << axis;
        EXPECT_TRUE(MatchesReference(provider, P(std::string(name) + ".ref")));
    }
}

// The header details: version 1 and 2, the voxel size of a 3.6e-04 m length over 512 elements,
// the test-value message, and a time-point list longer than the memory blocks.
TEST_F(LIFReaderTest, HeaderDetails)
{
    LIFReader reader;
    reader.OpenFile(P("v1_u8_odd.lif"));
    EXPECT_EQ(reader.GetVersion(), 1);
    reader.OpenFile(P("voxel.lif"));
    EXPECT_EQ(reader.GetVersion(), 2);
    EXPECT_NEAR(reader.GetVoxelDimensions().x, 7.03e-07f, 0.01e-07f);
    EXPECT_EQ(reader.GetSize().z, 1);

    TestUtil::LogCapture log;
    reader.OpenFile(P("wrong_test_value.lif"));
    EXPECT_TRUE(
        log.Contains("E: Incorrect test byte read before header of LIF file. Metadata is not guaranteed.\n"
                     "File:foundation/voxels/lifreader\nline:"))
        << log.Text();
    EXPECT_EQ(reader.GetSize(), glm::ivec3(4, 3, 1));
    log.Clear();
    reader.OpenFile(P("more_timestamps.lif"));
    EXPECT_TRUE(
        log.Contains("The LIF header lists 3 time points, but the file holds 1 memory blocks: 1 are read."))
        << log.Text();
    EXPECT_EQ(reader.GetFrameCount(), 1);
}

// Lengths that give no voxel size (not a number, negative, zero, empty, or beyond what a float
// holds) give 1, with a warning that names the axis and the text.
TEST_F(LIFReaderTest, VoxelSizesThatAreNoSizeAreOne)
{
    const struct
    {
        const char* file;
        const char* texts[3];
    } cases[] = {
        {"voxel_nan.lif", {"X a length of \"nan\" over 4", "Y a length of \"-2e-06\" over 3", "Z a length of \"0\" over 2"}},
        {"voxel_range.lif",
         {"X a length of \"1e+300\" over 4", "Y a length of \"1e-320\" over 3", "Z a length of \"\" over 2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestUtil::LogCapture log;
        LIFReader reader;
        reader.OpenFile(P(c.file));
        ASSERT_EQ(reader.GetSize(), glm::ivec3(4, 3, 2));
        EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
        for (const char* text : c.texts)
            EXPECT_TRUE(log.Contains(std::string("W: The LIF header gives ") + text +
                                     " elements: a voxel size of 1 is used."))
                << text << "\n"
                << log.Text();
    }
}

// Files the reader cannot read are refused with the reason, and leave it without voxels.
TEST_F(LIFReaderTest, RefusedFiles)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"none.lif", "E: ERROR: Could not open specified LIF file\nFile:foundation/voxels/lifreader\nline:"},
        {"no_channels.lif", "The LIF header lists no channels."},
        {"version3.lif", "LIF version \"3\" is not read; versions 1 and 2 are."},
        {"header_short.lif", "The LIF header block claims 4 bytes"},
        {"bad_xml.lif", "The LIF header XML does not parse: Start-end tags mismatch"},
        {"width_2p31.lif", "The LIF header gives X a size of \"2147483648\"."},
        {"width_2p63.lif", "The LIF header gives X a size of \"9223372036854775808\"."},
        {"too_large.lif", "The LIF header describes 100000 x 100000 x 1 voxels of 1 channels, more than the"},
        // A plane's byte count that wraps 64 bits is computed in 128.
        {"plane_2p64.lif", "The LIF header describes 2147483647 x 2147483647 x 4 voxels of 1 channels, more than the"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        LIFReader reader;
        reader.OpenFile(P("frames.lif"));
        ASSERT_EQ(reader.GetFrameCount(), 2);
        TestUtil::LogCapture log;
        reader.OpenFile(P(c.file));
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(reader.GetFrameCount(), 0);
        EXPECT_EQ(reader.GetChannelsCount(), 0);
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0).Valid());
        EXPECT_TRUE(log.Contains("No LIF file is open.")) << log.Text();
    }
}

// Requests: only whole planes of the time points the file holds are read; a time point whose
// memory block is too short for it is refused, not read from what follows.
TEST_F(LIFReaderTest, Requests)
{
    LIFReader reader;
    reader.OpenFile(P("short_block.lif"));
    ASSERT_EQ(reader.GetSize(), glm::ivec3(4, 3, 2));
    ASSERT_EQ(reader.GetFrameCount(), 2);
    const Raster first = ImageFixtures::ReadPlane(reader, 1, 0);
    ASSERT_TRUE(first.Valid());
    EXPECT_EQ(first.GetScanLinePtr(2, 0)[3], 12 + 2 * 4 + 3);
    TestUtil::LogCapture log;
    EXPECT_FALSE(ImageFixtures::ReadPlane(reader, 0, 1).Valid());
    EXPECT_TRUE(log.Contains("LIF memory block 1 holds 12 bytes; a time point needs 24.")) << log.Text();

    const struct
    {
        glm::ivec3 offset, size;
        int frame;
    } refused[] = {
        {{0, 0, 0}, {4, 3, 2}, 0},  {{0, 1, 0}, {4, 2, 1}, 0},  {{1, 0, 0}, {3, 3, 1}, 0},
        {{0, 0, 2}, {4, 3, 1}, 0},  {{0, 0, -1}, {4, 3, 1}, 0}, {{0, 0, 0}, {5, 3, 1}, 0},
        {{0, 0, 0}, {4, 3, 1}, -1}, {{0, 0, 0}, {4, 3, 1}, 2},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(testing::Message()
                     << r.offset.x << "," << r.offset.y << "," << r.offset.z << " " << r.size.x << "x"
                     << r.size.y << "x" << r.size.z << " frame " << r.frame);
        log.Clear();
        EXPECT_FALSE(reader.ReadBlock(r.offset, r.size, r.frame).Valid());
        EXPECT_FALSE(log.Text().empty());
    }
}

// Planes read by four threads at once equal the source arrays.
TEST_F(LIFReaderTest, ConcurrentReads)
{
    LIFReader reader;
    reader.OpenFile(P("v2_u16_interleaved.lif"));
    const std::vector<std::vector<uint8_t>> planes = ImageFixtures::ReadAll(reader, 4);
    const std::vector<unsigned char> reference = TestUtil::ReadBytes(P("v2_u16_interleaved.ref"));
    std::vector<uint8_t> joined;
    for (const auto& plane : planes)
        joined.insert(joined.end(), plane.begin(), plane.end());
    EXPECT_EQ(joined, std::vector<uint8_t>(reference.begin(), reference.end()));
}

// Damaged files: cut at every structure and field boundary, or with a size field set to 2^31,
// 2^31 - 1 or 2^63, every file is refused with a reason logged, nothing crashes and nothing
// large is allocated (see __asan_default_options above).
TEST_F(LIFReaderTest, DamagedFilesAreRefused)
{
    for (const char* name : {"v1_u8_odd", "v2_u16_interleaved", "frames"})
    {
        const std::vector<uint64_t> cuts = Cuts(name);
        ASSERT_GT(cuts.size(), 10u) << name;
        for (uint64_t cut : cuts)
        {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            TestUtil::LogCapture log;
            LIFReader reader;
            reader.OpenFile(Truncated(std::string(name) + ".lif", "cut.lif", cut));
            if (reader.GetSize() == glm::ivec3(0))
            {
                EXPECT_NE(log.Text().find("File:foundation/voxels/lifreader"), std::string::npos)
                    << log.Text();
                continue;
            }
            // A cut right after a whole memory block leaves a shorter, sound file: what it holds
            // reads as before.
            ASSERT_STREQ(name, "frames");
            ASSERT_EQ(reader.GetFrameCount(), 1);
            const std::vector<unsigned char> reference = TestUtil::ReadBytes(P("frames.ref"));
            const std::vector<std::vector<uint8_t>> planes = ImageFixtures::ReadAll(reader);
            std::vector<uint8_t> joined;
            for (const auto& plane : planes)
                joined.insert(joined.end(), plane.begin(), plane.end());
            EXPECT_EQ(joined,
                      std::vector<uint8_t>(reference.begin(), reference.begin() + long(joined.size())));
        }
    }

    const std::map<std::string, const char*> reasons = {
        {"header block length", "The LIF header block claims"},
        {"memory size", "The LIF memory block at offset"},
        {"ID length", "The LIF memory block at offset"},
    };
    for (const char* name : {"v1_u8_odd", "v2_u16_interleaved"})
    {
        const std::vector<GeneratedFixtures::Field> fields = Fields(name);
        ASSERT_EQ(fields.size(), 3u);
        for (const GeneratedFixtures::Field& field : fields)
            for (uint64_t value : GeneratedFixtures::HostileValues(field.width))
            {
                SCOPED_TRACE(std::string(name) + " " + field.name + " = " + std::to_string(value));
                TestUtil::LogCapture log;
                LIFReader reader;
                reader.OpenFile(Patched(std::string(name) + ".lif", "patched.lif", field, value));
                EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
                bool named = false;
                for (const auto& [kind, fragment] : reasons)
                    named = named || (field.name.find(kind) != std::string::npos && log.Contains(fragment));
                EXPECT_TRUE(named) << log.Text();
            }
    }
}
