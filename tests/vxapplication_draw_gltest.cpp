// Frame drawing and off-screen pictures of the application under Mesa.
//
// The frame's order is recorded by a VR device of the test's own (the edge where a headset
// runtime would stand) together with the application's drawing trace. The pictures are of the
// volume drawing phantom (tests/foundation/voxels/phantom_fixtures.py: a bright sphere and a rod
// in a dark 16-bit volume), converted into a project and opened in the application; they are
// compared with numpy's maximum along z of the same TIFF and written as PNG files. The sky's
// choice of the room's walls, the floor-and-screens switch of a shared sky and the camera that
// stands back while the automatic counter runs are read back from the room and the camera; the
// table modes' furniture from the window; the podium's play button as the frame's update leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/fakeheadsets.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "foundation/voxels/phantomfixture.h"
#include "geometryrenderer/geometryrenderer.h"
#include "configsettings/configmanager.h"
#include "dronecamera/dronecamera.h"
#include "core.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "interactiveobject/interactiveobject.h"
#include "presentations/podiumbutton.h"
#include "presentations/podium.h"
#include "keyframes/keyframemanager.h"
#include "avatarmanager/avatarmanager.h"
#include "presentations/roommanager.h"
#include "equirectangularmapper.h"
#include "foundation/voxels/dataslicerenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade.h"
#include "menustates/menustatemachine.h"
#include "monitorlaser/monitorlaser.h"
#include "narration/narrationplayer.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrselector/vrselector.h"
#include "toolchain/toolchain.h"
#include "vxapplication.h"
#include "wristwatch/wristwatch.h"

namespace fs = std::filesystem;

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kSide = 64;
constexpr float kCameraDistance = 6.5f;
constexpr float kWorldSize = 1.0f / 128.0f;
constexpr int kMaximum = 1;

// ---- the recorded frame ---------------------------------------------------------------------

// A device that records every call into the shared list and draws each eye into a target of
// its own (the window's size).
class RecordingDevice : public SB::VR::IVR
{
public:
    RecordingDevice(std::vector<std::string>& calls, int eyes) : m_calls(calls), m_eyes(eyes) {}

    bool Init(int, int) override { return true; }
    bool IsReady() override { return true; }
    void CreateEyeTargets() override
    {
        m_target.Init(std::max(1, m_sizes.m_framebufferWidth), std::max(1, m_sizes.m_framebufferHeight), true,
                      false, true, false);
        m_made = true;
    }
    void GetEyeDescription(int eye, SB::VR::EyeDescription& out) override
    {
        Record("GetEyeDescription(" + std::to_string(eye) + ")");
        EXPECT_EQ(out.m_orientation, glm::mat4(1.0f)) << "prepared as the identity";
        EXPECT_EQ(out.m_position, glm::vec3(0.0f));
        out.m_width = m_sizes.m_framebufferWidth;
        out.m_height = m_sizes.m_framebufferHeight;
        // Eye 1 looks through a frustum shifted to the right.
        out.m_tanLeft = eye == 0 ? 1.0f : 0.5f;
        out.m_tanRight = eye == 0 ? 1.0f : 1.5f;
        out.m_tanUp = 0.8f;
        out.m_tanDown = 0.8f;
    }
    void FinishEye(int eye) override { Record("FinishEye(" + std::to_string(eye) + ")"); }
    void FinishEyeMultisampled(int eye, int samples) override
    {
        Record("FinishEyeMultisampled(" + std::to_string(eye) + "," + std::to_string(samples) + ")");
    }
    unsigned int GetEyeDepthTexture(int eye) override
    {
        Record("GetEyeDepthTexture(" + std::to_string(eye) + ")");
        if (!m_made)
            CreateEyeTargets();
        return m_target.GetDepthTexture()->m_id;
    }
    void SetScreenBufferSizes(const SB::ScreenBufferSizes& sizes) override
    {
        Record("SetScreenBufferSizes(" + std::to_string(sizes.m_framebufferWidth) + "x" +
               std::to_string(sizes.m_framebufferHeight) + ")");
        m_sizes = sizes;
    }
    void UpdateMSAA() override { Record("UpdateMSAA"); }
    int GetEyeCount() override
    {
        Record("GetEyeCount");
        return m_eyes;
    }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void SubmitFrame(const SB::ScreenBufferSizes& sizes) override
    {
        Record("SubmitFrame(" + std::to_string(sizes.m_framebufferWidth) + "x" +
               std::to_string(sizes.m_framebufferHeight) + ")");
    }
    void PollEvents(SB::VR::IControllerListener&) override {}
    SB::VR::TrackedDeviceList& GetControllers() override { return m_devices; }
    int GetTrackingSpace() override { return SB::VR::TRACKING_SEATED; }
    bool UsesMSAA() override
    {
        Record("UsesMSAA");
        return false;
    }
    void BindEyeTarget() override
    {
        Record("BindEyeTarget");
        m_target.Bind();
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        m_boundName = bound;
    }
    int GetHMDType() override { return SB::VR::HMD_OTHER; }

    GLint m_boundName = -1;

    SB::VR::TrackedDeviceList m_devices;

private:
    void Record(const std::string& call) { m_calls.push_back(call); }
    std::vector<std::string>& m_calls;
    int m_eyes;
    SB::FBO m_target;
    bool m_made = false;
    SB::ScreenBufferSizes m_sizes{};
};

// An initialised application with graphics, its window 160 x 120.
class DrawGL : public TestUtil::GLTest
{
protected:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 120;

    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        // The settings file is read here: the test's settings follow it.
        app->SetupFileSystem();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetBoolVariable("FXAA", true);
        // No sky: the pictures show the volume on black.
        ConfigManager::SetIntVariable("skyboxID", -1);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{kWidth, kHeight, kWidth, kHeight});
        // The presentation room would stand round the camera: these pictures are of the scene
        // without it.
        TheCore().GetRoom()->SetRoomVisibleState(false);
        TheCore().GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    }
    void TearDown() override
    {
        vxApplication::SetDrawTrace(nullptr);
        app.reset();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        TestUtil::GLTest::TearDown();
    }
    Core& TheCore() { return *app->GetCore(); }
    // The desktop camera at eye, looking along direction with up upwards, and the tracked head
    // there too (no turn of the room; eye and head at the tracking origin).
    void PlaceViewer(const glm::vec3& eye, const glm::vec3& direction, const glm::vec3& up)
    {
        SB::Camera* camera = TheCore().GetCamera();
        camera->SetUp(up);
        camera->SetPosition(eye);
        camera->SetDirection(direction);
        SB::VRWorldTransform* world = TheCore().GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(eye);
        world->SetEyePosition(glm::vec3(0.0f));
        world->SetHeadPosition(glm::vec3(0.0f));
    }
    // Records the drawing trace and installs a recording device with that many eyes.
    std::shared_ptr<RecordingDevice> Record(int eyes)
    {
        auto device = std::make_shared<RecordingDevice>(calls, eyes);
        TheCore().GetVRSelector()->SetVR(device);
        vxApplication::SetDrawTrace([this](const char* step) { calls.emplace_back(step); });
        return device;
    }

    std::unique_ptr<vxApplication> app;
    std::vector<std::string> calls;
};

// One desktop frame: the GUI textures, the HUD, one eye through the device in the device's
// calling order (the scene pass with its FXAA pass), the frame handed over, the overlay and the
// closing steps. The setting "MSAA" picks the multisampled finish with 16 samples.
TEST_F(DrawGL, DrawAllMakesOneEyePassInOrderAndMSAAPicksTheScaledFinish)
{
    const struct
    {
        bool msaa;
        const char* finish;
    } cases[] = {{false, "FinishEye(0)"}, {true, "FinishEyeMultisampled(0,16)"}};
    ConfigManager::SetBoolVariable("FXAA", true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.finish);
        ConfigManager::SetBoolVariable("MSAA", c.msaa);
        calls.clear();
        auto device = Record(1);
        app->DrawAll();
        const std::vector<std::string> expected = {"PreDrawGUI",
                                                   "CaptureManager::DoOffScreenRender",
                                                   "HUD::Draw",
                                                   "SetScreenBufferSizes(160x120)",
                                                   "GetEyeCount",
                                                   "GetEyeDescription(0)",
                                                   "UpdateMSAA",
                                                   "GetEyeDepthTexture(0)",
                                                   "BindEyeTarget",
                                                   "UsesMSAA",
                                                   "NonGUIDraw",
                                                   "Toolchain::Draw",
                                                   "GeometryRenderer::Draw",
                                                   "DrawPostProcessing",
                                                   c.finish,
                                                   "GetEyeCount",
                                                   "SubmitFrame(160x120)",
                                                   "CaptureManager::OnScreenRenderDone",
                                                   "GeometryRenderer::Clear",
                                                   "DrawMonitorOnly",
                                                   "DrawDebugGUI"};
        EXPECT_EQ(calls, expected);
        EXPECT_GT(device->m_boundName, 0) << "the eye pass draws into the device's target";
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
    }
}

// The watch is drawn in the scene pass after the meshes while the tool chain holds a left
// controller, and an update puts it at that hand's pose in the scene.
TEST_F(DrawGL, TheWatchIsDrawnOnTheLeftHand)
{
    Record(1);
    app->DrawAll();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Wristwatch::Draw"), 0) << "no controller, no watch";

    auto left = std::make_shared<SB::VR::VRController>("left", 0);
    left->SetPosition(glm::vec3(0.25f, 0.5f, 1.0f));
    app->GetToolchain()->SetControllers({}, left, nullptr);
    SB::VRWorldTransform* world = TheCore().GetVRWorldTransform();
    app->Update(0.0f); // the device's tracking space settles (it may reset the world)
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 3.0f));
    app->Update(0.0f);
    Wristwatch* watch = TheCore().GetWristwatch();
    ASSERT_NE(watch->GetModel(), nullptr);
    const glm::vec3 placed(*watch->GetModel()->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    const glm::vec3 expected = world->LocalToWorld(glm::vec3(0.25f, 0.5f, 1.0f));
    EXPECT_NEAR(placed.x, expected.x, 1e-5f);
    EXPECT_NEAR(placed.y, expected.y, 1e-5f);
    EXPECT_NEAR(placed.z, expected.z, 1e-5f);

    calls.clear();
    app->DrawAll();
    const auto drawn = std::find(calls.begin(), calls.end(), "Wristwatch::Draw");
    ASSERT_NE(drawn, calls.end());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Wristwatch::Draw"), 1);
    EXPECT_LT(std::find(calls.begin(), calls.end(), "NonGUIDraw"), drawn);
    EXPECT_LT(std::find(calls.begin(), calls.end(), "Toolchain::Draw"), drawn) << "the hands' tools come first";
    EXPECT_LT(drawn, std::find(calls.begin(), calls.end(), "DrawPostProcessing"));
    app->GetToolchain()->SetControllers({}, nullptr, nullptr);
}

// Iconified on the desktop: the frame ends after the HUD, the device is never asked.
TEST_F(DrawGL, AnIconifiedDesktopFrameStopsAfterTheHUD)
{
    Record(1);
    app->OnIconifyEvent(true);
    app->DrawAll();
    const std::vector<std::string> expected = {"PreDrawGUI", "CaptureManager::DoOffScreenRender", "HUD::Draw",
                                               "iconified"};
    EXPECT_EQ(calls, expected);
    app->OnIconifyEvent(false);
}

// The podium's desk is drawn for a headset's user while it is shown, and not while a key-frame
// capture runs (the desk stays shown meanwhile: the capture's live view shows no desk either).
TEST_F(DrawGL, ThePodiumDeskIsLeftOutOfAKeyFrameCapture)
{
    ConfigManager::SetBoolVariable("usePodium", true);
    VRSelector* selector = TheCore().GetVRSelector();
    TestUtil::FakeHeadsets headsets;
    ASSERT_TRUE(selector->TrySetState(3));
    Record(1);
    Podium* podium = TheCore().GetPodium();
    ASSERT_NE(podium, nullptr);
    podium->Update(0.0f);
    podium->GetButton("minimize")->GetTouchPoint()->m_onGrab(); // opens the minimised podium
    podium->Update(0.0f);
    ASSERT_TRUE(podium->GetIsShown());
    KeyFrameManager* keyFrames = TheCore().GetKeyFrameManager();
    const struct
    {
        const char* what;
        bool capturing;
        bool headset;
        int draws;
    } cases[] = {
        {"shown", false, true, 1},
        {"a key-frame capture", true, true, 0},
        {"shown again", false, true, 1},
        {"on the desktop", false, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (!c.headset)
        {
            ASSERT_TRUE(selector->TrySetState(0));
            Record(1);
        }
        keyFrames->SetIsCapturing(c.capturing);
        podium->Update(0.0f);
        calls.clear();
        app->DrawAll();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Podium::Draw"), c.draws);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "NonGUIDraw"), 1);
    }
    keyFrames->SetIsCapturing(false);
}

// A headset with two eyes: two scene passes; eye 0's projection goes to the monitor laser as
// the left one, eye 1's as the right one, each the frustum of that eye's tangents.
TEST_F(DrawGL, TwoEyesGiveTheLaserTheLeftAndRightProjections)
{
    VRSelector* selector = TheCore().GetVRSelector();
    TestUtil::FakeHeadsets headsets;
    ASSERT_TRUE(selector->TrySetState(3));
    Record(2);
    app->DrawAll();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NonGUIDraw"), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "FinishEye(1)"), 1);

    const auto projection = [](float l, float r, float u, float d)
    {
        SB::Camera camera;
        camera.SetClipPlanes(0.07f, 100.0f);
        camera.SetFOV(l, r, u, d);
        camera.UpdateProjectionMatrix();
        return camera.GetProjectionMatrix();
    };
    const MonitorLaser* laser = TheCore().GetMonitorLaser();
    const glm::mat4 left = projection(1.0f, 1.0f, 0.8f, 0.8f), right = projection(0.5f, 1.5f, 0.8f, 0.8f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
        {
            EXPECT_NEAR(laser->GetLeftEyeProjection()[c][r], left[c][r], 1e-5f) << c << "," << r;
            EXPECT_NEAR(laser->GetRightEyeProjection()[c][r], right[c][r], 1e-5f) << c << "," << r;
        }
    EXPECT_NE(laser->GetLeftEyeProjection(), laser->GetRightEyeProjection());
}

// The desktop eye follows only the camera's pitch: whatever the heading, the eye looks along
// +y of the tracking space, tilted up or down as the camera is (the world's rotation carries
// the heading), with its up vector at right angles in the same plane.
TEST_F(DrawGL, TheDesktopEyeMatrixFollowsOnlyTheCamerasPitch)
{
    const float r = std::sqrt(0.5f);
    const struct
    {
        glm::vec3 direction;
        glm::vec3 forward;
        glm::vec3 up;
    } cases[] = {
        {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, r, -r}, {0, r, -r}, {0, r, r}},
        {{-r, 0, r}, {0, r, r}, {0, -r, r}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.direction.x) + "," + std::to_string(c.direction.y) + "," +
                     std::to_string(c.direction.z));
        glm::vec3 position(0.0f, -1.5f, 1.5f), direction = c.direction;
        app->SetCameraTransformation(position, direction);
        app->DrawAll();
        const glm::mat4 eye = TheCore().GetVRWorldTransform()->GetEyeMatrix();
        EXPECT_NEAR(glm::length(-glm::vec3(eye[2]) - c.forward), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::length(glm::vec3(eye[1]) - c.up), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::length(glm::vec3(eye[0]) - glm::vec3(1, 0, 0)), 0.0f, 1e-5f);
    }
}

// ---- pictures of a volume ----------------------------------------------------------------

class PictureGL : public DrawGL
{
protected:
    void SetUp() override
    {
        DrawGL::SetUp();
        ConfigManager::SetIntVariable("maxLevel", 0);
        // The pictures are small: a high stop keeps the finest blocks.
        ConfigManager::SetFloatVariable("blockStop", 2000.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        ConfigManager::SetBoolVariable("distanceFade", false);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetBoolVariable("showBoundingBox", false);
    }

    // The phantom bound to the core, drawn by maximum intensity, 1/128 world units wide at the
    // origin; the camera and the viewer 6.5 units away on +z, looking down z with y up.
    VoxelProject& OpenPhantom()
    {
        auto project = std::make_unique<VoxelProject>(&TheCore(), false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(PhantomFixture::Get().vxg.c_str(), false, true));
        VoxelProject* p = project.get();
        TheCore().SetProject(project.release());
        p->GetRenderSchemes()->ActivateRender(kMaximum, true);
        p->GetTransformation()->SetScale(kWorldSize / kSide);
        p->GetTransformation()->SetPosition(glm::vec3(0.0f));
        p->LoadFirstFrame();
        PlaceViewer(glm::vec3(0.0f, 0.0f, kCameraDistance), glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        return *p;
    }
    static float FieldOfView() { return glm::degrees(2.0f * std::atan(0.5f * kWorldSize / kCameraDistance)); }

    // Pictures until every wanted block is on the card, then the picture.
    Raster Picture(VoxelProject& p, glm::ivec2 size, bool alpha, float fieldOfView = FieldOfView())
    {
        bool streamed = false;
        for (int i = 0; i < 60 && !streamed; ++i)
        {
            app->OffScreenRender(size, alpha, fieldOfView);
            p.Update(0.0f);
            p.GetProjectFile().Wait();
            streamed = i > 0 && !p.IsBusy() && p.GetOctree()->GetNotReadyCount() == 0 &&
                       p.GetOctree()->GetUploadsThisFrame() == 0;
        }
        EXPECT_TRUE(streamed);
        return app->OffScreenRender(size, alpha, fieldOfView);
    }

    // Writes the RGBA picture (bottom row first) and compares it with numpy's maximum along z:
    // the fraction of pixels within the tolerance.
    double CompareWithMIP(const std::vector<uint8_t>& rgba, int width, int height, const std::string& name,
                          std::string* folderOut)
    {
        const fs::path folder = TestUtil::PictureFolder(m_pictures, name);
        *folderOut = folder.string();
        TestUtil::WriteBytes(folder / "drawn.raw", rgba.data(), rgba.size());
        std::string output;
        EXPECT_EQ(PhantomFixture::Run({"check", folder.string(), PhantomFixture::Get().tiff, "mip",
                                       "width=" + std::to_string(width), "height=" + std::to_string(height),
                                       "neighbourhood=1", "tolerance=3"},
                                      &output),
                  0)
            << output;
        double passed = 0.0;
        std::istringstream(output) >> passed;
        return passed;
    }

    TestUtil::TempDir m_pictures;
};

// The off-screen picture has the requested size and type and shows the volume as numpy's
// maximum intensity projection of the same voxels; with "useMSAA" the 16-sample target is
// resolved into the same picture.
TEST_F(PictureGL, OffScreenRenderShowsTheVolume)
{
    VoxelProject& p = OpenPhantom();
    const struct
    {
        const char* name;
        bool msaa;
        bool alpha;
    } cases[] = {
        {"offscreen-rgba", false, true}, {"offscreen-msaa", true, true}, {"offscreen-rgb", false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("useMSAA", c.msaa);
        const glm::ivec2 size(128, 128);
        const Raster picture = Picture(p, size, c.alpha);
        ASSERT_TRUE(picture.Valid());
        EXPECT_EQ(picture.GetSize(), glm::ivec3(128, 128, 1));
        EXPECT_EQ(picture.GetDataType(), c.alpha ? Raster::RGBA8 : Raster::RGB8);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), app->GetOffScreenTarget()->GetColorTexture()->m_id)
            << "the picture's texture stays bound on unit 0";
        // As RGBA rows, bottom first, for the comparison.
        std::vector<uint8_t> rgba(size_t(size.x) * size.y * 4);
        const int channels = c.alpha ? 4 : 3;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint8_t* source = picture.GetScanLinePtr(y, 0) + x * channels;
                uint8_t* target = &rgba[(size_t(y) * size.x + x) * 4];
                target[0] = source[0];
                target[1] = source[1];
                target[2] = source[2];
                target[3] = 255;
            }
        std::string folder;
        const double passed = CompareWithMIP(rgba, size.x, size.y, c.name, &folder);
        EXPECT_GE(passed, 0.97) << "pictures in " << folder;
    }
}

// The window's frame through the desktop device shows what the off-screen renderer shows from
// the same viewpoint, with and without multisampling: the phantom one unit wide, seen from two
// units in front along +y (z up), at the desktop's 60 degrees.
TEST_F(PictureGL, TheDesktopFrameShowsTheVolumeLikeTheOffScreenPicture)
{
    // The test window is 64 x 64 pixels; FXAA (which only the window's frame runs) is off.
    constexpr int kSize = 64;
    ConfigManager::SetBoolVariable("FXAA", false);
    app->SetScreenViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
    VoxelProject& p = OpenPhantom();
    p.GetTransformation()->SetScale(1.0f / kSide);
    SB::Camera* camera = TheCore().GetCamera();
    const glm::vec3 eye(0.0f, -2.0f, 0.0f);
    camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera->SetPosition(eye);
    camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    TheCore().GetVRWorldTransform()->SetTranslation(eye);
    for (bool msaa : {false, true})
    {
        SCOPED_TRACE(msaa);
        ConfigManager::SetBoolVariable("MSAA", msaa);
        const Raster wide = Picture(p, glm::ivec2(kSize, kSize), true, 60.0f);
        ASSERT_TRUE(wide.Valid());
        app->DrawAll();
        auto device = std::dynamic_pointer_cast<SB::VR::NullVR>(TheCore().GetVRSelector()->GetVR());
        ASSERT_TRUE(device);
        EXPECT_EQ(device->IsMultisampled(), msaa);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<uint8_t> window = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        std::vector<uint8_t> reference(window.size());
        size_t differing = 0, lit = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* a = &window[(size_t(y) * kSize + x) * 4];
                const uint8_t* b = wide.GetScanLinePtr(y, 0) + x * 4;
                std::copy(b, b + 4, &reference[(size_t(y) * kSize + x) * 4]);
                lit += b[0] > 20;
                differing += std::abs(int(a[0]) - int(b[0])) > 3;
            }
        const fs::path folder = TestUtil::PictureFolder(m_pictures, msaa ? "window-msaa" : "window");
        TestUtil::SavePicture(folder / "window.png", window, kSize, kSize);
        TestUtil::SavePicture(folder / "offscreen.png", reference, kSize, kSize);
        EXPECT_GT(lit, size_t(kSize * kSize / 32)) << "the volume is in view; pictures in " << folder;
        EXPECT_LE(differing, size_t(kSize * kSize / 25)) << "pictures in " << folder;
    }
}

// ---- the camera stepping toward a volume ------------------------------------------------------

// The data slices tools add during a frame (three corners and a picture each) are drawn in that
// frame and gone after it, so a slice that follows a controller leaves no trail and the list does
// not grow from frame to frame.
TEST_F(PictureGL, AFrameEmptiesTheDataSlicesItDrew)
{
    VoxelProject& p = OpenPhantom();
    Record(1);
    DataSliceRenderer* slices = p.GetDataSliceRenderer();
    ASSERT_NE(slices, nullptr);
    auto picture = std::make_shared<SB::FBO>();
    ASSERT_EQ(picture->Init(8, 8, false, true, true, false), 0);
    for (int frame = 0; frame < 2; ++frame)
    {
        slices->AddSlice(glm::vec3(0.0f), 0.0f, glm::ivec4(0));
        slices->AddSlice(glm::vec3(0.1f, 0.0f, 0.0f), 0.0f, glm::ivec4(0));
        slices->AddSlice(glm::vec3(0.0f, 0.0f, 0.1f), 0.0f, glm::ivec4(0));
        slices->SetTexture(picture->GetColorTexture());
        slices->CommitSlices();
        ASSERT_EQ(slices->GetCommittedCount(), 3);
        app->DrawAll();
        EXPECT_TRUE(slices->GetVertices().empty()) << "frame " << frame;
        EXPECT_EQ(slices->GetCommittedCount(), 0) << "frame " << frame;
    }
}

namespace
{
// A uniformly bright 16-bit stack (tifffile) of x, y, z voxels, converted into a project.
std::string UniformProject(const TestUtil::TempDir& dir, const std::string& name, glm::ivec3 size)
{
    const std::string tiff = (dir / (name + ".tif")).string();
    std::string output;
    EXPECT_EQ(TestUtil::RunPython("import sys, numpy as np, tifffile\n"
                                  "x, y, z = (int(a) for a in sys.argv[2:5])\n"
                                  "tifffile.imwrite(sys.argv[1], np.full((z, y, x), 60000, np.uint16),\n"
                                  "                 photometric='minisblack')\n",
                                  {tiff, std::to_string(size.x), std::to_string(size.y), std::to_string(size.z)},
                                  &output),
              0)
        << output;
    return ConvertedVolumes::Convert(tiff, dir, name);
}

// Per pixel of a square window of side pixels (bottom row first), whether the ray of a pinhole
// camera at (0, 0, eyeZ) looking down -z with a vertical field of view of 60 degrees meets the
// box [-half, half]: the box's footprint, worked out here with the slab test.
std::vector<bool> Footprint(int side, float eyeZ, glm::vec3 half)
{
    std::vector<bool> hit(size_t(side) * side);
    const double t = std::tan(30.0 * M_PI / 180.0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            const double dx = (2.0 * (x + 0.5) / side - 1.0) * t, dy = (2.0 * (y + 0.5) / side - 1.0) * t;
            // Along the ray (dx, dy, -1) from the eye: the box's z slab, then x and y inside it.
            const double nearT = eyeZ - half.z, farT = eyeZ + half.z;
            const double lowX = std::min(dx * nearT, dx * farT), highX = std::max(dx * nearT, dx * farT);
            const double lowY = std::min(dy * nearT, dy * farT), highY = std::max(dy * nearT, dy * farT);
            hit[size_t(y) * side + x] = lowX < half.x && highX > -half.x && lowY < half.y && highY > -half.y;
        }
    return hit;
}
} // namespace

// A volume stays in view while the camera steps toward it, until the camera is in it: the
// window's frame (which clips the voxels around the viewer's head) shows the volume's whole
// footprint at every step, for a volume thin along the view (a few planes, its front face
// soon close) as for a cube. A head-clipping sphere as wide as the room hid the thin one whole
// while its box still filled most of the window.
TEST_F(PictureGL, AVolumeStaysInViewAsTheCameraStepsTowardIt)
{
    constexpr int kSize = 64;
    ConfigManager::SetBoolVariable("FXAA", false);
    ConfigManager::SetFloatVariable("headClippingRadius", 1.0f);
    app->SetScreenViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
    const struct
    {
        const char* name;
        glm::ivec3 voxels;
    } volumes[] = {{"thin", {48, 32, 4}}, {"cube", {24, 24, 24}}};
    for (const auto& volume : volumes)
    {
        SCOPED_TRACE(volume.name);
        auto project = std::make_unique<VoxelProject>(&TheCore(), false);
        project->Init();
        ASSERT_TRUE(project->OpenProjectFile(UniformProject(m_pictures, volume.name, volume.voxels).c_str(), false,
                                             true));
        VoxelProject* p = project.get();
        TheCore().SetProject(project.release());
        p->GetRenderSchemes()->ActivateRender(kMaximum, true);
        // One unit wide, centred on the origin.
        const float scale = 1.0f / float(std::max({volume.voxels.x, volume.voxels.y, volume.voxels.z}));
        p->GetTransformation()->SetScale(scale);
        p->GetTransformation()->SetPosition(glm::vec3(0.0f));
        p->LoadFirstFrame();
        const glm::vec3 half = 0.5f * scale * glm::vec3(volume.voxels);
        SB::Camera* camera = TheCore().GetCamera();
        camera->SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera->SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        SB::VRWorldTransform* world = TheCore().GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetEyePosition(glm::vec3(0.0f));
        world->SetHeadPosition(glm::vec3(0.0f));
        // The front face from 1.2 units down to 0.15 units away (the near clipping plane of the
        // desktop camera is 0.07 away).
        for (float front : {1.2f, 0.9f, 0.7f, 0.5f, 0.3f, 0.15f})
        {
            SCOPED_TRACE(front);
            const glm::vec3 eye(0.0f, 0.0f, half.z + front);
            camera->SetPosition(eye);
            world->SetTranslation(eye);
            Picture(*p, glm::ivec2(kSize, kSize), true, 60.0f);
            app->DrawAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            const std::vector<uint8_t> window = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
            const std::vector<bool> expected = Footprint(kSize, eye.z, half);
            // Pixels within two of the footprint's border are left out of the comparison: rays
            // that graze the box take few samples there.
            const auto nearBorder = [&](int x, int y)
            {
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                    {
                        const int u = std::clamp(x + dx, 0, kSize - 1), v = std::clamp(y + dy, 0, kSize - 1);
                        if (expected[size_t(v) * kSize + u] != expected[size_t(y) * kSize + x])
                            return true;
                    }
                return false;
            };
            size_t lit = 0, footprint = 0, compared = 0, agree = 0;
            std::vector<uint8_t> reference(window.size(), 0);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                {
                    const size_t i = size_t(y) * kSize + x;
                    const bool bright = window[i * 4] > 128;
                    lit += bright;
                    footprint += expected[i];
                    if (!nearBorder(x, y))
                    {
                        ++compared;
                        agree += bright == expected[i];
                    }
                    std::fill_n(&reference[i * 4], 3, expected[i] ? 255 : 0);
                    reference[i * 4 + 3] = 255;
                }
            const fs::path folder = TestUtil::PictureFolder(
                m_pictures, std::string("approach-") + volume.name + "-" + std::to_string(int(front * 100)));
            TestUtil::SavePicture(folder / "window.png", window, kSize, kSize);
            TestUtil::SavePicture(folder / "footprint.png", reference, kSize, kSize);
            EXPECT_GT(footprint, size_t(kSize * kSize / 8)) << "the box fills much of the window";
            EXPECT_GE(double(lit), 0.9 * double(footprint)) << "pictures in " << folder;
            EXPECT_GE(double(agree), 0.99 * double(compared)) << "pictures in " << folder;
        }
        TheCore().SetProject(nullptr);
    }
}

// ---- other users of a shared session -----------------------------------------------------

// A connected session as the frame sees it: the local user's slot and the slots in use.
class SessionClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return MultiplayerClient::STATE_CONNECTED; }
    int GetUserId() const override { return 1; }
    uint32_t GetClientSlots() const override { return slots; }
    uint32_t slots = 0;
};

// The remote users of a connected session are drawn as heads where their head matrices put them:
// the viewer stands at (0, -2, 0) looking along +y (z up, 60 degrees, the test window's 64 x 64
// pixels). Slot 2
// (red, awake) at x = -0.6 and slot 3 (green, marked inactive, so drawn asleep) at x = +0.6 face
// the viewer; the local user's own slot 1 (blue) sits above the centre and a slot 4 user (white)
// stands 0.14 from the viewer's head: neither is drawn. By hand, a point (x, 2, z) ahead of the
// viewer lands on column 32 + 32 x / (2 tan 30) = 32 + 27.71 x and row 32 + 27.71 z (bottom row
// 0): slot 2 at (15.37, 32), slot 3 at (48.63, 32), slot 1 at (32, 48.63).
TEST_F(DrawGL, RemoteUsersAreDrawnWhereTheirHeadsAreAndNeitherTheOwnNorAnOverlappingOne)
{
    constexpr int kSize = 64;
    ConfigManager::SetBoolVariable("FXAA", false);
    app->SetScreenViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
    const glm::vec3 eye(0.0f, -2.0f, 0.0f);
    PlaceViewer(eye, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    SB::VRWorldTransform* transform = TheCore().GetVRWorldTransform();
    ASSERT_LT(glm::length(transform->GetWorldHeadPosition() - eye), 1e-6f);

    auto owned = std::make_unique<SessionClient>();
    owned->slots = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
    TheCore().SetMultiplayerClient(std::move(owned));
    StateSync::WorldState& world = *TheCore().GetWorldState();
    namespace Block = StateSync::StateBlock;
    // Heads facing -y (towards the viewer): X = -x, Y = z, Z = y.
    const auto head = [](glm::vec3 at)
    { return glm::mat4(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 0), glm::vec4(at, 1)); };
    const struct
    {
        int slot;
        glm::vec3 at;
        uint32_t colour;
    } users[] = {{1, {0.0f, 0.0f, 0.6f}, 0xFF0000FFu},
                 {2, {-0.6f, 0.0f, 0.0f}, 0xFFFF0000u},
                 {3, {0.6f, 0.0f, 0.0f}, 0xFF00FF00u},
                 {4, {0.1f, -1.9f, 0.0f}, 0xFFFFFFFFu}};
    for (const auto& u : users)
    {
        world.SetBlockValue(Block::kHeadTransform + size_t(u.slot) * Block::kMatrixSize, head(u.at));
        world.SetBlockValue(Block::kUserColors + size_t(u.slot) * 4, u.colour);
    }
    world.SetBlockValue(Block::kInactiveUsers + 3, true);
    world.SetBlockValue(Block::kUserEmotions + 3, uint8_t(1)); // the inactive flag wins
    ASSERT_EQ(world.GetUserEmotion(3), 1);
    ASSERT_TRUE(world.GetIsUserInactive(3));

    app->DrawAll();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<uint8_t> window = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    TestUtil::TempDir pictures;
    const fs::path folder = TestUtil::PictureFolder(pictures, "users");
    TestUtil::SavePicture(folder / "window.png", window, kSize, kSize);

    // Lit pixels near each expected centre (within 9 columns and 7 rows), their centroid, and
    // how many show the user's hue; none anywhere else.
    struct Box
    {
        glm::vec2 centre;
        int lit = 0, red = 0, green = 0, blue = 0;
        glm::vec2 sum{0.0f};
    };
    Box boxes[] = {{{15.37f, 32.0f}}, {{48.63f, 32.0f}}, {{32.0f, 48.63f}}};
    int litElsewhere = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* p = &window[(size_t(y) * kSize + x) * 4];
            if (std::max({p[0], p[1], p[2]}) <= 24)
                continue;
            Box* in = nullptr;
            for (Box& b : boxes)
                if (std::abs(x + 0.5f - b.centre.x) <= 9.0f && std::abs(y + 0.5f - b.centre.y) <= 7.0f)
                    in = &b;
            if (!in)
            {
                ++litElsewhere;
                continue;
            }
            ++in->lit;
            in->sum += glm::vec2(x + 0.5f, y + 0.5f);
            in->red += p[0] > p[1] + 20 && p[0] > p[2] + 20;
            in->green += p[1] > p[0] + 20 && p[1] > p[2] + 20;
            in->blue += p[2] > p[0] + 20 && p[2] > p[1] + 20;
        }
    const std::string where = "picture in " + folder.string();
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "slot 2" : "slot 3");
        const Box& b = boxes[i];
        ASSERT_GT(b.lit, 20) << where;
        const glm::vec2 centroid = b.sum / float(b.lit);
        EXPECT_NEAR(centroid.x, b.centre.x, 1.5f) << where;
        EXPECT_NEAR(centroid.y, b.centre.y, 1.5f) << where;
    }
    EXPECT_GT(boxes[0].red, 5) << where;
    EXPECT_EQ(boxes[0].green + boxes[0].blue, 0) << where;
    EXPECT_GT(boxes[1].green, 5) << where;
    EXPECT_EQ(boxes[1].red + boxes[1].blue, 0) << where;
    EXPECT_EQ(boxes[2].lit, 0) << "the local user's own slot is not drawn; " << where;
    EXPECT_EQ(litElsewhere, 0) << "nothing else, the head 0.14 from the viewer's included; " << where;

    // Slot 2 muted and holding the narration menu, slot 3 with a menu open: the icons' corners
    // and the dots, placed by the head matrices (head point (x, y, z) -> (-0.6 - x, z, y) for
    // slot 2 and (0.6 - x, z, y) for slot 3), wait in the renderer after one more scene pass.
    world.SetBlockValue(Block::kMutedUsers, uint32_t(1u << 2));
    world.SetBlockValue(Block::kAreMenusOpen, uint32_t(1u << 3));
    world.SetBlockValue(Block::kNarrationMenuState, uint16_t(2 * 256 + 1));
    GeometryRenderer& geometry = *TheCore().GetGeometryRenderer();
    geometry.Clear(false);
    app->NonGUIDraw(0, false, false, true, false, 60.0f);
    std::vector<glm::vec3> icons, dots;
    for (const GeometryRenderer::TexturedEntry& e : geometry.GetAlphaPlanes())
        if (e.rectangle == glm::ivec4(0, 0, 256, 256))
            icons.push_back(geometry.GetVertices().at(size_t(e.vertexIndex)).position);
    for (const GeometryRenderer::Vertex& v : geometry.GetVertices())
        if (v.size == 0.015f && v.color[3] == 127)
        {
            EXPECT_EQ(glm::ivec3(v.color[0], v.color[1], v.color[2]), glm::ivec3(0, 255, 0));
            dots.push_back(v.position);
        }
    const std::vector<glm::vec3> expectedIcons = {{-0.55f, -0.02f, 0.25f},  {-0.65f, -0.02f, 0.25f},
                                                  {-0.55f, -0.02f, 0.15f},  {-0.5f, -0.02f, 0.225f},
                                                  {-0.55f, -0.02f, 0.225f}, {-0.5f, -0.02f, 0.175f}};
    const std::vector<glm::vec3> expectedDots = {{0.7f, 0.0f, 0.2f}, {0.6f, 0.0f, 0.2f}, {0.5f, 0.0f, 0.2f}};
    const auto same = [](const std::vector<glm::vec3>& a, const std::vector<glm::vec3>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (glm::length(a[i] - b[i]) > 1e-5f)
                return false;
        return true;
    };
    EXPECT_TRUE(same(icons, expectedIcons)) << icons.size() << " icon corners";
    EXPECT_TRUE(same(dots, expectedDots)) << dots.size() << " dots";
    geometry.Clear(false);
}

// In the drone's pictures the user's own avatar model carries the raised-hand marker while the
// setting "avatarEmotion" is 4 (a raised hand), in half the user's colour as the other users'
// markers are: the capture pass queues it at the avatar's head, and drawn alone from half a unit
// above that head (looking down, the head's +y up in the picture) it stands where the marker's
// arm runs in head coordinates, from 0.075 to 0.255 up the head's y axis. Another emotion queues
// nothing.
TEST_F(DrawGL, TheOwnAvatarInTheDronesPicturesRaisesItsHand)
{
    // A one-quad model (the avatar tests' fixture) as the user's avatar.
    TestUtil::TempDir dir;
    const std::string script = TestUtil::SourceDir() + "/tests/avatarmanager/glbfixtures.py";
    ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " + TestUtil::ShellQuote(script) + " " +
                                   TestUtil::ShellQuote(dir.Str()) + " 2>&1"),
              0);
    const fs::path avatars(SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
    fs::create_directories(avatars);
    fs::copy_file(dir.Path() / "quad.glb", avatars / "avatar.glb", fs::copy_options::overwrite_existing);
    AvatarManager* manager = TheCore().GetAvatarManager();
    manager->AddModel(-1);
    manager->WaitForTasks();
    manager->Update(0.0f);
    ASSERT_TRUE(manager->HasUserAvatar(-1));

    // The head at (0, 0, 1.5), its axes the world's.
    const glm::vec3 head(0.0f, 0.0f, 1.5f);
    SB::VRWorldTransform* transform = TheCore().GetVRWorldTransform();
    transform->SetRotation(0.0f);
    transform->SetTranslation(head);
    transform->SetEyeMatrix(glm::mat4(1.0f));
    transform->SetEyePosition(glm::vec3(0.0f));
    transform->SetHeadPosition(glm::vec3(0.0f));
    ConfigManager::SetIntVariable("avatarColorARGB", int(0xFF20C040u));
    DroneCamera* drone = TheCore().GetDroneCamera();
    drone->SetDronePosition(glm::vec3(0.0f, 2.0f, 1.5f));
    drone->SetDroneEnabled(true);
    GeometryRenderer& geometry = *TheCore().GetGeometryRenderer();

    constexpr int kSize = 64;
    constexpr float kHeight = 0.5f;
    const float pixelsPerUnit = (kSize / 2.0f) / (kHeight * std::tan(glm::radians(30.0f)));
    // The marker's arm and fingers in head coordinates, with the arm's width (its radius at the
    // wide end, 0.0632) and two pixels round them.
    const float margin = 0.0632f + 2.0f / pixelsPerUnit;
    const glm::vec2 low(-0.02f - margin, 0.075f - margin), high(0.008f + margin, 0.255f + margin);
    TestUtil::TempDir pictures;
    const fs::path folder = TestUtil::PictureFolder(pictures, "raised-hand");
    for (const int emotion : {4, 2})
    {
        SCOPED_TRACE(emotion);
        ConfigManager::SetIntVariable("avatarEmotion", emotion);
        drone->Update(0.0f);
        ASSERT_TRUE(drone->GetShouldDrawAvatarMesh());
        ASSERT_LT(glm::length(glm::vec3(drone->GetAvatarHeadMatrix()[3]) - head), 1e-5f);
        geometry.Clear(false);
        SB::FBO pass;
        ASSERT_EQ(pass.Init(kSize, kSize, true, false, true, false), 0);
        pass.Bind();
        app->SetVRViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
        app->NonGUIDraw(0, false, false, true, true, 60.0f); // the drone's capture pass
        pass.Unbind();

        SB::Camera camera;
        camera.SetPerspective(60.0f, 1.0f);
        camera.SetClipPlanes(0.01f, 10.0f);
        camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera.SetPosition(head + glm::vec3(0.0f, 0.15f, kHeight));
        camera.LookAt(head + glm::vec3(0.0f, 0.15f, 0.0f));
        camera.UpdateProjectionMatrix();
        SB::FBO target;
        ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
        target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        geometry.Draw(camera);
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        target.Unbind();
        const fs::path png = folder / ("emotion" + std::to_string(emotion) + ".png");
        ASSERT_TRUE(TestUtil::SavePicture(png, pixels, kSize, kSize));

        int inside = 0, outside = 0, green = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* p = &pixels[(size_t(y) * kSize + size_t(x)) * 4];
                if (std::max({p[0], p[1], p[2]}) <= 8)
                    continue;
                // The pixel's centre in head coordinates (x across, y up the head).
                const glm::vec2 at((x + 0.5f - kSize / 2.0f) / pixelsPerUnit,
                                   0.15f + (y + 0.5f - kSize / 2.0f) / pixelsPerUnit);
                const bool in = at.x >= low.x && at.x <= high.x && at.y >= low.y && at.y <= high.y;
                inside += in;
                outside += !in;
                green += in && p[1] > p[0] && p[1] > p[2];
            }
        if (emotion == 4)
        {
            EXPECT_GT(inside, 40) << png;
            EXPECT_EQ(green, inside) << "half of (32, 192, 64): " << png;
        }
        else
        {
            EXPECT_TRUE(geometry.GetVertices().empty());
            EXPECT_EQ(inside, 0) << png;
        }
        EXPECT_EQ(outside, 0) << png;
    }
    drone->SetDroneEnabled(false);
    geometry.Clear(false);
}

// The sky: the setting's alone, and in a connected session the shared scene's (id -2 is the
// plain green-screen colour, the setting "greenScreenColorARGB"; -1 no sky). Nothing else is in
// view, so the frame is the sky's colour.
TEST_F(DrawGL, InASessionTheSkyIsTheSharedScenes)
{
    constexpr int kSize = 32;
    ConfigManager::SetBoolVariable("FXAA", false);
    app->SetScreenViewportSize(SB::ScreenBufferSizes{kSize, kSize, kSize, kSize});
    ConfigManager::SetIntVariable("greenScreenColorARGB", int(0xFF2080C0u));
    StateSync::WorldState& world = *TheCore().GetWorldState();
    world.SetBlockValue(StateSync::StateBlock::kSkyboxID, int32_t(-2));
    const auto centre = [&]
    {
        app->DrawAll();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<uint8_t> window = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        const uint8_t* p = &window[(size_t(kSize / 2) * kSize + kSize / 2) * 4];
        return glm::ivec3(p[0], p[1], p[2]);
    };
    EXPECT_EQ(centre(), glm::ivec3(0)) << "alone: the setting's -1, no sky";
    TheCore().SetMultiplayerClient(std::make_unique<SessionClient>());
    EXPECT_EQ(centre(), glm::ivec3(0x20, 0x80, 0xC0)) << "in a session: the shared green screen";
    ConfigManager::SetIntVariable("skyboxID", -2);
    world.SetBlockValue(StateSync::StateBlock::kSkyboxID, int32_t(-1));
    EXPECT_EQ(centre(), glm::ivec3(0)) << "the shared -1 wins over the setting's -2";
    ConfigManager::SetIntVariable("skyboxID", -1);
}

// GrabScreen reads only the requested box: a texture larger than the picture is cut, a smaller
// one fills only its part, and nothing is written past the raster (ASan watches the buffer).
TEST_F(DrawGL, GrabScreenReadsOnlyTheRequestedBox)
{
    // A 64 x 32 texture whose texel (x, y) is (x, y, 7, 255).
    std::vector<uint8_t> texels(64 * 32 * 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
        {
            uint8_t* t = &texels[(size_t(y) * 64 + x) * 4];
            t[0] = uint8_t(x);
            t[1] = uint8_t(y);
            t[2] = 7;
            t[3] = 255;
        }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

    const struct
    {
        glm::ivec2 size;
        bool alpha;
    } cases[] = {{{5, 3}, false}, {{5, 3}, true}, {{64, 32}, false}, {{70, 40}, true}, {{1, 1}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.size.x) + "x" + std::to_string(c.size.y) +
                     (c.alpha ? " RGBA" : " RGB"));
        TestUtil::LogCapture log;
        const Raster r = app->GrabScreen(c.size, c.alpha);
        ASSERT_TRUE(r.Valid());
        EXPECT_EQ(r.GetSize(), glm::ivec3(c.size, 1));
        EXPECT_EQ(r.GetDataType(), c.alpha ? Raster::RGBA8 : Raster::RGB8);
        const int channels = c.alpha ? 4 : 3;
        for (int y = 0; y < c.size.y; ++y)
            for (int x = 0; x < c.size.x; ++x)
            {
                const uint8_t* p = r.GetScanLinePtr(y, 0) + x * channels;
                const bool inside = x < 64 && y < 32;
                ASSERT_EQ(p[0], inside ? x : 0) << x << "," << y;
                ASSERT_EQ(p[1], inside ? y : 0) << x << "," << y;
                ASSERT_EQ(p[2], inside ? 7 : 0) << x << "," << y;
            }
        EXPECT_EQ(log.Contains("smaller than the picture"), c.size.x > 64 || c.size.y > 32) << log.Text();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);

    // Nothing bound, or no pixels: an empty raster and a log line.
    TestUtil::LogCapture log;
    EXPECT_FALSE(app->GrabScreen(glm::ivec2(4, 4)).Valid());
    EXPECT_TRUE(log.Contains("no texture is bound")) << log.Text();
    EXPECT_FALSE(app->GrabScreen(glm::ivec2(0, 4)).Valid());
    EXPECT_FALSE(app->OffScreenRender(glm::ivec2(-1, 4)).Valid());
}

// The stereo panorama: over-under, 4 F square for the PC layout and 2 F for the phone (F the
// face: a quarter or a half of the width, whole pixels), nothing for a width below one face;
// the camera ends at (0, 1, 2) looking along +y.
TEST_F(DrawGL, StereoPanoramaSizes)
{
    const struct
    {
        const char* mode;
        int width;
        int side;
    } cases[] = {{"Stereo for PC", 66, 64}, {"Stereo for Phone", 32, 32}, {"Stereo for PC", 3, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.width));
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        int passes = 0;
        vxApplication::SetDrawTrace([&](const char* step) { passes += std::string(step) == "NonGUIDraw"; });
        const Raster panorama = app->OffScreenRenderStereoVR(glm::ivec2(c.width, c.width));
        EXPECT_EQ(panorama.GetSize(), glm::ivec3(c.side, c.side, 1));
        EXPECT_EQ(panorama.GetDataType(), Raster::RGB8);
        EXPECT_EQ(passes, c.side ? 12 : 0);
        if (c.side)
        {
            const SB::Camera* camera = TheCore().GetCamera();
            EXPECT_EQ(camera->GetPosition(), glm::vec3(0.0f, 1.0f, 2.0f));
            EXPECT_NEAR(glm::length(camera->GetDirection() - glm::vec3(0.0f, 1.0f, 0.0f)), 0.0f, 1e-6f);
        }
    }
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
}

// The cube map: six 512 x 512 24-bit uncompressed TGA files that Pillow reads as such; a
// folder where the files cannot be written gives false and leaves no file behind.
TEST_F(DrawGL, GenerateCubeMapWritesSixTGAFilesThatPillowReads)
{
    TestUtil::TempDir dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    const bool written = app->GenerateCubeMap();
    fs::current_path(previous);
    ASSERT_TRUE(written);
    for (const char* name : {"xp.tga", "xn.tga", "yp.tga", "yn.tga", "zp.tga", "zn.tga"})
    {
        SCOPED_TRACE(name);
        const fs::path file = dir.Path() / name;
        EXPECT_EQ(fs::file_size(file), 18u + 512u * 512u * 3u);
        std::string output;
        ASSERT_EQ(TestUtil::RunCommand(std::string(LUMETRA_PYTHON) +
                                           " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                           "print(im.format, *im.size, im.mode, im.info.get(\"compression\"), "
                                           "end=\"\")' " +
                                           TestUtil::ShellQuote(file.string()) + " 2>&1",
                                       &output),
                  0)
            << output;
        EXPECT_EQ(output, "TGA 512 512 RGB None") << output;
        // The header's own words: uncompressed true colour, 24 bits per pixel.
        std::ifstream in(file, std::ios::binary);
        char header[18] = {};
        in.read(header, sizeof header);
        EXPECT_EQ(header[2], 2);
        EXPECT_EQ(uint8_t(header[16]), 24);
    }

    // A face that cannot be written (a folder stands where its file is written first): false,
    // a log line, and no file of that name. The process runs as root, so permissions would
    // not stop it.
    TestUtil::TempDir blocked;
    fs::create_directories(blocked.Path() / "xp.tga.tmp");
    fs::current_path(blocked.Path());
    TestUtil::LogCapture log;
    const bool refused = app->GenerateCubeMap();
    fs::current_path(previous);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(log.Contains("GenerateCubeMap")) << log.Text();
    EXPECT_FALSE(fs::exists(blocked.Path() / "xp.tga"));
}
} // namespace

// ---- pure calculations ------------------------------------------------------------------------

// The panorama table: sizes of both layouts, the pixel straight ahead at the front face's
// centre, and every face coordinate inside its face.
TEST(EquirectangularMapper, TableSizesCentreAndBounds)
{
    const struct
    {
        int face;
        bool phone;
        unsigned width, height;
    } cases[] = {{256, false, 1024, 512}, {512, true, 1024, 1024}, {3, false, 12, 6}, {1, true, 2, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.face) + (c.phone ? " phone" : " PC"));
        EquirectangularMapper mapper(c.face, c.phone);
        mapper.BuildTable();
        EXPECT_EQ(mapper.outputWidth, c.width);
        EXPECT_EQ(mapper.outputHeight, c.height);
        ASSERT_EQ(mapper.table.size(), size_t(c.width) * c.height);
        mapper.MapPixel(c.width / 2, c.height / 2);
        EXPECT_EQ(mapper.face, 2);
        EXPECT_NEAR(mapper.u, c.face / 2.0, 1e-9);
        EXPECT_NEAR(mapper.v, c.face / 2.0, 1e-9);
        for (unsigned col = 0; col < c.width; ++col)
            for (unsigned row = 0; row < c.height; ++row)
            {
                const auto& entry = mapper.At(col, row);
                ASSERT_GE(entry.face, 0);
                ASSERT_LE(entry.face, 5);
                ASSERT_GE(mapper.PixelU(entry), 0);
                ASSERT_LT(mapper.PixelU(entry), c.face);
                ASSERT_GE(mapper.PixelV(entry), 0);
                ASSERT_LT(mapper.PixelV(entry), c.face);
            }
    }
    EquirectangularMapper empty(0, false);
    empty.BuildTable();
    EXPECT_TRUE(empty.table.empty());
}

// A face coordinate on the far edge (F) or beyond is kept on the face's last pixel.
TEST(EquirectangularMapper, EdgeCoordinatesAreClamped)
{
    EquirectangularMapper mapper(8, false);
    const struct
    {
        double value;
        int pixel;
    } cases[] = {{0.0, 0}, {7.99, 7}, {8.0, 7}, {9.5, 7}, {-0.2, 0}, {-3.0, 0}, {std::nan(""), 0}};
    for (const auto& c : cases)
    {
        EquirectangularMapper::Entry entry{2, c.value, c.value};
        EXPECT_EQ(mapper.PixelU(entry), c.pixel) << c.value;
        EXPECT_EQ(mapper.PixelV(entry), c.pixel) << c.value;
    }
}

TEST(ColourMarkup, ArgbBecomesRgbaHex)
{
    const struct
    {
        uint32_t argb;
        const char* text;
    } cases[] = {{0xFF102030u, "102030ff"}, {0x00000000u, "00000000"}, {0x80FF0001u, "ff000180"}};
    for (const auto& c : cases)
        EXPECT_EQ(argbInt2rgbaHexStr(int(c.argb)), c.text);
}

// The drone's model (a dark box of 12 x 8 x 10 cm) is drawn where the drone stands: seen from
// 0.5 behind it (the user's head 2 away, far enough for the drone to be shown), the picture with the drone enabled differs from the
// one without it in the middle, where the drone at (0, 0, 0) projects, and nowhere near the edges.
TEST_F(DrawGL, TheDroneModelIsDrawnWhereTheDroneStands)
{
    constexpr int kSize = 64;
    SB::VRWorldTransform* transform = TheCore().GetVRWorldTransform();
    transform->SetRotation(0.0f);
    transform->SetTranslation(glm::vec3(0.0f, -2.0f, 0.0f));
    transform->SetHeadPosition(glm::vec3(0.0f));
    DroneCamera* drone = TheCore().GetDroneCamera();
    ASSERT_NE(drone, nullptr);
    const auto shot = [&](bool enabled)
    {
        drone->SetDroneEnabled(enabled);
        drone->SetDronePosition(glm::vec3(0.0f));
        drone->SetFocusPoint(glm::vec3(0.0f, 5.0f, 0.0f));
        drone->Update(0.016f);
        // The drone steers the camera to itself; the picture is taken from behind it.
        SB::Camera* camera = TheCore().GetCamera();
        camera->SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera->SetPosition(glm::vec3(0.0f, -0.5f, 0.0f));
        camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        const Raster picture = app->OffScreenRender(glm::ivec2(kSize, kSize), false, 60.0f);
        std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4, 255);
        for (int y = 0; y < kSize && picture.Valid(); ++y)
            for (int x = 0; x < kSize; ++x)
                std::copy_n(picture.GetScanLinePtr(y, 0) + x * 3, 3, &rgba[(size_t(y) * kSize + x) * 4]);
        return rgba;
    };
    const std::vector<uint8_t> with = shot(true);
    ASSERT_NE(drone->GetNode(), nullptr) << "the drone's model loaded";
    EXPECT_TRUE(drone->GetNode()->m_visible);
    const std::vector<uint8_t> without = shot(false);
    TestUtil::TempDir pictures;
    const fs::path folder = TestUtil::PictureFolder(pictures, "drone");
    TestUtil::SavePicture(folder / "with.png", with, kSize, kSize);
    TestUtil::SavePicture(folder / "without.png", without, kSize, kSize);
    int middle = 0, edges = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            const uint8_t* a = &with[(size_t(y) * kSize + x) * 4];
            const uint8_t* b = &without[(size_t(y) * kSize + x) * 4];
            const bool differs = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 6;
            if (std::abs(x - kSize / 2) < 12 && std::abs(y - kSize / 2) < 12)
                middle += differs;
            else if (x < 6 || y < 6 || x >= kSize - 6 || y >= kSize - 6)
                edges += differs;
        }
    EXPECT_GT(middle, 8) << "pictures in " << folder;
    EXPECT_EQ(edges, 0) << "pictures in " << folder;
}

// With a headset in use the desktop mouse drives the monitor laser: a left press shows it aimed
// through the pointer, moving the mouse re-aims it, the release lets it go (it then fades out in
// the frames' updates); without the headset the mouse never touches it.
TEST_F(DrawGL, TheMouseDrivesTheMonitorLaserWhileAHeadsetIsInUse)
{
    MonitorLaser* laser = TheCore().GetMonitorLaser();
    ASSERT_NE(laser, nullptr);
    const auto move = [&](float x, float y)
    {
        SB::BasicEvents::OnMouseMoveEvent event;
        event.x = x;
        event.y = y;
        event.width = kWidth;
        event.height = kHeight;
        app->OnMouseMove(event);
    };
    const auto button = [&](int action)
    {
        SB::BasicEvents::OnMouseButtonEvent event;
        event.button = 0;
        event.action = action;
        app->OnMousePressed(event);
    };
    // The desktop: the 2-D GUI has the mouse.
    move(80.0f, 60.0f);
    button(1);
    EXPECT_FALSE(laser->GetIsActive());
    button(2);

    VRSelector* selector = TheCore().GetVRSelector();
    TestUtil::FakeHeadsets headsets;
    ASSERT_TRUE(selector->TrySetState(3));
    ASSERT_TRUE(selector->ShouldUseVirtualDisplay());
    app->DrawAll(); // the eyes' projections reach the laser
    button(1);
    EXPECT_TRUE(laser->GetIsActive());
    const glm::vec3 first = laser->GetDirection();
    EXPECT_GT(glm::length(first), 0.5f) << "aimed at the press";
    move(20.0f, 30.0f);
    EXPECT_GT(glm::length(laser->GetDirection() - first), 1e-3f) << "the held laser follows the mouse";
    button(2);
    EXPECT_FALSE(laser->GetIsActive());
    // Released, it fades within its half second of frames.
    const float life = laser->GetLife();
    app->Update(0.3f);
    EXPECT_LT(laser->GetLife(), life);
    TheCore().GetVRSelector()->TrySetState(0);
}

// An off-screen picture is drawn without foveation (which follows the headset wearer's gaze) and
// the project's foveation is back on afterwards; a project without it stays without.
TEST_F(PictureGL, OffScreenPicturesAreDrawnWithoutFoveation)
{
    VoxelProject& p = OpenPhantom();
    for (bool foveated : {true, false})
    {
        SCOPED_TRACE(foveated);
        p.SetFoveated(foveated);
        std::vector<bool> duringPass;
        vxApplication::SetDrawTrace(
            [&](const char* step)
            {
                if (std::string(step) == "NonGUIDraw")
                    duringPass.push_back(p.GetIsFoveatedEnabled());
            });
        ASSERT_TRUE(app->OffScreenRender(glm::ivec2(32, 24)).Valid());
        vxApplication::SetDrawTrace(nullptr);
        EXPECT_EQ(duringPass, std::vector<bool>{false});
        EXPECT_EQ(p.GetIsFoveatedEnabled(), foveated);
    }
    TheCore().SetProject(nullptr);
}

namespace
{
// Counts the menus' "refresh" requests (channel 1 of the core's event manager).
class RefreshCount : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& e) override
    {
        count += e.name == "button_octreeTab" && e.argument == "refresh";
    }
    int count = 0;
};
} // namespace

// The sky decides the room's walls: with a sky the windowed walls stand, without one (-1) the
// plain walls; each change asks the menus once to refresh. In a session the shared sky carries the
// floor-and-screens switch as 8: with the shared room off, sky 9 keeps the floor and the three
// screens of the room (and only them) in the frame; sky 1 drops the room.
TEST_F(DrawGL, TheSkyChoosesTheWallsAndTheSharedSwitchKeepsFloorAndScreens)
{
    RoomManager* room = TheCore().GetRoom();
    room->SetRoomVisibleState(true);
    SB::SceneNode* tree = room->GetNode();
    ASSERT_NE(tree, nullptr) << "the room model";
    SB::SceneNode* windows = tree->FindNode("wall_px002");
    SB::SceneNode* plain = tree->FindNode("wall_px001");
    ASSERT_TRUE(windows && plain);
    RefreshCount refreshes;
    TheCore().GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&refreshes, MenuStateMachine::kStateChannel);
    app->DrawAll(); // the sky of the settings, -1
    const struct
    {
        int sky;
        bool windowed;
        int refreshes;
    } skies[] = {{-1, false, 0}, {1, true, 1}, {1, true, 0}, {2, true, 1}, {-1, false, 1}};
    for (const auto& s : skies)
    {
        SCOPED_TRACE("sky " + std::to_string(s.sky));
        ConfigManager::SetIntVariable("skyboxID", s.sky);
        refreshes.count = 0;
        app->DrawAll();
        EXPECT_EQ(windows->m_visible, s.windowed);
        EXPECT_EQ(plain->m_visible, !s.windowed);
        EXPECT_EQ(refreshes.count, s.refreshes);
    }
    TheCore().GetEventManager()->RemoveReceiver<SB::BasicEvents::GUIAction>(&refreshes);

    // A session whose room is off.
    TheCore().SetMultiplayerClient(std::make_unique<SessionClient>());
    StateSync::WorldState& world = *TheCore().GetWorldState();
    world.SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    world.SetBlockValue(StateSync::StateBlock::kSkyboxID, int32_t(9));
    app->DrawAll();
    EXPECT_TRUE(room->GetKeepTVandFloor());
    ASSERT_EQ(room->GetNode(), tree) << "the floor and the screens stay";
    const std::vector<std::string> kept = {"Box001", "Box002", "Box003", "Plane014", "Plane007"};
    int shown = 0;
    for (int i = 0; i < tree->GetChildCount(); ++i)
    {
        const SB::SceneNode* part = tree->GetChild(i);
        const bool wanted = std::find(kept.begin(), kept.end(), part->GetName()) != kept.end();
        EXPECT_EQ(part->m_visible, wanted) << part->GetName();
        shown += part->m_visible;
    }
    EXPECT_EQ(shown, 5);
    world.SetBlockValue(StateSync::StateBlock::kSkyboxID, int32_t(1));
    app->DrawAll();
    EXPECT_FALSE(room->GetKeepTVandFloor());
    EXPECT_EQ(room->GetNode(), nullptr) << "the room is off";
    ConfigManager::SetIntVariable("skyboxID", -1);
}

// While the automatic counter's climbers run on the desktop, every frame stands the camera back
// at (0, 1.5, 2) looking along +y, z up, to watch them; once they are done the camera stays
// where the user put it.
TEST_F(PictureGL, TheCameraStandsBackWhileTheClimbersRun)
{
    VoxelProject& p = OpenPhantom();
    SB::Camera* camera = TheCore().GetCamera();
    ASSERT_TRUE(p.AreClimbersDone());
    ASSERT_TRUE(p.TiledConvolution(true));
    ASSERT_FALSE(p.AreClimbersDone());
    for (int frame = 0; frame < 2; ++frame)
    {
        camera->SetPosition(glm::vec3(3.0f, -4.0f, 5.0f));
        camera->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
        app->DrawAll();
        EXPECT_LT(glm::distance(camera->GetPosition(), glm::vec3(0.0f, 1.5f, 2.0f)), 1e-6f) << frame;
        EXPECT_LT(glm::distance(glm::normalize(camera->GetDirection()), glm::vec3(0.0f, 1.0f, 0.0f)), 1e-6f) << frame;
        EXPECT_LT(glm::distance(glm::normalize(camera->GetUp()), glm::vec3(0.0f, 0.0f, 1.0f)), 1e-6f) << frame;
    }
    p.ResetAutoCounter();
    ASSERT_TRUE(p.AreClimbersDone());
    camera->SetPosition(glm::vec3(3.0f, -4.0f, 5.0f));
    camera->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    app->DrawAll();
    EXPECT_LT(glm::distance(camera->GetPosition(), glm::vec3(3.0f, -4.0f, 5.0f)), 1e-6f);
    EXPECT_LT(glm::distance(glm::normalize(camera->GetDirection()), glm::vec3(1.0f, 0.0f, 0.0f)), 1e-6f);
    TheCore().SetProject(nullptr);
}

// The room's table modes in the frame, the room itself off and no sky, seen from (2.5, -6, 1.2)
// along +y (z up, 60 degrees; the furniture stands in the left part of the window, which the
// menus' screen does not cover): no table mode draws nothing; the conference and the round table
// draw their brown table and grey chairs; the interview draws its two chairs and no table. The
// interview's seats at (0, -1, 0) and (0, 1, 0) are found where a pinhole camera puts them:
// column 80 + 103.92 (x - 2.5) / (y + 6), rows 60 + 103.92 (z - 1.2) / (y + 6) for z from 0 to
// 0.9.
TEST_F(DrawGL, TheTableModesDrawTheirFurniture)
{
    ConfigManager::SetBoolVariable("FXAA", false);
    RoomManager* room = TheCore().GetRoom();
    TestUtil::TempDir pictures;
    const glm::vec3 eye(2.5f, -6.0f, 1.2f);
    constexpr float kFocal = 60.0f / 0.57735027f; // half the height over tan 30 degrees
    struct Colours
    {
        int lit = 0, brown = 0, grey = 0;
    };
    const auto frame = [&](int mode) {
        room->SetTableSeating(uint8_t(mode));
        room->SetChairCount(6);
        room->Update(0.0f);
        PlaceViewer(eye, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        app->DrawAll();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        std::vector<uint8_t> window = TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight);
        for (size_t i = 3; i < window.size(); i += 4)
            window[i] = 255;
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(pictures) / ("tables-" + std::to_string(mode) + ".png"),
                                          window, kWidth, kHeight));
        return window;
    };
    const auto classify = [](const uint8_t* p, Colours& c) {
        const int r = p[0], g = p[1], b = p[2];
        if (r + g + b <= 30)
            return;
        ++c.lit;
        c.brown += r > b + 30;
        c.grey += std::abs(r - b) < 25;
    };
    const struct
    {
        int mode;
        bool table, chairs;
    } modes[] = {{0, false, false}, {1, true, true}, {2, true, true}, {3, false, true}};
    for (const auto& m : modes)
    {
        SCOPED_TRACE("table mode " + std::to_string(m.mode));
        const std::vector<uint8_t> window = frame(m.mode);
        Colours all;
        for (size_t i = 0; i < window.size(); i += 4)
            classify(&window[i], all);
        EXPECT_EQ(all.lit > 0, m.table || m.chairs);
        EXPECT_EQ(all.brown > 30, m.table) << all.brown;
        EXPECT_EQ(all.grey > 100, m.chairs) << all.grey;
        if (m.mode != 3)
            continue;
        for (const float y : {-1.0f, 1.0f})
        {
            const float depth = y - eye.y;
            const int column = int(std::lround(80.0f + kFocal * (0.0f - eye.x) / depth));
            const int bottom = int(60.0f + kFocal * (0.0f - eye.z) / depth), top = int(60.0f + kFocal * (0.9f - eye.z) / depth);
            Colours seat;
            for (int row = bottom; row <= top; ++row)
                for (int x = column - 3; x <= column + 3; ++x)
                    classify(&window[(size_t(row) * kWidth + size_t(x)) * 4], seat);
            EXPECT_GT(seat.grey, 5) << "the seat at y " << y << ", column " << column;
        }
    }
    room->SetTableSeating(0);
}

namespace
{
// A narration player that is paused or idle, as the test says.
class PausedNarration : public NarrationPlayer
{
public:
    int GetState() const override { return paused ? STATE_PAUSED : STATE_IDLE; }
    bool paused = false;
};
} // namespace

// With a headset, the frame's update keeps the podium's play button to a paused narration: shown
// and pressable while it pauses, gone when it does not.
TEST_F(DrawGL, ThePodiumsPlayButtonFollowsAPausedNarration)
{
    ConfigManager::SetBoolVariable("usePodium", true);
    TestUtil::FakeHeadsets headsets;
    ASSERT_TRUE(TheCore().GetVRSelector()->TrySetState(3));
    auto owned = std::make_unique<PausedNarration>();
    PausedNarration* narration = owned.get();
    TheCore().SetNarrationPlayer(std::move(owned));
    Podium* podium = TheCore().GetPodium();
    ASSERT_NE(podium, nullptr);
    ASSERT_NE(podium->GetPlayButton(), nullptr);
    Record(1);
    for (const bool paused : {false, true, false, true})
    {
        SCOPED_TRACE(paused ? "paused" : "idle");
        narration->paused = paused;
        app->Update(0.0f);
        EXPECT_EQ(podium->GetPlayButton()->m_visible, paused);
        EXPECT_EQ(podium->GetPlayTouchPoint()->m_enabled, paused) << "and it can be pressed";
    }
    TheCore().GetVRSelector()->TrySetState(0);
}
