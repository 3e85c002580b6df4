/*
 * Carries a host's datagrams from its send manager through modelled links into the inboxes of test
 * peers, with time counted in cycles. The manager's send thread stops in Gate until there is room,
 * then enters the datagram into the link beyond the host. Cycle opens that room, waits until it is
 * used up or nothing is left to send, and moves what left the shared link onto the peers' own
 * lines. Deliver then pairs what comes out of those lines with the bytes the real sockets
 * received. The send thread and the test's thread share the counters, links and peers under
 * m_mutex.
 */
#include "network/linkmodel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "network/networktestutil.h"
#include "network/socket.h"

namespace NetworkTest
{
namespace
{
uint64_t PeerKey(uint32_t address, uint16_t port)
{
    // The address fills the low 32 bits and the port the bits above, so WaitingBytes can get the
    // port back with a shift: port 0x1388 at 0x7F000001 gives 0x13887F000001.
    return uint64_t(address) | (uint64_t(port) << 32);
}
} // namespace

Link::Link(const LinkShape& shape) : m_shape(shape), m_random(shape.seed ? shape.seed : 1) {}

bool Link::Enter(const Network::Packet& packet, uint64_t cycle)
{
    // The first use, here or in Take, sets where the line begins, so a link first used in cycle
    // 500 does not step through the cycles before it.
    if (!m_started)
    {
        m_started = true;
        m_passedUpTo = cycle;
    }
    // An exact fit is accepted: with a buffer of 1000 and 600 bytes queued, a packet of 400 enters
    // and one of 401 is dropped. A packet larger than the whole buffer is dropped even when the
    // queue is empty.
    if (m_shape.bufferBytes && m_queuedBytes + packet.GetSize() > m_shape.bufferBytes)
    {
        ++m_dropped;
        return false;
    }
    if (m_shape.bytesPerCycle == 0 && m_queue.empty())
    {
        Depart(packet, cycle);
        return true;
    }
    m_queue.push_back(packet);
    m_queuedBytes += packet.GetSize();
    return true;
}

void Link::Depart(const Network::Packet& packet, uint64_t cycle)
{
    // With 25 percent, draws of 0 to 24 out of 0 to 99 give two copies. At 0 percent no number is
    // drawn, so the jitter draws keep their sequence.
    const uint32_t copies = m_shape.duplicatePercent && m_random() % 100 < m_shape.duplicatePercent ? 2 : 1;
    for (uint32_t copy = 0; copy < copies; ++copy)
    {
        // Each copy draws its own jitter, both ends included, so the second copy may come out
        // before the first.
        const uint64_t jitter = m_shape.jitterCycles ? m_random() % (m_shape.jitterCycles + 1) : 0;
        m_onTheWay.push_back({cycle + m_shape.delayCycles + jitter, m_order++, packet, copy > 0});
    }
}

std::vector<Network::Packet> Link::Take(uint64_t cycle, std::vector<bool>* copies)
{
    if (!m_started)
    {
        m_started = true;
        m_passedUpTo = cycle;
    }
    // The line, cycle by cycle: each cycle's bytes, never saved up while nothing waits.
    for (; m_passedUpTo <= cycle; ++m_passedUpTo)
    {
        // Credit grows while a packet too big for one cycle waits. On a fresh link of 500 bytes
        // per cycle, a packet of 1200 sees 500, 1000, then 1500: it leaves in the third cycle and
        // 300 stay for the next one.
        if (m_shape.bytesPerCycle == 0)
            m_credit = SIZE_MAX;
        else
            m_credit = m_queue.empty() ? m_shape.bytesPerCycle : m_credit + m_shape.bytesPerCycle;
        while (!m_queue.empty() && m_queue.front().GetSize() <= m_credit)
        {
            const Network::Packet packet = m_queue.front();
            m_queue.pop_front();
            m_queuedBytes -= packet.GetSize();
            if (m_shape.bytesPerCycle)
                m_credit -= packet.GetSize();
            // Departure counts from the cycle the line has reached, not the one asked for, so a
            // call that skips cycles gives the same due times as a call in each cycle.
            Depart(packet, m_passedUpTo);
        }
    }
    std::vector<OnTheWay> out;
    for (auto it = m_onTheWay.begin(); it != m_onTheWay.end();)
        if (it->due <= cycle)
        {
            out.push_back(*it);
            it = m_onTheWay.erase(it);
        }
        else
            ++it;
    // The list is in order of departure, which jitter can make differ from the order of arrival.
    // The unique order number settles equal due cycles, so the result is the same in each run.
    std::sort(out.begin(), out.end(),
              [](const OnTheWay& a, const OnTheWay& b) { return a.due != b.due ? a.due < b.due : a.order < b.order; });
    std::vector<Network::Packet> packets;
    if (copies)
        copies->clear();
    for (const OnTheWay& entry : out)
    {
        packets.push_back(entry.packet);
        if (copies)
            copies->push_back(entry.copy);
    }
    return packets;
}

// A limited uplink starts with no room, so nothing passes the gate before the first Cycle; an
// unlimited one is open at once.
ModelledHost::ModelledHost(size_t perCycle, const LinkShape& beyond,
                           const std::function<void(UDPPacketManager&)>& setUp)
    : m_perCycle(perCycle), m_room(perCycle ? 0 : kNoLimit), m_beyond(beyond), m_manager(0, Network::kLoopbackAddress)
{
    // (A router's queue: it neither reorders nor repeats what it passes.)
    EXPECT_EQ(beyond.jitterCycles, 0u);
    EXPECT_EQ(beyond.duplicatePercent, 0u);
    if (setUp)
        setUp(m_manager);
    // The observer is in place before the manager starts, so no datagram gets past Gate uncounted.
    m_manager.SetSendObserver([this](const Network::Packet& p) { Gate(p); });
    m_manager.Start();
}

ModelledHost::~ModelledHost()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Releases a send thread that waits in Gate for room. The manager is the last member
        // declared and so the first destroyed, while the mutex and the condition still exist.
        m_stopping = true;
    }
    m_changed.notify_all();
    for (const auto& [key, peer] : m_peers)
        close(peer.socket);
    for (int handle : m_strangers)
        close(handle);
}

int ModelledHost::BoundSocket(int receiveBuffer, uint16_t& port)
{
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (handle < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof local;
    // Binding to port 0 lets the system choose a free port, and getsockname reads it back. The
    // port argument is written only on success.
    if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        close(handle);
        return -1;
    }
    port = ntohs(local.sin_port);
    return handle;
}

uint16_t ModelledHost::AddPeer(const LinkShape& line, std::deque<Network::Packet>& inbox, uint32_t hostAddress,
                               uint16_t hostPort)
{
    uint16_t port = 0;
    // Asks for 4 MiB so that a burst can wait in the socket until Deliver reads it; the kernel may
    // grant less.
    const int handle = BoundSocket(4 << 20, port);
    EXPECT_GE(handle, 0) << "a socket for a peer";
    std::lock_guard<std::mutex> lock(m_mutex);
    auto [it, added] = m_peers.try_emplace(PeerKey(kLoopback, port));
    Peer& peer = it->second;
    peer.socket = handle;
    // Only the pointer is kept, so the caller's inbox must outlive every later Cycle.
    peer.inbox = &inbox;
    peer.hostAddress = hostAddress;
    peer.hostPort = hostPort;
    peer.line = Link(line);
    return port;
}

std::vector<uint16_t> ModelledHost::AddStrangers(size_t count)
{
    std::vector<uint16_t> ports;
    for (size_t i = 0; i < count; ++i)
    {
        uint16_t port = 0;
        const int handle = BoundSocket(0, port);
        if (handle < 0)
            break;
        m_strangers.push_back(handle);
        ports.push_back(port);
    }
    EXPECT_EQ(ports.size(), count) << "sockets for the strangers";
    return ports;
}

size_t ModelledHost::WaitingBytes()
{
    size_t bytes = m_manager.GetIdleSendBytes();
    std::vector<uint64_t> keys;
    {
        // The keys are copied under the lock and the manager is asked after its release. The sum
        // is made of separate readings, not of one instant.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [key, peer] : m_peers)
            keys.push_back(key);
    }
    for (uint64_t key : keys)
        bytes += m_manager.GetQueuedBytes(kLoopback, uint16_t((key >> 32) & 0xFFFF));
    return bytes;
}

size_t ModelledHost::ToOthers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_toOthers;
}

size_t ModelledHost::DroppedOfPeers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_droppedOfPeers;
}

void ModelledHost::Gate(const Network::Packet& packet)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Tells Cycle that a datagram is held here. With a room of 3, three pass and the fourth waits
    // with the room at 0, which ends Cycle's wait; it is the first to go in the next cycle.
    m_inGate = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_room > 0 || m_stopping; });
    // When stopping ends the wait the room may be 0, and lowering it would wrap round to kNoLimit.
    if (m_room != kNoLimit && m_room > 0)
        --m_room;
    const auto peer = m_peers.find(PeerKey(packet.GetAddress(), packet.GetPort()));
    if (peer == m_peers.end())
        ++m_toOthers;
    else
        ++peer->second.sent;
    // Enter comes first in the condition, so datagrams to strangers also take up the shared queue
    // and can crowd out those of the peers.
    if (!m_beyond.Enter(packet, m_cycle) && peer != m_peers.end())
    {
        ++m_droppedOfPeers;
        // The model's drop does not stop the real datagram, so its bytes are noted for Deliver to
        // discard when they reach the socket.
        peer->second.droppedBytes.emplace(packet.GetData(), packet.GetSize());
    }
    m_inGate = false;
    m_changed.notify_all();
}

void ModelledHost::Onward(const Network::Packet& packet)
{
    const auto found = m_peers.find(PeerKey(packet.GetAddress(), packet.GetPort()));
    if (found == m_peers.end())
        return;
    Peer& peer = found->second;
    if (!peer.line.Enter(packet, m_cycle))
    {
        ++m_droppedOfPeers;
        peer.droppedBytes.emplace(packet.GetData(), packet.GetSize());
    }
}

void ModelledHost::Cycle()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_perCycle)
            m_room = m_perCycle;
        m_changed.notify_all();
        // Either the send thread is held with no room left, or it is outside the gate and the
        // manager has nothing to send. The wait looks again every millisecond because the
        // manager's queues running empty does not signal m_changed.
        while (!((m_inGate && m_room == 0) || (!m_inGate && Idle())))
            m_changed.wait_for(lock, std::chrono::milliseconds(1));
        if (m_perCycle)
            m_room = 0; // the room of a cycle does not carry over
        // This runs before Deliver, so a datagram that meets no queue or delay crosses both links
        // within one cycle.
        for (const Network::Packet& packet : m_beyond.Take(m_cycle))
            Onward(packet);
    }
    // Deliver takes m_mutex itself, and a std::mutex cannot be locked twice by one thread, so the
    // block above must have ended.
    Deliver();
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cycle;
}

void ModelledHost::Deliver()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Larger than the biggest UDP payload, so recv cuts nothing off.
    std::vector<char> buffer(65536);
    for (auto& [key, peer] : m_peers)
    {
        // What was sent to the peer has come to its socket (a little wait at most).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (true)
        {
            const ssize_t got = recv(peer.socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0)
            {
                ++peer.arrived;
                std::string bytes(buffer.data(), size_t(got));
                // Matching is by content, so identical datagrams stand in for each other; the
                // multisets keep count of how many there are.
                if (const auto dropped = peer.droppedBytes.find(bytes); dropped != peer.droppedBytes.end())
                    peer.droppedBytes.erase(dropped);
                else
                    peer.arrivedBytes.insert(std::move(bytes));
                continue;
            }
            // Gate counts a datagram as sent before it reaches the socket, so the last ones may
            // still be coming. The limit of two seconds of real time keeps a lost one from hanging
            // the test.
            if (peer.arrived >= peer.sent || std::chrono::steady_clock::now() > end)
                break;
            pollfd wait{peer.socket, POLLIN, 0};
            poll(&wait, 1, 10);
        }
        std::vector<bool> copies;
        const std::vector<Network::Packet> out = peer.line.Take(m_cycle, &copies);
        for (size_t i = 0; i < out.size(); ++i)
        {
            // What came out of the links is handed on as the socket received it (a duplicate's
            // second copy is the links' own).
            const std::string bytes(out[i].GetData(), out[i].GetSize());
            // Only the original has a real arrival to use up; looking for a second one for the
            // copy would report a false loss.
            if (!copies[i])
            {
                const auto arrived = peer.arrivedBytes.find(bytes);
                if (arrived == peer.arrivedBytes.end())
                {
                    ADD_FAILURE() << "a datagram of " << bytes.size() << " bytes never came to its peer's socket";
                    continue;
                }
                peer.arrivedBytes.erase(arrived);
            }
            Network::Packet delivered(bytes.data(), bytes.size());
            // The peer sees the modelled host's address as the sender, not that of the manager's
            // socket.
            delivered.SetAddress(peer.hostPort, peer.hostAddress);
            peer.inbox->push_back(delivered);
        }
    }
}
} // namespace NetworkTest
