// Data slices under Mesa: two committed triangles with the textures A (red) then B (green) are
// drawn as the planes the geometry stage makes of them, each with its own texture; a triangle
// added without a commit is not drawn; Reset keeps the current texture; with a project, the
// shader's modes follow the options of the project's render. Pixels are read back and compared
// with the planes' known rectangles and colours; the pictures go to PNGs in the test's folder.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture/saveimage.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
constexpr int kSide = 64;

std::shared_ptr<SB::Texture> Solid(uint8_t r, uint8_t g, uint8_t b)
{
    std::shared_ptr<SB::Texture> t = SB::Texture::Create();
    const uint8_t pixels[16] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
    t->Bind(0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t->Unbind();
    return t;
}

class DataSliceGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSide, kSide, true, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSide, kSide);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The world's x and y in -1..1 fill the target.
        m_camera.SetMatrices(glm::mat4(1.0f), glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, -10.0f, 10.0f));
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        if (m_debug)
        {
            EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        }
        m_debug.reset();
        m_target.Unbind();
        TestUtil::GLTest::TearDown();
    }
    // The pixel (x, y) from the bottom left: "R", "G", "B" (clear) or its bytes.
    std::string Pixel(const std::vector<uint8_t>& pixels, int x, int y) const
    {
        const uint8_t* p = &pixels[(size_t(y) * kSide + size_t(x)) * 4];
        if (p[0] == 255 && p[1] == 0 && p[2] == 0)
            return "R";
        if (p[0] == 0 && p[1] == 255 && p[2] == 0)
            return "G";
        if (p[0] == 0 && p[1] == 0 && p[2] == 255)
            return "B";
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    }

    TestUtil::TempDir m_dir;
    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};
} // namespace

TEST_F(DataSliceGL, TwoTrianglesWithTheirOwnTextures)
{
    DataSliceRenderer slices;
    slices.LoadShaders();
    ASSERT_TRUE(slices.GetShader() && slices.GetShader()->IsUsable());
    const std::shared_ptr<SB::Texture> a = Solid(255, 0, 0), b = Solid(0, 255, 0);
    // Plane 1: x in -1..0, y in 0..1 (corner, then its two neighbours); plane 2: x in 0..1,
    // y in 0..1.
    slices.AddSlice(glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(0.0f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(-1.0f, 1.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.SetTexture(a);
    slices.CommitSlices();
    slices.AddSlice(glm::vec3(0.0f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(1.0f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(0.0f, 1.0f, 0.0f), 0.0f, glm::ivec4(0x1FF, 0, 0, 0)); // low byte kept
    slices.SetTexture(b);
    slices.CommitSlices();
    EXPECT_EQ(slices.GetVertices()[5].color[0], 255);
    // Added, not committed: the lower half stays clear.
    slices.AddSlice(glm::vec3(-1.0f, -1.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(1.0f, -1.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.AddSlice(glm::vec3(-1.0f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    ASSERT_EQ(slices.GetVertexTextures().size(), 6u);
    EXPECT_EQ(slices.GetVertexTextures()[0].texture, a);
    EXPECT_EQ(slices.GetVertexTextures()[3].texture, b);

    SB::RenderStats::GetInstance().Update(0.0f);
    slices.OnNonUIRender(m_camera, nullptr);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 2);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 4);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSide, kSide);
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(kSide, kSide, 1));
    std::memcpy(picture.GetData(), pixels.data(), pixels.size());
    const std::vector<uint8_t> png = SavePNG(picture);
    ASSERT_FALSE(png.empty());
    TestUtil::WriteBytes(m_dir / "slices.png", png.data(), png.size());
    if (const char* keep = std::getenv("LUMETRA_KEEP_PICTURES"))
        TestUtil::WriteBytes(std::filesystem::path(keep) / "slices.png", png.data(), png.size());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            // Pixel centres: x + 0.5 against the plane edges at 32 (x = 0) and 32 (y = 0).
            const std::string expected = y < kSide / 2 ? "B" : x < kSide / 2 ? "R" : "G";
            ASSERT_EQ(Pixel(pixels, x, y), expected) << x << ", " << y;
        }
}

TEST_F(DataSliceGL, ResetKeepsTheCurrentTexture)
{
    DataSliceRenderer slices;
    slices.LoadShaders();
    const std::shared_ptr<SB::Texture> a = Solid(255, 0, 0);
    slices.SetTexture(a);
    for (int i = 0; i < 3; ++i)
        slices.AddSlice(glm::vec3(float(i), 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.CommitSlices();
    slices.Reset();
    EXPECT_TRUE(slices.GetVertices().empty());
    EXPECT_EQ(slices.GetCommittedCount(), 0);
    for (int i = 0; i < 3; ++i)
        slices.AddSlice(glm::vec3(float(i), 0.0f, 0.0f), 0.0f, glm::ivec4(0));
    slices.CommitSlices();
    ASSERT_EQ(slices.GetVertexTextures().size(), 3u);
    EXPECT_EQ(slices.GetVertexTextures()[2].texture, a);
    EXPECT_EQ(slices.GetVertexTextures()[2].vertex, 2);
    // Nothing committed: only the drawing state changes.
    DataSliceRenderer empty;
    SB::RenderStats::GetInstance().Update(0.0f);
    empty.OnNonUIRender(m_camera, nullptr);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
}

namespace
{
// A converted one-channel project over a core with graphics, as tools draw slices for it: its
// own slice renderer, its render catalogue (the shipped one), channel 0 shown green.
class DataSliceProjectGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        const std::string path =
            ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), m_dir, "slices");
        project = std::make_unique<VoxelProject>(core.get(), false);
        project->Init();
        ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        project->SetColorIdForChannel(0, VoxelProject::GREEN);
        ASSERT_EQ(m_target.Init(kSide, kSide, true, false, true, false), 0);
        m_camera.SetMatrices(glm::mat4(1.0f), glm::ortho(-1.0f, 1.0f, -1.0f, 1.0f, -10.0f, 10.0f));
    }
    void TearDown() override
    {
        project.reset(); // its programs and textures go while the context is current
        core.reset();
        TestUtil::GLTest::TearDown();
    }

    TestUtil::TempDir m_dir;
    std::unique_ptr<Core> core;
    std::unique_ptr<VoxelProject> project;
    SB::FBO m_target;
    SB::Camera m_camera;
};

GLint UniformInt(GLuint program, const char* name)
{
    GLint value = -7;
    glGetUniformiv(program, glGetUniformLocation(program, name), &value);
    return value;
}
} // namespace

// The slice shader's modes follow the options of the project's current render: the colour map
// wins over the height map, and without either the octree's colour matrix colours the image
// (channel 0 shown green: the red image is drawn green, not red as the identity would draw it);
// "COLORRGB" sets the RGBA mode with the render's "Intensity" (vec3, 0.5 each) and the alpha of
// "u_intensity_alpha" (0.75). The image is red (200, 0, 0), the colour map on unit 5 yellow; each
// case is a slice over the whole target, its middle pixel read back, the modes read back from
// the program. (The shipped slice shader reads neither the gradient mode nor "u_intensity".)
TEST_F(DataSliceProjectGL, TheShaderModesFollowTheRendersOptions)
{
    DataSliceRenderer* slices = project->GetDataSliceRenderer();
    ASSERT_NE(slices, nullptr);
    ASSERT_TRUE(slices->GetShader() && slices->GetShader()->IsUsable());
    RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    RenderSchemes::Render::Vec3Parameter* intensities = render->FindVec3Parameter("Intensity");
    ASSERT_NE(intensities, nullptr);
    RenderSchemes::Render::FloatParameter* alpha = nullptr;
    for (RenderSchemes::Render::FloatParameter& p : render->GetFloatVect())
        if (!alpha && p.uniform == "u_intensity_alpha")
            alpha = &p;
    ASSERT_NE(alpha, nullptr);
    ASSERT_TRUE(intensities->logScale && !intensities->unit && alpha->logScale && !alpha->unit);
    intensities->value = glm::vec3(std::log(0.5f));
    alpha->value = std::log(0.75f);

    const std::shared_ptr<SB::Texture> image = Solid(200, 0, 0), yellow = Solid(255, 255, 0);
    struct Case
    {
        std::vector<std::string> options;
        int mapMode, rgbaMode;
        glm::ivec3 pixel;
    };
    const Case cases[] = {
        {{}, 0, 0, {0, 200, 0}},
        {{"COLORMAP", "ZMAP"}, 1, 0, {255, 255, 0}},
        {{"ZMAP"}, 2, 0, {255, 255, 0}},
        {{"COLORRGB"}, 0, 1, {0, 100, 0}},
        {{"COLORMAP", "COLORRGB"}, 1, 1, {128, 128, 0}},
    };
    // One variant of the render per case, holding just the case's options.
    std::vector<RenderSchemes::Render::Variant>& variants = render->GetVariants();
    const int first = int(variants.size());
    for (const Case& c : cases)
    {
        RenderSchemes::Render::Variant variant;
        for (const std::string& name : c.options)
            variant.options[name].name = name;
        variants.push_back(std::move(variant));
    }
    TestUtil::TempDir pictures;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        std::string name;
        for (const std::string& option : c.options)
            name += (name.empty() ? "" : "+") + option;
        SCOPED_TRACE(name.empty() ? "no option" : name);
        render->SetActiveVariant(first + int(i));
        ASSERT_EQ(render->GetActiveVariant(), first + int(i));

        project->ResetDataSliceRenderer();
        slices->AddSlice(glm::vec3(-1.0f, -1.0f, 0.0f), 0.0f, glm::ivec4(0));
        slices->AddSlice(glm::vec3(1.0f, -1.0f, 0.0f), 0.0f, glm::ivec4(0));
        slices->AddSlice(glm::vec3(-1.0f, 1.0f, 0.0f), 0.0f, glm::ivec4(0));
        slices->SetTexture(image);
        slices->CommitSlices();
        m_target.Bind();
        glViewport(0, 0, kSide, kSide);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        yellow->Bind(5);
        glActiveTexture(GL_TEXTURE0);
        slices->OnNonUIRender(m_camera, project.get());
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSide, kSide);
        m_target.Unbind();
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(pictures) / ("slice-" + std::to_string(i) + ".png"),
                                          pixels, kSide, kSide));
        const uint8_t* middle = &pixels[(size_t(kSide / 2) * kSide + kSide / 2) * 4];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(int(middle[k]), c.pixel[k], 2) << "component " << k;

        const GLuint program = slices->GetShader()->GetProgramID();
        EXPECT_EQ(UniformInt(program, "u_mapMode"), c.mapMode);
        EXPECT_EQ(UniformInt(program, "u_rgbaMode"), c.rgbaMode);
        EXPECT_EQ(UniformInt(program, "u_colormap"), 5);
        if (c.rgbaMode)
        {
            glm::vec4 rgba(0.0f);
            glGetUniformfv(program, glGetUniformLocation(program, "u_intensity_rgba"), &rgba[0]);
            EXPECT_LT(glm::length(rgba - glm::vec4(0.5f, 0.5f, 0.5f, 0.75f)), 1e-6f);
        }
    }
    variants.resize(size_t(first));
    render->SetActiveVariant(0);
}
