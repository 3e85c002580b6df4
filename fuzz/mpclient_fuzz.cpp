// The client's side of a shared session as a server (or anyone who reaches its port) speaks to
// it: datagrams (discovery replies, keep-alives, States complete or as deltas, lone or in
// fragment groups, update records and groups) and the TCP side channel's chunks, in the operation
// form of sessionops.h, reach a connected client through its transport seam, frame by frame on an
// injected clock. The seeds are sessions recorded between the real server and client
// (writeseeds.cpp).
//
// Checked after every frame: the shared world state keeps its promises (worldstatecheck.h), and
// every datagram the client sends fits a datagram and begins with the protocol id.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "fuzzsupport.h"
#include "multiplayer/multiplayerclient.h"
#include "multiplayer/wireformat.h"
#include "sessionops.h"
#include "statesync/worldstate.h"
#include "worldstatecheck.h"

namespace
{
constexpr uint32_t kServer = 0x0A000001u;    // 10.0.0.1
constexpr uint32_t kStranger = 0x0A000063u;  // 10.0.0.99
constexpr int kMaxFrames = 256;

struct Wire
{
    std::deque<Network::Packet> datagrams;
    std::deque<Network::Packet> chunks;
};

class Transport final : public MultiplayerTransport
{
public:
    explicit Transport(Wire* wire) : m_wire(wire) {}
    Network::Packet ReceiveDatagram() override { return Take(m_wire->datagrams); }
    Network::Packet ReceiveStream() override { return Take(m_wire->chunks); }
    void SendDatagram(const Network::Packet& packet) override
    {
        Fuzz::Check(packet.GetSize() <= kMaxDatagramSize && HasProtocolId(packet.GetData(), packet.GetSize()));
    }
    void SendStream(const Network::Packet&) override {}
    bool ConnectStream(uint32_t, uint16_t) override { return true; }
    void SetKeepAliveSuppressed(bool) override {}
    void Close() override {}

private:
    static Network::Packet Take(std::deque<Network::Packet>& queue)
    {
        if (queue.empty())
            return {};
        Network::Packet packet = queue.front();
        queue.pop_front();
        return packet;
    }
    Wire* m_wire;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Wire wire;
    int64_t now = 1000;
    StateSync::WorldState state;
    state.Init();
    MultiplayerClient client(&state);
    client.SetClock([&now] { return now; });
    client.SetTransportFactory([&wire] { return std::make_unique<Transport>(&wire); });
    client.Init();
    ServerInfo server;
    server.address = kServer;
    server.name = "fuzz";
    client.Connect(server, "");

    Fuzz::SessionOpReader ops{data, size};
    uint8_t kind = 0;
    uint8_t argument = 0;
    std::vector<char> bytes;
    int frames = 0;
    Fuzz::WorldStateChecker checker;
    auto frame = [&](int seconds)
    {
        now += seconds;
        client.Update(0.02f);
        checker.Check(state);
        ++frames;
    };
    while (frames < kMaxFrames && ops.Next(kind, argument, bytes))
    {
        if (kind == Fuzz::SessionOp::kFrame)
        {
            frame(argument);
            continue;
        }
        Network::Packet packet(bytes.data(), bytes.size());
        if (kind == Fuzz::SessionOp::kStream)
            wire.chunks.push_back(packet);
        else if (bytes.size() <= kMaxDatagramSize)
        {
            packet.SetAddress(kServerUDPPort, argument % 2 ? kStranger : kServer);
            wire.datagrams.push_back(packet);
        }
    }
    if (!wire.datagrams.empty() || !wire.chunks.empty())
        frame(0);
    client.GetLocalServerList();
    client.Disconnect();
    client.Deinit();
    return 0;
}
