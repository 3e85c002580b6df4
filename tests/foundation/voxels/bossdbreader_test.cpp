#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/engineenvironment.h"
#include "common/fakeserver.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/bossdbreader.h"
#include "foundation/voxels/imagefixtures.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr const char* kFake = "foundation/voxels/bossdb_fake.py";
constexpr const char* kToken = "secret-token";

// The fake service's volume of a channel, (z, y, x) of 37 x 29 x 11 uint16, as the script makes it.
std::vector<uint16_t> Volume(const std::string& channel)
{
    std::string bytes;
    const std::string command = std::string(LUMETRA_PYTHON) + " " +
                                TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/" + kFake) + " --dump " + channel;
    EXPECT_EQ(TestUtil::RunCommand(command, &bytes), 0);
    std::vector<uint16_t> voxels(bytes.size() / 2);
    std::memcpy(voxels.data(), bytes.data(), voxels.size() * 2);
    return voxels;
}

class BossDBReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        URLConnectionOptions options;
        options.inactivityTimeout = 30;
        options.connectTimeout = 5;
        options.followRedirects = true;
        options.userAgent = "Voxaria";
        URLRequestQueue::GetInstance()->Start(2, options);
        s_b = new std::vector<uint16_t>(Volume("b"));
        s_c = new std::vector<uint16_t>(Volume("c"));
    }
    static void TearDownTestSuite()
    {
        URLRequestQueue::GetInstance()->Stop();
        delete s_dir;
        delete s_b;
        delete s_c;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_b->size(), 37u * 29u * 11u);
        ConfigManager::SetIntVariable("bossDBAttempts", 3);
        ConfigManager::SetIntVariable("bossDBRetryDelayMs", 50);
        ASSERT_TRUE(StartServer("2000", "0"));
    }

    bool StartServer(const std::string& maxVoxels, const std::string& failures)
    {
        m_log = (*s_dir / ("requests" + std::to_string(++s_servers) + ".log")).string();
        if (!m_server.Start(kFake, {kToken, m_log, maxVoxels, failures}))
            return false;
        BossDBReader::SetBossDBUrl(m_server.Url() + "/v1");
        BossDBReader::SetBossDBToken(kToken);
        return true;
    }

    // A new fake service whose first `cutouts` cutouts drip their replies.
    bool RestartDripping(int cutouts)
    {
        m_server.Stop();
        m_log = (*s_dir / ("requests" + std::to_string(++s_servers) + ".log")).string();
        if (!m_server.Start(kFake, {kToken, m_log, "100000", "0", std::to_string(cutouts)}))
            return false;
        BossDBReader::SetBossDBUrl(m_server.Url() + "/v1");
        return true;
    }

    // The request paths the fake has seen, in order.
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Cutouts() const
    {
        std::vector<std::string> lines = Requests();
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.find("/cutout/") == std::string::npos; }),
                    lines.end());
        return lines;
    }

    // Every voxel of the raster (one or more uint16 channels) against the volumes of the
    // channels at the box from origin.
    static ::testing::AssertionResult Equals(const Raster& raster, glm::ivec3 origin,
                                             const std::vector<const std::vector<uint16_t>*>& channels)
    {
        if (!raster.Valid())
            return ::testing::AssertionFailure() << "no raster";
        const glm::ivec3 size = raster.GetSize();
        const size_t n = channels.size();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const auto* line = reinterpret_cast<const uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    for (size_t c = 0; c < n; ++c)
                    {
                        const size_t at = (size_t(origin.z + z) * 29 + size_t(origin.y + y)) * 37 + size_t(origin.x + x);
                        if (line[size_t(x) * n + c] != (*channels[c])[at])
                            return ::testing::AssertionFailure()
                                   << "voxel " << x << "," << y << "," << z << " channel " << c << ": "
                                   << line[size_t(x) * n + c] << " where the service holds " << (*channels[c])[at];
                    }
            }
        return ::testing::AssertionSuccess();
    }

    TestUtil::FakeServer m_server;
    std::string m_log;
    static inline TestUtil::TempDir* s_dir = nullptr;
    static inline std::vector<uint16_t>* s_b = nullptr;
    static inline std::vector<uint16_t>* s_c = nullptr;
    static inline int s_servers = 0;
};
} // namespace

// The listings, with the names percent-encoded in the addresses and the token the setting holds;
// a refused request logs the service's message and gives an empty list.
TEST_F(BossDBReaderTest, Listings)
{
    BossDBReader reader;
    EXPECT_EQ(reader.GetCollections(), (std::vector<std::string>{"lab one", "other"}));
    EXPECT_EQ(reader.GetCollectionExperiments("lab one"), std::vector<std::string>{"exp"});
    EXPECT_EQ(reader.GetCollectionExperimentsChannels("lab one", "exp"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(reader.GetChannelBitDepth("lab one", "exp", "a"), 64);
    EXPECT_EQ(reader.GetChannelBitDepth("lab one", "exp", "b"), 16);
    EXPECT_EQ(reader.GetChannelBitDepth("lab one", "exp", "zz"), 0);
    {
        TestUtil::LogCapture log;
        EXPECT_TRUE(reader.GetCollectionExperiments("../x/y").empty());
        EXPECT_TRUE(log.Contains("W: Collection ../x/y not found")) << log.Text();
        EXPECT_TRUE(log.Contains("foundation/voxels/bossdbreader")) << log.Text();
    }
    const std::vector<std::string> requests = Requests();
    ASSERT_GE(requests.size(), 7u);
    EXPECT_EQ(requests[0], "/v1/collection/");
    EXPECT_EQ(requests[1], "/v1/collection/lab%20one/experiment/");
    EXPECT_EQ(requests[2], "/v1/collection/lab%20one/experiment/exp/");
    EXPECT_EQ(requests[3], "/v1/collection/lab%20one/experiment/exp/channel/a/");
    EXPECT_EQ(requests[6], "/v1/collection/..%2Fx%2Fy/experiment/");

    BossDBReader::SetBossDBToken("wrong");
    TestUtil::LogCapture log;
    EXPECT_TRUE(reader.GetCollections().empty());
    EXPECT_TRUE(log.Contains("W: Invalid token.")) << log.Text();
}

// The token is a setting whose default is the service's public token; the root is a setting too.
TEST_F(BossDBReaderTest, Settings)
{
    ConfigManager::ResetVariable("bossDBToken");
    EXPECT_EQ(BossDBReader::GetBossDBToken(), "kravot");
    ConfigManager::ResetVariable("bossDBUrl");
    EXPECT_EQ(BossDBReader::GetBossDBUrl(), "https://api.bossdb.io/v1");
    EXPECT_EQ(BossDBReader::JoinURLPath("https://h/v1", {"collection"}), "https://h/v1/collection/");
    EXPECT_EQ(BossDBReader::EncodeURLSegment("a b/c?d%e\xB5~_.-Z9"), "a%20b%2Fc%3Fd%25e%B5~_.-Z9");
}

// Opening: the 64-bit channel is left out, the type comes from the first kept channel, the unit
// "micrometers" reads as the bytes B5 6D, voxel sizes keep their fractions. Blocks are cutouts
// of the region moved by its offset; an odd x extent (rows of 26 bytes) is repacked into the
// raster's rows.
TEST_F(BossDBReaderTest, OpenAndReadCutouts)
{
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(3, 4, 2), glm::ivec3(20, 10, 5));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(20, 10, 5));
    EXPECT_EQ(reader.GetTotalSize(), glm::ivec3(37, 29, 11));
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 4.0f));
    EXPECT_EQ(reader.GetVoxelUnit(), "\xB5m");
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());

    const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(20, 10, 5), 0);
    EXPECT_TRUE(Equals(block, glm::ivec3(3, 4, 2), {s_b}));
    const Raster odd = reader.ReadBlock(glm::ivec3(1, 1, 1), glm::ivec3(13, 7, 3), 0);
    EXPECT_TRUE(Equals(odd, glm::ivec3(4, 5, 3), {s_b}));
    EXPECT_EQ(Cutouts(), (std::vector<std::string>{"/v1/cutout/lab%20one/exp/b/0/3:23/4:14/2:7/0:1/",
                                                   "/v1/cutout/lab%20one/exp/b/0/4:17/5:12/3:6/0:1/"}));

    // Included channels name the kept channels: b and c joined.
    reader.SetIncludedChannels({0, 1});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_TRUE(Equals(reader.ReadBlock(glm::ivec3(2, 2, 0), glm::ivec3(5, 3, 2), 0), glm::ivec3(5, 6, 2), {s_b, s_c}));
    reader.SetIncludedChannels({0, 1, 0, 1, 0});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::FourChannels);
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 2), 0).Valid());
}

// A box the service refuses as too large (code 2000) is read as eight octants on the reading
// thread, which cover odd extents; the result equals the service's voxels.
TEST_F(BossDBReaderTest, LargeBoxesSplitIntoOctants)
{
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(37, 29, 11));
    const Raster whole = reader.ReadBlock(glm::ivec3(0), glm::ivec3(37, 29, 11), 0);
    EXPECT_TRUE(Equals(whole, glm::ivec3(0), {s_b}));
    const std::vector<std::string> cutouts = Cutouts();
    ASSERT_EQ(cutouts.size(), 9u);
    EXPECT_EQ(cutouts[0], "/v1/cutout/lab%20one/exp/b/0/0:37/0:29/0:11/0:1/");
    EXPECT_EQ(cutouts[1], "/v1/cutout/lab%20one/exp/b/0/0:18/0:14/0:5/0:1/");
    EXPECT_EQ(cutouts[2], "/v1/cutout/lab%20one/exp/b/0/0:18/0:14/5:11/0:1/");
    EXPECT_EQ(cutouts[8], "/v1/cutout/lab%20one/exp/b/0/18:37/14:29/5:11/0:1/");
}

// Failed cutouts are tried again (a warning each time), and a service that stays down ends the
// read after the set number of attempts with an empty raster and an error.
TEST_F(BossDBReaderTest, BoundedRetries)
{
    m_server.Stop();
    ASSERT_TRUE(StartServer("100000", "2"));
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(8, 8, 2));
    {
        TestUtil::LogCapture log;
        EXPECT_TRUE(Equals(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0), glm::ivec3(0), {s_b}));
        EXPECT_EQ(Cutouts().size(), 3u);
        const std::string text = log.Text();
        size_t retries = 0;
        for (size_t at = text.find("BossDB request failed; retrying..."); at != std::string::npos;
             at = text.find("BossDB request failed; retrying...", at + 1))
            ++retries;
        EXPECT_EQ(retries, 2u) << text;
        EXPECT_TRUE(log.Contains("W: Temporary failure")) << text;
    }

    BossDBReader::SetBossDBUrl("http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort()) + "/v1");
    TestUtil::LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0).Valid());
    EXPECT_TRUE(log.Contains("W: Not connected to a network or bad request")) << log.Text();
    EXPECT_TRUE(log.Contains("failed 3 times; the block is not read")) << log.Text();
}

// The provider factory: a region inside the coordinate frame of 37 x 29 x 11 voxels (or ending
// exactly at its end) gives a provider that reads the service's voxels; one that reaches past it
// on any axis, lies at a negative offset, or belongs to an experiment that does not exist gives
// an empty provider and a log line.
TEST_F(BossDBReaderTest, DataProviderOnlyForARegionInsideTheVolume)
{
    struct Case
    {
        const char* name;
        const char* experiment;
        glm::ivec3 offset, size;
        bool valid;
    };
    const Case cases[] = {
        {"inside", "exp", {3, 4, 2}, {20, 10, 5}, true},
        {"the whole volume, ending at its end", "exp", {0, 0, 0}, {37, 29, 11}, true},
        {"ending at the end of x", "exp", {30, 0, 0}, {7, 5, 5}, true},
        {"one past the end of x", "exp", {30, 0, 0}, {8, 5, 5}, false},
        {"past the end of y", "exp", {0, 20, 0}, {5, 10, 5}, false},
        {"past the end of z", "exp", {0, 0, 10}, {5, 5, 2}, false},
        {"negative offset", "exp", {-1, 0, 0}, {5, 5, 5}, false},
        {"negative size", "exp", {1, 1, 1}, {-1, 5, 5}, false},
        {"an experiment the service does not have", "nope", {0, 0, 0}, {1, 1, 1}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        DataProvider provider = GetBossDBDataProvider("lab one", c.experiment, "b", c.offset, c.size);
        EXPECT_EQ(provider.Valid(), c.valid);
        if (!c.valid)
        {
            EXPECT_TRUE(log.Contains("does not lie in the volume")) << log.Text();
            continue;
        }
        EXPECT_EQ(provider.GetSize(), c.size);
        const glm::ivec3 part = glm::min(c.size, glm::ivec3(4, 3, 2));
        EXPECT_TRUE(Equals(provider.ReadBlock(glm::ivec3(0), part, 0), c.offset, {s_b}));
    }
}

// A region beyond the coordinate frame is refused with "Invalid dimensions." at each block read
// (nothing is read); without request workers nothing is requested (and nothing waits forever).
TEST_F(BossDBReaderTest, InvalidRegionAndNoQueue)
{
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(30, 0, 0), glm::ivec3(10, 5, 5));
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 2), 0).Valid());
        EXPECT_TRUE(log.Contains("Invalid dimensions.")) << log.Text();
        EXPECT_TRUE(Cutouts().empty());
    }
    URLRequestQueue::GetInstance()->Stop();
    {
        TestUtil::LogCapture log;
        EXPECT_TRUE(reader.GetCollections().empty());
        EXPECT_TRUE(log.Contains("the HTTP request queue has no workers")) << log.Text();
    }
    URLRequestQueue::Options options;
    options.inactivityTimeout = 30;
    options.connectTimeout = 5;
    URLRequestQueue::GetInstance()->Start(2, options);
    EXPECT_EQ(reader.GetCollections().size(), 2u);
}

// A service that refuses every box above one voxel as too large: the reader splits at most
// bossDBMaxSplitDepth times (an unbounded split made thousands of requests for one 16^3 block)
// and makes at most bossDBMaxRequestsPerBlock requests for a block; the block is then not read.
TEST_F(BossDBReaderTest, SplitsAndRequestsPerBlockAreBounded)
{
    m_server.Stop();
    ASSERT_TRUE(StartServer("1", "0"));
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(16, 16, 11));
    ASSERT_EQ(reader.GetRefusal(), "");
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(16, 16, 8), 0).Valid());
        // 16, 8, 4 and 2 voxels a side, each refused: three splits, the fourth is not made.
        EXPECT_EQ(Cutouts(), (std::vector<std::string>{"/v1/cutout/lab%20one/exp/b/0/0:16/0:16/0:8/0:1/",
                                                       "/v1/cutout/lab%20one/exp/b/0/0:8/0:8/0:4/0:1/",
                                                       "/v1/cutout/lab%20one/exp/b/0/0:4/0:4/0:2/0:1/",
                                                       "/v1/cutout/lab%20one/exp/b/0/0:2/0:2/0:1/0:1/"}));
        EXPECT_TRUE(log.Contains("as too large after 3 splits (setting bossDBMaxSplitDepth)")) << log.Text();
    }
    ConfigManager::SetIntVariable("bossDBMaxSplitDepth", 10);
    ConfigManager::SetIntVariable("bossDBMaxRequestsPerBlock", 50);
    const size_t before = Cutouts().size();
    TestUtil::LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(16, 16, 8), 0).Valid());
    EXPECT_EQ(Cutouts().size() - before, 50u);
    EXPECT_TRUE(log.Contains("took more than the 50 requests a block may take")) << log.Text();
    ConfigManager::ResetVariable("bossDBMaxSplitDepth");
    ConfigManager::ResetVariable("bossDBMaxRequestsPerBlock");
}

// A cutout whose reply drips (a byte every 0.2 s) is given up after bossDBRequestSeconds and
// cancelled; the next attempt reads the block.
TEST_F(BossDBReaderTest, StalledCutoutsAreGivenUpAndTriedAgain)
{
    ASSERT_TRUE(RestartDripping(1));
    ConfigManager::SetIntVariable("bossDBRequestSeconds", 2);
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(8, 8, 2));
    TestUtil::LogCapture log;
    EXPECT_TRUE(Equals(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0), glm::ivec3(0), {s_b}));
    EXPECT_EQ(Cutouts().size(), 2u);
    // The transfer's limit or the waiter's, whichever came first, names the address.
    EXPECT_TRUE(log.Contains(m_server.Url() + "/v1/cutout/lab%20one/exp/b/0/0:8/0:8/0:2/0:1/ within 2 s")) << log.Text();
    EXPECT_TRUE(log.Contains("BossDB request failed; retrying...")) << log.Text();
    ConfigManager::ResetVariable("bossDBRequestSeconds");
}

// A service whose every cutout drips: each attempt is given up after bossDBRequestSeconds, and
// the block read as a whole after bossDBBlockSeconds, its last attempt cut to the time left (3
// attempts of 2 s each used to hold the reading thread for 6 s and more).
TEST_F(BossDBReaderTest, DrippingServiceEndsTheBlockByItsDeadline)
{
    ASSERT_TRUE(RestartDripping(1000));
    ConfigManager::SetIntVariable("bossDBRequestSeconds", 2);
    ConfigManager::SetIntVariable("bossDBBlockSeconds", 3);
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(8, 8, 2));
    ASSERT_EQ(reader.GetRefusal(), "");
    TestUtil::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0).Valid());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 2.5);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(Cutouts().size(), 2u);
    EXPECT_TRUE(log.Contains("/v1/cutout/lab%20one/exp/b/0/0:8/0:8/0:2/0:1/ within 2 s")) << log.Text();
    EXPECT_TRUE(log.Contains("/v1/cutout/lab%20one/exp/b/0/0:8/0:8/0:2/0:1/ is not read within 3 s "
                             "(setting bossDBBlockSeconds)"))
        << log.Text();
    ConfigManager::ResetVariable("bossDBRequestSeconds");
    ConfigManager::ResetVariable("bossDBBlockSeconds");
}

// A service that drips its channel records: the experiment's description is asked for within
// bossDBBlockSeconds in all (three records of bossDBRequestSeconds each used to take 9 s), and
// the reader is refused with that reason.
TEST_F(BossDBReaderTest, DrippingDescriptionsEndByTheBlockDeadline)
{
    const std::string root = "/v1/collection/lab/experiment/exp/";
    Json::Value routes(Json::arrayValue);
    routes.append(OnlineTest::JsonRoute("GET", root, 200, R"({"name": "exp", "coord_frame": "f"})"));
    routes.append(OnlineTest::JsonRoute("GET", "/v1/coord/f/", 200,
                                        R"({"name": "f", "x_start": 0, "x_stop": 8, "y_start": 0, "y_stop": 8,
                                            "z_start": 0, "z_stop": 2})"));
    routes.append(OnlineTest::JsonRoute("GET", root + "channel/", 200, R"({"channels": ["b", "c", "d"]})"));
    for (const char* name : {"b", "c", "d"})
    {
        Json::Value drip = OnlineTest::JsonRoute("GET", root + "channel/" + name, 200,
                                                 R"({"name": "b", "datatype": "uint16", "base_resolution": 0})");
        drip["drip"] = 0.5;
        routes.append(drip);
    }
    OnlineTest::Service service;
    ASSERT_TRUE(service.Start(routes));
    BossDBReader::SetBossDBUrl(service.Url() + "/v1");
    ConfigManager::SetIntVariable("bossDBRequestSeconds", 3);
    ConfigManager::SetIntVariable("bossDBBlockSeconds", 4);
    TestUtil::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    BossDBReader reader;
    reader.OpenExperiment("lab", "exp", "b", glm::ivec3(0), glm::ivec3(8, 8, 2));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 3.5);
    EXPECT_LT(took, 6.5);
    EXPECT_EQ(reader.GetRefusal(),
              "the service did not describe the experiment within 4 s (setting bossDBBlockSeconds)");
    EXPECT_TRUE(log.Contains("BossDB: lab/exp/b is refused: the service did not describe the experiment within 4 s"))
        << log.Text();
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(8, 8, 2), 0).Valid());
    ConfigManager::ResetVariable("bossDBRequestSeconds");
    ConfigManager::ResetVariable("bossDBBlockSeconds");
    BossDBReader::SetBossDBUrl(m_server.Url() + "/v1");
}

// Records the reader cannot read from are refused with the reason when the experiment is
// opened; no cutout is asked for and no assertion is raised. One scripted service per case, its
// records changed from the sound ones.
TEST_F(BossDBReaderTest, UnreadableRecordsAreRefusedBeforeReading)
{
    auto object = [](const std::string& text) {
        Json::Value value;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr)) << text;
        return value;
    };
    const Json::Value experiment = object(R"({"name": "exp", "coord_frame": "f"})");
    const Json::Value frame = object(R"({"name": "f", "voxel_unit": "nanometers", "x_start": 0, "x_stop": 37,
        "y_start": 0, "y_stop": 29, "z_start": 0, "z_stop": 11, "x_voxel_size": 4, "y_voxel_size": 4,
        "z_voxel_size": 40})");
    const Json::Value channel = object(R"({"name": "b", "datatype": "uint16", "base_resolution": 0})");
    const Json::Value list = object(R"({"channels": ["b"]})");
    struct Case
    {
        const char* what;
        std::function<void(Json::Value& experiment, Json::Value& frame, Json::Value& channel, Json::Value& list)> change;
        glm::ivec3 offset, size;
        std::string reason;
    };
    ConfigManager::SetIntVariable("bossDBAttempts", 1);
    const Case cases[] = {
        {"sound",
         [](Json::Value&, Json::Value&, Json::Value&, Json::Value&) {}, glm::ivec3(0), glm::ivec3(37, 29, 11), ""},
        {"a frame that ends before it starts",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["x_start"] = 40; },
         glm::ivec3(0), glm::ivec3(1), "the coordinate frame f gives x_start 40 after x_stop 37"},
        {"a start given as text",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["y_start"] = "0"; }, glm::ivec3(0),
         glm::ivec3(1), "the coordinate frame f gives y_start that is not a whole number of voxels"},
        {"a stop beyond 32 bits",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["z_stop"] = Json::Int64(1) << 62; },
         glm::ivec3(0), glm::ivec3(1), "the coordinate frame f gives z_stop that is not a whole number of voxels"},
        {"a voxel size of text",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["x_voxel_size"] = "4"; },
         glm::ivec3(0), glm::ivec3(1), "the coordinate frame f gives x_voxel_size that is not a positive size"},
        {"a negative voxel size",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["z_voxel_size"] = -40; },
         glm::ivec3(0), glm::ivec3(1), "the coordinate frame f gives z_voxel_size that is not a positive size"},
        {"a unit that is no text",
         [](Json::Value&, Json::Value& f, Json::Value&, Json::Value&) { f["voxel_unit"] = 3; },
         glm::ivec3(0), glm::ivec3(1), "the coordinate frame f gives a voxel_unit that is not text"},
        {"no coordinate frame",
         [](Json::Value& e, Json::Value&, Json::Value&, Json::Value&) { e.removeMember("coord_frame"); },
         glm::ivec3(0), glm::ivec3(1), "the experiment or its coordinate frame could not be read"},
        {"a datatype that is a number",
         [](Json::Value&, Json::Value&, Json::Value& c, Json::Value&) { c["datatype"] = 16; },
         glm::ivec3(0), glm::ivec3(1), "the record of channel b gives no datatype text"},
        {"a negative level",
         [](Json::Value&, Json::Value&, Json::Value& c, Json::Value&) { c["base_resolution"] = -1; },
         glm::ivec3(0), glm::ivec3(1), "the record of channel b gives a base_resolution that is not a level"},
        {"64-bit voxels only",
         [](Json::Value&, Json::Value&, Json::Value& c, Json::Value&) { c["datatype"] = "uint64"; },
         glm::ivec3(0), glm::ivec3(1), "UINT64 data is not supported."},
        {"voxels of another type",
         [](Json::Value&, Json::Value&, Json::Value& c, Json::Value&) { c["datatype"] = "float32"; },
         glm::ivec3(0), glm::ivec3(1), "the channel b holds float32 voxels (uint8, uint16 and uint32 are read)"},
        {"a coordinate frame named by a number",
         [](Json::Value& e, Json::Value&, Json::Value&, Json::Value&) { e["coord_frame"] = 7; }, glm::ivec3(0),
         glm::ivec3(1), "the experiment names its coordinate frame with a coord_frame that is not text"},
        {"a channel list with an object among its names",
         [](Json::Value&, Json::Value&, Json::Value&, Json::Value& l) { l["channels"].append(Json::objectValue); },
         glm::ivec3(0), glm::ivec3(1), "the channel list holds 1 entries that are not names"},
        {"a channel list that is no list",
         [](Json::Value&, Json::Value&, Json::Value&, Json::Value& l) { l["channels"] = "b"; }, glm::ivec3(0),
         glm::ivec3(1), "the experiment has no channels"},
        {"a region beyond the frame",
         [](Json::Value&, Json::Value&, Json::Value&, Json::Value&) {}, glm::ivec3(30, 0, 0),
         glm::ivec3(10, 5, 5), "Invalid dimensions.: the region from (30, 0, 0) of (10, 5, 5) voxels passes the "
                               "coordinate frame's (37, 29, 11)"},
    };
    for (const Case& c : cases)
    {
        Json::Value e = experiment, f = frame, ch = channel, l = list;
        c.change(e, f, ch, l);
        Json::FastWriter writer;
        const std::string root = "/v1/collection/lab/experiment/exp/";
        Json::Value routes(Json::arrayValue);
        routes.append(OnlineTest::JsonRoute("GET", root, 200, writer.write(e)));
        routes.append(OnlineTest::JsonRoute("GET", "/v1/coord/f/", 200, writer.write(f)));
        routes.append(OnlineTest::JsonRoute("GET", root + "channel/", 200, writer.write(l)));
        routes.append(OnlineTest::JsonRoute("GET", root + "channel/b", 200, writer.write(ch)));
        routes.append(OnlineTest::Route("GET", "/v1/cutout/*", 404, "none"));
        OnlineTest::Service service;
        ASSERT_TRUE(service.Start(routes)) << c.what;
        BossDBReader::SetBossDBUrl(service.Url() + "/v1");
        TestUtil::LogCapture log;
        BossDBReader reader;
        reader.OpenExperiment("lab", "exp", "b", c.offset, c.size);
        const Raster block = reader.ReadBlock(glm::ivec3(0), glm::ivec3(1), 0);
        EXPECT_FALSE(log.Contains("foundation/voxels/bossdbreader(")) << c.what << ": an assertion\n" << log.Text();
        size_t cutouts = 0;
        for (const OnlineTest::Received& r : service.Requests())
            cutouts += r.path.rfind("/v1/cutout/", 0) == 0;
        if (c.reason.empty())
        {
            EXPECT_EQ(reader.GetRefusal(), "") << c.what;
            EXPECT_EQ(cutouts, 1u) << c.what;
            continue;
        }
        EXPECT_EQ(reader.GetRefusal().rfind(c.reason, 0), 0u) << c.what << ": " << reader.GetRefusal();
        EXPECT_FALSE(block.Valid()) << c.what;
        EXPECT_EQ(cutouts, 0u) << c.what;
        EXPECT_TRUE(log.Contains("BossDB: lab/exp/b is refused: " + c.reason)) << log.Text();
        EXPECT_TRUE(log.Contains("BossDB: no block is read from lab/exp/b: " + c.reason)) << log.Text();
    }
    // A negative frame number is not read either.
    BossDBReader::SetBossDBUrl(m_server.Url() + "/v1");
    BossDBReader reader;
    reader.OpenExperiment("lab one", "exp", "b", glm::ivec3(0), glm::ivec3(8, 8, 2));
    TestUtil::LogCapture log;
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2), -1).Valid());
    EXPECT_TRUE(log.Contains("BossDB: frame -1 is not one to read.")) << log.Text();
    EXPECT_TRUE(Cutouts().empty());
}
