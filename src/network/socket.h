// Socket: the base of the thin wrappers around one IPv4 socket of the system (POSIX sockets). The
// wrappers print their failures to standard output with the system's error code (errno), as
// the socket layer's own messages; the packet managers log through Print.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace Network
{
// The local IPv4 address a socket binds to, host byte order; 0 (the default) is any address.
struct BindAddress
{
    uint32_t address = 0;
};
constexpr BindAddress kAnyAddress{0};
constexpr BindAddress kLoopbackAddress{0x7F000001u};

// Switches a socket to non-blocking mode: 0, or -1 with errno set.
int SetNonBlocking(int handle);

// Tells a failure that repeats (a peer can make a receive fail with every datagram it sends) at
// most once per interval: Take says whether it may be told now and how many times it happened
// since it was last told without being told. Any thread may call it.
class RepeatLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    explicit RepeatLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : m_interval(interval) {}
    bool Take(uint64_t& heldBack) { return Take(Clock::now(), heldBack); }
    bool Take(Clock::time_point now, uint64_t& heldBack);

private:
    const std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    bool m_told = false;          // guarded by m_mutex
    Clock::time_point m_lastTold; // guarded by m_mutex
    uint64_t m_heldBack = 0;      // guarded by m_mutex
};
} // namespace Network

class Socket
{
public:
    virtual ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual void Close() = 0;
    // The local port from the system's name query; 0 when that fails.
    virtual uint16_t GetPort() const;
    virtual bool IsBound() const { return m_bound; }
    // The system's error code (errno) when the socket's latest creation, bind to its port or
    // listen failed; 0 when they succeeded. A socket whose port another program holds says so
    // here (EADDRINUSE) and stays unbound.
    int GetBindError() const { return m_bindError; }

protected:
    Socket() = default;

    // The system handle, -1 when there is none.
    std::atomic<int> m_socket{-1};
    std::atomic<bool> m_bound{false};
    std::atomic<int> m_bindError{0};
};
