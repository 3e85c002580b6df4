#include "network/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

int Network::SetNonBlocking(int handle)
{
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(handle, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

uint16_t Socket::GetPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int handle = m_socket;
    if (handle < 0 || getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool Network::RepeatLimiter::Take(Clock::time_point now, uint64_t& heldBack)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_told && now - m_lastTold < m_interval)
    {
        ++m_heldBack;
        return false;
    }
    heldBack = m_heldBack;
    m_heldBack = 0;
    m_told = true;
    m_lastTold = now;
    return true;
}
