#include "projectfileio/blockcache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "misc/systeminfo.h"

namespace ProjectIO
{
namespace
{
// Spare buffers are kept up to this many bytes (and always one, whatever its size).
constexpr size_t kSpareBytes = size_t(64) << 20;
// Buffers from this size on are aligned to, advised for and mapped in transparent huge pages:
// one mapping per 2 MiB instead of a fault per 4 KiB.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeBufferBytes = 2 * kHugePage;
// madvise(MADV_POPULATE_WRITE), Linux 5.14 on; older kernels refuse it.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

// Pages of a new buffer are mapped in slices of this size, by up to kPopulateThreads threads.
constexpr size_t kPopulateSlice = size_t(4) << 20;
constexpr unsigned kPopulateThreads = 8;

// Maps the pages of [memory, memory + bytes) for writing (memory page-aligned). The first touch
// of a page costs its fault and its zeroing, and on a machine whose memory the host backs
// lazily it costs more than decoding the block into it: the slices are mapped by several
// threads at once, which the kernel serves in parallel. Advice only: a kernel that refuses
// leaves the pages to be faulted in as they are written.
void PopulateForWriting(uint8_t* memory, size_t bytes)
{
    const size_t slices = (bytes + kPopulateSlice - 1) / kPopulateSlice;
    const size_t threads =
        std::min<size_t>({slices, size_t(std::max(1u, std::thread::hardware_concurrency())), kPopulateThreads});
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        for (size_t i = next.fetch_add(1); i < slices; i = next.fetch_add(1))
        {
            const size_t from = i * kPopulateSlice;
            ::madvise(memory + from, std::min(kPopulateSlice, bytes - from), kPopulateWrite);
        }
    };
    std::vector<std::thread> helpers;
    try
    {
        for (size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    }
    catch (const std::system_error&)
    {
        // No more threads: the slices left are mapped by those there are.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

// The bytes allocated for a block of length bytes.
size_t AllocationBytes(size_t length)
{
    return length >= kHugeBufferBytes ? (length + kHugePage - 1) / kHugePage * kHugePage : length;
}

uint8_t* AllocateBuffer(size_t bytes, bool mapAhead)
{
    void* memory = nullptr;
    if (bytes >= kHugeBufferBytes)
    {
        memory = std::aligned_alloc(kHugePage, bytes);
        if (memory)
        {
            // Advice only: a kernel that refuses either leaves the pages to be faulted in as
            // they are written. Mapping them ahead is many times cheaper than faulting them in
            // one by one on the thread that writes the block; a block written by several
            // threads at once has its pages mapped by them as they go.
            ::madvise(memory, bytes, MADV_HUGEPAGE);
            if (mapAhead)
                PopulateForWriting(static_cast<uint8_t*>(memory), bytes);
        }
    }
    else
        memory = std::malloc(bytes);
    if (!memory)
        throw std::bad_alloc();
    return static_cast<uint8_t*>(memory);
}
} // namespace

// Buffers of evicted blocks, each still charged to the budget through its reservation.
struct BlockCache::Spares
{
    struct Buffer
    {
        uint8_t* data = nullptr;
        size_t bytes = 0;
        MemoryReservation reservation;
    };

    std::mutex mutex;
    std::vector<Buffer> buffers;
    size_t heldBytes = 0;

    ~Spares()
    {
        for (Buffer& b : buffers)
            std::free(b.data);
    }

    // Keeps the buffer when there is room; false when the caller must free it.
    bool Offer(uint8_t* data, size_t bytes, const MemoryReservation& reservation)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!buffers.empty() && heldBytes + bytes > kSpareBytes)
            return false;
        buffers.push_back(Buffer{data, bytes, reservation});
        heldBytes += bytes;
        return true;
    }

    bool Take(size_t bytes, Buffer& out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = buffers.size(); i-- > 0;)
            if (buffers[i].bytes == bytes)
            {
                out = std::move(buffers[i]);
                buffers.erase(buffers.begin() + std::ptrdiff_t(i));
                heldBytes -= bytes;
                return true;
            }
        return false;
    }

    // Moves one spare (or all) out, to be freed by the caller outside the lock.
    std::vector<Buffer> TakeSome(bool all)
    {
        std::vector<Buffer> out;
        std::lock_guard<std::mutex> lock(mutex);
        if (buffers.empty())
            return out;
        if (all)
            out.swap(buffers);
        else
        {
            out.push_back(std::move(buffers.back()));
            buffers.pop_back();
        }
        for (const Buffer& b : out)
            heldBytes -= b.bytes;
        return out;
    }

    // Frees buffers taken out; their reservations go back to the budget.
    static void Free(std::vector<Buffer>& out)
    {
        for (Buffer& b : out)
            std::free(b.data);
        out.clear();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return buffers.size();
    }
};

// The reserver's callbacks reach the cache through this, so that a reserver handle that
// outlives the cache calls nothing on it.
struct BlockCache::ReserverHooks
{
    std::mutex mutex;
    BlockCache* owner = nullptr;
};

BlockCache::BlockCache() : m_spares(std::make_shared<Spares>()), m_hooks(std::make_shared<ReserverHooks>())
{
    m_hooks->owner = this;
}

BlockCache::~BlockCache()
{
    {
        std::lock_guard<std::mutex> lock(m_hooks->mutex);
        m_hooks->owner = nullptr;
    }
    Clear();
}

// ---- budget -----------------------------------------------------------------------------------

void BlockCache::InitMemoryReservation()
{
    std::shared_ptr<ReserverHooks> hooks = m_hooks;
    m_reserver.Init(
        [hooks](size_t)
        {
            std::lock_guard<std::mutex> lock(hooks->mutex);
            if (hooks->owner && TakeCacheUpdateTurn(hooks->owner->m_lastCacheUpdate))
                hooks->owner->UpdateCacheSize();
        },
        [hooks]
        {
            std::lock_guard<std::mutex> lock(hooks->mutex);
            if (hooks->owner)
                hooks->owner->ReleaseMemory();
        });
    m_reserver.SetLimit(size_t(InitialCacheBudgetBytes()));
}

uint64_t BlockCache::GetCacheSize() const
{
    return CacheBudgetBytes(m_reserver.GetUsed(), m_minCacheSize, m_maxCacheSize);
}

void BlockCache::UpdateCacheSize()
{
    m_reserver.SetLimit(size_t(GetCacheSize()));
}

void BlockCache::ReleaseMemory()
{
    std::vector<Spares::Buffer> released = m_spares->TakeSome(false);
    if (released.empty() && EvictOne())
        released = m_spares->TakeSome(false);
    Spares::Free(released);
}

// ---- blocks -----------------------------------------------------------------------------------

Raster BlockCache::NewBlock(Raster::DataType type, glm::ivec3 size, bool mapAhead)
{
    const uint64_t length = Raster::ComputeDataSize(type, size);
    if (length == 0 || length > uint64_t(SIZE_MAX / 2))
        return Raster();
    const size_t bytes = AllocationBytes(size_t(length));
    Spares::Buffer buffer;
    for (;;)
    {
        if (m_spares->Take(bytes, buffer))
            break;
        // A full budget gives up its least recently used block: its buffer comes back as a
        // spare unless someone still holds the block.
        const size_t limit = m_reserver.GetLimit(), used = m_reserver.GetUsed();
        const bool full = bytes >= limit || used >= limit - bytes;
        if (!full || !EvictOne())
            break;
    }
    if (!buffer.data)
    {
        buffer.reservation = m_reserver.Reserve(bytes);
        if (buffer.reservation.GetSize() < bytes)
            return Raster(); // reported by the reserver: the block can never fit the budget
        buffer.data = AllocateBuffer(bytes, mapAhead);
        buffer.bytes = bytes;
    }
    std::weak_ptr<Spares> spares = m_spares;
    std::shared_ptr<uint8_t> data(buffer.data,
                                  [spares, bytes, reservation = buffer.reservation](uint8_t* p)
                                  {
                                      std::shared_ptr<Spares> keeper = spares.lock();
                                      if (!keeper || !keeper->Offer(p, bytes, reservation))
                                          std::free(p);
                                  });
    return Raster::ConstructFromData(type, size, std::move(data));
}

bool BlockCache::Admit(uint64_t slot, Raster block)
{
    MemoryReservation reservation = m_reserver.Reserve(block.GetDataSize());
    if (reservation.GetSize() < block.GetDataSize())
        return false; // reported by the reserver: the block can never fit the budget
    block.AssignMemoryReservation(reservation);
    Put(slot, block);
    return true;
}

bool BlockCache::Get(uint64_t slot, Raster& block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(slot);
    if (it == m_blocks.end())
        return false;
    m_recency.splice(m_recency.begin(), m_recency, it->second.position);
    block = it->second.block;
    return true;
}

void BlockCache::Put(uint64_t slot, const Raster& block)
{
    Raster replaced;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(slot);
    if (it != m_blocks.end())
    {
        // The old raster is released after the lock (its memory goes back to the reserver).
        replaced = std::move(it->second.block);
        it->second.block = block;
        m_recency.splice(m_recency.begin(), m_recency, it->second.position);
        return;
    }
    m_recency.push_front(slot);
    m_blocks.emplace(slot, Entry{block, m_recency.begin()});
}

void BlockCache::Erase(uint64_t slot)
{
    Raster erased;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_blocks.find(slot);
    if (it == m_blocks.end())
        return;
    erased = std::move(it->second.block);
    m_recency.erase(it->second.position);
    m_blocks.erase(it);
}

bool BlockCache::EvictOne()
{
    Raster evicted;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recency.empty())
        return false;
    auto it = m_blocks.find(m_recency.back());
    evicted = std::move(it->second.block);
    m_blocks.erase(it);
    m_recency.pop_back();
    return true;
}

void BlockCache::Clear()
{
    {
        std::unordered_map<uint64_t, Entry> blocks;
        std::lock_guard<std::mutex> lock(m_mutex);
        blocks.swap(m_blocks);
        m_recency.clear();
    }
    std::vector<Spares::Buffer> spares = m_spares->TakeSome(true);
    Spares::Free(spares);
}

size_t BlockCache::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

size_t BlockCache::SpareCount() const
{
    return m_spares->Count();
}

bool BlockCache::MarkPending(uint64_t slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.insert(slot).second;
}

void BlockCache::UnmarkPending(uint64_t slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(slot);
}

void BlockCache::ClearPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.clear();
}

// ---- budget rule ------------------------------------------------------------------------------

uint64_t CacheBudgetBytes(uint64_t cachedBytes, uint64_t minBytes, uint64_t maxBytes)
{
    const uint64_t total = GetSystemMemoryStatus().availPhys + cachedBytes;
    uint64_t size = total / 100 * 80 + total % 100 * 80 / 100;
    size = std::min<uint64_t>(size, maxBytes);
    return std::max<uint64_t>(size, minBytes);
}

uint64_t InitialCacheBudgetBytes()
{
    return GetSystemMemoryStatus().availPhys / 3 * 2;
}

bool TakeCacheUpdateTurn(std::atomic<int64_t>& lastUpdateMs)
{
    constexpr int64_t kCacheUpdateIntervalMs = 100;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t last = lastUpdateMs.load();
    return (last == 0 || now - last >= kCacheUpdateIntervalMs) && lastUpdateMs.compare_exchange_strong(last, now);
}
} // namespace ProjectIO
