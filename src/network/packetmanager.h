// PacketManager: moves opaque byte packets between instances on two threads of its own, so that
// its users never wait for the network. Users append packets to the send queue (Send) and take
// received ones from the receive queue (Receive); the send thread empties the one, the receive
// thread fills the other. UDPPacketManager carries datagrams, TCPPacketManager stream chunks.
//
// Threads: any number of user threads call Send, Receive, GetReceivedCount, GetSendCount and
// WaitUntilSent; the receive thread is the only writer of the receive queue and the only user of
// the receive buffer, the send thread the only reader of the send queue. The receive mutex guards
// the receive queue, the send mutex the send queue; the two are never held together. The stop
// flag is read without a lock; the conditions are signalled after it is set, so waiting threads
// see it.
//
// A manager is created, started, used and destroyed; it is not restarted. The concrete
// destructors stop the threads and join them.
#pragma once

#include "network/packet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class PacketManager
{
public:
    // The most packets the receive queue holds; a datagram manager drops the oldest beyond it, a
    // stream manager stops reading until its user has taken some.
    static constexpr size_t kMaxReceivedPackets = 16384;

    virtual ~PacketManager() = default;
    PacketManager(const PacketManager&) = delete;
    PacketManager& operator=(const PacketManager&) = delete;

    // Returns once the send queue is empty or the manager stops.
    virtual void WaitUntilSent();
    // Removes and returns the oldest received packet; the empty packet when none waits.
    virtual Network::Packet Receive();
    // Appends a copy of the packet (sharing its bytes) to the send queue.
    virtual void Send(const Network::Packet& packet);
    virtual void Close() = 0;
    // The number of packets in the receive queue.
    virtual size_t GetReceivedCount();
    // The number of packets in the send queue (what waits to go out).
    virtual size_t GetSendCount();

protected:
    PacketManager() = default;

    // Sets the stop flag and wakes every waiting thread.
    void SignalStop();
    // Waits up to duration for the stop flag; true when it is set.
    bool WaitForStop(std::chrono::milliseconds duration);
    // Appends a received packet; beyond kMaxReceivedPackets the oldest is dropped (and counted).
    void PushReceived(Network::Packet packet);
    bool IsReceiveQueueFull();

    std::atomic<bool> m_stop{false};
    std::vector<char> m_receiveBuffer;
    std::thread m_receiveThread;
    std::thread m_sendThread;
    std::mutex m_receiveMutex;
    std::mutex m_sendMutex;
    std::deque<Network::Packet> m_receiveQueue; // guarded by m_receiveMutex
    std::deque<Network::Packet> m_sendQueue;    // guarded by m_sendMutex
    std::condition_variable m_sendPending;      // with m_sendMutex: a packet was queued
    std::condition_variable m_sendDrained;      // with m_sendMutex: the send queue was found empty
    size_t m_droppedPackets = 0;                // guarded by m_receiveMutex

private:
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition; // with m_stopMutex: the stop flag was set
};
