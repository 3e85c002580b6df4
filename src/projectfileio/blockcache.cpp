#include "projectfileio/blockcache.h"

#include <algorithm>
#include <chrono>

#include "misc/systeminfo.h"

namespace ProjectIO
{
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
    std::unordered_map<uint64_t, Entry> blocks;
    std::lock_guard<std::mutex> lock(m_mutex);
    blocks.swap(m_blocks);
    m_recency.clear();
}

size_t BlockCache::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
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
