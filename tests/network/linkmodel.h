// Links modelled by tests that run in cycles of their own (a server's 20 ms cycle): what a host
// sends goes through a UDPPacketManager of the test and real sockets on 127.0.0.1, and the test
// models only what lies beyond the manager, cycle by cycle, so that a run is the same every time
// and takes no longer than its work:
//   - the host's own uplink, which passes so many datagrams a cycle (the manager's send thread
//     waits at its send observer for the cycle's room);
//   - a link beyond the host that every datagram takes (the host's home router), and a link of
//     each peer of the test (that peer's own access line), each a Link of a LinkShape.
// Each peer has a socket of its own that the manager sends to; what arrives there is handed to
// the peer's inbox (from the host's address) once the links have passed it, in the order in
// which it comes out of them. Strangers have sockets too, which nobody reads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "network/packet.h"
#include "network/udppacketmanager.h"

namespace NetworkTest
{
// One direction of a link, in cycles: a drop-tail queue of bufferBytes in front of a narrow line
// that passes bytesPerCycle, then delayCycles on the way, each datagram delayed by 0 to
// jitterCycles more (so datagrams overtake each other), and duplicatePercent of them delivered
// twice. 0 for a limit: none. The draws come from a generator seeded with seed.
struct LinkShape
{
    size_t bytesPerCycle = 0;
    size_t bufferBytes = 0;
    uint32_t delayCycles = 0;
    uint32_t jitterCycles = 0;
    uint32_t duplicatePercent = 0;
    uint32_t seed = 1;
};

class Link
{
public:
    explicit Link(const LinkShape& shape = {});
    // A datagram reaches the link in the cycle; false when its full queue drops it.
    bool Enter(const Network::Packet& packet, uint64_t cycle);
    // The line passes what it carries up to the cycle; the datagrams that have come out by then,
    // in the order they came out (each once, on the first call that reaches its cycle). A
    // duplicate's second copy is marked in copies when given.
    std::vector<Network::Packet> Take(uint64_t cycle, std::vector<bool>* copies = nullptr);
    size_t GetQueuedBytes() const { return m_queuedBytes; }
    uint64_t GetDropped() const { return m_dropped; }

private:
    struct OnTheWay
    {
        uint64_t due = 0;
        uint64_t order = 0;
        Network::Packet packet;
        bool copy = false;
    };
    void Depart(const Network::Packet& packet, uint64_t cycle);

    LinkShape m_shape;
    std::minstd_rand m_random;
    std::deque<Network::Packet> m_queue; // waiting for the line
    size_t m_queuedBytes = 0;
    uint64_t m_dropped = 0;
    uint64_t m_passedUpTo = 0;
    bool m_started = false;
    size_t m_credit = 0;
    uint64_t m_order = 0;
    std::vector<OnTheWay> m_onTheWay;
};

class ModelledHost
{
public:
    // perCycle: the datagrams the host's uplink passes each cycle (0: no limit); beyond: the link
    // beyond the host (a queue and a line: no jitter, no duplicates); setUp readies the manager
    // (as the host readies its own) before it starts.
    ModelledHost(size_t perCycle, const LinkShape& beyond, const std::function<void(UDPPacketManager&)>& setUp);
    ~ModelledHost();
    ModelledHost(const ModelledHost&) = delete;
    ModelledHost& operator=(const ModelledHost&) = delete;

    // The host's traffic, handed to the manager as the host hands it to its own.
    void Send(const Network::Packet& packet) { m_manager.Send(packet); }
    bool SendWhenIdle(const Network::Packet& packet, size_t maxWaitingBytes)
    {
        return m_manager.SendWhenIdle(packet, maxWaitingBytes);
    }
    size_t QueuedBytes(uint32_t address, uint16_t port) { return m_manager.GetQueuedBytes(address, port); }

    // A peer at 127.0.0.1 behind a line of that shape: its port. What reaches it is appended to
    // inbox, from hostAddress:hostPort (the inbox is read between cycles only).
    uint16_t AddPeer(const LinkShape& line, std::deque<Network::Packet>& inbox, uint32_t hostAddress,
                     uint16_t hostPort);
    // The ports of count sockets of strangers (each holds a few datagrams; the rest are dropped).
    std::vector<uint16_t> AddStrangers(size_t count);

    // One cycle: the host sends what its uplink passes (until the cycle's room is used up or
    // nothing waits), the links pass what they carry in the cycle, and what has come out of them
    // goes to the peers' inboxes. Then the next cycle begins.
    void Cycle();
    uint64_t GetCycle() const { return m_cycle; }

    // The bytes that wait in the manager.
    size_t WaitingBytes();
    uint64_t DroppedAtTheHost() { return m_manager.GetDroppedSends(); }
    // Datagrams that went out to others than the peers; the peers' datagrams the links dropped.
    size_t ToOthers();
    size_t DroppedOfPeers();

private:
    static constexpr size_t kNoLimit = SIZE_MAX;
    struct Peer
    {
        int socket = -1;
        std::deque<Network::Packet>* inbox = nullptr;
        uint32_t hostAddress = 0;
        uint16_t hostPort = 0;
        Link line;
        size_t sent = 0, arrived = 0;
        std::multiset<std::string> arrivedBytes; // come to the socket, not yet out of the links
        std::multiset<std::string> droppedBytes; // dropped by the links, not yet come to the socket
    };

    static int BoundSocket(int receiveBuffer, uint16_t& port);
    // Under m_mutex (which the send thread never holds with the manager's own).
    bool Idle() { return m_manager.GetSendCount() == 0 && m_manager.GetIdleSendBytes() == 0; }
    // The send thread, right before a datagram goes out.
    void Gate(const Network::Packet& packet);
    // Under m_mutex: a datagram that came out of the link beyond the host goes on to its peer's.
    void Onward(const Network::Packet& packet);
    void Deliver();

    // Guarded by m_mutex (declared before the manager, whose send thread uses them until it ends).
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const size_t m_perCycle;
    size_t m_room;
    size_t m_toOthers = 0, m_droppedOfPeers = 0;
    bool m_inGate = false, m_stopping = false;
    uint64_t m_cycle = 1;
    Link m_beyond;
    std::map<uint64_t, Peer> m_peers;
    std::vector<int> m_strangers;
    UDPPacketManager m_manager;
};
} // namespace NetworkTest
