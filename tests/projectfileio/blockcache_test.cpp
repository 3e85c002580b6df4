// The block cache's memory: blocks made for it are charged to its budget, the buffers of evicted
// blocks are reused (still charged) by the next block of their size, and a full budget gives
// memory back, spare buffers first.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "projectfileio/blockcache.h"

namespace
{
using ProjectIO::BlockCache;

constexpr glm::ivec3 kSize(16, 16, 16);
constexpr size_t kBytes = 16 * 16 * 16 * 2; // R16

class BlockCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cache.InitMemoryReservation();
        // Room for four blocks (a reservation must stay strictly below the limit), whatever
        // memory the machine has.
        cache.SetMaxCacheSize(4 * kBytes + 1);
        cache.UpdateCacheSize();
    }
    size_t Used() const { return cache.GetReserver().GetUsed(); }
    // A block made for the cache and cached under slot, filled with the slot number.
    const uint8_t* Load(uint64_t slot)
    {
        Raster block = cache.NewBlock(Raster::R16, kSize);
        EXPECT_TRUE(block.Valid());
        if (!block.Valid())
            return nullptr;
        std::memset(block.GetData(), int(slot), block.GetDataSize());
        cache.Put(slot, block);
        return block.GetData();
    }

    BlockCache cache;
};

TEST_F(BlockCacheTest, EvictedBuffersAreReusedAndStayCharged)
{
    const uint8_t* first = Load(1);
    Load(2);
    EXPECT_EQ(Used(), 2 * kBytes);

    ASSERT_TRUE(cache.EvictOne()); // slot 1, the least recently used
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.SpareCount(), 1u);
    EXPECT_EQ(Used(), 2 * kBytes) << "a spare buffer stays charged to the budget";

    // A block of another size takes new memory; one of the spare's size takes the spare.
    Raster other = cache.NewBlock(Raster::R8, kSize);
    ASSERT_TRUE(other.Valid());
    EXPECT_EQ(cache.SpareCount(), 1u);
    EXPECT_EQ(Load(3), first);
    EXPECT_EQ(cache.SpareCount(), 0u);
    EXPECT_EQ(Used(), 2 * kBytes + other.GetDataSize());
    other = Raster(); // not cached: a spare once dropped
    EXPECT_EQ(cache.SpareCount(), 1u);

    Raster block;
    ASSERT_TRUE(cache.Get(3, block));
    EXPECT_EQ(block.GetData()[kBytes - 1], 3);
    EXPECT_FALSE(cache.Get(1, block));

    cache.Clear();
    EXPECT_EQ(cache.SpareCount(), 0u);
    block = Raster();
    EXPECT_EQ(cache.SpareCount(), 1u) << "the block held outside came back after the clear";
    cache.Clear();
    EXPECT_EQ(Used(), 0u);
}

TEST_F(BlockCacheTest, AFullBudgetEvictsTheLeastRecentlyUsedBlockForItsBuffer)
{
    Load(1);
    const uint8_t* second = Load(2);
    Load(3);
    Load(4);
    EXPECT_EQ(Used(), 4 * kBytes);
    Raster touched;
    ASSERT_TRUE(cache.Get(1, touched)); // 1 becomes the most recent, 2 the least
    touched = Raster();

    // The budget is full: the next block takes the buffer of the least recently used one.
    EXPECT_EQ(Load(5), second);
    Raster block;
    EXPECT_FALSE(cache.Get(2, block));
    ASSERT_TRUE(cache.Get(5, block));
    EXPECT_EQ(block.GetData()[0], 5);
    EXPECT_EQ(Used(), 4 * kBytes);
    EXPECT_EQ(cache.Count(), 4u);
}

TEST_F(BlockCacheTest, ABlockHeldElsewhereReturnsItsBufferWhenReleased)
{
    Load(1);
    Raster held;
    ASSERT_TRUE(cache.Get(1, held));
    ASSERT_TRUE(cache.EvictOne());
    EXPECT_EQ(cache.SpareCount(), 0u);
    EXPECT_EQ(held.GetData()[0], 1) << "the holder's voxels are untouched";
    std::thread([block = std::move(held)]() mutable { block = Raster(); }).join();
    EXPECT_EQ(cache.SpareCount(), 1u);
    EXPECT_EQ(Used(), kBytes);
}

// Another reservation on the project's reserver (a conversion, a synchronous read kept in the
// cache) gets its memory from the spares first, then from the least recently used blocks.
TEST_F(BlockCacheTest, OtherReservationsReleaseSparesFirst)
{
    for (uint64_t slot = 1; slot <= 4; ++slot)
        Load(slot);
    ASSERT_TRUE(cache.EvictOne());
    EXPECT_EQ(cache.SpareCount(), 1u);
    MemoryReserver reserver = cache.GetReserver();
    MemoryReservation a = reserver.Reserve(kBytes);
    EXPECT_EQ(a.GetSize(), kBytes);
    EXPECT_EQ(cache.SpareCount(), 0u);
    EXPECT_EQ(cache.Count(), 3u);
    MemoryReservation b = reserver.Reserve(kBytes);
    EXPECT_EQ(b.GetSize(), kBytes);
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(cache.SpareCount(), 0u);
    EXPECT_LE(Used(), 4 * kBytes);
}

TEST_F(BlockCacheTest, BlocksThatCanNeverFitAreRefused)
{
    cache.SetMaxCacheSize(kBytes);
    cache.UpdateCacheSize();
    EXPECT_FALSE(cache.NewBlock(Raster::R16, kSize).Valid());
    EXPECT_FALSE(cache.Admit(1, Raster::ConstructEmpty(Raster::R16, kSize)));
    EXPECT_FALSE(cache.NewBlock(Raster::R16, glm::ivec3(0)).Valid());
    EXPECT_EQ(Used(), 0u);
    EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(BlockCacheTest, BudgetBoundsAsSet)
{
    cache.SetMaxCacheSize(1000);
    EXPECT_LE(cache.GetCacheSize(), 1000u);
    cache.SetMinCacheSize(uint64_t(1) << 50);
    cache.UpdateCacheSize();
    EXPECT_EQ(cache.GetReserver().GetLimit(), uint64_t(1) << 50);
    EXPECT_EQ(cache.GetMaxCacheSize(), 1000u);
}

// A new large buffer is mapped ahead, slice by slice on several threads: every page of it is
// resident before the block is decoded into it, the last, shorter slice included (10 MiB in
// slices of 4 MiB). Skipped where the kernel maps nothing ahead (before Linux 5.14).
TEST_F(BlockCacheTest, NewLargeBuffersAreMappedInFull)
{
    void* probe = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool populates = ::madvise(probe, 4096, 23 /* MADV_POPULATE_WRITE */) == 0;
    ::munmap(probe, 4096);
    if (!populates)
        GTEST_SKIP() << "the kernel does not map pages ahead";

    const glm::ivec3 size(256, 256, 80); // 10 MiB of R16
    cache.SetMaxCacheSize(uint64_t(64) << 20);
    cache.UpdateCacheSize();
    Raster block = cache.NewBlock(Raster::R16, size);
    ASSERT_TRUE(block.Valid());
    const size_t bytes = block.GetDataSize();
    const long page = ::sysconf(_SC_PAGESIZE);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block.GetData()) % uintptr_t(page), 0u);
    std::vector<unsigned char> resident((bytes + size_t(page) - 1) / size_t(page));
    ASSERT_EQ(::mincore(block.GetData(), bytes, resident.data()), 0);
    size_t missing = 0;
    for (unsigned char r : resident)
        missing += (r & 1) == 0;
    EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
}
} // namespace
