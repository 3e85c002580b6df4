#include "network/udppacketmanager.h"

#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "logging.h"
#include "sbframework/sbsourcename.h"

// ---- UDPSocket ----------------------------------------------------------------------------------

UDPSocket::UDPSocket(uint16_t port, Network::BindAddress bindAddress)
{
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0)
    {
        m_bindError = errno;
        std::printf("Error at socket(): %ld\n", long(m_bindError));
        return;
    }
    m_socket = handle;
    if (port == 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(bindAddress.address);
    local.sin_port = htons(port);
    if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    {
        m_bindError = errno;
        std::printf("bind failed with error: %d\n", int(m_bindError));
    }
    else
        m_bound = true;
}

UDPSocket::~UDPSocket()
{
    if (m_socket >= 0)
        close(m_socket);
    if (m_wake >= 0)
        close(m_wake);
}

void UDPSocket::SetBroadcast(bool on)
{
    std::shared_lock<std::shared_mutex> lock(m_handleMutex);
    const int value = on ? 1 : 0;
    if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        std::printf("setsockopt failed with error: %d\n", errno);
}

bool UDPSocket::IsBroadcastEnabled() const
{
    std::shared_lock<std::shared_mutex> lock(m_handleMutex);
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &value, &length) == 0 && value != 0;
}

int UDPSocket::ReceiveFrom(char* buffer, size_t capacity, uint32_t& address, uint16_t& port)
{
    if (m_closing)
        return kClosed;
    std::shared_lock<std::shared_mutex> lock(m_handleMutex);
    const int handle = m_socket;
    for (;;)
    {
        if (m_closing || handle < 0)
            return kClosed;
        pollfd waits[2] = {{handle, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            PrintFailure(m_receiveFailures, "recvfrom", long(errno));
            return -1;
        }
        if (m_closing)
            return kClosed;

        sockaddr_in sender{};
        iovec part{buffer, capacity};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(handle, &message, MSG_DONTWAIT);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (received < 0)
        {
            PrintFailure(m_receiveFailures, "recvfrom", long(errno));
            return -1;
        }
        if (message.msg_flags & MSG_TRUNC)
        {
            // A datagram larger than the buffer is a failed receive, not a cut one.
            PrintFailure(m_receiveFailures, "recvfrom", long(EMSGSIZE));
            return -1;
        }
        address = ntohl(sender.sin_addr.s_addr);
        port = ntohs(sender.sin_port);
        return int(received);
    }
}

int UDPSocket::SendTo(const char* data, size_t length, uint32_t address, uint16_t port)
{
    ssize_t sent = -1;
    {
        std::shared_lock<std::shared_mutex> lock(m_handleMutex);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_addr.s_addr = htonl(address);
        destination.sin_port = htons(port);
        sent = sendto(m_socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&destination),
                      sizeof destination);
        if (sent < 0)
            PrintFailure(m_sendFailures, "sendto", long(errno));
    }
    // A datagram socket is bound implicitly by its first send.
    m_bound = true;
    return int(sent);
}

void UDPSocket::PrintFailure(Network::RepeatLimiter& limiter, const char* call, long error)
{
    uint64_t heldBack = 0;
    if (!limiter.Take(heldBack))
        return;
    std::printf("Error at %s(): %ld\n", call, error);
    if (heldBack)
        std::printf("(%llu more like it since the last)\n", static_cast<unsigned long long>(heldBack));
}

void UDPSocket::Close()
{
    m_closing = true;
    const int handle = m_socket;
    if (handle >= 0)
        shutdown(handle, SHUT_RDWR);
    if (m_wake >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof one);
    }
    std::unique_lock<std::shared_mutex> lock(m_handleMutex);
    if (m_socket < 0)
        return;
    if (close(m_socket) != 0)
        std::printf("closesocket failed with error: %d\n", errno);
    m_socket = -1;
}

// ---- UDPPacketManager ---------------------------------------------------------------------------

UDPPacketManager::UDPPacketManager(uint16_t port, Network::BindAddress bindAddress) : m_socket(port, bindAddress) {}

UDPPacketManager::~UDPPacketManager()
{
    m_stop = true;
    Print(PRINT_INFO, "UDPPacketManager. Waiting for workers to finish");
    SignalStop();
    if (m_sendThread.joinable())
        m_sendThread.join();
    m_socket.Close();
    if (m_receiveThread.joinable())
        m_receiveThread.join();
    Print(PRINT_INFO, "UDPPacketManager. Done, all workers are deleted");
}

void UDPPacketManager::Start()
{
    m_stop = false;
    m_receiveBuffer.assign(kReceiveBufferSize, 0);
    if (m_socket.IsBound())
    {
        m_receiving = true;
        m_receiveThread = std::thread(&UDPPacketManager::ReceiveLoop, this);
    }
    m_sendThread = std::thread(&UDPPacketManager::SendLoop, this);
}

void UDPPacketManager::Close()
{
    m_socket.Close();
}

bool UDPPacketManager::SendWhenIdle(const Network::Packet& packet, size_t maxWaitingBytes)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_idleBytes + packet.GetSize() > maxWaitingBytes)
            return false;
        m_idleQueue.push_back(packet);
        m_idleBytes += packet.GetSize();
    }
    m_sendPending.notify_one();
    return true;
}

size_t UDPPacketManager::GetIdleSendBytes()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_idleBytes;
}

void UDPPacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    m_sendDrained.wait(lock, [this] { return (!SendsWaiting() && m_idleQueue.empty()) || m_stop; });
}

void UDPPacketManager::SetFairQueueing(size_t maxBytesPerDestination)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_maxBytesPerDestination = maxBytesPerDestination;
}

void UDPPacketManager::SetSendObserver(std::function<void(const Network::Packet&)> observer)
{
    m_sendObserver = std::move(observer);
}

void UDPPacketManager::Send(const Network::Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_maxBytesPerDestination == 0)
            m_sendQueue.push_back(packet);
        else
        {
            const uint64_t key = uint64_t(packet.GetAddress()) | (uint64_t(packet.GetPort()) << 32);
            Destination& destination = m_destinations[key];
            if (destination.packets.empty())
                m_turns.push_back(key);
            destination.packets.push_back(packet);
            destination.bytes += packet.GetSize();
            ++m_fairCount;
            uint64_t dropped = 0;
            while (destination.bytes > m_maxBytesPerDestination && destination.packets.size() > 1)
            {
                destination.bytes -= destination.packets.front().GetSize();
                destination.packets.pop_front();
                --m_fairCount;
                ++dropped;
            }
            m_droppedSends += dropped;
            uint64_t heldBack = 0;
            if (dropped && m_dropWarnings.Take(heldBack))
                Print(PRINT_WARNING,
                      "UDPPacketManager: more than %zu bytes wait for one destination; the oldest are dropped "
                      "(%llu dropped so far)",
                      m_maxBytesPerDestination, static_cast<unsigned long long>(m_droppedSends));
        }
    }
    m_sendPending.notify_one();
}

size_t UDPPacketManager::GetSendCount()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_sendQueue.size() + m_fairCount;
}

size_t UDPPacketManager::GetQueuedBytes(uint32_t address, uint16_t port)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const auto it = m_destinations.find(uint64_t(address) | (uint64_t(port) << 32));
    return it == m_destinations.end() ? 0 : it->second.bytes;
}

uint64_t UDPPacketManager::GetDroppedSends()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_droppedSends;
}

bool UDPPacketManager::SendsWaiting() const
{
    return !m_sendQueue.empty() || m_fairCount > 0;
}

bool UDPPacketManager::TakeNextSend(Network::Packet& packet)
{
    if (!m_sendQueue.empty())
    {
        packet = m_sendQueue.front();
        m_sendQueue.pop_front();
        return true;
    }
    if (m_turns.empty())
        return false;
    const uint64_t key = m_turns.front();
    m_turns.pop_front();
    auto it = m_destinations.find(key);
    Destination& destination = it->second;
    packet = destination.packets.front();
    destination.packets.pop_front();
    destination.bytes -= packet.GetSize();
    --m_fairCount;
    if (destination.packets.empty())
        m_destinations.erase(it);
    else
        m_turns.push_back(key);
    return true;
}

void UDPPacketManager::WarnOfFailure(Network::RepeatLimiter& limiter, const char* what, int line)
{
    uint64_t heldBack = 0;
    if (!limiter.Take(heldBack))
        return;
    Print(PRINT_WARNING, "%s", what);
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
    if (heldBack)
        Print(PRINT_WARNING, "%s failed %llu more times since the last warning", what,
              static_cast<unsigned long long>(heldBack));
}

void UDPPacketManager::ReceiveLoop()
{
    while (!m_stop)
    {
        uint32_t address = 0;
        uint16_t port = 0;
        const int received = m_socket.ReceiveFrom(m_receiveBuffer.data(), m_receiveBuffer.size(), address, port);
        if (received == UDPSocket::kClosed)
            return; // nothing will arrive on a closed socket
        if (received < 0)
        {
            WarnOfFailure(m_receiveWarnings, "recvfrom", 49);
            continue;
        }
        const size_t limit = m_maxDatagramSize;
        if (limit > 0 && size_t(received) > limit)
            continue;
        Network::Packet packet(m_receiveBuffer.data(), size_t(received));
        packet.SetAddress(port, address);
        PushReceived(std::move(packet));
    }
}

void UDPPacketManager::SendLoop()
{
    while (!m_stop)
    {
        Network::Packet packet;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            while (!SendsWaiting() && m_idleQueue.empty() && !m_stop)
            {
                m_sendDrained.notify_all();
                m_sendPending.wait(lock);
            }
            if (m_stop)
            {
                m_sendDrained.notify_all();
                return;
            }
            // What Send queued first; the rest only while none of it waits.
            if (!TakeNextSend(packet))
            {
                packet = m_idleQueue.front();
                m_idleQueue.pop_front();
                m_idleBytes -= packet.GetSize();
            }
        }
        if (m_sendObserver)
            m_sendObserver(packet);
        if (packet.IsBroadcast())
            m_socket.SetBroadcast(true);
        if (m_socket.SendTo(packet.GetData(), packet.GetSize(), packet.GetAddress(), packet.GetPort()) < 0)
        {
            WarnOfFailure(m_sendWarnings, "sendto", 106);
        }
        else if (!m_receiving && m_socket.IsBound())
        {
            // A socket made without a port receives the replies to its first datagram.
            m_receiving = true;
            m_receiveThread = std::thread(&UDPPacketManager::ReceiveLoop, this);
        }
        if (packet.IsBroadcast())
            m_socket.SetBroadcast(false);
    }
}
