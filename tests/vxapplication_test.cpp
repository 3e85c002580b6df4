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
#include "aboutjsonparser.h"
#include "usagereporter/versionchecker.h"
#include "usagereporter/usagereporter.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

#include <filesystem>
#include <map>

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

TEST(VxApplicationTest, SetupFileSystemReadsTheBuildInformationAndLoadsTheSettings)
{
    // The build's archive carries "buildInfo.txt" (a test build is a "local" one); without the
    // archive the file would be looked up in the resource search folders.
    TestUtil::LogCapture log;
    vxApplication app;
    app.SetupFileSystem();
    EXPECT_EQ(app.GetBuildNumber(), "local") << log.Text();
    EXPECT_FALSE(app.GetGitDescribe().empty());
    EXPECT_TRUE(log.Contains("I: BUILD: local\n")) << log.Text();
    EXPECT_TRUE(log.Contains("I: GIT_DESCRIBE: " + app.GetGitDescribe() + "\n")) << log.Text();
    EXPECT_FALSE(log.Contains("Missing data.sb")) << log.Text();

    // The user's settings were loaded (a first start writes the defaults).
    EXPECT_FALSE(ConfigManager::GetBoolVariable("childWindow"));
    EXPECT_TRUE(SB::FileSystem::IsFile("config.xml", SB::Location::LocalAppData));

    // Init turns the build number text into the number.
    ASSERT_EQ(app.Init(), 0);
    EXPECT_EQ(app.GetCore()->GetBuildNumber(), 0);
    ASSERT_NE(app.GetVersionChecker(), nullptr);
    EXPECT_EQ(app.GetVersionChecker()->GetBuildNumber(), 2147483647);
    EXPECT_TRUE(app.GetVersionChecker()->IsLocalBuild());
}

// A start keeps the user's settings: what the start itself saves (the sky box it sets aside while
// it starts, the settings it reads for the first time) goes into the file beside every setting
// the user has, also those the defaults set otherwise.
TEST(VxApplicationTest, AStartKeepsTheUsersSettings)
{
    const boost::filesystem::path config = SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData);
    std::filesystem::create_directories(config.parent_path().string());
    const std::string user = "<?xml version=\"1.0\"?>\n<config>\n\t<bool name=\"loopControl\" value=\"False\" />\n"
                             "\t<bool name=\"autoCountVROff\" value=\"True\" />\n\t<int name=\"skyboxID\" value=\"3\" />\n"
                             "</config>\n";
    TestUtil::WriteBytes(config.string(), user.data(), user.size());
    TestUtil::LogCapture log;
    {
        vxApplication app;
        app.SetupFileSystem();
        ASSERT_EQ(app.Init(), 0);
    }
    VariableConfigurations saved;
    ASSERT_TRUE(saved.ReadXML(SB::FileSystem::OpenFile("config.xml", SB::IFile::FILE_READ, SB::Location::LocalAppData)));
    EXPECT_FALSE(saved.GetVariable<bool>("loopControl"));
    EXPECT_TRUE(saved.GetVariable<bool>("autoCountVROff"));
    EXPECT_EQ(saved.GetVariable<int>("skyboxID"), 3);
    EXPECT_FALSE(ConfigManager::GetBoolVariable("loopControl"));
}

TEST(VxApplicationTest, BuildNumbersAndCaptureSizes)
{
    const struct
    {
        const char* text;
        int number;
    } builds[] = {{"local", 0}, {"1234", 1234}, {"", 0}, {"Local", 0}, {"17-rc2", 17}, {"abc", 0}, {"-5", -5}};
    for (const auto& b : builds)
        EXPECT_EQ(vxApplication::BuildNumberFromString(b.text), b.number) << b.text;

    const struct
    {
        int height;
        int width;
    } sizes[] = {{1080, 1920}, {720, 1280}, {1000, 1777}, {1, 1}, {0, 0}};
    for (const auto& s : sizes)
        EXPECT_EQ(vxApplication::CaptureWidthForHeight(s.height), s.width) << s.height;

    EXPECT_EQ(GetBuildNumber(), -1);
    EXPECT_EQ(vxApplication().GetSwapInterval(), 1);
}

TEST(VxApplicationTest, TheResourceArchiveIsFoundBesideTheLibraryNeverBelowTheWorkingDirectory)
{
    // Each candidate holds its own name, so the handle tells which one was opened.
    TestUtil::TempDir root;
    const std::filesystem::path library = root.Path() / "install" / "lib";
    const std::filesystem::path work = root.Path() / "work" / "cwd";
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(work);
    const std::filesystem::path programFiles(SB::FileSystem::GetInstallationPath().string());
    std::filesystem::create_directories(programFiles);
    const std::map<std::string, std::filesystem::path> places = {
        {"beside", library / "data.sb"},
        {"parent", library.parent_path() / "data.sb"},
        {"program files", programFiles / "data.sb"},
        {"planted", work.parent_path() / "data.sb"},
        {"working directory", work / "data.sb"},
    };
    for (const auto& [name, path] : places)
        TestUtil::WriteBytes(path, name.data(), name.size());

    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    const auto opened = [&](const std::filesystem::path& folder) {
        SB::FileHandle file = vxApplication::OpenResourceArchive(boost::filesystem::path(folder.string()));
        return file.Valid() ? file.ReadAllText() : std::string("none");
    };
    EXPECT_EQ(opened(library), "beside");
    std::filesystem::remove(places.at("beside"));
    EXPECT_EQ(opened(library), "parent");
    std::filesystem::remove(places.at("parent"));
    EXPECT_EQ(opened(library), "program files");
    // Without a library folder only the installation is searched.
    EXPECT_EQ(opened({}), "program files");
    std::filesystem::remove(places.at("program files"));
    // The archives below and in the working directory are never taken.
    EXPECT_EQ(opened(library), "none");
    std::filesystem::current_path(previous);
}

// A resource archive that opens but is not one (random bytes, an empty file) or is cut short is
// named once with the reason, so that the missing resources that follow have their cause in the
// log; the build's own archive mounts without a word.
TEST(VxApplicationTest, AnUnusableResourceArchiveIsNamed)
{
    const std::vector<unsigned char> built = TestUtil::ReadBytes(TestUtil::BinaryDir() + "/data.sb");
    ASSERT_GT(built.size(), 1000u);
    std::string random(4096, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = char((i * 2654435761u) >> 11);
    const struct
    {
        const char* name;
        std::string bytes;
        const char* reason; // null: usable
        size_t errors;      // error lines in all
    } cases[] = {
        {"random bytes", random, "the file is not a zip archive", 1},
        {"empty", "", "the archive is empty", 1},
        {"cut short", std::string(built.begin(), built.begin() + built.size() / 2), "the archive is damaged", 2},
        {"whole", std::string(built.begin(), built.end()), nullptr, 0},
    };
    TestUtil::TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.Path() / "data.sb").string();
        TestUtil::WriteBytes(path, c.bytes.data(), c.bytes.size());
        TestUtil::LogCapture log;
        auto archive = vxApplication::ReadResourceArchive(
            SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir));
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->IsValid(), c.reason == nullptr);
        EXPECT_EQ(log.Count("E: "), c.errors) << log.Text();
        if (c.reason)
        {
            EXPECT_EQ(log.Count(std::string("E: The resource archive ") + path + " cannot be used: " + c.reason), 1u)
                << log.Text();
        }
    }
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
    // Without a window: the core's libraries, the about list, the version checker and the usage
    // reporter, and no scene.
    EXPECT_NE(app.GetCore()->GetVolumeLibrary(), nullptr);
    EXPECT_NE(app.GetCore()->GetCardManager(), nullptr);
    EXPECT_EQ(app.GetCore()->GetMenuStateMachine(), nullptr);
    ASSERT_NE(app.GetAboutJSONParser(), nullptr);
    EXPECT_FALSE(app.GetAboutJSONParser()->GetLicenseList().empty());
    EXPECT_NE(app.GetVersionChecker(), nullptr);
    EXPECT_NE(app.GetUsageReporter(), nullptr);
    EXPECT_EQ(app.GetToolchain(), nullptr);
    EXPECT_EQ(app.GetRenderQueue(), nullptr);
    EXPECT_EQ(app.GetOffScreenTarget(), nullptr);
    // Input without graphics has nowhere to go and is dropped.
    app.OnKeyPressed(SB::BasicEvents::OnKeyEvent{3, 87, 1});
    app.Update(0.016f);

    log.Clear();
    app.Free();
    EXPECT_EQ(app.GetCore(), nullptr);
    EXPECT_EQ(app.GetAboutJSONParser(), nullptr);
    EXPECT_EQ(app.GetVersionChecker(), nullptr);
    EXPECT_EQ(app.GetUsageReporter(), nullptr);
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
