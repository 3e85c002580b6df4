// The datagram transport against a peer written with Python's socket module on 127.0.0.1: whole
// datagrams up to 32768 bytes with their sender, replies to a manager made without a port once it
// has sent, the broadcast option switched off again after its packet; the bounded receive queue,
// packets that go out only while no other waits, and destruction with packets still queued.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "network/networktestutil.h"
#include "network/udppacketmanager.h"

namespace
{
using NetworkTest::kLoopback;
using NetworkTest::PythonPeer;
using NetworkTest::WaitFor;

Network::Packet PacketOf(const std::string& text, uint16_t port)
{
    Network::Packet packet(text.data(), text.size());
    packet.SetAddress(port, kLoopback);
    return packet;
}

std::string TextOf(const Network::Packet& packet)
{
    return std::string(packet.GetData(), packet.GetSize());
}

// Receives the next packet within the wait limit (the empty packet when none came).
Network::Packet Next(PacketManager& manager)
{
    Network::Packet packet;
    WaitFor([&] {
        packet = manager.Receive();
        return packet.GetData() != nullptr;
    });
    return packet;
}

// Writes its port, sends the manager datagrams of 3, 1400, 32768 and 32769 bytes, then prints the
// replies it gets.
const char* const kSender = R"(
import os, socket, sys
port_file, target = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(20)
open(port_file + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
s.sendto(b"one", ("127.0.0.1", target))
for n in (1400, 32768, 32769):
    s.sendto(bytes(i % 251 for i in range(n)), ("127.0.0.1", target))
replies = [s.recvfrom(100)[0].decode() for _ in range(3)]
print(" ".join(replies))
)";

// Writes its port, waits for datagrams and answers each to its sender; prints what it got and
// the sender's port.
const char* const kEcho = R"(
import os, socket, sys
port_file, count = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(20)
open(port_file + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
got = []
for _ in range(count):
    data, sender = s.recvfrom(2000)
    got.append(data.decode())
    s.sendto(b"reply to " + data, sender)
print(" ".join(got), sender[1])
)";

// A manager whose receive queue the test fills directly.
class QueueProbe : public PacketManager
{
public:
    using PacketManager::PushReceived;
    void Close() override {}
};
} // namespace

TEST(UDPPacketManager, ExchangesDatagramsWithAPythonPeer)
{
    TestUtil::LogCapture log;
    const uint16_t port = NetworkTest::FreePort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    UDPPacketManager manager(port, Network::kLoopbackAddress);
    ASSERT_TRUE(manager.GetSocket().IsBound());
    manager.Start();
    PythonPeer peer(kSender, {std::to_string(port)});
    const uint16_t peerPort = peer.Port();
    ASSERT_NE(peerPort, 0);

    const size_t sizes[] = {3, 1400, 32768};
    for (size_t size : sizes)
    {
        const Network::Packet packet = Next(manager);
        ASSERT_EQ(packet.GetSize(), size);
        EXPECT_EQ(packet.GetAddress(), kLoopback);
        EXPECT_EQ(packet.GetPort(), peerPort);
        if (size == 3)
            EXPECT_EQ(TextOf(packet), "one");
        else
            for (size_t i = 0; i < size; i += 997)
                ASSERT_EQ(uint8_t(packet.GetData()[i]), i % 251) << i;
        manager.Send(PacketOf("got " + std::to_string(size), peerPort));
    }
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
    EXPECT_EQ(peer.Output(), "got 3 got 1400 got 32768\n");
    // The datagram beyond 32768 bytes failed its receive and was logged, not queued.
    EXPECT_TRUE(WaitFor([&] { return log.Contains("W: recvfrom\nFile:network/udppacketmanager\nline:49\n"); }))
        << log.Text();
    EXPECT_EQ(manager.GetReceivedCount(), 0u);
}

TEST(UDPPacketManager, PortZeroReceivesOnlyAfterItsFirstSend)
{
    PythonPeer peer(kEcho, {"1"});
    const uint16_t peerPort = peer.Port();
    ASSERT_NE(peerPort, 0);
    UDPPacketManager manager(0);
    EXPECT_FALSE(manager.GetSocket().IsBound());
    EXPECT_EQ(manager.GetPort(), 0);
    manager.Start();
    const Network::Packet none = manager.Receive();
    EXPECT_EQ(none.GetData(), nullptr);
    EXPECT_EQ(none.GetSize(), 0);

    manager.Send(PacketOf("hello", peerPort));
    const Network::Packet reply = Next(manager);
    EXPECT_EQ(TextOf(reply), "reply to hello");
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
    // The reply went to the port the system gave the socket with its first datagram.
    EXPECT_TRUE(manager.GetSocket().IsBound());
    EXPECT_EQ(peer.Output(), "hello " + std::to_string(manager.GetPort()) + "\n");
}

TEST(UDPPacketManager, TheBroadcastOptionIsOnOnlyAroundItsPacket)
{
    PythonPeer peer(kEcho, {"2"});
    const uint16_t peerPort = peer.Port();
    ASSERT_NE(peerPort, 0);
    UDPPacketManager manager(NetworkTest::FreePort(SOCK_DGRAM), Network::kLoopbackAddress);
    manager.Start();
    // Marked broadcast but addressed to the loopback peer: nothing leaves this machine.
    Network::Packet marked = PacketOf("marked", peerPort);
    marked.SetBroadcast();
    EXPECT_TRUE(marked.IsBroadcast());
    manager.Send(marked);
    manager.Send(PacketOf("plain", peerPort));
    manager.WaitUntilSent();
    EXPECT_EQ(TextOf(Next(manager)), "reply to marked");
    EXPECT_EQ(TextOf(Next(manager)), "reply to plain");
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
    EXPECT_FALSE(manager.GetSocket().IsBroadcastEnabled());
}

TEST(UDPPacketManager, TheReceiveQueueDropsItsOldestBeyondItsBound)
{
    TestUtil::LogCapture log;
    QueueProbe probe;
    for (uint32_t i = 0; i < PacketManager::kMaxReceivedPackets + 16; ++i)
        probe.PushReceived(Network::Packet(&i, 4));
    EXPECT_EQ(probe.GetReceivedCount(), PacketManager::kMaxReceivedPackets);
    const Network::Packet oldest = probe.Receive();
    uint32_t first = 0;
    std::memcpy(&first, oldest.GetData(), 4);
    EXPECT_EQ(first, 16u);
    EXPECT_TRUE(log.Contains("W: Packet manager: the receive queue holds 16384 packets; the oldest are dropped"))
        << log.Text();
    // The warning is given once.
    const std::string text = log.Text();
    EXPECT_EQ(text.find("oldest are dropped"), text.rfind("oldest are dropped"));
}

// Packets queued with SendWhenIdle go out behind every packet queued with Send, also those queued
// after them, and wait only within their bound of bytes (the one that would pass it is refused);
// WaitUntilSent waits for both queues.
TEST(UDPPacketManager, PacketsSentWhenIdleGoOutBehindTheOthersWithinTheirBound)
{
    UDPPacketManager receiver(NetworkTest::FreePort(SOCK_DGRAM), Network::kLoopbackAddress);
    receiver.Start();
    const uint16_t to = receiver.GetPort();
    ASSERT_NE(to, 0);
    UDPPacketManager sender(0, Network::kLoopbackAddress);
    // Queued before the send thread runs, in this order.
    EXPECT_TRUE(sender.SendWhenIdle(PacketOf("idle 1", to), 12));
    EXPECT_TRUE(sender.SendWhenIdle(PacketOf("idle 2", to), 12));
    EXPECT_FALSE(sender.SendWhenIdle(PacketOf("idle 3", to), 12)) << "18 bytes would wait";
    EXPECT_EQ(sender.GetIdleSendBytes(), 12u);
    sender.Send(PacketOf("first", to));
    sender.Send(PacketOf("second", to));
    EXPECT_EQ(sender.GetSendCount(), 2u);
    EXPECT_TRUE(sender.SendWhenIdle(PacketOf("idle 3", to), 18));
    sender.Send(PacketOf("third", to));
    sender.Start();
    sender.WaitUntilSent();
    EXPECT_EQ(sender.GetIdleSendBytes(), 0u);
    EXPECT_EQ(sender.GetSendCount(), 0u);
    std::vector<std::string> received;
    for (int i = 0; i < 6; ++i)
        received.push_back(TextOf(Next(receiver)));
    EXPECT_EQ(received, (std::vector<std::string>{"first", "second", "third", "idle 1", "idle 2", "idle 3"}));
}

// Packets still queued at destruction are dropped after the send thread has been joined;
// WaitUntilSent returns once the queue is empty; a closed socket fails its sends, logged.
TEST(UDPPacketManager, QueuedPacketsCloseAndDestruction)
{
    TestUtil::LogCapture log;
    const uint16_t nobody = NetworkTest::FreePort(SOCK_DGRAM);
    {
        UDPPacketManager manager(NetworkTest::FreePort(SOCK_DGRAM), Network::kLoopbackAddress);
        manager.Start();
        for (int i = 0; i < 2000; ++i)
            manager.Send(PacketOf("to nobody", nobody));
    }
    EXPECT_TRUE(log.Contains("I: UDPPacketManager. Waiting for workers to finish\n"
                             "I: UDPPacketManager. Done, all workers are deleted\n"))
        << log.Text();

    UDPPacketManager manager(NetworkTest::FreePort(SOCK_DGRAM), Network::kLoopbackAddress);
    manager.Start();
    for (int i = 0; i < 50; ++i)
        manager.Send(PacketOf("x", nobody));
    manager.WaitUntilSent();
    manager.Close();
    log.Clear();
    manager.Send(PacketOf("after close", nobody));
    manager.WaitUntilSent();
    EXPECT_TRUE(WaitFor([&] { return log.Contains("W: sendto\nFile:network/udppacketmanager\nline:106\n"); }))
        << log.Text();
}

// A repeated failure is told once per interval: the first at once, the others counted and the
// count told with the next one that may be told (on a clock set by hand).
TEST(UDPPacketManager, RepeatedFailuresAreToldOncePerIntervalWithTheirCount)
{
    Network::RepeatLimiter limiter(std::chrono::seconds(1));
    const auto start = Network::RepeatLimiter::Clock::time_point() + std::chrono::hours(1);
    uint64_t heldBack = 99;
    EXPECT_TRUE(limiter.Take(start, heldBack));
    EXPECT_EQ(heldBack, 0u);
    for (int i = 1; i <= 1000; ++i)
        EXPECT_FALSE(limiter.Take(start + std::chrono::microseconds(i * 999), heldBack)) << i;
    EXPECT_TRUE(limiter.Take(start + std::chrono::seconds(1), heldBack));
    EXPECT_EQ(heldBack, 1000u);
    EXPECT_TRUE(limiter.Take(start + std::chrono::seconds(5), heldBack));
    EXPECT_EQ(heldBack, 0u);
}

// 20,000 datagrams of 40 KB (each larger than the receive buffer, each a failed receive) sent to a
// manager as fast as the loopback takes them: the log and standard output carry at most two lines
// of them for every second that passed (and one more), the count of those held back is told, and
// a datagram that fits still arrives.
TEST(UDPPacketManager, OversizedDatagramsGiveABoundedLog)
{
    const uint16_t port = NetworkTest::FreePort(SOCK_DGRAM);
    ASSERT_NE(port, 0);
    TestUtil::LogCapture log;
    NetworkTest::StdoutCapture out;
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    {
        UDPPacketManager manager(port, Network::kLoopbackAddress);
        manager.Start();
        const int sender = socket(AF_INET, SOCK_DGRAM, 0);
        int buffer = 1 << 20;
        setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(port);
        const std::vector<char> big(40000, 'b');
        for (int i = 0; i < 20000; ++i)
            if (sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                ++sent;
        // Some time for the failures held back to be counted, then one that fits.
        WaitFor([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1100); },
                std::chrono::seconds(5));
        for (int i = 0; i < 3; ++i)
            sendto(sender, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sendto(sender, "fits", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        const Network::Packet packet = Next(manager);
        EXPECT_EQ(TextOf(packet), "fits");
        close(sender);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string text = out.Text();
    const size_t printed = out.Count("Error at recvfrom()");
    const size_t bound = 2 * (size_t(seconds) + 2);
    EXPECT_GE(sent, 1000u);
    EXPECT_GE(printed, 1u);
    EXPECT_LE(printed, bound) << sent << " sent in " << seconds << " s";
    EXPECT_GE(log.Count("W: recvfrom"), 1u);
    EXPECT_LE(log.Count("W: recvfrom"), bound) << log.Text().substr(0, 2000);
    EXPECT_TRUE(log.Contains("more times since the last warning")) << log.Text().substr(0, 2000);
    EXPECT_NE(text.find("more like it since the last"), std::string::npos) << text.substr(0, 2000);
}

// With fair queueing, the datagrams for each destination wait apart and take turns, over real
// sockets on 127.0.0.1: 1,000 datagrams of 1,000 bytes for a slow peer queued before 10 for
// another are held within the slow peer's bound of 64 KB (its oldest dropped and counted), and
// the other's 10 go out among the first 20; every datagram kept arrives, in its destination's order.
TEST(UDPPacketManager, FairQueueingGivesEachDestinationItsTurnWithinItsBound)
{
    auto receiver = []
    {
        const int handle = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(kLoopback);
        bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local);
        int buffer = 4 << 20;
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        socklen_t length = sizeof local;
        getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length);
        return std::make_pair(handle, ntohs(local.sin_port));
    };
    const auto [slow, slowPort] = receiver();
    const auto [other, otherPort] = receiver();
    ASSERT_GE(slow, 0);
    ASSERT_GE(other, 0);
    UDPPacketManager manager(0, Network::kLoopbackAddress);
    manager.SetFairQueueing(64 * 1024);
    std::vector<uint16_t> order; // destination port of each datagram sent
    std::mutex orderMutex;
    manager.SetSendObserver([&](const Network::Packet& p) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(p.GetPort());
    });
    TestUtil::LogCapture log;
    for (uint32_t i = 0; i < 1000; ++i)
    {
        std::vector<char> bytes(1000, 's');
        std::memcpy(bytes.data(), &i, sizeof i);
        manager.Send(PacketOf(std::string(bytes.begin(), bytes.end()), slowPort));
    }
    for (uint32_t i = 0; i < 10; ++i)
        manager.Send(PacketOf("other " + std::to_string(i), otherPort));
    EXPECT_LE(manager.GetQueuedBytes(kLoopback, slowPort), 64u * 1024);
    EXPECT_EQ(manager.GetQueuedBytes(kLoopback, slowPort), 65u * 1000);
    EXPECT_EQ(manager.GetDroppedSends(), 1000u - 65u);
    EXPECT_EQ(manager.GetSendCount(), 65u + 10u);
    EXPECT_TRUE(log.Contains("the oldest are dropped")) << log.Text();
    manager.Start();
    manager.WaitUntilSent();
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        ASSERT_EQ(order.size(), 75u);
        size_t others = 0;
        for (size_t i = 0; i < 20; ++i)
            others += order[i] == otherPort;
        EXPECT_EQ(others, 10u) << "the other destination waited behind the slow one";
    }
    // What was kept arrives, the slow peer's newest 65 in order.
    uint32_t expected = 1000 - 65;
    ASSERT_TRUE(WaitFor([&] {
        char buffer[2048];
        while (recv(slow, buffer, sizeof buffer, MSG_DONTWAIT) == 1000)
        {
            uint32_t index = 0;
            std::memcpy(&index, buffer, sizeof index);
            EXPECT_EQ(index, expected);
            ++expected;
        }
        return expected == 1000;
    })) << expected;
    size_t fromOther = 0;
    ASSERT_TRUE(WaitFor([&] {
        char buffer[64];
        while (recv(other, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            ++fromOther;
        return fromOther == 10;
    }));
    close(slow);
    close(other);
}
