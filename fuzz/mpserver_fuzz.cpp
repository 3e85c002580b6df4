// The server's side of a shared session as its clients (or anyone who reaches its ports) speak to
// it: datagrams of up to eight hosts (admission, keep-alives, acknowledgements, update records and
// groups, discovery requests) and side-channel chunks on the 32 TCP slots, in the operation form
// of sessionops.h, with server cycles in between on an injected clock. The seeds are sessions
// recorded between real clients and the real server (writeseeds.cpp). A slot's stream is greeted
// for its user before its first chunk, so that what follows is read as the user's.
//
// Checked: the world state keeps its promises after every cycle (worldstatecheck.h), and every
// datagram the server sends fits a datagram and begins with the protocol id.
#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "multiplayer/multiplayerserver.h"
#include "multiplayer/wireformat.h"
#include "sessionops.h"
#include "worldstatecheck.h"

namespace
{
constexpr int kMaxCycles = 256;

// Where host n sends from (10.0.0.2 upwards), from port 5000 + n % 8.
uint32_t HostAddress(int n)
{
    return 0x0A000002u + uint32_t(n);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int64_t now = 1000;
    MultiplayerServer server;
    server.SetClock([&now] { return now; });
    server.SetJoinKey({}); // the join answers of the recorded sessions (their clock is fixed too)
    server.SetDatagramSink(
        [](const Network::Packet& packet)
        { Fuzz::Check(packet.GetSize() <= kMaxDatagramSize && HasProtocolId(packet.GetData(), packet.GetSize())); });
    server.PrepareWithoutTransports();

    Fuzz::SessionOpReader ops{data, size};
    uint8_t kind = 0;
    uint8_t argument = 0;
    std::vector<char> bytes;
    int cycles = 0;
    Fuzz::WorldStateChecker checker;
    while (cycles < kMaxCycles && ops.Next(kind, argument, bytes))
    {
        Network::Packet packet(bytes.data(), bytes.size());
        switch (kind)
        {
        case Fuzz::SessionOp::kFrame:
            now += argument;
            server.Step(0.02);
            checker.Check(server.GetWorldState());
            ++cycles;
            break;
        case Fuzz::SessionOp::kStream:
        {
            // From the host that took the slot first in the recorded sessions (slot n: host n - 1).
            const int slot = argument % MultiplayerServer::kSlots;
            packet.SetAddress(27017, HostAddress((slot + 7) % 8));
            // A connection opens with its user's greeting, as the client's does (the recorded
            // streams hold none): the newest sequence sent to the slot's user.
            if (!server.IsStreamAdmitted(slot, packet))
                for (const auto& [key, record] : server.GetClients())
                    if (record.slot == slot)
                    {
                        const std::vector<char> greeting = SideChannelGreeting(record.nextSequence - 1);
                        Network::Packet hello(greeting.data(), greeting.size());
                        hello.SetAddress(packet.GetPort(), packet.GetAddress());
                        server.HandleStreamChunk(hello, slot);
                    }
            server.HandleStreamChunk(packet, slot);
            break;
        }
        default:
            if (bytes.size() > kMaxDatagramSize)
                break;
            packet.SetAddress(uint16_t(5000 + argument % 8), HostAddress(argument % 8 + (kind == 3 ? 8 : 0)));
            server.HandleDatagram(packet);
            break;
        }
    }
    server.Step(0.02);
    checker.Check(server.GetWorldState());
    return 0;
}
