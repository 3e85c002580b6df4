// The render catalogue on a real GL context (Mesa under Xvfb): the shipped scheme file loads and
// every variant compiles and links; Apply uploads what glGetUniformfv reads back; parameter
// status flags follow the active variant; a variant that does not compile falls back to one that
// does; and the maximum-intensity shaders draw what numpy computes from the same voxels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Render = RenderSchemes::Render;

// Fixture for the tests below: the base class is set up first and torn down last, so shaders,
// uniforms and the debug capture are used only between the two.
class RenderSchemesGL : public TestUtil::GLTest
{
protected:
    // Runs once, before the first SetUp of the suite, so the resource and texture paths are in
    // place by the time SetUp loads the catalogue.
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // The shipped catalogue is loaded once per program (a second pass would append it again).
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        // Created after the catalogue is loaded, so the error check in TearDown covers the test
        // body and not the loading before it.
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        // An OpenGL error fails a test even when its own expectations hold. A test that provokes
        // errors on purpose must clear the capture before it ends.
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

// Gives -1 when the linked program has no active uniform of that name, which also happens when the
// shader declares it but does not use it. glUniform calls ignore -1, so callers may set uniforms
// that a variant lacks.
GLint Location(SB::Shader& shader, const char* name)
{
    return glGetUniformLocation(shader.GetProgramID(), name);
}
} // namespace

TEST_F(RenderSchemesGL, EveryVariantOfTheShippedCatalogueCompilesAndLinks)
{
    EXPECT_TRUE(RenderSchemes::GetShaderErrors().empty());
    const auto& templates = RenderSchemes::GetRenderTemplates();
    // Fatal because the loop indexes expected[] by template: a fifth template would read past the
    // array.
    ASSERT_EQ(templates.size(), 4u);
    // Variants per render: the option combinations that the rules allow, counted here by hand.
    const size_t expected[] = {12, 6, 6, 6};
    for (size_t i = 0; i < templates.size(); ++i)
    {
        SCOPED_TRACE(templates[i].GetName());
        ASSERT_EQ(templates[i].GetVariants().size(), expected[i]);
        for (const Render::Variant& variant : templates[i].GetVariants())
        {
            EXPECT_TRUE(variant.valid);
            GLint linked = GL_FALSE;
            glGetProgramiv(variant.shader.GetProgramID(), GL_LINK_STATUS, &linked);
            EXPECT_EQ(linked, GL_TRUE);
            // -1 would mean that the program has no such active attribute. DrawBlock casts both
            // locations to GLuint and needs real ones.
            EXPECT_NE(variant.shader.a_pos.location, -1);
            EXPECT_NE(variant.shader.a_uv.location, -1);
        }
    }
    // The sixteen resource palettes were loaded with the catalogue.
    EXPECT_EQ(RenderSchemes::GetOldPalettes().size(), 16u);
}

// Looks each parameter up again after every EnableOption, since a change of option changes the
// active variant and with it the status flags.
TEST_F(RenderSchemesGL, StatusFlagsFollowTheActiveVariant)
{
    RenderSchemes schemes;
    Render* render = schemes.GetRender(0);
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(render->FindFloatParameter("Opacity")->status);
    EXPECT_TRUE(render->FindVec2Parameter("Window")->status);
    EXPECT_FALSE(render->FindVec3Parameter("Intensity")->status); // only the channel variants use it
    render->EnableOption("COLORRGB", true, true);
    EXPECT_TRUE(render->IsOptionEnabled("COLORRGB"));
    EXPECT_TRUE(render->FindVec3Parameter("Intensity")->status);
    EXPECT_TRUE(render->FindVec4Parameter("RGBA Window Low")->status);
    // The rule switches the channel colours off when the palette is switched on.
    render->EnableOption("COLORMAP", true, true);
    EXPECT_TRUE(render->IsOptionEnabled("COLORMAP"));
    EXPECT_FALSE(render->IsOptionEnabled("COLORRGB"));
    EXPECT_FALSE(render->FindVec3Parameter("Intensity")->status);
}

TEST_F(RenderSchemesGL, ApplyUploadsEffectiveValuesThatGLReadsBack)
{
    RenderSchemes schemes;
    for (int index = 0; index < schemes.GetRenderCount(); ++index)
    {
        Render* render = schemes.GetRender(index);
        SCOPED_TRACE(render->GetName());
        // Done before the upload because it changes the active variant: GetShader below has to
        // return the program that Apply fills.
        render->EnableOption("COLORRGB", true, true);
        // Distinct values in every parameter.
        float next = 0.05f;
        // Adds before it returns, so each render starts with 0.15, 0.25, 0.35 and so on, and the
        // tenth value is already 1.05.
        auto distinct = [&next] { return next += 0.1f; };
        for (auto& p : render->GetFloatVect())
            p.value = distinct();
        // C++ does not fix the order in which the arguments are evaluated, so which component gets
        // the smaller magnitude may vary. That is harmless: the expected numbers are later read
        // from the parameter itself, not recomputed.
        for (auto& p : render->GetVect2())
            p.value = glm::vec2(distinct(), -distinct());
        for (auto& p : render->GetVect3())
            p.value = glm::vec3(distinct(), distinct(), distinct());
        for (auto& p : render->GetVect4())
            p.value = glm::vec4(-distinct(), -distinct(), -distinct(), -distinct());
        schemes.SetCurrentRenderID(index);
        schemes.ApplyCurrentRender();
        SB::Shader* shader = render->GetShader();
        // Compares the program id remembered in SB::g_currentProgram, then the one OpenGL reports,
        // so a remembered value that differs from the real binding is noticed.
        EXPECT_EQ(SB::g_currentProgram, shader->GetProgramID());
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        EXPECT_EQ(static_cast<GLuint>(current), shader->GetProgramID());

        int checked = 0;
        // Reads one uniform back from the program and compares its first n components. A uniform
        // that the active variant does not use is skipped and not counted.
        auto check = [&](const std::string& uniform, const float* expected, int n)
        {
            const GLint location = Location(*shader, uniform.c_str());
            if (location == -1)
                return;
            // glGetUniformfv writes as many floats as the uniform has components, so four are
            // enough for everything up to a vec4, but not for a matrix.
            float read[4] = {};
            glGetUniformfv(shader->GetProgramID(), location, read);
            for (int c = 0; c < n; ++c)
                EXPECT_FLOAT_EQ(read[c], expected[c]) << uniform << "[" << c << "]";
            ++checked;
        };
        for (auto& p : render->GetFloatVect())
        {
            // Copied into a local because check takes a pointer. In the vector loops below, a
            // temporary from GetValue would live until the end of the full expression, so its
            // pointer stays valid during the call.
            const float v = p.GetValue();
            check(p.uniform, &v, 1);
        }
        for (auto& p : render->GetVect2())
            check(p.uniform, glm::value_ptr(p.GetValue()), 2);
        for (auto& p : render->GetVect3())
            check(p.uniform, glm::value_ptr(p.GetValue()), 3);
        for (auto& p : render->GetVect4())
            check(p.uniform, glm::value_ptr(p.GetValue()), 4);
        // Without this lower bound, a render whose uniforms were all skipped would pass with
        // nothing compared.
        EXPECT_GE(checked, 10);
    }
}

// A variant whose file does not compile, or is missing, stays in the list (indices are shared
// between users) but drawing falls back to one that compiled, and the failure is reported.
TEST_F(RenderSchemesGL, VariantsThatDoNotCompileFallBack)
{
    const std::filesystem::path folder = TestUtil::ResourceScratch() / "shaders" / "DVR";
    std::filesystem::create_directories(folder);
    // A copy of a shipped shader serves as the variant without options, so there is one that
    // compiles to fall back to.
    const std::vector<unsigned char> good =
        TestUtil::ReadBytes(std::filesystem::path(TestUtil::SourceDir()) / "resources/shaders/DVR/MIP.fs");
    TestUtil::WriteBytes(folder / "FallbackTest.fs", good.data(), good.size());
    const std::string broken = "#version 450 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n";
    TestUtil::WriteBytes(folder / "FallbackTest-BROKEN.fs", broken.data(), broken.size());

    Render render("Fallback test", "FallbackTest", "DVR", "");
    Render::Option a, b;
    a.name = a.defines = "BROKEN";
    b.name = b.defines = "MISSING";
    // With no rules every combination is allowed: two options give 2 x 2 = 4 variants. Index 0 has
    // no option and index 1 has BROKEN alone. No file is written for MISSING or for both options
    // together, so three of the four fail.
    render.SetOptionsAndRules({a, b}, {});
    // The error list is shared by the whole program, so the test works with offsets from its
    // present size instead of absolute indices.
    const size_t errorsBefore = RenderSchemes::GetShaderErrors().size();
    {
        TestUtil::LogCapture log;
        render.Reload({});
        EXPECT_TRUE(log.Contains("did not compile or link")) << log.Text();
        EXPECT_TRUE(log.Contains("Missing file: shaders/DVR/FallbackTest-MISSING.fs")) << log.Text();
        // The driver reports the compile failure through its debug output too; it is expected here.
        m_debug->Clear();
    }
    ASSERT_EQ(render.GetVariants().size(), 4u);
    EXPECT_TRUE(render.GetVariants()[0].valid);
    EXPECT_FALSE(render.GetVariants()[1].valid);
    EXPECT_FALSE(render.GetVariants()[2].valid);
    const auto& errors = RenderSchemes::GetShaderErrors();
    // Fatal because the next line indexes the first new entry.
    ASSERT_EQ(errors.size(), errorsBefore + 3);
    EXPECT_EQ(errors[errorsBefore], "shaders/DVR/FallbackTest-BROKEN.fs");

    TestUtil::LogCapture log;
    // The choice and the drawing are separate here: the active index stays at 1 and the option
    // stays enabled, while GetShader returns the very Shader object held by variant 0.
    render.EnableOption("BROKEN", true, false);
    EXPECT_EQ(render.GetActiveVariant(), 1);
    EXPECT_TRUE(render.IsOptionEnabled("BROKEN"));
    EXPECT_FALSE(render.IsActiveVariantValid());
    EXPECT_TRUE(render.HasDrawableVariant());
    EXPECT_EQ(render.GetShader(), &render.GetVariants()[0].shader);
    EXPECT_TRUE(log.Contains("variant 1 did not compile; drawing with variant 0 instead")) << log.Text();
    render.Apply();
    EXPECT_EQ(SB::g_currentProgram, render.GetVariants()[0].shader.GetProgramID());
    // Reload keeps the active index when it still exists.
    render.Reload({});
    m_debug->Clear();
    EXPECT_EQ(render.GetActiveVariant(), 1);
}

namespace
{
// Draws the screen-filling grid quad of a volume pass with the render's program into a 32 x 32
// RGBA8 target and returns the pixels (bottom row first). The block is an 8^3 voxel volume seen
// from far along +z: pixel (x, y) looks down the voxel column (x / 4, y / 4).
std::vector<uint8_t> DrawBlock(Render& render, GLenum internalFormat, GLenum format,
                               const std::vector<uint8_t>& voxels)
{
    // 32 pixels over 8 voxels gives 4 x 4 pixels per voxel column, the same factor with which the
    // numpy script enlarges its result.
    constexpr int kSize = 32;
    GLuint volume = 0, depth = 0, behind = 0, target = 0, framebuffer = 0;
    glGenTextures(1, &volume);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_3D, volume);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage3D(GL_TEXTURE_3D, 0, static_cast<GLint>(internalFormat), 8, 8, 8, 0, format, GL_UNSIGNED_BYTE,
                 voxels.data());
    // Only level 0 is uploaded, and the default minifying filter needs mipmaps, without which the
    // texture would be incomplete. Nearest sampling also returns the stored bytes unblended, as
    // the numpy comparison requires. The 2D textures below need the setting for the same mipmap
    // reason.
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);

    // The scene depth lies far behind the block; nothing was drawn in front of it.
    std::vector<float> far(kSize * kSize, 1e6f);
    // The units chosen here, 4 for depth, 3 for the picture behind and 0 for the voxels, must
    // agree with the sampler table further down.
    glActiveTexture(GL_TEXTURE4);
    glGenTextures(1, &depth);
    glBindTexture(GL_TEXTURE_2D, depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, kSize, kSize, 0, GL_RED, GL_FLOAT, far.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE3);
    std::vector<uint8_t> zeros(kSize * kSize * 4, 0);
    glGenTextures(1, &behind);
    glBindTexture(GL_TEXTURE_2D, behind);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glActiveTexture(GL_TEXTURE0);

    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // The target is about to be drawn into, so it must not stay bound where a shader could sample
    // it. The 3D binding of the same unit is separate and is not affected.
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, volume);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, kSize, kSize);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // With blending off the target receives the shader's colour and alpha unchanged, and alpha is
    // compared too.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);

    // Must come before the glUniform calls, which write to the current program. GetShader then
    // gives the program that Apply made current, including a fallback.
    render.Apply();
    SB::Shader* shader = render.GetShader();
    const float distance = 1000.0f;
    const glm::mat4 view = glm::lookAt(glm::vec3(0, 0, distance), glm::vec3(0), glm::vec3(0, 1, 0));
    // The half angle has tangent 4 / 996, so the plane z = 4, the block's front face, exactly
    // fills the frame. Rays spread very little behind it: the outermost pixel centre is at x =
    // 3.875 in front and about 3.906 at z = -4, still inside the voxel from 3 to 4. Each pixel
    // therefore stays in one voxel column.
    const glm::mat4 projection =
        glm::perspective(2.0f * std::atan(4.0f / (distance - 4.0f)), 1.0f, 1.0f, 2000.0f);
    const glm::mat4 cameraTransform = glm::inverse(view);
    const glm::mat4 inverseViewProjection = glm::inverse(projection * view);
    const glm::mat4 identity(1.0f);
    const GLuint program = shader->GetProgramID();
    glUniformMatrix4fv(Location(*shader, "u_cameraTransform"), 1, GL_FALSE, glm::value_ptr(cameraTransform));
    glUniformMatrix4fv(Location(*shader, "u_IWVP"), 1, GL_FALSE, glm::value_ptr(inverseViewProjection));
    glUniformMatrix4fv(Location(*shader, "u_colorMatrix"), 1, GL_FALSE, glm::value_ptr(identity));
    glUniform3f(Location(*shader, "u_map"), 4.0f, 4.0f, 4.0f);
    // Sampler uniforms take the plain unit number, not the GL_TEXTURE enum. They start at 0, and
    // samplers of different types that share a unit make the draw call fail, so the 3D and 2D
    // samplers need separate units.
    const char* units[][2] = {
        {"u_voxels", "0"}, {"u_noise", "2"}, {"u_texture", "3"}, {"u_depth", "4"}, {"u_colormap", "5"}};
    for (const auto& unit : units)
        if (Location(*shader, unit[0]) != -1)
            glUniform1i(Location(*shader, unit[0]), std::atoi(unit[1]));
    EXPECT_EQ(SB::g_currentProgram, program);

    // Two triangles that cover clip space. The same array feeds both attributes, so a_uv also runs
    // from -1 to 1.
    const float quad[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    const GLint pos = shader->a_pos.location, uv = shader->a_uv.location;
    // With no buffer bound, the attribute pointers refer to client memory that is read during
    // glDrawArrays, so quad must outlive that call. A core profile context does not accept this.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(static_cast<GLuint>(pos));
    glVertexAttribPointer(static_cast<GLuint>(pos), 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(static_cast<GLuint>(uv));
    glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableVertexAttribArray(static_cast<GLuint>(pos));
    glDisableVertexAttribArray(static_cast<GLuint>(uv));

    // Reads from the bound framebuffer, so it has to happen before framebuffer 0 is bound again.
    std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    for (GLuint t : {volume, depth, behind, target})
        glDeleteTextures(1, &t);
    glBindTexture(GL_TEXTURE_3D, 0);
    return pixels;
}

// numpy's maximum projection of the same voxels (its own reading of the bytes), compared with
// what GL drew; both pictures and their difference are written as PNG files.
const char* kMaximumProjectionCheck = R"(
import sys, numpy as np
from PIL import Image
folder, channels = sys.argv[1], int(sys.argv[2])
volume = np.fromfile(folder + '/volume.raw', np.uint8).reshape(8, 8, 8, channels).astype(np.float64) / 255
drawn = np.fromfile(folder + '/drawn.raw', np.uint8).reshape(32, 32, 4)
amount = volume.max(axis=3)                      # z, y, x
if channels == 1:
    best = amount.max(axis=0)
    expected = np.zeros((8, 8, 4))
    expected[..., 0] = best
    expected[..., 3] = best
else:
    # The ray runs from high z to low z and keeps the first sample of the largest amount.
    first = 7 - amount[::-1].argmax(axis=0)
    y, x = np.mgrid[0:8, 0:8]
    picked = volume[first, y, x]                 # y, x, channel
    expected = np.zeros((8, 8, 4))
    expected[..., :3] = picked[..., :3]
    expected[..., 3] = picked.max(axis=2)
expected = np.round(np.kron(expected, np.ones((4, 4, 1))) * 255)
difference = np.abs(expected - drawn)
for name, picture in (('drawn', drawn), ('expected', expected), ('difference', difference * 8)):
    Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8)[::-1], 'RGBA').save(folder + '/' + name + '.png')
print(int(difference.max()))
)";
} // namespace

// Draws the same block once with a single channel and once with four, and lets the script
// recompute both pictures from the raw voxel bytes.
TEST_F(RenderSchemesGL, MaximumProjectionDrawsWhatNumpyComputes)
{
    for (bool channels : {false, true})
    {
        SCOPED_TRACE(channels ? "four channels" : "one channel");
        RenderSchemes schemes;
        Render* mip = schemes.GetRender(1);
        ASSERT_NE(mip, nullptr);
        // Ties index 1 to the expected render, so a reordered catalogue stops here and not with a
        // puzzling picture difference.
        ASSERT_EQ(mip->GetName(), "Maximum Intensity Projection");
        if (channels)
            mip->EnableOption("COLORRGB", true, true);
        mip->FindFloatParameter("Stride")->value = 0.5f; // samples at every voxel centre

        // Voxels: one channel of pseudo-random bytes; or four channels whose largest value
        // (the sample's amount) is distinct along each column, so that the kept sample is unique.
        const int n = channels ? 4 : 1;
        // 8 x 8 x 8 = 512 voxels with the channel varying fastest, then x, y and z. glTexImage3D
        // and the script's reshape both read this layout.
        std::vector<uint8_t> voxels(512 * static_cast<size_t>(n));
        // The fixed start makes the voxels the same on every run. The first step yields byte 5.
        uint32_t state = 12345;
        for (uint8_t& v : voxels)
        {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator repeat after short
            // periods. In the four-channel case the result stays at 199 or below, under every
            // value written by the next block.
            v = static_cast<uint8_t>((state >> 24) % (channels ? 200 : 256));
        }
        if (channels)
        {
            // A permutation of 0 to 7. Along a column only z changes, so the index (z + 3x + 5y) %
            // 8 meets each entry once and the eight largest values differ. They run from 201 to
            // 201 + 49 = 250, which fits a byte.
            const int order[8] = {3, 0, 6, 1, 7, 4, 2, 5};
            for (int z = 0; z < 8; ++z)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                    {
                        // Offset of the voxel's first channel: x = 1, y = 2, z = 3 gives (26 * 8 +
                        // 1) * 4 = 836.
                        const size_t at = static_cast<size_t>((z * 8 + y) * 8 + x) * 4;
                        // The channel holding the large value moves on with z, so a sample taken
                        // from a neighbouring depth shows up as a different colour. For example, x
                        // = 1, y = 0, z = 0 writes 201 + 7 * 1 = 208 to channel 1.
                        voxels[at + static_cast<size_t>((x + 2 * y + z) % 4)] =
                            static_cast<uint8_t>(201 + 7 * order[(z + 3 * x + 5 * y) % 8]);
                    }
        }
        const std::vector<uint8_t> pixels =
            DrawBlock(*mip, channels ? GL_RGBA8 : GL_R8, channels ? GL_RGBA : GL_RED, voxels);

        TestUtil::TempDir dir;
        // A folder for each pass keeps the second from overwriting the pictures of the first.
        const std::filesystem::path folder = TestUtil::PictureFolder(dir) / (channels ? "mip-channels" : "mip");
        std::filesystem::create_directories(folder);
        // The script opens these two files by name and reshapes them to fixed sizes, so names and
        // byte counts must match it. Both pictures have the bottom row first; the script flips
        // them only for the PNG files.
        TestUtil::WriteBytes(folder / "volume.raw", voxels.data(), voxels.size());
        TestUtil::WriteBytes(folder / "drawn.raw", pixels.data(), pixels.size());
        std::string output;
        // A script that fails, for instance because numpy or Pillow is not installed, stops the
        // test here and shows its output.
        ASSERT_EQ(TestUtil::RunPython(kMaximumProjectionCheck, {folder.string(), std::to_string(n)}, &output),
                  0)
            << output;
        // The script prints the largest difference over all pixels and channels in steps of 1/255.
        // One step is allowed for rounding when the shader's floats are stored as bytes.
        EXPECT_LE(std::atoi(output.c_str()), 1) << "largest difference; pictures in " << folder;
    }
}
