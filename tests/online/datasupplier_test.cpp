#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "online/onlinefake.h"
#include "online/presentationsdatasupplier.h"
#include "online/urlrequestqueue.h"
#include "online/viewdatasupplier.h"
#include "platform/messagebox.h"

using OnlineTest::JsonRoute;
using OnlineTest::Route;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class DataSupplierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        URLRequestQueue::GetInstance()->Start(2, URLConnectionOptions());
        Platform::SetMessageBoxProvider([this](const std::string& text, const std::string&, unsigned, const std::vector<std::string>&) {
            m_messages.push_back(text);
            return int(Platform::MB_RESULT_OK);
        });
        std::ofstream(m_dir / "thumb.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-thumb", 21);
        Json::Value routes(Json::arrayValue);
        Json::Value sized = Route("GET", "/data/file.bin", 200);
        sized["bodySize"] = 3500000;
        routes.append(sized);
        Json::Value chunked = Route("GET", "/data/chunked.bin", 200);
        chunked["bodySize"] = 5000;
        chunked["chunked"] = true;
        routes.append(chunked);
        routes.append(Route("POST", "/api/presentation/", 201, "created"));
        routes.append(Route("POST", "/api/project/", 500, "down"));
        routes.append(Route("DELETE", "/api/presentation/42", 200, "gone"));
        routes.append(Route("POST", "/api/unpublishProject/7", 200, ""));
        routes.append(Route("POST", "/api/publishPresentation/3", 200, ""));
        routes.append(Route("GET", "/api/presentation/5", 200,
                            R"({"is_active":true,"id":5,"title":"T","author":"A","description":"D","date_submitted":"2026-01-02",
                                "hyperlink":"http://h/x.vxp","thumbnailUrl":"http://h/t.png","dataSize":"1.25"})"));
        routes.append(Route("GET", "/api/presentation/6", 200, R"({"is_active":false,"id":6,"title":"hidden"})"));
        routes.append(Route("GET", "/api/presentation/7", 404, R"({"is_active":true,"id":7,"title":"missing"})"));
        routes.append(Route("GET", "/api/project/8", 200, R"({"is_active":true,"id":8,"title":"P","description":"cite","dataSize":""})"));
        routes.append(Route("GET", "/api/project/9", 200, R"({"is_active":true,"id":{"x":1},"title":["no"],"dataSize":"12.5"})"));
        routes.append(Route("GET", "/data/a%20b.png", 200, "spaced"));
        Json::Value thumb = Route("GET", "/data/thumb.png", 200);
        thumb["bodyFile"] = (m_dir / "thumb.png").string();
        routes.append(thumb);
        Json::Value download = Route("GET", "/data/project.vxg", 200);
        download["bodySize"] = 200000;
        routes.append(download);
        ASSERT_TRUE(m_service.Start(routes));
        ConfigManager::SetStringVariable("dataServiceURL", m_service.Url() + "/api/");
        ConfigManager::SetStringVariable("dataServiceToken", "t0k");
    }
    void TearDown() override
    {
        ConfigManager::SetStringVariable("dataServiceURL", "");
        ConfigManager::SetStringVariable("dataServiceToken", "");
        Platform::SetMessageBoxProvider(nullptr);
        URLRequestQueue::GetInstance()->Stop();
    }

    TestUtil::TempDir m_dir;
    OnlineTest::Service m_service;
    std::vector<std::string> m_messages;
};
} // namespace

// Submissions: the link's size is learnt without downloading it and sent in megabytes with six
// decimals; a link without a length (chunked) gives the no-data message and no submission.
TEST_F(DataSupplierTest, Submissions)
{
    PresentationsDataSupplier presentations;
    EXPECT_TRUE(presentations.CreateEntry(m_service.Url() + "/data/file.bin", "Title \"quoted\" \\ slash", "Me",
                                          "About\nthe caf\xC3\xA9\t\x01", "me@x", "http://t"));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Your presentation has been submitted for review.\n");

    ViewDataSupplier projects;
    EXPECT_FALSE(projects.CreateEntry(m_service.Url() + "/data/chunked.bin", "T", "A", "D", "C", "U"));
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[1], "No data was found at the link provided. Please contact support@voxaria.org for support.\n");
    EXPECT_FALSE(projects.CreateEntry(m_service.Url() + "/data/file.bin", "T", "A", "D", "C", "U"));
    EXPECT_EQ(m_messages.size(), 2u);

    const std::vector<OnlineTest::Received> seen = m_service.Requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].path, "/data/file.bin");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, "/api/presentation/");
    EXPECT_EQ(seen[1].body.back(), '\n');
    Json::Value body;
    std::istringstream text(seen[1].body);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &body, &errors)) << seen[1].body;
    EXPECT_EQ(body["dataSize"].asString(), "3.500000");
    EXPECT_EQ(body["hyperlink"].asString(), m_service.Url() + "/data/file.bin");
    EXPECT_EQ(body["title"].asString(), "Title \"quoted\" \\ slash");
    EXPECT_EQ(body["author"].asString(), "Me");
    EXPECT_EQ(body["description"].asString(), "About\nthe caf\xC3\xA9\t\x01");
    EXPECT_EQ(body["contact"].asString(), "me@x");
    EXPECT_EQ(body["thumbnailUrl"].asString(), "http://t");
    EXPECT_EQ(body.size(), 7u);
    // The same body as the fake service logged it, read by Python's json (not by the library
    // that wrote it): one object of seven texts, quotes, control characters and UTF-8 intact.
    const std::string script = R"(
import base64, json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line)
    if entry["method"] == "POST" and entry["path"] == "/api/presentation/":
        body = json.loads(base64.b64decode(entry["body"]).decode("utf-8"))
        print(json.dumps(body, sort_keys=True))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(m_service.Dir() / "log").string()}, &output), 0) << output;
    EXPECT_EQ(output, "{\"author\": \"Me\", \"contact\": \"me@x\", \"dataSize\": \"3.500000\", "
                      "\"description\": \"About\\nthe caf\\u00e9\\t\\u0001\", \"hyperlink\": \"" +
                          m_service.Url() + "/data/file.bin\", \"thumbnailUrl\": \"http://t\", "
                          "\"title\": \"Title \\\"quoted\\\" \\\\ slash\"}\n");
    EXPECT_EQ(seen[2].path, "/data/chunked.bin");
    EXPECT_EQ(seen[3].path, "/data/file.bin");
    EXPECT_EQ(seen[4].path, "/api/project/");
}

// Deleting and publishing carry the token; without one nothing is sent.
TEST_F(DataSupplierTest, ChangesNeedTheToken)
{
    PresentationsDataSupplier presentations;
    ViewDataSupplier projects;
    EXPECT_TRUE(presentations.DeleteEntry(42));
    EXPECT_TRUE(projects.SetPublished(7, false));
    EXPECT_TRUE(presentations.SetPublished(3, true));
    EXPECT_FALSE(projects.DeleteEntry(42));
    const std::vector<OnlineTest::Received> seen = m_service.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/presentation/42");
    EXPECT_EQ(seen[0].Header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].path, "/api/unpublishProject/7");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].Header("Authorization"), "Bearer t0k");
    EXPECT_EQ(seen[2].path, "/api/publishPresentation/3");
    EXPECT_EQ(seen[3].path, "/api/project/42");

    ConfigManager::SetStringVariable("dataServiceToken", "");
    TestUtil::LogCapture log;
    EXPECT_FALSE(presentations.DeleteEntry(42));
    EXPECT_FALSE(projects.SetPublished(7, true));
    EXPECT_EQ(m_service.Requests().size(), 4u);
    EXPECT_TRUE(log.Contains("No access token for the data service")) << log.Text();
}

// Reading entries: only active entries read with status 200 fill the record; "dataSize" is read
// when it is a number; members of other types read as empty.
TEST_F(DataSupplierTest, Entries)
{
    PresentationsDataSupplier presentations;
    const PresentationEntry entry = presentations.GetPresentation(5);
    EXPECT_EQ(entry.id, 5);
    EXPECT_EQ(entry.title, "T");
    EXPECT_EQ(entry.author, "A");
    EXPECT_EQ(entry.description, "D");
    EXPECT_EQ(entry.creationDateString, "2026-01-02");
    EXPECT_EQ(entry.dataURL, "http://h/x.vxp");
    EXPECT_EQ(entry.thumbnailURL, "http://h/t.png");
    EXPECT_EQ(entry.dataSizeMB, 1.25f);
    EXPECT_TRUE(entry.published);
    for (unsigned id : {6u, 7u, 99u})
    {
        const PresentationEntry none = presentations.GetPresentation(id);
        EXPECT_EQ(none.title, "") << id;
        EXPECT_EQ(none.id, 0) << id;
        EXPECT_FALSE(none.published) << id;
    }
    ViewDataSupplier projects;
    const ViewProject eight = projects.GetViewProject(8);
    EXPECT_EQ(eight.projectName, "P");
    EXPECT_EQ(eight.citation, "cite");
    EXPECT_EQ(eight.dataSizeMB, 0.0f);
    const ViewProject nine = projects.GetViewProject(9);
    EXPECT_EQ(nine.id, 0);
    EXPECT_EQ(nine.projectName, "");
    EXPECT_EQ(nine.dataSizeMB, 12.5f);
    EXPECT_TRUE(nine.published);
    EXPECT_EQ(m_service.Requests()[0].path, "/api/presentation/5");
}

// Thumbnails in base64 (as coreutils writes it), spaces of addresses encoded, downloads written
// whole with the percentage back at 0, and a download that cannot be written reported as failed.
TEST_F(DataSupplierTest, ThumbnailsAndDownloads)
{
    ViewDataSupplier projects;
    std::string expected;
    ASSERT_EQ(TestUtil::RunCommand("base64 -w0 " + (m_dir / "thumb.png").string(), &expected), 0);
    EXPECT_EQ(projects.GetThumbnail(m_service.Url() + "/data/thumb.png"), expected);
    EXPECT_EQ(projects.GetThumbnail(m_service.Url() + "/data/a b.png"), "c3BhY2Vk");
    EXPECT_EQ(projects.GetThumbnail(m_service.Url() + "/data/none.png"), "");

    EXPECT_EQ(projects.GetDownloadPercentage(), 0);
    const std::string target = (m_dir / "got.vxg").string();
    EXPECT_TRUE(projects.DownloadProject(m_service.Url() + "/data/project.vxg", target));
    EXPECT_EQ(projects.GetDownloadPercentage(), 0);
    EXPECT_EQ(TestUtil::ReadBytes(target), std::vector<unsigned char>(200000, 'x'));

    PresentationsDataSupplier presentations;
    EXPECT_FALSE(presentations.DownloadPresentation(m_service.Url() + "/data/project.vxg", m_dir.Str()));
    EXPECT_FALSE(presentations.DownloadPresentation(m_service.Url() + "/data/none.vxp", (m_dir / "none.vxp").string()));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "none.vxp"));
    EXPECT_EQ(m_service.Requests()[1].path, "/data/a%20b.png");
}

// Without a service address nothing is sent.
TEST_F(DataSupplierTest, NoAddress)
{
    ConfigManager::SetStringVariable("dataServiceURL", "");
    PresentationsDataSupplier presentations;
    EXPECT_FALSE(presentations.CreateEntry(m_service.Url() + "/data/file.bin", "T", "A", "D", "C", "U"));
    EXPECT_FALSE(presentations.DeleteEntry(1));
    EXPECT_EQ(presentations.GetPresentation(5).title, "");
    EXPECT_TRUE(m_service.Requests().empty());
}

// Every operation ends by the whole-transfer limit of its kind, however its reply drips (a byte
// every 0.3 s never passes the inactivity limit): a thumbnail after httpThumbnailSeconds, an
// entry after httpRequestSeconds, a download after httpFileSeconds; each names the address and
// the limit, and stores nothing.
TEST_F(DataSupplierTest, DrippedRepliesEndByTheLimitOfTheirKind)
{
    Json::Value routes(Json::arrayValue);
    for (const char* path : {"/data/slow.png", "/api/project/3", "/data/slow.vxg"})
    {
        Json::Value drip = Route("GET", path, 200);
        drip["bodySize"] = 100000;
        drip["drip"] = 0.3;
        routes.append(drip);
    }
    OnlineTest::Service slow;
    ASSERT_TRUE(slow.Start(routes));
    ConfigManager::SetStringVariable("dataServiceURL", slow.Url() + "/api/");
    const struct
    {
        const char* setting;
        int seconds;
        const char* path;
        std::function<bool(ViewDataSupplier&, const std::string&)> call; // whether it stored something
    } cases[] = {
        {"httpThumbnailSeconds", 1, "/data/slow.png",
         [](ViewDataSupplier& s, const std::string& url) { return !s.GetThumbnail(url).empty(); }},
        {"httpRequestSeconds", 2, "/api/project/3",
         [](ViewDataSupplier& s, const std::string&) { return s.GetViewProject(3).id != 0; }},
        {"httpFileSeconds", 3, "/data/slow.vxg",
         [this](ViewDataSupplier& s, const std::string& url) {
             return s.DownloadProject(url, (m_dir / "slow.vxg").string()) || std::filesystem::exists(m_dir / "slow.vxg");
         }},
    };
    for (const auto& c : cases)
    {
        ConfigManager::SetIntVariable(c.setting, c.seconds);
        TestUtil::LogCapture log;
        ViewDataSupplier supplier;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.call(supplier, slow.Url() + c.path)) << c.setting;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(took, c.seconds - 0.5) << c.setting;
        EXPECT_LT(took, c.seconds + 3.0) << c.setting;
        // The transfer's limit or the waiter's, whichever comes first, names the address.
        EXPECT_TRUE(log.Contains(slow.Url() + c.path)) << log.Text();
        EXPECT_TRUE(log.Contains(" within " + std::to_string(c.seconds) + " s")) << log.Text();
        ConfigManager::ResetVariable(c.setting);
    }
}
