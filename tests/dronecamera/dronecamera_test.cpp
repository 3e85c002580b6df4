// The drone camera as state (no GL): enabling and its refusal while key frames are captured, the
// default capture size, the too-close rule, the teleprompter carried along with the drone, the
// focus modes, the camera held while a narration is recorded, the user's head (the built-in one,
// or the avatar model with its mouth) and the position kept across a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "audio/audioscene.h"
#include "avatarmanager/avatarmanager.h"
#include "capture/capturemanager.h"
#include "common/engineenvironment.h"
#include "common/stateplayer.h"
#include "common/idlemultiplayerclient.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "teleprompter/teleprompter.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::StatePlayer;

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(glm::distance(a, b), 0.0f, tolerance) << a.x << " " << a.y << " " << a.z;
}

class DroneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(0.0f));
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto ownPlayer = std::make_unique<StatePlayer>();
        player = ownPlayer.get();
        core->SetNarrationPlayer(std::move(ownPlayer));
        drone = core->GetDroneCamera();
        ASSERT_NE(drone, nullptr);
        // The head at the origin of the world.
        core->GetVRWorldTransform()->SetHeadPosition(glm::vec3(0.0f));
    }
    void TearDown() override { core.reset(); }
    // The head in the world (the world transform is the identity).
    void SetHead(const glm::vec3& position)
    {
        SB::VRWorldTransform* world = core->GetVRWorldTransform();
        world->SetTranslation(glm::vec3(0.0f));
        world->SetRotation(0.0f);
        world->SetHeadPosition(position);
        world->SetEyePosition(position);
    }

    std::unique_ptr<Core> core;
    StatePlayer* player = nullptr;
    DroneCamera* drone = nullptr;
};
} // namespace

TEST_F(DroneTest, EnablingInstallsTheReceiverAndIsRefusedWhileCapturing)
{
    CaptureManager* captures = core->GetCaptureManager();
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    EXPECT_FALSE(drone->GetIsDroneEnabled());
    keyFrames->SetIsCapturing(true);
    drone->SetDroneEnabled(true);
    EXPECT_FALSE(drone->GetIsDroneEnabled());
    EXPECT_FALSE(drone->GetCaptureReceiver());
    // A deferred request made while capturing is dropped, not kept for later.
    drone->SetShouldEnableDrone();
    drone->Update();
    EXPECT_FALSE(drone->GetIsDroneEnabled());
    keyFrames->SetIsCapturing(false);
    drone->Update();
    EXPECT_FALSE(drone->GetIsDroneEnabled());

    drone->SetShouldEnableDrone();
    drone->Update();
    ASSERT_TRUE(drone->GetIsDroneEnabled());
    const std::shared_ptr<DroneCaptureReceiver> receiver = drone->GetCaptureReceiver();
    ASSERT_TRUE(receiver);
    // The capture manager now feeds the drone: a pushed frame is taken.
    Raster grey = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 1));
    EXPECT_TRUE(captures->PushCapturedFrame(grey));
    drone->SetDroneEnabled(false);
    EXPECT_FALSE(drone->GetIsDroneEnabled());
    EXPECT_FALSE(captures->PushCapturedFrame(grey)) << "the receiver is taken away";
    EXPECT_EQ(drone->GetCaptureReceiver(), receiver) << "the drone keeps its own";
}

TEST_F(DroneTest, AZeroFrameBufferSizeMeans870By546)
{
    drone->SetDroneEnabled(true);
    drone->SetCaptureSize(SB::ScreenBufferSizes{0, 300, 1280, 720});
    drone->Update();
    const SB::ScreenBufferSizes sizes = drone->GetCaptureSize();
    EXPECT_EQ(sizes.m_framebufferWidth, 870);
    EXPECT_EQ(sizes.m_framebufferHeight, 546);
    EXPECT_EQ(sizes.m_windowWidth, 870);
    EXPECT_EQ(sizes.m_windowHeight, 546);
    EXPECT_EQ(drone->GetCaptureReceiver()->GetSize(), glm::ivec2(870, 546));
    drone->SetCaptureSize(SB::ScreenBufferSizes{1024, 512, 1280, 720});
    drone->Update();
    EXPECT_EQ(drone->GetCaptureReceiver()->GetSize(), glm::ivec2(1024, 512));
    EXPECT_EQ(drone->GetCaptureSize().m_windowWidth, 1280);
}

TEST_F(DroneTest, AHeadCloserThanFourTenthsHidesModelAndScreen)
{
    drone->SetDroneEnabled(true);
    drone->SetDronePosition(glm::vec3(0.0f, 2.0f, 1.0f));
    const std::shared_ptr<ImageObject>& screen = drone->GetScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(core->GetImageRender()->GetImagesOfKind(2).front().image, screen);
    SetHead(glm::vec3(0.0f, 2.0f - 0.39f, 1.0f));
    drone->Update();
    EXPECT_TRUE(drone->GetIsTooClose());
    EXPECT_FALSE(screen->IsVisible());
    SetHead(glm::vec3(0.0f, 2.0f - 0.41f, 1.0f));
    drone->Update();
    EXPECT_FALSE(drone->GetIsTooClose());
    EXPECT_TRUE(screen->IsVisible());
    // A distance that is no number counts as too close.
    SetHead(glm::vec3(NAN, 0.0f, 0.0f));
    drone->Update();
    EXPECT_TRUE(drone->GetIsTooClose());
}

// A panel 0.5 to the right of and 0.3 above the drone's view stays there when the drone moves
// to look along another direction: seen looking along +y, right is +x; looking along -x, right
// is +y.
TEST_F(DroneTest, MovingTheDroneCarriesTheTeleprompterInItsView)
{
    Teleprompter* teleprompter = core->GetTeleprompter();
    drone->SetFocusPoint(glm::vec3(0.0f, 0.0f, 1.0f));
    drone->SetDronePosition(glm::vec3(0.0f, -2.0f, 1.0f));
    teleprompter->SetPosition(glm::vec3(0.5f, -2.0f, 1.3f));
    drone->SetDronePosition(glm::vec3(2.0f, 0.0f, 1.0f));
    ExpectNear(teleprompter->GetPosition(), glm::vec3(2.0f, 0.5f, 1.3f));
    ExpectNear(drone->GetDronePosition(), glm::vec3(2.0f, 0.0f, 1.0f));
}

TEST_F(DroneTest, FocusModesAndTheCameraFollowingTheDrone)
{
    drone->SetDroneEnabled(true);
    SetHead(glm::vec3(1.0f, 1.0f, 1.5f));
    drone->SetDronePosition(glm::vec3(1.0f, -2.0f, 1.5f));
    // Without a project focus mode 1 keeps the focus point.
    drone->SetFocusPoint(glm::vec3(5.0f, 5.0f, 5.0f));
    drone->SetFocusMode(1);
    EXPECT_EQ(drone->GetFocusPoint(), glm::vec3(5.0f, 5.0f, 5.0f));
    drone->Update();
    EXPECT_EQ(drone->GetFocusPoint(), glm::vec3(5.0f, 5.0f, 5.0f));
    // Mode 0 looks at the user's head; Core's camera sits at the drone looking there.
    drone->SetFocusMode(0);
    drone->Update();
    ExpectNear(drone->GetFocusPoint(), glm::vec3(1.0f, 1.0f, 1.5f));
    const SB::Camera* camera = core->GetCamera();
    ExpectNear(camera->GetPosition(), glm::vec3(1.0f, -2.0f, 1.5f));
    ExpectNear(camera->GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f));
    // The view frame looking along +y: forward +y, right cross(z, forward) = -x, up +z. The screen
    // turns with the columns (right, forward, up) and stands 0.075 behind the drone.
    const std::shared_ptr<ImageObject>& screen = drone->GetScreen();
    ASSERT_TRUE(screen);
    const glm::mat4 turn = screen->GetTransformation();
    ExpectNear(glm::vec3(turn[0]), glm::vec3(-1.0f, 0.0f, 0.0f));
    ExpectNear(glm::vec3(turn[1]), glm::vec3(0.0f, 1.0f, 0.0f));
    ExpectNear(glm::vec3(turn[2]), glm::vec3(0.0f, 0.0f, 1.0f));
    const float lift = 0.01f - screen->GetAspectOffset().z;
    ExpectNear(screen->GetPosition(), glm::vec3(1.0f, -2.075f, 1.5f + lift));
    // While a narration is recorded the drone stays where it was when the recording began, and
    // so does the camera's view: a head that moves away is not followed.
    player->state = NarrationPlayer::STATE_RECORDING;
    drone->SetDronePosition(glm::vec3(3.0f, 3.0f, 3.0f));
    SetHead(glm::vec3(4.0f, -2.0f, 1.5f));
    drone->Update();
    ExpectNear(drone->GetDronePosition(), glm::vec3(1.0f, -2.0f, 1.5f));
    ExpectNear(camera->GetPosition(), glm::vec3(1.0f, -2.0f, 1.5f));
    ExpectNear(camera->GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f));
    ExpectNear(glm::vec3(screen->GetTransformation()[1]), glm::vec3(0.0f, 1.0f, 0.0f)); // the screen stays too

    // While a narration plays the drone films the recorded narrator: the head of the shared world
    // state, not the user's. Seen from (1, -2, 1.5), the narrator at (4, 2, 1.5) is 3 along x and
    // 4 along y away.
    player->state = NarrationPlayer::STATE_PLAYING;
    glm::mat4 narrator(1.0f);
    narrator[3] = glm::vec4(4.0f, 2.0f, 1.5f, 1.0f);
    core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kHeadTransform, narrator);
    SetHead(glm::vec3(1.0f, 1.0f, 1.5f));
    drone->Update();
    ExpectNear(drone->GetFocusPoint(), glm::vec3(4.0f, 2.0f, 1.5f));
    ExpectNear(camera->GetDirection(), glm::vec3(0.6f, 0.8f, 0.0f));
    // Too close is measured to the narrator (5 away), not to the user (3 away, also far).
    EXPECT_FALSE(drone->GetIsTooClose());
    narrator[3] = glm::vec4(1.0f, -1.7f, 1.5f, 1.0f);
    core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kHeadTransform, narrator);
    drone->Update();
    EXPECT_TRUE(drone->GetIsTooClose()) << "the narrator is 0.3 from the drone";
}

TEST_F(DroneTest, WithoutAnAvatarModelTheBuiltInHeadIsQueued)
{
    drone->SetDroneEnabled(true);
    drone->SetDronePosition(glm::vec3(0.0f, 2.0f, 1.0f));
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
    const size_t before = geometry->GetVertices().size();
    drone->Update();
    EXPECT_FALSE(drone->GetShouldDrawAvatarMesh());
    EXPECT_GT(geometry->GetVertices().size(), before);
}

TEST_F(DroneTest, WithAnAvatarModelTheDrawingPassDrawsItWithTheMouth)
{
    // A one-quad model (the avatar tests' fixture) as the user's avatar.
    TestUtil::TempDir dir;
    const std::string script = TestUtil::SourceDir() + "/tests/avatarmanager/glbfixtures.py";
    ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " + TestUtil::ShellQuote(script) + " " +
                                   TestUtil::ShellQuote(dir.Str()) + " 2>&1"),
              0);
    const std::filesystem::path avatars(
        SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
    std::filesystem::create_directories(avatars);
    std::filesystem::copy_file(dir.Path() / "quad.glb", avatars / "avatar.glb",
                               std::filesystem::copy_options::overwrite_existing);
    AvatarManager* manager = core->GetAvatarManager();
    manager->AddModel(-1);
    manager->WaitForTasks();
    manager->Update(0.0f);
    ASSERT_TRUE(manager->HasUserAvatar(-1));

    ConfigManager::SetIntVariable("avatarEmotion", 2);
    drone->SetDroneEnabled(true);
    drone->SetDronePosition(glm::vec3(0.0f, 2.0f, 1.0f));
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
    const size_t before = geometry->GetVertices().size();
    drone->Update();
    EXPECT_TRUE(drone->GetShouldDrawAvatarMesh());
    EXPECT_EQ(geometry->GetVertices().size(), before) << "no built-in head";
    EXPECT_EQ(drone->GetAvatarEmotion(), 2);
    EXPECT_EQ(drone->GetAvatarMouthOpen(), 0.0f) << "silence";
    ExpectNear(glm::vec3(drone->GetAvatarHeadMatrix()[3]), core->GetVRWorldTransform()->GetWorldHeadPosition());
    // The flag is for one frame: a disabled drone asks for nothing.
    drone->SetDroneEnabled(false);
    drone->Update();
    EXPECT_FALSE(drone->GetShouldDrawAvatarMesh());
}

TEST(DroneRestart, ANewDroneStandsWhereTheLastOneWas)
{
    ConfigManager::SetVec3Variable("lastDronePosition", glm::vec3(0.0f));
    {
        DroneCamera first(nullptr);
        first.SetDronePosition(glm::vec3(1.5f, -0.25f, 2.0f));
    }
    DroneCamera second(nullptr);
    EXPECT_EQ(second.GetDronePosition(), glm::vec3(1.5f, -0.25f, 2.0f));
}
