// The block cache of a project: decoded blocks by index slot, evicted least recently used
// first, plus the set of slots whose background read is queued. The memory of cached blocks is
// charged to the project's memory reserver through the rasters' reservations; evicting a block
// gives its memory back once no one else holds the raster. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/voxels/raster.h"

namespace ProjectIO
{
class BlockCache
{
public:
    // A copy of the cached block (and it becomes the most recently used); false when absent.
    bool Get(uint64_t slot, Raster& block);
    // Inserts or replaces the block as the most recently used.
    void Put(uint64_t slot, const Raster& block);
    void Erase(uint64_t slot);
    // Drops the least recently used block; false when the cache is empty.
    bool EvictOne();
    void Clear();
    size_t Count() const;

    // Marks a background read of the slot as queued; false when one already is.
    bool MarkPending(uint64_t slot);
    void UnmarkPending(uint64_t slot);
    void ClearPending();

private:
    struct Entry
    {
        Raster block;
        std::list<uint64_t>::iterator position;
    };
    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Entry> m_blocks;
    std::list<uint64_t> m_recency; // most recent first
    std::unordered_set<uint64_t> m_pending;
};
// The cache budget of a project: 80% of the available RAM plus the bytes the cache already
// holds, clamped to [minBytes, maxBytes].
uint64_t CacheBudgetBytes(uint64_t cachedBytes, uint64_t minBytes, uint64_t maxBytes);
// The reserver's budget before the first re-evaluation: two thirds of the available RAM.
uint64_t InitialCacheBudgetBytes();
// True at most once per 100 ms across threads (and on the first call): reserving memory may
// then re-evaluate the cache budget.
bool TakeCacheUpdateTurn(std::atomic<int64_t>& lastUpdateMs);
} // namespace ProjectIO
