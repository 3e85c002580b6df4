// Shared scenes over modelled links (multiplayer/modelledsession.h): a server driven cycle by cycle
// sends through a real UDPPacketManager and sockets on 127.0.0.1 to our clients, each behind lines
// of a rate, a delay, a drop-tail buffer, jitter and duplicates of the test's choosing, on clocks
// that follow the cycles: a user behind a slow line with a deep buffer beside fast ones, servers
// restarted under their users, and states that overtake each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "multiplayer/modelledsession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/sendwindow.h"
#include "network/linkmodel.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;
using NetworkTest::LinkShape;
using SessionTest::ModelClient;
using SessionTest::ServerHost;

constexpr int kCyclesPerSecond = 50;

// A server on the host's cycles, with its random draws fixed (the join key, where streams start).
std::unique_ptr<MultiplayerServer> MakeServer(ServerHost& host, uint8_t key, int32_t firstVersion = 0)
{
    auto server = std::make_unique<MultiplayerServer>();
    server->SetClock(host.Clock());
    SessionTest::FixRandomDraws(*server, key);
    host.Serve(*server);
    server->PrepareWithoutTransports(firstVersion);
    return server;
}

// A line of that rate (bytes a cycle), buffer, delay and jitter (cycles) and duplicates (percent).
LinkShape Line(size_t bytesPerCycle, size_t bufferBytes, uint32_t delay, uint32_t jitter = 0, uint32_t duplicates = 0,
               uint32_t seed = 1)
{
    LinkShape shape;
    shape.bytesPerCycle = bytesPerCycle;
    shape.bufferBytes = bufferBytes;
    shape.delayCycles = delay;
    shape.jitterCycles = jitter;
    shape.duplicatePercent = duplicates;
    shape.seed = seed;
    return shape;
}

// The users of a session and what each has shown: every frame each user moves its head (so every
// state differs from the one before), and the versions it shows are followed.
struct Users
{
    struct Shown
    {
        int32_t version = -1; // of the state shown last
        size_t states = 0;    // the frames in which another state was shown
        size_t stepsBack = 0; // states shown that were older than the one before
        // What the frames that showed another state found in its whiteboard strokes.
        std::vector<WhiteboardStroke> strokes;
    };

    std::vector<std::unique_ptr<ModelClient>> clients;
    std::vector<Shown> shown;

    ModelClient& Add(ServerHost& host, const LinkShape& down = {}, const LinkShape& up = {})
    {
        clients.push_back(std::make_unique<ModelClient>(host, host.Clock(), down, up));
        shown.emplace_back();
        return *clients.back();
    }
    // One cycle: every user's frame (what it sent reaches the server, if there is one), the
    // server's step, the host's cycle.
    void Cycle(ServerHost& host, MultiplayerServer* server)
    {
        for (size_t i = 0; i < clients.size(); ++i)
        {
            ModelClient& user = *clients[i];
            const float x = float(host.GetCycle() % 100) * 0.01f + float(i);
            user.client.UpdateHeadTransform(glm::translate(glm::mat4(1.0f), glm::vec3(x, 1.6f, 0.0f)));
            for (const Network::Packet& packet : user.Frame())
                if (server)
                    server->HandleDatagram(packet);
            // (The echo of the user's own records changes the world state every frame; a state of
            // the server carries its version.)
            const int32_t version = user.world.GetBlockValue<int32_t>(Block::kStateVersion);
            if (version != shown[i].version)
            {
                if (version < shown[i].version)
                    ++shown[i].stepsBack;
                shown[i].version = version;
                ++shown[i].states;
                std::vector<WhiteboardStroke> strokes;
                user.world.m_items.ReadState(Item::WhiteboardStrokes, strokes);
                shown[i].strokes.insert(shown[i].strokes.end(), strokes.begin(), strokes.end());
            }
        }
        if (server)
            server->Step(0.02);
        host.Cycle();
    }
    void Run(ServerHost& host, MultiplayerServer* server, int cycles)
    {
        for (int n = 0; n < cycles; ++n)
            Cycle(host, server);
    }
    // Runs until every user is joined and shows a state, at most limit cycles.
    bool RunUntilAllShowStates(ServerHost& host, MultiplayerServer& server, int limit)
    {
        for (int n = 0; n < limit; ++n)
        {
            bool all = true;
            for (const auto& user : clients)
                all = all && user->client.GetUserId() > 0 && user->world.GetBlock() &&
                      server.GetClients()[user->key].acknowledgedVersion > 0;
            if (all)
                return true;
            Cycle(host, &server);
        }
        return false;
    }
};
} // namespace

// A user behind 256 kbit/s (640 bytes a cycle), 800 ms each way, whose router holds 1 MiB beyond
// the server's host, beside four users on fast lines, every user moving its head every frame:
// over 6 s the slow user is shown at least 5 new states a second (its view never freezes), and
// each fast user a new state in nearly every cycle (as alone). The room's voices alone would be
// some 17 KB a cycle to each user (six records of 2,720 bytes, 26 times what the slow line
// carries): the server's host never holds them back (the narrow line lies beyond it), so only what
// the user acknowledges can; what is on the way to it stays about its window.
TEST(MultiplayerSession, AUserBehindASlowDeepBufferedLineKeepsGettingStates)
{
    ConfigManager::ResetConfig();
    ServerHost host(0);
    std::unique_ptr<MultiplayerServer> server = MakeServer(host, 1);
    Users users;
    for (int i = 0; i < 4; ++i)
        users.Add(host, Line(0, 0, 1), Line(0, 0, 1));
    const ModelClient& slow = users.Add(host, Line(640, size_t(1) << 20, 40), Line(0, 0, 40));
    ASSERT_TRUE(users.RunUntilAllShowStates(host, *server, 10 * kCyclesPerSecond));
    users.Run(host, server.get(), kCyclesPerSecond);

    std::vector<size_t> before;
    for (const auto& shown : users.shown)
        before.push_back(shown.states);
    constexpr int kSeconds = 6;
    users.Run(host, server.get(), kSeconds * kCyclesPerSecond);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GE(users.shown[i].states - before[i], size_t(kSeconds * kCyclesPerSecond * 95 / 100))
            << "fast user " << i;
    EXPECT_GE(users.shown[4].states - before[4], size_t(5 * kSeconds))
        << "states shown to the slow user in " << kSeconds << " s";
    const MultiplayerServer::ClientRecord record = server->GetClients()[slow.key];
    EXPECT_LE(record.window.GetInFlight(), record.window.GetWindow() + 16 * kMaxDatagramSize);
    EXPECT_EQ(host.DroppedAtTheHost(), 0u);
    for (const auto& shown : users.shown)
        EXPECT_EQ(shown.stepsBack, 0u);
}

namespace
{
// The scene's fields that the test's users set on the first server, as each user shows them.
std::pair<int, int32_t> ChairsAndSkybox(const ModelClient& user)
{
    return {int(user.world.GetBlockValue<uint8_t>(Block::kChairCount)), user.world.GetBlockValue<int32_t>(Block::kSkyboxID)};
}
} // namespace

// A server that has run for 2.5 s (its versions near 125) is killed while its three users, 40 ms
// away each way, have set the chair count to 7 and the skybox to 5; a second later a new server
// starts (its versions from 0, its scene at its defaults: no chairs, skybox -1). The users, who
// stayed, join it by themselves, and each shows the new server's scene within 3 s of its start,
// and still does 5 s later; a user who joins afresh shows the same. (Each rejoined user's first
// states of the new server are whole; the deltas that follow name bases of the new server's
// numbers, which the old server's states had too.)
TEST(MultiplayerSession, UsersWhoStayThroughARestartShowTheNewServersScene)
{
    ConfigManager::ResetConfig();
    ServerHost host(0);
    std::unique_ptr<MultiplayerServer> server = MakeServer(host, 1);
    Users users;
    for (int i = 0; i < 3; ++i)
        users.Add(host, Line(0, 0, 2), Line(0, 0, 2));
    ASSERT_TRUE(users.RunUntilAllShowStates(host, *server, 5 * kCyclesPerSecond));
    users.clients[0]->client.UpdateChairCount(7);
    users.clients[0]->client.UpdateSkyboxID(5);
    users.Run(host, server.get(), kCyclesPerSecond / 2);
    for (const auto& user : users.clients)
        ASSERT_EQ(ChairsAndSkybox(*user), std::make_pair(7, 5));
    while (server->GetVersion() < 125)
        users.Cycle(host, server.get());

    server.reset();
    users.Run(host, nullptr, kCyclesPerSecond);
    server = MakeServer(host, 2);
    auto showsTheNewScene = [&]
    {
        for (const auto& user : users.clients)
            if (ChairsAndSkybox(*user) != std::make_pair(0, -1) || user->client.GetUserId() <= 0)
                return false;
        return true;
    };
    int cycles = 0;
    for (; cycles <= 3 * kCyclesPerSecond && !showsTheNewScene(); ++cycles)
        users.Cycle(host, server.get());
    EXPECT_TRUE(showsTheNewScene()) << "after " << cycles << " cycles: the first user shows chairs "
                                    << ChairsAndSkybox(*users.clients[0]).first << ", skybox "
                                    << ChairsAndSkybox(*users.clients[0]).second;
    users.Run(host, server.get(), 5 * kCyclesPerSecond);
    for (size_t i = 0; i < users.clients.size(); ++i)
    {
        EXPECT_EQ(ChairsAndSkybox(*users.clients[i]), std::make_pair(0, -1)) << "user " << i;
        EXPECT_GT(users.clients[i]->client.GetUserId(), 0) << "user " << i;
    }
    ModelClient& fresh = users.Add(host, Line(0, 0, 2), Line(0, 0, 2));
    ASSERT_TRUE(users.RunUntilAllShowStates(host, *server, 3 * kCyclesPerSecond));
    EXPECT_EQ(ChairsAndSkybox(fresh), std::make_pair(0, -1));
    EXPECT_EQ(server->GetClients().size(), 4u);
}

// A server that has run for 20 s (its versions from 1,000 on, as if it had) is killed under its
// three users, whose lines delay every datagram by 20 to 80 ms (0 to 60 ms of jitter: the
// datagrams of a whole state arrive over several frames, and overtake each other); a second later
// a new server starts, its versions from 0. Every user shows a state of the new server within 3 s
// of its start (it does not wait until the new server's versions pass the old one's), and goes on
// being shown its states.
TEST(MultiplayerSession, AfterARestartUsersOnJitteryLinesApplyTheNewServersStates)
{
    ConfigManager::ResetConfig();
    ServerHost host(0);
    std::unique_ptr<MultiplayerServer> server = MakeServer(host, 1, 20 * kCyclesPerSecond);
    Users users;
    for (uint32_t i = 0; i < 3; ++i)
        users.Add(host, Line(0, 0, 1, 3, 0, 10 + i), Line(0, 0, 1, 3, 0, 20 + i));
    ASSERT_TRUE(users.RunUntilAllShowStates(host, *server, 5 * kCyclesPerSecond));
    users.Run(host, server.get(), kCyclesPerSecond);

    server.reset();
    users.Run(host, nullptr, kCyclesPerSecond);
    server = MakeServer(host, 2);
    constexpr int32_t kNewScene = 9;
    server->GetWorldState().SetBlockValue<int32_t>(Block::kSkyboxID, kNewScene);
    std::vector<int> shownAt(users.clients.size(), -1);
    for (int cycle = 0; cycle <= 3 * kCyclesPerSecond; ++cycle)
    {
        users.Cycle(host, server.get());
        for (size_t i = 0; i < users.clients.size(); ++i)
            if (shownAt[i] < 0 && ChairsAndSkybox(*users.clients[i]).second == kNewScene)
                shownAt[i] = cycle;
    }
    for (size_t i = 0; i < users.clients.size(); ++i)
        EXPECT_GE(shownAt[i], 0) << "user " << i << " shows no state of the new server 3 s after its start";
    std::vector<size_t> before;
    for (const auto& shown : users.shown)
        before.push_back(shown.states);
    users.Run(host, server.get(), kCyclesPerSecond);
    for (size_t i = 0; i < users.clients.size(); ++i)
        EXPECT_GE(users.shown[i].states - before[i], size_t(kCyclesPerSecond / 5)) << "user " << i;
}

// Three users whose lines delay each datagram by 20 to 120 ms (so the server's states overtake
// each other all the time) and deliver one in twenty twice, both ways, while one of them draws a
// whiteboard stroke every frame for 2 s: no user is ever shown a state older than the one it
// showed before, and the others are shown each stroke at most once (a state that came late or
// twice is not applied again; the strokes of a state skipped so are not shown: each state
// carries the strokes of its own cycle only).
TEST(MultiplayerSession, StatesThatOvertakeEachOtherNeverStepBack)
{
    ConfigManager::ResetConfig();
    ServerHost host(0);
    std::unique_ptr<MultiplayerServer> server = MakeServer(host, 1);
    Users users;
    for (uint32_t i = 0; i < 3; ++i)
        users.Add(host, Line(0, 0, 1, 5, 5, 30 + i), Line(0, 0, 1, 5, 5, 40 + i));
    ASSERT_TRUE(users.RunUntilAllShowStates(host, *server, 5 * kCyclesPerSecond));
    for (auto& shown : users.shown)
        shown.strokes.clear();
    constexpr int kStrokes = 2 * kCyclesPerSecond;
    for (int n = 0; n < kStrokes; ++n)
    {
        WhiteboardStroke stroke;
        stroke.point1 = glm::ivec2(n, 0);
        stroke.point2 = glm::ivec2(n, 1);
        stroke.color = glm::ivec4(0, 0, 0, 255);
        stroke.radius = 1.0f;
        users.clients[0]->client.UpdateWhiteboardStrokes(stroke);
        users.Cycle(host, server.get());
    }
    users.Run(host, server.get(), kCyclesPerSecond);
    for (size_t i = 0; i < users.clients.size(); ++i)
    {
        SCOPED_TRACE("user " + std::to_string(i));
        EXPECT_EQ(users.shown[i].stepsBack, 0u);
        EXPECT_GT(users.shown[i].states, size_t(kCyclesPerSecond));
        if (i == 0)
            continue; // (the drawer's own strokes are also echoed until the server has them)
        std::map<int, int> seen;
        for (const WhiteboardStroke& stroke : users.shown[i].strokes)
            ++seen[stroke.point1.x];
        size_t twice = 0;
        for (const auto& [id, count] : seen)
            twice += count > 1;
        EXPECT_EQ(twice, 0u) << "of " << seen.size() << " strokes shown";
        EXPECT_GT(seen.size(), size_t(kStrokes / 4));
    }
}
