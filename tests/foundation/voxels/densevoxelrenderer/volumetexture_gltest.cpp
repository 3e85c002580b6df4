// Volume textures on a real GL context: every raster data type uploads without a GL error,
// reads back byte for byte, and samples as numpy reads the same bytes; the placeholder state,
// filtering, the byte view and refused rasters.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "foundation/voxels/densevoxelrenderer/volumetexture.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Tests share one configuration, and the filtering test changes interpolateVoxels, so set-up turns
// it on again before each test. GL errors raised anywhere in a test fail it at tear-down, even
// where the test itself does not look for them.
class VolumeTextureGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ConfigManager::SetBoolVariable("interpolateVoxels", true);
    }
    void TearDown() override
    {
        // The errors are read while the capture still exists, and the capture goes before the base
        // class tears down.
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

// What each data type must become, written out here independently of the code's table.
struct Expected
{
    Raster::DataType type;
    const char* name;
    GLenum internalFormat;
    GLenum pixelFormat;
    GLenum pixelType;
    // Selects the expected swizzle row and must agree with the pixel format.
    int channels;
};
// The 32-bit unsigned types use the _INTEGER pixel formats, which makes them integer textures. The
// 8-bit and 16-bit types are normalised and read as floats. A new raster type needs a row here and
// a name in the numpy script, and the count of 20 checked after that script must follow.
const Expected kTypes[] = {
    {Raster::R8, "R8", GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1},
    {Raster::R16, "R16", GL_R16, GL_RED, GL_UNSIGNED_SHORT, 1},
    {Raster::R32, "R32", GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1},
    {Raster::RG8, "RG8", GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2},
    {Raster::RG16, "RG16", GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 2},
    {Raster::RG32, "RG32", GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 2},
    {Raster::RGB8, "RGB8", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3},
    {Raster::RGB16, "RGB16", GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT, 3},
    {Raster::RGB32, "RGB32", GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 3},
    {Raster::RGBA8, "RGBA8", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
    {Raster::RGBA16, "RGBA16", GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 4},
    {Raster::RGBA32, "RGBA32", GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4},
    {Raster::RF, "RF", GL_R32F, GL_RED, GL_FLOAT, 1},
    {Raster::RGF, "RGF", GL_RG32F, GL_RG, GL_FLOAT, 2},
    {Raster::RGBF, "RGBF", GL_RGB32F, GL_RGB, GL_FLOAT, 3},
    {Raster::RGBAF, "RGBAF", GL_RGBA32F, GL_RGBA, GL_FLOAT, 4},
    {Raster::RHF, "RHF", GL_R16F, GL_RED, GL_HALF_FLOAT, 1},
    {Raster::RGHF, "RGHF", GL_RG16F, GL_RG, GL_HALF_FLOAT, 2},
    {Raster::RGBHF, "RGBHF", GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 3},
    {Raster::RGBAHF, "RGBAHF", GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4},
};

// Decides from the pixel format, not from the raster type, so it stays independent of
// VolumeTexture::IsInteger, which it is compared with.
bool IsInteger(GLenum pixelFormat)
{
    return pixelFormat == GL_RED_INTEGER || pixelFormat == GL_RG_INTEGER || pixelFormat == GL_RGB_INTEGER ||
           pixelFormat == GL_RGBA_INTEGER;
}

// Random voxels: any bits for integer and normalised channels, finite normal numbers for float
// and half-float ones (drivers may flush subnormals and quiet NaNs).
Raster RandomRaster(Raster::DataType type, glm::ivec3 size, std::mt19937& random)
{
    // Voxels are written row by row through the scan-line pointer, so the code does not assume
    // that rows follow each other without gaps.
    Raster r = Raster::ConstructEmpty(type, size);
    const size_t line = r.GetScanLineSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
        {
            uint8_t* p = r.GetScanLinePtr(y, z);
            // These range tests rely on the order of Raster::DataType: the float types must stand
            // together from RF to RGBAF, with the half-float types from RHF onwards. A type
            // inserted among them would be filled with the wrong kind of bits.
            if (type >= Raster::RF && type <= Raster::RGBAF)
                for (size_t i = 0; i < line; i += 4)
                {
                    uint32_t bits = random();
                    // Keeps the sign and the 23 mantissa bits and draws the exponent from 1 to
                    // 254. Exponent 0 would give zeros and subnormals, and 255 infinities and
                    // NaNs.
                    bits = (bits & 0x807FFFFFu) | ((1u + random() % 254u) << 23);
                    std::memcpy(p + i, &bits, 4);
                }
            else if (type >= Raster::RHF)
                for (size_t i = 0; i < line; i += 2)
                {
                    uint16_t bits = static_cast<uint16_t>(random());
                    // The same for half floats: the sign and 10 mantissa bits stay and the
                    // exponent lies between 1 and 30, since 31 marks infinities and NaNs.
                    bits = static_cast<uint16_t>((bits & 0x83FFu) | ((1u + random() % 30u) << 10));
                    std::memcpy(p + i, &bits, 2);
                }
            else
                for (size_t i = 0; i < line; ++i)
                    p[i] = static_cast<uint8_t>(random());
        }
    return r;
}

// Pack alignment 4 pads each row as the rasters do, so the result can be compared with raster
// memory directly. A row of five R8 texels takes 8 bytes, for example. The byte count is also
// passed to GL, which reports an error instead of writing past the vector.
std::vector<uint8_t> ReadTexture(GLuint texture, GLenum format, GLenum type, size_t bytes)
{
    std::vector<uint8_t> out(bytes, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(texture, 0, format, type, static_cast<GLsizei>(bytes), out.data());
    return out;
}

// Queries by texture name, so no binding changes. The start value of -1 keeps a failed query from
// looking like a real size or format.
GLint LevelParameter(GLuint texture, GLenum name)
{
    GLint value = -1;
    glGetTextureLevelParameteriv(texture, 0, name, &value);
    return value;
}

// Like LevelParameter, but for state that belongs to the whole texture, such as filters and wrap
// modes.
GLint Parameter(GLuint texture, GLenum name)
{
    GLint value = -1;
    glGetTextureParameteriv(texture, name, &value);
    return value;
}

// Fetches texel u_at of every texture bound on units 0 .. N - 1 into a storage buffer, one
// program for float samplers and one for unsigned integer samplers (one dispatch each keeps
// the software rasteriser to two shader variants).
const char* kFetchShader = R"(#version 450
layout(local_size_x = 1) in;
uniform SAMPLER u_textures[COUNT];
uniform ivec3 u_at;
layout(std430, binding = 0) buffer Result { TEXEL texels[COUNT]; };
void main()
{
    for (int i = 0; i < COUNT; ++i)
        texels[i] = texelFetch(u_textures[i], u_at, 0);
}
)";
} // namespace

TEST_F(VolumeTextureGL, EveryDataTypeReadsBackByteEqual)
{
    std::mt19937 random(2024);
    const glm::ivec3 size(5, 3, 2); // odd rows exercise the 4-byte scan-line padding
    for (const Expected& e : kTypes)
    {
        SCOPED_TRACE(e.name);
        Raster raster = RandomRaster(e.type, size, random);
        VolumeTexture texture;
        texture.Create();
        ASSERT_TRUE(texture.Upload(raster));
        // Checked inside the loop as well as at tear-down, so that an error is reported under the
        // name of the type that caused it.
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        EXPECT_EQ(texture.GetSize(), size);
        EXPECT_TRUE(texture.IsLoaded());
        EXPECT_EQ(texture.IsInteger(), IsInteger(e.pixelFormat));

        const GLuint id = texture.GetTextureID();
        EXPECT_EQ(static_cast<GLenum>(LevelParameter(id, GL_TEXTURE_INTERNAL_FORMAT)), e.internalFormat);
        EXPECT_EQ(LevelParameter(id, GL_TEXTURE_WIDTH), size.x);
        EXPECT_EQ(LevelParameter(id, GL_TEXTURE_DEPTH), size.z);
        GLint swizzle[4] = {};
        glGetTextureParameteriv(id, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        // Row channels - 1 holds the expected swizzle. A single channel is repeated into red,
        // green and blue, and a missing alpha reads as 0, not as GL's usual 1. RG8, with two
        // channels, uses the second row: red, green, zero, zero.
        const GLint want[4][4] = {{GL_RED, GL_RED, GL_RED, GL_ZERO},
                                  {GL_RED, GL_GREEN, GL_ZERO, GL_ZERO},
                                  {GL_RED, GL_GREEN, GL_BLUE, GL_ZERO},
                                  {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(swizzle[i], want[e.channels - 1][i]) << "component " << i;

        std::vector<uint8_t> back = ReadTexture(id, e.pixelFormat, e.pixelType, raster.GetDataSize());
        // The vector has the size it was asked for; the comparison of its contents follows.
        ASSERT_EQ(back.size(), raster.GetDataSize());
        EXPECT_EQ(std::memcmp(back.data(), raster.GetData(), back.size()), 0);
    }
}

// A raster of the size and type the texture holds is written into that storage; another size
// or type specifies new storage. Either way the texture then holds exactly the last raster,
// also when a copy of the value uploaded in between.
TEST_F(VolumeTextureGL, ReuploadsReplaceTheContentInPlaceOrInNewStorage)
{
    std::mt19937 random(7);
    const glm::ivec3 size(6, 5, 3);
    VolumeTexture texture;
    texture.Create();
    // Taken once, before any upload. New storage must keep this name, otherwise copies of the
    // value would go on pointing at an outdated texture.
    const GLuint id = texture.GetTextureID();
    struct Step
    {
        Raster::DataType type;
        glm::ivec3 size;
        GLenum format, pixelType;
    } steps[] = {
        {Raster::R16, size, GL_RED, GL_UNSIGNED_SHORT},       // new storage (after the placeholder)
        {Raster::R16, size, GL_RED, GL_UNSIGNED_SHORT},       // the same storage
        {Raster::R16, glm::ivec3(6, 5, 4), GL_RED, GL_UNSIGNED_SHORT}, // deeper: new storage
        {Raster::RG8, glm::ivec3(6, 5, 4), GL_RG, GL_UNSIGNED_BYTE},   // same size, other type
        {Raster::RG8, glm::ivec3(6, 5, 4), GL_RG, GL_UNSIGNED_BYTE},
    };
    // Copied while the texture is still the placeholder, so each value later uploads into storage
    // that the other has changed. By the last step texture itself last uploaded R16, while the
    // storage already holds RG8 from the copy.
    VolumeTexture copy = texture;
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        Raster raster = RandomRaster(step.type, step.size, random);
        // Every other upload goes through the copy, which shares the texture.
        VolumeTexture& through = i % 2 ? copy : texture;
        ASSERT_TRUE(through.Upload(raster));
        // The name must survive both ways of uploading, in place and into new storage.
        EXPECT_EQ(through.GetTextureID(), id);
        EXPECT_EQ(through.GetSize(), step.size);
        EXPECT_EQ(through.GetDataType(), step.type);
        EXPECT_EQ(LevelParameter(id, GL_TEXTURE_DEPTH), step.size.z);
        // The format is the one that belongs to this step's type, so the bytes come back without
        // conversion.
        const std::vector<uint8_t> back = ReadTexture(id, step.format, step.pixelType, raster.GetDataSize());
        EXPECT_EQ(std::memcmp(back.data(), raster.GetData(), back.size()), 0);
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
    }
    // Reset puts the 4-wide placeholder back into the shared texture under the same name; it does
    // not merely change the value's own size.
    texture.Reset();
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(LevelParameter(id, GL_TEXTURE_WIDTH), 4);
}

// One texel of every type as a shader sees it, against numpy's reading of the same bytes:
// normalised channels divided by 2^bits - 1, floats and halves as numbers, 32-bit channels as
// unsigned integers; missing channels 0 and one channel repeated as grey.
TEST_F(VolumeTextureGL, ShadersSeeTheValuesNumpyReads)
{
    TestUtil::TempDir dir;
    std::mt19937 random(77);
    // The texel lies away from the origin on all three axes, so an error in the row or slice
    // stride would fetch different bytes.
    const glm::ivec3 at(3, 1, 1);
    // Grouped by sampler type, because reading an integer texture through a float sampler, or the
    // reverse, gives undefined results.
    std::vector<VolumeTexture> textures[2]; // float, integer
    std::vector<std::string> names[2];
    for (const Expected& e : kTypes)
    {
        Raster raster = RandomRaster(e.type, {5, 3, 2}, random);
        const size_t bpv = raster.GetBytesPerVoxel();
        // Row y of slice z, then x voxels along: for RGB8, with 3 bytes per voxel, that is byte 9
        // of the row.
        const uint8_t* texel = raster.GetScanLinePtr(at.y, at.z) + at.x * bpv;
        // Only this voxel's bytes are written, under the type name by which the script looks for
        // the file.
        TestUtil::WriteBytes(dir / (std::string(e.name) + ".bin"), texel, bpv);
        VolumeTexture texture;
        ASSERT_TRUE(texture.Upload(raster)); // a fresh value makes its texture on upload
        const int kind = IsInteger(e.pixelFormat) ? 1 : 0;
        // The copy shares the texture, so it can still be bound after the local value goes out of
        // scope.
        textures[kind].push_back(texture);
        names[kind].push_back(e.name);
    }

    std::map<std::string, std::vector<float>> got;
    for (int kind = 0; kind < 2; ++kind)
    {
        // Sixteen types fall into the float group and four into the integer group. Sixteen is also
        // the number of texture units GL guarantees to a compute shader, so another float-sampled
        // type would call for a second dispatch.
        const int count = static_cast<int>(textures[kind].size());
        SB::Shader fetch;
        const std::string defines =
            std::string(kind ? "SAMPLER=usampler3D; TEXEL=uvec4" : "SAMPLER=sampler3D; TEXEL=vec4") +
            "; COUNT=" + std::to_string(count);
        ASSERT_EQ(fetch.LoadComputeFromSource(defines.c_str(), "fetch", kFetchShader), 0);
        StorageBuffer result;
        // One vec4 or uvec4 takes 16 bytes in std430 layout, with no padding between array
        // elements.
        ASSERT_TRUE(result.Allocate(16u * static_cast<uint64_t>(count)));
        result.BindBase(0);
        // Entry i of the sampler array reads from unit i, the unit on which texture i is bound
        // below.
        std::vector<GLint> units(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            units[static_cast<size_t>(i)] = i;
            textures[kind][static_cast<size_t>(i)].Bind(i);
        }
        SB::UseProgram(fetch.GetProgramID());
        // Uniform calls act on the current program, so they come after UseProgram. The location of
        // element 0 serves to set the whole array at once.
        glUniform1iv(fetch.GetUniform("u_textures[0]").location, count, units.data());
        glUniform3i(fetch.GetUniform("u_at").location, at.x, at.y, at.z);
        glDispatchCompute(1, 1, 1);
        // Both groups are read as raw 32-bit words, four per texel, and interpreted only
        // afterwards.
        std::vector<uint32_t> words(4u * static_cast<size_t>(count));
        ASSERT_TRUE(result.Read(0, words.size() * 4, words.data()));
        for (int i = 0; i < count; ++i)
        {
            textures[kind][static_cast<size_t>(i)].Unbind();
            std::vector<float>& out = got[names[kind][static_cast<size_t>(i)]];
            for (int c = 0; c < 4; ++c)
            {
                // Component c of texture i: texture 2's blue, for example, is word 4 * 2 + 2 = 10.
                const uint32_t word = words[4u * static_cast<size_t>(i) + static_cast<size_t>(c)];
                // For the float group the word holds the bits of a float and is copied, not
                // converted. For the integer group the word is the number itself, and turning it
                // into a float may round it.
                float value;
                std::memcpy(&value, &word, 4);
                out.push_back(kind ? static_cast<float>(word) : value);
            }
        }
        StorageBuffer::UnbindTarget();
        SB::UseProgram(0);
        glDeleteProgram(fetch.GetProgramID());
    }
    // Binding leaves the last used unit active, so unit 0 is selected again for the code that
    // follows.
    glActiveTexture(GL_TEXTURE0);

    // The type name alone drives the script: the letters left after the digits, HF and F are
    // stripped give the channel count, and the rest selects the number format. RGBHF gives 3
    // channels of half floats and R16 one channel divided by 65535. The output is rounded to
    // float32 like the shader's values.
    const std::string script = R"(
import sys, numpy as np
d = sys.argv[1]
kinds = {'8': ('<u1', 255.0), '16': ('<u2', 65535.0), '32': ('<u4', None), 'F': ('<f4', None), 'HF': ('<f2', None)}
for name in ['R8','R16','R32','RG8','RG16','RG32','RGB8','RGB16','RGB32','RGBA8','RGBA16','RGBA32',
             'RF','RGF','RGBF','RGBAF','RHF','RGHF','RGBHF','RGBAHF']:
    letters = len(name.rstrip('0123456789').replace('HF', '').rstrip('F'))
    kind = name[letters:]
    dtype, scale = kinds[kind]
    v = np.fromfile(d + '/' + name + '.bin', dtype).astype(np.float64)
    if scale:
        v = v / scale
    c = [v[0], v[0], v[0], 0.0] if letters == 1 else list(v) + [0.0] * (4 - letters)
    print(name, ' '.join(repr(float(np.float32(x))) for x in c))
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {dir.Str()}, &out), 0) << out;
    std::istringstream lines(out);
    std::string name;
    int checked = 0;
    while (lines >> name)
    {
        SCOPED_TRACE(name);
        // Checked before the lookup, because operator[] would quietly add an empty vector for an
        // unknown name.
        ASSERT_TRUE(got.count(name));
        for (int i = 0; i < 4; ++i)
        {
            double want = 0;
            lines >> want;
            const float have = got[name][static_cast<size_t>(i)];
            // 32-bit integers must match exactly. Both sides round to the nearest float, so
            // 16777217 becomes 16777216 on each. Other types get a relative tolerance, since
            // normalised values come from a division done by the driver, plus 1e-7 for results at
            // or near zero.
            if (name.find("32") != std::string::npos)
                EXPECT_EQ(static_cast<double>(have), static_cast<double>(static_cast<float>(want))) << i;
            else
                EXPECT_NEAR(have, want, std::abs(want) * 1e-6 + 1e-7) << i;
        }
        ++checked;
    }
    // Without this count a script that printed nothing would pass, as the loop would never run.
    EXPECT_EQ(checked, 20);
}

TEST_F(VolumeTextureGL, PlaceholderMeansNotLoaded)
{
    VolumeTexture fresh;
    // A value on which Create was not called has no GL texture, yet it already reports the
    // placeholder's size.
    EXPECT_EQ(fresh.GetTextureID(), 0u);
    EXPECT_EQ(fresh.GetSize(), glm::ivec3(4, 4, 4));
    EXPECT_FALSE(fresh.IsLoaded());

    VolumeTexture texture;
    texture.Create();
    ASSERT_NE(texture.GetTextureID(), 0u);
    EXPECT_FALSE(texture.IsLoaded());
    EXPECT_EQ(static_cast<GLenum>(LevelParameter(texture.GetTextureID(), GL_TEXTURE_INTERNAL_FORMAT)),
              GL_RGBA8);
    // The placeholder has 4 * 4 * 4 voxels of 4 bytes, 256 bytes in all, and each must be zero.
    EXPECT_EQ(ReadTexture(texture.GetTextureID(), GL_RGBA, GL_UNSIGNED_BYTE, 256),
              std::vector<uint8_t>(256, 0));

    // A 4 x 4 x 4 volume of data is still "not loaded": the size alone decides.
    ASSERT_TRUE(texture.Upload(Raster::ConstructEmpty(Raster::R16, {4, 4, 4})));
    EXPECT_FALSE(texture.IsLoaded());
    // One axis that differs from 4 is enough to count as loaded.
    ASSERT_TRUE(texture.Upload(Raster::ConstructEmpty(Raster::R16, {8, 4, 4})));
    EXPECT_TRUE(texture.IsLoaded());

    // Copies share the texture; the size is the value's own.
    VolumeTexture copy = texture;
    EXPECT_EQ(copy.GetTextureID(), texture.GetTextureID());
    // The reset goes through the copy, yet the GL texture seen through the original shrinks to the
    // placeholder too.
    copy.Reset();
    EXPECT_FALSE(copy.IsLoaded());
    EXPECT_EQ(LevelParameter(texture.GetTextureID(), GL_TEXTURE_WIDTH), 4);
    // The format number is stored in the value and travels with copies made afterwards.
    copy.SetFormat(7);
    VolumeTexture tagged = copy;
    EXPECT_EQ(tagged.GetFormat(), 7);

    // Create gives this value a new texture and leaves the copies with the old one.
    const GLuint old = texture.GetTextureID();
    texture.Create();
    // The copies still hold the old texture, so GL cannot hand out its name again and the two must
    // differ.
    EXPECT_NE(texture.GetTextureID(), old);
    EXPECT_EQ(copy.GetTextureID(), old);
}

TEST_F(VolumeTextureGL, FilteringFollowsTheSettingExceptForIntegers)
{
    struct Case
    {
        Raster::DataType type;
        bool interpolate;
        GLint filter;
    };
    // Linear filtering leaves an integer texture incomplete in GL, so it could not be sampled
    // properly. The two 32-bit cases therefore expect nearest filtering although interpolation is
    // on.
    const Case cases[] = {{Raster::R16, true, GL_LINEAR},
                          {Raster::R16, false, GL_NEAREST},
                          {Raster::RGBAHF, true, GL_LINEAR},
                          {Raster::R32, true, GL_NEAREST},
                          {Raster::RGBA32, true, GL_NEAREST}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + (c.interpolate ? " interpolated" : " nearest"));
        // Set before the upload, which creates the texture and its filter state. Each case uses a
        // new VolumeTexture so that no filter is left over from the one before.
        ConfigManager::SetBoolVariable("interpolateVoxels", c.interpolate);
        VolumeTexture texture;
        ASSERT_TRUE(texture.Upload(Raster::ConstructEmpty(c.type, {6, 2, 2})));
        const GLuint id = texture.GetTextureID();
        EXPECT_EQ(Parameter(id, GL_TEXTURE_MIN_FILTER), c.filter);
        EXPECT_EQ(Parameter(id, GL_TEXTURE_MAG_FILTER), c.filter);
        EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(Parameter(id, GL_TEXTURE_WRAP_R), GL_CLAMP_TO_EDGE);
    }
}

TEST_F(VolumeTextureGL, ByteViewIsEightBitWithRowsInBytes)
{
    std::mt19937 random(5);
    Raster raster = RandomRaster(Raster::RG16, {10, 4, 2}, random);
    VolumeTexture texture;
    ASSERT_TRUE(texture.UploadBytes(raster));
    // Each RG16 voxel has 4 bytes, so ten voxels become 40 texels across, while height and depth
    // stay the same.
    EXPECT_EQ(texture.GetSize(), glm::ivec3(40, 4, 2));
    const GLuint id = texture.GetTextureID();
    EXPECT_EQ(static_cast<GLenum>(LevelParameter(id, GL_TEXTURE_INTERNAL_FORMAT)), GL_R8);
    // Set-up turned interpolation on, so the byte view must choose nearest filtering regardless of
    // the setting. Blending neighbouring bytes would mix parts of different channels.
    EXPECT_EQ(Parameter(id, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    std::vector<uint8_t> back = ReadTexture(id, GL_RED, GL_UNSIGNED_BYTE, raster.GetDataSize());
    EXPECT_EQ(std::memcmp(back.data(), raster.GetData(), back.size()), 0);

    // Rows of a byte count that is not a multiple of 4 keep the raster's padding.
    Raster odd = RandomRaster(Raster::RGB8, {3, 2, 2}, random);
    ASSERT_TRUE(texture.UploadBytes(odd));
    // Three RGB8 voxels make 9 bytes. The width leaves out the padding, although each row takes 12
    // bytes in memory.
    EXPECT_EQ(texture.GetSize(), glm::ivec3(9, 2, 2));
    back = ReadTexture(id, GL_RED, GL_UNSIGNED_BYTE, odd.GetDataSize());
    EXPECT_EQ(std::memcmp(back.data(), odd.GetData(), back.size()), 0);
}

TEST_F(VolumeTextureGL, BadRastersAreRefusedAndChangeNothing)
{
    VolumeTexture texture;
    texture.Create();
    // A valid volume goes in first, so there is content for a refused upload to damage.
    ASSERT_TRUE(texture.Upload(Raster::ConstructEmpty(Raster::R8, {8, 8, 8})));
    GLint maxSize = 0;
    // The limit depends on the driver, so the oversized rasters are built from the value found at
    // run time.
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);

    struct Case
    {
        const char* name;
        Raster raster;
        const char* reason;
        // Selects UploadBytes instead of Upload.
        bool bytes;
    };
    // An empty pointer gives a raster with a valid type and size but no voxels behind it.
    std::shared_ptr<uint8_t> none;
    // The R16 case expects 4 * 4 * 4 * 2 = 128 bytes. The last raster is narrow enough as voxels,
    // but its width in bytes is too large: with a limit of 2048, 513 voxels make 2052 bytes.
    const Case cases[] = {
        {"empty raster", Raster(), "expected 0", false},
        {"no buffer", Raster::ConstructFromData(Raster::R16, {4, 4, 4}, none), "expected 128", false},
        {"wider than GL allows", Raster::ConstructEmpty(Raster::R8, {maxSize + 1, 1, 1}),
         "exceeds the GL limit", false},
        {"byte view too wide", Raster::ConstructEmpty(Raster::RGBA8, {maxSize / 4 + 1, 1, 1}),
         "exceeds the GL limit", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        // All cases go to the same texture. The refusal has to come before GL sees the bad size,
        // as a GL error would fail the test at tear-down.
        EXPECT_FALSE(c.bytes ? texture.UploadBytes(c.raster) : texture.Upload(c.raster));
        EXPECT_TRUE(log.Contains("E: Volume upload refused")) << log.Text();
        EXPECT_TRUE(log.Contains(c.reason)) << log.Text();
        // Both the size held by the value and the real GL storage must be untouched, since a
        // change to just one would leave them in disagreement.
        EXPECT_EQ(texture.GetSize(), glm::ivec3(8, 8, 8));
        EXPECT_EQ(LevelParameter(texture.GetTextureID(), GL_TEXTURE_WIDTH), 8);
    }
}

TEST_F(VolumeTextureGL, BindsOnAUnitAndRestoresUnpackAlignment)
{
    VolumeTexture texture;
    texture.Create();
    texture.Bind(5);
    GLint bound = 0;
    // The query looks at the active unit, so this also shows that Bind leaves unit 5 active.
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture.GetTextureID());
    // Another unit is made active so that Unbind has to remember unit 5. Clearing whichever unit
    // is active would leave the texture bound there.
    glActiveTexture(GL_TEXTURE0);
    texture.Unbind();
    glActiveTexture(GL_TEXTURE5);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);

    // The alignment is set to a value other than the 4 that padded rows need: a row of three RGB8
    // voxels has 9 bytes and is padded to 12. The upload must use its own alignment and then put
    // the caller's 1 back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ASSERT_TRUE(texture.Upload(Raster::ConstructEmpty(Raster::RGB8, {3, 3, 3})));
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
    // Returns to GL's default, so the changed alignment does not outlast the test.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}
