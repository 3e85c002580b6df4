// Volume drawing end to end on Mesa: a phantom (a bright sphere and a bright rod in a dark
// 16-bit volume) written as a TIFF by tifffile is converted into a project, streamed by the
// octree driver and drawn through the render catalogue, the dense voxel renderer's off-screen
// pass and its blit. The pictures read back are compared with references that numpy computes
// from the same TIFF (tests/foundation/voxels/phantom_fixtures.py), and written as PNG files.
//
// The camera looks down z with a narrow angle from far away compared with the volume's size
// (the 64-voxel volume is 1/128 world units wide, the camera and the head 6.5 units away: within
// the 7 units of drawing), so that the volume fills the 256 x 256 picture, four pixels per
// voxel, and every ray runs along one voxel column. Voxels are sampled without interpolation and
// one sample per voxel (stride 1), so the pictures follow the voxels exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "foundation/voxels/phantomfixture.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/octreetestutil.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"
#include "projects/defaulttransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglutils.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kScreen = 256;
constexpr int kSide = 64;
constexpr int kBlock = PhantomFixture::kBlockSide;
constexpr float kCameraDistance = 6.5f;
// The volume's width in world units (a power of two, so that distances come out exact).
constexpr float kWorldSize = 1.0f / 128.0f;
constexpr int kComposite = 0;
constexpr int kMaximum = 1;

// What the reference comparison printed: the fraction of pixels within the tolerance and the
// largest difference.
struct Comparison
{
    double passed = 0.0;
    int largest = 0;
    std::string folder;
};

class VolumeDrawingGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        ConfigManager::SetBoolVariable("distanceFade", false);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();

        screen = std::make_unique<SB::FBO>();
        ASSERT_EQ(screen->Init(kScreen, kScreen, true, false, true, false), 0);

        // On +z, looking at the volume's centre, y up: x to the right on the screen.
        const float halfAngle = std::atan(0.5f * kWorldSize / kCameraDistance);
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetClipPlanes(0.1f, 20.0f);
        camera.SetPerspective(glm::degrees(2.0f * halfAngle), 1.0f);
        camera.SetPosition(glm::vec3(0.0f, 0.0f, kCameraDistance));
        camera.LookAt(glm::vec3(0.0f));
        camera.UpdateProjectionMatrix();
        camera.SetPixelsPerRadian(float(kScreen) / (2.0f * halfAngle));
    }
    void TearDown() override
    {
        driver.reset();
        renderer.reset();
        schemes.reset();
        if (project.GetStatus() != ProjectIO::PS_INVALID)
            project.Close();
        screen.reset();
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // The phantom project bound to a driver, its volume at the origin, the head at the camera,
    // streamed for the camera's view.
    void Open(int render)
    {
        Bind(render);
        if (HasFatalFailure())
            return;
        driver->SetCullingCamera(camera);
        driver->SetPixelsPerRadian(camera.GetPixelsPerRadian());
        Stream();
    }
    // The same before any view was handed over.
    void Bind(int render)
    {
        project = ProjectIO::OpenProject(PhantomFixture::Get().folder);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        placement.SetBoundingBox(OctreeTest::CentredBox(1, glm::ivec3(kBlock)));
        placement.SetScale(kWorldSize / kSide);
        schemes = std::make_unique<RenderSchemes>();
        schemes->ActivateRender(render, true);
        renderer = std::make_unique<DenseVoxelRenderer>();
        renderer->Init(100, 100);
        // One channel drawn white.
        glm::mat4 colors(0.0f);
        colors[0] = glm::vec4(1.0f);
        renderer->SetColorMatrix(colors);
        driver = std::make_unique<OctreeDriver>();
        driver->Init(project, &placement, schemes.get(), renderer.get(), nullptr, false);
        ASSERT_TRUE(driver->IsBound());
        SetHead(camera.GetPosition());
    }
    void SetHead(const glm::vec3& head)
    {
        driver->SetEyePosition(head);
        driver->SetUseEyePosition(true);
    }
    // Updates until the eight finest blocks are shown.
    void Stream()
    {
        bool complete = false;
        for (int i = 0; i < 40 && !complete; ++i)
        {
            driver->Update(0.0f);
            complete = i > 0 && driver->GetNotReadyCount() == 0 && driver->GetUploadsThisFrame() == 0;
            project.Wait();
        }
        ASSERT_TRUE(complete);
        ASSERT_EQ(driver->GetResidentCount(), 9u);
    }
    RenderSchemes::Render& Current() { return *schemes->GetCurrentRender(); }

    // One frame into the screen target (cleared to opaque black, depth 1 unless the caller
    // prepared the depth itself): the read-back pixels, bottom row first.
    std::vector<uint8_t> DrawFrame(bool clear = true)
    {
        screen->Bind();
        glViewport(0, 0, kScreen, kScreen);
        if (clear)
        {
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClearDepth(1.0);
            glDepthMask(GL_TRUE);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        }
        driver->Draw(int(screen->GetDepthTexture()->m_id), false, &camera);
        screen->Bind();
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);
        screen->Unbind();
        return pixels;
    }

    // Writes the picture and compares it with the numpy reference of mode.
    Comparison Compare(const std::vector<uint8_t>& pixels, const std::string& name, const std::string& mode,
                       std::vector<std::string> keys = {}, int size = kScreen)
    {
        Comparison result;
        const std::filesystem::path folder = TestUtil::PictureFolder(m_pictures, name);
        result.folder = folder.string();
        TestUtil::WriteBytes(folder / "drawn.raw", pixels.data(), pixels.size());
        std::vector<std::string> args = {"check", folder.string(), PhantomFixture::Get().tiff, mode,
                                         "width=" + std::to_string(size), "height=" + std::to_string(size)};
        args.insert(args.end(), keys.begin(), keys.end());
        std::string output;
        EXPECT_EQ(PhantomFixture::Run(args, &output), 0) << output;
        std::istringstream(output) >> result.passed >> result.largest;
        return result;
    }
    // Pixels of columns x0..x1 whose red channel is above threshold (by default the
    // brightest of the background's maximum projection).
    static int LitPixels(const std::vector<uint8_t>& pixels, int x0 = 0, int x1 = kScreen, int threshold = 20)
    {
        int lit = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = x0; x < x1; ++x)
                lit += pixels[size_t(y * kScreen + x) * 4] > threshold;
        return lit;
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    TestUtil::TempDir m_pictures;
    std::unique_ptr<SB::FBO> screen;
    SB::Camera camera;
    ProjectIO::Project project;
    DefaultTransformation placement;
    std::unique_ptr<RenderSchemes> schemes;
    std::unique_ptr<DenseVoxelRenderer> renderer;
    std::unique_ptr<OctreeDriver> driver;
};

// The acceptance picture: the phantom opens and draws with the composite render; the picture
// is what front-to-back composition of the same voxels gives.
TEST_F(VolumeDrawingGL, ThePhantomDrawsWithTheCompositeRender)
{
    Open(kComposite);
    ASSERT_EQ(Current().GetName(), "Direct Volume Rendering");
    const float opacity = Current().FindFloatParameter("Opacity")->GetValue();
    const std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(driver->GetDisplayList().size(), 8u);
    // The background is a haze (about 55 of 255); the sphere covers pi 14^2 of the 64^2
    // columns (0.15 of the picture), the rod 0.05.
    const double lit = double(LitPixels(pixels, 0, kScreen, 100)) / (kScreen * kScreen);
    EXPECT_GT(lit, 0.15);
    EXPECT_LT(lit, 0.35);
    const Comparison c = Compare(pixels, "composite", "composite",
                                 {"opacity=" + std::to_string(opacity), "blocks=32", "tolerance=3"});
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;
}

// The strong check of sampling, transfer and orientation: the maximum-intensity render equals
// numpy's maximum along z resampled to the screen (within 2 of 255 on 99% of the pixels).
TEST_F(VolumeDrawingGL, TheMaximumIntensityRenderIsNumpysMaximumAlongZ)
{
    Open(kMaximum);
    ASSERT_EQ(Current().GetName(), "Maximum Intensity Projection");
    const std::vector<uint8_t> pixels = DrawFrame();
    const Comparison c = Compare(pixels, "mip", "mip");
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;
}

// Each block reads what the nearer blocks left at its pixels: in place where the driver offers
// framebuffer fetch (Mesa does, and the shipped programs then have no u_texture), else through
// unit 3 after a texture barrier (the programs built with NO_FRAMEBUFFER_FETCH). Both ways give
// numpy's pictures over the eight blocks, composite and maximum.
TEST_F(VolumeDrawingGL, BothWaysOfReadingTheNearerBlocksGiveTheReferencePictures)
{
    const bool inPlace = SB::CheckExtension("GL_EXT_shader_framebuffer_fetch");
    for (const int render : {kComposite, kMaximum})
    {
        SCOPED_TRACE(render);
        Open(render);
        const std::vector<RenderSchemes::Render::Variant>& variants = Current().GetVariants();
        ASSERT_TRUE(variants[size_t(Current().GetActiveVariant())].options.empty());
        if (inPlace)
        {
            EXPECT_LT(Current().GetShader()->GetUniform("u_texture").location, 0);
        }
        std::vector<std::string> keys;
        std::string mode = "mip";
        if (render == kComposite)
        {
            mode = "composite";
            const float opacity = Current().FindFloatParameter("Opacity")->GetValue();
            keys = {"opacity=" + std::to_string(opacity), "blocks=32", "tolerance=3"};
        }
        const Comparison fetched = Compare(DrawFrame(), mode + "-shipped", mode, keys);
        EXPECT_GE(fetched.passed, 0.99) << "largest difference " << fetched.largest << "; pictures in "
                                        << fetched.folder;

        auto open = [](const std::string& path)
        { return SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources); };
        SB::Shader sampling;
        ASSERT_EQ(sampling.LoadFromFiles("NO_FRAMEBUFFER_FETCH", "sampling the target", open(Current().VertexFile()),
                                         open(Current().VariantFragmentFile(Current().GetDefaultDefines())),
                                         SB::FileHandle()),
                  0);
        EXPECT_GE(sampling.GetUniform("u_texture").location, 0);
        *Current().GetShader() = sampling;
        const Comparison sampled = Compare(DrawFrame(), mode + "-sampled", mode, keys);
        EXPECT_GE(sampled.passed, 0.99) << "largest difference " << sampled.largest << "; pictures in "
                                        << sampled.folder;

        driver.reset();
        renderer.reset();
        schemes.reset();
        project.Close();
        glDeleteProgram(sampling.GetProgramID());
    }
}

// A cut plane through the centre (x = 0 in voxel space, keeping x >= 0) removes the half
// behind it: the left half of the picture goes dark, the right half stays as it was.
TEST_F(VolumeDrawingGL, ACutPlaneThroughTheCentreRemovesTheHalfBehindIt)
{
    Open(kMaximum);
    const std::vector<uint8_t> whole = DrawFrame();
    const int leftBefore = LitPixels(whole, 0, kScreen / 2), rightBefore = LitPixels(whole, kScreen / 2);
    ASSERT_GT(leftBefore, 1000);
    ASSERT_GT(rightBefore, 1000);

    driver->SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), false);
    EXPECT_TRUE(Current().IsOptionEnabled("CUT_PLANE"));
    EXPECT_EQ(driver->GetPlaneCount(), 1);
    const std::vector<uint8_t> cut = DrawFrame();
    EXPECT_EQ(LitPixels(cut, 0, kScreen / 2), 0);
    EXPECT_EQ(LitPixels(cut, kScreen / 2), rightBefore);
    const Comparison c = Compare(cut, "cut-plane", "mip", {"xfrom=32"});
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;

    // A plane of any normal length cuts at the same place.
    driver->SetCutPlane(glm::vec4(3.0f, 0.0f, 0.0f, -3.0f * 8.0f), false);
    const Comparison scaled = Compare(DrawFrame(), "cut-plane-scaled", "mip", {"xfrom=40"});
    EXPECT_GE(scaled.passed, 0.99) << "largest difference " << scaled.largest << "; pictures in " << scaled.folder;

    driver->ClearPlanes(true);
    EXPECT_FALSE(Current().IsOptionEnabled("CUT_PLANE"));
    EXPECT_EQ(LitPixels(DrawFrame()), leftBefore + rightBefore);
}

// "Opacity" at its minimum: nothing is drawn and no pass runs: the frame and the off-screen
// target keep what they held, and the display list keeps the last frame's blocks.
TEST_F(VolumeDrawingGL, OpacityAtItsMinimumDrawsNothingAndRunsNoPass)
{
    Open(kComposite);
    const std::vector<uint8_t> before = DrawFrame();
    ASSERT_GT(LitPixels(before), 1000);
    const size_t listed = driver->GetDisplayList().size();
    SB::FBO* target = renderer->GetColorTarget();
    target->BindRead();
    const std::vector<uint8_t> targetBefore = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);

    RenderSchemes::Render::FloatParameter* opacity = Current().FindFloatParameter("Opacity");
    opacity->value = opacity->min;
    screen->Bind();
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> after = DrawFrame(false);
    for (size_t i = 0; i < after.size(); i += 4)
        ASSERT_EQ(after[i + 2], 191) << "pixel " << i / 4 << " was drawn";
    target->BindRead();
    EXPECT_EQ(TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen), targetBefore) << "the volume pass ran";
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(driver->GetDisplayList().size(), listed);

    // Just above the minimum the volume is drawn again.
    opacity->value = opacity->min + 0.5f;
    EXPECT_GT(LitPixels(DrawFrame()), 1000);
}

// A draw that only hands the view over leaves the target as it was, yet the next updates
// stream the blocks of that view: the frame drawn after them is the numpy reference, as when
// the view came from a drawn frame. Before any view, the updates keep to the root.
TEST_F(VolumeDrawingGL, AHandOverOnlyDrawShowsNothingAndTheViewStillStreams)
{
    ASSERT_NO_FATAL_FAILURE(Bind(kMaximum));
    for (int i = 0; i < 5; ++i)
    {
        driver->Update(0.0f);
        project.Wait();
    }
    ASSERT_FALSE(driver->CutFollowsAView());
    ASSERT_EQ(driver->GetResidentCount(), 1u) << "the root alone before a view";

    EXPECT_FALSE(driver->IsViewHandOverOnly());
    driver->SetViewHandOverOnly(true);
    screen->Bind();
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::vector<uint8_t> handedOver = DrawFrame(false);
    for (size_t i = 0; i < handedOver.size(); i += 4)
        ASSERT_EQ(handedOver[i + 2], 191) << "pixel " << i / 4 << " was drawn";
    driver->SetViewHandOverOnly(false);

    Stream();
    EXPECT_TRUE(driver->CutFollowsAView());
    const Comparison r = Compare(DrawFrame(), "handed-over", "mip");
    EXPECT_GE(r.passed, 0.99) << "largest difference " << r.largest << "; pictures in " << r.folder;

    // A driver bound again draws its frames.
    driver->SetViewHandOverOnly(true);
    driver->Init(project, &placement, schemes.get(), renderer.get(), nullptr, false);
    EXPECT_FALSE(driver->IsViewHandOverOnly());
}

// Blocks 7.0 world units or more from the head are not drawn; at 6.99 they are. The head is
// moved along the view axis; the front blocks (z > 0) are half the volume's depth nearer to it
// than the back blocks.
TEST_F(VolumeDrawingGL, BlocksFromSevenWorldUnitsOnAreNotDrawn)
{
    Open(kMaximum);
    const float depth = kWorldSize; // of the whole volume
    struct Case
    {
        float front; // distance of the front blocks from the head
        const char* drawn;
    };
    for (const Case& c : {Case{7.0f, "nothing"}, Case{7.0f - depth / 4, "front"}, Case{7.0f - depth, "all"},
                          Case{6.99f, "all"}})
    {
        SCOPED_TRACE(c.front);
        SetHead(glm::vec3(0.0f, 0.0f, depth / 2 + c.front));
        driver->Update(0.0f);
        const OctreeDriver::Block front{glm::vec3(-32.0f, -32.0f, 0.0f), glm::vec3(32.0f), 0};
        const OctreeDriver::Block back{glm::vec3(-32.0f), glm::vec3(32.0f, 32.0f, 0.0f), 0};
        if (c.front == 7.0f)
        {
            EXPECT_EQ(driver->BlockDistance(front), 7.0f) << "exactly";
        }
        EXPECT_NEAR(driver->BlockDistance(front), c.front, 2e-6f);
        EXPECT_NEAR(driver->BlockDistance(back), c.front + depth / 2, 2e-6f);
        const std::vector<uint8_t> pixels = DrawFrame();
        if (std::string(c.drawn) == "nothing")
            EXPECT_EQ(LitPixels(pixels), 0);
        else
        {
            const bool all = std::string(c.drawn) == "all";
            const Comparison r = Compare(pixels, std::string("reach-") + c.drawn, "mip",
                                         all ? std::vector<std::string>{} : std::vector<std::string>{"zfrom=32"});
            EXPECT_GE(r.passed, 0.99) << "largest difference " << r.largest << "; pictures in " << r.folder;
        }
    }
}

// The off-screen picture: 512 x 512 with the slice render, never foveated, the current
// render's settings; foveation and the slice render's channel option are as before afterwards.
TEST_F(VolumeDrawingGL, RenderOffscreenDrawsA512Picture)
{
    Open(kMaximum);
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 2.0f);
    renderer->SetFoveated(true);
    RenderSchemes::Render* slice = schemes->GetRender(RenderSchemes::kSliceRender);
    const int sliceVariant = slice->GetActiveVariant();

    GLint boundBefore = -1;
    screen->Bind();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &boundBefore);
    SB::FBO* target = driver->RenderOffscreen(camera.GetViewMatrix(), camera.GetProjectionMatrix(), true);
    ASSERT_EQ(target, renderer->GetColorTarget());
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, boundBefore);
    int width = 0, height = 0;
    target->GetSize(width, height);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);
    target->BindRead();
    const std::vector<uint8_t> picture = TestUtil::ReadPixelsRGBA(0, 0, 512, 512);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    size_t lit = 0;
    for (size_t i = 0; i < picture.size(); i += 4)
        lit += picture[i] > 20;
    EXPECT_GT(lit, 512u * 512u / 10);
    const Comparison c = Compare(picture, "offscreen", "mip", {}, 512);
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;
    EXPECT_TRUE(renderer->GetIsFoveatedEnabled());
    EXPECT_EQ(renderer->GetDistortion(), 2.0f);
    EXPECT_EQ(slice->GetActiveVariant(), sliceVariant);

    // An affine capture frame (the identity projection, as the picture-taking tools give it):
    // parallel rays through the slab between its near and far planes. The frame spans the
    // volume's x and y and the slab z 16..40 (voxels of 64), so the picture is numpy's maximum
    // over those slices.
    {
        const float voxel = kWorldSize / kSide;
        const glm::vec3 centre(0.0f, 0.0f, (28.0f - 32.0f) * voxel);
        const glm::mat4 frame(glm::vec4(0.5f * kWorldSize, 0, 0, 0), glm::vec4(0, 0.5f * kWorldSize, 0, 0),
                              glm::vec4(0, 0, 12.0f * voxel, 0), glm::vec4(centre, 1.0f));
        SB::FBO* slab = driver->RenderOffscreen(glm::inverse(frame), glm::mat4(1.0f), true);
        ASSERT_NE(slab, nullptr);
        slab->BindRead();
        const std::vector<uint8_t> slabPicture = TestUtil::ReadPixelsRGBA(0, 0, 512, 512);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const Comparison s = Compare(slabPicture, "offscreen-slab", "mip", {"zfrom=16", "zto=40", "neighbourhood=1"}, 512);
        EXPECT_GE(s.passed, 0.99) << "largest difference " << s.largest << "; pictures in " << s.folder;
    }

    // The current render's channel mode is lent to the slice render for the picture only.
    Current().EnableOption("COLORRGB", true, true);
    ASSERT_FALSE(slice->IsOptionEnabled("COLORRGB"));
    EXPECT_NE(driver->RenderOffscreen(camera.GetViewMatrix(), camera.GetProjectionMatrix(), false), nullptr);
    EXPECT_FALSE(slice->IsOptionEnabled("COLORRGB"));
    EXPECT_EQ(slice->GetActiveVariant(), sliceVariant);
}

// With foveation the volume is ray-cast into a 512 x 512 target through the distorted grid and
// blitted back through it: the picture still shows the voxels where they are (each pixel
// within the reference's range over its neighbours).
TEST_F(VolumeDrawingGL, TheFoveatedPictureShowsTheSameVolume)
{
    Open(kMaximum);
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 2.0f);
    renderer->SetFoveated(true);
    const std::vector<uint8_t> pixels = DrawFrame();
    EXPECT_EQ(renderer->GetTargetSize(), glm::ivec2(512, 512));
    const Comparison c = Compare(pixels, "foveated", "mip", {"neighbourhood=1", "tolerance=3"});
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;

    // Foveation off: the target follows the viewport again.
    renderer->SetFoveated(false);
    DrawFrame();
    EXPECT_EQ(renderer->GetTargetSize(), glm::ivec2(kScreen, kScreen));
}

// Scene geometry stops the rays: where the scene's depth lies at the volume's centre plane only
// the front half is seen, where nothing was drawn all of it. For both kinds of depth texture.
TEST_F(VolumeDrawingGL, SceneDepthStopsTheRays)
{
    Open(kMaximum);
    // Window depth of the plane z = 0 (the volume's centre).
    const glm::vec4 clip = camera.GetProjectionMatrix() * camera.GetViewMatrix() * glm::vec4(0, 0, 0, 1);
    const double centreDepth = (double(clip.z) / clip.w + 1.0) / 2.0;
    for (bool multisampled : {false, true})
    {
        SCOPED_TRACE(multisampled ? "multisampled" : "single-sampled");
        SB::FBO scene;
        ASSERT_EQ(multisampled ? scene.InitMultisample(kScreen, kScreen, true, false, true, false)
                               : scene.Init(kScreen, kScreen, true, false, true, false),
                  0);
        scene.Bind();
        glViewport(0, 0, kScreen, kScreen);
        glDepthMask(GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The scene's surface at the centre plane over the left half.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, kScreen / 2, kScreen);
        glClearDepth(centreDepth);
        glClear(GL_DEPTH_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearDepth(1.0);
        driver->Draw(int(scene.GetDepthTexture()->m_id), multisampled, &camera);

        // Resolved into the single-sampled screen target for reading.
        scene.BindRead();
        screen->BindDraw();
        glBlitFramebuffer(0, 0, kScreen, kScreen, 0, 0, kScreen, kScreen, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        screen->Bind();
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        const std::string name = multisampled ? "depth-ms" : "depth";
        const Comparison front = Compare(pixels, name + "-left", "mip", {"zfrom=32", "columns=0:128"});
        EXPECT_GE(front.passed, 0.99) << "largest difference " << front.largest << "; pictures in " << front.folder;
        const Comparison whole = Compare(pixels, name + "-right", "mip", {"columns=128:256"});
        EXPECT_GE(whole.passed, 0.99) << "largest difference " << whole.largest << "; pictures in " << whole.folder;
    }
}

// The capture draw draws every finest block front to back and returns also when some never
// arrive: a block the project does not have, or blocks the video-memory budget refuses, count
// as drawn (the latter with a warning).
TEST_F(VolumeDrawingGL, TheFullQualityDrawReturnsWhenBlocksNeverArrive)
{
    struct Case
    {
        const char* name;
        std::set<int> lacking;
        int videoMemoryMB;
        size_t drawn;
        const char* warning;
    };
    const Case cases[] = {
        {"all there", {}, 2048, 8, nullptr},
        {"one missing", {3}, 2048, 7, nullptr},
        {"budget refuses", {}, 0, 0, "8 of 8 blocks were left out of the full-quality picture: they can not be loaded"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetIntVariable("videoMemoryMB", c.videoMemoryMB);
        auto impl = std::make_shared<OctreeTest::FakeProjectImpl>(8, 1, glm::ivec3(8), 1);
        impl->immediate = true;
        impl->lacking = c.lacking;
        DefaultTransformation box;
        box.SetBoundingBox(OctreeTest::CentredBox(1, glm::ivec3(8)));
        box.SetScale(kWorldSize / 16.0f);
        schemes = std::make_unique<RenderSchemes>();
        schemes->ActivateRender(kMaximum, true);
        renderer = std::make_unique<DenseVoxelRenderer>();
        renderer->Init(100, 100);
        driver = std::make_unique<OctreeDriver>();
        driver->Init(ProjectIO::Project(impl), &box, schemes.get(), renderer.get(), nullptr, false);
        SetHead(camera.GetPosition());
        driver->SetCullingCamera(camera);
        driver->SetCaptureMode(true);

        TestUtil::LogCapture log;
        const std::vector<uint8_t> pixels = DrawFrame();
        EXPECT_EQ(driver->DrawnNodes(), (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(driver->GetDisplayList().size(), c.drawn);
        for (const OctreeDriver::Block& block : driver->GetDisplayList())
            EXPECT_FALSE(c.lacking.count(block.node)) << block.node;
        if (c.warning)
            EXPECT_TRUE(log.Contains(c.warning)) << log.Text();
        else
            EXPECT_FALSE(log.Contains("left out")) << log.Text();
        // The blocks' voxels (bytes up to 8 * 5 + 7 + 21 + 49 = 117) show where they were drawn.
        EXPECT_EQ(LitPixels(pixels, 0, kScreen, 0) > 0, c.drawn > 0);
        driver.reset();
    }
}

// The display list: a block is replaced by its children once every child the project has is
// loaded, nearest first; missing children leave gaps; a block whose children are all missing is
// drawn itself.
TEST_F(VolumeDrawingGL, TheDisplayListFollowsTheLoadedChildren)
{
    struct Case
    {
        const char* name;
        std::set<int> lacking;
        std::vector<int> listed;
    };
    // The eye on +z: the four children with z in the upper half (4 to 7 + 1) come first, and
    // among them the order of their centres' distances (all equal here: list order).
    const Case cases[] = {
        {"all there", {}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {"one missing", {6}, {5, 7, 8, 1, 2, 3, 4}},
        {"all missing", {1, 2, 3, 4, 5, 6, 7, 8}, {0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto impl = std::make_shared<OctreeTest::FakeProjectImpl>(8, 1, glm::ivec3(8), 1);
        impl->lacking = c.lacking;
        DefaultTransformation box;
        box.SetBoundingBox(OctreeTest::CentredBox(1, glm::ivec3(8)));
        box.SetScale(kWorldSize / 16.0f);
        driver = std::make_unique<OctreeDriver>();
        driver->Init(ProjectIO::Project(impl), &box, nullptr, nullptr, nullptr, false);
        SetHead(camera.GetPosition());
        driver->SetCullingCamera(camera);
        driver->SetPixelsPerRadian(camera.GetPixelsPerRadian());
        driver->SetSortEye(glm::vec3(glm::inverse(box.GetCorrectedTransform()) * glm::vec4(camera.GetPosition(), 1)));
        const auto collect = [this]
        {
            // The blocks this collection appends to the list.
            const size_t before = driver->GetDisplayList().size();
            driver->CollectDrawBlocks(0, driver->GetRootBox());
            std::vector<int> nodes;
            for (size_t i = before; i < driver->GetDisplayList().size(); ++i)
                nodes.push_back(driver->GetDisplayList()[i].node);
            return nodes;
        };
        driver->Update(0.0f); // asks for the root and its children
        EXPECT_EQ(collect(), std::vector<int>{0}) << "nothing is loaded yet: the root stands in";
        impl->CompleteReads();
        driver->Update(0.0f); // uploads what the project has
        driver->Update(0.0f);
        EXPECT_EQ(collect(), c.listed);
        driver.reset();
    }
}

// The main road: the converted phantom opened as a voxel project, streamed by its updates and
// drawn by its per-view draw, with the head where the tracking reports it.
TEST_F(VolumeDrawingGL, AVoxelProjectOpensThePhantomAndDrawsIt)
{
    Core core(glm::ivec2(kScreen, kScreen), true);
    core.GetVRWorldTransform()->SetHeadPosition(camera.GetPosition());
    core.GetVRWorldTransform()->SetEyePosition(camera.GetPosition());
    auto voxels = std::make_unique<VoxelProject>(&core, false);
    voxels->Init();
    ASSERT_TRUE(voxels->OpenProjectFile(PhantomFixture::Get().folder.c_str(), true, false));
    // The test's geometry: the volume at the origin, 1/128 units wide.
    voxels->GetTransformation()->SetPosition(glm::vec3(0.0f));
    voxels->GetTransformation()->SetRotation(glm::mat4(1.0f));
    voxels->GetTransformation()->SetScale(kWorldSize / kSide);
    OctreeDriver* octree = voxels->GetOctree();
    ASSERT_NE(octree, nullptr);
    octree->SetCullingCamera(camera);
    octree->SetPixelsPerRadian(camera.GetPixelsPerRadian());
    for (int i = 0; i < 40 && octree->GetResidentCount() < 9; ++i)
    {
        voxels->Update(0.0f);
        voxels->GetProjectFile().Wait();
    }
    ASSERT_EQ(octree->GetResidentCount(), 9u);

    screen->Bind();
    glViewport(0, 0, kScreen, kScreen);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    voxels->OnNonUIRender(int(screen->GetDepthTexture()->m_id), false, &camera);
    screen->Bind();
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kScreen, kScreen);
    screen->Unbind();
    RenderSchemes::Render* render = voxels->GetRenderSchemes()->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->GetName(), "Direct Volume Rendering");
    const float opacity = render->FindFloatParameter("Opacity")->GetValue();
    const Comparison c = Compare(pixels, "voxel-project", "composite",
                                 {"opacity=" + std::to_string(opacity), "blocks=32", "tolerance=3"});
    EXPECT_GE(c.passed, 0.99) << "largest difference " << c.largest << "; pictures in " << c.folder;
    voxels.reset();
}
} // namespace
