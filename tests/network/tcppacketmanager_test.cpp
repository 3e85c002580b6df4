// The stream transport on 127.0.0.1, against peers written with Python's socket module and against
// itself: a listener keeps packets until a client connects and writes each packet to every
// connection; received chunks of at most 1400 bytes; keep-alives after silence (a short test
// interval) and none while suppressed; reconnection after the listener restarts, and a client
// started before its listener; a user who lags behind loses no byte of the stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "network/networktestutil.h"
#include "network/tcppacketmanager.h"

namespace
{
using NetworkTest::kLoopback;
using NetworkTest::PythonPeer;
using NetworkTest::WaitFor;

Network::Packet PacketOf(const std::string& text)
{
    return Network::Packet(text.data(), text.size());
}

// Appends every received chunk to the stream; false when a chunk was larger than 1400 bytes.
bool Drain(PacketManager& manager, std::string& stream)
{
    for (Network::Packet packet = manager.Receive(); packet.GetData(); packet = manager.Receive())
    {
        if (packet.GetSize() > TCPPacketManager::kChunkSize)
            return false;
        stream.append(packet.GetData(), packet.GetSize());
    }
    return true;
}

// Waits until the stream received holds the text.
bool WaitForText(PacketManager& manager, std::string& stream, const std::string& text)
{
    return WaitFor([&] { return Drain(manager, stream) && stream.find(text) != std::string::npos; });
}

std::unique_ptr<TCPPacketManager> Listener(uint16_t port)
{
    auto manager = std::make_unique<TCPPacketManager>(port, Network::kLoopbackAddress);
    manager->Prepare();
    manager->StartListening();
    return manager;
}

std::unique_ptr<TCPPacketManager> Client(uint16_t low, std::chrono::milliseconds keepAlive)
{
    auto manager =
        std::make_unique<TCPPacketManager>(low, uint16_t(low + 1), Network::kLoopbackAddress);
    manager->SetKeepAliveInterval(keepAlive);
    manager->Prepare();
    return manager;
}

// Connects to the listener, reads what was queued, sends 5000 bytes and closes.
const char* const kClient = R"(
import socket, sys
port, expected = int(sys.argv[2]), sys.argv[3].encode()
s = socket.create_connection(("127.0.0.1", port), timeout=20)
got = b""
while len(got) < len(expected):
    chunk = s.recv(100)
    if not chunk:
        break
    got += chunk
s.sendall(bytes(i % 251 for i in range(5000)))
s.shutdown(socket.SHUT_WR)
rest = s.recv(100)
print(got.decode(), len(rest))
)";

// Two connections, each reading four bytes.
const char* const kTwoClients = R"(
import socket, sys
port = int(sys.argv[2])
a = socket.create_connection(("127.0.0.1", port), timeout=20)
b = socket.create_connection(("127.0.0.1", port), timeout=20)
def read(s):
    got = b""
    while len(got) < 4:
        got += s.recv(4 - len(got))
    return got.decode()
print(read(a), read(b))
)";

// A server that accepts one connection and reads until it has the bytes asked for or, with a
// window, until the window has passed; prints the count and whether every byte was zero.
const char* const kKeepAliveServer = R"(
import os, socket, sys, time
port_file, wanted, window = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
server.settimeout(20)
open(port_file + ".tmp", "w").write(str(server.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
connection, _ = server.accept()
got = b""
end = time.monotonic() + (window if window > 0 else 20)
while len(got) < wanted and time.monotonic() < end:
    connection.settimeout(max(0.01, end - time.monotonic()))
    try:
        chunk = connection.recv(100)
    except socket.timeout:
        break
    if not chunk:
        break
    got += chunk
print(len(got), got == bytes(len(got)))
)";

// Streams the bytes asked for (a pattern) to the listener.
const char* const kFlood = R"(
import socket, sys
port, size = int(sys.argv[2]), int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port), timeout=120)
block = bytes(i % 253 for i in range(253 * 4096))
sent = 0
while sent < size:
    part = block[:min(len(block), size - sent)]
    s.sendall(part)
    sent += len(part)
s.close()
print(sent)
)";
} // namespace

TEST(TCPPacketManager, AListenerKeepsPacketsUntilAClientConnects)
{
    const uint16_t port = NetworkTest::FreePort(SOCK_STREAM);
    auto listener = Listener(port);
    listener->Send(PacketOf("queued-1"));
    listener->Send(PacketOf("queued-2"));
    EXPECT_EQ(listener->GetConnectionCount(), 0u);

    PythonPeer peer(kClient, {std::to_string(port), "queued-1queued-2"});
    std::string stream;
    ASSERT_TRUE(WaitFor([&] { return Drain(*listener, stream) && stream.size() >= 5000; }))
        << "chunks of at most 1400 bytes, " << stream.size() << " bytes so far";
    ASSERT_EQ(stream.size(), 5000u);
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(uint8_t(stream[i]), i % 251) << i;
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
    // The peer read the queued packets; when it closed, the listener dropped its end (0 more bytes).
    EXPECT_EQ(peer.Output(), "queued-1queued-2 0\n");
    EXPECT_TRUE(WaitFor([&] { return listener->GetConnectionCount() == 0; }));
}

TEST(TCPPacketManager, EveryConnectionGetsEachPacket)
{
    const uint16_t port = NetworkTest::FreePort(SOCK_STREAM);
    auto listener = Listener(port);
    PythonPeer peer(kTwoClients, {std::to_string(port)});
    ASSERT_TRUE(WaitFor([&] { return listener->GetConnectionCount() == 2; }));
    listener->Send(PacketOf("both"));
    listener->WaitUntilSent();
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
    EXPECT_EQ(peer.Output(), "both both\n");
}

// A connecting manager sends 8 zero bytes after each silence longer than its interval; with
// keep-alive suppressed it sends nothing.
TEST(TCPPacketManager, KeepAliveAfterSilenceNoneWhileSuppressed)
{
    {
        PythonPeer server(kKeepAliveServer, {"24", "0"});
        const uint16_t port = server.Port();
        ASSERT_NE(port, 0);
        auto client = Client(NetworkTest::FreePortPair(), std::chrono::milliseconds(50));
        ASSERT_TRUE(client->Connect(kLoopback, port));
        EXPECT_FALSE(client->GetConnectFailed());
        ASSERT_EQ(server.Join(), 0) << server.Output();
        EXPECT_EQ(server.Output(), "24 True\n") << "three keep-alives of eight zero bytes";
    }
    {
        // A window of 20 intervals.
        PythonPeer server(kKeepAliveServer, {"8", "1.0"});
        const uint16_t port = server.Port();
        ASSERT_NE(port, 0);
        auto client = Client(NetworkTest::FreePortPair(), std::chrono::milliseconds(50));
        client->SetKeepAliveSuppressed(true);
        ASSERT_TRUE(client->Connect(kLoopback, port));
        ASSERT_EQ(server.Join(), 0) << server.Output();
        EXPECT_EQ(server.Output(), "0 True\n");
    }
}

// When the listener goes away and comes back on its port, the client's next write fails and it
// connects again; a client started before any listener connects once one is there.
TEST(TCPPacketManager, ReconnectsAfterTheListenerRestarts)
{
    const uint16_t port = NetworkTest::FreePort(SOCK_STREAM);
    auto listener = Listener(port);
    auto client = Client(NetworkTest::FreePortPair(), std::chrono::milliseconds(50));
    ASSERT_TRUE(client->Connect(kLoopback, port));
    client->Send(PacketOf("one"));
    std::string stream;
    ASSERT_TRUE(WaitForText(*listener, stream, "one"));

    listener.reset();
    listener = Listener(port);
    ASSERT_TRUE(WaitFor([&] { return listener->GetConnectionCount() >= 1; })) << "the client came back";
    client->Send(PacketOf("two"));
    stream.clear();
    ASSERT_TRUE(WaitForText(*listener, stream, "two"));

    // Nobody listens yet on the second port: the attempt is not a failure, and the keep-alive
    // cycle connects once a listener is there.
    const uint16_t later = NetworkTest::FreePort(SOCK_STREAM);
    auto early = Client(NetworkTest::FreePortPair(), std::chrono::milliseconds(50));
    EXPECT_TRUE(early->Connect(kLoopback, later));
    EXPECT_FALSE(early->GetConnectFailed());
    auto second = Listener(later);
    ASSERT_TRUE(WaitFor([&] { return second->GetConnectionCount() >= 1; }));
    early->Send(PacketOf("late"));
    stream.clear();
    ASSERT_TRUE(WaitForText(*second, stream, "late"));

    // Close stops and forgets the connection; Connect works again afterwards.
    early->Close();
    EXPECT_TRUE(early->Connect(kLoopback, later));
    early->Send(PacketOf("again"));
    stream.clear();
    ASSERT_TRUE(WaitForText(*second, stream, "again"));
}

// The receive queue stops growing at its bound while the user does not take packets; the peer
// waits, and once the user drains the queue every byte arrives in order.
TEST(TCPPacketManager, AUserWhoLagsBehindLosesNoByte)
{
    const uint16_t port = NetworkTest::FreePort(SOCK_STREAM);
    auto listener = Listener(port);
    const size_t size = 25 << 20; // more than the queue holds in 1400-byte chunks
    PythonPeer peer(kFlood, {std::to_string(port), std::to_string(size)});
    ASSERT_TRUE(WaitFor([&] { return listener->GetReceivedCount() == PacketManager::kMaxReceivedPackets; }));
    EXPECT_EQ(listener->GetReceivedCount(), PacketManager::kMaxReceivedPackets);

    std::string stream;
    stream.reserve(size);
    ASSERT_TRUE(WaitFor([&] { return Drain(*listener, stream) && stream.size() >= size; },
                        std::chrono::seconds(120)));
    ASSERT_EQ(stream.size(), size);
    for (size_t i = 0; i < size; ++i)
        if (uint8_t(stream[i]) != (i % (253 * 4096)) % 253)
            FAIL() << "byte " << i;
    ASSERT_EQ(peer.Join(), 0) << peer.Output();
}

// ClearSendQueue empties the queue (WaitUntilSent then returns); DropConnections closes the
// listener's connections while it goes on listening; destruction joins every thread.
TEST(TCPPacketManager, ClearDropAndDestroy)
{
    TestUtil::LogCapture log;
    {
        const uint16_t port = NetworkTest::FreePort(SOCK_STREAM);
        auto listener = Listener(port);
        for (int i = 0; i < 3; ++i)
            listener->Send(PacketOf("never"));
        listener->ClearSendQueue();
        listener->WaitUntilSent();

        auto client = Client(NetworkTest::FreePortPair(), std::chrono::seconds(60));
        ASSERT_TRUE(client->Connect(kLoopback, port));
        ASSERT_TRUE(WaitFor([&] { return listener->GetConnectionCount() == 1; }));
        listener->DropConnections();
        EXPECT_EQ(listener->GetConnectionCount(), 0u);
        // The listener still accepts: the client notices the closed connection, and a new one comes.
        auto other = Client(NetworkTest::FreePortPair(), std::chrono::seconds(60));
        ASSERT_TRUE(other->Connect(kLoopback, port));
        ASSERT_TRUE(WaitFor([&] { return listener->GetConnectionCount() == 1; }));
        std::string stream;
        other->Send(PacketOf("hi"));
        ASSERT_TRUE(WaitForText(*listener, stream, "hi"));
        EXPECT_EQ(stream.find("never"), std::string::npos);
    }
    EXPECT_TRUE(log.Contains("I: TCPPacketManager. Waiting for workers to finish\n")) << log.Text();
    EXPECT_TRUE(log.Contains("I: TCPPacketManager. Done, all workers are deleted\n")) << log.Text();
    // A manager that never started is destroyed as well.
    TCPPacketManager idle(NetworkTest::FreePort(SOCK_STREAM), Network::kLoopbackAddress);
}
