// The capture manager in the application's frame under Mesa, with the drawing phantom converted
// into a project: a one-shot receiver gets exactly one picture of its size, the same picture the
// off-screen renderer makes; a requested key-frame capture takes its first picture on the second
// frame; a 30 fps video receiver steps the key-frame clock by one frame time per captured frame
// whatever the real time step; the render settings the capture changed come back when it ends,
// also after a receiver that was not ready for several frames; skipped frames of a narration
// capture; an on-screen receiver gets the grabbed screen and no off-screen picture; a video
// waits for the meshes that are loading and for the first user's announced avatar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/keyframecapturereceiver.h"
#include "common/cubemesh.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/voxels/phantomfixture.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kSide = 64;
constexpr float kCameraDistance = 6.5f;
// About half the 60-degree picture.
constexpr float kWorldSize = 4.0f;
constexpr int kMaximum = 1;

// A video receiver of the test's own: 30 frames per second, not ready for its first wait
// updates, done after count pictures.
class FakeVideo : public CaptureReciever
{
public:
    FakeVideo(glm::ivec2 size, int wait, int count) : m_size(size), m_wait(wait), m_count(count) {}
    void Update(float) override { ++updates; }
    void PushFrame(Raster frame) override { frames.push_back(frame); }
    bool IsFrameNeeded() const override { return updates >= m_wait; }
    bool IsDone() const override { return int(frames.size()) >= m_count; }
    bool IsOffscreen() const override { return offscreen; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() const override { return false; }
    float GetNextFrameTime() const override { return float(frames.size()) / 30.0f; }

    std::vector<Raster> frames;
    int updates = 0;
    bool offscreen = true;

private:
    glm::ivec2 m_size;
    int m_wait;
    int m_count;
};

// A narration that plays and has or has not placed its viewer.
class PlayingNarration : public NarrationPlayer
{
public:
    int GetState() const override { return STATE_PLAYING; }
    bool GetHasAppliedViewerPosition() const override { return placed; }
    double GetElapsedSeconds() const override { return elapsed; }
    void Update(float dt) override
    {
        steps.push_back(dt);
        elapsed += dt;
    }
    bool placed = false;
    double elapsed = 0.0;
    std::vector<float> steps;
};

// How many bytes of two pictures of one size and type differ by more than 2; -1 when the two
// are not pictures of one size and type.
long DifferentBytes(const Raster& a, const Raster& b)
{
    if (!a.Valid() || !b.Valid() || a.GetSize() != b.GetSize() || a.GetDataType() != b.GetDataType() ||
        a.GetDataSize() != b.GetDataSize())
        return -1;
    long different = 0;
    for (size_t i = 0; i < a.GetDataSize(); ++i)
        different += std::abs(int(a.GetData()[i]) - int(b.GetData()[i])) > 2;
    return different;
}

bool SamePixels(const Raster& a, const Raster& b)
{
    return DifferentBytes(a, b) == 0;
}

class CaptureGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 2000.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        ConfigManager::SetBoolVariable("showBoundingBox", false);
        ConfigManager::SetBoolVariable("useHighDataQuality", false);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{160, 120, 160, 120});
        core = app->GetCore();
        capture = core->GetCaptureManager();
        keyFrames = core->GetKeyFrameManager();
    }
    void TearDown() override
    {
        capture->SetReciever(nullptr);
        app.reset();
        ConfigManager::SetBoolVariable("useHighDataQuality", false);
        TestUtil::GLTest::TearDown();
    }

    // The phantom bound to the core, seen from 6.5 units on +z, every block on the card.
    VoxelProject& OpenPhantom()
    {
        auto project = std::make_unique<VoxelProject>(core, false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(PhantomFixture::Get().vxg.c_str(), false, true));
        VoxelProject* p = project.get();
        core->SetProject(project.release());
        // The project's thumbnail capture is not this test's.
        capture->SetReciever(nullptr);
        capture->SetIsThumbnailCapture(false);
        p->GetRenderSchemes()->ActivateRender(kMaximum, true);
        p->GetTransformation()->SetScale(kWorldSize / kSide);
        p->GetTransformation()->SetPosition(glm::vec3(0.0f));
        p->LoadFirstFrame();
        SB::Camera* camera = core->GetCamera();
        camera->SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        camera->SetPosition(glm::vec3(0.0f, 0.0f, kCameraDistance));
        camera->SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        for (int i = 0; i < 60; ++i)
        {
            app->OffScreenRender(glm::ivec2(64, 48), false, 60.0f);
            p->Update(0.0f);
            p->GetProjectFile().Wait();
            if (i > 0 && !p->IsBusy() && p->GetOctree()->GetNotReadyCount() == 0 &&
                p->GetOctree()->GetUploadsThisFrame() == 0)
                break;
        }
        return *p;
    }

    void SavePng(const Raster& picture, const std::string& name)
    {
        const glm::ivec3 size = picture.GetSize();
        std::vector<uint8_t> rgba(size_t(size.x) * size.y * 4, 255);
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                for (int c = 0; c < 3; ++c)
                    rgba[(size_t(y) * size.x + x) * 4 + c] = picture.GetScanLinePtr(y, 0)[x * 3 + c];
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(pictures) / (name + ".png"), rgba, size.x, size.y));
    }

    // One application cycle: the update, then the frame.
    void Cycle(float dt)
    {
        app->Update(dt);
        app->DrawAll();
    }

    std::unique_ptr<vxApplication> app;
    Core* core = nullptr;
    CaptureManager* capture = nullptr;
    KeyFrameManager* keyFrames = nullptr;
    TestUtil::TempDir pictures;
};
} // namespace

// Installed before a frame is drawn, a one-shot receiver gets one picture of its size: the
// off-screen renderer's picture; the next update removes it and later frames capture nothing.
TEST_F(CaptureGL, FrameCallbackReceiverGetsOnePictureOfItsSize)
{
    OpenPhantom();
    const glm::ivec2 size(64, 48);
    const Raster reference = app->OffScreenRender(size, false, 60.0f);
    // Two pictures in a row differ in a few bytes (the volume drawing's per-frame jitter): the
    // capture is the same picture as far as two renders agree.
    const long noise = DifferentBytes(reference, app->OffScreenRender(size, false, 60.0f));
    ASSERT_GE(noise, 0);
    ASSERT_LT(noise, 92) << "below 1 % of the bytes";
    std::vector<Raster> received;
    capture->SetReciever(std::make_shared<FrameCallbackReceiver>(size, false, [&](Raster r) { received.push_back(r); }));
    app->DrawAll();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].GetSize(), glm::ivec3(64, 48, 1));
    EXPECT_EQ(received[0].GetDataType(), Raster::RGB8);
    const long differences = DifferentBytes(received[0], reference);
    EXPECT_GE(differences, 0);
    EXPECT_LT(differences, 92) << "two renders in a row differ in " << noise << " bytes";
    EXPECT_EQ(DifferentBytes(capture->GetLastRaster(), received[0]), 0);
    SavePng(received[0], "callback");
    // The phantom's bright sphere is in the picture's middle.
    const uint8_t* centre = received[0].GetScanLinePtr(24, 0) + 32 * 3;
    EXPECT_GT(int(centre[0]), 100);

    capture->Update(0.016f);
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
    app->DrawAll();
    EXPECT_EQ(received.size(), 1u);
}

// A requested key-frame capture: the first frame only starts capturing, pictures follow from the
// second; the key-frame time is the receiver's next frame time whatever the real time step;
// when the receiver is done the capture ends, the time goes back to 0 and the menus are dirty.
TEST_F(CaptureGL, KeyFrameCaptureStepsTheClockOneVideoFramePerPicture)
{
    OpenPhantom();
    auto video = std::make_shared<FakeVideo>(glm::ivec2(32, 24), 0, 6);
    keyFrames->SetShouldStartCapture(true);
    capture->SetReciever(video);
    app->DrawAll();
    EXPECT_TRUE(keyFrames->GetIsCapturing());
    EXPECT_FALSE(keyFrames->GetShouldStartCapture());
    EXPECT_TRUE(video->frames.empty()) << "the first frame takes no picture";

    const float steps[] = {0.5f, 0.001f, 0.1f, 0.016f, 0.25f};
    int expectedFrames = 0;
    for (float dt : steps)
    {
        app->Update(dt);
        EXPECT_EQ(keyFrames->GetTime(), int(float(expectedFrames) / 30.0f * 1000.0f)) << "dt " << dt;
        app->DrawAll();
        ++expectedFrames;
        ASSERT_EQ(int(video->frames.size()), expectedFrames);
        EXPECT_EQ(video->frames.back().GetSize(), glm::ivec3(32, 24, 1));
    }
    EXPECT_EQ(keyFrames->GetTime(), 133) << "4 / 30 s";
    Cycle(0.3f); // the sixth picture
    ASSERT_EQ(video->frames.size(), 6u);
    keyFrames->SetAreMenusDirty(false, false);
    app->Update(0.016f); // done: the capture ends
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_EQ(keyFrames->GetTime(), 0);
    EXPECT_EQ(keyFrames->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(capture->GetCaptureReceiver(), nullptr);
}

// With "useHighDataQuality" the capture puts the "Stride" at its minimum and foveation off; a
// receiver that is not ready for three frames makes the manager start the capture on each of
// them, and still the user's stride and foveation come back at the end.
TEST_F(CaptureGL, StrideAndFoveationComeBackAfterAWaitingCapture)
{
    VoxelProject& p = OpenPhantom();
    ConfigManager::SetBoolVariable("useHighDataQuality", true);
    RenderSchemes::Render::FloatParameter* stride = p.GetRenderSchemes()->GetCurrentRender()->FindFloatParameter("Stride");
    ASSERT_NE(stride, nullptr);
    stride->value = 1.75f;
    p.SetFoveated(true);
    ASSERT_TRUE(p.GetIsFoveatedEnabled());

    auto video = std::make_shared<FakeVideo>(glm::ivec2(32, 24), 5, 2);
    keyFrames->SetShouldStartCapture(true);
    capture->SetReciever(video);
    for (int i = 0; i < 4; ++i)
    {
        Cycle(0.02f);
        EXPECT_TRUE(video->frames.empty()) << "cycle " << i;
        EXPECT_EQ(stride->value, stride->min) << "cycle " << i;
        EXPECT_FALSE(p.GetIsFoveatedEnabled());
        EXPECT_TRUE(p.GetOctree()->GetCaptureMode());
    }
    EXPECT_EQ(keyFrames->GetSavedStride(0), 1.75f);
    Cycle(0.02f);
    Cycle(0.02f);
    ASSERT_EQ(video->frames.size(), 2u);
    app->Update(0.02f);
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_EQ(stride->value, 1.75f);
    EXPECT_TRUE(p.GetIsFoveatedEnabled());
    EXPECT_FALSE(p.GetOctree()->GetCaptureMode());
    EXPECT_EQ(keyFrames->GetSavedStride(0), -1.0f);
}

// During a narration capture, frames drawn before the narration has placed the viewer reach the
// receiver as empty rasters and leave the last picture alone; the narration is stepped to the
// receiver's next frame time.
TEST_F(CaptureGL, NarrationCaptureSkipsFramesUntilTheViewerIsPlaced)
{
    OpenPhantom();
    auto narration = std::make_unique<PlayingNarration>();
    PlayingNarration* player = narration.get();
    core->SetNarrationPlayer(std::move(narration));
    auto video = std::make_shared<FakeVideo>(glm::ivec2(32, 24), 0, 10);
    keyFrames->SetShouldStartCapture(true);
    capture->SetReciever(video);
    app->DrawAll();
    ASSERT_TRUE(keyFrames->GetIsCapturing());
    const Raster before = capture->GetLastRaster();

    capture->Update(0.016f);
    app->DrawAll();
    ASSERT_EQ(video->frames.size(), 1u);
    EXPECT_FALSE(video->frames[0].Valid()) << "no head transform yet: skipped";
    EXPECT_EQ(capture->GetLastRaster().GetData(), before.GetData());

    core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kHeadTransform + 48, glm::vec4(0, 0, 6.5f, 1));
    capture->Update(0.016f);
    app->DrawAll();
    ASSERT_EQ(video->frames.size(), 2u);
    EXPECT_FALSE(video->frames[1].Valid()) << "the viewer is not placed yet: skipped";

    player->placed = true;
    capture->Update(0.016f);
    app->DrawAll();
    ASSERT_EQ(video->frames.size(), 3u);
    EXPECT_TRUE(video->frames[2].Valid());
    EXPECT_TRUE(SamePixels(capture->GetLastRaster(), video->frames[2]));
    // Stepped to 0, 1/30 and 2/30 s of narration.
    ASSERT_EQ(player->steps.size(), 3u);
    EXPECT_NEAR(player->elapsed, 2.0 / 30.0, 1e-6);
    capture->SetReciever(nullptr);
    keyFrames->SetIsCapturing(false);
}

// An on-screen receiver gets the grabbed screen after the frame, once, and no off-screen picture;
// it starts no key-frame capture.
TEST_F(CaptureGL, OnScreenReceiverGetsTheGrabbedScreenAfterTheFrame)
{
    OpenPhantom();
    auto screen = std::make_shared<FakeVideo>(glm::ivec2(16, 16), 0, 5);
    screen->offscreen = false;
    capture->SetReciever(screen);
    std::vector<std::string> steps;
    vxApplication::SetDrawTrace([&](const char* step) {
        steps.emplace_back(step);
        if (std::string(step).rfind("CaptureManager::", 0) == 0)
            steps.back() += " " + std::to_string(screen->frames.size());
    });
    keyFrames->SetShouldStartCapture(true);
    app->DrawAll();
    vxApplication::SetDrawTrace(nullptr);
    EXPECT_EQ(screen->frames.size(), 1u);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "CaptureManager::DoOffScreenRender 0"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "CaptureManager::OnScreenRenderDone 1"), steps.end());
    EXPECT_FALSE(keyFrames->GetIsCapturing()) << "an on-screen receiver starts no key-frame capture";
    keyFrames->SetShouldStartCapture(false);
}

namespace
{

// Pixels of an RGB picture (3 bytes each) that are clearly green.
int GreenPixels(const uint8_t* rgb, size_t pixels)
{
    int n = 0;
    for (size_t i = 0; i < pixels; ++i)
        n += rgb[3 * i + 1] > 60 && rgb[3 * i + 1] > 2 * rgb[3 * i] + 20 && rgb[3 * i + 1] > 2 * rgb[3 * i + 2] + 20;
    return n;
}
} // namespace

// A video started while a mesh of the project is still loading waits for it: no picture is
// taken while the mesh set has meshes waiting to be shown, and the video's first frame (decoded
// by ffmpeg) shows the green mesh as the off-screen picture with the mesh does.
TEST_F(CaptureGL, AVideoStartedWhileMeshesLoadShowsThemInItsFirstFrame)
{
    VoxelProject& p = OpenPhantom();
    // The presentation room would fill the picture: this one is of the project alone.
    core->GetRoom()->SetRoomVisibleState(false);
    core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
    const std::shared_ptr<MeshSet> set = p.GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    const glm::ivec2 size(64, 48);
    // Mesh coordinates are lengths from the volume's corner: a cube of half the volume's width
    // about its centre.
    const ITransformation::BoundingBox box = p.GetTransformation()->GetBoundingBox();
    const glm::vec3 extent = box.max - box.min;
    const std::shared_ptr<SurfaceMesh> cube = TestUtil::CubeMesh("wall.obj", 0.5f * extent, 0.25f * extent.x);

    // The reference: the off-screen picture with the mesh shown shows it green.
    set->AddMesh(cube);
    cube->SetColor({0, 220, 0});
    const Raster withMesh = app->OffScreenRender(size, false, 60.0f);
    const int referenceGreen = GreenPixels(withMesh.GetScanLinePtr(0, 0), size_t(size.x) * size.y);
    SavePng(withMesh, "with-mesh");
    ASSERT_GT(referenceGreen, 50) << "the mesh is in the picture";
    set->RemoveMesh("wall.obj");
    const Raster without = app->OffScreenRender(size, false, 60.0f);
    ASSERT_LT(GreenPixels(without.GetScanLinePtr(0, 0), size_t(size.x) * size.y), 5);

    // The mesh is waiting to be shown when the video starts.
    set->AddPendingName("wall.obj");
    const std::string path = (pictures / "video" / "loading").string();
    auto video = std::make_shared<KeyFrameCaptureReceiver>(path, size, 100, core);
    ASSERT_TRUE(video->IsOpen());
    keyFrames->SetShouldStartCapture(true);
    capture->SetReciever(video);
    for (int i = 0; i < 4; ++i)
        Cycle(0.016f);
    EXPECT_EQ(video->GetFramesWritten(), 0) << "no picture while the mesh is loading";
    set->AddMesh(cube);
    cube->SetColor({0, 220, 0});
    set->FinishPendingMesh("wall.obj", false);
    for (int i = 0; i < 20 && !video->IsDone(); ++i)
        Cycle(0.016f);
    ASSERT_TRUE(video->IsDone());
    EXPECT_GT(video->GetFramesWritten(), 0);
    app->Update(0.016f); // the capture ends and the file is closed
    capture->SetReciever(nullptr);
    video.reset();

    const std::string file = path + ".mp4";
    const std::string raw = (pictures / "first.rgb").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) +
                                       " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + TestUtil::ShellQuote(raw) + " 2>&1",
                                   &output),
              0)
        << output;
    const std::vector<unsigned char> first = TestUtil::ReadBytes(raw);
    ASSERT_EQ(first.size(), size_t(size.x) * size.y * 3);
    const int green = GreenPixels(first.data(), size_t(size.x) * size.y);
    EXPECT_GT(green, referenceGreen / 2) << "the first frame shows the mesh (" << referenceGreen << " in the reference)";
}

// A video recorded while another user's avatar is announced but not loaded yet waits for it: the
// shared scene names an avatar for user slot 0, and no picture is taken until that avatar is
// loaded (a glTF model of tests/avatarmanager/glbfixtures.py in the avatar folder); then the
// video runs to its end and ffprobe counts its four frames (100 ms at 30 frames a second).
TEST_F(CaptureGL, AVideoWaitsForTheAnnouncedAvatarOfTheFirstUser)
{
    OpenPhantom();
    core->GetRoom()->SetRoomVisibleState(false);
    std::vector<std::string> avatars(32);
    avatars[0] = "http://127.0.0.1:9/bob.glb";
    core->GetWorldState()->m_items.WriteState(StateSync::Item::UserAvatarURLs, avatars);
    AvatarManager* avatarManager = core->GetAvatarManager();
    ASSERT_NE(avatarManager, nullptr);
    ASSERT_FALSE(avatarManager->HasUserAvatar(0));

    ASSERT_EQ(ConfigManager::GetIntVariable("captureFrameRate"), 30);
    const std::string path = (pictures / "video" / "avatar").string();
    auto video = std::make_shared<KeyFrameCaptureReceiver>(path, glm::ivec2(32, 24), 100, core);
    ASSERT_TRUE(video->IsOpen());
    keyFrames->SetShouldStartCapture(true);
    capture->SetReciever(video);
    for (int i = 0; i < 4; ++i)
        Cycle(0.016f);
    EXPECT_EQ(video->GetFramesWritten(), 0) << "no picture before the avatar is there";

    const std::string fixtures = (pictures / "glb").string();
    ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " +
                                   TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/avatarmanager/glbfixtures.py") +
                                   " " + TestUtil::ShellQuote(fixtures) + " 2>&1"),
              0);
    const std::filesystem::path folder(SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(fixtures) / "quad.glb", folder / "bob.0.glb",
                               std::filesystem::copy_options::overwrite_existing);
    avatarManager->AddModel(0, "bob.0.glb");
    avatarManager->WaitForTasks();
    for (int i = 0; i < 20 && !video->IsDone(); ++i)
        Cycle(0.016f);
    ASSERT_TRUE(avatarManager->HasUserAvatar(0));
    ASSERT_TRUE(video->IsDone());
    EXPECT_EQ(video->GetFramesWritten(), 4);
    app->Update(0.016f); // the capture ends
    capture->SetReciever(nullptr);
    video.reset(); // the file is finished

    std::string frames;
    ASSERT_EQ(TestUtil::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 " +
                                       TestUtil::ShellQuote(path + ".mp4") + " 2>&1",
                                   &frames),
              0)
        << frames;
    EXPECT_EQ(std::stoi(frames), 4) << frames;
}
