// The machinery of the conversion driver: the block plan of a volume, the numbering of octree
// nodes, and the builder that turns a stream of finest-level blocks into every coarser level.
//
// Each coarser block is built from its eight children: a child's DownSample2X is placed into its
// octant of a zero-filled parent, and once the last child inside the volume has arrived the
// parent is final and goes up the same way. Leaves wholly outside the volume are never made or
// written; they count as zeros. The builder never holds more than the parents that are still
// waiting for children, so memory stays bounded by the order in which leaves are fed:
// depth-first order keeps at most one partial parent per level, slab order one layer of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/raster.h"

class TaskManager;

namespace ProjectIO
{
// How a volume is cut into blocks: every level uses one block size; level H (the pyramid
// height) is full resolution, level 0 one block for the whole volume.
struct BlockPlan
{
    glm::ivec3 volumeSize{0, 0, 0};
    glm::ivec3 blockSize{0, 0, 0};
    int pyramidHeight = 0;

    bool Valid() const;
    // Cells per axis at a level that hold any voxel of the volume.
    glm::ivec3 GridAt(int level) const;
    // Nodes of one frame of the complete tree: (8^(H+1) - 1) / 7.
    uint64_t NodesPerFrame() const;
    // Nodes of one frame that hold voxels of the volume (the blocks a conversion writes).
    uint64_t StoredNodes() const;
};

// The plan the conversion of a volume uses: halve every axis (rounding up) while the block
// would hold more than maxBlockVoxels voxels, counting the halvings as the pyramid height; the
// block size is the halved size with each axis rounded up to a multiple of 4.
BlockPlan ComputeBlockPlan(glm::ivec3 volumeSize, uint64_t maxBlockVoxels);

// Heap index of the cell at a level: node = (8^level - 1) / 7 + path, where bit b of the cell
// on each axis makes the child digit (x + 2y + 4z) weighted by 8^b.
int64_t NodeOfCell(glm::ivec3 cell, int level);
// The level and cell of a node (the inverse of NodeOfCell).
glm::ivec3 CellOfNode(int64_t node, int& level);

// A block at half the resolution in every axis: DownSample2X, and for half floats the mean of
// each 2x2x2 cell computed in single precision and rounded to the nearest half float.
Raster DownSampleBlock(const Raster& block);
// DownSampleBlock written into target (of the block's type) at pos, where the halved block must
// fit; false, with nothing written, when it does not.
bool DownSampleBlockInto(const Raster& block, Raster& target, glm::ivec3 pos);

// Why a conversion run stopped: the first reason recorded on any thread (an exception in a read,
// in building a block or in writing it). Once set, the feeding reads no further leaves and the
// run ends as failed.
class ConversionFailure
{
public:
    ConversionFailure() = default;
    // onSet runs once, on the thread that records the first reason, after it shows as set.
    explicit ConversionFailure(std::function<void()> onSet) : m_onSet(std::move(onSet)) {}

    // Records the reason unless one is recorded already; logs it either way.
    void Set(const std::string& reason);
    // The reason of an exception: its text, or that memory ran out.
    void Set(const char* where, const std::exception& error);
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }
    std::string Reason() const;

private:
    std::atomic<bool> m_set{false};
    mutable std::mutex m_mutex;
    std::string m_reason;
    std::function<void()> m_onSet;
};

// Memory for conversion blocks, taken from a project's reserver so that conversion waits while
// its blocks fill the budget and goes on as written blocks are released. Parents that wait for
// children cannot be released by waiting, so a block that could not fit beside them even with
// everything else released is taken without a reservation (reported once) rather than waiting
// for ever.
class ConversionMemory
{
public:
    ConversionMemory() = default;
    explicit ConversionMemory(MemoryReserver reserver);

    // A reservation of bytes (uninitialised when conversion goes on without one).
    MemoryReservation Take(size_t bytes);
    // Bytes held by parents that wait for children, counted apart (they are not released by
    // waiting).
    void AddWaiting(int64_t bytes) { m_waiting.fetch_add(bytes); }

private:
    MemoryReserver m_reserver;
    bool m_enabled = false;
    std::atomic<int64_t> m_waiting{0};
    std::atomic<bool> m_reported{false};
};

// Zero-filled blocks of one type and size whose buffers are used again once the blocks made from
// them are gone (written), so that a conversion does not fault in fresh memory for every block.
// Buffers come back from any thread; those past a few are freed, and all with the object.
class BlockBuffers : public std::enable_shared_from_this<BlockBuffers>
{
public:
    BlockBuffers(Raster::DataType type, glm::ivec3 size);
    ~BlockBuffers();
    BlockBuffers(const BlockBuffers&) = delete;
    BlockBuffers& operator=(const BlockBuffers&) = delete;

    // A block of the type and size; zero-filled unless the caller overwrites every byte.
    Raster New(bool zeroed = true);

private:
    static constexpr size_t kKeep = 64;
    void Return(uint8_t* buffer);

    Raster::DataType m_type;
    glm::ivec3 m_size;
    size_t m_bytes;
    std::mutex m_mutex;
    std::vector<uint8_t*> m_free;
};

// Builds the coarser levels of one frame from its leaves. Thread-safe: leaves may complete on
// any thread, in any order.
class OctreeLevelBuilder
{
public:
    // The sink receives every final block (leaves and parents) with its node, on the thread that
    // completed it.
    using Sink = std::function<void(Raster block, int64_t node)>;

    OctreeLevelBuilder(const BlockPlan& plan, Raster::DataType type, Sink sink, ConversionMemory* memory);

    // Makes the zero-filled parents that the leaf will feed and that do not exist yet, taking
    // their memory. Called on the scheduling thread before the leaf is completed, so that the
    // workers that complete leaves never wait for memory.
    void PrepareAncestors(int64_t leafNode);
    // The final block of node (a leaf): hands it to the sink and folds it into its parent,
    // completing every parent whose last child this was.
    void Complete(int64_t node, Raster block);
    // Parents made but not yet complete.
    size_t PartialParents() const;
    // A block of the frame's type and block size; zero-filled unless the caller overwrites every
    // byte.
    Raster NewBlock(bool zeroed = true) { return m_buffers->New(zeroed); }

private:
    struct Parent
    {
        Raster raster;
        int received = 0;
        int expected = 0;
    };
    int ExpectedChildren(int64_t node) const;

    BlockPlan m_plan;
    Raster::DataType m_type;
    Sink m_sink;
    ConversionMemory* m_memory;
    mutable std::mutex m_mutex;
    std::unordered_map<int64_t, std::shared_ptr<Parent>> m_parents;
    std::shared_ptr<BlockBuffers> m_buffers;
};

// Feeds the leaves of one frame of an input to a builder. Leaves are read on the calling thread,
// and for readers that serve reads from several threads at once (readThreads above 1) also on
// the pool; completing them, which downsamples, builds the parents and hands blocks to the sink,
// runs on the pool.
struct LeafFeed
{
    DataProvider input;
    int inputFrame = 0;
    BlockPlan plan;
    Raster::DataType type = Raster::R8;
    TaskManager* pool = nullptr;
    ConversionMemory* memory = nullptr;
    // Counts reads that failed. With a failure (below) the first one stops the run; without
    // one their voxels stay zero.
    std::atomic<int>* failedReads = nullptr;
    // Threads that may read the input at once (the calling thread and pool workers); 1 for
    // readers that are read from one thread only.
    int readThreads = 1;
    // Where an exception in reading, building or writing stops the run (none: such an exception
    // propagates from the feeding thread, and one on the pool is only logged there).
    ConversionFailure* failure = nullptr;
    // Told of the voxels of each read as it comes back (a plane, or a slab of a box), from any
    // reading thread: the progress of reading, within a block too.
    std::function<void(uint64_t voxels)> voxelsRead = nullptr;
};

// Both feeds stop reading once the feed's failure is set, and record there what the leaves they
// dispatch throw while they are built.
//
// Readers with arbitrary reads: every leaf box is read in depth-first node order, so at most one
// partial parent per level exists at any time.
void FeedLeavesByBox(LeafFeed feed, const std::shared_ptr<OctreeLevelBuilder>& builder);
// Plane-only readers: whole planes are read (offset (0, 0, z), size (width, height, 1)) and cut
// into the leaves of one slab of block depth; the slab's leaves are completed once it is full.
// With several read threads the planes of a slab are read on all of them at once. A read that
// throws or returns no data stops the run (with the feed's failure, which names the read and its
// reader's reasons); without a failure one that returns no data is counted and leaves zeros.
void FeedLeavesByPlane(LeafFeed feed, const std::shared_ptr<OctreeLevelBuilder>& builder);

// Plane feeding over a volume of at least this many slabs reads the next slab while the one
// before it is written, where the memory allows two slabs of leaves (overlap below): the second
// slab is then at most half of the volume.
constexpr int kOverlapSlabs = 4;
// Bytes the feeding and building of one frame need at least: the blocks (ConversionBlockMemory)
// and the working memory beside them (ConversionWorkingMemory).
uint64_t MinimalConversionMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads,
                                 bool overlap = false);
// The blocks: the partial parents and a leaf in flight per worker (depth-first feeding), or the
// partial parents and a slab of leaves with the parents it opens (plane feeding), and with
// overlap the next slab's leaves too. Conversions charge their blocks to a reserver with this
// limit. These sizes saturate at UINT64_MAX.
uint64_t ConversionBlockMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads,
                               bool overlap = false);
// Beside the blocks: the buffers of the records being compressed (few at once for blocks
// compressed in pieces, one per worker otherwise) and a plane per reading thread (plane
// feeding).
uint64_t ConversionWorkingMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads);
} // namespace ProjectIO
