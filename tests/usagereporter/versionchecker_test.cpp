#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/engineenvironment.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"
#include "usagereporter/versionchecker.h"

using OnlineTest::JsonRoute;
using OnlineTest::Route;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class VersionCheckerTest : public ::testing::Test
{
protected:
    void SetUp() override { URLRequestQueue::GetInstance()->Start(1, URLConnectionOptions()); }
    void TearDown() override { URLRequestQueue::GetInstance()->Stop(); }

    // Waits until every request submitted so far has completed (one worker runs them in order);
    // twice, for the second request a first answer submits.
    static void Drain()
    {
        for (int i = 0; i < 2; ++i)
        {
            URLRequest marker;
            marker.SetMethod(URL_METHOD_GET);
            marker.SetURL("http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort()) + "/");
            URLRequestQueue::SubmitAndWait(marker, 30);
        }
    }
    // A negative installer status is the status of the first answer instead.
    static Json::Value Routes(const std::string& latest, const std::string& installer, int installerStatus = 200)
    {
        Json::Value routes(Json::arrayValue);
        routes.append(JsonRoute("GET", "/serverApp/latestVersion/", installerStatus < 0 ? -installerStatus : 200, latest));
        installerStatus = std::abs(installerStatus);
        routes.append(JsonRoute("GET", "/serverApp/getInstallerName/", installerStatus, installer));
        return routes;
    }
};
} // namespace

// A newer build (as text or number) leads to the installer name and state 3; the choice not to
// be asked again names the offered build.
TEST_F(VersionCheckerTest, NewerBuild)
{
    for (const char* latest : {R"({"version":"1201"})", R"({"version":1201})"})
    {
        OnlineTest::Service service;
        ASSERT_TRUE(service.Start(Routes(latest, R"({"fileName":"Setup.exe"})")));
        VersionChecker checker("1200", service.Url());
        EXPECT_EQ(checker.GetBuildNumber(), 1200);
        EXPECT_FALSE(checker.IsLocalBuild());
        Drain();
        EXPECT_EQ(checker.IsUpdateAvailable(), 3) << latest;
        EXPECT_EQ(checker.GetUpdateInstallerName(), "Setup.exe");
        EXPECT_EQ(checker.GetDontAskValueName(), "VoxariaUpdate1201");
        const std::vector<OnlineTest::Received> seen = service.Requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, "/serverApp/latestVersion/?version=1200");
        EXPECT_EQ(seen[1].path, "/serverApp/getInstallerName/");
        EXPECT_EQ(seen[1].body, "");
    }
}

// Current builds, local builds, answers that are not JSON or lack a version, and a failed second
// request.
TEST_F(VersionCheckerTest, NoUpdate)
{
    struct Case
    {
        const char* build;
        const char* latest;
        int installerStatus;
        int state;
        const char* query;
    };
    const Case cases[] = {
        {"1200", R"({"version":"1200"})", 200, 2, "version=1200"},
        {"local", R"({"version":"99999"})", 200, 2, "version=2147483647"},
        {"1200", R"({"other":"1300"})", 200, 1, "version=1200"},
        {"1200", R"({"version":{"a":1}})", 200, 1, "version=1200"},
        {"5", R"({"version":"soon"})", 200, 2, "version=5"},
        {"1200", R"({"version":"1300"})", 404, 0, "version=1200"},
        {"1200", R"({"version":"1300"})", -500, 1, "version=1200"},
    };
    for (const Case& c : cases)
    {
        OnlineTest::Service service;
        ASSERT_TRUE(service.Start(Routes(c.latest, R"({"fileName":"Setup.exe"})", c.installerStatus)));
        VersionChecker checker(c.build, service.Url());
        Drain();
        EXPECT_EQ(checker.IsUpdateAvailable(), c.state) << c.build << " " << c.latest;
        EXPECT_EQ(checker.GetUpdateInstallerName(), "");
        ASSERT_FALSE(service.Requests().empty());
        EXPECT_EQ(service.Requests()[0].path, std::string("/serverApp/latestVersion/?") + c.query);
    }
    // JSON text under another content type is no answer.
    OnlineTest::Service plain;
    Json::Value routes(Json::arrayValue);
    routes.append(Route("GET", "/serverApp/latestVersion/", 200, R"({"version":"1300"})", {{"Content-Type", "text/plain"}}));
    ASSERT_TRUE(plain.Start(routes));
    VersionChecker checker("1200", plain.Url());
    Drain();
    EXPECT_EQ(checker.IsUpdateAvailable(), 1);

    VersionChecker off("1200", "");
    EXPECT_EQ(off.IsUpdateAvailable(), 1);
    EXPECT_EQ(off.AskShouldUpdate(), -1);
}
