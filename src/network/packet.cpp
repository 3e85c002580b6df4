#include "network/packet.h"

#include <cstring>

Network::Packet::Packet(const void* bytes, size_t length) : m_size(static_cast<uint16_t>(length))
{
    m_data.reset(new char[m_size ? m_size : 1]);
    if (m_size && bytes)
        std::memcpy(m_data.get(), bytes, m_size);
}
