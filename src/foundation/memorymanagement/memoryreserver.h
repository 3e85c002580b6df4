// The RAM budget of a block cache. Code about to hold a large buffer reserves its size first;
// when the budget is exhausted the reserving thread asks the cache owner to purge and waits
// until enough has been released. Reservations are shared handles whose bytes go back to the
// budget when the last copy is dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class IMemoryReserverImpl
{
public:
    virtual ~IMemoryReserverImpl() = default;
    virtual void Reset(std::function<void(size_t)> onReserve, std::function<void()> purge) = 0;
    // Adds the bytes to those in use, waiting for room when the budget is full. Returns false,
    // after a report, for a request that can never fit (not below the limit).
    virtual bool Reserve(size_t additionalSpace) = 0;
    virtual void SetLimit(size_t bytes) = 0;
    virtual void Release(size_t bytes) = 0;
    virtual size_t GetLimit() = 0;
    virtual size_t GetUsed() = 0;
    // The most bytes in use at once since the last Reset.
    virtual size_t GetPeak() { return 0; }
};

class DefaultMemoryReserverImpl : public IMemoryReserverImpl
{
public:
    void Reset(std::function<void(size_t)> onReserve, std::function<void()> purge) override;
    bool Reserve(size_t additionalSpace) override;
    void SetLimit(size_t bytes) override;
    void Release(size_t bytes) override;
    size_t GetLimit() override { return cacheSize.load(std::memory_order_acquire); }
    size_t GetUsed() override { return m_used.load(std::memory_order_acquire); }
    size_t GetPeak() override { return m_peak.load(std::memory_order_acquire); }

private:
    // Reports a request that is not below the limit; returns true when it can never fit.
    bool ReportImpossible(size_t additionalSpace);
    // Adds the request when it fits strictly below the limit. Called under m_mutex.
    bool TryTake(size_t additionalSpace);
    // Wakes the requests that wait for room (after a release or a new limit).
    void WakeWaiters();

    std::atomic<uint64_t> cacheSize{0};
    std::mutex m_mutex;
    std::atomic<uint64_t> m_used{0};
    std::atomic<uint64_t> m_peak{0};
    std::function<void(size_t)> m_onReserve;
    std::function<void()> m_purge;
    // Requests waiting for room, and the condition they wait on (under m_mutex).
    std::atomic<int> m_waiters{0};
    std::condition_variable m_room;
};

class MemoryReservation
{
public:
    struct Data
    {
        Data(size_t size, std::shared_ptr<IMemoryReserverImpl> reserver)
            : m_reservationSize(size), m_reserver(std::move(reserver))
        {
        }
        ~Data();
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;

        // Bytes still held. Atomic: sub-reservations on other threads give bytes back.
        std::atomic<size_t> m_reservationSize;
        std::shared_ptr<IMemoryReserverImpl> m_reserver;
    };

    // An uninitialised reservation: 0 bytes, no reserver.
    MemoryReservation();
    explicit MemoryReservation(std::shared_ptr<Data> data) : m_impl(std::move(data)) {}

    // Carves size bytes out of this reservation; they come back to it (not to the budget)
    // when the last copy of the returned reservation goes. A size above what this one holds
    // is reported and refused: the result is an uninitialised reservation.
    MemoryReservation MakeAReservation(size_t size);
    // Moves size bytes into a new, independent reservation on the same reserver. A size above
    // what this one holds is reported and refused as above.
    MemoryReservation SplitOff(size_t size);

    // The bytes this reservation holds now.
    size_t GetSize() const { return m_impl->m_reservationSize.load(std::memory_order_acquire); }

private:
    // Subtracts size when this reservation holds at least that much.
    bool Take(size_t size);

    std::shared_ptr<Data> m_impl;
};

// Gives the parent reservation's bytes back to it when a sub-reservation is dropped.
class SubReservationReserver : public IMemoryReserverImpl
{
public:
    explicit SubReservationReserver(std::shared_ptr<MemoryReservation::Data> parent)
        : m_parent(std::move(parent))
    {
    }
    void Reset(std::function<void(size_t)>, std::function<void()>) override {}
    bool Reserve(size_t) override { return false; }
    void SetLimit(size_t) override {}
    void Release(size_t bytes) override;
    size_t GetLimit() override { return 0; }
    size_t GetUsed() override { return 0; }

private:
    std::shared_ptr<MemoryReservation::Data> m_parent;
};

class MemoryReserver
{
public:
    // Makes a fresh implementation (limit 0, nothing in use) with the two callbacks;
    // reservations taken earlier keep and release into the old one. Not to be called while
    // other threads use this reserver.
    void Init(std::function<void(size_t)> onReserve, std::function<void()> purge);
    // Reserves size bytes, blocking while the budget is full. A request that can never fit,
    // or one made before Init, is reported and gives an uninitialised reservation.
    MemoryReservation Reserve(size_t size);
    void SetLimit(size_t bytes);
    size_t GetLimit() const;
    size_t GetUsed() const;
    // The most bytes that were in use at once since Init (0 before Init).
    size_t GetPeak() const;

private:
    std::shared_ptr<IMemoryReserverImpl> m_impl;
};
