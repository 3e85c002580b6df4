#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "misc/xorscramble.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "taskmanager/taskmanager.h"
#include "usagereporter/usagereporter.h"

using OnlineTest::Route;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Unscrambles a file with the scrambler written out in Python (xorshift128+ seeded by XXH64 of
// the key), checks that it is the styled writer's text (3-space indent, final line feed) and
// prints it as compact JSON with sorted keys.
const char* kDecode = R"(
import sys, json, struct, xxhash
data = bytearray(open(sys.argv[1], 'rb').read())
key = sys.argv[2].encode()
s0 = xxhash.xxh64_intdigest(key, seed=0x5B8D3A2F91C64E07)
s1 = xxhash.xxh64_intdigest(key, seed=0xE2A4C7193F0B6D58)
M = (1 << 64) - 1
def nxt():
    global s0, s1
    t, u = s0, s1
    s0 = u
    t ^= (t << 23) & M
    s1 = t ^ u ^ (t >> 17) ^ (u >> 26)
    return (s1 + u) & M
words = len(data) // 8
for i in range(words):
    w = struct.unpack_from('<Q', data, i * 8)[0] ^ nxt()
    struct.pack_into('<Q', data, i * 8, w)
last = nxt()
for i in range(words * 8, len(data)):
    data[i] ^= (last >> (8 * (i - words * 8))) & 0xFF
text = data.decode('utf-8')
assert text.endswith('\n') and '\n   "sessions"' in text, text[:80]
print(json.dumps(json.loads(text), sort_keys=True))
)";

class UsageReporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One worker: requests complete in the order submitted.
        URLRequestQueue::GetInstance()->Start(1, URLConnectionOptions());
        SB::FileSystem::Delete(UsageReporter::kFileName, SB::Location::ProgramData);
    }
    void TearDown() override
    {
        TaskManager::GetInstance()->WaitForAll();
        URLRequestQueue::GetInstance()->Stop();
    }

    static std::string FilePath()
    {
        return SB::FileSystem::GetAbsolutePath(UsageReporter::kFileName, SB::Location::ProgramData).string();
    }
    static bool FileExists() { return SB::FileSystem::IsFile(UsageReporter::kFileName, SB::Location::ProgramData); }
    // The usage log decoded by Python.
    static Json::Value Decode()
    {
        TaskManager::GetInstance()->WaitForAll();
        std::string out;
        EXPECT_EQ(TestUtil::RunPython(kDecode, {FilePath(), "Hq4Zt7Rw"}, &out), 0) << out;
        Json::Value value;
        std::istringstream text(out);
        std::string errors;
        Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors);
        return value;
    }
    static std::string Plain()
    {
        TaskManager::GetInstance()->WaitForAll();
        std::vector<unsigned char> bytes = TestUtil::ReadBytes(FilePath());
        std::string text(bytes.begin(), bytes.end());
        XorScramble(text.data(), text.size(), "Hq4Zt7Rw");
        return text;
    }
    // Waits until every request submitted so far has completed (one worker runs them in order).
    static void Drain()
    {
        URLRequest marker;
        marker.SetMethod(URL_METHOD_GET);
        marker.SetURL("http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort()) + "/");
        URLRequestQueue::SubmitAndWait(marker, 30);
    }
    static Json::Value Routes(int status)
    {
        Json::Value routes(Json::arrayValue);
        routes.append(Route("POST", "/serverApp/reportUsage/", status, "thanks"));
        return routes;
    }
};
} // namespace

// A first run sends nothing and stores its session at once; saves come after more than 30 s of
// running time, with the counters and events (names kept apart by case); the file is private.
TEST_F(UsageReporterTest, FirstRunAndSaves)
{
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes(200)));
    UsageReporter reporter("1234", service.Url());
    Json::Value log = Decode();
    ASSERT_EQ(log["sessions"].size(), 1u);
    const Json::Value& first = log["sessions"][0];
    EXPECT_EQ(first["build"].asInt(), 1234);
    EXPECT_EQ(first["runtime"].asDouble(), 0.0);
    EXPECT_TRUE(first["logtimes"].isObject() && first["logtimes"].empty());
    EXPECT_TRUE(first["events"].isObject() && first["events"].empty());
    const std::string stamp = first["timestamp"].asString();
    ASSERT_EQ(stamp.size(), 20u) << stamp;
    EXPECT_EQ(stamp.substr(4, 1) + stamp.substr(7, 1) + stamp.substr(10, 1) + stamp.substr(13, 1) + stamp.substr(16, 1) +
                  stamp.substr(19, 1),
              "--T::Z");
    struct stat info{};
    ASSERT_EQ(::stat(FilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string before = Plain();
    reporter.LogEvent("Open");
    reporter.LogEvent("Open");
    reporter.LogEvent("open");
    reporter.UpdateLogTime("Hands", 1.5f);
    reporter.UpdateLogTime("Hands", 1.5f);
    for (int i = 0; i < 3; ++i)
        reporter.Update(10.0f);
    EXPECT_EQ(Plain(), before);
    reporter.Update(10.0f);
    log = Decode();
    ASSERT_EQ(log["sessions"].size(), 1u);
    const Json::Value& saved = log["sessions"][0];
    EXPECT_EQ(saved["runtime"].asDouble(), 40.0);
    EXPECT_EQ(saved["events"]["Open"].asInt(), 2);
    EXPECT_EQ(saved["events"]["open"].asInt(), 1);
    EXPECT_EQ(saved["logtimes"]["Hands"].asDouble(), 3.0);
    EXPECT_EQ(saved["timestamp"].asString(), stamp);
    EXPECT_TRUE(service.Requests().empty());

    UsageReporter local("local", service.Url());
    EXPECT_EQ(local.GetSession().buildNumber, -1);
    EXPECT_EQ(UsageReporter("12ab", "").GetSession().buildNumber, 12);
    EXPECT_EQ(UsageReporter("beta", "").GetSession().buildNumber, 0);
}

// At the next start the stored text is posted; status 200 deletes the reported sessions, 201
// keeps them for the next start.
TEST_F(UsageReporterTest, ReportAtNextStart)
{
    OnlineTest::Service keeping;
    ASSERT_TRUE(keeping.Start(Routes(201)));
    {
        UsageReporter first("7", keeping.Url());
        first.LogEvent("a");
        first.Update(31.0f);
    }
    const std::string stored = Plain();
    {
        UsageReporter second("8", keeping.Url());
        Drain();
        const std::vector<OnlineTest::Received> seen = keeping.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].path, "/serverApp/reportUsage/");
        EXPECT_EQ(seen[0].body, stored);
        second.Update(31.0f);
        const Json::Value log = Decode();
        ASSERT_EQ(log["sessions"].size(), 2u);
        EXPECT_EQ(log["sessions"][0]["build"].asInt(), 7);
        EXPECT_EQ(log["sessions"][0]["events"]["a"].asInt(), 1);
        EXPECT_EQ(log["sessions"][1]["build"].asInt(), 8);
    }

    OnlineTest::Service accepting;
    ASSERT_TRUE(accepting.Start(Routes(200)));
    UsageReporter third("9", accepting.Url());
    Drain();
    ASSERT_EQ(accepting.Requests().size(), 1u);
    // Whether the start's own save came before or after the answer, the next save holds the
    // new session alone.
    third.Update(31.0f);
    const Json::Value log = Decode();
    ASSERT_EQ(log["sessions"].size(), 1u);
    EXPECT_EQ(log["sessions"][0]["build"].asInt(), 9);
}

// A stored log that is not JSON: two warnings, the text is still posted, and the next save
// writes a whole log again.
TEST_F(UsageReporterTest, DamagedLog)
{
    std::string garbage = "{\"sessions\": [ not json";
    XorScramble(garbage.data(), garbage.size(), "Hq4Zt7Rw");
    SB::FileHandle file = SB::FileSystem::OpenFile(UsageReporter::kFileName, SB::IFile::FILE_WRITE, SB::Location::ProgramData);
    ASSERT_TRUE(file.WriteString(garbage));
    file = SB::FileHandle();

    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(Routes(500)));
    TestUtil::LogCapture log;
    UsageReporter reporter("5", service.Url());
    Drain();
    EXPECT_TRUE(log.Contains("W: Failed to parse log file: ")) << log.Text();
    EXPECT_TRUE(log.Contains("W: Any existing log data has been lost")) << log.Text();
    ASSERT_EQ(service.Requests().size(), 1u);
    EXPECT_EQ(service.Requests()[0].body, "{\"sessions\": [ not json");
    const Json::Value stored = Decode();
    ASSERT_EQ(stored["sessions"].size(), 1u);
    EXPECT_EQ(stored["sessions"][0]["build"].asInt(), 5);

    // A log whose sessions are not a list is lost the same way.
    std::string wrong = "{\"sessions\": 4, \"kept\": 1}";
    XorScramble(wrong.data(), wrong.size(), "Hq4Zt7Rw");
    file = SB::FileSystem::OpenFile(UsageReporter::kFileName, SB::IFile::FILE_WRITE, SB::Location::ProgramData);
    ASSERT_TRUE(file.WriteString(wrong));
    file = SB::FileHandle();
    UsageReporter again("6", service.Url());
    Drain();
    EXPECT_EQ(Decode()["sessions"].size(), 1u);
}

// Without a service address nothing is written or sent.
TEST_F(UsageReporterTest, NoAddressNothingStored)
{
    UsageReporter reporter("1", "");
    reporter.LogEvent("x");
    reporter.Update(31.0f);
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_FALSE(FileExists());
    EXPECT_EQ(reporter.GetSession().events.at("x"), 1);
}
