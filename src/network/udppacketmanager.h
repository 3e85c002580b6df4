// UDPPacketManager: the datagram side of the multi-user transport. One UDPSocket (IPv4, UDP),
// bound to a local port, or unbound (port 0) until its first datagram goes out, after which the
// system has bound it implicitly and replies can arrive.
//
// Threads (see PacketManager): the send thread sends the queued packets one datagram each,
// switching the socket's broadcast option on around a packet marked broadcast, the packets queued
// with SendWhenIdle only while no packet queued with Send waits (both queues are guarded by the
// send mutex); the receive thread
// (started once the socket is bound) receives datagrams of up to 32768 bytes into the receive
// queue, dropping the oldest beyond PacketManager::kMaxReceivedPackets. A failure that repeats
// with every datagram (one larger than the receive buffer, a destination that refuses) is
// printed and logged at most once a second, with the count of those held back. Destruction: stop flag,
// wake, join the send thread, close the socket (which ends the waiting receive), join the receive
// thread; unsent packets are dropped.
#pragma once

#include "network/packetmanager.h"
#include "network/socket.h"

#include <functional>
#include <map>
#include <shared_mutex>

class UDPSocket : public Socket
{
public:
    // Return value of ReceiveFrom once the socket has been closed.
    static constexpr int kClosed = -2;

    // Creates the socket and, for a port other than 0, binds it to the port on bindAddress.
    explicit UDPSocket(uint16_t port, Network::BindAddress bindAddress = Network::kAnyAddress);
    ~UDPSocket() override;

    // Sets the socket-level broadcast option on or off.
    void SetBroadcast(bool on);
    // Whether the broadcast option is on (the system's answer).
    bool IsBroadcastEnabled() const;
    // Waits for one datagram of at most capacity bytes: its length, with the sender's address and
    // port (host order); a negative value on failure (a larger datagram fails), kClosed once closed.
    int ReceiveFrom(char* buffer, size_t capacity, uint32_t& address, uint16_t& port);
    // Sends one datagram; the socket counts as bound afterwards, whatever the result.
    int SendTo(const char* data, size_t length, uint32_t address, uint16_t port);
    // Closes the handle; a receive waiting in another thread returns kClosed.
    void Close() override;

private:
    // Prints a failure of the socket layer with the system's error code, at most once a second
    // for each kind (a line then counts those held back).
    void PrintFailure(Network::RepeatLimiter& limiter, const char* call, long error);

    Network::RepeatLimiter m_receiveFailures;
    Network::RepeatLimiter m_sendFailures;
    int m_wake = -1;                 // an event that ends a waiting receive
    std::atomic<bool> m_closing{false};
    mutable std::shared_mutex m_handleMutex; // shared while the handle is used, exclusive to close it
};

class UDPPacketManager : public PacketManager
{
public:
    static constexpr size_t kReceiveBufferSize = 32768;

    explicit UDPPacketManager(uint16_t port, Network::BindAddress bindAddress = Network::kAnyAddress);
    ~UDPPacketManager() override;

    // Clears the stop flag, sizes the receive buffer, starts the receive thread when the socket is
    // bound, then the send thread.
    void Start();
    // Closes the socket; the threads stay until destruction.
    void Close() override;
    // Queues a packet behind everything Send queues, before and after it: it goes out only while
    // no packet of Send waits, so it never delays those. Refused (false, the packet dropped) when
    // the packets waiting so would then hold more than maxWaitingBytes.
    bool SendWhenIdle(const Network::Packet& packet, size_t maxWaitingBytes);
    // The bytes of the packets queued with SendWhenIdle that wait to go out.
    size_t GetIdleSendBytes();
    // Returns once both send queues are empty or the manager stops.
    void WaitUntilSent() override;
    // With a bound (not 0): the packets of Send wait in one queue per destination (address and
    // port), and the send thread takes one packet of each destination in turn, so that one whose
    // packets pile up (a slow peer sent full states) never holds another's back; a destination's
    // queue holds at most maxBytesPerDestination, its oldest packets dropped beyond that (and
    // counted). 0 (as made): one queue, in the order of Send.
    void SetFairQueueing(size_t maxBytesPerDestination);
    void Send(const Network::Packet& packet) override;
    size_t GetSendCount() override;
    // The bytes of Send's packets that wait for that destination, and the packets dropped so far
    // because their destination's queue was full.
    size_t GetQueuedBytes(uint32_t address, uint16_t port);
    uint64_t GetDroppedSends();
    // Called on the send thread with each datagram right before it goes out, outside the send
    // mutex (tests see the order, and pace the sending by returning when the link they model
    // has room). Set before Start.
    void SetSendObserver(std::function<void(const Network::Packet&)> observer);

    // Datagrams longer than this are dropped as they arrive (they never reach the receive queue);
    // 0 (as made): every datagram the receive buffer holds is kept.
    void SetMaxDatagramSize(size_t bytes) { m_maxDatagramSize = bytes; }

    // The local port (0 while unbound).
    uint16_t GetPort() const { return m_socket.GetPort(); }
    const UDPSocket& GetSocket() const { return m_socket; }

private:
    void ReceiveLoop();
    void SendLoop();
    // Logs a failed receive or send with its source line, at most once a second for each (a line
    // then counts those held back).
    void WarnOfFailure(Network::RepeatLimiter& limiter, const char* what, int line);

    Network::RepeatLimiter m_receiveWarnings;
    Network::RepeatLimiter m_sendWarnings;

    // The next packet of Send to go out (the fair turn, or the one queue); false when none waits.
    // Under m_sendMutex.
    bool TakeNextSend(Network::Packet& packet);
    bool SendsWaiting() const;

    struct Destination
    {
        std::deque<Network::Packet> packets;
        size_t bytes = 0;
    };

    UDPSocket m_socket;
    // Fair queueing (guarded by m_sendMutex): the bound, each destination's queue, and the
    // destinations with packets in the order of their turns.
    size_t m_maxBytesPerDestination = 0;
    std::map<uint64_t, Destination> m_destinations;
    std::deque<uint64_t> m_turns;
    size_t m_fairCount = 0;
    uint64_t m_droppedSends = 0;
    Network::RepeatLimiter m_dropWarnings;
    std::function<void(const Network::Packet&)> m_sendObserver; // set before Start
    std::deque<Network::Packet> m_idleQueue; // guarded by m_sendMutex
    size_t m_idleBytes = 0;                  // guarded by m_sendMutex: the bytes of m_idleQueue
    std::atomic<bool> m_receiving{false}; // whether the receive thread has been started
    std::atomic<size_t> m_maxDatagramSize{0};
};
