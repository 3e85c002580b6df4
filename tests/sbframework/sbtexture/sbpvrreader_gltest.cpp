// PVR uploads on a real GL context: level sizes as GL stores them, decoded DXT pixels against
// Pillow's decoder, RGBA8 and cube-map contents, and refused files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "pvrtestfile.h"
#include "sbframework/sbtexture/sbpvrreader.h"

namespace
{
// Uploads generated PVR files through SB::LoadPVRFromMemory on a live GL context and reads the
// result back through GL queries. Load makes the texture; the parameter helpers and ReadImage then
// look at whatever is bound to the active unit, so a test must bind the texture before it calls
// them. For DXT, the same blocks are also wrapped by DDS and decoded by PillowDecode, while
// ExactTexel decides which texels must match to the bit. Expected RGBA8 bytes come straight from
// the generated payload.
class PVRUpload : public TestUtil::GLTest
{
};

std::shared_ptr<SB::Texture> Load(const std::vector<unsigned char>& file, bool sRGB = false)
{
    auto texture = SB::Texture::Create();
    SB::LoadPVRFromMemory(*texture, file.data(), file.size(), sRGB);
    return texture;
}

GLint LevelParameter(GLenum target, int level, GLenum name)
{
    // The -1 stays if GL rejects the query and writes nothing, so an error cannot pass for a size
    // of 0.
    GLint value = -1;
    glGetTexLevelParameteriv(target, level, name, &value);
    return value;
}

GLint TextureParameter(GLenum target, GLenum name)
{
    GLint value = -1;
    glGetTexParameteriv(target, name, &value);
    return value;
}

std::vector<unsigned char> ReadImage(GLenum target, int level, int width, int height)
{
    // The buffer holds tightly packed RGBA rows, hence pack alignment 1; GL decompresses DXT
    // levels itself. width and height must be the level's own size, since GL writes the whole
    // level whatever the buffer holds.
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Whether texel (x, y) of a DXT image decodes through a code that leaves the decoder no
// latitude: an endpoint, or a fixed value (transparent black, alpha 0 or 255).
std::pair<bool, bool> ExactTexel(const unsigned char* data, uint32_t format, int width, int x, int y)
{
    size_t blockBytes = format == 7 ? 8 : 16;
    // Blocks lie in rows of width / 4, so width must be a multiple of 4. With width 16, texel (5,
    // 2) is in block 1, at texel 2 * 4 + 1 = 9 of that block.
    const unsigned char* block = data + (static_cast<size_t>(y / 4) * (width / 4) + x / 4) * blockBytes;
    int texel = (y % 4) * 4 + x % 4;
    bool alphaExact = true;
    if (format == 11)
    {
        // Bytes 2 to 7 form a 48-bit little-endian number with 3 bits per texel; texel 9 starts at
        // bit 27.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i)
            bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
        int code = static_cast<int>((bits >> (3 * texel)) & 7);
        // Codes 0 and 1 are the endpoints in both modes; 6 and 7 are the fixed 0 and 255 only when
        // the first endpoint is not greater than the second, and are interpolated otherwise.
        alphaExact = code < 2 || (block[0] <= block[1] && code >= 6);
        block += 8;
    }
    int c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    int code = (block[4 + texel / 4] >> (2 * (texel % 4))) & 3;
    // Only DXT1 has the three-colour mode; DXT5 interpolates whatever the order of c0 and c1, so
    // its code 3 is not a fixed value.
    bool threeColour = format == 7 && c0 <= c1;
    bool colourExact = code < 2 || (threeColour && code == 3);
    return {colourExact, alphaExact};
}

// The same DXT blocks in a DDS container, for an outside decoder.
std::vector<unsigned char> DDS(const char fourCC[4], int width, int height, const unsigned char* blocks, size_t size)
{
    // 32 words make 128 bytes: the 4-byte magic and the 124-byte header. Index i is therefore the
    // word at byte 4 * i, and the fields not set below stay 0.
    uint32_t header[32] = {};
    std::memcpy(&header[0], "DDS ", 4);
    header[1] = 124;                                   // header size
    header[2] = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000;    // caps, height, width, pixel format, linear size
    header[3] = static_cast<uint32_t>(height);
    header[4] = static_cast<uint32_t>(width);
    header[5] = static_cast<uint32_t>(size);
    header[19] = 32;                                   // pixel format size
    header[20] = 0x4;                                  // four-character code present
    std::memcpy(&header[21], fourCC, 4);
    header[27] = 0x1000;                               // texture
    std::vector<unsigned char> file(reinterpret_cast<unsigned char*>(header), reinterpret_cast<unsigned char*>(header) + 128);
    file.insert(file.end(), blocks, blocks + size);
    return file;
}

// Pillow's RGBA decode of a DDS file, as raw bytes.
std::vector<unsigned char> PillowDecode(const std::vector<unsigned char>& dds)
{
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "t.dds", dds.data(), dds.size());
    std::string out;
    int status = TestUtil::RunPython("import sys\nfrom PIL import Image\n"
                                     "im = Image.open(sys.argv[1]).convert('RGBA')\n"
                                     "open(sys.argv[2], 'wb').write(im.tobytes())\n",
                                     {(dir / "t.dds").string(), (dir / "t.rgba").string()}, &out);
    EXPECT_EQ(status, 0) << out;
    return TestUtil::ReadBytes(dir / "t.rgba");
}
} // namespace

TEST_F(PVRUpload, LevelSizesAsGLStoresThem)
{
    struct Case
    {
        uint32_t format;
        std::vector<GLint> sizes;
    } cases[] = {
        {7, {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
        {11, {65536, 16384, 4096, 1024, 256, 64, 16, 16, 16}},
    };
    for (const Case& c : cases)
    {
        // Nine levels take 256 down to 1. Level 0 of format 7 is 64 * 64 blocks * 8 bytes = 32768;
        // from level 6 (4 x 4) on, the size stays at one block.
        auto header = PVRTest::DXT(c.format, 256, 256, 9);
        auto texture = Load(PVRTest::Build(header, PVRTest::Data(header)));
        EXPECT_EQ(texture->m_width, 256);
        EXPECT_EQ(texture->m_mipCount, 9);
        EXPECT_EQ(texture->m_format, static_cast<int32_t>(c.format));
        EXPECT_FALSE(texture->m_cube);
        texture->Bind(0);
        for (int level = 0; level < 9; ++level)
            EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE), c.sizes[level])
                << "format " << c.format << " level " << level;
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        texture->Unbind();
    }
}

TEST_F(PVRUpload, DXTPixelsMatchPillow)
{
    // 16 x 8 texels of pseudo-random blocks: both DXT1 colour modes (c0 > c1 and c0 <= c1) and
    // every DXT5 alpha mode occur.
    struct Case
    {
        uint32_t format;
        const char* fourCC;
    } cases[] = {{7, "DXT1"}, {11, "DXT5"}};
    for (const Case& c : cases)
    {
        auto header = PVRTest::DXT(c.format, 16, 8);
        auto data = PVRTest::Data(header, c.format);
        if (c.format == 7)
        {
            // Make the second block use the three-colour mode with transparent black.
            data[8] = 0x00, data[9] = 0x10, data[10] = 0xFF, data[11] = 0xFF;
        }
        auto texture = Load(PVRTest::Build(header, data));
        texture->Bind(0);
        EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
                  c.format == 7 ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
        EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        auto ours = ReadImage(GL_TEXTURE_2D, 0, 16, 8);
        texture->Unbind();
        auto theirs = PillowDecode(DDS(c.fourCC, 16, 8, data.data(), data.size()));
        ASSERT_EQ(theirs.size(), ours.size()) << c.fourCC;
        // S3TC leaves the precision of the interpolated colours and alphas to the decoder, so
        // those may differ by one step; endpoints and the fixed codes must agree exactly.
        int exactChecked = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
            {
                auto [colourExact, alphaExact] = ExactTexel(data.data(), c.format, 16, x, y);
                for (int channel = 0; channel < 4; ++channel)
                {
                    // No row is flipped: both buffers start with the row stored first in the
                    // blocks.
                    size_t i = (static_cast<size_t>(y) * 16 + x) * 4 + channel;
                    int expected = theirs[i];
                    // GL_COMPRESSED_RGB_S3TC_DXT1 has no alpha: it reads back opaque where
                    // Pillow keeps the transparent black of the three-colour mode.
                    if (c.format == 7 && channel == 3)
                        expected = 255;
                    // For format 7 alphaExact is always true, so its alpha must be exactly 255.
                    bool exact = channel == 3 ? alphaExact : colourExact;
                    exactChecked += exact;
                    if (exact)
                        EXPECT_EQ(ours[i], expected) << c.fourCC << " texel " << x << "," << y << " channel " << channel;
                    else
                        EXPECT_LE(std::abs(ours[i] - expected), 1) << c.fourCC << " texel " << x << "," << y;
                }
            }
        // Each format gives 16 * 8 * 4 = 512 channel values; more than 100 of them have to go
        // through the exact comparison.
        EXPECT_GT(exactChecked, 100) << c.fourCC;
    }
}

TEST_F(PVRUpload, RGBA8PixelsAndSRGB)
{
    // The payload is 4 * 2 * 4 = 32 bytes for level 0 and 2 * 1 * 4 = 8 for level 1, which gives
    // the split at 32 below. The bytes must come back unchanged although the internal format is
    // sRGB.
    auto header = PVRTest::RGBA8(4, 2, 2);
    auto data = PVRTest::Data(header, 5);
    auto texture = Load(PVRTest::Build(header, data), true);
    // Unit 3 has to become the active one here: the level queries and reads below act on the
    // active unit.
    texture->Bind(3);
    EXPECT_EQ(texture->m_unit, 3);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE3);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_SRGB8_ALPHA8);
    EXPECT_EQ(ReadImage(GL_TEXTURE_2D, 0, 4, 2), std::vector<unsigned char>(data.begin(), data.begin() + 32));
    EXPECT_EQ(ReadImage(GL_TEXTURE_2D, 1, 2, 1), std::vector<unsigned char>(data.begin() + 32, data.end()));
    EXPECT_EQ(TextureParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    texture->Unbind();
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    // The active unit is context state, so it is set back to 0 for whatever uses the context next.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(PVRUpload, CubeMapFacesLevelMajor)
{
    auto header = PVRTest::RGBA8(4, 4, 3, 6);
    auto data = PVRTest::Data(header, 9);
    auto texture = Load(PVRTest::Build(header, data));
    EXPECT_TRUE(texture->m_cube);
    texture->Bind(0);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture->m_id);
    // The offset walks the payload in the order Data wrote it: six faces of 4 x 4 (64 bytes each),
    // then six of 2 x 2 (16), then six of 1 x 1 (4).
    size_t offset = 0;
    for (int level = 0; level < 3; ++level)
    {
        int edge = 4 >> level;
        size_t bytes = static_cast<size_t>(edge) * edge * 4;
        for (int face = 0; face < 6; ++face)
        {
            EXPECT_EQ(ReadImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, edge, edge),
                      std::vector<unsigned char>(data.begin() + offset, data.begin() + offset + bytes))
                << "level " << level << " face " << face;
            offset += bytes;
        }
    }
    // The cube map has three levels, yet plain GL_LINEAR is expected, unlike the 2D textures with
    // several levels.
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(TextureParameter(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    texture->Unbind();
}

TEST_F(PVRUpload, TruncatedFileLeavesNoImage)
{
    auto header = PVRTest::DXT(11, 8, 8, 4);
    auto file = PVRTest::Build(header, PVRTest::Data(header));
    // The payload is 64 + 16 + 16 + 16 = 112 bytes, so cutting 10 touches only the last level.
    // Level 0 must still be absent afterwards: a short file is refused as a whole, not loaded in
    // part.
    file.erase(file.end() - 10, file.end());
    TestUtil::LogCapture log;
    auto texture = Load(file);
    EXPECT_TRUE(log.Contains("shorter than the images")) << log.Text();
    EXPECT_NE(texture->m_id, 0xFFFFFFFFu);
    glBindTexture(GL_TEXTURE_2D, texture->m_id);
    EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH), 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(PVRUpload, LastOwnerDeletesTheName)
{
    GLuint id = 0;
    {
        auto texture = SB::Texture::Create();
        id = texture->m_id;
        // glIsTexture is true only once a name has been bound, so Bind has to come before the
        // check.
        texture->Bind(0);
        EXPECT_TRUE(glIsTexture(id));
        texture->Unbind();
        // The copy shares ownership, so resetting the first pointer must leave the name alive
        // until the block ends.
        auto copy = texture;
        texture.reset();
        EXPECT_TRUE(glIsTexture(id));
    }
    EXPECT_FALSE(glIsTexture(id));

    auto volume = SB::Texture3D::Create();
    volume->Bind(2);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), volume->m_id);
    volume->Unbind();
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);
}
