#include "network/packetmanager.h"

#include "logging.h"

void PacketManager::WaitUntilSent()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    m_sendDrained.wait(lock, [this] { return m_sendQueue.empty() || m_stop; });
}

Network::Packet PacketManager::Receive()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_receiveQueue.empty())
        return Network::Packet();
    Network::Packet packet = m_receiveQueue.front();
    m_receiveQueue.pop_front();
    return packet;
}

void PacketManager::Send(const Network::Packet& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back(packet);
    }
    m_sendPending.notify_one();
}

size_t PacketManager::GetReceivedCount()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_receiveQueue.size();
}

size_t PacketManager::GetSendCount()
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_sendQueue.size();
}

void PacketManager::SignalStop()
{
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
    }
    m_stopCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
    }
    m_sendPending.notify_all();
    m_sendDrained.notify_all();
}

bool PacketManager::WaitForStop(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return m_stopCondition.wait_for(lock, duration, [this] { return m_stop.load(); });
}

void PacketManager::PushReceived(Network::Packet packet)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    m_receiveQueue.push_back(std::move(packet));
    if (m_receiveQueue.size() > kMaxReceivedPackets)
    {
        m_receiveQueue.pop_front();
        if (m_droppedPackets++ == 0)
            Print(PRINT_WARNING, "Packet manager: the receive queue holds %zu packets; the oldest are dropped",
                  kMaxReceivedPackets);
    }
}

bool PacketManager::IsReceiveQueueFull()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_receiveQueue.size() >= kMaxReceivedPackets;
}
