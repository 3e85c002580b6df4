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
