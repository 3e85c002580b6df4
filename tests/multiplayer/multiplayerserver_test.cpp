// The multi-user server: its incoming side fed with datagrams built here from the wire tables
// (discovery, admission, loss, acknowledgements, keep-alives, update groups, TCP messages) and its
// cycle driven with an injected clock, its datagrams also sent through a UDP manager over 127.0.0.1
// to links the test models (a slow uplink, a router beyond the host); then loopback sessions of
// real clients and a running server on 127.0.0.1.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "multiplayer/loopbacksession.h"
#include "multiplayer/modelledsession.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/sendwindow.h"
#include "network/networktestutil.h"
#include "network/tcppacketmanager.h"
#include "network/udppacketmanager.h"
#include "online/onlinefake.h"
#include "online/urlrequestqueue.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;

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

std::vector<char> Datagram(char type, int32_t sequence, const std::vector<char>& body, int32_t ack = 0,
                           uint32_t ackBits = 0, uint16_t groupID = 0, uint16_t groupSize = 1)
{
    std::vector<char> d(34, 0);
    std::memcpy(d.data(), "vx01", 4);
    Put<int32_t>(d, 4, sequence);
    Put<int32_t>(d, 8, ack);
    Put<uint32_t>(d, 12, ackBits);
    d[16] = type;
    Put<uint16_t>(d, 30, groupID);
    Put<uint16_t>(d, 32, groupSize);
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The head of a side-channel picture message of that many image bytes, named "p".
std::vector<char> PictureHead(uint64_t bytes)
{
    std::vector<char> head;
    Append<uint64_t>(head, 8 + 4 + 4 + 1 + 8 + bytes);
    Append<int32_t>(head, 700);
    Append<int32_t>(head, 1);
    head.push_back('p');
    Append<uint64_t>(head, bytes);
    return head;
}

Network::Packet From(const std::vector<char>& bytes, uint32_t address, uint16_t port)
{
    Network::Packet packet(bytes.data(), bytes.size());
    packet.SetAddress(port, address);
    return packet;
}

class MultiplayerServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::ResetConfig();
        m_server.SetClock([this] { return m_now.load(); });
        // (Which stranger a flood leaves unanswered depends on the key of the answers.)
        SessionTest::FixRandomDraws(m_server);
        m_server.SetDatagramSink([this](const Network::Packet& p) { m_sent.push_back(p); });
        m_server.PrepareWithoutTransports();
    }

    // Completes the join of the peer at ip:port as a client does: a keep-alive (sequence 0),
    // then a keep-alive (sequence 1) whose ack is the sequence of the server's answer.
    void Join(uint32_t ip, uint16_t port)
    {
        const size_t before = m_sent.size();
        m_server.HandleDatagram(From(Datagram('d', 0, {}), ip, port));
        ASSERT_EQ(m_sent.size(), before + 1) << "the waiting peer is answered";
        ASSERT_EQ(m_sent.back().GetData()[16], 'd');
        const int32_t challenge = Get<int32_t>(m_sent.back().GetData(), 4);
        m_server.HandleDatagram(From(Datagram('d', 1, {}, challenge), ip, port));
        ASSERT_TRUE(m_server.GetClients().count(MultiplayerServer::MakeClientKey(ip, port)));
    }

    // The greeting a client of that key opens its side-channel connections with: the newest
    // sequence the server sent it.
    std::vector<char> Greeting(uint64_t key)
    {
        return SideChannelGreeting(m_server.GetClients()[key].nextSequence - 1);
    }

    std::atomic<int64_t> m_now{500};
    std::vector<Network::Packet> m_sent;
    MultiplayerServer m_server;
};

TEST_F(MultiplayerServerTest, DiscoveryIsAnsweredWithoutAdmitting)
{
    m_server.SetAccessCode("abc123");
    m_server.HandleDatagram(From(Datagram('e', 0, {}), 0x7F000001u, 4000));
    ASSERT_EQ(m_sent.size(), 1u);
    const Network::Packet& reply = m_sent[0];
    EXPECT_EQ(reply.GetData()[16], 'f');
    EXPECT_EQ(reply.GetPort(), 4000);
    size_t at = 34;
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i)
    {
        const int32_t n = Get<int32_t>(reply.GetData(), at);
        texts.emplace_back(reply.GetData() + at + 4, size_t(n));
        at += 4 + size_t(n);
    }
    EXPECT_EQ(at, reply.GetSize());
    EXPECT_EQ(texts[1], "abc123");
    EXPECT_EQ(texts[2], StateProcessorRegister::GetProcessorHash());
    EXPECT_TRUE(m_server.GetClients().empty());
}

TEST_F(MultiplayerServerTest, SlotsFromOneUpAndTheThirtySecondSenderRefused)
{
    for (uint16_t i = 0; i < 31; ++i)
        Join(0x7F000001u, uint16_t(5000 + i));
    const auto clients = m_server.GetClients();
    ASSERT_EQ(clients.size(), 31u);
    EXPECT_EQ(clients.begin()->second.slot, 1);
    EXPECT_EQ(m_server.GetSlotBits(), 0xFFFFFFFEu);
    TestUtil::LogCapture log;
    m_server.HandleDatagram(From(Datagram('h', 0, {}), 0x7F000001u, 6000));
    const int32_t challenge = Get<int32_t>(m_sent.back().GetData(), 4);
    m_server.HandleDatagram(From(Datagram('h', 1, {}, challenge), 0x7F000001u, 6000));
    EXPECT_EQ(m_server.GetClients().size(), 31u);
    EXPECT_TRUE(log.Contains("S: Could not connect client, all slots full: IP: 127.0.0.1 Port: 6000")) << log.Text();
    EXPECT_TRUE(log.Contains("line:137"));
}

// A slot is given only to a peer whose datagram acknowledges an answer sent to its address:
// keep-alives and updates from 2,000 ports that never read an answer (acknowledging 0, the
// answer's neighbours, or numbers of their own) take no slot and are not applied, each being
// answered with a sequence above what it acknowledges; a user who completes the join gets
// slot 1 meanwhile. An answer completes a join when it is acknowledged within
// kJoinAnswerSeconds, not two periods later (the peer is answered anew and joins with that).
// Nothing is kept of peers that have not joined: after 20,000 of them a newcomer still joins.
TEST_F(MultiplayerServerTest, SlotsOnlyForPeersThatCompleteTheJoin)
{
    const uint32_t ip = 0x7F000001u;
    std::vector<char> palette;
    Append<int32_t>(palette, 212);
    Append<int32_t>(palette, 7);
    // (A cycle answers as many strangers as its allowance holds: the cycles go on meanwhile.)
    uint64_t answered = 0;
    auto nextCycleWhenFull = [&]
    {
        if (++answered >= m_server.GetStrangerAnswerAllowance() / kEnvelopeSize)
        {
            m_server.Step(0.02);
            answered = 0;
        }
    };
    for (int round = 0; round < 12; ++round)
        for (uint16_t port = 10000; port < 12000; ++port)
        {
            const int32_t guess = round % 3 == 0   ? 0
                                  : round % 3 == 1 ? int32_t(port)
                                                   : round * 977 + (port << 16);
            m_sent.clear();
            m_server.HandleDatagram(From(Datagram(round % 2 ? 'h' : 'd', round, palette, guess), ip, port));
            ASSERT_EQ(m_sent.size(), 1u);
            ASSERT_EQ(m_sent[0].GetData()[16], 'd');
            ASSERT_GT(Get<int32_t>(m_sent[0].GetData(), 4), guess)
                << "an answer above what the peer acknowledges";
            nextCycleWhenFull();
        }
    EXPECT_EQ(m_server.GetClients().size(), 0u);
    EXPECT_EQ(m_server.GetSlotBits(), 0u);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), -1) << "a waiting peer's update is not applied";
    // Acknowledging a sequence next to the answer's does not join either.
    m_sent.clear();
    m_server.HandleDatagram(From(Datagram('d', 0, {}), ip, 20000));
    const int32_t answer = Get<int32_t>(m_sent.back().GetData(), 4);
    EXPECT_GT(answer, 0);
    for (int32_t wrong : {answer - 1, answer + 1, answer + 1000, answer ^ (1 << 23)})
        m_server.HandleDatagram(From(Datagram('d', 1, {}, wrong), ip, 20000));
    EXPECT_EQ(m_server.GetClients().size(), 0u);
    m_server.HandleDatagram(From(Datagram('h', 2, palette, answer), ip, 20000));
    ASSERT_EQ(m_server.GetClients().size(), 1u);
    EXPECT_EQ(m_server.GetClients().begin()->second.slot, 1);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 7) << "the joining datagram is applied";
    // The joined client's sequences go on in its stream, above every block of answers, from a
    // start drawn for the join.
    m_sent.clear();
    m_server.HandleDatagram(From(Datagram('d', 3, {}, answer), ip, 20000));
    ASSERT_EQ(m_sent.size(), 1u);
    const int32_t start = m_server.GetClients().begin()->second.firstSequence;
    EXPECT_EQ(Get<int32_t>(m_sent[0].GetData(), 4), start);
    EXPECT_GE(start, MultiplayerServer::kStreamFirst);
    EXPECT_LT(start, MultiplayerServer::kStreamFirst + MultiplayerServer::kStreamStartRange);
    EXPECT_GT(start, MultiplayerServer::kMaxJoinBlock << MultiplayerServer::kJoinCheckBits);

    // An answer acknowledged after some seconds: {delay, whether it joins}.
    const std::pair<int64_t, bool> delays[] = {{1, true},
                                               {MultiplayerServer::kJoinAnswerSeconds, true},
                                               {2 * MultiplayerServer::kJoinAnswerSeconds, false},
                                               {100000, false}};
    uint16_t port = 21000;
    for (const auto& [delay, joins] : delays)
    {
        ++port;
        const uint64_t key = MultiplayerServer::MakeClientKey(ip, port);
        m_sent.clear();
        m_server.HandleDatagram(From(Datagram('d', 0, {}), ip, port));
        const int32_t late = Get<int32_t>(m_sent.back().GetData(), 4);
        m_now += delay;
        m_sent.clear();
        m_server.HandleDatagram(From(Datagram('d', 1, {}, late), ip, port));
        EXPECT_EQ(m_server.GetClients().count(key), joins ? 1u : 0u) << delay << " s";
        if (!joins)
        {
            ASSERT_EQ(m_sent.size(), 1u);
            const int32_t fresh = Get<int32_t>(m_sent[0].GetData(), 4);
            EXPECT_GT(fresh, late) << "the new answer lies above the stale one the peer keeps";
            m_server.HandleDatagram(From(Datagram('d', 2, {}, fresh), ip, port));
            EXPECT_EQ(m_server.GetClients().count(key), 1u) << delay << " s";
        }
    }
    ASSERT_EQ(m_server.GetClients().size(), 5u);

    // 20,000 more peers that never acknowledge are all answered, and the next newcomer joins
    // (those above that have been silent for longer than kLostSeconds leave meanwhile).
    m_server.Step(0.02);
    answered = 0;
    for (uint32_t i = 0; i < 20000; ++i)
    {
        m_sent.clear();
        m_server.HandleDatagram(From(Datagram('d', 0, {}), 0x0A000000u + i, 9000));
        ASSERT_EQ(m_sent.size(), 1u) << i;
        nextCycleWhenFull();
    }
    Join(0x0B000001u, 9000);
    const std::map<uint64_t, MultiplayerServer::ClientRecord> clients = m_server.GetClients();
    EXPECT_EQ(clients.count(MultiplayerServer::MakeClientKey(0x0B000001u, 9000)), 1u);
    uint32_t bits = 0;
    for (const auto& [key, record] : clients)
        bits |= 1u << record.slot;
    EXPECT_EQ(m_server.GetSlotBits(), bits) << "no stranger holds a slot";
}

using SessionTest::ModelClient;
using SessionTest::ServerHost;

// Answers to peers that have not joined, in one cycle of so many of their datagrams: {datagrams,
// their type ('d' keep-alive, 'h' update, 'e' discovery), sent in the name of a joined user}. The
// answers of a cycle hold at most its allowance (a share of what the cycle before sent the
// joined user, within kMinStrangerAnswerBytesPerCycle and kMaxStrangerAnswerBytesPerCycle:
// so many keep-alives, or far fewer discovery replies, also to a joined user's address); the
// rest are dropped; meanwhile a peer acknowledging an answer of an earlier cycle still joins and
// a joined client is still answered, and the next cycle answers a stranger not yet answered.
TEST_F(MultiplayerServerTest, AnswersToStrangersAreBoundedPerCycle)
{
    constexpr size_t kBound = MultiplayerServer::kMinStrangerAnswerBytesPerCycle / kEnvelopeSize;
    struct Case
    {
        size_t count;
        char type;
        bool inAJoinedName;
    };
    const Case cases[] = {{100, 'd', false},  {kBound, 'd', false}, {kBound + 1, 'd', false}, {5000, 'd', false},
                          {5000, 'h', false}, {5000, 'e', false},   {5000, 'e', true}};
    const uint32_t joined = 0x0B000001u;
    Join(joined, 7000);
    uint16_t newcomer = 8000;
    uint32_t next = 0x0E000001u;
    for (const auto& [count, type, inAJoinedName] : cases)
    {
        SCOPED_TRACE(std::to_string(count) + " of type " + type + (inAJoinedName ? " in a joined user's name" : ""));
        // A newcomer that was answered in the last cycle.
        m_sent.clear();
        m_server.HandleDatagram(From(Datagram('d', 0, {}), 0x0C000001u, ++newcomer));
        ASSERT_EQ(m_sent.size(), 1u);
        const int32_t answer = Get<int32_t>(m_sent[0].GetData(), 4);
        m_server.Step(0.02);
        const uint64_t allowance = m_server.GetStrangerAnswerAllowance();
        EXPECT_GE(allowance, MultiplayerServer::kMinStrangerAnswerBytesPerCycle);
        EXPECT_LE(allowance, MultiplayerServer::kMaxStrangerAnswerBytesPerCycle);

        m_sent.clear();
        for (uint32_t i = 0; i < count; ++i)
            m_server.HandleDatagram(From(Datagram(type, 0, {}), inAJoinedName ? joined : 0x0D000000u + i,
                                         inAJoinedName ? 7000 : 9000));
        ASSERT_FALSE(m_sent.empty());
        size_t bytes = 0;
        for (const Network::Packet& sent : m_sent)
            bytes += sent.GetSize();
        EXPECT_LE(bytes, allowance);
        const size_t each = m_sent[0].GetSize();
        EXPECT_EQ(m_sent.size(), std::min(count, size_t(allowance / each))) << each << " bytes each";
        m_server.HandleDatagram(From(Datagram('d', 1, {}, answer), 0x0C000001u, newcomer));
        EXPECT_EQ(m_server.GetClients().count(MultiplayerServer::MakeClientKey(0x0C000001u, newcomer)), 1u)
            << "the datagram that completes a join needs no answer";
        const size_t before = m_sent.size();
        m_server.HandleDatagram(From(Datagram('d', 2, {}), joined, 7000));
        EXPECT_EQ(m_sent.size(), before + 1) << "a joined client is answered";

        m_server.Step(0.02);
        m_sent.clear();
        m_server.HandleDatagram(From(Datagram(type, 0, {}), next++, 9000));
        EXPECT_EQ(m_sent.size(), 1u) << "the next cycle answers";
    }
    EXPECT_EQ(m_server.GetClients().size(), 1 + std::size(cases)) << "no flooding peer joined";

    // A joined user's keep-alives are answered kMaxKeepAliveRepliesPerCycle times a cycle (more
    // are sent in its name).
    m_server.Step(0.02);
    m_sent.clear();
    for (int i = 0; i < 100; ++i)
        m_server.HandleDatagram(From(Datagram('d', 10 + i, {}), joined, 7000));
    EXPECT_EQ(m_sent.size(), MultiplayerServer::kMaxKeepAliveRepliesPerCycle);
    m_server.Step(0.02);
    m_sent.clear();
    m_server.HandleDatagram(From(Datagram('d', 200, {}), joined, 7000));
    EXPECT_EQ(m_sent.size(), 1u) << "the next cycle answers";
}

// A flood of 2,000 datagrams a cycle from peers that never join, while the server's uplink carries
// so many datagrams a cycle (fewer than a cycle's answers to strangers, or more): what waits to go
// out stays within the answers' bound and a few datagrams of the joined user, instead of growing
// by the flood's answers that are not sent; our client, whose datagrams arrive at another place
// among the flood's each frame, joins and learns its slot.
TEST_F(MultiplayerServerTest, UnderAFloodTheSendQueueStaysBoundedAndOurClientJoins)
{
    constexpr size_t kFlood = 2000;
    for (const size_t rate : {size_t(400), size_t(100)})
    {
        SCOPED_TRACE(std::to_string(rate) + " datagrams a cycle go out");
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        server.SetClock([this] { return m_now.load(); });
        ServerHost uplink(rate);
        uplink.Serve(server);
        server.PrepareWithoutTransports();
        const std::vector<uint16_t> strangers = uplink.AddStrangers(kFlood);
        ASSERT_EQ(strangers.size(), kFlood);
        ModelClient user(uplink);

        size_t longest = 0;
        int cycles = 0;
        for (; cycles < 400 && user.client.GetUserId() <= 0; ++cycles)
        {
            const std::vector<Network::Packet> fromClient = user.Frame();
            const size_t place = (size_t(cycles) * 617 + 1000) % kFlood;
            for (size_t i = 0; i < kFlood; ++i)
            {
                if (i == place)
                    for (const Network::Packet& packet : fromClient)
                        server.HandleDatagram(packet);
                server.HandleDatagram(From(Datagram('d', cycles, {}), NetworkTest::kLoopback, strangers[i]));
            }
            server.Step(0.02);
            longest = std::max(longest, uplink.WaitingBytes());
            uplink.Cycle();
        }
        EXPECT_GT(user.client.GetUserId(), 0) << "after " << cycles << " cycles";
        EXPECT_EQ(server.GetClients().size(), 1u) << "no flooding peer joined";
        EXPECT_LE(longest, MultiplayerServer::kMaxWaitingAnswerBytes + 64 * kMaxDatagramSize) << "the send queue grew";
    }
}

// A joined user under a flood of datagrams that ask for answers, over an uplink of 10 or 100
// datagrams a cycle: keep-alives from 2,000 peers that never join, discovery requests from 300
// (each reply some 20 times its request), and discovery requests and keep-alives sent in the
// joined user's own name. For 100 cycles the user's states go on being acknowledged, never more
// than the delta window behind (so the server never falls back to whole states, which the slow
// uplink could not carry), what waits to go out stays bounded, and the flood is still answered
// where the uplink has room.
TEST_F(MultiplayerServerTest, UnderAFloodTheJoinedUsersStatesGoOnBeingAcknowledged)
{
    constexpr int kCycles = 100;
    struct Case
    {
        size_t uplink;
        char type;
        bool inTheUsersName;
        size_t flood;
    };
    const Case cases[] = {{10, 'd', false, 2000}, {100, 'd', false, 2000}, {10, 'e', false, 300},
                          {10, 'e', true, 300},   {10, 'd', true, 300}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.uplink) + " datagrams a cycle, a flood of " + std::to_string(c.flood) + " '" +
                     c.type + "'" + (c.inTheUsersName ? " in the user's name" : ""));
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        server.SetClock([this] { return m_now.load(); });
        ServerHost uplink(c.uplink);
        uplink.Serve(server);
        server.PrepareWithoutTransports();
        const std::vector<uint16_t> strangers = uplink.AddStrangers(c.inTheUsersName ? 0 : c.flood);
        ModelClient user(uplink, [this] { return m_now.load(); });
        auto cycle = [&](size_t flood, int number)
        {
            const std::vector<Network::Packet> fromClient = user.Frame();
            const size_t place = flood ? (size_t(number) * 617 + 100) % flood : 0;
            for (size_t i = 0; i <= flood; ++i)
            {
                if (i == place)
                    for (const Network::Packet& packet : fromClient)
                        server.HandleDatagram(packet);
                if (i == flood)
                    break;
                const uint16_t port = c.inTheUsersName ? user.port : strangers[i];
                server.HandleDatagram(From(Datagram(c.type, number, {}), NetworkTest::kLoopback, port));
            }
            server.Step(0.02);
        };
        int joining = 0;
        for (; joining < 100 && !(user.client.GetUserId() > 0 && server.GetClients()[user.key].acknowledgedVersion > 0);
             ++joining)
        {
            cycle(0, joining);
            uplink.Cycle();
        }
        ASSERT_GT(user.client.GetUserId(), 0);
        const int32_t before = server.GetClients()[user.key].acknowledgedVersion;
        const size_t othersBefore = uplink.ToOthers();
        size_t longest = 0;
        int32_t farthestBehind = 0;
        for (int n = 0; n < kCycles; ++n)
        {
            cycle(c.flood, n);
            longest = std::max(longest, uplink.WaitingBytes());
            uplink.Cycle();
            const int32_t behind = server.GetVersion() - server.GetClients()[user.key].acknowledgedVersion;
            farthestBehind = std::max(farthestBehind, behind);
        }
        const int32_t acknowledged = server.GetClients()[user.key].acknowledgedVersion;
        EXPECT_GE(acknowledged - before, kCycles - 16) << "states acknowledged during the flood";
        EXPECT_LT(farthestBehind, 32) << "the delta window";
        EXPECT_LE(longest, MultiplayerServer::kMaxWaitingAnswerBytes + 16 * kMaxDatagramSize) << "the send queue grew";
        if (!c.inTheUsersName)
        {
            EXPECT_GT(uplink.ToOthers(), othersBefore) << "the flood is answered where the uplink has room";
        }
        EXPECT_EQ(server.GetClients().size(), 1u) << "no flooding peer joined";
    }
}

// Two joined users over an uplink of 20 datagrams a cycle, one of whose acknowledgements come
// late (700 ms, and 1,500 ms: a transatlantic link over a mobile network): the other keeps being
// acknowledged, the late one too (its delta bases are still held: it is never sent whole states
// again), and what waits to go out stays small.
TEST_F(MultiplayerServerTest, ASlowUserBesideAFastOneStarvesNobody)
{
    for (const int lateCycles : {35, 75})
    {
        SCOPED_TRACE(std::to_string(lateCycles * 20) + " ms late");
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        int cycle = 0;
        auto clock = [&cycle] { return int64_t(500 + cycle / 50); };
        server.SetClock(clock);
        ServerHost uplink(20);
        uplink.Serve(server);
        server.PrepareWithoutTransports();
        ModelClient slow(uplink, clock), fast(uplink, clock);
        std::deque<std::pair<int, Network::Packet>> late; // (due cycle, datagram)
        size_t longest = 0;
        auto step = [&]
        {
            for (const Network::Packet& p : slow.Frame())
                late.emplace_back(cycle + lateCycles, p);
            while (!late.empty() && late.front().first <= cycle)
            {
                server.HandleDatagram(late.front().second);
                late.pop_front();
            }
            for (const Network::Packet& p : fast.Frame())
                server.HandleDatagram(p);
            server.Step(0.02);
            longest = std::max(longest, uplink.WaitingBytes());
            uplink.Cycle();
            ++cycle;
        };
        auto acknowledged = [&](const ModelClient& c) { return server.GetClients()[c.key].acknowledgedVersion; };
        while (cycle < 400 && (acknowledged(slow) == 0 || acknowledged(fast) == 0))
            step();
        ASSERT_GT(acknowledged(fast), 0);
        ASSERT_GT(acknowledged(slow), 0);
        const int32_t slowBefore = acknowledged(slow), fastBefore = acknowledged(fast);
        for (int n = 0; n < 100; ++n) // what the join piled up goes
            step();
        const size_t wholeBefore = uplink.wholeStates[slow.key];
        longest = 0;
        for (int n = 0; n < 200; ++n)
            step();
        EXPECT_GE(acknowledged(fast) - fastBefore, 300 - 16) << "the fast user's states acknowledged";
        EXPECT_GE(acknowledged(slow) - slowBefore, 300 - 16 - lateCycles) << "the slow user's states acknowledged";
        EXPECT_LT(server.GetVersion() - acknowledged(slow), lateCycles + 16);
        EXPECT_EQ(uplink.wholeStates[slow.key] - wholeBefore, 0u) << "whole states sent to the slow user";
        EXPECT_LE(longest, 40 * kMaxDatagramSize) << "the send queue grew";
        EXPECT_EQ(uplink.DroppedAtTheHost(), 0u);
    }
}

// The narrow link beyond the host (a home router: a drop-tail queue of 64 KB that passes 2.5
// Mbit/s, 6,250 bytes a cycle), while 2,000 peers that never join ask for answers every cycle:
// the host's queue stays empty, so only the bound of the answers by a share of the joined
// users' traffic keeps the flood's answers from crowding the joined user's states out of the
// router. The joined user's states keep being acknowledged, and a newcomer joins within 10 s.
TEST_F(MultiplayerServerTest, AFloodBeyondTheHostHoldsNoJoinedUserBack)
{
    constexpr size_t kFlood = 2000;
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    int cycle = 0;
    auto clock = [&cycle] { return int64_t(500 + cycle / 50); };
    server.SetClock(clock);
    NetworkTest::LinkShape router;
    router.bytesPerCycle = 6250;
    router.bufferBytes = 64 * 1024;
    ServerHost uplink(0, router);
    uplink.Serve(server);
    server.PrepareWithoutTransports();
    const std::vector<uint16_t> strangers = uplink.AddStrangers(kFlood);
    ASSERT_EQ(strangers.size(), kFlood);
    ModelClient user(uplink, clock);
    std::optional<ModelClient> newcomer;
    auto step = [&](size_t flood)
    {
        std::vector<Network::Packet> fromClients = user.Frame();
        if (newcomer)
            for (const Network::Packet& p : newcomer->Frame())
                fromClients.push_back(p);
        const size_t place = flood ? (size_t(cycle) * 617 + 100) % flood : 0;
        for (size_t i = 0; i <= flood; ++i)
        {
            if (i == place)
                for (const Network::Packet& packet : fromClients)
                    server.HandleDatagram(packet);
            if (i < flood)
                server.HandleDatagram(From(Datagram('d', cycle, {}, cycle * 977), NetworkTest::kLoopback, strangers[i]));
        }
        server.Step(0.02);
        uplink.Cycle();
        ++cycle;
    };
    auto acknowledged = [&] { return server.GetClients()[user.key].acknowledgedVersion; };
    while (cycle < 200 && acknowledged() == 0)
        step(0);
    ASSERT_GT(acknowledged(), 0);
    // 200 cycles of the flood.
    const int32_t before = acknowledged();
    const size_t droppedBefore = uplink.DroppedOfPeers(), othersBefore = uplink.ToOthers();
    int32_t farthestBehind = 0;
    for (int n = 0; n < 200; ++n)
    {
        step(kFlood);
        farthestBehind = std::max(farthestBehind, server.GetVersion() - acknowledged());
    }
    EXPECT_LT(farthestBehind, 16) << "the joined user's states held back";
    EXPECT_GE(acknowledged() - before, 200 - 16);
    EXPECT_EQ(uplink.DroppedOfPeers() - droppedBefore, 0u) << "the joined user's datagrams dropped by the router";
    EXPECT_GT(uplink.ToOthers(), othersBefore) << "the flood is answered";
    // The answers are bounded by a share of the joined users' traffic, not by a fixed rate.
    EXPECT_LT(server.GetStrangerAnswerAllowance(), MultiplayerServer::kMaxStrangerAnswerBytesPerCycle);
    // A newcomer among the flood joins within 10 s.
    newcomer.emplace(uplink, clock);
    const int start = cycle;
    while (cycle - start < 500 && newcomer->client.GetUserId() <= 0)
        step(kFlood);
    EXPECT_GT(newcomer->client.GetUserId(), 0) << "the newcomer did not join within 10 s";
    EXPECT_EQ(server.GetClients().size(), 2u) << "no flooding peer joined";
}

// Each server answers with a key of its own: the answer one server gave a peer does not join it
// to another, while two servers given one key (a replayed session) answer alike.
TEST_F(MultiplayerServerTest, JoinAnswersAreEachServersOwn)
{
    auto answerOf = [](MultiplayerServer& server, std::vector<Network::Packet>& sent)
    {
        sent.clear();
        server.HandleDatagram(From(Datagram('d', 0, {}), 0x7F000001u, 5000));
        return Get<int32_t>(sent.back().GetData(), 4);
    };
    std::vector<Network::Packet> sent;
    MultiplayerServer other;
    other.SetClock([this] { return m_now.load(); });
    other.SetDatagramSink([&sent](const Network::Packet& p) { sent.push_back(p); });
    other.PrepareWithoutTransports();
    const int32_t mine = answerOf(m_server, m_sent);
    const int32_t theirs = answerOf(other, sent);
    EXPECT_NE(mine, theirs);
    other.HandleDatagram(From(Datagram('d', 1, {}, mine), 0x7F000001u, 5000));
    EXPECT_TRUE(other.GetClients().empty());

    const std::array<uint8_t, 16> key{1, 2, 3};
    m_server.SetJoinKey(key);
    other.SetJoinKey(key);
    EXPECT_EQ(answerOf(m_server, m_sent), answerOf(other, sent));
}

// The warning of a full server is given once per 10 s, with the count of the refusals it held
// back; a peer refused while all slots are taken joins once a slot is free.
TEST_F(MultiplayerServerTest, FullServerWarningsAreRateLimited)
{
    const uint32_t ip = 0x7F000001u;
    for (uint16_t i = 0; i < 31; ++i)
        Join(ip, uint16_t(5000 + i));
    TestUtil::LogCapture log;
    auto attempt = [&](uint16_t port) {
        m_server.HandleDatagram(From(Datagram('d', 0, {}), ip, port));
        const int32_t challenge = Get<int32_t>(m_sent.back().GetData(), 4);
        m_server.HandleDatagram(From(Datagram('d', 1, {}, challenge), ip, port));
    };
    for (uint16_t port = 7000; port < 7050; ++port)
        attempt(port);
    EXPECT_EQ(log.Count("all slots full"), 1u) << log.Text();
    m_now += 11;
    attempt(8000);
    EXPECT_EQ(log.Count("all slots full"), 2u) << log.Text();
    EXPECT_TRUE(log.Contains("S: 49 more peers were refused for want of a slot since the last warning")) << log.Text();
    // Slot 1's user falls silent and leaves; the refused peer then joins.
    m_now += 6;
    for (uint16_t i = 1; i < 31; ++i)
        m_server.HandleDatagram(From(Datagram('d', 2, {}), ip, uint16_t(5000 + i)));
    m_server.Step(0.02);
    ASSERT_EQ(m_server.GetClients().size(), 30u);
    attempt(8000);
    EXPECT_TRUE(m_server.GetClients().count(MultiplayerServer::MakeClientKey(ip, 8000)));
}

TEST_F(MultiplayerServerTest, LossAcknowledgementsAndKeepAliveReplies)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000); // the server has received sequence 1 of it
    m_server.HandleDatagram(From(Datagram('h', 2, {}, 0, 0xFFFFFFFFu), ip, 7000));
    EXPECT_EQ(m_server.GetClients().begin()->second.loss, 0);
    m_server.HandleDatagram(From(Datagram('h', 3, {}, 0, 0), ip, 7000));
    EXPECT_EQ(m_server.GetClients().begin()->second.loss, 100);

    // A cycle sends version 0 as a full state group; then a second cycle version 1.
    m_server.Step(0.02);
    m_server.Step(0.02);
    ASSERT_EQ(m_server.GetVersion(), 2);
    // Find the State datagrams of version 1 and acknowledge one that is not the last.
    std::vector<int32_t> version1;
    for (const Network::Packet& p : m_sent)
        if (p.GetData()[16] == 'g' && Get<int32_t>(p.GetData(), 38) == 1)
            version1.push_back(Get<int32_t>(p.GetData(), 4));
    ASSERT_GE(version1.size(), 2u);
    // A keep-alive acknowledging it removes the sent state but sets no version.
    m_sent.clear();
    m_server.HandleDatagram(From(Datagram('d', 4, {}, version1.back(), 0), ip, 7000));
    EXPECT_EQ(m_server.GetClients().begin()->second.acknowledgedVersion, 0);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].GetSize(), 34);
    EXPECT_EQ(m_sent[0].GetData()[16], 'd');
    EXPECT_EQ(Get<int32_t>(m_sent[0].GetData(), 8), 4);          // ack: newest from the client
    EXPECT_EQ(Get<uint32_t>(m_sent[0].GetData(), 12), 0x7u);    // 3, 2 and 1 received
    EXPECT_EQ(Get<uint32_t>(m_sent[0].GetData(), 26), 0x2u);    // slot 1 taken
    // An update acknowledging the first datagram of the group (as a client that merged it last
    // would) sets the version.
    m_server.HandleDatagram(From(Datagram('h', 5, {}, version1.front(), 0), ip, 7000));
    EXPECT_EQ(m_server.GetClients().begin()->second.acknowledgedVersion, 1);
    // The next state is a delta on version 1: base version 1 in its body.
    m_sent.clear();
    m_server.Step(0.02);
    bool delta = false;
    for (const Network::Packet& p : m_sent)
        if (p.GetData()[16] == 'g' && Get<uint16_t>(p.GetData(), 30) == 0)
            delta = Get<int32_t>(p.GetData(), 42) == 1;
    EXPECT_TRUE(delta);
}

// What a joined user is sent follows what comes back from it. A user that acknowledges nothing is
// sent states and the room's voices until about its window is on the way, then nothing; an
// acknowledgement of a state sent 140 cycles before (more than the 128 states that were once kept
// as delta bases: a round trip of 2.8 s) opens the window again, and the next state is a delta on
// that one. Silent again, the user is sent no more than kMaxStatesInFlight states, then nothing
// until what is on the way counts as lost, then a state again.
TEST_F(MultiplayerServerTest, WhatAUserIsSentFollowsWhatItAcknowledges)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000);
    std::map<int32_t, int32_t> lastSequenceOf; // by version, of its State group
    // One cycle: the bytes sent, and the base version of the state sent (-1: none).
    auto cycle = [&]
    {
        m_sent.clear();
        m_server.Step(0.02);
        size_t bytes = 0;
        int32_t base = -1;
        for (const Network::Packet& p : m_sent)
        {
            bytes += p.GetSize();
            if (p.GetData()[16] != 'g')
                continue;
            lastSequenceOf[Get<int32_t>(p.GetData(), 38)] = Get<int32_t>(p.GetData(), 4);
            if (Get<uint16_t>(p.GetData(), 30) == 0)
                base = Get<int32_t>(p.GetData(), 42);
        }
        return std::make_pair(bytes, base);
    };
    size_t total = 0, largest = 0;
    int sending = 0;
    for (int n = 0; n < 140; ++n)
    {
        const size_t bytes = cycle().first;
        total += bytes;
        largest = std::max(largest, bytes);
        sending += bytes > 0;
    }
    EXPECT_GT(sending, 0);
    EXPECT_LE(sending, 8) << "cycles that sent the silent user anything";
    EXPECT_LE(total, SendWindow::kInitialBytes + largest);
    ASSERT_TRUE(lastSequenceOf.count(1));

    // The user acknowledges version 1 (the datagram that completed it).
    m_server.HandleDatagram(From(Datagram('h', 2, {}, lastSequenceOf[1]), ip, 7000));
    EXPECT_EQ(m_server.GetClients().begin()->second.acknowledgedVersion, 1);
    const auto [bytes, base] = cycle();
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(base, 1) << "the state after the acknowledgement";

    // Silent again: at most kMaxStatesInFlight states more go (each a few bytes, within the
    // window), then nothing until what is on the way counts as lost, then a state again.
    int cycles = 1, states = 1;
    while (cycles < 400 && cycle().second >= 0)
        ++cycles, ++states;
    EXPECT_LE(states, int(MultiplayerServer::kMaxStatesInFlight));
    int quiet = 0;
    while (cycles < 400 && cycle().second < 0)
        ++cycles, ++quiet;
    EXPECT_GT(quiet, 10);
    EXPECT_LE(cycles, int(SendWindow::kMaxTimeoutCycles) + 2) << "cycles after the acknowledgement";
}

TEST_F(MultiplayerServerTest, UpdatesWholeAndInGroupsAndOverTCP)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000);
    std::vector<char> three;
    for (auto [id, value] : {std::pair{212, 3}, std::pair{213, 4}, std::pair{208, 5}})
    {
        Append<int32_t>(three, id);
        Append<int32_t>(three, value);
    }
    m_server.HandleDatagram(From(Datagram('h', 0, three), ip, 7000));
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 3);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(true), 4);
    EXPECT_EQ(m_server.GetWorldState().GetShaderRenderID(false), 5);

    // An opened-project record split in two (the later datagram repeats the id), arriving 1, 0.
    const std::string name = "project-name";
    std::vector<char> record;
    Append<int32_t>(record, 500);
    Append<int32_t>(record, int32_t(name.size()));
    record.insert(record.end(), name.begin(), name.end());
    std::vector<char> first(record.begin(), record.begin() + 10);
    std::vector<char> second = {char(0xF4), 1, 0, 0};
    second.insert(second.end(), record.begin() + 10, record.end());
    m_server.HandleDatagram(From(Datagram('h', 5, second, 0, 0, 1, 2), ip, 7000));
    EXPECT_EQ(m_server.GetWorldState().GetOpenedProject(), "");
    m_server.HandleDatagram(From(Datagram('h', 5, first, 0, 0, 0, 2), ip, 7000));
    EXPECT_EQ(m_server.GetWorldState().GetOpenedProject(), name);

    // TCP: the greeting, a message over two chunks, then a keep-alive and a message in one chunk.
    std::vector<char> stream = Greeting(MultiplayerServer::MakeClientKey(ip, 7000));
    Append<uint64_t>(stream, 16);
    Append<int32_t>(stream, 212);
    Append<int32_t>(stream, 8);
    Append<uint64_t>(stream, 0);
    Append<uint64_t>(stream, 16);
    Append<int32_t>(stream, 213);
    Append<int32_t>(stream, 9);
    // The chunks come from the slot user's address (over a connection from its own port).
    Network::Packet head(stream.data(), 16 + 12), rest(stream.data() + 16 + 12, stream.size() - 16 - 12);
    head.SetAddress(27017, ip);
    rest.SetAddress(27017, ip);
    m_server.HandleStreamChunk(head, 1);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 3);
    m_server.HandleStreamChunk(rest, 1);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 8);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(true), 9);
    // Nothing is taken on a slot without a user, or on slot 1 from another address.
    std::vector<char> other;
    Append<uint64_t>(other, 16);
    Append<int32_t>(other, 212);
    Append<int32_t>(other, 11);
    for (auto [slot, address] : {std::pair{2, ip}, std::pair{1, 0x7F000002u}})
    {
        Network::Packet stranger(other.data(), other.size());
        stranger.SetAddress(27017, address);
        m_now += 11; // past the warning's interval
        TestUtil::LogCapture log;
        m_server.HandleStreamChunk(stranger, slot);
        EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 8) << slot;
        EXPECT_TRUE(log.Contains("which is not that slot's joined user")) << log.Text();
    }
    EXPECT_EQ(m_server.GetStreamBytes(), 0u);
}

// A datagram the network delivered twice (the same lone datagram, the same sequence) is applied
// once: a whiteboard stroke it carries is not drawn twice. A replayed narration sends its
// datagrams with sequence 0 and group size 0: each is applied.
TEST_F(MultiplayerServerTest, ADatagramDeliveredTwiceIsAppliedOnce)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000);
    auto stroke = [](int32_t x)
    {
        std::vector<char> record;
        Append<int32_t>(record, 512);
        for (int32_t value : {x, 0, x, 1, 0, 0, 0, 255})
            Append<int32_t>(record, value);
        Append<float>(record, 1.0f);
        return record;
    };
    auto strokes = [&]
    {
        std::vector<WhiteboardStroke> drawn;
        m_server.GetWorldState().m_items.ReadState(Item::WhiteboardStrokes, drawn);
        return drawn.size();
    };
    const std::vector<char> twice = Datagram('h', 5, stroke(1));
    m_server.HandleDatagram(From(twice, ip, 7000));
    m_server.HandleDatagram(From(Datagram('h', 6, stroke(2)), ip, 7000));
    m_server.HandleDatagram(From(twice, ip, 7000));
    EXPECT_EQ(strokes(), 2u);
    for (int32_t x : {3, 4})
        m_server.HandleDatagram(From(Datagram('h', 0, stroke(x), 0, 0, 0, 0), ip, 7000));
    EXPECT_EQ(strokes(), 4u) << "replayed datagrams";
}

TEST_F(MultiplayerServerTest, PresenterOnlyChangesGlobalStates)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7001); // slot 1
    Join(ip, 7002); // slot 2
    m_server.GetWorldState().SetBlockValue<uint16_t>(Block::kNarrationMenuState, uint16_t(1 << 8));
    std::vector<char> body;
    Append<int32_t>(body, 212);
    Append<int32_t>(body, 6);
    Append<int32_t>(body, 218); // UserColors of slot 2
    Append<int32_t>(body, 2);
    Append<int32_t>(body, 77);
    m_server.HandleDatagram(From(Datagram('h', 2, body), ip, 7002));
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), -1);
    EXPECT_EQ(m_server.GetWorldState().GetUserColor(2), 77u);
    m_server.HandleDatagram(From(Datagram('h', 2, body), ip, 7001));
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 6);
}

TEST_F(MultiplayerServerTest, SilentClientsTurnInactiveThenLeaveAndTheLastResetsTheScene)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7001); // slot 1
    Join(ip, 7002); // slot 2
    std::vector<char> project;
    Append<int32_t>(project, 500);
    Append<int32_t>(project, 1);
    project.push_back('p');
    m_server.HandleDatagram(From(Datagram('h', 1, project), ip, 7002));
    EXPECT_EQ(m_server.GetWorldState().GetOpenedProject(), "p");
    m_now += 2;
    m_server.HandleDatagram(From(Datagram('d', 1, {}), ip, 7002));
    m_server.Step(0.02);
    EXPECT_TRUE(m_server.GetWorldState().GetBlockValue<bool>(Block::kInactiveUsers + 1));
    EXPECT_FALSE(m_server.GetWorldState().GetBlockValue<bool>(Block::kInactiveUsers + 2));
    // Slot 1 speaks again: the flag clears.
    m_server.HandleDatagram(From(Datagram('d', 1, {}), ip, 7001));
    m_server.Step(0.02);
    EXPECT_FALSE(m_server.GetWorldState().GetBlockValue<bool>(Block::kInactiveUsers + 1));
    m_now += 6;
    m_server.HandleDatagram(From(Datagram('d', 2, {}), ip, 7002));
    m_server.Step(0.02);
    EXPECT_EQ(m_server.GetSlotBits(), 0x4u);
    EXPECT_EQ(m_server.GetWorldState().GetOpenedProject(), "p");
    m_now += 6;
    m_server.Step(0.02);
    EXPECT_EQ(m_server.GetSlotBits(), 0u);
    EXPECT_EQ(m_server.GetWorldState().GetOpenedProject(), "");
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), -1);
}

TEST_F(MultiplayerServerTest, EveryUsersVoiceIsRelayedToEveryClient)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7001);
    Join(ip, 7002);
    m_sent.clear();
    m_server.Step(0.02);
    // Per client: slots 0, 1, 2, each a group of three 'h' datagrams repeating 400 and the slot
    // (2728 record bytes: 1366 + 1358 + 4).
    std::map<uint16_t, int> groups;
    for (const Network::Packet& p : m_sent)
        if (p.GetData()[16] == 'h')
        {
            EXPECT_EQ(Get<int32_t>(p.GetData(), 34), 400);
            EXPECT_EQ(Get<uint16_t>(p.GetData(), 32), 3);
            ++groups[p.GetPort()];
        }
    EXPECT_EQ(groups[7001], 9);
    EXPECT_EQ(groups[7002], 9);
}

// The status report to the room broker: a scripted broker on 127.0.0.1 records what arrives. With
// the flag set a POST goes out once the cycles' time passes 10 s; its body is one line of JSON
// (checked by Python's json module) with the user count and the processor hash; without the flag
// nothing is sent.
TEST_F(MultiplayerServerTest, StatusReportsReachTheBrokerOnlyWithTheFlag)
{
    URLConnectionOptions options;
    URLRequestQueue::GetInstance()->Start(1, options);
    OnlineTest::Service broker;
    Json::Value routes(Json::arrayValue);
    routes.append(OnlineTest::Route("POST", "/serverApp/acceptServerStatus/", 200, "ok"));
    ASSERT_TRUE(broker.Start(routes));
    ConfigManager::SetStringVariable("roomBrokerURL", broker.Url() + "/");
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7001);
    Join(ip, 7002);

    auto posts = [&] {
        // Every request submitted so far has been answered once the queue has taken a request
        // submitted after them.
        URLRequest probe;
        probe.SetMethod(URL_METHOD_GET);
        probe.SetURL(broker.Url() + "/probe");
        URLRequestQueue::SubmitAndWait(probe, 30);
        std::vector<OnlineTest::Received> out;
        for (const OnlineTest::Received& r : broker.Requests())
            if (r.method == "POST")
                out.push_back(r);
        return out;
    };
    // 12 s of cycles without the flag: nothing.
    for (int i = 0; i < 4; ++i)
        m_server.Step(3.0);
    EXPECT_TRUE(posts().empty());

    m_server.SetUpdateSecretary(true);
    for (int i = 0; i < 3; ++i) // 9 s: not yet
        m_server.Step(3.0);
    EXPECT_TRUE(posts().empty());
    m_server.Step(3.0); // 12 s: one report, and the timer starts again
    m_server.Step(3.0);
    std::vector<OnlineTest::Received> sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/serverApp/acceptServerStatus/");
    const std::string body = sent[0].body;
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\n');
    EXPECT_EQ(body.find('\n'), body.size() - 1) << body; // one line
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "body.json", body.data(), body.size());
    std::string checked;
    ASSERT_EQ(TestUtil::RunPython("import json, sys\n"
                                  "text = open(sys.argv[1]).read()\n"
                                  "value = json.loads(text)\n"
                                  "assert sorted(value) == ['Processor hash', 'User count'], value\n"
                                  "assert list(value) == ['Processor hash', 'User count'], 'key order'\n"
                                  "assert text == json.dumps(value, separators=(',', ':')) + '\\n', text\n"
                                  "print(value['User count'], value['Processor hash'])\n",
                                  {(dir / "body.json").string()}, &checked),
              0)
        << checked;
    EXPECT_EQ(checked, "2 8963c43f3f8c2a09b69a95d7146de56bb4acb740b0b8094bf3b21f93f8eadbd2\n");

    for (int i = 0; i < 3; ++i) // 9 s more (15 s since the report): a second one
        m_server.Step(3.0);
    EXPECT_EQ(posts().size(), 2u);
    m_server.SetUpdateSecretary(false);
    for (int i = 0; i < 8; ++i)
        m_server.Step(3.0);
    EXPECT_EQ(posts().size(), 2u);
    URLRequestQueue::GetInstance()->Stop();
}

// A joined peer's unfinished update groups: 60,000 of them (the first datagram of groups of 1,000,
// under every known state and an unknown one) once held hundreds of megabytes; now at most
// kMaxFragmentGroupsPerPeer groups within kMaxFragmentBytesPerPeer are kept, the oldest going
// first, and a group that is then completed is applied. Unfinished groups go after 10 s.
TEST_F(MultiplayerServerTest, UpdateGroupsAreCappedPerPeerAndExpire)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000);
    const uint64_t key = MultiplayerServer::MakeClientKey(ip, 7000);
    std::vector<int32_t> ids{99999};
    for (const auto& [id, processor] : StateProcessorRegister::m_processors)
        ids.push_back(id);
    std::vector<char> body(1366 - 4, 'x');
    uint64_t peak = 0;
    size_t peakGroups = 0;
    for (int32_t i = 0; i < 60000; ++i)
    {
        std::vector<char> datagramBody;
        Append<int32_t>(datagramBody, ids[size_t(i) % ids.size()]);
        datagramBody.insert(datagramBody.end(), body.begin(), body.end());
        m_server.HandleDatagram(From(Datagram('h', 10 + i, datagramBody, 0, 0, 0, 1000), ip, 7000));
        peak = std::max(peak, m_server.GetFragmentBytes(key));
        peakGroups = std::max(peakGroups, m_server.GetFragmentGroupCount(key));
    }
    EXPECT_EQ(peakGroups, MultiplayerServer::kMaxFragmentGroupsPerPeer);
    EXPECT_LE(peak, MultiplayerServer::kMaxFragmentBytesPerPeer);

    // Bytes: a group of 6,000 datagrams of one state, then a group of another that passes the
    // cap together with it: the older one goes, the newer completes and is applied.
    m_now += 11;
    m_server.HandleDatagram(From(Datagram('d', 70000, {}), ip, 7000)); // the client itself stays
    m_server.Step(0.02);
    ASSERT_TRUE(m_server.GetClients().count(key));
    EXPECT_EQ(m_server.GetFragmentGroupCount(key), 0u) << "unfinished groups expire";
    for (uint16_t g = 0; g < 6000; ++g)
    {
        std::vector<char> part;
        Append<int32_t>(part, 212);
        part.insert(part.end(), body.begin(), body.end());
        m_server.HandleDatagram(From(Datagram('h', 100000, part, 0, 0, g, 6100), ip, 7000));
    }
    EXPECT_EQ(m_server.GetFragmentGroupCount(key), 1u);
    const uint16_t count = 300;
    std::string name;
    for (uint16_t g = 0; g < count; ++g)
    {
        std::vector<char> part;
        Append<int32_t>(part, 500);
        if (g == 0)
            Append<int32_t>(part, int32_t(count) * 1362 - 4);
        const std::string piece(g == 0 ? 1358 : 1362, char('a' + g % 26));
        name += piece;
        part.insert(part.end(), piece.begin(), piece.end());
        m_server.HandleDatagram(From(Datagram('h', 100001, part, 0, 0, g, count), ip, 7000));
        EXPECT_LE(m_server.GetFragmentBytes(key), MultiplayerServer::kMaxFragmentBytesPerPeer) << g;
    }
    EXPECT_EQ(m_server.GetFragmentGroupCount(key), 0u);
    const std::string opened = m_server.GetWorldState().GetOpenedProject();
    EXPECT_EQ(opened.size(), name.size());
    EXPECT_TRUE(opened == name) << "the completed group's record is applied";
}

// The TCP side channel, chunk by chunk as the slot's manager hands it over (each chunk names its
// connection): a picture message holds what has arrived of it, never what it claims; messages
// larger than their kind, of an unknown kind or whose size is not their fields are refused; the
// streams of two connections are read apart, so a second connection's 7-byte message is refused
// without touching the first's message in progress.
TEST_F(MultiplayerServerTest, SideChannelMessagesAreBoundedPerConnection)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000); // slot 1
    const uint64_t key = MultiplayerServer::MakeClientKey(ip, 7000);
    auto chunk = [&](const std::vector<char>& bytes, uint16_t port) {
        for (size_t at = 0; at < bytes.size(); at += 1400)
        {
            Network::Packet packet(bytes.data() + at, std::min<size_t>(1400, bytes.size() - at));
            packet.SetAddress(port, ip);
            m_server.HandleStreamChunk(packet, 1);
        }
    };
    // Messages a kind cannot hold, of no kind, and a picture whose size is not its fields, each
    // on a connection of its own after its greeting.
    struct Bad
    {
        const char* what;
        std::vector<char> message;
        const char* reason;
    };
    std::vector<Bad> bad(3);
    bad[0] = {"a colour palette of 100 MB", {}, "it claims more bytes than its kind holds"};
    Append<uint64_t>(bad[0].message, 8 + (100u << 20));
    Append<int32_t>(bad[0].message, 212);
    bad[1] = {"an unknown kind", {}, "it names the unknown kind 4242"};
    Append<uint64_t>(bad[1].message, 16);
    Append<int32_t>(bad[1].message, 4242);
    Append<int32_t>(bad[1].message, 0);
    bad[2] = {"a picture whose size is not its fields", {}, "a picture message whose size is not its name and bytes"};
    Append<uint64_t>(bad[2].message, 8 + 4 + 4 + 1 + 8 + 100);
    Append<int32_t>(bad[2].message, 700);
    Append<int32_t>(bad[2].message, 1);
    bad[2].message.push_back('q');
    Append<uint64_t>(bad[2].message, 99);
    uint16_t port = 27019;
    for (const Bad& b : bad)
    {
        TestUtil::LogCapture log;
        chunk(Greeting(key), port);
        EXPECT_EQ(m_server.GetAdmittedStreamCount(), 1u) << b.what;
        chunk(b.message, port++);
        EXPECT_TRUE(log.Contains(std::string("TCP message refused: ") + b.reason)) << b.what << "\n" << log.Text();
        EXPECT_EQ(m_server.GetAdmittedStreamCount(), 0u) << b.what;
    }
    EXPECT_EQ(m_server.GetStreamBytes(), 0u);

    // A picture of 40 MB claimed, 20 MB sent.
    const uint64_t claimed = 40u << 20;
    std::vector<char> head = Greeting(key);
    Append<uint64_t>(head, 8 + 4 + 4 + 1 + 8 + claimed);
    Append<int32_t>(head, 700);
    Append<int32_t>(head, 1);
    head.push_back('p');
    Append<uint64_t>(head, claimed);
    chunk(head, 27017);
    const std::vector<char> payload(1 << 20, 'z');
    for (int i = 0; i < 20; ++i)
        chunk(payload, 27017);
    EXPECT_GE(m_server.GetStreamBytes(), 20u << 20);
    EXPECT_LE(m_server.GetStreamBytes(), 22u << 20) << "what arrived, not what was claimed";

    // A second connection from the user's address that does not greet (a 7-byte message) is
    // refused; the first's message goes on.
    std::vector<char> seven;
    Append<uint64_t>(seven, 7);
    {
        TestUtil::LogCapture log;
        chunk(seven, 27018);
        EXPECT_TRUE(log.Contains("did not greet as that slot's joined user")) << log.Text();
    }
    EXPECT_GE(m_server.GetStreamBytes(), 20u << 20);
    EXPECT_EQ(m_server.GetAdmittedStreamCount(), 1u);

    // The first connection completes its picture: applied whole.
    const uint64_t rest = claimed - (20u << 20);
    for (uint64_t sent = 0; sent < rest; sent += payload.size())
        chunk(std::vector<char>(payload.begin(), payload.begin() + std::ptrdiff_t(std::min<uint64_t>(payload.size(), rest - sent))),
              27017);
    EXPECT_EQ(m_server.GetWorldState().m_imageName, "p");
    EXPECT_EQ(m_server.GetWorldState().m_imageFile.GetSize(), claimed);
    EXPECT_LE(m_server.GetStreamBytes(), uint64_t(1) << 20);

    // A message of a size refused on the greeted connection ends it.
    {
        TestUtil::LogCapture log;
        chunk(seven, 27017);
        EXPECT_TRUE(log.Contains("TCP message refused: it claims 7")) << log.Text();
        EXPECT_TRUE(log.Contains("S: slot 1 sent a side-channel message of a refused size")) << log.Text();
        EXPECT_EQ(m_server.GetAdmittedStreamCount(), 0u);
    }
}

// A side-channel connection is read only once its greeting names one of the newest sequences the
// server sent to the slot's user: a stranger on the user's own address who guesses (a sequence
// before the user's join, one not yet sent, one older than the window, the greeting of another
// user) is dropped holding at most the greeting's 16 bytes, and after a refused greeting the slot
// checks no other for a second. The user's greeting may come in parts, after keep-alives, and its
// messages may follow it in the same chunk; a greeted connection replaces the user's older one.
TEST_F(MultiplayerServerTest, SideChannelConnectionsMustGreetAsTheJoinedUser)
{
    const uint32_t ip = 0x7F000001u;
    Join(ip, 7000); // slot 1
    Join(ip, 7001); // slot 2
    const uint64_t key = MultiplayerServer::MakeClientKey(ip, 7000);
    const MultiplayerServer::ClientRecord user = m_server.GetClients()[key];
    // Enough keep-alives that the window has sequences of the user's before it.
    for (int i = 0; i < MultiplayerServer::kGreetingWindow + 10; ++i)
        m_server.HandleDatagram(From(Datagram('d', 2 + i, {}, 0), ip, 7000));
    const int32_t newest = m_server.GetClients()[key].nextSequence - 1;
    auto send = [&](const std::vector<char>& bytes, uint16_t port) {
        Network::Packet packet(bytes.data(), bytes.size());
        packet.SetAddress(port, ip);
        m_server.HandleStreamChunk(packet, 1);
    };
    std::vector<char> palette;
    Append<uint64_t>(palette, 16);
    Append<int32_t>(palette, 212);
    Append<int32_t>(palette, 5);
    const std::vector<char> big = PictureHead(200u << 20);
    const int32_t guesses[] = {user.firstSequence - 1, newest + 1, newest - MultiplayerServer::kGreetingWindow - 1,
                               m_server.GetClients()[MultiplayerServer::MakeClientKey(ip, 7001)].nextSequence - 1};
    uint16_t port = 30000;
    for (const int32_t guess : guesses)
    {
        m_now += 11; // past the pause of the refusal before, and the warning's interval
        TestUtil::LogCapture log;
        std::vector<char> bytes = SideChannelGreeting(guess);
        bytes.insert(bytes.end(), big.begin(), big.end());
        bytes.insert(bytes.end(), 1 << 16, 'x');
        send(bytes, port++);
        EXPECT_EQ(m_server.GetStreamBytes(), 0u) << guess;
        EXPECT_EQ(m_server.GetAdmittedStreamCount(), 0u) << guess;
        EXPECT_TRUE(log.Contains("did not greet as that slot's joined user")) << guess << "\n" << log.Text();
    }
    // Bytes that are no greeting at all, and a picture head sent first.
    for (const std::vector<char>& bytes : {palette, big})
    {
        m_now += 2;
        send(bytes, port++);
        EXPECT_EQ(m_server.GetStreamBytes(), 0u);
        EXPECT_EQ(m_server.GetAdmittedStreamCount(), 0u);
    }
    // Within a second of a refusal even the right greeting is refused; after it, taken.
    send(SideChannelGreeting(newest), port++);
    EXPECT_EQ(m_server.GetAdmittedStreamCount(), 0u);
    m_now += 2;
    // In parts, after a keep-alive, with a message behind it in the last part.
    std::vector<char> greeting(8, 0);
    const std::vector<char> proper = SideChannelGreeting(newest);
    greeting.insert(greeting.end(), proper.begin(), proper.end());
    greeting.insert(greeting.end(), palette.begin(), palette.end());
    for (size_t at = 0; at < greeting.size(); at += 5)
    {
        send(std::vector<char>(greeting.begin() + std::ptrdiff_t(at),
                               greeting.begin() + std::ptrdiff_t(std::min(greeting.size(), at + 5))),
             40000);
        EXPECT_LE(m_server.GetStreamBytes(), uint64_t(kSideChannelGreetingSize) + 16) << at;
    }
    EXPECT_EQ(m_server.GetAdmittedStreamCount(), 1u);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 5);
    // The user's newer connection replaces the older one.
    send(SideChannelGreeting(newest), 40001);
    EXPECT_EQ(m_server.GetAdmittedStreamCount(), 1u);
    palette[12] = 6;
    send(palette, 40000);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 5) << "the older connection is no longer read";
    send(palette, 40001);
    EXPECT_EQ(m_server.GetWorldState().GetColorPalette(false), 6);
}

// A stream that reaches the end of its range (started just below kStreamEnd) goes on as a new
// stream of the same join, drawn again: no sequence passes the end, the slot stays, a group is
// never split across the two streams, and the side channel's greeting may name the newest
// sequences of either stream (a client may not have taken the new one yet), but nothing that was
// not sent.
TEST_F(MultiplayerServerTest, AStreamAtTheEndOfItsRangeGoesOnAsANewStream)
{
    std::vector<int32_t> starts{MultiplayerServer::kStreamEnd - 3, MultiplayerServer::kStreamFirst + 11};
    m_server.SetStreamStart(
        [&]
        {
            const int32_t start = starts.front();
            if (starts.size() > 1)
                starts.erase(starts.begin());
            return start;
        });
    const uint32_t ip = 0x0B000001u;
    Join(ip, 7000);
    const uint64_t key = MultiplayerServer::MakeClientKey(ip, 7000);
    ASSERT_EQ(m_server.GetClients()[key].firstSequence, MultiplayerServer::kStreamEnd - 3);
    m_sent.clear();
    for (int cycle = 0; cycle < 5; ++cycle)
        m_server.Step(0.02);
    const MultiplayerServer::ClientRecord record = m_server.GetClients()[key];
    EXPECT_EQ(record.slot, 1);
    EXPECT_EQ(record.firstSequence, MultiplayerServer::kStreamFirst + 11);
    EXPECT_GE(record.previousNextSequence, MultiplayerServer::kStreamEnd);
    EXPECT_EQ(record.previousFirstSequence, MultiplayerServer::kStreamEnd - 3);
    // Every State group lies in one stream, every sequence below 2^31 - 1 and the end's margin.
    std::map<int32_t, std::set<bool>> groups; // version -> which stream its datagrams are of
    for (const Network::Packet& sent : m_sent)
    {
        if (sent.GetData()[16] != 'g')
            continue;
        const int32_t sequence = Get<int32_t>(sent.GetData(), 4);
        EXPECT_LT(sequence, MultiplayerServer::kStreamEnd + int32_t(kMaxGroupSize));
        EXPECT_GE(sequence, MultiplayerServer::kStreamFirst);
        groups[Get<int32_t>(sent.GetData(), 38)].insert(sequence >= MultiplayerServer::kStreamEnd - 3);
    }
    ASSERT_GE(groups.size(), 5u);
    for (const auto& [version, streams] : groups)
        EXPECT_EQ(streams.size(), 1u) << "version " << version << " split across the streams";

    auto greet = [&](int32_t sequence, uint16_t port)
    {
        m_now += 2; // past the pause of a refusal
        const std::vector<char> bytes = SideChannelGreeting(sequence);
        m_server.HandleStreamChunk(From(bytes, ip, port), 1);
        return m_server.IsStreamAdmitted(1, From(bytes, ip, port));
    };
    EXPECT_FALSE(greet(record.previousNextSequence, 30000)) << "not sent";
    EXPECT_FALSE(greet(record.nextSequence, 30001)) << "not sent";
    EXPECT_FALSE(greet(record.firstSequence - 1, 30002)) << "not sent";
    EXPECT_TRUE(greet(record.previousNextSequence - 1, 30003)) << "the old stream's newest";
    EXPECT_TRUE(greet(record.nextSequence - 1, 30004)) << "the new stream's newest";
}

// A real session: a running server and two clients with their own sockets on 127.0.0.1.
TEST(MultiplayerLoopback, CountingPointsOfOneClientReachTheOther)
{
    ConfigManager::ResetConfig();
    std::atomic<int64_t> serverNow{100};
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    server.SetClock([&] { return serverNow.load(); });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "loop"));
    const uint16_t udp = server.GetUDPPort();

    StateSync::WorldState worldA, worldB;
    MultiplayerClient a(&worldA), b(&worldB);
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    for (MultiplayerClient* c : {&a, &b})
    {
        c->Init();
        c->Connect(info, "");
    }
    auto frame = [&]
    {
        a.Update(0.016f);
        b.Update(0.016f);
    };
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return a.GetUserId() > 0 && b.GetUserId() > 0 && b.GetStateVersion() > 0;
        }));
    EXPECT_NE(a.GetUserId(), b.GetUserId());

    std::vector<CountingPointManager::ColorPoint> points(3);
    points[1].position = glm::vec3(1.0f, 2.0f, 3.0f);
    points[1].uniqueID = 42;
    a.UpdateCountingPoints(points);
    std::vector<CountingPointManager::ColorPoint> seen;
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            seen.clear();
            worldB.m_items.ReadState(Item::CountingPoints, seen);
            return seen.size() == 3;
        }));
    EXPECT_EQ(seen[1].position, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(seen[1].uniqueID, 42);
    EXPECT_EQ(server.GetClientInfo().size(), 2u);
    // The host's user list shows the name each client gives itself (its "avatarName", sent
    // every frame), at the client's address.
    ConfigManager::SetStringVariable("avatarName", "Anna");
    auto names = [&]
    {
        std::multiset<std::string> seen;
        for (const MultiplayerServer::ClientInfo& client : server.GetClientInfo())
        {
            EXPECT_EQ(client.ip, 0x7F000001u);
            seen.insert(client.name);
        }
        return seen;
    };
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return names() == std::multiset<std::string>{"Anna", "Anna"};
        }))
        << names().size() << " names, " << names().count("Anna") << " of them Anna";

    // Each client's side channel opens with its greeting and is admitted; a picture A sends over
    // its own reaches B over B's.
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return server.GetAdmittedStreamCount() == 2;
        }))
        << server.GetAdmittedStreamCount();
    std::vector<char> picture(100000);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 7);
    a.UpdateSupplementalImage("shared.png", SB::FileHandle(new SB::MemoryFile(picture.data(), picture.size()), ""));
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            frame();
            return worldB.m_imageName == "shared.png";
        }));
    ASSERT_TRUE(worldB.m_imageFile.Valid());
    ASSERT_EQ(worldB.m_imageFile.GetSize(), picture.size());
    EXPECT_EQ(std::memcmp(worldB.m_imageFile.GetPointerConst(), picture.data(), picture.size()), 0);

    // A client written from the wire tables in Python joins, acknowledges, receives deltas and
    // sends a palette update that A applies.
    std::string output;
    int status = -1;
    std::thread python(
        [&]
        {
            std::ifstream file(LUMETRA_SOURCE_DIR + "/tests/multiplayer/wire_client.py");
            const std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            status = TestUtil::RunPython(script, {std::to_string(udp)}, &output);
        });
    const bool applied = NetworkTest::WaitFor(
        [&]
        {
            frame();
            return worldA.GetColorPalette(false) == 9;
        },
        std::chrono::seconds(40));
    python.join();
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(applied) << output;

    // B falls silent (its sockets closed, no goodbye), as the Python client did when it ended. The
    // server's clock moves one second at a time, each step after A has been heard in further
    // cycles, so A is never silent for a whole second of it: the silent ones are shown inactive
    // from 2 s on and are gone after more than 5 s; A keeps its slot. (One jump of 6 s could fall
    // between a cycle's intake and its liveness check and drop A as well.)
    const int slotA = a.GetUserId();
    const int slotB = b.GetUserId();
    b.Deinit();
    auto cycles = [&](int count)
    {
        const int32_t version = server.GetVersion();
        return NetworkTest::WaitFor(
            [&]
            {
                a.Update(0.016f);
                return server.GetVersion() > version + count;
            });
    };
    ASSERT_TRUE(cycles(5)); // whatever B sent before it closed is taken in
    for (int second = 1; second <= 6; ++second)
    {
        serverNow += 1;
        ASSERT_TRUE(cycles(2)) << second;
        if (second == 2)
        {
            EXPECT_TRUE(NetworkTest::WaitFor(
                [&]
                {
                    a.Update(0.016f);
                    return worldA.GetBlockValue<bool>(Block::kInactiveUsers + size_t(slotB));
                }));
            EXPECT_FALSE(worldA.GetBlockValue<bool>(Block::kInactiveUsers + size_t(slotA)));
        }
        if (second == 5)
        {
            EXPECT_NE(server.GetSlotBits() & (1u << slotB), 0u);
        }
    }
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            a.Update(0.016f);
            return server.GetSlotBits() == 1u << slotA;
        }))
        << server.GetSlotBits();
    EXPECT_EQ(a.GetUserId(), slotA);
    server.Stop();
}
// The same on the server's own monotonic clock: a client that falls silent is shown inactive to
// the others after 2 s and leaves after more than 5 s, while the one that keeps sending stays.
TEST(MultiplayerLoopback, SilentClientTurnsInactiveThenLeavesOnTheMonotonicClock)
{
    ConfigManager::ResetConfig();
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "loop"));
    StateSync::WorldState worldA, worldB;
    MultiplayerClient a(&worldA), b(&worldB);
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    for (MultiplayerClient* c : {&a, &b})
    {
        c->Init();
        c->Connect(info, "");
    }
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            a.Update(0.016f);
            b.Update(0.016f);
            return a.GetUserId() > 0 && b.GetUserId() > 0 && a.GetStateVersion() > 0;
        }));
    const int slotB = b.GetUserId();
    b.Deinit();
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            a.Update(0.016f);
            return worldA.GetBlockValue<bool>(Block::kInactiveUsers + size_t(slotB));
        },
        std::chrono::seconds(20)));
    EXPECT_NE(server.GetSlotBits() & (1u << slotB), 0u);
    ASSERT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            a.Update(0.016f);
            return (server.GetSlotBits() & (1u << slotB)) == 0;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(server.GetSlotBits(), 1u << a.GetUserId());
    EXPECT_EQ(a.GetState(), MultiplayerClient::STATE_CONNECTED);
    // The server falls silent in turn: A's session ends after more than 5 s without a datagram.
    server.Stop();
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            a.Update(0.016f);
            return a.GetState() == MultiplayerClient::STATE_INACTIVE;
        },
        std::chrono::seconds(20)));
}
} // namespace

namespace
{
// A user of a running server written from the wire tables: a UDP socket on 127.0.0.1 that sends
// a keep-alive every 50 ms acknowledging the newest sequence it has received (which completes
// its join), and learns its slot from the State datagrams.
class UdpUser
{
public:
    explicit UdpUser(uint16_t serverPort)
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
        bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        m_thread = std::thread([this, serverPort] {
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
            server.sin_port = htons(serverPort);
            int32_t sequence = 0;
            while (!m_stop)
            {
                const std::vector<char> keepAlive = Datagram('d', sequence++, {}, m_newest);
                sendto(m_socket, keepAlive.data(), keepAlive.size(), 0, reinterpret_cast<sockaddr*>(&server),
                       sizeof server);
                char buffer[2048];
                for (;;)
                {
                    const ssize_t n = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n < 34)
                        break;
                    m_newest = std::max(m_newest.load(), Get<int32_t>(buffer, 4));
                    if (buffer[16] == 'g' && Get<uint16_t>(buffer, 30) == 0 && n >= 38)
                        m_slot = Get<int32_t>(buffer, 34);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~UdpUser()
    {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    int Slot() const { return m_slot; }
    // The greeting of a side-channel connection of this user: the newest sequence it received.
    std::vector<char> Greeting() const { return SideChannelGreeting(m_newest.load()); }

private:
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_newest{0};
    std::atomic<int> m_slot{-1};
    std::thread m_thread;
};

// A TCP connection to 127.0.0.1:port from the given local address.
int ConnectFrom(uint32_t local, uint16_t port)
{
    const int handle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(local);
    bind(handle, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
    to.sin_port = htons(port);
    if (connect(handle, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        close(handle);
        return -1;
    }
    return handle;
}

void SendAll(int handle, const std::vector<char>& bytes)
{
    for (size_t at = 0; at < bytes.size();)
    {
        const ssize_t n = send(handle, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the server has dropped it
        at += size_t(n);
    }
}

// Whether the server closes the connection (an end of stream or a reset) within 30 s.
bool ClosedByServer(int handle)
{
    return NetworkTest::WaitFor(
        [handle] {
            char byte;
            const ssize_t n = recv(handle, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        std::chrono::seconds(30));
}

// The client's own transports (UDP and TCP packet managers on 127.0.0.1), except that the
// datagrams the server sends are held until the test lets them through, in the order it chooses,
// and so, once asked, are the datagrams the client sends; the newest acknowledgement the client
// sent is kept.
class HeldTransport final : public MultiplayerTransport
{
public:
    HeldTransport() : m_udp(0), m_tcp(kClientTCPPortLow, kClientTCPPortHigh)
    {
        m_udp.Start();
        m_tcp.Prepare();
    }

    // Holds what the client sends from now on (until SendHeld lets it go).
    void HoldSends(bool hold) { m_holdingSends = hold; }
    // Of what the client sent meanwhile, sends the first datagram that acknowledges each of acks,
    // in that order; the others are dropped. (A client writes the acknowledgement into the
    // datagram it begins at the end of a frame: a frame's datagram acknowledges what the client
    // had received by the frame before.)
    void SendHeld(const std::vector<int32_t>& acks)
    {
        for (int32_t ack : acks)
            for (const Network::Packet& packet : m_heldSends)
                if (Get<int32_t>(packet.GetData(), 8) == ack)
                {
                    m_udp.Send(packet);
                    break;
                }
        m_heldSends.clear();
    }
    // The client's local UDP port (once it has sent).
    uint16_t LocalPort() const { return m_udp.GetPort(); }
    // Lets everything through from now on but the held datagrams of that sequence.
    void ReleaseAllBut(int32_t sequence)
    {
        Held();
        for (auto it = m_held.begin(); it != m_held.end();)
            if (Get<int32_t>(it->GetData(), 4) != sequence)
            {
                m_released.push_back(*it);
                it = m_held.erase(it);
            }
            else
                ++it;
        m_holding = false;
        m_holdingAllBut = sequence;
    }

    // The datagrams held so far (what has arrived is taken in first).
    const std::vector<Network::Packet>& Held()
    {
        for (Network::Packet packet = m_udp.Receive(); packet.GetData(); packet = m_udp.Receive())
            m_held.push_back(packet);
        return m_held;
    }
    // Lets the held datagrams of that sequence through.
    void Release(int32_t sequence)
    {
        Held();
        for (auto it = m_held.begin(); it != m_held.end();)
            if (Get<int32_t>(it->GetData(), 4) == sequence)
            {
                m_released.push_back(*it);
                it = m_held.erase(it);
            }
            else
                ++it;
    }
    // Lets everything through from now on.
    void ReleaseAll()
    {
        Held();
        m_released.insert(m_released.end(), m_held.begin(), m_held.end());
        m_held.clear();
        m_holding = false;
        m_holdingAllBut.reset();
    }
    size_t SentCount() const { return m_sent; }
    int32_t NewestAck() const { return m_newestAck; }
    // Holds the next lone State datagram that arrives (a straggler of its stream) until
    // ReleaseStraggler delivers it ahead of everything else.
    void HoldNextState() { m_holdNextState = true; }
    std::optional<Network::Packet> Straggler() const { return m_straggler; }
    void ReleaseStraggler()
    {
        if (m_straggler)
            m_released.push_front(*m_straggler);
        m_straggler.reset();
    }

    Network::Packet ReceiveDatagram() override
    {
        Network::Packet packet = NextDatagram();
        if (m_holdNextState && packet.GetData() && packet.GetSize() > 34 && packet.GetData()[16] == 'g' &&
            Get<uint16_t>(packet.GetData(), 32) <= 1)
        {
            m_holdNextState = false;
            m_straggler = packet;
            packet = NextDatagram();
        }
        return packet;
    }
    Network::Packet NextDatagram()
    {
        if (m_released.empty() && m_holdingAllBut && !m_holding)
        {
            for (Network::Packet packet = m_udp.Receive(); packet.GetData(); packet = m_udp.Receive())
                if (Get<int32_t>(packet.GetData(), 4) == *m_holdingAllBut)
                    m_held.push_back(packet);
                else
                    m_released.push_back(packet);
        }
        if (m_released.empty())
            return m_holding || m_holdingAllBut ? Network::Packet() : m_udp.Receive();
        const Network::Packet packet = m_released.front();
        m_released.pop_front();
        return packet;
    }
    Network::Packet ReceiveStream() override { return m_tcp.Receive(); }
    void SendDatagram(const Network::Packet& packet) override
    {
        ++m_sent;
        m_newestAck = Get<int32_t>(packet.GetData(), 8);
        if (m_holdingSends)
            m_heldSends.push_back(packet);
        else
            m_udp.Send(packet);
    }
    void SendStream(const Network::Packet& packet) override { m_tcp.Send(packet); }
    bool ConnectStream(uint32_t address, uint16_t port) override
    {
        m_tcp.Close();
        return m_tcp.Connect(address, port);
    }
    void SetKeepAliveSuppressed(bool suppressed) override { m_tcp.SetKeepAliveSuppressed(suppressed); }
    void SetStreamGreeting(std::function<Network::Packet()> greeting) override { m_tcp.SetGreeting(std::move(greeting)); }
    void Close() override
    {
        m_udp.Close();
        m_tcp.Close();
    }

private:
    UDPPacketManager m_udp;
    TCPPacketManager m_tcp;
    std::vector<Network::Packet> m_held;
    std::deque<Network::Packet> m_released;
    bool m_holding = true;
    std::optional<int32_t> m_holdingAllBut;
    std::vector<Network::Packet> m_heldSends;
    bool m_holdingSends = false;
    size_t m_sent = 0;
    int32_t m_newestAck = 0;
    bool m_holdNextState = false;
    std::optional<Network::Packet> m_straggler;
};

// Starts the client on a HeldTransport (which prepare, when given, readies before the client takes
// it) and asks the loopback server to join. Returns the transport, which the client owns; null
// when the client made none.
HeldTransport* ConnectHeld(MultiplayerClient& client, const std::function<void(HeldTransport&)>& prepare = {})
{
    HeldTransport* transport = nullptr;
    client.SetTransportFactory(
        [&]
        {
            auto made = std::make_unique<HeldTransport>();
            if (prepare)
                prepare(*made);
            transport = made.get();
            return made;
        });
    client.Init();
    if (!transport)
        return nullptr;
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    client.Connect(info, "");
    return transport;
}

// Runs the client's frames until condition holds, at most limit; whether it came to hold.
bool UpdateUntil(MultiplayerClient& client, const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return NetworkTest::WaitFor(
        [&]
        {
            client.Update(0.016f);
            return condition();
        },
        limit);
}

// The server's record of its one joined user, or an empty record while it has none.
MultiplayerServer::ClientRecord OnlyRecord(MultiplayerServer& server)
{
    const std::map<uint64_t, MultiplayerServer::ClientRecord> clients = server.GetClients();
    return clients.empty() ? MultiplayerServer::ClientRecord() : clients.begin()->second;
}

} // namespace

// The side channel of a running server on 127.0.0.1, with one user joined over UDP: a slot
// without a user takes nothing (a connection that claims 200 MB there is dropped), the user's
// slot takes connections from the user's address only (127.0.0.2 is dropped before it sends) and
// reads them only after the greeting of the user's join: a stranger on the user's own address
// that sends 20 MB of a claimed 200 MB picture without it holds nothing and is dropped, one that
// sends only keep-alives is dropped within seconds, and neither displaces the user's greeted
// connection. A greeted connection that falls silent in the middle of a picture is dropped after
// serverTCPIdleSeconds, a second greeted connection replaces the first, and a 7-byte message, or
// a header cut after 7 bytes, ends its connection; one that sends keep-alives stays.
TEST(MultiplayerLoopback, SideChannelConnectionsOnlyFromJoinedUsersAndNeverIdle)
{
    ConfigManager::ResetConfig();
    ConfigManager::SetIntVariable("serverTCPIdleSeconds", 1);
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "side channel"));
    const uint16_t udp = server.GetUDPPort();
    const uint16_t tcpBase = uint16_t(ConfigManager::GetIntVariable("serverTCPBase"));
    UdpUser user(udp);
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return user.Slot() > 0; }));
    const uint16_t own = uint16_t(tcpBase + user.Slot());

    const int unjoined = ConnectFrom(NetworkTest::kLoopback, uint16_t(own + 1));
    ASSERT_GE(unjoined, 0);
    SendAll(unjoined, PictureHead(200u << 20));
    SendAll(unjoined, std::vector<char>(1 << 16, 'x'));
    EXPECT_TRUE(ClosedByServer(unjoined)) << "a slot without a user";
    close(unjoined);

    const int stranger = ConnectFrom(NetworkTest::kLoopback + 1, own);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(ClosedByServer(stranger)) << "another address on the user's slot";
    close(stranger);

    // The user's connection, greeted; then strangers of the same address that do not greet.
    const int users = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(users, 0);
    SendAll(users, user.Greeting());
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetAdmittedStreamCount() == 1; }));
    const int holder = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(holder, 0);
    std::atomic<uint64_t> peak{0};
    std::atomic<bool> watching{true};
    // Meanwhile the user's connection sends keep-alives (it would go idle otherwise), and what the
    // server holds of streams is watched.
    std::thread watch([&] {
        for (int tick = 0; watching; ++tick)
        {
            peak = std::max(peak.load(), server.GetStreamBytes());
            if (tick % 40 == 0)
                SendAll(users, std::vector<char>(8, 0));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    SendAll(holder, PictureHead(200u << 20));
    for (int i = 0; i < 20; ++i)
        SendAll(holder, std::vector<char>(1 << 20, 'h'));
    EXPECT_TRUE(ClosedByServer(holder)) << "a stranger's picture without the greeting";
    close(holder);
    const int pinger = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(pinger, 0);
    const auto start = std::chrono::steady_clock::now();
    bool pingerOpen = true;
    while (pingerOpen && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        SendAll(pinger, std::vector<char>(8, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char byte;
        const ssize_t n = recv(pinger, &byte, 1, MSG_DONTWAIT);
        pingerOpen = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    EXPECT_FALSE(pingerOpen) << "a stranger that sends keep-alives but no greeting";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    close(pinger);
    watching = false;
    watch.join();
    EXPECT_LE(peak.load(), uint64_t(kSideChannelGreetingSize)) << "what the strangers held";
    EXPECT_EQ(server.GetAdmittedStreamCount(), 1u) << "the user's connection stays";
    char byte;
    const ssize_t n = recv(users, &byte, 1, MSG_DONTWAIT);
    EXPECT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the user's connection is open";
    close(users);

    const int silent = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(silent, 0);
    SendAll(silent, user.Greeting());
    SendAll(silent, PictureHead(200u << 20));
    SendAll(silent, std::vector<char>(1 << 20, 'y'));
    EXPECT_TRUE(ClosedByServer(silent)) << "silent in the middle of a picture";
    close(silent);

    const int first = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(first, 0);
    SendAll(first, user.Greeting());
    SendAll(first, PictureHead(1u << 20));
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetAdmittedStreamCount() == 1; }));
    const int second = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(second, 0);
    SendAll(second, user.Greeting());
    EXPECT_TRUE(ClosedByServer(first)) << "replaced by the second connection";
    std::vector<char> seven;
    Append<uint64_t>(seven, 7);
    SendAll(second, seven);
    EXPECT_TRUE(ClosedByServer(second)) << "a message of 7 bytes";
    close(first);
    close(second);

    const int cut = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(cut, 0);
    SendAll(cut, user.Greeting());
    SendAll(cut, std::vector<char>(seven.begin(), seven.begin() + 7));
    EXPECT_TRUE(ClosedByServer(cut)) << "a header cut after 7 bytes";
    close(cut);

    // Keep-alives every 200 ms for 3 s after the greeting: the connection stays.
    const int alive = ConnectFrom(NetworkTest::kLoopback, own);
    ASSERT_GE(alive, 0);
    SendAll(alive, user.Greeting());
    bool open = true;
    for (int i = 0; i < 15 && open; ++i)
    {
        SendAll(alive, std::vector<char>(8, 0));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char one;
        const ssize_t got = recv(alive, &one, 1, MSG_DONTWAIT);
        open = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    EXPECT_TRUE(open);
    close(alive);
    server.Stop();
}

// The host's readers while the server thread runs (ThreadSanitizer's build shows what they would
// race with): two threads keep reading the slot bits, a peer's unfinished update groups, the
// client records and the name while a peer on a socket of the test joins, sends the first datagram
// of an update group again and again, falls silent and leaves, its group going with it.
TEST(MultiplayerLoopback, TheHostReadsTheServerWhileItsThreadChangesIt)
{
    ConfigManager::ResetConfig();
    std::atomic<int64_t> serverNow{100};
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    server.SetClock([&] { return serverNow.load(); });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "readers"));
    const int handle = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ASSERT_EQ(getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const uint64_t key = MultiplayerServer::MakeClientKey(NetworkTest::kLoopback, ntohs(local.sin_port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
    to.sin_port = htons(server.GetUDPPort());

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> seenTotal{0};
    auto read = [&]
    {
        while (!stop)
        {
            uint64_t seen = server.GetSlotBits() + server.GetFragmentBytes(key) + server.GetFragmentGroupCount(key);
            for (const MultiplayerServer::ClientInfo& client : server.GetClientInfo())
                seen += client.name.size() + uint64_t(client.loss);
            seen += server.GetClients().size() + server.GetServerName().size();
            seenTotal += seen;
            ++reads;
        }
    };
    std::thread first(read);
    std::thread second(read);

    int32_t sequence = 0;
    int32_t newest = 0;
    std::vector<char> part;
    Append<int32_t>(part, 212);
    part.resize(600, 'x');
    auto speak = [&]
    {
        for (const std::vector<char>& datagram :
             {Datagram('d', sequence, {}, newest), Datagram('h', sequence + 1, part, newest, 0, 0, 2)})
            sendto(handle, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sequence += 2;
        char buffer[2048];
        for (ssize_t n = recv(handle, buffer, sizeof buffer, MSG_DONTWAIT); n >= 34;
             n = recv(handle, buffer, sizeof buffer, MSG_DONTWAIT))
            newest = std::max(newest, Get<int32_t>(buffer, 4));
    };
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            speak();
            return server.GetFragmentGroupCount(key) == 1;
        }))
        << "the peer's unfinished group is kept";
    EXPECT_NE(server.GetSlotBits(), 0u);
    EXPECT_GT(server.GetFragmentBytes(key), 0u);
    // What the peer sent is taken in before the clock moves on.
    const int32_t version = server.GetVersion();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetVersion() > version + 3; }));
    serverNow += MultiplayerServer::kFragmentLifetime + 1;
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&] { return server.GetSlotBits() == 0 && server.GetFragmentGroupCount(key) == 0 && server.GetClientInfo().empty(); }))
        << "the silent peer leaves, its groups with it";
    stop = true;
    first.join();
    second.join();
    close(handle);
    server.Stop();
    EXPECT_GT(reads.load(), 0u);
}

// A join across the server's answer period, on the server's clock set by hand: our client sends
// a datagram that acknowledges nothing, the period changes, it sends another before it has seen
// the first answer, and so it is sent two answers of the same block. It sees the lower first and
// joins with it, then the higher. It acknowledges the highest sequence it has received, as ever:
// the server's sequences lie above both answers, so the client acknowledges what the server sent,
// its states are acknowledged (the host sees less than 100 % loss) and its side channel's
// greeting is taken.
TEST(MultiplayerLoopback, AJoinAcrossTheAnswerPeriodGoesOnAboveBothAnswers)
{
    ConfigManager::ResetConfig();
    std::atomic<int64_t> serverNow{100};
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    server.SetClock([&] { return serverNow.load(); });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "periods"));
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    HeldTransport* transport = ConnectHeld(client);
    ASSERT_NE(transport, nullptr);
    auto answered = [&] { return transport->Held().size() == transport->SentCount(); };

    client.Update(0.016f);
    ASSERT_TRUE(NetworkTest::WaitFor(answered));
    const int32_t first = Get<int32_t>(transport->Held().front().GetData(), 4);
    serverNow += MultiplayerServer::kJoinAnswerSeconds;
    client.Update(0.016f);
    ASSERT_TRUE(NetworkTest::WaitFor(answered));
    const int32_t second = Get<int32_t>(transport->Held().back().GetData(), 4);
    ASSERT_NE(first, second) << "answers of two periods";
    ASSERT_EQ(first >> MultiplayerServer::kJoinCheckBits, second >> MultiplayerServer::kJoinCheckBits)
        << "of one block";

    auto frames = [&](const std::function<bool()>& condition)
    {
        return UpdateUntil(client, condition);
    };
    transport->Release(std::min(first, second));
    ASSERT_TRUE(frames([&] { return server.GetClients().size() == 1; })) << "joined with the lower";
    transport->ReleaseAll();
    EXPECT_TRUE(frames([&] { return client.GetUserId() > 0; }));
    EXPECT_TRUE(frames([&] { return server.GetClients().begin()->second.acknowledgedVersion > 0; }))
        << "no state acknowledged; the client acknowledges " << transport->NewestAck() << ", the server sent up to "
        << server.GetClients().begin()->second.nextSequence - 1;
    EXPECT_TRUE(frames([&] { return server.GetClientInfo().at(0).loss < 100; }));
    EXPECT_TRUE(frames([&] { return server.GetAdmittedStreamCount() == 1; })) << "the side channel is refused";
    const MultiplayerServer::ClientRecord record = server.GetClients().begin()->second;
    EXPECT_GT(record.firstSequence, std::max(first, second));
    EXPECT_LT(transport->NewestAck(), record.nextSequence);
    EXPECT_GE(transport->NewestAck(), record.firstSequence);
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

// A late acknowledgement, on the server's clock set by hand (periods 12 and 13, then 14): our
// client sends a datagram in each of two periods before it has seen an answer, so it is sent an
// answer of each period; it acknowledges the lower first, then the higher (the newest it holds),
// and the server takes both acknowledgements only in the period after next, as after a stall,
// every other time in the other order (reordered on the way). When the one taken first
// acknowledges the first period's answer, it is too late to join and is answered anew, above it,
// while the other joins the client. That late answer reaches the client before the server's
// first state or after it. In no order does the client hold an answer
// at or above what the server has sent: it acknowledges the server's sequences, its states are
// acknowledged, its loss is below 100 % and its side channel's greeting is taken. Each client is
// a new port (a new key of the answers), until the late answer has lain above the old start of
// the stream (the answer's block + 1, same low bits) twice: once reaching the client before the
// first state, once after it.
TEST(MultiplayerLoopback, ALateAcknowledgementNeverPutsTheClientAheadOfTheServer)
{
    ConfigManager::ResetConfig();
    constexpr int64_t kPeriod = MultiplayerServer::kJoinAnswerSeconds;
    std::atomic<int64_t> serverNow{12 * kPeriod};
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    server.SetClock([&] { return serverNow.load(); });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "late"));
    constexpr int kAbove = 2;
    constexpr int kAttempts = 80;
    int above = 0, late = 0, attempt = 0;
    for (; attempt < kAttempts && above < kAbove; ++attempt)
    {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        HeldTransport* transport = ConnectHeld(client);
        ASSERT_NE(transport, nullptr);
        transport->HoldSends(true);
        auto answered = [&](size_t count)
        { return NetworkTest::WaitFor([&] { return transport->Held().size() >= count; }); };

        // A datagram in this period and one in the next, each answered before the client has
        // seen an answer.
        client.Update(0.016f);
        transport->SendHeld({0});
        ASSERT_TRUE(answered(1));
        const int32_t first = Get<int32_t>(transport->Held()[0].GetData(), 4);
        serverNow += kPeriod;
        client.Update(0.016f);
        transport->SendHeld({0});
        ASSERT_TRUE(answered(2));
        const int32_t second = Get<int32_t>(transport->Held()[1].GetData(), 4);
        ASSERT_NE(first, second);
        // Both acknowledgements, the lower first, reach the server in the period after next.
        const int32_t lower = std::min(first, second), higher = std::max(first, second);
        transport->Release(lower);
        client.Update(0.016f);
        client.Update(0.016f);
        transport->Release(higher);
        client.Update(0.016f);
        client.Update(0.016f);
        ASSERT_EQ(transport->NewestAck(), higher) << "the client acknowledges the newest it holds";
        serverNow += kPeriod;
        // Every other time the network reorders them.
        if (attempt % 2 == 0)
            transport->SendHeld({lower, higher});
        else
            transport->SendHeld({higher, lower});
        transport->HoldSends(false);
        const uint64_t key = MultiplayerServer::MakeClientKey(NetworkTest::kLoopback, transport->LocalPort());
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetClients().count(key) == 1; }))
            << "not joined: answers " << first << ", " << second;
        // What the server sent next (the answers released are no longer held): a late answer,
        // when the first period's answer was acknowledged first, or the stream.
        ASSERT_TRUE(answered(1));
        const Network::Packet next = transport->Held()[0];
        const int32_t lateAnswer = next.GetData()[16] == 'd' ? Get<int32_t>(next.GetData(), 4) : 0;
        const bool isLate = lateAnswer != 0;
        const bool isAbove = isLate && lateAnswer > second + (int32_t(1) << MultiplayerServer::kJoinCheckBits);
        late += isLate;
        auto frames = [&](const std::function<bool()>& condition)
        {
            return UpdateUntil(client, condition);
        };
        if (isLate && above % 2 == 1)
        {
            // The late answer after the server's first state.
            transport->ReleaseAllBut(lateAnswer);
            ASSERT_TRUE(frames([&] { return client.GetUserId() > 0; }));
            transport->Release(lateAnswer);
        }
        transport->ReleaseAll();
        above += isAbove;
        const std::string sent = "answers " + std::to_string(first) + ", " + std::to_string(second) +
                                 ", late " + std::to_string(lateAnswer);
        EXPECT_TRUE(frames([&] { return client.GetUserId() > 0; })) << sent;
        EXPECT_TRUE(frames([&] { return server.GetClients()[key].acknowledgedVersion > 0; }))
            << "no state acknowledged: " << sent << "; the client acknowledges " << transport->NewestAck()
            << ", the server sent up to " << server.GetClients()[key].nextSequence - 1;
        EXPECT_TRUE(frames(
            [&]
            {
                const std::vector<MultiplayerServer::ClientInfo> clients = server.GetClientInfo();
                return clients.size() == 1 && clients[0].loss < 100;
            }))
            << sent;
        EXPECT_TRUE(frames([&] { return server.GetAdmittedStreamCount() == 1; }))
            << "the greeting is refused: " << sent;
        const MultiplayerServer::ClientRecord record = server.GetClients()[key];
        EXPECT_GE(transport->NewestAck(), record.firstSequence) << sent;
        EXPECT_LT(transport->NewestAck(), record.nextSequence) << sent;
        if (HasFailure())
            break;
        // The client leaves; its slot is free before the next one comes, in the next period.
        client.Disconnect();
        client.Deinit();
        const int32_t version = server.GetVersion();
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetVersion() > version + 3; }));
        serverNow += 2 * kPeriod;
        ASSERT_TRUE(NetworkTest::WaitFor(
            [&] { return server.GetClients().empty() && server.GetAdmittedStreamCount() == 0; }))
            << server.GetClients().size() << " clients, " << server.GetAdmittedStreamCount() << " side channels";
        serverNow += kPeriod - serverNow % kPeriod;
    }
    EXPECT_GE(above, kAbove) << "of " << attempt << " joins, " << late << " were sent a late answer";
    server.Stop();
}

// A joined client that the server lets go (it fell silent for more than kLostSeconds, its frame
// loop held up) still acknowledges its old stream when it speaks again, and no answer lies above
// a stream: when answers come and no state has come for more than kStreamLostSeconds (the
// client's clock set by hand), it joins again with them, its new stream's states are
// acknowledged and its side channel's greeting is taken again.
TEST(MultiplayerLoopback, AClientTheServerLetGoJoinsAgain)
{
    ConfigManager::ResetConfig();
    std::atomic<int64_t> serverNow{100};
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    server.SetClock([&] { return serverNow.load(); });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "again"));
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    int64_t clientNow = 1000;
    client.SetClock([&] { return clientNow; });
    HeldTransport* transport = ConnectHeld(client, [](HeldTransport& made) { made.ReleaseAll(); });
    ASSERT_NE(transport, nullptr);
    auto frames = [&](const std::function<bool()>& condition)
    {
        return UpdateUntil(client, condition);
    };
    auto joined = [&](int32_t& firstSequence)
    {
        EXPECT_TRUE(frames([&] { return server.GetClients().size() == 1 && client.GetUserId() > 0; }));
        auto acknowledged = [&]
        {
            const std::map<uint64_t, MultiplayerServer::ClientRecord> clients = server.GetClients();
            return !clients.empty() && clients.begin()->second.acknowledgedVersion > 0;
        };
        EXPECT_TRUE(frames(acknowledged)) << "no state acknowledged; the client acknowledges " << transport->NewestAck();
        EXPECT_TRUE(frames([&] { return server.GetAdmittedStreamCount() == 1; })) << "the greeting is refused";
        if (server.GetClients().empty())
            return;
        const MultiplayerServer::ClientRecord record = server.GetClients().begin()->second;
        firstSequence = record.firstSequence;
        EXPECT_GE(transport->NewestAck(), record.firstSequence);
        EXPECT_LT(transport->NewestAck(), record.nextSequence);
    };
    int32_t first = 0;
    joined(first);
    ASSERT_FALSE(HasFailure());

    // The client falls silent; the server, once it has taken in what came, lets it go.
    const int32_t version = server.GetVersion();
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetVersion() > version + 3; }));
    serverNow += MultiplayerServer::kLostSeconds + 1;
    ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetClients().empty(); }));
    // It speaks again: what the server sent before is taken in, then only answers come.
    for (int frame = 0; frame < 5; ++frame)
        client.Update(0.016f);
    const int32_t old = transport->NewestAck();
    EXPECT_GE(old, first) << "the old stream is acknowledged";
    clientNow += MultiplayerClient::kStreamLostSeconds + 1;
    int32_t again = 0;
    joined(again);
    EXPECT_NE(again, 0);
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

// A client that the server let go joins again while one State datagram of its old stream is
// still on the way (held by the test), delivered before the new stream's first state reaches the
// client or after the new stream has begun. The new stream is made to start 1,000 below that
// straggler's sequence, so that the straggler lies among the new stream's sequences: the client
// still drops it (it acknowledges datagrams of the earlier join), in either order. The new
// stream's states go on being acknowledged, the client acknowledges only what the server sent
// in it, the loss stays below 100 % and the side channel's greeting is taken.
TEST(MultiplayerLoopback, AStateOfTheOldStreamDeliveredLateAfterARejoinIsDropped)
{
    for (const bool beforeTheNewStream : {true, false})
    {
        SCOPED_TRACE(beforeTheNewStream ? "the straggler before the new stream's first state"
                                        : "the straggler after the new stream began");
        ConfigManager::ResetConfig();
        std::atomic<int64_t> serverNow{100};
        std::atomic<int32_t> nextStart{MultiplayerServer::kStreamFirst + 3000000};
        MultiplayerServer server;
        server.SetClock([&] { return serverNow.load(); });
        server.SetStreamStart([&] { return nextStart.load(); });
        ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "straggler"));
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        int64_t clientNow = 1000;
        client.SetClock([&] { return clientNow; });
        HeldTransport* transport = ConnectHeld(client, [](HeldTransport& made) { made.ReleaseAll(); });
        ASSERT_NE(transport, nullptr);
        auto frames = [&](const std::function<bool()>& condition)
        {
            return UpdateUntil(client, condition);
        };
        auto record = [&] { return OnlyRecord(server); };
        ASSERT_TRUE(frames([&] { return record().acknowledgedVersion > 0 && client.GetUserId() > 0; }));

        // One state of the old stream is held; the new stream will start just below it.
        transport->HoldNextState();
        ASSERT_TRUE(frames([&] { return transport->Straggler().has_value(); }));
        const int32_t straggler = Get<int32_t>(transport->Straggler()->GetData(), 4);
        nextStart = straggler - 1000;

        // The client falls silent; the server lets it go; it speaks again and, once no state has
        // come for a while, joins again with the answers.
        const int32_t version = server.GetVersion();
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetVersion() > version + 3; }));
        serverNow += MultiplayerServer::kLostSeconds + 1;
        ASSERT_TRUE(NetworkTest::WaitFor([&] { return server.GetClients().empty(); }));
        for (int frame = 0; frame < 5; ++frame)
            client.Update(0.016f);
        clientNow += MultiplayerClient::kStreamLostSeconds + 1;
        if (beforeTheNewStream)
        {
            // The client acknowledges an answer: nothing of the new stream can have come yet.
            ASSERT_TRUE(frames([&] { return transport->NewestAck() < MultiplayerServer::kStreamFirst; }));
            transport->ReleaseStraggler();
        }
        ASSERT_TRUE(frames([&] { return record().acknowledgedVersion > 0 && client.GetUserId() > 0; }));
        ASSERT_EQ(record().firstSequence, straggler - 1000);
        if (!beforeTheNewStream)
        {
            ASSERT_LT(record().nextSequence, straggler) << "the straggler lies ahead of the new stream";
            transport->ReleaseStraggler();
        }
        const int32_t acknowledged = record().acknowledgedVersion;
        EXPECT_TRUE(frames([&] { return record().acknowledgedVersion > acknowledged + 20; }))
            << "no state acknowledged after the straggler; the client acknowledges " << transport->NewestAck()
            << ", the server sent up to " << record().nextSequence - 1;
        EXPECT_TRUE(frames(
            [&]
            {
                const std::vector<MultiplayerServer::ClientInfo> clients = server.GetClientInfo();
                return clients.size() == 1 && clients[0].loss < 100;
            }));
        EXPECT_TRUE(frames([&] { return server.GetAdmittedStreamCount() == 1; })) << "the greeting is refused";
        const MultiplayerServer::ClientRecord now = record();
        EXPECT_GE(transport->NewestAck(), now.firstSequence);
        EXPECT_LT(transport->NewestAck(), now.nextSequence);
        client.Disconnect();
        client.Deinit();
        server.Stop();
    }
}

// A join whose stream starts 200 below kStreamEnd, over real sockets: the server goes on with a
// new stream of the join before the end, our client takes it, and its states go on being
// acknowledged on the new stream.
TEST(MultiplayerLoopback, AStreamStartedNearTheEndGoesOnPastIt)
{
    ConfigManager::ResetConfig();
    std::atomic<int> starts{0};
    MultiplayerServer server;
    server.SetStreamStart(
        [&] { return starts++ == 0 ? MultiplayerServer::kStreamEnd - 200 : MultiplayerServer::kStreamFirst + 5; });
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "the end"));
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    HeldTransport* transport = ConnectHeld(client, [](HeldTransport& made) { made.ReleaseAll(); });
    ASSERT_NE(transport, nullptr);
    auto frames = [&](const std::function<bool()>& condition)
    {
        return UpdateUntil(client, condition, std::chrono::seconds(20));
    };
    auto record = [&] { return OnlyRecord(server); };
    ASSERT_TRUE(frames([&] { return record().acknowledgedVersion > 0 && client.GetUserId() > 0; }));
    const int slot = client.GetUserId();
    EXPECT_TRUE(frames([&] { return record().firstSequence == MultiplayerServer::kStreamFirst + 5; }))
        << "no new stream: the server is at " << record().nextSequence;
    const int32_t acknowledged = record().acknowledgedVersion;
    EXPECT_TRUE(frames([&] { return record().acknowledgedVersion > acknowledged + 20; }))
        << "the client acknowledges " << transport->NewestAck();
    const MultiplayerServer::ClientRecord now = record();
    EXPECT_GE(transport->NewestAck(), now.firstSequence);
    EXPECT_LT(transport->NewestAck(), now.nextSequence);
    EXPECT_EQ(client.GetUserId(), slot);
    EXPECT_EQ(now.slot, slot);
    EXPECT_EQ(starts.load(), 2);
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

// A flood of keep-alives from 8,000 ports of 127.0.0.1 that never complete the join, each port
// sending one every 250 ms (32 a millisecond), so that more peers wait than a table of them
// could hold: once the server has answered more than 4,000 of them, our client joins within a
// second, no flooding port does, and the log says once that there is a flood.
TEST(MultiplayerLoopback, AUserJoinsThroughAKeepAliveFlood)
{
    ConfigManager::ResetConfig();
    MultiplayerServer server;
    SessionTest::FixRandomDraws(server);
    TestUtil::LogCapture log;
    ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "flood"));
    const uint16_t udp = server.GetUDPPort();

    // As many flooding sockets at once as the descriptor limit allows (raised towards its hard
    // limit), leaving some for the server and the client; with fewer than 8,000 the sockets are
    // made anew after each round, each new one on another port of the system's choice.
    constexpr size_t kPorts = 8000;
    constexpr size_t kSpareDescriptors = 256;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    if (limit.rlim_cur < kPorts + kSpareDescriptors)
    {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kPorts + kSpareDescriptors);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    ASSERT_GT(limit.rlim_cur, 2 * kSpareDescriptors);
    const size_t atOnce = std::min<size_t>(kPorts, limit.rlim_cur - kSpareDescriptors);
    auto open = [](std::vector<int>& sockets, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
            if (handle < 0 || bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                return false;
            sockets.push_back(handle);
        }
        return true;
    };
    std::vector<int> sockets;
    ASSERT_TRUE(open(sockets, atOnce));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::atomic<size_t> answered{0}; // flooding sockets that received an answer
    std::thread flood([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
        to.sin_port = htons(udp);
        // 8,000 datagrams every 250 ms, also from fewer sockets at once.
        const auto kRound = std::chrono::milliseconds(250) * atOnce / kPorts;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        std::vector<char> counted(sockets.size(), 0);
        for (int32_t round = 0; !stop && std::chrono::steady_clock::now() < end; ++round)
        {
            const auto roundStart = std::chrono::steady_clock::now();
            const std::vector<char> keepAlive = Datagram('d', round, {}, round * 977);
            for (size_t i = 0; i < sockets.size() && !stop; ++i)
            {
                if (sendto(sockets[i], keepAlive.data(), keepAlive.size(), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to) > 0)
                    ++sent;
                // Spread over the round rather than in one burst the loopback would drop.
                if (i % 200 == 199)
                    std::this_thread::sleep_until(roundStart + kRound * (i + 1) / (sockets.size() + 200));
            }
            for (size_t i = 0; i < sockets.size(); ++i)
            {
                char buffer[64];
                bool got = false;
                while (recv(sockets[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                    got = true;
                if (got && !counted[i])
                {
                    counted[i] = 1;
                    ++answered;
                }
            }
            if (atOnce < kPorts)
            {
                for (int handle : sockets)
                    close(handle);
                sockets.clear();
                counted.assign(atOnce, 0);
                if (!open(sockets, atOnce))
                    break;
            }
            std::this_thread::sleep_until(roundStart + kRound);
        }
    });
    const bool flooded =
        NetworkTest::WaitFor([&] { return answered.load() > 4000; }, std::chrono::seconds(6));

    StateSync::WorldState world;
    MultiplayerClient client(&world);
    client.Init();
    ServerInfo info;
    info.address = NetworkTest::kLoopback;
    client.Connect(info, "");
    const auto start = std::chrono::steady_clock::now();
    // Within a second the server gives the client a slot (ThreadSanitizer's build runs the server
    // many times slower: there within five), and the client then learns it from its state.
#if defined(__SANITIZE_THREAD__)
    constexpr auto kJoinLimit = std::chrono::seconds(5);
#else
    constexpr auto kJoinLimit = std::chrono::seconds(1);
#endif
    const bool joined = NetworkTest::WaitFor(
        [&]
        {
            client.Update(0.005f);
            return !server.GetClientInfo().empty();
        },
        kJoinLimit);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(NetworkTest::WaitFor(
        [&]
        {
            client.Update(0.005f);
            return client.GetUserId() > 0;
        }));
    stop = true;
    flood.join();
    for (int handle : sockets)
        close(handle);
    setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(flooded) << answered.load() << " flooding ports answered";
    EXPECT_TRUE(joined) << "the client waited " << took << " s while " << sent.load()
                        << " keep-alives were sent";
    EXPECT_EQ(server.GetClientInfo().size(), size_t(joined ? 1 : 0)) << "no flooding port joined";
    EXPECT_EQ(log.Count("S: a flood:"), 1u) << sent.load();
    client.Disconnect();
    client.Deinit();
    server.Stop();
}

// A server one of whose ports another program holds does not start, and its log names the port:
// the UDP port held by a socket of the test, or slot 5's TCP port held by a listener. The same
// server starts once the port is free.
TEST(MultiplayerLoopback, AServerWhosePortIsTakenDoesNotStart)
{
    for (const int type : {SOCK_DGRAM, SOCK_STREAM})
    {
        SCOPED_TRACE(type == SOCK_DGRAM ? "UDP" : "TCP");
        ConfigManager::ResetConfig();
        ASSERT_TRUE(NetworkTest::UseFreeServerPorts());
        const int port = type == SOCK_DGRAM ? ConfigManager::GetIntVariable("serverUDP")
                                            : ConfigManager::GetIntVariable("serverTCPBase") + 5;
        const int holder = socket(AF_INET, type, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
        address.sin_port = htons(uint16_t(port));
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (type == SOCK_STREAM)
        {
            ASSERT_EQ(listen(holder, 1), 0);
        }

        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        server.SetBindAddress(Network::kLoopbackAddress);
        TestUtil::LogCapture log;
        server.Run("taken");
        EXPECT_FALSE(server.IsRunning());
        EXPECT_EQ(server.GetUDPPort(), 0) << "no transport is left open";
        const std::string expected = std::string("S: the server does not start: ") +
                                     (type == SOCK_DGRAM ? "UDP" : "TCP") + " port " + std::to_string(port) +
                                     " cannot be used (error 98: Address already in use)";
        EXPECT_TRUE(log.Contains(expected)) << log.Text();
        EXPECT_FALSE(log.Contains("Starting server")) << log.Text();

        close(holder);
        server.Run("taken");
        EXPECT_TRUE(server.IsRunning());
        server.Stop();
    }
}

// Slot n's TCP port is serverTCPBase + n. A base that puts slot 31's port above 65535 is refused
// with its reason, before any port is bound, as a port that cannot be bound is (also a base that
// is no port at all, not taken for the default); the highest base whose ports all exist is taken
// (it starts unless another program holds one of its ports).
TEST(MultiplayerLoopback, ASideChannelBaseAboveTheLastPortIsRefused)
{
    const std::pair<int, bool> bases[] = {{65505, false}, {65535, false}, {70000, false}, {65504, true}};
    for (const auto& [base, taken] : bases)
    {
        SCOPED_TRACE(base);
        ConfigManager::ResetConfig();
        ASSERT_TRUE(NetworkTest::UseFreeServerPorts());
        ConfigManager::SetIntVariable("serverTCPBase", base);
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        server.SetBindAddress(Network::kLoopbackAddress);
        TestUtil::LogCapture log;
        server.Run("high ports");
        const std::string refusal = "S: the server does not start: serverTCPBase " + std::to_string(base) +
                                    " puts the TCP port of slot 31 at " + std::to_string(base + 31) +
                                    ", above 65535 (the base may be at most 65504)";
        if (taken)
        {
            EXPECT_FALSE(log.Contains("above 65535")) << log.Text();
            EXPECT_TRUE(server.IsRunning() || log.Contains("cannot be used")) << log.Text();
        }
        else
        {
            EXPECT_FALSE(server.IsRunning());
            EXPECT_EQ(server.GetUDPPort(), 0) << "no transport is left open";
            EXPECT_TRUE(log.Contains(refusal)) << log.Text();
            EXPECT_FALSE(log.Contains("Starting server")) << log.Text();
        }
        server.Stop();
    }
}

// Port settings that name no port (below 0, above 65535) are refused with their reason before
// any port is bound, never taken for the default; 0 stands for the default: the server then runs
// on port 80 (UDP) or from 27028 (TCP), or, where another program holds that port or the system
// keeps port 80 from it, its refusal names the default port.
TEST(MultiplayerLoopback, PortSettingsThatNameNoPortAreRefused)
{
    struct Case
    {
        const char* setting;
        int value;
        const char* refusal; // null: not refused as no port
    };
    const Case cases[] = {
        {"serverTCPBase", -5, "serverTCPBase -5 is not a port (1 to 65504, or 0 for the default)"},
        {"serverTCPBase", -1, "serverTCPBase -1 is not a port (1 to 65504, or 0 for the default)"},
        {"serverUDP", -7, "serverUDP -7 is not a port (1 to 65535, or 0 for the default)"},
        {"serverUDP", 70080, "serverUDP 70080 is not a port (1 to 65535, or 0 for the default)"},
        {"serverUDP", 65536, "serverUDP 65536 is not a port (1 to 65535, or 0 for the default)"},
        {"serverTCPBase", 0, nullptr},
        {"serverUDP", 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.value));
        ConfigManager::ResetConfig();
        ASSERT_TRUE(NetworkTest::UseFreeServerPorts());
        ConfigManager::SetIntVariable(c.setting, c.value);
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        server.SetBindAddress(Network::kLoopbackAddress);
        TestUtil::LogCapture log;
        server.Run("ports");
        if (c.refusal)
        {
            EXPECT_FALSE(server.IsRunning());
            EXPECT_EQ(server.GetUDPPort(), 0) << "no transport is left open";
            EXPECT_TRUE(log.Contains(std::string("S: the server does not start: ") + c.refusal)) << log.Text();
            EXPECT_FALSE(log.Contains("Starting server")) << log.Text();
        }
        else if (std::string(c.setting) == "serverUDP")
        {
            EXPECT_FALSE(log.Contains("is not a port")) << log.Text();
            if (server.IsRunning())
            {
                EXPECT_EQ(server.GetUDPPort(), kServerUDPPort);
            }
            else
            {
                EXPECT_TRUE(log.Contains("S: the server does not start: UDP port 80 cannot be used")) << log.Text();
            }
        }
        else
        {
            EXPECT_FALSE(log.Contains("is not a port")) << log.Text();
            if (server.IsRunning())
            {
                for (int slot : {0, 1, 31})
                    EXPECT_EQ(server.GetTCPPort(slot), kServerTCPBasePort + slot) << slot;
            }
            else
            {
                bool named = false;
                for (int slot = 0; slot < MultiplayerServer::kSlots; ++slot)
                    named = named || log.Contains("S: the server does not start: TCP port " +
                                                  std::to_string(kServerTCPBasePort + slot) + " cannot be used");
                EXPECT_TRUE(named) << log.Text();
            }
        }
        server.Stop();
    }
}

// 100,000 datagrams of 60 KB (each larger than a transport's receive buffer, each a failed
// receive) sent as fast as the loopback takes them to a running server's port and to a client's:
// the log and standard output carry at most two lines of them a second (and a few more), where
// one line a datagram would have filled the log; the server still answers a discovery request
// afterwards.
TEST(MultiplayerLoopback, DatagramsTooLargeToReceiveGiveABoundedLog)
{
    for (const bool atTheServer : {true, false})
    {
        SCOPED_TRACE(atTheServer ? "at the server's port" : "at a client's port");
        ConfigManager::ResetConfig();
        MultiplayerServer server;
        SessionTest::FixRandomDraws(server);
        StateSync::WorldState world;
        MultiplayerClient client(&world);
        uint16_t port = 0;
        if (atTheServer)
        {
            ASSERT_TRUE(NetworkTest::StartLoopbackServer(server, "large"));
            port = server.GetUDPPort();
        }
        else
        {
            port = NetworkTest::FreePort(SOCK_DGRAM);
            ASSERT_NE(port, 0);
            ConfigManager::SetIntVariable("localUDP", port);
            client.Init();
            ASSERT_EQ(client.GetState(), MultiplayerClient::STATE_READY);
        }
        TestUtil::LogCapture log;
        NetworkTest::StdoutCapture out;
        const auto start = std::chrono::steady_clock::now();
        const int sender = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(NetworkTest::kLoopback);
        to.sin_port = htons(port);
        const std::vector<char> big(60000, 'b');
        size_t sent = 0;
        for (int i = 0; i < 100000; ++i)
            if (sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                ++sent;
        if (atTheServer)
        {
            const std::vector<char> discover = Datagram('e', 0, {});
            timeval wait{0, 200000};
            setsockopt(sender, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char reply[1500];
            ssize_t got = -1;
            for (int attempt = 0; attempt < 50 && got <= 16; ++attempt)
            {
                sendto(sender, discover.data(), discover.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                got = recv(sender, reply, sizeof reply, 0);
            }
            ASSERT_GT(got, 16) << "no discovery reply after the flood";
            EXPECT_EQ(reply[16], 'f');
        }
        close(sender);
        if (atTheServer)
            server.Stop();
        else
            client.Deinit();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t printed = out.Count("Error at recvfrom()");
        const size_t bound = 2 * (size_t(seconds) + 2);
        EXPECT_GE(sent, 10000u);
        EXPECT_GE(printed, 1u);
        EXPECT_LE(printed, bound) << sent << " sent in " << seconds << " s";
        EXPECT_GE(log.Count("W: recvfrom"), 1u);
        EXPECT_LE(log.Count("W: recvfrom"), bound) << log.Text().substr(0, 2000);
        EXPECT_LT(log.Text().size(), 64u * 1024) << "the log grew with the datagrams";
    }
}
