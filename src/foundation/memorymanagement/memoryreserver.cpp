#include "foundation/memorymanagement/memoryreserver.h"

#include "logging.h"
#include "platform/thread.h"
#include "profiler/profiler.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"

#include <chrono>

namespace
{

// How long a request that does not fit waits between purge attempts; a release wakes it at once.
constexpr std::chrono::milliseconds kRetryInterval(10);

// The source-location line that follows each error report.
void PrintSource(int line)
{
    PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, line);
}
} // namespace

// ---- DefaultMemoryReserverImpl ------------------------------------------------------------

void DefaultMemoryReserverImpl::Reset(std::function<void(size_t)> onReserve, std::function<void()> purge)
{
    m_used.exchange(0, std::memory_order_acq_rel);
    m_peak.exchange(0, std::memory_order_acq_rel);
    Profiler::GetInstance().SetReservedBytes(0);
    m_onReserve = std::move(onReserve);
    m_purge = std::move(purge);
}

void DefaultMemoryReserverImpl::SetLimit(size_t bytes)
{
    cacheSize.exchange(bytes, std::memory_order_seq_cst);
    WakeWaiters();
}

void DefaultMemoryReserverImpl::Release(size_t bytes)
{
    const uint64_t now = m_used.fetch_sub(bytes, std::memory_order_seq_cst) - bytes;
    Profiler::GetInstance().SetReservedBytes(now);
    WakeWaiters();
}

void DefaultMemoryReserverImpl::WakeWaiters()
{
    // A waiter counts itself before it tests for room under the mutex, and a release gives its
    // bytes back before it looks at the count (all four in one sequentially consistent order),
    // so either the waiter sees the bytes or it is counted here; taking the mutex then waits
    // until it sleeps on the condition, which the notification reaches.
    if (m_waiters.load(std::memory_order_seq_cst) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_room.notify_all();
}

bool DefaultMemoryReserverImpl::TryTake(size_t additionalSpace)
{
    // used + request < limit, written so that a huge request cannot wrap the sum.
    const uint64_t limit = cacheSize.load(std::memory_order_seq_cst);
    const uint64_t used = m_used.load(std::memory_order_seq_cst);
    if (additionalSpace >= limit || used >= limit - additionalSpace)
        return false;
    // Releases subtract without the mutex, so the increment is atomic too; a release landing
    // between the test and here only leaves more room.
    const uint64_t now = m_used.fetch_add(additionalSpace, std::memory_order_acq_rel) + additionalSpace;
    uint64_t peak = m_peak.load(std::memory_order_acquire);
    while (now > peak && !m_peak.compare_exchange_weak(peak, now, std::memory_order_acq_rel))
    {
    }
    Profiler::GetInstance().SetReservedBytes(now);
    return true;
}

bool DefaultMemoryReserverImpl::ReportImpossible(size_t additionalSpace)
{
    if (additionalSpace < cacheSize)
        return false;
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, additionalSpace < cacheSize,
                "Critical error. Trying to allocate more memory than allowed");
    Print(PRINT_ERROR, "Memory request of %zu bytes can never fit below the limit of %zu bytes",
          additionalSpace, static_cast<size_t>(cacheSize.load()));
    PrintSource(__LINE__);
    return true;
}

bool DefaultMemoryReserverImpl::Reserve(size_t additionalSpace)
{
    m_onReserve(additionalSpace);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (TryTake(additionalSpace))
            return true;
    }
    for (;;)
    {
        // Checked on every pass: the limit may have been lowered while this request waited.
        // Waiting for a request that can never fit would hang the caller for good.
        if (ReportImpossible(additionalSpace))
            return false;
        m_purge();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiters.fetch_add(1, std::memory_order_seq_cst);
        bool taken = TryTake(additionalSpace);
        if (!taken)
        {
            m_room.wait_for(lock, kRetryInterval);
            taken = TryTake(additionalSpace);
        }
        m_waiters.fetch_sub(1, std::memory_order_seq_cst);
        if (taken)
            return true;
    }
}

// ---- Reservations -------------------------------------------------------------------------

MemoryReservation::Data::~Data()
{
    const size_t size = m_reservationSize.load(std::memory_order_acquire);
    if (size != 0 && m_reserver)
        m_reserver->Release(size);
}

MemoryReservation::MemoryReservation() : m_impl(std::make_shared<Data>(0, nullptr)) {}

bool MemoryReservation::Take(size_t size)
{
    size_t held = m_impl->m_reservationSize.load(std::memory_order_acquire);
    do
    {
        if (size > held)
            return false;
    } while (!m_impl->m_reservationSize.compare_exchange_weak(held, held - size, std::memory_order_acq_rel));
    return true;
}

MemoryReservation MemoryReservation::MakeAReservation(size_t size)
{
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_impl->m_reservationSize != 0,
                "Uninitialized MemoryReservation was used!");
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, size <= m_impl->m_reservationSize,
                "Initial reservation happened to be not enough.");
    if (!Take(size))
    {
        // Taking more than is held would wrap the count and corrupt the budget.
        Print(PRINT_ERROR, "Sub-reservation of %zu bytes refused: the reservation holds %zu bytes", size,
              GetSize());
        PrintSource(__LINE__);
        return MemoryReservation();
    }
    auto reserver = std::make_shared<SubReservationReserver>(m_impl);
    return MemoryReservation(std::make_shared<Data>(size, std::move(reserver)));
}

MemoryReservation MemoryReservation::SplitOff(size_t size)
{
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_impl->m_reservationSize != 0 || size == 0,
                "Uninitialized MemoryReservation was used!");
    if (!Take(size))
    {
        Print(PRINT_ERROR, "Split of %zu bytes refused: the reservation holds %zu bytes", size, GetSize());
        PrintSource(__LINE__);
        return MemoryReservation();
    }
    return MemoryReservation(std::make_shared<Data>(size, m_impl->m_reserver));
}

void SubReservationReserver::Release(size_t bytes)
{
    m_parent->m_reservationSize.fetch_add(bytes, std::memory_order_acq_rel);
}

// ---- MemoryReserver -----------------------------------------------------------------------

void MemoryReserver::Init(std::function<void(size_t)> onReserve, std::function<void()> purge)
{
    auto impl = std::make_shared<DefaultMemoryReserverImpl>();
    impl->Reset(std::move(onReserve), std::move(purge));
    m_impl = std::move(impl);
}

MemoryReservation MemoryReserver::Reserve(size_t size)
{
    std::shared_ptr<IMemoryReserverImpl> impl = m_impl;
    if (!impl)
    {
        Print(PRINT_ERROR, "Memory reserver used before Init: request of %zu bytes refused", size);
        PrintSource(__LINE__);
        return MemoryReservation();
    }
    const int threadId = static_cast<int>(Platform::GetCurrentThreadId());
    Profiler& profiler = Profiler::GetInstance();
    profiler.SetThreadState(threadId, 2);
    const bool reserved = impl->Reserve(size);
    profiler.SetThreadState(threadId, 1);
    if (!reserved)
        return MemoryReservation();
    // The bytes are counted now, so the reservation may give them back.
    return MemoryReservation(std::make_shared<MemoryReservation::Data>(size, std::move(impl)));
}

void MemoryReserver::SetLimit(size_t bytes)
{
    if (!m_impl)
    {
        Print(PRINT_ERROR, "Memory reserver used before Init: limit of %zu bytes ignored", bytes);
        PrintSource(__LINE__);
        return;
    }
    m_impl->SetLimit(bytes);
    Profiler::GetInstance().SetReserveLimitBytes(bytes);
}

size_t MemoryReserver::GetLimit() const
{
    return m_impl ? m_impl->GetLimit() : 0;
}

size_t MemoryReserver::GetUsed() const
{
    return m_impl ? m_impl->GetUsed() : 0;
}

size_t MemoryReserver::GetPeak() const
{
    return m_impl ? m_impl->GetPeak() : 0;
}
