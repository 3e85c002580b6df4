/*
 * Checks the room broker client against a local HTTP service that answers from a table of prepared
 * routes and records the requests it receives. The fixture tests call the relay, compare the
 * parsed results and then look at the recorded requests, two of them by position, so adding,
 * removing or moving a relay call shifts the indices and the expected count. The setting
 * roomBrokerURL is the shared state that leads the relay to the service, and it is set after the
 * service has started and its address is known. The last test stands outside the fixture and runs
 * its own queue and service over large generated lists.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "multiplayer/serversecretaryrelay.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"

using OnlineTest::JsonRoute;
using OnlineTest::Route;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The SHA-256 of the 84 state processors' names followed by "6", worked out from the names.
const char* kProcessorHash = "8963c43f3f8c2a09b69a95d7146de56bb4acb740b0b8094bf3b21f93f8eadbd2";

class ServerSecretaryRelayTest : public ::testing::Test
{
protected:
    // A service that does not start ends SetUp through the fatal assertion; googletest then skips
    // the test body but still runs TearDown.
    void SetUp() override
    {
        URLRequestQueue::GetInstance()->Start(2, URLConnectionOptions());
        Json::Value routes(Json::arrayValue);
        // The second entry has a two-part address and a member "extra" that holds an object. It
        // must still be listed, so neither may cause the entry to be dropped.
        routes.append(JsonRoute("POST", "/serverApp/prepareAndSendRooms/", 200,
                                R"([{"instance_id":"i-1","public_ip":"192.168.1.20","region":"eu","usercount":3,"proc_hash":"h1"},
                                    {"instance_id":"i-2","public_ip":"10.1","region":"us","usercount":0,"proc_hash":"h2","extra":{}}])"));
        routes.append(JsonRoute("POST", "/serverApp/findPrivateInstance/abc123/", 200,
                                R"({"instance_id":"room","public_ip":"127.0.0.1","region":"local","usercount":1,"proc_hash":"p"})"));
        // Wrong JSON types throughout: an object for the name, a number for the address, a text
        // for the count. The region and the hash are absent.
        routes.append(JsonRoute("POST", "/serverApp/findPrivateInstance/typed/", 200,
                                R"({"instance_id":{"a":1},"public_ip":7,"usercount":"many"})"));
        // The 5 is no text, so the reader of this list has to cope with a member that cannot be an
        // access code.
        routes.append(JsonRoute("GET", "/serverApp/getAccessCodes/", 200, R"(["aaaaaa","bbbbbb",5])"));
        // A trailing * stands for the rest of the path over several segments: this route answers
        // both /-1/ and /key%2F1/, and the schedule route below takes nine segments.
        routes.append(JsonRoute("POST", "/serverApp/getScheduledRoomsForKey/*", 200,
                                R"([{"year":2027,"month":3,"day":4,"hour":5,"minute":6,"accessCode":"q1w2e3"}])"));
        routes.append(Route("POST", "/serverApp/schedulePrivateInstance/*", 200, "ok"));
        routes.append(Route("POST", "/serverApp/cancelScheduledRoom/abc123/", 200, "ok"));
        // The next three routes differ from each other in one respect at a time: "lower" has the
        // right status but the wrong case, and "error" has the right body but status 500.
        routes.append(Route("GET", "/serverApp/checkValidRoomHash/good/", 200, "True"));
        routes.append(Route("GET", "/serverApp/checkValidRoomHash/lower/", 200, "true"));
        routes.append(Route("GET", "/serverApp/checkValidRoomHash/error/", 500, "True"));
        ASSERT_TRUE(m_broker.Start(routes));
        // The address is set with a trailing slash, yet the recorded paths are expected to begin
        // with a single one.
        ConfigManager::SetStringVariable("roomBrokerURL", m_broker.Url() + "/");
    }
    void TearDown() override
    {
        ConfigManager::SetStringVariable("roomBrokerURL", "");
        URLRequestQueue::GetInstance()->Stop();
    }

    // As a member it is destroyed after TearDown has returned, so the queue is stopped while the
    // service still exists.
    OnlineTest::Service m_broker;
};
} // namespace

// Server lists and private rooms: requests (method, path, body) and the fields read from the
// replies; a failed lookup names the room "DNE"; members of unexpected types read as empty.
TEST_F(ServerSecretaryRelayTest, ServersAndRooms)
{
    const std::vector<ServerInfo> servers = ServerSecretaryRelay::GetServerInfos();
    ASSERT_EQ(servers.size(), 2u);
    // The first part of the address is the highest byte: 192, 168, 1, 20 are C0, A8, 01, 14.
    EXPECT_EQ(servers[0].address, 0xC0A80114u);
    EXPECT_EQ(servers[0].name, "i-1");
    EXPECT_EQ(servers[0].region, "eu");
    EXPECT_EQ(servers[0].procHash, "h1");
    EXPECT_EQ(servers[0].userCount, 3);
    // The reply carries neither an access code nor a ping time, so these two must come out at
    // their defaults instead of being left unset.
    EXPECT_EQ(servers[0].accessCode, "");
    EXPECT_EQ(servers[0].pingTime, 0.0);
    // Missing parts take the value of the last one read: the parts 10 and 1 give the bytes 0A 01
    // 01 01.
    EXPECT_EQ(servers[1].address, 0x0A010101u);

    const ServerInfo room = ServerSecretaryRelay::FindPrivateRoom("abc123");
    EXPECT_EQ(room.name, "room");
    EXPECT_EQ(room.address, 0x7F000001u);
    // No route exists for this code, so the lookup fails; the failure shows in the name, as the
    // call returns a ServerInfo either way.
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("zzzzzz").name, "DNE");
    const ServerInfo typed = ServerSecretaryRelay::FindPrivateRoom("typed");
    EXPECT_EQ(typed.name, "");
    EXPECT_EQ(typed.address, 0u);
    EXPECT_EQ(typed.userCount, 0);
    // These two codes need escaping. They fail for lack of a route, but the requests are still
    // sent, and their paths are checked below as requests 4 and 5.
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("../a b").name, "DNE");
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("..").name, "DNE");

    ServerSecretaryRelay relay;
    // No license id has been set on this relay yet, so the key in the path is -1 (request 6).
    const std::vector<PrivateRoomInfo> rooms = relay.GetPrivateRooms();
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_EQ(rooms[0].year, 2027);
    EXPECT_EQ(rooms[0].minute, 6);
    EXPECT_EQ(rooms[0].accessCode, "q1w2e3");
    PrivateRoomInfo schedule;
    schedule.year = 2027;
    schedule.month = 3;
    schedule.day = 4;
    schedule.hour = 5;
    schedule.minute = 6;
    // The path below carries 90 for this value, so the duration is rounded up; rounding to the
    // nearest whole number would give 89.
    schedule.duration = 89.2;
    schedule.accessCode = "abc123";
    EXPECT_TRUE(relay.SchedulePrivateInstance(schedule));
    // The slash inside the id must not open a new path segment: request 8 carries it as %2F.
    relay.SetLicenseID("key/1");
    EXPECT_TRUE(relay.GetPrivateRooms().size() == 1);
    EXPECT_TRUE(ServerSecretaryRelay::DeleteScheduledRoom("abc123"));
    EXPECT_FALSE(ServerSecretaryRelay::DeleteScheduledRoom("other1"));

    const std::vector<OnlineTest::Received> seen = m_broker.Requests();
    // One request for each relay call above, the failed lookups included: six for servers and
    // rooms, then list, schedule, list and two cancellations.
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/serverApp/prepareAndSendRooms/");
    // The body is compared as exact text, so spacing, the member name and the closing line break
    // all count.
    EXPECT_EQ(seen[0].body, std::string("{\"Processor hash\":\"") + kProcessorHash + "\"}\n");
    EXPECT_EQ(seen[1].path, "/serverApp/findPrivateInstance/abc123/");
    EXPECT_EQ(seen[1].body, "");
    // The dots stay as they are here because the segment holds more than dots. In the next path
    // the segment is ".." alone, which URL handling could resolve as "one level up", so its dots
    // are escaped too.
    EXPECT_EQ(seen[4].path, "/serverApp/findPrivateInstance/..%2Fa%20b/");
    EXPECT_EQ(seen[5].path, "/serverApp/findPrivateInstance/%2E%2E/");
    EXPECT_EQ(seen[6].path, "/serverApp/getScheduledRoomsForKey/-1/");
    EXPECT_EQ(seen[7].method, "POST");
    EXPECT_EQ(seen[7].path, std::string("/serverApp/schedulePrivateInstance/2027/3/4/5/6/abc123/-1/90/") + kProcessorHash + "/");
    EXPECT_EQ(seen[8].path, "/serverApp/getScheduledRoomsForKey/key%2F1/");
    EXPECT_EQ(seen[9].path, "/serverApp/cancelScheduledRoom/abc123/");
    EXPECT_EQ(seen[10].path, "/serverApp/cancelScheduledRoom/other1/");
}

// Room hashes: only status 200 with the body "True" is valid. Access codes: six characters of
// the alphabet, never one the broker lists, different from call to call.
TEST_F(ServerSecretaryRelayTest, HashesAndAccessCodes)
{
    EXPECT_TRUE(ServerSecretaryRelay::checkValidRoomHash("good"));
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("lower"));
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("error"));
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("unknown"));

    ServerSecretaryRelay relay;
    std::set<std::string> codes;
    for (int i = 0; i < 20; ++i)
    {
        const std::string code = relay.GetAccessCode();
        ASSERT_EQ(code.size(), 6u);
        EXPECT_EQ(code.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << code;
        EXPECT_NE(code, "aaaaaa");
        EXPECT_NE(code, "bbbbbb");
        codes.insert(code);
    }
    // Six characters out of 36 give about 2.2 billion codes, so 20 draws practically never repeat;
    // one repetition is still tolerated.
    EXPECT_GE(codes.size(), 19u);
    const std::vector<OnlineTest::Received> seen = m_broker.Requests();
    // Four hash checks and 20 access codes: the list of codes in use is fetched again for each new
    // code. Request 4 is therefore the first of those fetches.
    ASSERT_EQ(seen.size(), 24u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/serverApp/checkValidRoomHash/good/");
    EXPECT_EQ(seen[4].method, "GET");
    EXPECT_EQ(seen[4].path, "/serverApp/getAccessCodes/");
}

// Without a broker address nothing is sent and every call fails visibly.
TEST_F(ServerSecretaryRelayTest, NoAddressNoRequest)
{
    // The service from SetUp keeps running, so a call that still used the earlier address would
    // show up in its recorded requests.
    ConfigManager::SetStringVariable("roomBrokerURL", "");
    TestUtil::LogCapture log;
    EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
    EXPECT_EQ(ServerSecretaryRelay::FindPrivateRoom("abc123").name, "DNE");
    EXPECT_FALSE(ServerSecretaryRelay::checkValidRoomHash("good"));
    ServerSecretaryRelay relay;
    // A code is still produced without the broker's list; here the failure shows in the log and
    // not in the result.
    EXPECT_EQ(relay.GetAccessCode().size(), 6u);
    EXPECT_TRUE(log.Contains("The room broker address (setting roomBrokerURL) is not set")) << log.Text();
    EXPECT_TRUE(m_broker.Requests().empty());
}

// A broker's list is bounded twice: a reply longer than roomBrokerMaxReplyKB fails before it is
// parsed (a 45 MB list of 3 million rooms once took 2.3 GB), and of a list within it at most
// roomBrokerMaxRooms entries are kept, with a warning. The lists are written by Python's json.
TEST(ServerSecretaryRelayBounds, RepliesAndListsAreBounded)
{
    TestUtil::TempDir dir;
    std::string out;
    // An entry takes a little over 100 bytes, so 20000 entries come to about 2 MB, above the 1 MB
    // limit set below, while 1500 come to about 160 KB and meet the room limit alone.
    ASSERT_EQ(TestUtil::RunPython("import json, sys\n"
                                  "def servers(n):\n"
                                  "    return [{'instance_id': 'i-%07d' % i, 'public_ip': '10.0.%d.%d' % (i // 256 % 256, i % 256),\n"
                                  "             'region': 'eu', 'usercount': i % 31, 'proc_hash': 'h'} for i in range(n)]\n"
                                  "open(sys.argv[1] + '/big.json', 'w').write(json.dumps(servers(20000)))\n"
                                  "open(sys.argv[1] + '/long.json', 'w').write(json.dumps(servers(1500)))\n"
                                  "print(len(open(sys.argv[1] + '/big.json').read()), len(open(sys.argv[1] + '/long.json').read()))\n",
                                  {dir.Str()}, &out),
              0)
        << out;
    Json::Value routes(Json::arrayValue);
    // The two lists are told apart by a path prefix in the broker address, so one service can
    // answer the same relay call in two ways.
    Json::Value big = JsonRoute("POST", "/big/serverApp/prepareAndSendRooms/", 200, "");
    big["bodyFile"] = (dir / "big.json").string();
    Json::Value list = JsonRoute("POST", "/long/serverApp/prepareAndSendRooms/", 200, "");
    list["bodyFile"] = (dir / "long.json").string();
    routes.append(big);
    routes.append(list);
    OnlineTest::Service broker;
    ASSERT_TRUE(broker.Start(routes));
    URLRequestQueue::GetInstance()->Start(2, URLConnectionOptions());
    // The unit is 1024 bytes: 1024 KB is the 1048576 bytes named in the expected message.
    ConfigManager::SetIntVariable("roomBrokerMaxReplyKB", 1024);
    ConfigManager::SetIntVariable("roomBrokerMaxRooms", 1000);
    {
        ConfigManager::SetStringVariable("roomBrokerURL", broker.Url() + "/big");
        TestUtil::LogCapture log;
        EXPECT_TRUE(ServerSecretaryRelay::GetServerInfos().empty());
        EXPECT_TRUE(log.Contains("is refused: the reply is longer than 1048576 bytes")) << log.Text();
    }
    ConfigManager::SetStringVariable("roomBrokerURL", broker.Url() + "/long");
    TestUtil::LogCapture log;
    const std::vector<ServerInfo> servers = ServerSecretaryRelay::GetServerInfos();
    ASSERT_EQ(servers.size(), 1000u);
    EXPECT_EQ(servers[0].name, "i-0000000");
    EXPECT_EQ(servers[999].name, "i-0000999");
    // 999 is 32 * 31 + 7, so the last kept entry has 7 users; its fields must belong to the same
    // entry as its name.
    EXPECT_EQ(servers[999].userCount, 999 % 31);
    EXPECT_TRUE(log.Contains("The room broker lists 1500 servers; the first 1000 are kept")) << log.Text();
    ConfigManager::SetStringVariable("roomBrokerURL", "");
    URLRequestQueue::GetInstance()->Stop();
}
