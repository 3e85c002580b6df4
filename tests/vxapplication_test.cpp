// The application object: the file-system set-up, start-up with and without graphics, input
// delivered to the receivers of the core's event manager, and the release.
#include <gtest/gtest.h>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "inputmanager/inputmanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "vxapplication.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

TEST(VxApplicationTest, SetupFileSystemReadsTheBuildInformationAndLoadsTheSettings)
{
    // Resources not in the archive come from the search folders; this one holds the build
    // information: an empty line and tags without a word change nothing.
    TestUtil::TempDir resources;
    const std::string buildInfo = "BUILD: 1234\nGIT_DESCRIBE: release-17-abc\n\nBUILD:\nGIT_DESCRIBE:\n";
    TestUtil::WriteBytes(resources / "buildInfo.txt", buildInfo.data(), buildInfo.size());
    SB::FileSystem::AddResourcesSearchPath(resources.Str());

    TestUtil::LogCapture log;
    vxApplication app;
    app.SetupFileSystem();
    EXPECT_EQ(app.GetBuildNumber(), "1234");
    EXPECT_EQ(app.GetGitDescribe(), "release-17-abc");
    EXPECT_TRUE(log.Contains("I: BUILD: 1234\n")) << log.Text();
    EXPECT_TRUE(log.Contains("I: GIT_DESCRIBE: release-17-abc\n")) << log.Text();

    // The user's settings were loaded (a first start writes the defaults).
    EXPECT_FALSE(ConfigManager::GetBoolVariable("childWindow"));
    EXPECT_TRUE(SB::FileSystem::IsFile("config.xml", SB::Location::LocalAppData));
}

TEST(VxApplicationTest, InitWithoutAWindowCreatesACoreWithoutGraphicsAndFreeReleasesIt)
{
    TestUtil::LogCapture log;
    vxApplication app;
    EXPECT_EQ(app.GetCore(), nullptr);
    EXPECT_EQ(app.Init(), 0);
    ASSERT_NE(app.GetCore(), nullptr);
    EXPECT_EQ(app.GetCore()->GetEventManager(), nullptr);
    EXPECT_EQ(app.GetCore()->GetInputManager(), nullptr);
    EXPECT_EQ(app.GetCore()->GetCamera(), nullptr);
    EXPECT_EQ(app.GetCameraController(), nullptr);
    // Input without graphics has nowhere to go and is dropped.
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 1});
    app.Update(0.016f);

    log.Clear();
    app.Free();
    EXPECT_EQ(app.GetCore(), nullptr);
    EXPECT_FALSE(log.Contains("has already been freed")) << log.Text();
    // A second Free only says so.
    app.Free();
    EXPECT_TRUE(log.Contains("W: vxApplication::Free() was called, but vxApplication has already been freed!\n"
                             "File:vxapplication\n"))
        << log.Text();
}

// Counts the calls of its member function.
struct Counter
{
    int calls = 0;
    void Fire() { ++calls; }
};

TEST(VxApplicationTest, InitWithGraphicsSetsUpTheCameraControlsAndInputReachesThem)
{
    vxApplication app;
    app.SetHasGlfw(true); // no GL context: the GL steps are skipped, the rest is set up
    ASSERT_EQ(app.Init(), 0);
    const Core* core = app.GetCore();
    ASSERT_NE(core, nullptr);
    ASSERT_NE(core->GetEventManager(), nullptr);
    ASSERT_NE(core->GetInputManager(), nullptr);
    ASSERT_NE(app.GetCameraController(), nullptr);
    EXPECT_EQ(core->GetCamera()->GetUp(), glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(core->GetVRWorldTransform()->GetTranslation(), glm::vec3(0.0f, -1.5f, 1.5f));

    // Key events go to the input manager, the free-flight controller and the trackball, in
    // that order of registration.
    const auto& keyReceivers = core->GetEventManager()->GetDispatcher<SB::BasicEvents::OnKeyEvent>()->GetReceivers();
    ASSERT_EQ(keyReceivers.size(), 3u);
    EXPECT_EQ(keyReceivers.front(),
              static_cast<SB::EventReceiver<SB::BasicEvents::OnKeyEvent>*>(core->GetInputManager()));

    Counter wPressed, leftReleased, scrolledUp;
    core->GetInputManager()->AddCallback(3, new InputCallback<Counter>(InputManager::Press, &wPressed, &Counter::Fire));
    core->GetInputManager()->AddCallback(0, new InputCallback<Counter>(InputManager::Release, &leftReleased,
                                                                       &Counter::Fire));
    core->GetInputManager()->AddCallback(InputManager::kScrollCode, new InputCallback<Counter>(
                                                                        InputManager::ScrollUp, &scrolledUp,
                                                                        &Counter::Fire));
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 1});
    app.OnMousePressed(SB::BasicEvents::OnMouseButtonEvent{0, 1});
    app.OnMousePressed(SB::BasicEvents::OnMouseButtonEvent{0, 2});
    app.OnScrollEvent(SB::BasicEvents::OnScrollEvent{1.0f, true, 0});
    EXPECT_EQ(wPressed.calls, 1);
    EXPECT_EQ(leftReleased.calls, 1);
    EXPECT_EQ(scrolledUp.calls, 1);

    // W is held: a frame of half a second flies half a unit forward (along +y).
    app.Update(0.5f);
    EXPECT_NEAR(core->GetVRWorldTransform()->GetTranslation().y, -1.0f, 1e-6f);
    EXPECT_EQ(core->GetCamera()->GetPosition(), core->GetVRWorldTransform()->GetWorldEyePosition());
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 2});
    app.Update(0.5f);
    EXPECT_NEAR(core->GetVRWorldTransform()->GetTranslation().y, -1.0f, 1e-6f);

    // Replacing the application releases the controllers before the core (ASan watches).
    app = vxApplication();
    EXPECT_EQ(app.GetCore(), nullptr);
    // A second Init after a first one replaces everything cleanly too.
    app.SetHasGlfw(true);
    ASSERT_EQ(app.Init(), 0);
    ASSERT_EQ(app.Init(), 0);
    EXPECT_EQ(app.GetCore()->GetEventManager()->GetDispatcher<SB::BasicEvents::OnKeyEvent>()->GetReceivers().size(),
              3u);
}
} // namespace
