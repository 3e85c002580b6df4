// A shared scene over modelled links (network/linkmodel.h): a server driven by the test's cycles
// sends its datagrams through a UDPPacketManager of the test, set up as the server sets up its
// own, to our clients on 127.0.0.1, each behind a line of its own; what the clients send reaches
// the server over a line of its own too, in the test's hands. The clocks of the server and the
// clients follow the cycles (50 a second), so that a run is the same every time and takes no
// longer than its work.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "multiplayer/multiplayerclient.h"
#include "multiplayer/multiplayerserver.h"
#include "network/linkmodel.h"
#include "network/networktestutil.h"
#include "statesync/worldstate.h"

namespace SessionTest
{
// Fixes what a server draws at random (the key of its join answers, where each join's stream
// starts: 4 Mi apart, join after join), so that a test's outcome never depends on the draw;
// servers given other keys answer otherwise and start their streams elsewhere.
inline void FixRandomDraws(MultiplayerServer& server, uint8_t key = 1)
{
    std::array<uint8_t, 16> joinKey{};
    for (size_t i = 0; i < joinKey.size(); ++i)
        joinKey[i] = uint8_t(key * 16 + i);
    server.SetJoinKey(joinKey);
    server.SetStreamStart(
        [key, joins = std::make_shared<int32_t>(0)]
        {
            const int32_t place = (*joins)++ * (int32_t(1) << 22) + 1000 * int32_t(key);
            return MultiplayerServer::kStreamFirst + place % MultiplayerServer::kStreamStartRange;
        });
}

// The client's end of its links: what the client sends waits in toServer (from the client's
// address), what reaches it in toClient (from the server's address).
class InProcessTransport final : public MultiplayerTransport
{
public:
    struct Ends
    {
        std::vector<Network::Packet> toServer;
        std::deque<Network::Packet> toClient;
    };

    InProcessTransport(std::shared_ptr<Ends> ends, uint32_t address, uint16_t port)
        : m_ends(std::move(ends)), m_address(address), m_port(port)
    {
    }
    Network::Packet ReceiveDatagram() override
    {
        if (m_ends->toClient.empty())
            return {};
        const Network::Packet packet = m_ends->toClient.front();
        m_ends->toClient.pop_front();
        return packet;
    }
    Network::Packet ReceiveStream() override { return {}; }
    void SendDatagram(const Network::Packet& packet) override
    {
        Network::Packet sent(packet.GetData(), packet.GetSize());
        sent.SetAddress(m_port, m_address);
        m_ends->toServer.push_back(sent);
    }
    void SendStream(const Network::Packet&) override {}
    bool ConnectStream(uint32_t, uint16_t) override { return false; }
    void SetKeepAliveSuppressed(bool) override {}
    void Close() override {}

private:
    std::shared_ptr<Ends> m_ends;
    uint32_t m_address;
    uint16_t m_port;
};

// The modelled host of a server (perCycle datagrams a cycle leave it, then the link beyond it);
// Serve hands it a server's datagrams (again after a restart: the new server's).
class ServerHost : public NetworkTest::ModelledHost
{
public:
    explicit ServerHost(size_t perCycle, const NetworkTest::LinkShape& beyond = {})
        : ModelledHost(perCycle, beyond, [](UDPPacketManager& manager) { MultiplayerServer::SetUpUDPManager(manager); })
    {
    }
    void Serve(MultiplayerServer& server)
    {
        server.SetDatagramSink(
            [this](const Network::Packet& p)
            {
                uint16_t groupID = 0;
                int32_t baseVersion = -1;
                std::memcpy(&groupID, p.GetData() + 30, sizeof groupID);
                if (p.GetSize() >= 46)
                    std::memcpy(&baseVersion, p.GetData() + 42, sizeof baseVersion);
                if (p.GetData()[16] == 'g' && groupID == 0 && baseVersion == 0)
                    ++wholeStates[MultiplayerServer::MakeClientKey(p.GetAddress(), p.GetPort())];
                Send(p);
            },
            [this](const Network::Packet& p, size_t maxWaitingBytes) { return SendWhenIdle(p, maxWaitingBytes); },
            [this](uint64_t key) { return QueuedBytes(uint32_t(key & 0xFFFFFFFFu), uint16_t((key >> 32) & 0xFFFF)); });
    }
    // The server's clock: whole seconds from 500 on, 50 cycles a second.
    int64_t Seconds() const { return 500 + int64_t(GetCycle() / 50); }
    std::function<int64_t()> Clock() const
    {
        return [this] { return Seconds(); };
    }

    // Whole states sent, by client key (the server's sink is called under its cycle's send mutex;
    // read between cycles).
    std::map<uint64_t, size_t> wholeStates;
};

// One of our clients at 127.0.0.1 behind lines of its own (down: from the host to the client, up:
// from the client to the server), joining the server at 127.0.0.1 on the cycles' clock when given
// one.
struct ModelClient
{
    ModelClient(ServerHost& host, const std::function<int64_t()>& clock = {}, const NetworkTest::LinkShape& down = {},
                const NetworkTest::LinkShape& up = {})
        : host(host), ends(std::make_shared<InProcessTransport::Ends>()), client(&world),
          port(host.AddPeer(down, ends->toClient, NetworkTest::kLoopback, kServerUDPPort)),
          key(MultiplayerServer::MakeClientKey(NetworkTest::kLoopback, port)), upLine(up)
    {
        if (clock)
            client.SetClock(clock);
        client.SetTransportFactory([this]
                                   { return std::make_unique<InProcessTransport>(ends, NetworkTest::kLoopback, port); });
        client.Init();
        ServerInfo info;
        info.address = NetworkTest::kLoopback;
        info.name = "modelled";
        client.Connect(info, "");
    }
    ~ModelClient()
    {
        client.Disconnect();
        client.Deinit();
    }
    // The client's frame (20 ms); what reaches the server of what it sent, in order.
    std::vector<Network::Packet> Frame()
    {
        client.Update(0.02f);
        for (const Network::Packet& packet : ends->toServer)
            upLine.Enter(packet, host.GetCycle());
        ends->toServer.clear();
        return upLine.Take(host.GetCycle());
    }

    ServerHost& host;
    std::shared_ptr<InProcessTransport::Ends> ends;
    StateSync::WorldState world;
    MultiplayerClient client;
    uint16_t port;
    uint64_t key;
    NetworkTest::Link upLine;
};
} // namespace SessionTest
