// Network::Packet: the byte packet that the packet managers carry. A value type: copies share
// the bytes, which go with the last copy. The managers do not look inside packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Network
{
class Packet
{
public:
    // The empty packet: no data, size 0 (what PacketManager::Receive returns when nothing waits).
    Packet() = default;
    // A copy of length bytes (the length cut to 16 bits); not broadcast, no address yet.
    Packet(const void* bytes, size_t length);

    const char* GetData() const { return m_data.get(); }
    char* GetData() { return m_data.get(); }
    uint16_t GetSize() const { return m_size; }
    // The remote port and IPv4 address, host byte order: the sender of a received packet, the
    // destination of one to send. 0xFFFFFFFF is the limited broadcast address.
    uint16_t GetPort() const { return m_port; }
    uint32_t GetAddress() const { return m_address; }
    void SetAddress(uint16_t port, uint32_t address)
    {
        m_port = port;
        m_address = address;
    }
    // Sent with the socket's broadcast option switched on.
    void SetBroadcast(bool broadcast = true) { m_broadcast = broadcast; }
    bool IsBroadcast() const { return m_broadcast; }

private:
    std::shared_ptr<char[]> m_data;
    uint32_t m_address = 0;
    uint16_t m_size = 0;
    uint16_t m_port = 0;
    bool m_broadcast = false;
};
} // namespace Network
