// The key-frame manager's clock in a core with graphics (no GL context, no project): stopping,
// looping, the total time, jumps, drags and deletes over the user's world-state key frames,
// capture flags, the camera a capture films through, and the viewer's start place.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <map>
#include <memory>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/cameratrack.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class KeyFrameClock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        keyFrames = core->GetKeyFrameManager();
        ASSERT_NE(keyFrames, nullptr);
    }
    // World-state key frames at these starts with these durations.
    void Add(const std::map<int, int>& frames)
    {
        for (const auto& [start, duration] : frames)
            keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(start, duration, false);
        ASSERT_EQ(keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(), frames);
    }
    std::map<int, int> Times() { return keyFrames->GetKeyFrameTrack(1)->GetKeyFrameTimes(); }

    std::unique_ptr<Core> core;
    KeyFrameManager* keyFrames = nullptr;
};
} // namespace

TEST_F(KeyFrameClock, StartsIdleWithTwoTracks)
{
    EXPECT_EQ(keyFrames->GetTime(), 0);
    EXPECT_EQ(keyFrames->GetTotalTime(), 10000);
    EXPECT_TRUE(keyFrames->GetShowIndicators());
    EXPECT_NE(std::dynamic_pointer_cast<CameraTrack>(keyFrames->GetKeyFrameTrack(0)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1)), nullptr);
    TestUtil::LogCapture log;
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(2), nullptr);
    EXPECT_EQ(keyFrames->GetKeyFrameTime(-1), glm::ivec2(-1, -1));
    EXPECT_TRUE(log.Contains("there is no key-frame track 2")) << log.Text();
    // The camera track keeps the state form unbuilt; the world-state track the pose form.
    keyFrames->GetKeyFrameTrack(0)->AddKeyFrame(0, 0, false);
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(0, 0, glm::mat4(1.0f));
    EXPECT_TRUE(log.Contains("E: Attempt to use not implemented keyframe addition.\nFile:keyframes/itrack\nline:23\n"))
        << log.Text();
    EXPECT_TRUE(log.Contains("E: Attempt to use not implemented keyframe addition.\nFile:keyframes/itrack\nline:24\n"))
        << log.Text();
    EXPECT_EQ(keyFrames->GetKeyFrameTrack(0)->GetEndTime(), 0);
    EXPECT_TRUE(Times().empty());
}

// Stopping the key-frame sequence at 1234 leaves 1200; stopping the intro leaves 0; a negative
// time is ignored.
TEST_F(KeyFrameClock, StoppingRoundsTheTime)
{
    keyFrames->SetTime(1234, false);
    keyFrames->SetPlayKeyFrameSequence(true);
    keyFrames->SetPlayKeyFrameSequence(false);
    EXPECT_EQ(keyFrames->GetTime(), 1200);
    keyFrames->SetTime(-5, false);
    EXPECT_EQ(keyFrames->GetTime(), 1200);
    EXPECT_EQ(keyFrames->GetLastTime(), 0) << "rounding is no SetTime";
    keyFrames->SetTime(777, false);
    keyFrames->SetPlayIntroSequence(true);
    keyFrames->SetPlayIntroSequence(false);
    EXPECT_EQ(keyFrames->GetTime(), 0);
}

// The total time is at least 10000 and 5 % of the old total beyond the last key frame's end.
TEST_F(KeyFrameClock, TotalTime)
{
    Add({{0, 20000}});
    keyFrames->SetTime(0, false);
    EXPECT_EQ(keyFrames->GetTotalTime(), 20500);
    keyFrames->SetTime(30000, false);
    EXPECT_EQ(keyFrames->GetTotalTime(), 31025) << "30000 + 5 % of 20500";
    keyFrames->DeleteAllKeyFrames();
    EXPECT_EQ(keyFrames->GetTime(), 0);
    EXPECT_EQ(keyFrames->GetLastTime(), 30000);
    EXPECT_EQ(keyFrames->GetTotalTime(), 10000) << "the total shrinks back";
}

// An empty sequence stays at 0 every frame; with a key frame at 0 held 2000 ms the time wraps to
// 0 on the first update after it passes 2000.
TEST_F(KeyFrameClock, PlaybackLoops)
{
    keyFrames->SetPlayKeyFrameSequence(true);
    for (int i = 0; i < 5; ++i)
    {
        keyFrames->Update(1.0f / 60.0f);
        EXPECT_EQ(keyFrames->GetTime(), 0);
    }
    Add({{0, 2000}});
    int last = 0, wraps = 0;
    for (int i = 0; i < 200 && wraps == 0; ++i)
    {
        keyFrames->Update(1.0f / 60.0f);
        if (keyFrames->GetTime() < last)
        {
            ++wraps;
            EXPECT_EQ(keyFrames->GetTime(), 0);
            EXPECT_LE(last, 2000) << "the time before the wrap had not passed the end";
            EXPECT_GT(last + 17, 2000) << "the wrap comes on the first update past the end";
        }
        last = keyFrames->GetTime();
    }
    EXPECT_EQ(wraps, 1);
}

// Jumps go strictly past the time; without a start there the time stays.
TEST_F(KeyFrameClock, Jumps)
{
    Add({{1000, 0}, {3000, 500}, {6000, 0}});
    keyFrames->SetTime(3000, false);
    keyFrames->JumpTimeToKeyFrame(1, true);
    EXPECT_EQ(keyFrames->GetTime(), 6000);
    keyFrames->JumpTimeToKeyFrame(1, true);
    EXPECT_EQ(keyFrames->GetTime(), 6000);
    keyFrames->JumpTimeToKeyFrame(1, false);
    EXPECT_EQ(keyFrames->GetTime(), 3000);
    keyFrames->SetTime(3200, false);
    EXPECT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(3000, 500));
    keyFrames->JumpTimeToKeyFrame(1, false);
    EXPECT_EQ(keyFrames->GetTime(), 3000);
    keyFrames->SetTime(500, false);
    keyFrames->JumpTimeToKeyFrame(1, false);
    EXPECT_EQ(keyFrames->GetTime(), 500);
    keyFrames->DeleteCurrentKeyFrame(1);
    EXPECT_EQ(Times().size(), 3u) << "no key frame at 500";
    keyFrames->SetTime(3400, false);
    keyFrames->DeleteCurrentKeyFrame(1);
    EXPECT_EQ(Times(), (std::map<int, int>{{1000, 0}, {6000, 0}}));
}

// Dragging the key frame at 3000 to 5000 moves the later ones at 6000 and 9000 to 8000 and
// 11000; to 1000, to 4000 and 7000; a drag onto the next key frame's span changes nothing, not
// even the time. Every key frame keeps its own duration (400, 700, 0).
TEST_F(KeyFrameClock, Drags)
{
    const struct
    {
        int target;
        std::map<int, int> after;
        int time;
    } cases[] = {{5000, {{5000, 400}, {8000, 700}, {11000, 0}}, 5000},
                 {1000, {{1000, 400}, {4000, 700}, {7000, 0}}, 1000},
                 {6000, {{3000, 400}, {6000, 700}, {9000, 0}}, 3000},
                 {5700, {{3000, 400}, {6000, 700}, {9000, 0}}, 3000},
                 {3000, {{3000, 400}, {6000, 700}, {9000, 0}}, 3000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        keyFrames->DeleteAllKeyFrames();
        Add({{3000, 400}, {6000, 700}, {9000, 0}});
        keyFrames->SetTime(3000, false);
        keyFrames->SetTimeAndMoveKeyFrame(1, c.target);
        EXPECT_EQ(Times(), c.after);
        EXPECT_EQ(keyFrames->GetTime(), c.time);
    }
}

// A capture is requested, started (twice: the second start changes nothing) and ended: the end
// rounds the time down to a multiple of 100.
TEST_F(KeyFrameClock, CaptureFlags)
{
    keyFrames->SetShouldStartCapture(true);
    EXPECT_TRUE(keyFrames->GetShouldStartCapture());
    keyFrames->SetIsCapturing(true);
    keyFrames->SetIsCapturing(true);
    EXPECT_TRUE(keyFrames->GetIsCapturing());
    keyFrames->SetTime(4321, false);
    keyFrames->SetIsCapturing(false);
    EXPECT_FALSE(keyFrames->GetIsCapturing());
    EXPECT_EQ(keyFrames->GetTime(), 4300);
    keyFrames->SetAreMenusDirty(true, false);
    EXPECT_EQ(keyFrames->GetAreMenusDirty(), std::make_pair(true, false));
    keyFrames->ResetUserKeyFrames();
    EXPECT_EQ(keyFrames->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(keyFrames->GetTime(), 0);
}

// On the desktop, outside a session, the viewer goes back to (0, -1.5, 1.5) looking along +y, and
// the intro stops without touching the time.
TEST_F(KeyFrameClock, ResetCameraTransformationOnTheDesktop)
{
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetRotation(1.0f);
    world->SetTranslation(glm::vec3(5.0f));
    core->GetCamera()->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    keyFrames->SetPlayIntroSequence(true);
    keyFrames->SetTime(300, false);
    keyFrames->ResetCameraTransformation();
    EXPECT_FALSE(keyFrames->GetPlayIntroSequence());
    EXPECT_EQ(keyFrames->GetTime(), 300);
    EXPECT_EQ(world->GetRotationAngle(), 0.0f);
    EXPECT_EQ(world->GetTranslation(), glm::vec3(0.0f, -1.5f, 1.5f));
    const glm::vec3 d = core->GetCamera()->GetDirection();
    EXPECT_NEAR(d.y, 1.0f, 1e-6f);
}

// An intro without key frames moves neither the camera nor the viewer while it plays (it would
// pin them to the default pose, looking down from the origin); once the intro track has a key
// frame, playing applies its pose.
TEST_F(KeyFrameClock, EmptyIntroMovesNothing)
{
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(0.0f, -1.1f, 1.2f));
    core->GetCamera()->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    keyFrames->SetPlayIntroSequence(true);
    for (int i = 0; i < 3; ++i)
        keyFrames->Update(1.0f / 60.0f);
    keyFrames->SetTime(0, true);
    EXPECT_EQ(world->GetTranslation(), glm::vec3(0.0f, -1.1f, 1.2f));
    EXPECT_NEAR(core->GetCamera()->GetDirection().y, 1.0f, 1e-6f);

    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f));
    keyFrames->GetKeyFrameTrack(0)->AddKeyFrame(0, 1000, pose);
    keyFrames->Update(1.0f / 60.0f);
    EXPECT_EQ(world->GetTranslation(), glm::vec3(2.0f, 3.0f, 4.0f));
    EXPECT_NEAR(core->GetCamera()->GetDirection().z, -1.0f, 1e-6f) << "the identity rotation looks along -z";
}

// A key frame added with the previous-camera flag takes the viewer pose of the key frame before
// it and clears the flag; with no key frames the flag is cleared and nothing is added.
TEST_F(KeyFrameClock, PreviousCameraFlag)
{
    StateSync::WorldState* world = core->GetWorldState();
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    keyFrames->SetUsePrevCamera(true);
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(0, 0, true);
    EXPECT_FALSE(keyFrames->GetUsePrevCamera());
    EXPECT_TRUE(Times().empty());
    world->SetBlockValue(StateSync::StateBlock::kHeadTransform, first);
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(0, 0, true);
    world->SetBlockValue(StateSync::StateBlock::kHeadTransform, glm::mat4(3.0f));
    keyFrames->SetUsePrevCamera(true);
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(1000, 0, true);
    auto track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
    EXPECT_EQ(track->GetKeyFrames().at(1000).state.GetBlockValue<glm::mat4>(StateSync::StateBlock::kHeadTransform),
              first);
    // A snapshot shares nothing with the live state.
    world->SetBlockValue(StateSync::StateBlock::kSurfaceGlobalOpacity, 0.75f);
    EXPECT_EQ(track->GetKeyFrames().at(1000).state.GetBlockValue<float>(StateSync::StateBlock::kSurfaceGlobalOpacity),
              1.0f);
    // Applying a time copies the key frame's state into the live one and marks it changed;
    // which projects are open stays the live state's.
    world->m_items.WriteState(StateSync::Item::OpenedProject, std::string("open one"));
    world->m_changed = false;
    keyFrames->SetTime(1000, true);
    EXPECT_TRUE(world->m_changed);
    EXPECT_EQ(world->GetBlockValue<float>(StateSync::StateBlock::kSurfaceGlobalOpacity), 1.0f);
    EXPECT_EQ(world->GetOpenedProject(), "open one");
    EXPECT_EQ(world->GetBlockValue<glm::mat4>(StateSync::StateBlock::kHeadTransform), first);
}

// While a video is captured, moving the clock onto a world-state key frame films through the
// key frame's head: the camera stands at the head's place looking along its -z; for the stereo
// videos the world turns so that this view looks along the scene's +y. The head at (1, 2, 3) is
// turned a quarter about x (-z to +y), then 30 degrees about z: it looks along (-0.5, 0.866, 0),
// the heading 120 degrees, so the world's rotation becomes 30 degrees. Outside a capture the
// camera and the world stay where they were.
TEST_F(KeyFrameClock, ACapturePutsTheCameraAtTheKeyFramesHead)
{
    const float pi = glm::pi<float>();
    const glm::mat4 head = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)), pi / 6.0f,
                                       glm::vec3(0.0f, 0.0f, 1.0f)) *
                           glm::rotate(glm::mat4(1.0f), pi / 2.0f, glm::vec3(1.0f, 0.0f, 0.0f));
    core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kHeadTransform, head);
    keyFrames->GetKeyFrameTrack(1)->AddKeyFrame(0, 1000, true);
    ASSERT_EQ(Times(), (std::map<int, int>{{0, 1000}}));
    SB::Camera* camera = core->GetCamera();
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const struct
    {
        const char* mode;
        bool capturing;
        bool filmed;
        float worldRotation; // the world's rotation afterwards
    } cases[] = {
        {"Normal", false, false, 1.0f},
        {"Normal", true, true, 1.0f},
        {"Stereo for PC", true, true, pi / 6.0f},
        {"Stereo for Phone", true, true, pi / 6.0f},
        {"Stereo for PC", false, false, 1.0f},
    };
    int time = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + (c.capturing ? ", capturing" : ""));
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        camera->SetPosition(glm::vec3(-4.0f, 0.0f, 1.5f));
        camera->SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
        world->SetRotation(1.0f);
        keyFrames->SetIsCapturing(c.capturing);
        keyFrames->SetTime(time += 100, true);
        const glm::vec3 position = c.filmed ? glm::vec3(1.0f, 2.0f, 3.0f) : glm::vec3(-4.0f, 0.0f, 1.5f);
        const glm::vec3 direction = c.filmed ? glm::vec3(-0.5f, std::sqrt(3.0f) / 2.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
        EXPECT_LT(glm::length(camera->GetPosition() - position), 1e-5f);
        EXPECT_LT(glm::length(glm::normalize(camera->GetDirection()) - direction), 1e-5f);
        EXPECT_NEAR(world->GetRotationAngle(), c.worldRotation, 1e-5f);
    }
    keyFrames->SetIsCapturing(false);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    world->SetRotation(0.0f);
}
