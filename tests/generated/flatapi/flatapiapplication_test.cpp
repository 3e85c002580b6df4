// The application object through the exported C names, without graphics: start-up, the
// accessors, the menu entry points this build lacks, the local-server discovery, the project
// calls that refuse, and Free. (The GL path is flatapi_application_gltest.py's.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "generated/flatapi/flatapihost.h"
#include "network/networktestutil.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;
using FlatApiHost::kNull;

} // namespace

TEST(FlatApiApplication, StartsWithoutGraphicsAndFrees)
{
    Host host;
    // TakeReports empties what has been collected so far. Dropping leftovers here means the
    // emptiness check at the end speaks for this test's calls alone.
    Host::TakeReports();
    void* app = host.Call<void*>("CSharp_new_vxApplication");
    ASSERT_NE(app, nullptr);
    {
        // Before Init: no Core, nothing to discover with, nothing opened.
        TestUtil::LogCapture log;
        EXPECT_EQ(host.Call<void*>("CSharp_vxApplication_GetCore", app), nullptr);
        // Even a refused discovery returns a list object, not null, so the caller can ask its size
        // and has to delete it just like a successful result.
        void* none = host.Call<void*>("CSharp_vxApplication_DiscoverLocalServers", app);
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(host.Call<unsigned>("CSharp_ServerInfoList_size", none), 0u);
        host.Call<void>("CSharp_delete_ServerInfoList", none);
        // The refusal is written to the log only. It must not raise a report, because the last
        // line of the test expects none from the whole run.
        EXPECT_TRUE(log.Contains("DiscoverLocalServers: the application has not been initialised")) << log.Text();
    }
    host.Call<void>("CSharp_vxApplication_SetupFileSystem", app);
    host.Call<void>("CSharp_vxApplication_SetDPI", app, 96, 96);
    host.Call<void>("CSharp_vxApplication_SetHasGlfw", app, 0u);
    // Init returns 0 on success. A failure stops the test here, since the accessors below need an
    // initialised application.
    ASSERT_EQ(host.Call<int>("CSharp_vxApplication_Init", app), 0);
    EXPECT_NE(host.Call<void*>("CSharp_vxApplication_GetCore", app), nullptr);
    EXPECT_NE(host.Call<void*>("CSharp_vxApplication_GetAboutJSONParser", app), nullptr);
    EXPECT_NE(host.Call<void*>("CSharp_vxApplication_GetUsageReporter", app), nullptr);
    // Unlike the core, the parser and the reporter, the camera controller is still null after a
    // successful Init in this set-up.
    EXPECT_EQ(host.Call<void*>("CSharp_vxApplication_GetCameraController", app), nullptr);
    EXPECT_EQ(host.Call<int>("CSharp_vxApplication_GetSwapInterval", app), 1);
    EXPECT_TRUE(Host::Str(host.Call<const char*>("CSharp_vxApplication_GetGitDescribe", app)).has_value());

    {
        TestUtil::LogCapture log;
        host.Call<void>("CSharp_vxApplication_OpenProjectList", app);
        host.Call<void>("CSharp_vxApplication_OpenHelpMenu", app);
        // An application without graphics has no VR menus to open.
        EXPECT_TRUE(log.Contains("E: OpenProjectList: there are no VR menus")) << log.Text();
        EXPECT_TRUE(log.Contains("E: OpenHelpMenu: there are no VR menus")) << log.Text();
        TestUtil::TempDir dir;
        // The file really exists and holds four bytes of text, so the refusal below cannot be put
        // down to a missing file.
        TestUtil::WriteBytes(dir / "notes.vxg", "text", 4);
        const std::string notAProject = (dir / "notes.vxg").string();
        // Both overloads return 0 for a refused file. The second takes one more argument, given as
        // null here.
        EXPECT_EQ(host.Call<unsigned>("CSharp_vxApplication_OpenProjectByPath__SWIG_2", app, notAProject.c_str()), 0u);
        EXPECT_EQ(host.Call<unsigned>("CSharp_vxApplication_OpenProjectByPath__SWIG_1", app, notAProject.c_str(), kNull),
                  0u);
        EXPECT_TRUE(log.Contains("is not a project file")) << log.Text();
        host.Call<void>("CSharp_vxApplication_CloseOpenedProject", app);
        host.Call<void>("CSharp_vxApplication_OnHotKey", app, 5);
    }

    // Discovery on the loopback, where no server answers: an empty list the host owns.
    ConfigManager::SetStringVariable("discoveryAddress", "127.0.0.1");
    // The address and ports are global settings read by discovery, so they are set before the
    // call. A free UDP port keeps a server on the usual port from answering.
    ConfigManager::SetIntVariable("serverUDP", NetworkTest::FreePort(SOCK_DGRAM));
    ConfigManager::SetIntVariable("localUDP", 0);
    void* servers = host.Call<void*>("CSharp_vxApplication_DiscoverLocalServers", app);
    ASSERT_NE(servers, nullptr);
    EXPECT_EQ(host.Call<unsigned>("CSharp_ServerInfoList_size", servers), 0u);
    host.Call<void>("CSharp_delete_ServerInfoList", servers);

    host.Call<void>("CSharp_vxApplication_Free", app);
    // Free takes down the core but leaves the handle usable, so GetCore answers null again as it
    // did before Init. The object itself goes only with the delete call that follows, which is why
    // the order is Free, then delete.
    EXPECT_EQ(host.Call<void*>("CSharp_vxApplication_GetCore", app), nullptr);
    host.Call<void>("CSharp_delete_vxApplication", app);
    EXPECT_TRUE(Host::TakeReports().empty());
}
