#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/dvidfixture.h"
#include "foundation/voxels/dvidgrabber.h"
#include "foundation/voxels/lowtis/sliceservice.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using DvidFixture::Voxel;

const char* const kNode = "abc123";
const char* const kName = "grey image";

class DVIDTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = m_dir / "requests.log";
        ASSERT_TRUE(m_server.Start(DvidFixture::kScript, {m_log.string()}));
        if (s_volume.empty())
            s_volume = DvidFixture::Volume();
        ASSERT_EQ(s_volume.size(), size_t(150 * 70 * 40));
    }

    lowtis::SliceServiceConfig Config(const std::string& server) const
    {
        lowtis::SliceServiceConfig config;
        config.dvidServer = server;
        config.uuid = kNode;
        config.dataName = kName;
        return config;
    }

    // Requests of blocks, in order.
    std::vector<std::string> BlockRequests() const
    {
        std::vector<std::string> blocks;
        for (const std::string& line : DvidFixture::LogLines(m_log))
            if (line.find("/raw/") != std::string::npos)
                blocks.push_back(line.substr(0, line.find('?')));
        return blocks;
    }

    static std::vector<uint8_t> s_volume;
    TestUtil::TempDir m_dir;
    std::filesystem::path m_log;
    TestUtil::FakeServer m_server;
};

std::vector<uint8_t> DVIDTest::s_volume;

bool Same(const DVIDGrabber::SlicePlane& plane, float x, float y, float z)
{
    return plane.center[0] == x && plane.center[1] == y && plane.center[2] == z;
}
} // namespace

TEST(DVIDGrabberBuffer, PaddedToWholeWords)
{
    const struct
    {
        int width, height;
        size_t bytes;
    } cases[] = {{5, 3, 16}, {4, 4, 16}, {1, 1, 4}, {7, 1, 8}, {0, 3, 0}, {3, -1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(DVIDGrabber::FetchBufferSize(c.width, c.height), c.bytes) << c.width << " x " << c.height;
}

// Planes of the client against the served volume: axis-aligned across block edges, with the
// image axes along other volume axes, with zoom, and partly outside the volume.
TEST_F(DVIDTest, PlanesEqualTheServedVolume)
{
    lowtis::SliceService service(Config(m_server.Url()));
    struct Case
    {
        int width, height;
        std::vector<int> center;
        std::vector<double> dim1, dim2;
        int zoom;
        // The volume coordinates of pixel (c, r), worked out by hand from the plane.
        std::function<std::array<int, 3>(int c, int r)> at;
    };
    const Case cases[] = {
        // top-left (70 - 3, 64 - 2, 20) = (67, 62, 20): rows cross the y block edge at 64
        {7, 5, {70, 64, 20}, {1, 0, 0}, {0, 1, 0}, 0, [](int c, int r) { return std::array<int, 3>{67 + c, 62 + r, 20}; }},
        // x of the image along z, y along x; top-left (64 - 1, 10, 30 - 2) = (63, 10, 28)
        {5, 3, {64, 10, 30}, {0, 0, 1}, {1, 0, 0}, 0, [](int c, int r) { return std::array<int, 3>{63 + r, 10, 28 + c}; }},
        // directions not of unit length are normalised; y reversed: top-left (5, 20 + 2, 3 - 1)
        {3, 5, {5, 20, 3}, {0, 0, 2}, {0, -3, 0}, 0, [](int c, int r) { return std::array<int, 3>{5, 22 - r, 2 + c}; }},
        // zoom 1: 8 x 6 voxels covered, every second one; top-left (100 - 4, 30 - 3, 9)
        {4, 3, {100, 30, 9}, {1, 0, 0}, {0, 1, 0}, 1, [](int c, int r) { return std::array<int, 3>{96 + 2 * c, 27 + 2 * r, 9}; }},
        // over the volume's corner: outside is 0; top-left (148 - 3, 1 - 1, 0) = (145, 0, 0)
        {6, 3, {148, 1, 0}, {1, 0, 0}, {0, 1, 0}, 0, [](int c, int r) { return std::array<int, 3>{145 + c, r, 0}; }},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        std::vector<uint8_t> buffer(size_t(c.width * c.height), 0xAB);
        ASSERT_TRUE(service.RetrievePlane(c.width, c.height, c.center, c.dim1, c.dim2, buffer.data(), c.zoom, false))
            << "case " << index;
        for (int r = 0; r < c.height; ++r)
            for (int col = 0; col < c.width; ++col)
            {
                const std::array<int, 3> p = c.at(col, r);
                ASSERT_EQ(int(buffer[size_t(r * c.width + col)]), int(Voxel(s_volume, p[0], p[1], p[2])))
                    << "case " << index << " pixel " << col << ", " << r;
            }
        ++index;
    }
    // Blocks are read once: asking again reads nothing new.
    const size_t requests = DvidFixture::LogLines(m_log).size();
    std::vector<uint8_t> buffer(35);
    ASSERT_TRUE(service.RetrievePlane(7, 5, {70, 64, 20}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    EXPECT_EQ(DvidFixture::LogLines(m_log).size(), requests);
    // The user and the application travel in the query; names are percent-encoded.
    const std::vector<std::string> lines = DvidFixture::LogLines(m_log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "/api/node/abc123/grey%20image/info?u=anonymous&app=lowtis");
    // Blocks are fetched several at a time, so their requests come in any order.
    const std::vector<std::string> blocks = BlockRequests();
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), "/api/node/abc123/grey%20image/raw/0_1_2/64_64_64/64_0_0"),
              blocks.end());
}

TEST_F(DVIDTest, RefusedPlanesAndServers)
{
    std::vector<uint8_t> buffer(16, 0xAB);
    {
        lowtis::SliceService service(Config(m_server.Url()));
        // Directions that are not perpendicular, vectors of the wrong length.
        EXPECT_FALSE(service.RetrievePlane(4, 4, {5, 5, 5}, {1, 0, 0}, {0.1, 1, 0}, buffer.data(), 0, false));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 16);
        EXPECT_FALSE(service.RetrievePlane(4, 4, {5, 5}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
        EXPECT_FALSE(service.RetrievePlane(4, 4, {5, 5, 5}, {0, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
        EXPECT_TRUE(DvidFixture::LogLines(m_log).empty());
    }
    const std::string closed = "http://127.0.0.1:" + std::to_string(TestUtil::ClosedPort());
    const std::string addresses[] = {"ftp://127.0.0.1/", "127.0.0.1:8000", "file:///etc/passwd", closed};
    for (const std::string& address : addresses)
    {
        lowtis::SliceService service(Config(address));
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        EXPECT_FALSE(service.RetrievePlane(4, 4, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false)) << address;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 16) << address;
        // The failure is kept: no second attempt.
        EXPECT_FALSE(service.RetrievePlane(4, 4, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false)) << address;
    }
    // An unknown node, and an instance that is not of one-byte voxels.
    lowtis::SliceServiceConfig config = Config(m_server.Url());
    config.uuid = "other";
    EXPECT_FALSE(lowtis::SliceService(config).RetrievePlane(4, 4, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    TestUtil::TempDir labels;
    TestUtil::FakeServer labelServer;
    ASSERT_TRUE(labelServer.Start(DvidFixture::kScript, {(labels / "log").string(), "labelarray"}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lowtis::SliceService(Config(labelServer.Url()))
                     .RetrievePlane(4, 4, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("DVID Error: "), std::string::npos);
    EXPECT_EQ(DvidFixture::LogLines(labels / "log").size(), 1u); // the description only
}

TEST_F(DVIDTest, ConfigurationFromTheProject)
{
    {
        // No key: unconfigured, requests ignored.
        TestUtil::TempDir dir;
        std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
        grabber->InjectDB(DvidFixture::Store(dir, "", "", ""));
        EXPECT_FALSE(grabber->IsConfigured());
        EXPECT_EQ(grabber->GetSliceService(), nullptr);
    }
    {
        // Only the node: configured, with a client.
        TestUtil::TempDir dir;
        std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
        grabber->InjectDB(DvidFixture::Store(dir, "", "abc123", ""));
        EXPECT_TRUE(grabber->IsConfigured());
        ASSERT_NE(grabber->GetSliceService(), nullptr);
        EXPECT_EQ(grabber->GetSliceService()->GetConfig().uuid, "abc123");
    }
    TestUtil::TempDir dir;
    std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
    grabber->InjectDB(DvidFixture::Store(dir, m_server.Url(), kNode, kName));
    ASSERT_TRUE(grabber->IsConfigured());
    const lowtis::SliceServiceConfig& config = grabber->GetSliceService()->GetConfig();
    EXPECT_EQ(config.tileExpirySeconds, 0);
    EXPECT_EQ(config.cacheSizeMB, 1000);
    EXPECT_EQ(config.secondCacheSizeMB, 1000);
    EXPECT_FALSE(config.firstFlag);
    EXPECT_EQ(config.userName, "anonymous");
    EXPECT_EQ(config.bytesPerPixel, 1);
    EXPECT_EQ(config.firstInteger, 0);
    EXPECT_EQ(config.secondInteger, 0);
    EXPECT_FALSE(config.secondFlag);
    EXPECT_EQ(config.dvidServer, m_server.Url());
    EXPECT_EQ(config.uuid, kNode);
    EXPECT_EQ(config.dataName, kName);
    EXPECT_TRUE(config.finalFlag);
    // Opening the project does not reach the server.
    EXPECT_TRUE(DvidFixture::LogLines(m_log).empty());
    // A plane of width 0 queues nothing.
    DVIDGrabber::SlicePlane none{};
    none.height = 4;
    grabber->SetSlicePlane(none);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    grabber->Update(0.0f);
    EXPECT_TRUE(DvidFixture::LogLines(m_log).empty());
}

TEST_F(DVIDTest, MovesAndTheLatestRequestWins)
{
    std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
    grabber->InjectDB(DvidFixture::Store(m_dir, m_server.Url(), kNode, kName));
    auto update = [&] { grabber->Update(0.016f); };

    DVIDGrabber::SlicePlane plane{{10.0f, 10.0f, 10.0f}, {0.0f, 0.0f, 1.0f}, 4, 2, {1, 0, 0}, {0, 1, 0}};
    grabber->SetSlicePlane(plane);
    EXPECT_TRUE(Same(grabber->GetPlane(), 0, 0, 0)); // changed only when applied
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return grabber->GetPlane().width == 4; }, update));
    EXPECT_TRUE(Same(grabber->GetPlane(), 10, 10, 10));
    EXPECT_EQ(grabber->GetSliceNormal(), glm::vec3(0, 0, 1));

    // MoveSlice(3) steps from the applied plane along its normal.
    grabber->MoveSlice(3);
    EXPECT_TRUE(Same(grabber->GetPlane(), 10, 10, 10));
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return Same(grabber->GetPlane(), 10, 10, 13); }, update));

    // While a fetch waits at the server, two more requests leave only the second queued. The
    // three planes lie in different block layers (z 0, 64 and 128 .. 191).
    ASSERT_TRUE(DvidFixture::Control(m_server, "/__hold"));
    const size_t before = BlockRequests().size();
    DVIDGrabber::SlicePlane a = plane, b = plane, c = plane;
    a.center[2] = 100.0f;
    b.center[2] = 140.0f;
    c.center[2] = 20.0f;
    c.center[0] = 70.0f;
    grabber->SetSlicePlane(a);
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return BlockRequests().size() > before; }, [] {}));
    grabber->SetSlicePlane(b);
    grabber->SetSlicePlane(c);
    ASSERT_TRUE(DvidFixture::Control(m_server, "/__release"));
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return Same(grabber->GetPlane(), 70, 10, 20); }, update));
    const std::vector<std::string> blocks = BlockRequests();
    const std::vector<std::string> expected = {
        "/api/node/abc123/grey%20image/raw/0_1_2/64_64_64/0_0_64",   // a
        "/api/node/abc123/grey%20image/raw/0_1_2/64_64_64/64_0_0"};  // c (x 68 .. 71)
    EXPECT_EQ(std::vector<std::string>(blocks.begin() + long(before), blocks.end()), expected);

    // The centre is truncated toward zero: (63.9, -0.5, 130.5) is sent as (63, 0, 130), the
    // voxel of a 1 x 1 plane, in block (0, 0, 2); rounding would ask for x 64 or y -1.
    const size_t sent = BlockRequests().size();
    DVIDGrabber::SlicePlane odd{{63.9f, -0.5f, 130.5f}, {0, 0, 1}, 1, 1, {1, 0, 0}, {0, 1, 0}};
    grabber->SetSlicePlane(odd);
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return grabber->GetPlane().width == 1; }, update));
    const std::vector<std::string> after = BlockRequests();
    EXPECT_EQ(std::vector<std::string>(after.begin() + long(sent), after.end()),
              std::vector<std::string>{"/api/node/abc123/grey%20image/raw/0_1_2/64_64_64/0_0_128"});
}

// A description nested 1,100 deep, or one whose MaxDownresLevel is 2^62, is refused with its
// address and reason (it once threw out of the plane request); a later plane asks again, at most
// once per dvidRetrySeconds, and reads the volume once the server describes it soundly.
TEST_F(DVIDTest, RefusedDescriptionsNameTheirAddressAndAreAskedAgain)
{
    m_server.Stop();
    ASSERT_TRUE(m_server.Start(DvidFixture::kScript, {m_log.string(), "uint8blk", "deep"}));
    const std::string info = m_server.Url() + "/api/node/abc123/grey%20image/info?u=anonymous&app=lowtis";
    lowtis::SliceService service(Config(m_server.Url()));
    std::vector<uint8_t> buffer(35, 0xAB);
    {
        TestUtil::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(service.RetrievePlane(7, 5, {70, 64, 20}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("DVID Error: the description of the data instance at " + info + " is refused: it is not JSON"),
                  std::string::npos)
            << out;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), 35);
    }
    // Within the retry interval the server is not asked again.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(service.RetrievePlane(7, 5, {70, 64, 20}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(DvidFixture::LogLines(m_log).size(), 1u);
    ASSERT_TRUE(DvidFixture::Control(m_server, "/__info_ok"));
    ConfigManager::SetIntVariable("dvidRetrySeconds", 0);
    ASSERT_TRUE(service.RetrievePlane(7, 5, {70, 64, 20}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            ASSERT_EQ(buffer[size_t(r * 7 + c)], Voxel(s_volume, 67 + c, 62 + r, 20)) << c << ", " << r;
    ConfigManager::ResetVariable("dvidRetrySeconds");

    TestUtil::TempDir labels;
    TestUtil::FakeServer labelServer;
    ASSERT_TRUE(labelServer.Start(DvidFixture::kScript, {(labels / "log").string(), "labelarray", "huge"}));
    lowtis::SliceServiceConfig config = Config(labelServer.Url());
    config.bytesPerPixel = 8;
    lowtis::SliceService wide(config);
    std::vector<uint8_t> wideBuffer(8 * 4);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(wide.RetrievePlane(2, 2, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, wideBuffer.data(), 0, false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is refused: its Extended MaxDownresLevel 4611686018427387904 is not a level of 0 to 30"),
              std::string::npos)
        << out;

    // The description alone, as the reader takes it.
    lowtis::InstanceDescription description;
    std::string reason;
    EXPECT_TRUE(lowtis::SliceService::ReadDescription(
        R"({"Base": {"TypeName": "labelarray", "Compression": "LZ4"}, "Extended": {"MaxDownresLevel": 7}})", description,
        &reason));
    EXPECT_EQ(description.maxDownresLevel, 7);
    for (const char* body : {"", "[]", R"({"Base": 1})", R"({"Base": {"TypeName": 3}})",
                             R"({"Base": {"TypeName": "uint8blk", "Compression": []}})",
                             R"({"Base": {"TypeName": "labelarray"}, "Extended": {"MaxDownresLevel": -1}})",
                             R"({"Base": {"TypeName": "labelarray"}, "Extended": {"MaxDownresLevel": 2.5}})",
                             R"({"Base": {"TypeName": "labelarray"}, "Extended": {"MaxDownresLevel": {}}})"})
        EXPECT_FALSE(lowtis::SliceService::ReadDescription(body, description, &reason)) << body;
}

// A plane has a time of its own: with every block held back by the server, a 256 x 256 plane
// ends after dvidPlaneSeconds (once each of 16 blocks waited 20 s, one after another), having
// asked for dvidParallelFetches blocks at once; once the server answers, the next plane is whole.
TEST_F(DVIDTest, PlanesEndWithinTheirTimeAndFetchBlocksTogether)
{
    ConfigManager::SetIntVariable("dvidPlaneSeconds", 2);
    ConfigManager::SetIntVariable("dvidParallelFetches", 4);
    auto service = std::make_shared<lowtis::SliceService>(Config(m_server.Url()));
    std::vector<uint8_t> buffer(256 * 256);
    ASSERT_TRUE(service->RetrievePlane(1, 1, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    const size_t before = BlockRequests().size();
    ASSERT_TRUE(DvidFixture::Control(m_server, "/__hold"));
    std::atomic<bool> done{false};
    std::atomic<bool> whole{true};
    TestUtil::LogCapture log;
    std::thread plane([&] {
        // The plane's blocks: x 64 to 319 and y 32 to 287 cover 4 x 5 blocks, all but 3 x 2 of
        // them outside the volume (the server sends zeros for those).
        whole = service->RetrievePlane(256, 256, {192, 160, 10}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false);
        done = true;
    });
    const bool ended = DvidFixture::WaitFor([&] { return done.load(); }, [] {}, 30);
    ASSERT_TRUE(DvidFixture::Control(m_server, "/__release"));
    plane.join();
    EXPECT_TRUE(ended) << "the plane passed its time by far";
    EXPECT_FALSE(whole.load());
    EXPECT_EQ(BlockRequests().size() - before, 4u) << "blocks asked for together, none after the time";
    EXPECT_TRUE(log.Contains("DVID: a plane of 256 x 256 pixels was not complete within 2 s")) << log.Text();
    ConfigManager::ResetVariable("dvidPlaneSeconds");
    ASSERT_TRUE(service->RetrievePlane(256, 256, {192, 160, 10}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
    for (int r = 0; r < 256; r += 5)
        for (int c = 0; c < 256; c += 3)
            ASSERT_EQ(buffer[size_t(r * 256 + c)], Voxel(s_volume, 64 + c, 32 + r, 10)) << c << ", " << r;
    ConfigManager::ResetVariable("dvidParallelFetches");
}

// The first cache keeps blocks compressed (a block of zeros outside the volume takes a few
// hundred bytes of its 256 KiB), the second the newest blocks decompressed within its size (none
// when 0); both serve a plane again without a request.
TEST_F(DVIDTest, TheSecondCacheKeepsDecompressedBlocks)
{
    for (int second : {1, 0})
    {
        lowtis::SliceServiceConfig config = Config(m_server.Url());
        config.secondCacheSizeMB = second;
        lowtis::SliceService service(config);
        std::vector<uint8_t> buffer(150 * 70);
        ASSERT_TRUE(service.RetrievePlane(1, 1, {10, 10, 200}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
        EXPECT_GT(service.GetCachedBytes(), 0u);
        EXPECT_LT(service.GetCachedBytes(), 4096u) << "a block of zeros, compressed";
        // 150 x 70 from (0, 0) at z 20: 3 x 2 blocks of random voxels.
        const size_t before = BlockRequests().size();
        for (int pass = 0; pass < 2; ++pass)
        {
            ASSERT_TRUE(service.RetrievePlane(150, 70, {75, 35, 20}, {1, 0, 0}, {0, 1, 0}, buffer.data(), 0, false));
            for (int r = 0; r < 70; ++r)
                for (int c = 0; c < 150; ++c)
                    ASSERT_EQ(buffer[size_t(r * 150 + c)], Voxel(s_volume, c, r, 20)) << second << " " << c << ", " << r;
        }
        EXPECT_EQ(BlockRequests().size() - before, 6u) << "each block read once";
        if (second)
        {
            EXPECT_GT(service.GetSecondCachedBytes(), 0u);
            EXPECT_LE(service.GetSecondCachedBytes(), uint64_t(1) << 20);
        }
        else
            EXPECT_EQ(service.GetSecondCachedBytes(), 0u);
    }
}
