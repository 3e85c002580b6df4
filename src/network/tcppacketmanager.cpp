#include "network/tcppacketmanager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging.h"

namespace
{
// Errors after which the own socket cannot connect again and is made anew on the next port of the
// range: not a socket (closed), address in use (locally, or the connection's four-tuple still
// lingering), already connected or unusable after a shutdown.
bool NeedsNewSocket(int error)
{
    return error == ENOTSOCK || error == EBADF || error == EADDRINUSE || error == EADDRNOTAVAIL || error == EISCONN ||
           error == EINVAL;
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

using Clock = std::chrono::steady_clock;
} // namespace

// ---- TCPSocket ----------------------------------------------------------------------------------

TCPSocket::TCPSocket(uint16_t lowPort, uint16_t highPort, Network::BindAddress bindAddress)
    : m_lowPort(lowPort), m_highPort(highPort), m_bindAddress(bindAddress)
{
    Bind(lowPort);
}

TCPSocket::~TCPSocket()
{
    CloseAll();
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseOwnLocked();
}

void TCPSocket::Bind(uint16_t port)
{
    m_port = port;
    m_bound = false;
    m_bindError = 0;
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    m_socket = handle;
    if (handle < 0)
    {
        m_bindError = errno;
        std::printf("Error at socket(): %ld\n", long(m_bindError));
        return;
    }
    if (port == 0)
        return;
    // A port whose earlier connections still linger can be bound again, as on other systems.
    const int reuse = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(m_bindAddress.address);
    local.sin_port = htons(port);
    if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    {
        m_bindError = errno;
        std::printf("bind failed with error: %d\n", int(m_bindError));
    }
    else
        m_bound = true;
}

void TCPSocket::CloseOwnLocked()
{
    const int handle = m_socket.exchange(-1);
    m_bound = false;
    if (handle >= 0 && close(handle) != 0)
        std::printf("client TCP closesocket failed with error: %d\n", errno);
}

bool TCPSocket::IsKnownLocked(int connection) const
{
    return connection >= 0 && (connection == m_socket ||
                               std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end());
}

int TCPSocket::Listen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (listen(m_socket, SOMAXCONN) != 0)
    {
        m_bindError = errno;
        std::printf("listen failed with error: %d\n", int(m_bindError));
        CloseOwnLocked();
    }
    const int result = Network::SetNonBlocking(m_socket);
    if (result != 0)
        std::printf("ioctlsocket failed with error: %ld\n", long(errno));
    return result;
}

int TCPSocket::AcceptPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    pollfd wait{m_socket, POLLIN, 0};
    const int ready = poll(&wait, 1, 0);
    if (ready < 0)
    {
        std::printf("select() returned with error %d\n", errno);
        return 1;
    }
    if (ready == 0 || !(wait.revents & POLLIN))
        return 0;
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int connection =
        accept4(m_socket, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0)
    {
        // A peer that gave up before it was accepted leaves the listening socket as it was.
        if (WouldBlock(errno) || errno == ECONNABORTED)
            return 0;
        std::printf("accept failed with error: %d\n", errno);
        CloseOwnLocked();
        return 1;
    }
    m_connections.push_back(connection);
    ConnectionInfo& info = m_infos[connection];
    info.peer = Peer{ntohl(remote.sin_addr.s_addr), ntohs(remote.sin_port)};
    info.lastActivity = Clock::now();
    // Beyond the limit the newest stays: a peer that reconnects replaces its old connection. An
    // admitted connection goes only when no other is left to go.
    while (m_maxConnections > 0 && m_connections.size() > m_maxConnections)
    {
        int oldest = m_connections.front();
        if (m_admissionRequired)
            for (int candidate : m_connections)
                if (!m_infos[candidate].admitted)
                {
                    oldest = candidate;
                    break;
                }
        DropAcceptedLocked(oldest, true);
    }
    return 0;
}

void TCPSocket::SetMaxConnections(size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxConnections = count;
}

void TCPSocket::SetAdmissionRequired(bool required)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_admissionRequired = required;
}

bool TCPSocket::Admit(const Peer& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int admitted = -1;
    for (auto& [connection, info] : m_infos)
        if (info.peer == peer)
        {
            info.admitted = true;
            admitted = connection;
        }
    if (admitted < 0)
        return false;
    std::vector<int> older;
    for (const auto& [connection, info] : m_infos)
        if (info.admitted && connection != admitted)
            older.push_back(connection);
    for (int connection : older)
        DropAcceptedLocked(connection, true);
    return true;
}

std::vector<int> TCPSocket::GetAllConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

void TCPSocket::DropAcceptedLocked(int connection, bool shutdownFirst)
{
    if (shutdownFirst && shutdown(connection, SHUT_WR) != 0 && errno != ENOTCONN)
        std::printf("client TCP shutdown failed with error: %d\n", errno);
    if (close(connection) != 0)
        std::printf("client TCP closesocket failed with error: %d\n", errno);
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_infos.erase(connection);
}

void TCPSocket::DropIdle(std::chrono::milliseconds limit, std::vector<Peer>* dropped)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Clock::time_point now = Clock::now();
    std::vector<int> idle;
    for (const auto& [connection, info] : m_infos)
        if (now - info.lastActivity > limit)
            idle.push_back(connection);
    for (int connection : idle)
    {
        if (dropped)
            dropped->push_back(m_infos[connection].peer);
        DropAcceptedLocked(connection, true);
    }
}

bool TCPSocket::DropPeer(const Peer& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [connection, info] : m_infos)
        if (info.peer == peer)
        {
            DropAcceptedLocked(connection, true);
            return true;
        }
    return false;
}

std::vector<TCPSocket::Peer> TCPSocket::GetPeers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Peer> peers;
    for (int connection : m_connections)
    {
        auto found = m_infos.find(connection);
        if (found != m_infos.end())
            peers.push_back(found->second.peer);
    }
    return peers;
}

int TCPSocket::Connect(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char host[32];
    std::snprintf(host, sizeof host, "%d.%d.%d.%d", int((address >> 24) & 0xFF), int((address >> 16) & 0xFF),
                  int((address >> 8) & 0xFF), int(address & 0xFF));
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* resolved = nullptr;
    const int resolution = getaddrinfo(host, service.c_str(), &hints, &resolved);
    if (resolution != 0)
    {
        std::printf("getaddrinfo failed with error: %d\n", resolution);
        return resolution;
    }

    // Each port of the range is tried once.
    const int ports = m_highPort >= m_lowPort ? int(m_highPort - m_lowPort) + 1 : 1;
    for (int attempt = 0;; ++attempt)
    {
        if (connect(m_socket, resolved->ai_addr, resolved->ai_addrlen) == 0)
            break;
        const int error = errno;
        std::printf("connecting TCP socket failed with: %d\n", error);
        if (error == EACCES)
        {
            freeaddrinfo(resolved);
            return -1;
        }
        if (!NeedsNewSocket(error) || attempt + 1 >= ports)
            break;
        const int handle = m_socket.exchange(-1);
        if (handle >= 0 && close(handle) != 0)
            std::printf("closing TCP socket for re-assignment failed with: %d\n", errno);
        Bind(m_port < m_highPort ? uint16_t(m_port + 1) : m_lowPort);
    }
    freeaddrinfo(resolved);
    const int result = Network::SetNonBlocking(m_socket);
    if (result != 0)
        std::printf("ioctlsocket failed with error: %ld\n", long(errno));
    return result;
}

int TCPSocket::ReceiveFrom(int connection, char* buffer, size_t capacity, Peer* peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsKnownLocked(connection))
        return -1;
    const ssize_t received = recv(connection, buffer, capacity, MSG_DONTWAIT);
    if (received >= 0)
    {
        auto info = m_infos.find(connection);
        if (info != m_infos.end())
        {
            if (received > 0)
                info->second.lastActivity = Clock::now();
            if (peer)
                *peer = info->second.peer;
        }
        return int(received);
    }
    if (WouldBlock(errno))
        return -1;
    std::printf("Error at TCPSocket's recvfrom(): %ld\n", long(errno));
    if (connection == m_socket)
    {
        CloseOwnLocked();
        return -1;
    }
    if (close(connection) != 0)
    {
        std::printf("client TCP closesocket failed with error: %d\n", errno);
        return -1;
    }
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_infos.erase(connection);
    return -1;
}

int TCPSocket::SendTo(int connection, const char* data, size_t length, int* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsKnownLocked(connection))
    {
        if (error)
            *error = EBADF;
        return -1;
    }
    const ssize_t sent = send(connection, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && error)
        *error = errno;
    if (sent > 0)
        if (auto info = m_infos.find(connection); info != m_infos.end())
            info->second.lastActivity = Clock::now();
    return int(sent);
}

void TCPSocket::DropConnection(int connection, bool shutdownFirst)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!IsKnownLocked(connection))
        return;
    if (shutdownFirst && shutdown(connection, SHUT_WR) != 0)
        std::printf("client TCP shutdown failed with error: %d\n", errno);
    if (connection == m_socket)
    {
        CloseOwnLocked();
        return;
    }
    if (close(connection) != 0)
    {
        std::printf("client TCP closesocket failed with error: %d\n", errno);
        return;
    }
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_infos.erase(connection);
}

void TCPSocket::CloseAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bound)
    {
        if (shutdown(m_socket, SHUT_WR) != 0 && errno != ENOTCONN)
            std::printf("TCP shutdown failed with error: %d\n", errno);
        m_bound = false;
    }
    for (int connection : m_connections)
    {
        if (shutdown(connection, SHUT_WR) != 0 && errno != ENOTCONN)
            std::printf("client TCP shutdown failed with error: %d\n", errno);
        if (close(connection) != 0)
        {
            std::printf("client TCP closesocket failed with error: %d\n", errno);
            return;
        }
    }
    m_connections.clear();
    m_infos.clear();
}

std::vector<int> TCPSocket::GetConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_admissionRequired)
        return m_connections;
    std::vector<int> admitted;
    for (int connection : m_connections)
        if (auto found = m_infos.find(connection); found != m_infos.end() && found->second.admitted)
            admitted.push_back(connection);
    return admitted;
}

// ---- TCPPacketManager ---------------------------------------------------------------------------

TCPPacketManager::TCPPacketManager(uint16_t port, Network::BindAddress bindAddress) : m_socket(port, 0, bindAddress) {}

TCPPacketManager::TCPPacketManager(uint16_t lowPort, uint16_t highPort, Network::BindAddress bindAddress)
    : m_socket(lowPort, highPort, bindAddress)
{
}

TCPPacketManager::~TCPPacketManager()
{
    {
        std::lock_guard<std::mutex> lock(m_lifecycleMutex);
        m_destroying = true;
        m_stop = true;
    }
    Print(PRINT_INFO, "TCPPacketManager. Waiting for workers to finish");
    SignalStop();
    if (m_sendThread.joinable())
        m_sendThread.join();
    SignalStop();
    m_socket.CloseAll();
    m_remoteAddress = 0;
    m_remotePort = 0;
    {
        std::lock_guard<std::mutex> lock(m_lifecycleMutex);
        if (m_receiveThread.joinable())
            m_receiveThread.join();
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    Print(PRINT_INFO, "TCPPacketManager. Done, all workers are deleted");
}

void TCPPacketManager::Prepare()
{
    m_stop = false;
    m_receiveBuffer.assign(kChunkSize, 0);
}

void TCPPacketManager::StartListening()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    m_socket.Listen();
    m_listening = true;
    m_acceptThread = std::thread(&TCPPacketManager::AcceptLoop, this);
    StartReceiveThreadLocked();
    StartSendThreadLocked();
}

bool TCPPacketManager::Connect(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_receiveThread.joinable())
    {
        Print(PRINT_ERROR, "TCPPacketManager: Connect while connected; Close first");
        return false;
    }
    m_stop = false;
    if (m_socket.Connect(address, port) == -1)
    {
        m_connectFailed = true;
        return false;
    }
    m_connectFailed = false;
    QueueGreetingLocked();
    StartSendThreadLocked();
    StartReceiveThreadLocked();
    m_remoteAddress = address;
    m_remotePort = port;
    return true;
}

void TCPPacketManager::SetGreeting(std::function<Network::Packet()> greeting)
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    m_greeting = std::move(greeting);
}

void TCPPacketManager::QueueGreetingLocked()
{
    std::optional<Network::Packet> greeting;
    if (m_greeting)
        greeting = m_greeting();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_pendingGreeting = greeting;
    }
    m_sendPending.notify_all();
}

void TCPPacketManager::Close()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    CloseLocked();
}

void TCPPacketManager::CloseLocked()
{
    SignalStop();
    m_socket.CloseAll();
    m_remoteAddress = 0;
    m_remotePort = 0;
    if (m_receiveThread.joinable())
        m_receiveThread.join();
}

void TCPPacketManager::ClearSendQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.clear();
    }
    m_sendDrained.notify_all();
}

void TCPPacketManager::DropConnections()
{
    for (int connection : m_socket.GetAllConnections())
        m_socket.DropConnection(connection, true);
}

bool TCPPacketManager::DropConnection(const TCPSocket::Peer& peer)
{
    return m_socket.DropPeer(peer);
}

void TCPPacketManager::StartReceiveThreadLocked()
{
    m_receiveThread = std::thread(&TCPPacketManager::ReceiveLoop, this);
}

void TCPPacketManager::StartSendThreadLocked()
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_sendRunning)
            return;
    }
    if (m_sendThread.joinable())
        m_sendThread.join();
    m_sendRunning = true;
    m_sendThread = std::thread(&TCPPacketManager::SendLoop, this);
}

void TCPPacketManager::Reconnect()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    const uint32_t address = m_remoteAddress;
    const uint16_t port = m_remotePort;
    // Not while the manager goes away or after its user closed it.
    if (m_destroying || (address == 0 && port == 0))
        return;
    CloseLocked();
    m_stop = false;
    if (m_socket.Connect(address, port) == -1)
    {
        m_connectFailed = true;
        return;
    }
    m_connectFailed = false;
    QueueGreetingLocked();
    StartReceiveThreadLocked();
    m_remoteAddress = address;
    m_remotePort = port;
}

void TCPPacketManager::AcceptLoop()
{
    while (!m_stop)
    {
        if (WaitForStop(std::chrono::milliseconds(50)))
            break;
        m_socket.AcceptPending();
    }
}

void TCPPacketManager::ReceiveLoop()
{
    const std::chrono::milliseconds pause(10);
    Clock::time_point lastData = Clock::now();
    while (!m_stop)
    {
        if (m_listening && m_idleLimitMs > 0)
            m_socket.DropIdle(std::chrono::milliseconds(m_idleLimitMs.load()));
        std::vector<int> connections = m_socket.GetAllConnections();
        if (connections.empty())
        {
            if (m_listening)
            {
                WaitForStop(std::chrono::milliseconds(50));
                continue;
            }
            connections.push_back(m_socket.GetOwnSocket());
        }
        for (int connection : connections)
        {
            if (m_stop)
                break;
            // A full queue is not read further: the peer waits, and no chunk of the stream is lost.
            if (IsReceiveQueueFull())
            {
                WaitForStop(pause);
                break;
            }
            TCPSocket::Peer peer;
            const int received =
                m_socket.ReceiveFrom(connection, m_receiveBuffer.data(), m_receiveBuffer.size(), &peer);
            if (received > 0)
            {
                lastData = Clock::now();
                Network::Packet packet(m_receiveBuffer.data(), size_t(received));
                if (m_listening)
                    packet.SetAddress(peer.port, peer.address);
                PushReceived(std::move(packet));
                continue;
            }
            if (received == 0)
                m_socket.DropConnection(connection, m_listening);
            else if (!m_listening && !m_keepAliveSuppressed && !m_connectFailed &&
                     Clock::now() - lastData > std::chrono::milliseconds(m_keepAliveMs.load()))
            {
                const char zeros[8] = {};
                Network::Packet keepAlive(zeros, sizeof zeros);
                keepAlive.SetAddress(m_remotePort, m_remoteAddress);
                {
                    std::lock_guard<std::mutex> lock(m_sendMutex);
                    m_pendingKeepAlive = keepAlive;
                }
                m_sendPending.notify_all();
                lastData = Clock::now();
            }
            WaitForStop(pause);
        }
    }
}

TCPPacketManager::WriteResult TCPPacketManager::WriteAll(int connection, const Network::Packet& packet)
{
    size_t written = 0;
    while (written < packet.GetSize())
    {
        if (m_stop)
            return WriteResult::Stopped;
        int error = 0;
        const int sent = m_socket.SendTo(connection, packet.GetData() + written, packet.GetSize() - written, &error);
        if (sent > 0)
            written += size_t(sent);
        else if (sent < 0 && WouldBlock(error))
            WaitForStop(std::chrono::milliseconds(10));
        else
            return WriteResult::Failed;
    }
    return WriteResult::Written;
}

void TCPPacketManager::SendLoop()
{
    for (;;)
    {
        Network::Packet packet;
        bool fromQueue = false;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            for (;;)
            {
                if (m_stop)
                {
                    // Checked under the send mutex, where a new start looks for this thread.
                    m_sendRunning = false;
                    m_sendDrained.notify_all();
                    return;
                }
                if (m_pendingGreeting)
                {
                    // A new connection's greeting goes before anything queued.
                    packet = *m_pendingGreeting;
                    m_pendingGreeting.reset();
                    break;
                }
                if (!m_sendQueue.empty())
                {
                    packet = m_sendQueue.front(); // stays queued until it has been sent
                    fromQueue = true;
                    break;
                }
                if (m_pendingKeepAlive && !m_keepAliveSuppressed)
                {
                    packet = *m_pendingKeepAlive;
                    m_pendingKeepAlive.reset();
                    break;
                }
                m_sendDrained.notify_all();
                m_sendPending.wait(lock);
            }
        }

        std::vector<int> connections = m_socket.GetConnections();
        if (connections.empty())
        {
            if (m_listening)
            {
                // Sent later, once a client has connected.
                WaitForStop(std::chrono::milliseconds(10));
                continue;
            }
            connections.push_back(m_socket.GetOwnSocket());
        }
        bool stopped = false;
        for (int connection : connections)
        {
            const WriteResult result = WriteAll(connection, packet);
            if (result == WriteResult::Stopped)
            {
                stopped = true;
                break;
            }
            if (result == WriteResult::Written)
                continue;
            // The packet whose write failed is not sent again.
            if (m_listening)
                m_socket.DropConnection(connection, true);
            else
                Reconnect();
        }
        if (fromQueue && !stopped)
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            if (!m_sendQueue.empty() && m_sendQueue.front().GetData() == packet.GetData())
                m_sendQueue.pop_front();
        }
    }
}
