// The multi-user client on a fake transport with an injected clock: discovery, the time-out,
// packing records into datagrams and fragment groups, State groups and deltas, update groups from
// the server, the TCP side channel, recording entries, the local echo and the setter gates.
// Datagrams are built and read here with the offsets of the wire tables (memcpy at fixed
// offsets), not with the client's header code.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "common/memorylimit.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "misc/xorscramble.h"
#include "multiplayer/bdelta.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;

constexpr uint32_t kServer = 0x0A000001u; // 10.0.0.1

// The two ends of the fake transport; the test keeps the shared part.
struct Wire
{
    std::deque<Network::Packet> toClient;
    std::deque<Network::Packet> chunksToClient;
    std::vector<Network::Packet> sent;
    std::vector<Network::Packet> chunksSent;
    std::vector<std::pair<uint32_t, uint16_t>> streamConnects;
    bool denyStream = false;
    int closes = 0;
};

class FakeTransport final : public MultiplayerTransport
{
public:
    explicit FakeTransport(std::shared_ptr<Wire> wire) : m_wire(std::move(wire)) {}
    Network::Packet ReceiveDatagram() override { return Take(m_wire->toClient); }
    Network::Packet ReceiveStream() override { return Take(m_wire->chunksToClient); }
    void SendDatagram(const Network::Packet& packet) override { m_wire->sent.push_back(packet); }
    void SendStream(const Network::Packet& packet) override { m_wire->chunksSent.push_back(packet); }
    bool ConnectStream(uint32_t address, uint16_t port) override
    {
        m_wire->streamConnects.emplace_back(address, port);
        return !m_wire->denyStream;
    }
    void SetKeepAliveSuppressed(bool) override {}
    void Close() override { ++m_wire->closes; }

private:
    static Network::Packet Take(std::deque<Network::Packet>& queue)
    {
        if (queue.empty())
            return {};
        Network::Packet packet = queue.front();
        queue.pop_front();
        return packet;
    }
    std::shared_ptr<Wire> m_wire;
};

// Little-endian field helpers at fixed offsets.
template <typename T>
void Put(std::vector<char>& bytes, size_t offset, T value)
{
    if (bytes.size() < offset + sizeof(T))
        bytes.resize(offset + sizeof(T));
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}
template <typename T>
void Append(std::vector<char>& bytes, T value)
{
    Put(bytes, bytes.size(), value);
}
template <typename T>
T Get(const char* data, size_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// A datagram from the server: "vx01", the header fields at their offsets, then the body.
std::vector<char> Datagram(char type, int32_t sequence, const std::vector<char>& body, uint16_t groupID = 0,
                           uint16_t groupSize = 1, int32_t ack = 0, uint32_t ackBits = 0, uint32_t slots = 0)
{
    std::vector<char> d(34, 0);
    std::memcpy(d.data(), "vx01", 4);
    Put<int32_t>(d, 4, sequence);
    Put<int32_t>(d, 8, ack);
    Put<uint32_t>(d, 12, ackBits);
    d[16] = type;
    Put<uint32_t>(d, 26, slots);
    Put<uint16_t>(d, 30, groupID);
    Put<uint16_t>(d, 32, groupSize);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

Network::Packet FromServer(const std::vector<char>& bytes, uint32_t address = kServer)
{
    Network::Packet packet(bytes.data(), bytes.size());
    packet.SetAddress(80, address);
    return packet;
}

std::vector<char> Body(const Network::Packet& packet)
{
    return std::vector<char>(packet.GetData() + 34, packet.GetData() + packet.GetSize());
}

// The serialised item file of a world state (the State body's items field).
std::vector<char> ItemBytes(const StateSync::WorldState& state)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), "");
    SB::Write(file, state.m_items);
    return std::vector<char>(file.GetPointerConst(), file.GetPointerConst() + file.GetSize());
}

// A State body: userId, version, baseVersion, blockLength, block, itemsLength, items.
std::vector<char> StateBody(int32_t user, int32_t version, int32_t baseVersion, const std::vector<char>& block,
                            const std::vector<char>& items)
{
    std::vector<char> body;
    Append<int32_t>(body, user);
    Append<int32_t>(body, version);
    Append<int32_t>(body, baseVersion);
    Append<int32_t>(body, int32_t(block.size()));
    body.insert(body.end(), block.begin(), block.end());
    Append<int32_t>(body, int32_t(items.size()));
    body.insert(body.end(), items.begin(), items.end());
    return body;
}

// Splits a State body into pieces of at most `piece` body bytes: datagram 0 carries the start,
// every later one repeats userId and version (its first 8 bytes) before its piece.
std::vector<std::vector<char>> SplitState(const std::vector<char>& body, size_t piece, int32_t firstSequence)
{
    std::vector<std::vector<char>> parts;
    parts.emplace_back(body.begin(), body.begin() + std::min(piece, body.size()));
    for (size_t at = std::min(piece, body.size()); at < body.size(); at += piece - 8)
    {
        std::vector<char> part(body.begin(), body.begin() + 8);
        part.insert(part.end(), body.begin() + at, body.begin() + std::min(body.size(), at + piece - 8));
        parts.push_back(part);
    }
    std::vector<std::vector<char>> datagrams;
    for (size_t i = 0; i < parts.size(); ++i)
        datagrams.push_back(
            Datagram('g', firstSequence + int32_t(i), parts[i], uint16_t(i), uint16_t(parts.size())));
    return datagrams;
}

class MultiplayerClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from the shipped defaults (one test changes the server's port).
        TestUtil::UseSourceResources();
        ConfigManager::ResetConfig();
        m_world.Init();
        m_client = std::make_unique<MultiplayerClient>(&m_world);
        m_client->SetTransportFactory([this] { return std::make_unique<FakeTransport>(m_wire); });
        m_client->SetClock([this] { return m_now; });
    }

    void Connect()
    {
        m_client->Init();
        ServerInfo server;
        server.address = kServer;
        server.name = "room";
        m_client->Connect(server, "");
    }

    // Takes the client's user id from a State datagram that carries a full state of its own.
    // Returns the number of datagrams.
    int32_t GiveFullState(int32_t user, int32_t version, int32_t sequence)
    {
        StateSync::WorldState state;
        state.Init();
        const std::vector<char> block(state.GetBlock(), state.GetBlock() + Block::kSize);
        const auto datagrams = SplitState(StateBody(user, version, 0, block, ItemBytes(state)), 1366, sequence);
        for (const auto& d : datagrams)
            m_wire->toClient.push_back(FromServer(d));
        return int32_t(datagrams.size());
    }

    std::shared_ptr<Wire> m_wire = std::make_shared<Wire>();
    int64_t m_now = 1000;
    StateSync::WorldState m_world;
    std::unique_ptr<MultiplayerClient> m_client;
};

TEST_F(MultiplayerClientTest, DiscoveryIsSortedAndTakesEachAddressOnce)
{
    ConfigManager::SetStringVariable("discoveryAddress", "127.0.0.1");
    ConfigManager::SetIntVariable("serverUDP", 18080);
    m_client->Init();
    m_client->DiscoverLocalServers();
    ASSERT_EQ(m_wire->sent.size(), 1u);
    const Network::Packet& discover = m_wire->sent[0];
    EXPECT_EQ(discover.GetSize(), 34);
    EXPECT_EQ(discover.GetData()[16], 'e');
    EXPECT_EQ(discover.GetAddress(), 0x7F000001u);
    EXPECT_EQ(discover.GetPort(), 18080);
    EXPECT_TRUE(discover.IsBroadcast());

    auto reply = [](const std::string& name, const std::string& code)
    {
        std::vector<char> body;
        for (const std::string& text : {name, code, std::string("hash")})
        {
            Append<int32_t>(body, int32_t(text.size()));
            body.insert(body.end(), text.begin(), text.end());
        }
        return Datagram('f', 0, body);
    };
    m_wire->toClient.push_back(FromServer(reply("B", ""), 0x0A000003u));
    m_wire->toClient.push_back(FromServer(reply("A", "abc123"), 0x0A000002u));
    m_wire->toClient.push_back(FromServer(reply("B again", "x"), 0x0A000003u));
    m_client->Update(0.1f);
    const std::vector<ServerInfo> servers = m_client->GetLocalServerList();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].address, 0x0A000002u);
    EXPECT_EQ(servers[0].name, "A");
    EXPECT_EQ(servers[0].accessCode, "abc123");
    EXPECT_EQ(servers[0].procHash, "hash");
    EXPECT_EQ(servers[1].name, "B");
    EXPECT_EQ(m_client->GetUserId(), -1);
}

TEST_F(MultiplayerClientTest, AccessCodeIsCheckedBeforeConnecting)
{
    m_client->Init();
    ServerInfo server;
    server.address = kServer;
    server.accessCode = "abc123";
    m_client->Connect(server, "abc124");
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_READY);
    EXPECT_TRUE(m_client->GetIsMuted());
    EXPECT_EQ(m_client->GetAreMenusDirty(), std::make_pair(true, true));
    m_client->Connect(server, "abc123");
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_CONNECTED);
}

// The session ends after more than five silent seconds; how the log tells it depends on what the
// server did: a server that never answered, or one that sent states and fell silent, lost the
// connection; one that answered the join (a keep-alive) but never sent a state gave no slot (a
// full server stops answering a peer it cannot admit, with no datagram that says so).
TEST_F(MultiplayerClientTest, FiveSilentSecondsKeepTheSessionSixEndIt)
{
    struct Case
    {
        const char* what;
        bool answered;
        bool admitted;
        const char* said;
    };
    const Case cases[] = {
        {"never answered", false, false, "C: Lost connection with room (10.0.0.1)"},
        {"answered, never admitted", true, false,
         "C: Not admitted by room (10.0.0.1): the server gave no slot: the room may be full"},
        {"admitted", true, true, "C: Lost connection with room (10.0.0.1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Connect();
        m_now += 5;
        m_client->Update(0.016f);
        EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_CONNECTED);
        // A keep-alive (the answer to the join) or a state from the server restarts the count.
        if (c.answered)
            m_wire->toClient.push_back(FromServer(Datagram('d', 1000, {})));
        if (c.admitted)
            GiveFullState(3, 1, MultiplayerServer::kStreamFirst);
        if (c.answered)
        {
            m_client->Update(0.016f);
            m_now += 5;
            m_client->Update(0.016f);
            EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_CONNECTED);
        }
        m_now += 1;
        TestUtil::LogCapture log;
        m_client->Update(0.016f);
        EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_INACTIVE);
        EXPECT_TRUE(log.Contains(c.said)) << log.Text();
        EXPECT_EQ(log.Contains("Lost connection"), !c.answered || c.admitted) << log.Text();
        m_client->Deinit();
    }
    // A datagram from another address does not count as the server's.
    Connect();
    m_now += 4;
    m_wire->toClient.push_back(FromServer(Datagram('d', 0, {}), 0x0A000009u));
    m_client->Update(0.016f);
    m_now += 2;
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_INACTIVE);
}

TEST_F(MultiplayerClientTest, RecordsArePackedIntoDatagramsInCallOrder)
{
    // Recording shows the packets' bodies exactly (no presence records are added).
    SB::FileHandle recording(new SB::MemoryFileAppenable(), "");
    m_client->Record(recording);
    const std::string name(892, 'n'); // record: 500, length, 892 bytes = 900 bytes
    m_client->UpdateOpenedProject(name);
    m_client->UpdateOpenedProject(name);
    m_client->Update(0.5f);
    recording.Seek(0);
    double time = 0;
    std::vector<char> body;
    std::vector<size_t> lengths;
    while (ReadRecordingEntry(recording, time, body))
        lengths.push_back(body.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{900, 900}));
    EXPECT_EQ(m_client->GetRecordedProjects(), (std::set<std::string>{name}));
}

TEST_F(MultiplayerClientTest, OversizedRecordsTravelAsGroupsOfOneSequence)
{
    // Two small records, then a counting-point list of 4 + 4 + 149 x 20 = 2988 bytes.
    Connect();
    m_client->UpdateColorPalette(5);
    m_client->UpdateChairCount(2);
    std::vector<CountingPointManager::ColorPoint> points(149);
    m_client->UpdateCountingPoints(points);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_GE(m_wire->sent.size(), 5u);
    // The packet with the two small records: 34 + 8 + 5.
    EXPECT_EQ(m_wire->sent[0].GetSize(), 47);
    EXPECT_EQ(Get<int32_t>(m_wire->sent[0].GetData(), 34), 212);
    EXPECT_EQ(Get<int32_t>(m_wire->sent[0].GetData(), 42), 252);
    // The group: three datagrams, one sequence, groupID 0 1 2, groupSize 3; 1366 + 1362 + 260
    // record bytes (the later ones after a repeated id).
    const int32_t sequence = Get<int32_t>(m_wire->sent[1].GetData(), 4);
    EXPECT_EQ(sequence, Get<int32_t>(m_wire->sent[0].GetData(), 4) + 1);
    const size_t expectedSizes[] = {1400, 1400, 38 + 2988 - 1366 - 1362};
    for (int i = 0; i < 3; ++i)
    {
        const Network::Packet& g = m_wire->sent[size_t(1 + i)];
        EXPECT_EQ(g.GetSize(), expectedSizes[i]) << i;
        EXPECT_EQ(Get<int32_t>(g.GetData(), 4), sequence) << i;
        EXPECT_EQ(Get<uint16_t>(g.GetData(), 30), i) << i;
        EXPECT_EQ(Get<uint16_t>(g.GetData(), 32), 3) << i;
        EXPECT_EQ(Get<int32_t>(g.GetData(), 34), 506) << i;
        EXPECT_EQ(g.GetAddress(), kServer);
        EXPECT_EQ(g.GetPort(), 80);
    }
    // Later records never join the group: the frame's own packet has the next sequence.
    EXPECT_EQ(Get<int32_t>(m_wire->sent[4].GetData(), 4), sequence + 1);
    EXPECT_EQ(Get<uint16_t>(m_wire->sent[4].GetData(), 32), 1);
}

TEST_F(MultiplayerClientTest, RecordingEntriesAreTimeLengthBody)
{
    SB::FileHandle recording(new SB::MemoryFileAppenable(), "");
    m_client->Record(recording);
    m_client->SetTime(2.0);
    m_client->UpdateColorPalette(5);
    m_client->Update(0.5f);
    const std::vector<char> expected = {0, 0, 0, 0, 0, 0, 4, 0x40, // 2.5 as f64
                                        8, 0, 0, 0,                // length
                                        char(0xD4), 0, 0, 0, 5, 0, 0, 0};
    ASSERT_GE(recording.GetSize(), expected.size());
    EXPECT_EQ(std::vector<char>(recording.GetPointerConst(), recording.GetPointerConst() + expected.size()), expected);
}

TEST_F(MultiplayerClientTest, StateGroupArrivingOutOfOrderIsMergedAndAckedOnce)
{
    Connect();
    const int32_t last = GiveFullState(3, 1, 0) - 1; // sequences 0 to last, in order
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetUserId(), 3);
    EXPECT_EQ(m_client->GetStateVersion(), 1);
    ASSERT_EQ(m_wire->streamConnects.size(), 1u);
    EXPECT_EQ(m_wire->streamConnects[0], std::make_pair(kServer, uint16_t(27028 + 3)));
    EXPECT_FALSE(m_client->GetShowTCPWarning());

    // A delta (version 2 on 1) written by hand in the patch format: copy 6464 bytes, insert the
    // palette 7, copy the rest; items: copy all.
    StateSync::WorldState state;
    state.Init();
    const std::vector<char> items = ItemBytes(state);
    std::vector<char> block = {0x0B, 0x09, 0x19, 0x40, // copy 6464
                               0x07, 0x04, 7, 0, 0, 0, // insert 4 bytes
                               0x06, 0x04,             // skip 4
                               0x09, 0x05, 0x61};      // copy 1377
    std::vector<char> itemPatch = {0x0B, 0x09, char(items.size() >> 8), char(items.size() & 0xFF)};
    const std::vector<char> body = StateBody(3, 2, 1, block, itemPatch);
    // Three pieces: 20 + (8 + 12) + (8 + rest).
    std::vector<std::vector<char>> d = SplitState(body, 20, 10);
    ASSERT_EQ(d.size(), 3u);
    m_wire->toClient.push_back(FromServer(d[2]));
    m_wire->toClient.push_back(FromServer(d[0]));
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetStateVersion(), 1);
    EXPECT_EQ(m_world.GetColorPalette(false), -1);
    // A packet is started at the end of a frame, so the next frame's packet shows the ack.
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    EXPECT_EQ(Get<int32_t>(m_wire->sent.back().GetData(), 8), last); // ack unchanged

    m_wire->toClient.push_back(FromServer(d[1]));
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetStateVersion(), 2);
    EXPECT_EQ(m_world.GetColorPalette(false), 7);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    // Acked through the completing datagram (11) only: 10 and 12 are not in the bit field.
    const Network::Packet& next = m_wire->sent.back();
    EXPECT_EQ(Get<int32_t>(next.GetData(), 8), 11);
    const uint32_t bits = Get<uint32_t>(next.GetData(), 12);
    EXPECT_EQ(bits & 0x1u, 0u); // 10
    EXPECT_NE(bits & (1u << (11 - last - 1)), 0u); // last

    // A delta on a version the client never had is dropped and not acknowledged.
    const std::vector<char> stale = Datagram('g', 20, StateBody(3, 3, 99, block, itemPatch));
    m_wire->toClient.push_back(FromServer(stale));
    m_client->Update(0.016f);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetStateVersion(), 2);
    ASSERT_FALSE(m_wire->sent.empty());
    EXPECT_EQ(Get<int32_t>(m_wire->sent.back().GetData(), 8), 11);
}

// The acknowledgement follows the server's stream once the client has joined: while it joins it
// acknowledges the answer it was sent last; its first state begins the stream and what came before
// is forgotten; a datagram far from the stream (a late answer, below it) is not acknowledged
// while states come, and is after more than kStreamLostSeconds without a state (the server has
// let the client go: it joins again, and its next first state, which acknowledges a datagram of
// the new join, begins the next stream). A state that acknowledges only what the client sent
// before the new join (a straggler of the old stream) is dropped, even where its sequence lies.
TEST_F(MultiplayerClientTest, TheAcknowledgementFollowsTheStreamOnceJoined)
{
    Connect();
    auto acknowledged = [&]
    {
        // A frame's datagram acknowledges what had come by the frame before.
        m_client->Update(0.016f);
        m_wire->sent.clear();
        m_client->Update(0.016f);
        EXPECT_FALSE(m_wire->sent.empty());
        return m_wire->sent.empty() ? -1 : Get<int32_t>(m_wire->sent.back().GetData(), 8);
    };
    m_wire->toClient.push_back(FromServer(Datagram('d', 3000000, {})));
    m_wire->toClient.push_back(FromServer(Datagram('d', 5000000, {})));
    m_wire->toClient.push_back(FromServer(Datagram('d', 4000000, {})));
    EXPECT_EQ(acknowledged(), 4000000) << "the answer that came last while joining";

    constexpr int32_t kStream = MultiplayerServer::kStreamFirst + 1000;
    const int32_t last = kStream + GiveFullState(3, 1, kStream) - 1;
    EXPECT_EQ(acknowledged(), last) << "the stream, not the answers";
    EXPECT_EQ(m_client->GetUserId(), 3);
    // A keep-alive of the stream counts; a late answer does not.
    m_wire->toClient.push_back(FromServer(Datagram('d', last + 1, {})));
    EXPECT_EQ(acknowledged(), last + 1);
    m_wire->toClient.push_back(FromServer(Datagram('d', 5000000, {})));
    EXPECT_EQ(acknowledged(), last + 1);

    // No state for kStreamLostSeconds: still the stream. Then more than that: answers join again.
    m_now += MultiplayerClient::kStreamLostSeconds;
    m_wire->toClient.push_back(FromServer(Datagram('d', 700, {})));
    EXPECT_EQ(acknowledged(), last + 1);
    m_now += 1;
    m_wire->toClient.push_back(FromServer(Datagram('d', 700, {})));
    EXPECT_EQ(acknowledged(), 700) << "the answer, once the states have stopped";
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_CONNECTED);
    const int32_t joinedAgainAt = Get<int32_t>(m_wire->sent.back().GetData(), 4);
    // A state of the old stream that acknowledges what the client sent before: dropped.
    StateSync::WorldState state;
    state.Init();
    const std::vector<char> block(state.GetBlock(), state.GetBlock() + Block::kSize);
    const std::vector<char> items = ItemBytes(state);
    for (auto d : SplitState(StateBody(4, 3, 0, block, items), 1366, last + 2))
    {
        Put<int32_t>(d, 8, joinedAgainAt - 2); // the datagram before the new join
        m_wire->toClient.push_back(FromServer(d));
    }
    EXPECT_EQ(acknowledged(), 700) << "a straggler of the old stream";
    EXPECT_EQ(m_client->GetUserId(), 3);
    int32_t next = 200;
    for (auto d : SplitState(StateBody(3, 2, 0, block, items), 1366, 200))
    {
        Put<int32_t>(d, 8, joinedAgainAt);
        m_wire->toClient.push_back(FromServer(d));
        ++next;
    }
    EXPECT_EQ(acknowledged(), next - 1) << "the next stream";
}


TEST_F(MultiplayerClientTest, WhiteboardStrokesOfEveryStateOfAFrameReachItsReaders)
{
    // Each state carries only the strokes that came with it: three states arriving in one frame
    // leave all their strokes, in order, for the frame's readers; the next frame starts afresh.
    Connect();
    auto stroke = [](int x)
    {
        WhiteboardStroke s;
        s.point1 = glm::ivec2(x, 1);
        s.point2 = glm::ivec2(x, 2);
        s.color = glm::ivec4(1, 2, 3, 255);
        s.radius = 1.0f;
        return s;
    };
    int32_t sequence = 0;
    auto give = [&](int32_t version, const std::vector<WhiteboardStroke>& strokes)
    {
        StateSync::WorldState state;
        state.Init();
        state.m_items.WriteState(Item::WhiteboardStrokes, strokes);
        const std::vector<char> block(state.GetBlock(), state.GetBlock() + Block::kSize);
        for (const auto& d : SplitState(StateBody(3, version, 0, block, ItemBytes(state)), 1366, sequence))
        {
            m_wire->toClient.push_back(FromServer(d));
            ++sequence;
        }
    };
    give(1, {stroke(10)});
    give(2, {stroke(20), stroke(21)});
    give(3, {});
    m_client->Update(0.016f);
    ASSERT_EQ(m_client->GetStateVersion(), 3);
    std::vector<WhiteboardStroke> seen;
    m_world.m_items.ReadState(Item::WhiteboardStrokes, seen);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].point1.x, 10);
    EXPECT_EQ(seen[1].point1.x, 20);
    EXPECT_EQ(seen[2].point1.x, 21);
    EXPECT_EQ(seen[2].color, glm::ivec4(1, 2, 3, 255));

    give(4, {stroke(40)});
    m_client->Update(0.016f);
    seen.clear();
    m_world.m_items.ReadState(Item::WhiteboardStrokes, seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].point1.x, 40);
}

namespace
{
// A scene of that colour palette with that whiteboard stroke (x of its first point; none for 0),
// as a State body carries it: the block and the serialised item file.
struct Scene
{
    std::vector<char> block, items;
};
Scene PaletteScene(int32_t palette, int stroke = 0)
{
    StateSync::WorldState state;
    state.Init();
    state.SetBlockValue<int32_t>(Block::kColorPalette, palette);
    if (stroke)
    {
        WhiteboardStroke s;
        s.point1 = glm::ivec2(stroke, 0);
        s.radius = 1.0f;
        state.m_items.WriteState(Item::WhiteboardStrokes, std::vector<WhiteboardStroke>{s});
    }
    return {std::vector<char>(state.GetBlock(), state.GetBlock() + Block::kSize), ItemBytes(state)};
}
// The binary delta of newer on older (the State body's form of a change).
std::vector<char> PatchOf(const std::vector<char>& older, const std::vector<char>& newer)
{
    void* patch = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(DeltaDiff(older.data(), older.size(), newer.data(), newer.size(), &patch, &size), DELTA_OK);
    std::vector<char> bytes(static_cast<char*>(patch), static_cast<char*>(patch) + size);
    std::free(patch);
    return bytes;
}
} // namespace

// What a client shows comes from its current join and never goes back. In a join it applies only
// states newer than the one it shows: an older whole state that came late and a delta that came
// twice are acknowledged (they did arrive) and change nothing, so the stroke a state carries is
// shown once. When the server has let the client go (answers after kStreamLostSeconds without a
// state) and it joins again, nothing of the earlier join serves the next: the server numbers its
// states afresh, so a whole state numbered below the old join's, whose datagrams arrive over two
// frames, is merged and shown, and a delta on a number the old join had but the new one has not
// is dropped and not acknowledged, while one on the new join's state applies.
TEST_F(MultiplayerClientTest, AClientShowsOnlyNewerStatesOfItsOwnJoin)
{
    Connect();
    // Pushes a state's datagrams from that sequence on (each acknowledging ack); their sequences.
    auto give = [&](int32_t sequence, int32_t version, int32_t baseVersion, const Scene& scene, const Scene* base,
                    int32_t ack = 0)
    {
        const std::vector<char> block = base ? PatchOf(base->block, scene.block) : scene.block;
        const std::vector<char> items = base ? PatchOf(base->items, scene.items) : scene.items;
        std::vector<std::vector<char>> datagrams = SplitState(StateBody(3, version, baseVersion, block, items), 1366,
                                                              sequence);
        for (auto& d : datagrams)
        {
            Put<int32_t>(d, 8, ack);
            m_wire->toClient.push_back(FromServer(d));
        }
        return datagrams;
    };
    auto frame = [&] { m_client->Update(0.016f); };
    // The acknowledgement the client's next frame sends (of what had come by the frame before).
    auto acknowledgement = [&]
    {
        frame();
        m_wire->sent.clear();
        frame();
        EXPECT_FALSE(m_wire->sent.empty());
        const Network::Packet& last = m_wire->sent.back();
        return std::make_pair(Get<int32_t>(last.GetData(), 8), Get<uint32_t>(last.GetData(), 12));
    };
    auto palette = [&] { return m_world.GetColorPalette(false); };
    auto strokes = [&]
    {
        std::vector<WhiteboardStroke> seen;
        m_world.m_items.ReadState(Item::WhiteboardStrokes, seen);
        return seen.size();
    };
    constexpr int32_t kStream = MultiplayerServer::kStreamFirst;
    const Scene five = PaletteScene(5), four = PaletteScene(4), six = PaletteScene(6, 60);

    const int32_t last5 = kStream + 20 + int32_t(give(kStream + 20, 5, 0, five, nullptr).size()) - 1;
    frame();
    ASSERT_EQ(m_client->GetStateVersion(), 5);
    ASSERT_EQ(palette(), 5);
    // Version 4, sent before 5, arrives after it.
    const int32_t last4 = kStream + int32_t(give(kStream, 4, 0, four, nullptr).size()) - 1;
    frame();
    EXPECT_EQ(m_client->GetStateVersion(), 5);
    EXPECT_EQ(palette(), 5) << "a late whole state was applied";
    const auto [ack, bits] = acknowledgement();
    EXPECT_EQ(ack, last5);
    EXPECT_NE(bits & (1u << (last5 - last4 - 1)), 0u) << "the late state's last datagram is acknowledged";
    // Version 6 on 5 with a stroke, and the same datagram again a frame later: the state shown
    // (written over here) is not published again, nor its stroke.
    const std::vector<char> delta6 = give(last5 + 1, 6, 5, six, &five).at(0);
    frame();
    EXPECT_EQ(palette(), 6);
    EXPECT_EQ(strokes(), 1u);
    m_world.SetBlockValue<int32_t>(Block::kColorPalette, 99);
    m_world.m_items.WriteState(Item::WhiteboardStrokes, std::vector<WhiteboardStroke>());
    m_wire->toClient.push_back(FromServer(delta6));
    frame();
    EXPECT_EQ(m_client->GetStateVersion(), 6);
    EXPECT_EQ(palette(), 99) << "a state that came twice was published twice";
    EXPECT_EQ(strokes(), 0u) << "the stroke of a state that came twice is shown twice";

    // The server lets the client go; its answers come once no state has come for a while.
    m_now += MultiplayerClient::kStreamLostSeconds + 1;
    m_wire->toClient.push_back(FromServer(Datagram('d', 700, {})));
    EXPECT_EQ(acknowledgement().first, 700);
    const int32_t joinedAt = Get<int32_t>(m_wire->sent.back().GetData(), 4);
    // The new join's first state, version 3, over two frames.
    const Scene three = PaletteScene(30), four2 = PaletteScene(40);
    std::vector<std::vector<char>> datagrams = give(kStream + 5000, 3, 0, three, nullptr, joinedAt);
    ASSERT_GE(datagrams.size(), 2u);
    m_wire->toClient.pop_back();
    frame();
    EXPECT_EQ(palette(), 99) << "shown before the state was whole";
    m_wire->toClient.push_back(FromServer(datagrams.back()));
    frame();
    EXPECT_EQ(m_client->GetStateVersion(), 3) << "a state of the new join numbered below the old one's";
    EXPECT_EQ(palette(), 30);
    const int32_t last3 = kStream + 5000 + int32_t(datagrams.size()) - 1;
    // A delta on 5, a number of the old join only: dropped, not acknowledged.
    give(last3 + 1, 7, 5, PaletteScene(70), &five, joinedAt);
    EXPECT_EQ(acknowledgement().first, last3);
    EXPECT_EQ(palette(), 30) << "a delta was applied to a state of the old join";
    // A delta on 3 applies.
    give(last3 + 2, 8, 3, four2, &three, joinedAt);
    EXPECT_EQ(acknowledgement().first, last3 + 2);
    EXPECT_EQ(m_client->GetStateVersion(), 8);
    EXPECT_EQ(palette(), 40);
}

TEST_F(MultiplayerClientTest, DamagedStatesAndGroupsAreRefused)
{
    Connect();
    const int32_t last = GiveFullState(3, 1, 0) - 1;
    m_client->Update(0.016f);
    ASSERT_EQ(m_client->GetStateVersion(), 1);
    StateSync::WorldState state;
    state.Init();
    const std::vector<char> items = ItemBytes(state);
    struct Case
    {
        const char* what;
        std::vector<char> datagram;
    };
    std::vector<char> badPatch = {0x0B, 0x09, 0x7F, 0x7F}; // copies past the old block
    std::vector<char> itemCopy = {0x0B, 0x09, char(items.size() >> 8), char(items.size() & 0xFF)};
    std::vector<char> shortBlock(100, 0);
    const Case cases[] = {
        {"delta that does not patch", Datagram('g', 10, StateBody(3, 2, 1, badPatch, itemCopy))},
        {"full state of the wrong size", Datagram('g', 11, StateBody(3, 2, 0, shortBlock, items))},
        {"block length past the datagram", [] {
             std::vector<char> b = StateBody(3, 2, 0, {}, {});
             Put<int32_t>(b, 12, 5000);
             return Datagram('g', 12, b);
         }()},
        {"groupID not below groupSize", Datagram('g', 13, StateBody(3, 2, 1, {}, {}), 5, 3)},
        {"user slot out of range", Datagram('g', 14, StateBody(40, 2, 1, {}, {}))},
        {"wrong protocol id", [] {
             std::vector<char> d = Datagram('g', 15, {});
             d[3] = '2';
             return d;
         }()},
    };
    for (const Case& c : cases)
    {
        m_wire->toClient.push_back(FromServer(c.datagram));
        m_client->Update(0.016f);
        EXPECT_EQ(m_client->GetStateVersion(), 1) << c.what;
        EXPECT_EQ(m_client->GetUserId(), 3) << c.what;
    }
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    EXPECT_EQ(Get<int32_t>(m_wire->sent.back().GetData(), 8), last) << "none of them acknowledged";
}

// Many States in one frame, each a delta of a few bytes that copies a large item file: the states
// kept for later deltas stay at the history's size instead of one copy per State of the frame
// (a thousand copies of half a megabyte here; each copy kept holds its items in a growable file of up
// to twice their size).
TEST_F(MultiplayerClientTest, StatesOfOneFrameKeepTheHistoryToItsSize)
{
    Connect();
    StateSync::WorldState state;
    state.Init();
    state.m_items.WriteState(Item::OpenedProject, std::string(512 * 1024, 'p'));
    const std::vector<char> block(state.GetBlock(), state.GetBlock() + Block::kSize);
    const std::vector<char> items = ItemBytes(state);
    for (const auto& d : SplitState(StateBody(3, 1, 0, block, items), 1366, 0))
        m_wire->toClient.push_back(FromServer(d));
    auto unchanged = [](const std::vector<char>& bytes) { return PatchOf(bytes, bytes); };
    const std::vector<char> blockPatch = unchanged(block);
    const std::vector<char> itemsPatch = unchanged(items);
    ASSERT_LT(blockPatch.size() + itemsPatch.size(), 64u);
    for (int32_t version = 2; version <= 1001; ++version)
        m_wire->toClient.push_back(
            FromServer(Datagram('g', 1000 + version, StateBody(3, version, version - 1, blockPatch, itemsPatch))));
    EXPECT_TRUE(TestUtil::RunWithinMemory((MultiplayerClient::kHistorySize + 64) * (1u << 20), [this] {
        m_client->Update(0.016f);
        return m_client->GetStateVersion() == 1001;
    }));
}

TEST_F(MultiplayerClientTest, UpdateGroupsFromTheServerAreMergedByIdAndSequence)
{
    Connect();
    // A counting-point list record of 3 points split into a group of two: 506, then the rest
    // after a repeated id.
    std::vector<char> record;
    Append<int32_t>(record, 506);
    Append<int32_t>(record, 3);
    for (int i = 0; i < 3; ++i)
    {
        Append<float>(record, float(i));
        Append<float>(record, 2.0f);
        Append<float>(record, 3.0f);
        Append<int32_t>(record, 4);
        Append<int32_t>(record, 10 + i);
    }
    std::vector<char> first(record.begin(), record.begin() + 30);
    std::vector<char> second = {char(0xFA), 1, 0, 0};
    second.insert(second.end(), record.begin() + 30, record.end());
    // A lone datagram of another group with a later sequence first: it replaces nothing finished.
    m_wire->toClient.push_back(FromServer(Datagram('h', 7, second, 1, 2)));
    m_wire->toClient.push_back(FromServer(Datagram('h', 7, first, 0, 2)));
    m_client->Update(0.016f);
    std::vector<CountingPointManager::ColorPoint> points;
    m_world.m_items.ReadState(Item::CountingPoints, points);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[2].position.x, 2.0f);
    EXPECT_EQ(points[2].uniqueID, 12);

    // A lone update datagram with two records applies both.
    std::vector<char> two;
    Append<int32_t>(two, 212);
    Append<int32_t>(two, 9);
    Append<int32_t>(two, 213);
    Append<int32_t>(two, 8);
    m_wire->toClient.push_back(FromServer(Datagram('h', 8, two)));
    m_client->Update(0.016f);
    EXPECT_EQ(m_world.GetColorPalette(false), 9);
    EXPECT_EQ(m_world.GetColorPalette(true), 8);
}

TEST_F(MultiplayerClientTest, TCPChunksAreReassembledIntoMessages)
{
    Connect();
    std::vector<char> stream;
    for (auto [id, value] : {std::pair{212, 4}, std::pair{213, 6}})
    {
        Append<uint64_t>(stream, 16);
        Append<int32_t>(stream, id);
        Append<int32_t>(stream, value);
    }
    // The first chunk ends inside the first message; the second holds its end and the next.
    m_wire->chunksToClient.push_back(Network::Packet(stream.data(), 10));
    m_client->Update(0.016f);
    EXPECT_EQ(m_world.GetColorPalette(false), -1);
    m_wire->chunksToClient.push_back(Network::Packet(stream.data() + 10, stream.size() - 10));
    m_client->Update(0.016f);
    EXPECT_EQ(m_world.GetColorPalette(false), 4);
    EXPECT_EQ(m_world.GetColorPalette(true), 6);
}

TEST_F(MultiplayerClientTest, LocalEchoSkipsTheUsersOwnPresence)
{
    Connect();
    GiveFullState(2, 1, 0);
    m_client->Update(0.016f);
    glm::mat4 head(2.0f);
    glm::mat4 project(3.0f);
    m_client->UpdateHeadTransform(head);
    m_client->Update(0.016f);
    m_client->UpdateProjectTransform(project);
    m_client->Update(0.016f);
    // Project transforms come back every frame until acknowledged; the head (204) does not.
    m_world.SetBlockValue(Block::kProjectTransformation, glm::mat4(1.0f));
    m_client->Update(0.016f);
    EXPECT_EQ(m_world.GetBlockValue<glm::mat4>(Block::kProjectTransformation), project);
    EXPECT_EQ(m_world.GetBlockValue<glm::mat4>(Block::kHeadTransform + 64 * 2), glm::mat4(0.0f));
}

TEST_F(MultiplayerClientTest, TheEchoLeavesTheBaseOfTheNextDeltaAlone)
{
    // The user opens a project: its record is echoed into the published state until the server
    // acknowledges it. The next state, a delta on the state before, must rebuild from that state
    // as the server sent it, not from the published one the echo wrote into.
    Connect();
    GiveFullState(2, 1, 0);
    m_client->Update(0.016f);
    ASSERT_EQ(m_client->GetStateVersion(), 1);
    const std::string project = "/data/brain/shared.vxg";
    m_client->UpdateOpenedProject(project);
    m_client->Update(0.016f);
    ASSERT_EQ(m_world.GetOpenedProject(), project) << "echoed";
    ASSERT_FALSE(m_wire->sent.empty());
    const int32_t update = Get<int32_t>(m_wire->sent.back().GetData(), 4);

    StateSync::WorldState before, after;
    before.Init();
    after.Init();
    after.m_items.WriteState(Item::OpenedProject, project);
    const std::vector<char> items = PatchOf(ItemBytes(before), ItemBytes(after));
    const std::vector<char> block(before.GetBlock(), before.GetBlock() + Block::kSize);
    const std::vector<char> blockPatch = PatchOf(block, block);
    // Version 2 on base 1, acknowledging the update: the echo stops and the state stands alone.
    std::vector<char> datagram = Datagram('g', 100, StateBody(2, 2, 1, blockPatch, items), 0, 1, update, 0);
    m_wire->toClient.push_back(FromServer(datagram));
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetStateVersion(), 2);
    EXPECT_EQ(m_world.GetOpenedProject(), project);
}

TEST_F(MultiplayerClientTest, SettersFollowTheirGates)
{
    // Inactive: direct writes into the world state for user slot 0, without m_changed.
    m_world.m_changed = false;
    m_client->UpdateColorPalette(5);
    EXPECT_EQ(m_world.GetColorPalette(false), 5);
    m_client->UpdateChairCount(3);
    EXPECT_EQ(m_world.GetBlockValue<uint8_t>(Block::kChairCount), 0);
    m_client->UpdateHeadTransform(glm::mat4(4.0f));
    EXPECT_EQ(m_world.GetBlockValue<glm::mat4>(Block::kHeadTransform), glm::mat4(4.0f));
    std::vector<glm::vec4> three(3, glm::vec4(1.0f));
    m_client->UpdateCutplanes(three);
    EXPECT_EQ(three.size(), 3u);
    EXPECT_EQ(m_world.GetBlockValue<glm::vec4>(Block::kCutplanes + 32), glm::vec4(1.0f));
    m_client->UpdateMeshTransforms("m", glm::mat4(2.0f));
    m_client->UpdateMeshTransforms("m", glm::mat4(1.0f));
    std::map<std::string, glm::mat4> meshes;
    m_world.m_items.ReadState(Item::IndependentMeshTransforms, meshes);
    EXPECT_TRUE(meshes.empty());
    EXPECT_FALSE(m_world.m_changed);

    // Connected: records into the packet; the world state is left alone until an echo.
    Connect(); // Init resets the world state
    m_client->UpdateColorPalette(5);
    EXPECT_EQ(m_world.GetColorPalette(false), -1);
    m_client->UpdateChairCount(3);
    m_client->UpdateCutplanes(three);
    EXPECT_EQ(three.size(), 10u);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    std::vector<char> expected = {char(0xD4), 0, 0, 0, 5, 0, 0, 0, char(0xFC), 0, 0, 0, 3,
                                  char(0xCB), 0, 0, 0, 10, 0, 0, 0};
    const std::vector<char> body = Body(m_wire->sent[0]);
    ASSERT_GE(body.size(), expected.size() + 160);
    EXPECT_EQ(std::vector<char>(body.begin(), body.begin() + long(expected.size())), expected);
    EXPECT_EQ(Get<float>(body.data(), expected.size() + 3 * 16), 0.0f); // plane 4 zero
    EXPECT_EQ(Get<float>(body.data(), expected.size()), 1.0f);

    // During a narration: presence still goes out, scene values do not; radial menus always.
    m_client->SetIsNarrationPlaying(true);
    m_client->Update(0.016f);
    m_wire->sent.clear();
    m_client->UpdateColorPalette(6);
    m_client->UpdateHeadTransform(glm::mat4(1.0f));
    m_client->UpdateAreLeftRadialMenusOpen(true);
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    const std::vector<char> narration = Body(m_wire->sent[0]);
    EXPECT_EQ(Get<int32_t>(narration.data(), 0), 204);
    EXPECT_EQ(Get<int32_t>(narration.data(), 72), 239);

    // Paused: presence with direct write goes to user 0 of the world state.
    m_client->SetIsNarrationPlaying(false);
    m_client->Pause();
    m_client->UpdateAvatarEmotion(4);
    EXPECT_EQ(m_world.GetBlockValue<uint8_t>(Block::kUserEmotions), 4);
}

TEST_F(MultiplayerClientTest, ARecordThatDoesNotFitStartsANewPacket)
{
    Connect();
    // 34 + 1362 = 1396 bytes used, 4 left: the 5-byte mirror-mode record goes to a new packet.
    m_client->UpdateOpenedProject(std::string(1354, 'p'));
    m_client->UpdateIsMirrorModeEnabled(true);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_GE(m_wire->sent.size(), 2u);
    EXPECT_EQ(m_wire->sent[0].GetSize(), 1396);
    EXPECT_EQ(Get<int32_t>(m_wire->sent[1].GetData(), 34), 527);
    EXPECT_EQ(m_wire->sent[1].GetData()[38], 1);
}

TEST_F(MultiplayerClientTest, AudioBlocksAreScrambledAndTheirMeanSent)
{
    Connect();
    GiveFullState(2, 1, 0);
    m_client->Update(0.016f);
    std::vector<short> samples(1354);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = short(i % 2 ? 100 : -101);
    // (677 * 100 + 677 * 101) / 1354 = 100 (truncated)
    m_client->SetIsMuted(true);
    m_wire->sent.clear();
    m_client->UpdateAudioBuffer(samples.data(), 2708, 1.5);
    m_client->UpdateAudioBuffer(samples.data(), 2706, 1.5); // refused
    m_client->Update(0.016f);
    // Sent: the packet before the group, the two-datagram group, the frame's packet.
    ASSERT_GE(m_wire->sent.size(), 4u);
    const Network::Packet& g0 = m_wire->sent[1];
    const Network::Packet& g1 = m_wire->sent[2];
    ASSERT_EQ(g0.GetSize(), 1400);
    EXPECT_EQ(Get<uint16_t>(g0.GetData(), 32), 2);
    EXPECT_EQ(Get<int32_t>(g0.GetData(), 34), 400);
    EXPECT_EQ(Get<int32_t>(g0.GetData(), 38), 2);
    EXPECT_EQ(Get<double>(g0.GetData(), 42), 1.5);
    EXPECT_EQ(Get<int32_t>(g0.GetData(), 50), 2708);
    std::vector<char> samplesSent(g0.GetData() + 54, g0.GetData() + 1400);
    samplesSent.insert(samplesSent.end(), g1.GetData() + 38, g1.GetData() + g1.GetSize());
    ASSERT_EQ(samplesSent.size(), 2708u);
    std::vector<char> zeros(2708, 0);
    const std::string key = ConfigManager::GetStringVariable("audioEncryptionKey");
    XorScramble(zeros.data(), zeros.size(), key.c_str());
    EXPECT_EQ(samplesSent, zeros);
    const std::vector<char> after = Body(m_wire->sent[3]);
    EXPECT_EQ(Get<int32_t>(after.data(), 0), 254);
    EXPECT_EQ(Get<int32_t>(after.data(), 4), 2);
    EXPECT_EQ(Get<int32_t>(after.data(), 8), 100);
}

TEST_F(MultiplayerClientTest, SupplementalImageGoesOverTheSideChannelInChunks)
{
    Connect();
    std::vector<char> image(70000, 'x');
    SB::FileHandle file(new SB::MemoryFile(image.data(), image.size()), "");
    m_client->UpdateSupplementalImage("a.png", file);
    // dataSize = name length + size + 24, in chunks of 32768.
    ASSERT_EQ(m_wire->chunksSent.size(), 3u);
    EXPECT_EQ(Get<uint64_t>(m_wire->chunksSent[0].GetData(), 0), 70029u);
    EXPECT_EQ(m_wire->chunksSent[0].GetSize(), 32768);
    EXPECT_EQ(m_wire->chunksSent[2].GetSize(), 70029 - 2 * 32768);
    EXPECT_EQ(Get<int32_t>(m_wire->chunksSent[0].GetData(), 8), 700);
}

// Port settings that name no port are refused with their reason, never taken for the default (0
// stands for it): "serverUDP" below 0 or above 65535 connects to nothing and sends no discovery,
// "localUDP" so starts no client, and "serverTCPBase" so (or one that puts the user's slot above
// 65535) opens no side channel and shows the TCP warning.
TEST_F(MultiplayerClientTest, PortSettingsThatNameNoPortAreRefused)
{
    for (const int port : {-7, 70080, 65536})
    {
        SCOPED_TRACE(port);
        ConfigManager::SetIntVariable("serverUDP", port);
        TestUtil::LogCapture log;
        m_client->Init();
        ServerInfo server;
        server.address = kServer;
        m_client->Connect(server, "");
        EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_READY);
        const std::string reason =
            "serverUDP " + std::to_string(port) + " is not a port (1 to 65535, or 0 for the default)";
        EXPECT_TRUE(log.Contains("C: not connected: " + reason)) << log.Text();
        m_wire->sent.clear();
        m_client->DiscoverLocalServers();
        EXPECT_TRUE(m_wire->sent.empty());
        EXPECT_TRUE(log.Contains("C: no discovery request is sent: " + reason)) << log.Text();
        m_client->Deinit();
    }
    ConfigManager::SetIntVariable("serverUDP", 0);
    Connect();
    EXPECT_EQ(m_client->GetState(), MultiplayerClient::STATE_CONNECTED);
    m_wire->sent.clear();
    m_client->Update(0.016f);
    ASSERT_FALSE(m_wire->sent.empty());
    EXPECT_EQ(m_wire->sent.back().GetPort(), kServerUDPPort) << "0: the default";
    m_client->Disconnect();
    m_client->Deinit();

    // The side channel's base: {setting, slot, the port opened (0: none)}.
    struct Base
    {
        int setting;
        int32_t slot;
        uint16_t opened;
    };
    for (const Base& b : {Base{-5, 4, 0}, Base{65530, 6, 0}, Base{65530, 5, 65535}, Base{0, 4, 27032}})
    {
        SCOPED_TRACE(std::to_string(b.setting) + " slot " + std::to_string(b.slot));
        ConfigManager::SetIntVariable("serverTCPBase", b.setting);
        m_wire->streamConnects.clear();
        TestUtil::LogCapture log;
        Connect();
        GiveFullState(b.slot, 1, 0);
        m_client->Update(0.016f);
        EXPECT_EQ(m_client->GetUserId(), b.slot);
        if (b.opened)
        {
            ASSERT_EQ(m_wire->streamConnects.size(), 1u);
            EXPECT_EQ(m_wire->streamConnects[0].second, b.opened);
            EXPECT_FALSE(m_client->GetShowTCPWarning());
        }
        else
        {
            EXPECT_TRUE(m_wire->streamConnects.empty());
            EXPECT_TRUE(m_client->GetShowTCPWarning());
            EXPECT_TRUE(log.Contains("C: the side channel is not opened: serverTCPBase " + std::to_string(b.setting)))
                << log.Text();
        }
        m_client->Disconnect();
        m_client->Deinit();
    }

    // A client on its own transports: "localUDP" that names no port starts nothing.
    for (const int port : {-1, 70000})
    {
        ConfigManager::SetIntVariable("localUDP", port);
        MultiplayerClient own(nullptr);
        TestUtil::LogCapture log;
        own.Init();
        EXPECT_EQ(own.GetState(), MultiplayerClient::STATE_INACTIVE);
        EXPECT_TRUE(log.Contains("C: the client does not start: localUDP " + std::to_string(port) +
                                 " is not a port (1 to 65535, or 0 for the default)"))
            << log.Text();
    }
    ConfigManager::SetIntVariable("localUDP", 0);
    MultiplayerClient own(nullptr);
    own.Init();
    EXPECT_EQ(own.GetState(), MultiplayerClient::STATE_READY) << "0: a port of the system's choice";
    own.Deinit();
}

// A "localUDP" port that another program holds stops the client with the reason (the state
// stays Inactive, nothing is sent) instead of starting it on a port of the system's choice; once
// the port is free the client starts on it.
TEST(MultiplayerClientPorts, ALocalUDPPortInUseIsRefused)
{
    ConfigManager::ResetConfig();
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ConfigManager::SetIntVariable("localUDP", port);
    MultiplayerClient client(nullptr);
    {
        TestUtil::LogCapture log;
        client.Init();
        EXPECT_EQ(client.GetState(), MultiplayerClient::STATE_INACTIVE);
        EXPECT_TRUE(log.Contains("C: the client does not start: localUDP port " + std::to_string(port) +
                                 " cannot be used (error 98: Address already in use)"))
            << log.Text();
    }
    close(holder);
    client.Init();
    EXPECT_EQ(client.GetState(), MultiplayerClient::STATE_READY);
    client.Deinit();
}

TEST_F(MultiplayerClientTest, ADeniedSideChannelRaisesTheWarning)
{
    m_wire->denyStream = true;
    Connect();
    GiveFullState(4, 1, 0);
    m_client->Update(0.016f);
    EXPECT_EQ(m_client->GetUserId(), 4);
    EXPECT_TRUE(m_client->GetShowTCPWarning());
}
} // namespace
