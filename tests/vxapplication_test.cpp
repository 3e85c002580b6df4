// The application object before its core exists: the file-system set-up, start-up without a
// window and the release.
#include <gtest/gtest.h>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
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

TEST(VxApplicationTest, InitWithoutAWindowSaysTheCoreIsMissingAndFreeHasNothingToRelease)
{
    TestUtil::LogCapture log;
    {
        vxApplication app;
        EXPECT_EQ(app.Init(), 0);
        EXPECT_TRUE(log.Contains("the application core is not available")) << log.Text();
        log.Clear();
        app.Free();
        EXPECT_TRUE(
            log.Contains("W: vxApplication::Free() was called, but vxApplication has already been freed!\n"
                         "File:vxapplication\n"))
            << log.Text();
    }
}
} // namespace
