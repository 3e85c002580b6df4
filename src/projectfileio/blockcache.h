// The block cache of a project: decoded blocks by index slot, evicted least recently used
// first, plus the set of slots whose background read is queued. It also owns the cache's
// memory budget: the project's memory reserver (whose callbacks reach only this cache), the
// budget rule and its bounds, and the buffers of evicted blocks kept for reuse.
//
// Memory. Every block this cache holds is charged to the reserver, through a reservation that
// goes back to the budget when no one holds the block any more. Blocks that the project reads
// for the cache are made by NewBlock: their buffers carry their reservation, and when the last
// copy of an evicted block goes, its buffer (still charged) is kept as a spare, up to a bound,
// for the next NewBlock of that size. Reusing a buffer that is already mapped is what keeps
// background reads as fast as synchronous ones: decoding into fresh memory costs a page fault
// per 4 KiB page, several times the decoding itself. New buffers of 4 MiB and more are mapped
// at once, in huge pages where the system allows, for the same reason. When the reserver must
// free memory for another request, spare buffers are released first, then least recently used
// blocks.
//
// Threads: every member is thread-safe. Blocks are destroyed outside the cache's lock, so a
// block's buffer may return to the spares from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/raster.h"

namespace ProjectIO
{
class BlockCache
{
public:
    BlockCache();
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // ---- Budget ---------------------------------------------------------------------------

    // Sets up the reserver: reserving memory may re-evaluate the budget (at most every
    // 100 ms), and a full budget releases spare buffers, then cached blocks. The limit starts
    // at two thirds of the available physical memory.
    void InitMemoryReservation();
    MemoryReserver GetReserver() const { return m_reserver; }
    // 80% of the available RAM plus what the cache holds, within the bounds.
    uint64_t GetCacheSize() const;
    // The reserver's limit becomes GetCacheSize().
    void UpdateCacheSize();
    void SetMinCacheSize(uint64_t bytes) { m_minCacheSize = bytes; }
    void SetMaxCacheSize(uint64_t bytes) { m_maxCacheSize = bytes; }
    uint64_t GetMaxCacheSize() const { return m_maxCacheSize; }

    // ---- Blocks ---------------------------------------------------------------------------

    // A block of the type and size for the cache, its bytes uninitialised, charged to the
    // budget: a spare buffer of that size when there is one; else, when the budget is full,
    // the least recently used block is evicted for its buffer; else new memory, reserved
    // (waiting while the budget is full). An invalid raster, after the reserver's report, for
    // a block that can never fit the budget. New memory of 4 MiB and more is mapped ahead
    // unless mapAhead is false (for a block that several threads will write at once).
    Raster NewBlock(Raster::DataType type, glm::ivec3 size, bool mapAhead = true);
    // Charges a block made elsewhere to the budget (waiting while it is full) and caches it.
    // False when it can never fit.
    bool Admit(uint64_t slot, Raster block);

    // A copy of the cached block (and it becomes the most recently used); false when absent.
    bool Get(uint64_t slot, Raster& block);
    // Inserts or replaces the block as the most recently used.
    void Put(uint64_t slot, const Raster& block);
    void Erase(uint64_t slot);
    // Drops the least recently used block; false when the cache is empty. Its buffer becomes a
    // spare once no one else holds it.
    bool EvictOne();
    // Drops every block and every spare buffer.
    void Clear();
    size_t Count() const;
    // Spare buffers and the bytes they hold (for tests and diagnostics).
    size_t SpareCount() const;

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
    struct Spares;
    struct ReserverHooks;

    // The reserver's purge: releases one spare buffer, else evicts one block and releases its
    // buffer.
    void ReleaseMemory();

    mutable std::mutex m_mutex;
    std::unordered_map<uint64_t, Entry> m_blocks;
    std::list<uint64_t> m_recency; // most recent first
    std::unordered_set<uint64_t> m_pending;

    std::shared_ptr<Spares> m_spares;
    MemoryReserver m_reserver;
    std::shared_ptr<ReserverHooks> m_hooks;
    std::atomic<uint64_t> m_minCacheSize{0};
    std::atomic<uint64_t> m_maxCacheSize{uint64_t(1) << 40};
    std::atomic<int64_t> m_lastCacheUpdate{0}; // 0: never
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
