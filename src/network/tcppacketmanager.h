// TCPPacketManager: the stream side of the multi-user transport, for transfers too large for
// datagrams. It keeps the queues, threads and operations of PacketManager and adds a TCPSocket,
// an accept thread in listening mode, and a keep-alive and a reconnect in connecting mode:
//
// - listening mode (Prepare, StartListening): one manager per client slot of the server, each
//   listening on its own port; every accepted connection is served: each queued packet is
//   written to every connection, and packets queued while there is none wait for one.
// - connecting mode (Prepare, Connect): the client's one manager, connected to its slot's port on
//   the server from a local port of a range. When no data has arrived for more than the keep-alive
//   interval (1000 ms) it sends 8 zero bytes, unless keep-alive is suppressed (around long
//   transfers); a failed write closes the connection and connects again to the remembered remote,
//   trying each port of the range at most once per attempt.
//
// The manager moves chunks of at most 1400 bytes and knows nothing of message boundaries (the
// users frame their messages, multiplayer/wireformat.h). In listening mode each received chunk
// carries the remote address and port of its connection, so that a user can keep one stream per
// connection and drop a single connection; a connection limit and an idle limit bound what
// strangers can hold. The receive queue is bounded: at
// PacketManager::kMaxReceivedPackets the receive thread stops reading until the user has taken
// packets, so the stream is never cut.
//
// Threads: accept (listening only), receive and send, plus the users' threads. The connection
// list and the own socket are guarded by the socket's mutex; the pending keep-alive by the send
// mutex; starting, closing and reconnecting by the lifecycle mutex (taken before any other).
// Destruction: stop, wake, join the send thread, close every connection, join the receive and
// accept threads; unsent packets are dropped.
#pragma once

#include "network/packetmanager.h"
#include "network/socket.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class TCPSocket : public Socket
{
public:
    // The remote end of an accepted connection (IPv4 address and port, host order).
    struct Peer
    {
        uint32_t address = 0;
        uint16_t port = 0;
        bool operator==(const Peer& other) const { return address == other.address && port == other.port; }
        bool operator<(const Peer& other) const
        {
            return address != other.address ? address < other.address : port < other.port;
        }
    };

    // Creates the socket and binds it to lowPort (highPort is the top of the connecting range,
    // 0 for a listening socket).
    TCPSocket(uint16_t lowPort, uint16_t highPort, Network::BindAddress bindAddress = Network::kAnyAddress);
    ~TCPSocket() override;

    // Creates a new IPv4 stream socket as the own socket, bound to port (unbound for port 0).
    void Bind(uint16_t port);
    // Listens with the system's backlog and switches to non-blocking mode.
    int Listen();
    // Accepts one waiting connection, if any: 0, or 1 when the poll or the accept failed. With a
    // connection limit set, the oldest connection is dropped when a new one passes it (with
    // admission required: the oldest that has not been admitted, so that a newcomer never
    // displaces the admitted one).
    int AcceptPending();
    // The most accepted connections kept at once; 0 (as made): no limit.
    void SetMaxConnections(size_t count);
    // With admission required, only admitted connections are written to (GetConnections lists
    // them alone); the others are only read until their user admits or drops them.
    void SetAdmissionRequired(bool required);
    // Admits the connection of that remote end and drops every other admitted one (a user that
    // reconnects replaces its old connection); false when there is none.
    bool Admit(const Peer& peer);
    // The accepted connections, admitted or not, in accept order.
    std::vector<int> GetAllConnections() const;
    // Connects the own socket to address:port (host order): -1 when the system denies access,
    // else the result of switching to non-blocking mode (0) or the name-resolution error.
    int Connect(uint32_t address, uint16_t port);
    // One receive from a connection (or the own socket): the byte count, 0 when the peer closed,
    // -1 when nothing waits or the connection failed (a failed one is closed and unlisted). The
    // connection's remote end goes to *peer (when given) with the bytes.
    int ReceiveFrom(int connection, char* buffer, size_t capacity, Peer* peer = nullptr);
    // One send to a connection: the byte count, or -1 with the system's error in *error.
    int SendTo(int connection, const char* data, size_t length, int* error = nullptr);
    // Drops the accepted connections that neither received nor took any byte for longer than
    // limit; their remote ends go to *dropped (when given).
    void DropIdle(std::chrono::milliseconds limit, std::vector<Peer>* dropped = nullptr);
    // Drops the accepted connection of that remote end; false when there is none.
    bool DropPeer(const Peer& peer);
    // The remote ends of the accepted connections, in accept order.
    std::vector<Peer> GetPeers() const;
    // Shuts the connection down for sending (when asked), closes it and unlists it; the own
    // socket is closed the same way.
    void DropConnection(int connection, bool shutdownFirst);
    // Shuts the own socket down for sending and every connection down, closes the connections and
    // empties the list; the own socket stays open.
    void CloseAll();
    void Close() override { CloseAll(); }

    // A copy of the list of accepted connections, in accept order.
    std::vector<int> GetConnections() const;
    // The own socket's handle, -1 when it is closed.
    int GetOwnSocket() const { return m_socket; }

private:
    struct ConnectionInfo
    {
        Peer peer;
        std::chrono::steady_clock::time_point lastActivity;
        bool admitted = false;
    };

    void CloseOwnLocked();
    bool IsKnownLocked(int connection) const;
    // Closes an accepted connection and unlists it (shutting it down for sending first when asked).
    void DropAcceptedLocked(int connection, bool shutdownFirst);

    mutable std::mutex m_mutex; // guards the own socket's replacement, the connection list and infos
    uint16_t m_port = 0;
    uint16_t m_lowPort = 0;
    uint16_t m_highPort = 0;
    Network::BindAddress m_bindAddress;
    std::vector<int> m_connections;
    std::map<int, ConnectionInfo> m_infos; // per accepted connection
    size_t m_maxConnections = 0;
    bool m_admissionRequired = false;
};

class TCPPacketManager : public PacketManager
{
public:
    static constexpr size_t kChunkSize = 1400;
    static constexpr std::chrono::milliseconds kKeepAliveInterval{1000};

    // Listening mode on port.
    explicit TCPPacketManager(uint16_t port, Network::BindAddress bindAddress = Network::kAnyAddress);
    // Connecting mode from a local port of lowPort to highPort.
    TCPPacketManager(uint16_t lowPort, uint16_t highPort, Network::BindAddress bindAddress = Network::kAnyAddress);
    ~TCPPacketManager() override;

    // Clears the stop flag and sizes the receive buffer; called before either start.
    void Prepare();
    // Listens, then starts the accept, receive and send threads.
    void StartListening();
    // Connects to address:port (host order) and starts the threads; false (and connect failed
    // set) when the system denies access, or when a receive thread still runs (Close first).
    bool Connect(uint32_t address, uint16_t port);
    // Stops, closes every connection, forgets the remote and joins the receive thread.
    void Close() override;
    // Drops every queued packet; a pending keep-alive stays.
    void ClearSendQueue();
    void SetKeepAliveSuppressed(bool suppressed) { m_keepAliveSuppressed.exchange(suppressed); }
    bool GetConnectFailed() const { return m_connectFailed; }
    // Drops the connections (listening mode: the manager goes on listening), as for a peer whose
    // messages are refused.
    void DropConnections();
    // Listening mode: drops the one connection of that remote end (as a received packet's address
    // and port name it); false when there is none.
    bool DropConnection(const TCPSocket::Peer& peer);
    // Listening mode: the remote ends of the accepted connections.
    std::vector<TCPSocket::Peer> GetConnectionPeers() const { return m_socket.GetPeers(); }
    // Listening mode: the most connections served at once (a newer one replaces the oldest); 0:
    // no limit.
    void SetMaxConnections(size_t count) { m_socket.SetMaxConnections(count); }
    // Listening mode: queued packets go only to connections admitted by Admit (see TCPSocket).
    void SetAdmissionRequired(bool required) { m_socket.SetAdmissionRequired(required); }
    bool Admit(const TCPSocket::Peer& peer) { return m_socket.Admit(peer); }
    // Connecting mode: what is sent first on every connection the manager opens (Connect and each
    // reconnect), before any queued packet; asked for anew each time.
    void SetGreeting(std::function<Network::Packet()> greeting);
    // Listening mode: a connection that neither sends nor takes a byte for longer than this is
    // dropped; 0 (as made): never.
    void SetIdleLimit(std::chrono::milliseconds limit) { m_idleLimitMs = limit.count(); }
    size_t GetConnectionCount() const { return m_socket.GetAllConnections().size(); }
    // The local port of the own socket.
    uint16_t GetPort() const { return m_socket.GetPort(); }
    // The own socket: whether it is bound to its port, and the system's error when it is not.
    const TCPSocket& GetSocket() const { return m_socket; }
    // The silence after which a connecting manager sends a keep-alive (tests shorten it).
    void SetKeepAliveInterval(std::chrono::milliseconds interval) { m_keepAliveMs = interval.count(); }

private:
    void AcceptLoop();
    void ReceiveLoop();
    void SendLoop();
    enum class WriteResult
    {
        Written,
        Failed,
        Stopped, // the manager stops: the packet stays queued
    };
    // Writes the whole packet to a connection.
    WriteResult WriteAll(int connection, const Network::Packet& packet);
    void CloseLocked();
    void Reconnect();
    void StartReceiveThreadLocked();
    void StartSendThreadLocked();
    // Queues the greeting (when there is one) for the connection just opened.
    void QueueGreetingLocked();

    std::thread m_acceptThread;
    TCPSocket m_socket;
    std::optional<Network::Packet> m_pendingKeepAlive; // guarded by m_sendMutex
    std::optional<Network::Packet> m_pendingGreeting;  // guarded by m_sendMutex
    std::function<Network::Packet()> m_greeting;        // guarded by m_lifecycleMutex
    std::atomic<bool> m_connectFailed{false};
    std::atomic<uint32_t> m_remoteAddress{0};
    std::atomic<uint16_t> m_remotePort{0};
    std::atomic<bool> m_keepAliveSuppressed{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_destroying{false};
    std::atomic<bool> m_sendRunning{false}; // changed under m_sendMutex
    std::atomic<int64_t> m_keepAliveMs{kKeepAliveInterval.count()};
    std::atomic<int64_t> m_idleLimitMs{0};
    std::mutex m_lifecycleMutex;
};
