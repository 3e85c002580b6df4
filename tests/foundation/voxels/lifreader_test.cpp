#include <gtest/gtest.h>

#include <cstring>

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
    return text == "u16"   ? ProjectIO::UINT16
           : text == "u32" ? ProjectIO::UINT32
           : text == "f16" ? ProjectIO::HALF_FLOAT
           : text == "f32" ? ProjectIO::FLOAT
                           : ProjectIO::UINT8;
}

// The file's warning lines ("W: " lines of the log).
std::vector<std::string> Warnings(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size())
    {
        const size_t end = log.find('\n', start);
        const std::string line =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.rfind("W: ", 0) == 0)
            lines.push_back(line);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}
} // namespace

// Every plane of every frame equals the generator's numpy array, indexed as the file's axes
// say, and size, frames, channels, type, voxel size (micrometres), unit and the image read are
// what the generator wrote. Files as LAS X writes them: several images whose memory blocks come
// in another order than the XML, an XZ scan over time (read as X by Z planes), an XZY stack, an
// emission-wavelength sweep and mosaic tiles (on frames, after T), LAS X 3.1's time stamps and
// the older ones (frames from T alone, every frame in its own image's block), 2 and 3 channels
// placed by BytesInc (by plane, by voxel, by channel), Y stored before X. And hand-made ones:
// versions 1 and 2, 8, 12, 16 and 32-bit channels, odd widths, no byte steps, no DimIDs, more
// than four channels, units other than metres, a test value that only draws a message, and
// lengths that give no voxel size (1 on that axis). Float channels (32-bit floats and half
// floats, as the file's values), channels without a Resolution (the value size from the byte
// steps or the block), Z, T or channels stored fastest (planes gathered from spans of the file),
// a first image whose channels or memory block cannot be read (the next one is read), and a
// container nested in an attachment (not an image of the file).
TEST_F(LIFReaderTest, PlanesEqualTheSourceArrays)
{
    for (const char* name : {"v1_u8_odd",
                             "v2_u16_interleaved",
                             "v2_u16_channel_major",
                             "default_layout",
                             "frames",
                             "channels6",
                             "rgb_pixels",
                             "u32",
                             "voxel",
                             "wrong_test_value",
                             "no_dimids",
                             "units",
                             "yx",
                             "yzx",
                             "rgb_xzy",
                             "series",
                             "xzy",
                             "lambda",
                             "t_tiles",
                             "rgb_xzt",
                             "old_stamps",
                             "line_first",
                             "unreadable_first",
                             "voxel_nan",
                             "voxel_range",
                             "voxel_unit",
                             "one_element",
                             "stamps_mismatch",
                             "float32",
                             "float16",
                             "float32_pixels",
                             "no_resolution",
                             "no_resolution_floats",
                             "no_resolution_packed",
                             "zfirst",
                             "tfirst",
                             "channels5_pixels",
                             "empty_block_first",
                             "no_block_id_first",
                             "missing_block_first",
                             "mixed_bits_first",
                             "float64_first",
                             "at_odds_first",
                             "attachment"})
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
        EXPECT_EQ(provider.GetVoxelUnit(), e["unit"] == "-" ? "" : e["unit"]);
        const auto reader = std::dynamic_pointer_cast<LIFReader>(provider.GetReader());
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->GetImageNumber(), std::stoi(e["image"]));
        EXPECT_EQ(reader->GetImageCount(), std::stoi(e["images"]));
        EXPECT_EQ(reader->GetImageName(), e["name"]);
        EXPECT_TRUE(MatchesReference(provider, P(std::string(name) + ".ref")));
    }
}

// What a reading leaves out or reads otherwise than as X, Y, Z and T is told in warning lines:
// the file's other images with their sizes, an XZ scan's planes, axes put on frames, channels
// beyond four, time stamps that do not fit the frames, lengths that give no voxel size, a value
// size taken from the byte steps or the block for want of a Resolution, images that cannot be read
// (with their fault) before the one read. A file of one image read as its writer meant warns of
// nothing and names its image in an information line.
TEST_F(LIFReaderTest, RunLinesSayWhatIsRead)
{
    const struct
    {
        const char* file;
        std::vector<std::string> warnings;
    } cases[] = {
        {"series",
         {"W: The LIF image 1 of 3, 'xzt', has no Y axis: it is read as planes of X by Z voxels (16 x 12), "
          "the "
          "file's Z on y.",
          "W: The LIF file {dir}/series.lif holds 3 images: image 1 of 3, 'xzt', is read; the others are "
          "not: image "
          "2, 'xzy' (X 9 x Z 4 x Y 7, 1 channel); image 3, 'lambda' (X 8 x Y 6 x emission wavelength 9, 1 "
          "channel)."}},
        {"line_first",
         {"W: The LIF file {dir}/line_first.lif holds 2 images: image 2 of 2, 'xy', is read; the others are "
          "not: "
          "image 1, 'xt' (X 32 x T 10, 1 channel)."}},
        {"unreadable_first",
         {"W: The LIF file {dir}/unreadable_first.lif holds 2 images: image 2 of 2, 'good', is read; the "
          "others are "
          "not: image 1, 'twice' (X 4 x Y 3 x Y 2, 1 channel), which cannot be read: it lists the axis Y "
          "twice."}},
        {"lambda",
         {"W: The LIF image 1 of 1, 'lambda', has an axis beyond X, Y, Z and T, emission wavelength of 9 "
          "elements: "
          "its positions are read as frames, 9 in all."}},
        {"t_tiles",
         {"W: The LIF image 1 of 1, 'tiles', has the axes T of 2 elements and mosaic tile of 3 elements "
          "beyond X, Y "
          "and Z: their positions are read as frames, 6 in all, the first named fastest."}},
        {"channels6", {"W: The LIF image 1 of 1, 'six', holds 6 channels; the first 4 are read."}},
        {"stamps_mismatch",
         {"W: The LIF image 1 of 1, 'stamps', lists 4 time stamps, which do not fit its 3 frames: the frames "
          "are "
          "read as its axes give them."}},
        {"voxel_nan",
         {"W: The LIF image 1 of 1, 'nan', gives X a length of \"nan\" over 4 elements: a voxel size of 1 is "
          "used.",
          "W: The LIF image 1 of 1, 'nan', gives Y a length of \"-2e-06\" over 3 elements: a voxel size of 1 "
          "is used.",
          "W: The LIF image 1 of 1, 'nan', gives Z a length of \"0\" over 2 elements: a voxel size of 1 is "
          "used."}},
        {"voxel_range",
         {"W: The LIF image 1 of 1, 'range', gives X a length of \"1e+300\" over 4 elements: a voxel size of "
          "1 is "
          "used.",
          "W: The LIF image 1 of 1, 'range', gives Y a length of \"1e-320\" over 3 elements: a voxel size of "
          "1 is "
          "used.",
          "W: The LIF image 1 of 1, 'range', gives Z a length of \"\" over 2 elements: a voxel size of 1 is "
          "used."}},
        {"voxel_unit",
         {"W: The LIF image 1 of 1, 'unit', gives Z a length in \"s\", which is not a unit of length: a "
          "voxel size "
          "of 1 is used."}},
        {"one_element",
         {"W: The LIF image 1 of 1, 'one', gives Y a length of \"0.000000e+000\" over 3 elements: a voxel "
          "size of 1 "
          "is used."}},
        {"no_resolution",
         {"W: The LIF image 1 of 1, 'bare', gives its channels no Resolution: their values are read as "
          "16-bit "
          "integers, as its byte steps place them 2 bytes apart."}},
        {"no_resolution_floats",
         {"W: The LIF image 1 of 1, 'bare floats', gives its channels no Resolution: their values are read "
          "as "
          "32-bit floats, as its byte steps place them 4 bytes apart."}},
        {"no_resolution_packed",
         {"W: The LIF image 1 of 1, 'bare packed', gives its channels no Resolution: their values are read "
          "as "
          "16-bit integers, as its memory block holds 60 bytes for its 30 values."}},
        {"channels5_pixels", {"W: The LIF image 1 of 1, 'five', holds 5 channels; the first 4 are read."}},
        {"empty_block_first",
         {"W: The LIF file {dir}/empty_block_first.lif holds 2 images: image 2 of 2, 'good', is read; the "
          "others are not: image 1, 'empty' (X 4 x Y 3, 1 channel), which cannot be read: its memory block "
          "\"MemBlock_207\" holds no data."}},
        {"no_block_id_first",
         {"W: The LIF file {dir}/no_block_id_first.lif holds 2 images: image 2 of 2, 'good', is read; the "
          "others are not: image 1, 'anonymous' (X 4 x Y 3, 1 channel), which cannot be read: it names no "
          "memory block (Memory/@MemoryBlockID)."}},
        {"missing_block_first",
         {"W: The LIF file {dir}/missing_block_first.lif holds 2 images: image 2 of 2, 'good', is read; the "
          "others are not: image 1, 'lost' (X 4 x Y 3, 1 channel), which cannot be read: its memory block "
          "\"MemBlock_777\" is not in the file."}},
        {"mixed_bits_first",
         {"W: The LIF file {dir}/mixed_bits_first.lif holds 2 images: image 2 of 2, 'good', is read; the "
          "others are not: image 1, 'mixed' (X 4 x Y 3, 2 channels), which cannot be read: its channels hold "
          "values of 1 and 2 bytes; one size for every channel is read."}},
        {"float64_first",
         {"W: The LIF file {dir}/float64_first.lif holds 2 images: image 2 of 2, 'good', is read; the others "
          "are not: image 1, 'doubles' (X 4 x Y 3, 1 channel), which cannot be read: its channels hold "
          "64-bit "
          "floats, which a project cannot hold (it holds 16 and 32-bit floats)."}},
        {"at_odds_first",
         {"W: The LIF file {dir}/at_odds_first.lif holds 2 images: image 2 of 2, 'good', is read; the others "
          "are not: image 1, 'odd bits' (X 4 x Y 3, 1 channel), which cannot be read: its channels' "
          "Resolution "
          "of 8 bits makes 1-byte values, but its byte steps (BytesInc) place values 2 bytes apart."}},
        {"v2_u16_interleaved", {}},
        {"frames", {}},
        {"units", {}},
        {"rgb_xzy", {}},
        {"float32", {}},
        {"zfirst", {}},
        {"tfirst", {}},
        // The container in the attachment is no image of the file.
        {"attachment", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestUtil::LogCapture log;
        LIFReader reader;
        reader.OpenFile(P(std::string(c.file) + ".lif"));
        ASSERT_NE(reader.GetSize(), glm::ivec3(0)) << log.Text();
        std::vector<std::string> expected;
        for (std::string line : c.warnings)
        {
            if (const size_t at = line.find("{dir}"); at != std::string::npos)
                line.replace(at, 5, s_dir->Str());
            expected.push_back(line);
        }
        EXPECT_EQ(Warnings(log.Text()), expected) << log.Text();
        if (c.warnings.empty())
        {
            EXPECT_TRUE(log.Contains("I: The LIF file " + P(std::string(c.file) + ".lif") +
                                     " holds one image: image 1 "
                                     "of 1, '"))
                << log.Text();
        }
    }
}

// The header details: version 1 and 2, the voxel size of a 3.6e-04 m length over 512 elements
// (first to last: 511 steps), the test-value message.
TEST_F(LIFReaderTest, HeaderDetails)
{
    LIFReader reader;
    reader.OpenFile(P("v1_u8_odd.lif"));
    EXPECT_EQ(reader.GetVersion(), 1);
    reader.OpenFile(P("voxel.lif"));
    EXPECT_EQ(reader.GetVersion(), 2);
    EXPECT_NEAR(reader.GetVoxelDimensions().x, 0.70450f, 0.00001f);
    EXPECT_EQ(reader.GetVoxelUnit(), "\xCE\xBCm");
    EXPECT_EQ(reader.GetSize().z, 1);

    TestUtil::LogCapture log;
    reader.OpenFile(P("wrong_test_value.lif"));
    EXPECT_TRUE(
        log.Contains("E: Incorrect test byte read before header of LIF file. Metadata is not guaranteed.\n"
                     "File:foundation/voxels/lifreader\nline:"))
        << log.Text();
    EXPECT_EQ(reader.GetSize(), glm::ivec3(4, 3, 1));
}

// Files the reader cannot read are refused with the file, the image and the reason, and leave it
// without voxels.
TEST_F(LIFReaderTest, RefusedFiles)
{
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"none.lif", "E: ERROR: Could not open specified LIF file\nFile:foundation/voxels/lifreader\nline:"},
        {"version3.lif", "E: The LIF file {dir}/version3.lif is refused: its version \"3\" is not read; "
                         "versions 1 and 2 are.\n"},
        {"header_short.lif",
         "E: The LIF file {dir}/header_short.lif is refused: its header block claims 4 bytes"},
        {"bad_xml.lif", "E: The LIF file {dir}/bad_xml.lif is refused: its header XML does not parse: "
                        "Start-end tags mismatch"},
        {"no_plane.lif", "E: The LIF file {dir}/no_plane.lif holds no image with X and Y (or X and Z) axes "
                         "that can be read; it holds 2 "
                         "images: image "
                         "1, 'xt' (X 32 x T 10, 1 channel); image 2, 'lambda only' (X 8 x emission "
                         "wavelength 4, 1 channel).\n"},
        // The file's one image cannot be read: the refusal names it and its fault.
        {"no_channels.lif",
         "E: The LIF file {dir}/no_channels.lif holds no image with X and Y (or X and Z) axes "
         "that can be read; it holds 1 image: image 1, 'none' (X 4 x Y 3, 0 channels), which "
         "cannot be read: it lists no channels.\n"},
        {"missing_block.lif",
         "image 1, 'lost' (X 4 x Y 3, 1 channel), which cannot be read: its memory block "
         "\"MemBlock_777\" is not in the file.\n"},
        {"no_block_id.lif", "which cannot be read: it names no memory block (Memory/@MemoryBlockID).\n"},
        {"duplicate_block.lif",
         "image 1, 'a' (X 4 x Y 3, 1 channel), which cannot be read: the file holds two "
         "memory blocks named \"MemBlock_5\" (at offsets "},
        {"duplicate_axis.lif",
         "holds no image with X and Y (or X and Z) axes that can be read; it holds 1 image: "
         "image 1, 'twice' (X 4 x Y 3 x Y 2, 1 channel), which cannot be read: it lists the "
         "axis Y twice.\n"},
        {"mixed_bits.lif",
         "which cannot be read: its channels hold values of 1 and 2 bytes; one size for every "
         "channel is read.\n"},
        {"float64.lif",
         "image 1, 'doubles' (X 4 x Y 3, 1 channel), which cannot be read: its channels hold 64-bit "
         "floats, which a project cannot hold (it holds 16 and 32-bit floats).\n"},
        {"at_odds.lif",
         "which cannot be read: its channels' Resolution of 8 bits makes 1-byte values, but its byte "
         "steps (BytesInc) place values 2 bytes apart.\n"},
        {"int64.lif",
         "which cannot be read: channel 1 holds integers of 64 bits; integers of up to 32 bits are "
         "read.\n"},
        {"float12.lif",
         "which cannot be read: channel 1 holds floats of 12 bits; 16 and 32-bit floats are read.\n"},
        {"float_no_size.lif",
         "which cannot be read: it gives its channels no Resolution, and its memory block holds "
         "13 bytes for its 12 values, which makes no size of value that is read (2 or 4-byte "
         "floats).\n"},
        {"short_block.lif",
         "image 1, 'short' (X 4 x Y 3 x Z 2, 1 channel), which cannot be read: its voxels take 24 "
         "bytes, more than the 23 of its memory block \"MemBlock_207\".\n"},
        {"steps_2p64.lif",
         "which cannot be read: its byte steps place voxels up to byte 2^64 of its memory block "
         "\"MemBlock_207\", which holds 36.\n"},
        {"width_2p31.lif",
         "image 1, 'wide' (X 2147483648 x Y 3, 1 channel), which cannot be read: it gives X a size "
         "of \"2147483648\".\n"},
        {"width_2p63.lif",
         "image 1, 'wide' (X 9223372036854775808 x Y 3, 1 channel), which cannot be read: it gives "
         "X a size of \"9223372036854775808\".\n"},
        {"too_large.lif",
         "which cannot be read: its voxels take 10000000000 bytes, more than the 64 of its memory "
         "block"},
        // A plane's byte count that wraps 64 bits is not wrapped.
        {"plane_2p64.lif",
         "image 1, 'huge' (X 2147483647 x Y 2147483647 x Z 4, 1 channel), which cannot be read: "
         "its voxels take more than 2^64 bytes"},
        {"frames_2p31.lif", "which cannot be read: its frames number 4294967296, more than 2147483647.\n"},
        // A header beyond the reader's bound says that it is the reader's.
        {"header_bound.lif",
         "E: The LIF file {dir}/header_bound.lif is refused: its header holds 1073741825 bytes of "
         "XML, more than the 1073741824 (1 GiB) that this reader reads.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        LIFReader reader;
        reader.OpenFile(P("frames.lif"));
        ASSERT_EQ(reader.GetFrameCount(), 2);
        TestUtil::LogCapture log;
        reader.OpenFile(P(c.file));
        std::string reason = c.reason;
        if (const size_t at = reason.find("{dir}"); at != std::string::npos)
            reason.replace(at, 5, s_dir->Str());
        EXPECT_TRUE(log.Contains(reason)) << log.Text();
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_EQ(reader.GetFrameCount(), 0);
        EXPECT_EQ(reader.GetChannelsCount(), 0);
        EXPECT_EQ(reader.GetImageCount(), 0);
        EXPECT_EQ(reader.GetVoxelUnit(), "");
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(6, 4, 1), 0).Valid());
        EXPECT_TRUE(log.Contains("No LIF file is open.")) << log.Text();
    }
}

// Requests: only whole planes of the frames the image holds are read.
TEST_F(LIFReaderTest, Requests)
{
    LIFReader reader;
    reader.OpenFile(P("frames.lif"));
    ASSERT_EQ(reader.GetSize(), glm::ivec3(6, 4, 2));
    ASSERT_EQ(reader.GetFrameCount(), 2);
    ASSERT_TRUE(ImageFixtures::ReadPlane(reader, 1, 1).Valid());
    const struct
    {
        glm::ivec3 offset, size;
        int frame;
    } refused[] = {
        {{0, 0, 0}, {6, 4, 2}, 0},  {{0, 1, 0}, {6, 3, 1}, 0},  {{1, 0, 0}, {5, 4, 1}, 0},
        {{0, 0, 2}, {6, 4, 1}, 0},  {{0, 0, -1}, {6, 4, 1}, 0}, {{0, 0, 0}, {7, 4, 1}, 0},
        {{0, 0, 0}, {6, 4, 1}, -1}, {{0, 0, 0}, {6, 4, 1}, 2},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(testing::Message()
                     << r.offset.x << "," << r.offset.y << "," << r.offset.z << " " << r.size.x << "x"
                     << r.size.y << "x" << r.size.z << " frame " << r.frame);
        TestUtil::LogCapture log;
        EXPECT_FALSE(reader.ReadBlock(r.offset, r.size, r.frame).Valid());
        EXPECT_FALSE(log.Text().empty());
    }
}

// Planes read by four threads at once equal the source arrays, planes gathered together with
// others (Z or T stored fastest) among them.
TEST_F(LIFReaderTest, ConcurrentReads)
{
    for (const char* name : {"series", "zfirst", "tfirst"})
    {
        SCOPED_TRACE(name);
        LIFReader reader;
        reader.OpenFile(P(std::string(name) + ".lif"));
        const std::vector<std::vector<uint8_t>> planes = ImageFixtures::ReadAll(reader, 4);
        const std::vector<unsigned char> reference = TestUtil::ReadBytes(P(std::string(name) + ".ref"));
        std::vector<uint8_t> joined;
        for (const auto& plane : planes)
            joined.insert(joined.end(), plane.begin(), plane.end());
        EXPECT_EQ(joined, std::vector<uint8_t>(reference.begin(), reference.end()));
    }
}

// Planes gathered together are the same read in any order, and each read gives a raster of its
// own: one written to does not change the next read of that plane.
TEST_F(LIFReaderTest, GatheredPlanesInAnyOrder)
{
    for (const char* name : {"zfirst", "tfirst", "yzx"})
    {
        SCOPED_TRACE(name);
        LIFReader reader;
        reader.OpenFile(P(std::string(name) + ".lif"));
        const glm::ivec3 size = reader.GetSize();
        ASSERT_NE(size, glm::ivec3(0));
        const std::vector<unsigned char> reference = TestUtil::ReadBytes(P(std::string(name) + ".ref"));
        const size_t planeBytes = reader.GetBytesPerVoxel() * size_t(size.x) * size_t(size.y);
        const int planes = reader.GetFrameCount() * size.z;
        ASSERT_EQ(reference.size(), planeBytes * size_t(planes));
        for (int k = 0; k < 2 * planes; ++k)
        {
            // Backwards, then two planes back at a time, round from the first to the last.
            const int q =
                k < planes ? planes - 1 - k : ((planes - 1 - 2 * (k - planes)) % planes + planes) % planes;
            Raster plane = ImageFixtures::ReadPlane(reader, q % size.z, q / size.z);
            ASSERT_TRUE(plane.Valid()) << q;
            const std::vector<uint8_t> bytes = ImageFixtures::Packed(plane);
            ASSERT_TRUE(
                std::equal(bytes.begin(), bytes.end(), reference.begin() + long(size_t(q) * planeBytes)))
                << "plane " << q;
            std::memset(plane.GetData(), 0xA5, plane.GetDataSize());
        }
    }
}

// Damaged files: cut at every structure and field boundary, every file is refused with a reason
// logged, or (cut after the memory block of the image read) reads as the whole file does. With
// a size field set to 2^31, 2^31 - 1 or 2^63, the file is refused with the field's fault named.
// Nothing crashes and nothing large is allocated (see __asan_default_options above).
TEST_F(LIFReaderTest, DamagedFilesAreRefused)
{
    // The images of the series, by name, and the files whose references hold their planes: a cut
    // that leaves the first image's block incomplete reads the next image that is whole.
    const std::map<std::string, std::string> references = {
        {"odd", "v1_u8_odd"}, {"two", "v2_u16_interleaved"}, {"t", "frames"}, {"xzt", "series"},
        {"xzy", "xzy"},       {"lambda", "lambda"}};
    for (const char* name : {"v1_u8_odd", "v2_u16_interleaved", "frames", "series"})
    {
        const std::vector<uint64_t> cuts = Cuts(name);
        ASSERT_GT(cuts.size(), 10u) << name;
        int opened = 0;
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
            ++opened;
            ASSERT_EQ(references.count(reader.GetImageName()), 1u) << reader.GetImageName();
            const std::string reference = references.at(reader.GetImageName());
            EXPECT_EQ(reader.GetFrameCount(), std::stoi(Info(reference).at("frames")));
            EXPECT_TRUE(MatchesReference(reader, P(reference + ".ref")));
        }
        // The block of the image read is the last of the first two files, and the third of four
        // (after the root folder's and another image's) of the series: cuts after it leave it whole,
        // and cuts inside it leave the series' other images, of which the first whole one is read.
        EXPECT_EQ(opened > 0, std::string(name) == "series" || std::string(name) == "frames") << name;
    }

    const std::map<std::string, const char*> reasons = {
        {"header block length", "is refused: its header block claims"},
        {"memory size", "The LIF memory block at offset"},
        {"ID length", "The LIF memory block at offset"},
    };
    for (const char* name : {"v1_u8_odd", "v2_u16_interleaved"})
    {
        const std::vector<GeneratedFixtures::Field> fields = Fields(name);
        ASSERT_EQ(fields.size(), 5u);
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
