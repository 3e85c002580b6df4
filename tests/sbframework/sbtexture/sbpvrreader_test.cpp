// PVR header checks and the upload plan (level sizes, face order, refusals), without GL.
#include <gtest/gtest.h>

#include <cstring>

#include "common/testutil.h"
#include "pvrtestfile.h"
#include "sbframework/sbtexture/sbpvrreader.h"

namespace
{
// Checks SB::PlanPVR alone: it turns the bytes of a PVR file into a list of images, each with its
// level, face, target, format, offset and size, so no GL context is needed. Files come from the
// PVRTest builders, some with the header or the bytes damaged on purpose. Plan runs the call,
// drops the parsed header and passes the result on through ok when that is given; the tests then
// compare the list, the result or the captured log.
std::vector<SB::PVRImage> Plan(const std::vector<unsigned char>& file, bool sRGB = false, bool* ok = nullptr)
{
    SB::PVRHeader header;
    std::vector<SB::PVRImage> images;
    bool result = SB::PlanPVR(file.data(), file.size(), sRGB, header, images);
    if (ok)
        *ok = result;
    return images;
}

std::vector<size_t> Sizes(const std::vector<SB::PVRImage>& images)
{
    std::vector<size_t> sizes;
    for (const auto& image : images)
        sizes.push_back(image.size);
    return sizes;
}
} // namespace

TEST(PVRReader, LevelSizeTable)
{
    auto dxt1 = PVRTest::DXT(7, 256, 256, 9);
    EXPECT_EQ(Sizes(Plan(PVRTest::Build(dxt1, PVRTest::Data(dxt1)))),
              (std::vector<size_t>{32768, 8192, 2048, 512, 128, 32, 8, 8, 8}));
    auto dxt5 = PVRTest::DXT(11, 256, 256, 9);
    EXPECT_EQ(Sizes(Plan(PVRTest::Build(dxt5, PVRTest::Data(dxt5)))),
              (std::vector<size_t>{65536, 16384, 4096, 1024, 256, 64, 16, 16, 16}));
    // 8 x 2 over four levels is 8 x 2, 4 x 1, 2 x 1 and 1 x 1: the height stays at 1 while the
    // width goes on halving.
    auto rgba = PVRTest::RGBA8(8, 2, 4);
    auto images = Plan(PVRTest::Build(rgba, PVRTest::Data(rgba)));
    EXPECT_EQ(Sizes(images), (std::vector<size_t>{64, 16, 8, 4}));
    EXPECT_EQ(images[3].width, 1);
    EXPECT_EQ(images[3].height, 1); // 2 >> 3 is 0, raised to 1
    EXPECT_EQ(images[0].internalFormat, static_cast<GLenum>(GL_RGBA8));
    // Offsets count from the start of the file, so the first image follows the 52 header bytes.
    EXPECT_EQ(images[0].offset, 52u);
    EXPECT_EQ(images[1].offset, 52u + 64u);
}

TEST(PVRReader, FormatsAndSRGB)
{
    struct Case
    {
        PVRTest::Header header;
        bool sRGB;
        GLenum internalFormat;
        bool compressed;
    } cases[] = {
        {PVRTest::DXT(7, 8, 8), false, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, true},
        {PVRTest::DXT(7, 8, 8), true, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, true},
        {PVRTest::DXT(11, 8, 8), false, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, true},
        {PVRTest::DXT(11, 8, 8), true, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, true},
        {PVRTest::RGBA8(8, 8), false, GL_RGBA8, false},
        {PVRTest::RGBA8(8, 8), true, GL_SRGB8_ALPHA8, false},
    };
    for (const Case& c : cases)
    {
        auto images = Plan(PVRTest::Build(c.header, PVRTest::Data(c.header)), c.sRGB);
        // An empty plan has to end the test here, as images[0] below needs an element.
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].internalFormat, c.internalFormat);
        EXPECT_EQ(images[0].compressed, c.compressed);
        EXPECT_EQ(images[0].target, static_cast<GLenum>(GL_TEXTURE_2D));
    }
}

TEST(PVRReader, CubeFacesAreLevelMajorAndMetadataIsSkipped)
{
    auto cube = PVRTest::RGBA8(4, 4, 3, 6);
    cube.metadataSize = 20;
    auto images = Plan(PVRTest::Build(cube, PVRTest::Data(cube)));
    ASSERT_EQ(images.size(), 18u);
    // Image 7, for example, is level 1, face 1 and starts at 72 + 6 * 64 + 16 = 472: past the
    // header, the metadata, six faces of level 0 and one of level 1.
    size_t offset = 52 + 20;
    for (int i = 0; i < 18; ++i)
    {
        EXPECT_EQ(images[i].level, i / 6);
        EXPECT_EQ(images[i].face, i % 6);
        EXPECT_EQ(images[i].target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i % 6));
        EXPECT_EQ(images[i].offset, offset);
        offset += images[i].size;
    }
}

TEST(PVRReader, WidthOneMeansOneLevel)
{
    // The header claims five levels, but the data holds only level 0 (1 * 16 * 4 = 64 bytes). The
    // plan must stop after one level; five would need more bytes than the file has.
    auto h = PVRTest::RGBA8(1, 16, 5);
    auto data = PVRTest::Data(PVRTest::RGBA8(1, 16, 1));
    EXPECT_EQ(Plan(PVRTest::Build(h, data)).size(), 1u);
}

TEST(PVRReader, BadFilesAreRefused)
{
    auto good = PVRTest::DXT(7, 16, 16, 5);
    auto goodData = PVRTest::Data(good);
    // Changes the header only; the payload stays that of the good 16 x 16 file, 128 + 32 + 8 + 8 +
    // 8 = 184 bytes.
    auto mutate = [&](auto change) {
        PVRTest::Header h = good;
        change(h);
        return PVRTest::Build(h, goodData);
    };
    struct Case
    {
        const char* what;
        std::vector<unsigned char> file;
        const char* logged;
    } cases[] = {
        {"wrong version", mutate([](auto& h) { h.version = 0x50565203; }), "W: Error reading texture\n\n"},
        {"depth", mutate([](auto& h) { h.depth = 2; }), "Assertion failed: depth == 1"},
        {"surfaces", mutate([](auto& h) { h.numSurfaces = 3; }), "numSurfaces == 1"},
        {"faces", mutate([](auto& h) { h.numFaces = 2; }), "numFaces == 1 || numFaces == 6"},
        {"channel type", mutate([](auto& h) { h.channelType = 5; }), "channelType == 0"},
        {"pixel format", mutate([](auto& h) { h.formatLow = 9; }), "Assertion failed: false\n"},
        {"RGB888 layout", mutate([](auto& h) { h.formatLow = 'r' | 'g' << 8 | 'b' << 16; h.formatHigh = 0x080808; }),
         "uncompressed layout"},
        {"mip count 32", mutate([](auto& h) { h.mipCount = 32; }), "mip-map count out of range"},
        {"mip count 6 for 16x16", mutate([](auto& h) { h.mipCount = 6; }), "mip-map count out of range"},
        {"mip count 0", mutate([](auto& h) { h.mipCount = 0; }), "mip-map count out of range"},
        {"zero width", mutate([](auto& h) { h.width = 0; }), "image size out of range"},
        {"huge size", mutate([](auto& h) { h.width = h.height = 0x80000000u; }), "image size out of range"},
        {"metadata past the end", std::vector<unsigned char>(), "metadata"},
        {"cube not square", mutate([](auto& h) { h.numFaces = 6; h.height = 8; h.mipCount = 1; }), "square"},
        {"last level short", std::vector<unsigned char>(), "shorter than the images"},
        {"header cut", std::vector<unsigned char>(), "shorter than its header"},
    };
    // These three cases are filled in by position in the table, so a case inserted before them
    // shifts the indices. metadataSize, the last header word, is at byte 12 * 4 = 48; it is
    // patched after Build, which would otherwise append that many bytes of metadata.
    cases[12].file = PVRTest::Build(good, goodData);
    // Added to 52 in 32 bits this would wrap to 36, so the case also covers a bounds check that
    // overflows.
    const uint32_t hugeMetadata = 0xFFFFFFF0u;
    std::memcpy(&cases[12].file[48], &hugeMetadata, 4);
    cases[14].file = PVRTest::Build(good, goodData);
    cases[14].file.pop_back();
    cases[15].file = PVRTest::Build(good, goodData);
    // One byte less than the 52 of the header.
    cases[15].file.resize(51);
    for (const Case& c : cases)
    {
        TestUtil::LogCapture log;
        // Starts as true, so that the check for false below proves that the result was stored.
        bool ok = true;
        EXPECT_TRUE(Plan(c.file, false, &ok).empty()) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(log.Contains(c.logged)) << c.what << ": " << log.Text();
        EXPECT_TRUE(log.Contains("File:sbframework/sbtexture/sbpvrreader\n")) << c.what;
    }
    // The good file itself passes, and one spare byte at the end does no harm.
    auto spare = PVRTest::Build(good, goodData);
    spare.push_back(0);
    bool ok = false;
    EXPECT_EQ(Plan(spare, false, &ok).size(), 5u);
    EXPECT_TRUE(ok);
}

TEST(PVRReader, OddFlagsAndColourSpaceAreReportedButRead)
{
    auto h = PVRTest::DXT(11, 4, 4);
    h.flags = 1;
    h.colourSpace = 7;
    TestUtil::LogCapture log;
    bool ok = false;
    EXPECT_EQ(Plan(PVRTest::Build(h, PVRTest::Data(h)), false, &ok).size(), 1u);
    EXPECT_TRUE(ok);
    // Both oddities are logged, yet the single 4 x 4 block is still planned. The expected text
    // includes the line number that the reader reports, so moving that check in the reader means
    // updating it here.
    EXPECT_TRUE(log.Contains("E: Assertion failed: flags == 0 || flags == 2\nFile:sbframework/sbtexture/sbpvrreader\nline:54\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("header.colourSpace == 1 || header.colourSpace == 0"));
}
