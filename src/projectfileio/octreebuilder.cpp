#include "projectfileio/octreebuilder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <sys/mman.h>

#include <glm/common.hpp>
#include <glm/vector_relational.hpp>

#include "errorcapture.h"
#include "logging.h"
#include "misc/checkedsize.h"
#include "projectfileio/blockcompression.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/datatypes.h"
#include "taskmanager/taskmanager.h"

namespace ProjectIO
{
namespace
{
// Deepest pyramid whose node count per frame still fits the index (2^30 entries).
constexpr int kDeepestPyramid = 9;

int64_t CeilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

int64_t LevelStart(int level)
{
    int64_t power = 1;
    for (int i = 0; i < level; ++i)
        power *= 8;
    return (power - 1) / 7;
}

// IEEE 754 binary16 to single precision (exact).
float HalfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F)
        bits = sign | 0x7F800000 | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // Subnormal: normalise.
        exponent = 113;
        while (!(mantissa & 0x400))
        {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FF) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The half float nearest to d (ties to even). d is exact here: the sum of eight half floats and
// its eighth fit a double without rounding, so this is the only rounding step.
uint16_t DoubleToHalf(double d)
{
    if (std::isnan(d))
        return 0x7E00;
    const uint16_t sign = std::signbit(d) ? 0x8000 : 0;
    const double magnitude = std::fabs(d);
    if (magnitude < 0x1p-14)
        // Subnormal steps of 2^-24; a round up to 1024 is the smallest normal, whose encoding follows.
        return uint16_t(sign | uint16_t(std::nearbyint(magnitude * 0x1p24)));
    int exponent = 0;
    std::frexp(magnitude, &exponent); // magnitude = m * 2^exponent, m in [0.5, 1)
    const int e = exponent - 1;       // magnitude = 1.f * 2^e
    if (e > 15)
        return uint16_t(sign | 0x7C00);
    // 1024 to 2048 steps of 2^(e - 10); a round up to 2048 carries into the exponent.
    const uint32_t steps = uint32_t(std::nearbyint(std::ldexp(magnitude, 10 - e)));
    const uint32_t bits = (uint32_t(e + 15) << 10) + (steps - 1024);
    return uint16_t(sign | std::min<uint32_t>(bits, 0x7C00));
}

// The half-float mean of every 2x2x2 cell of block, written into target at pos.
void DownSampleHalfFloatInto(const Raster& block, Raster& target, glm::ivec3 pos)
{
    const glm::ivec3 rs = block.GetSize() / 2;
    const int channels = Raster::GetChannelCount(block.GetDataType());
    for (int z = 0; z < rs.z; ++z)
        for (int y = 0; y < rs.y; ++y)
        {
            const uint16_t* rows[4] = {
                reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(2 * y, 2 * z)),
                reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(2 * y + 1, 2 * z)),
                reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(2 * y, 2 * z + 1)),
                reinterpret_cast<const uint16_t*>(block.GetScanLinePtr(2 * y + 1, 2 * z + 1))};
            uint16_t* out =
                reinterpret_cast<uint16_t*>(target.GetScanLinePtr(pos.y + y, pos.z + z)) + size_t(pos.x) * channels;
            for (int x = 0; x < rs.x; ++x)
                for (int c = 0; c < channels; ++c)
                {
                    const int i0 = 2 * x * channels + c, i1 = i0 + channels;
                    double sum = 0.0;
                    for (const uint16_t* row : rows)
                        sum += double(HalfToFloat(row[i0])) + double(HalfToFloat(row[i1]));
                    out[x * channels + c] = DoubleToHalf(sum * 0.125);
                }
        }
}

bool IsHalfFloat(Raster::DataType type)
{
    return type >= Raster::RHF && type <= Raster::RGBAHF;
}

// A read came back as asked: valid, of the requested size and of the conversion's type.
bool ReadMatches(const Raster& raster, glm::ivec3 size, Raster::DataType type)
{
    return raster.Valid() && raster.GetSize() == size && raster.GetDataType() == type;
}

// Failed reads of a run told one by one; the others are counted (the run's end tells how many
// failed in all), so that a damaged input does not fill the log with a line per plane.
constexpr int kFailedReadsTold = 5;

// Reads a box of the input. For a read that does not come back as asked, reasons receives what
// its reader reported on this thread meanwhile (its error lines and assertions), and the echoes
// of those reports are dropped: the failed read carries them.
Raster ReadInput(DataProvider& input, glm::ivec3 offset, glm::ivec3 size, int frame, Raster::DataType type,
                 std::string& reasons)
{
    ErrorCapture capture;
    Raster read = input.ReadBlock(offset, size, frame);
    if (!ReadMatches(read, size, type))
    {
        reasons = capture.Text("");
        capture.DropEchoes();
    }
    return read;
}

// Tells a read that failed and counts it. With a failure to record it in, the read stops the
// run: a conversion never passes a volume with lost voxels off as whole.
void ReportFailedRead(std::atomic<int>* failedReads, ConversionFailure* failure, int frame, glm::ivec3 offset,
                      glm::ivec3 size, const Raster& got, const std::string& reasons)
{
    const int before = failedReads ? failedReads->fetch_add(1) : 0;
    char what[160];
    std::snprintf(what, sizeof what, "reading (%d, %d, %d) size (%d, %d, %d) of frame %d gave %s", offset.x,
                  offset.y, offset.z, size.x, size.y, size.z, frame,
                  got.Valid() ? "a block of another size or type" : "no data");
    if (failure)
        failure->Set(reasons.empty() ? std::string(what) : std::string(what) + ": " + reasons);
    if (before > kFailedReadsTold)
        return;
    if (before == kFailedReadsTold)
    {
        Print(PRINT_ERROR, "Conversion: more reads of the input fail; they are counted, not told one by one.");
        return;
    }
    if (failure)
        Print(PRINT_ERROR, "Conversion: %s.", what);
    else
        Print(PRINT_ERROR, "Conversion: %s; those voxels stay zero.", what);
}

// Boxes of more voxels than this are read in kReadSlabs slabs of planes when the feed tells the
// progress of reading.
constexpr uint64_t kSlabbedReadVoxels = uint64_t(4) << 20;
constexpr int kReadSlabs = 16;

// Charges the block to the reservation when it holds enough.
void Charge(Raster& block, MemoryReservation& reservation)
{
    if (reservation.GetSize() >= block.GetDataSize())
        block.AssignMemoryReservation(reservation);
}

void Dispatch(const LeafFeed& feed, const std::shared_ptr<OctreeLevelBuilder>& builder, int64_t node,
              Raster leaf)
{
    ConversionFailure* failure = feed.failure;
    feed.pool->AddTask(new Task(
        [builder, node, leaf, failure]() mutable
        {
            if (!failure)
            {
                builder->Complete(node, std::move(leaf));
                return;
            }
            // A leaf that cannot be built leaves its parents incomplete: the run has failed.
            try
            {
                builder->Complete(node, std::move(leaf));
            }
            catch (const std::exception& e)
            {
                failure->Set("building the blocks above a leaf", e);
            }
        }));
}

bool Stopped(const LeafFeed& feed)
{
    return feed.failure && feed.failure->IsSet();
}
} // namespace

// ---- plan and numbering ---------------------------------------------------------------------

bool BlockPlan::Valid() const
{
    return glm::all(glm::greaterThan(volumeSize, glm::ivec3(0))) &&
           glm::all(glm::greaterThan(blockSize, glm::ivec3(0))) && pyramidHeight >= 0 &&
           pyramidHeight <= kDeepestPyramid;
}

glm::ivec3 BlockPlan::GridAt(int level) const
{
    const int64_t scale = int64_t(1) << (pyramidHeight - level);
    glm::ivec3 grid;
    for (int a = 0; a < 3; ++a)
        grid[a] = int(CeilDiv(volumeSize[a], int64_t(blockSize[a]) * scale));
    return grid;
}

uint64_t BlockPlan::NodesPerFrame() const
{
    return uint64_t(LevelStart(pyramidHeight + 1));
}

uint64_t BlockPlan::StoredNodes() const
{
    uint64_t total = 0;
    for (int level = 0; level <= pyramidHeight; ++level)
    {
        const glm::ivec3 grid = GridAt(level);
        total += uint64_t(grid.x) * uint64_t(grid.y) * uint64_t(grid.z);
    }
    return total;
}

BlockPlan ComputeBlockPlan(glm::ivec3 volumeSize, uint64_t maxBlockVoxels)
{
    BlockPlan plan;
    plan.volumeSize = volumeSize;
    if (!glm::all(glm::greaterThan(volumeSize, glm::ivec3(0))))
        return plan;
    maxBlockVoxels = std::max<uint64_t>(maxBlockVoxels, 1);
    glm::ivec3 size = volumeSize;
    int height = 0;
    while (SB::SaturatingProduct({uint64_t(size.x), uint64_t(size.y), uint64_t(size.z)}) > maxBlockVoxels)
    {
        size = glm::ivec3((glm::i64vec3(size) + int64_t(1)) / int64_t(2));
        ++height;
    }
    plan.pyramidHeight = height;
    plan.blockSize = glm::ivec3((glm::i64vec3(size) + int64_t(3)) / int64_t(4) * int64_t(4));
    return plan;
}

int64_t NodeOfCell(glm::ivec3 cell, int level)
{
    int64_t path = 0;
    for (int b = 0; b < level; ++b)
    {
        const int64_t digit = ((cell.x >> b) & 1) | (((cell.y >> b) & 1) << 1) | (((cell.z >> b) & 1) << 2);
        path |= digit << (3 * b);
    }
    return LevelStart(level) + path;
}

glm::ivec3 CellOfNode(int64_t node, int& level)
{
    level = 0;
    while (LevelStart(level + 1) <= node)
        ++level;
    const int64_t path = node - LevelStart(level);
    glm::ivec3 cell(0);
    for (int b = 0; b < level; ++b)
    {
        const int digit = int((path >> (3 * b)) & 7);
        cell.x |= (digit & 1) << b;
        cell.y |= ((digit >> 1) & 1) << b;
        cell.z |= ((digit >> 2) & 1) << b;
    }
    return cell;
}

Raster DownSampleBlock(const Raster& block)
{
    Raster half = Raster::ConstructEmpty(block.GetDataType(), block.GetSize() / 2);
    if (!DownSampleBlockInto(block, half, glm::ivec3(0)))
        return Raster();
    return half;
}

bool DownSampleBlockInto(const Raster& block, Raster& target, glm::ivec3 pos)
{
    if (!IsHalfFloat(block.GetDataType()))
        return block.DownSample2XInto(target, pos);
    const glm::ivec3 half = block.GetSize() / 2;
    const bool fits = target.GetDataType() == block.GetDataType() && glm::all(glm::greaterThanEqual(pos, glm::ivec3(0))) &&
                      glm::all(glm::lessThanEqual(pos + half, target.GetSize())) &&
                      block.GetDataSize() >= Raster::ComputeDataSize(block.GetDataType(), block.GetSize()) &&
                      target.GetDataSize() >= Raster::ComputeDataSize(target.GetDataType(), target.GetSize());
    if (!fits)
        return false;
    DownSampleHalfFloatInto(block, target, pos);
    return true;
}

// ---- failure --------------------------------------------------------------------------------

void ConversionFailure::Set(const std::string& reason)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = !m_set.load(std::memory_order_relaxed);
        if (first)
            m_reason = reason;
        // The line is in the log before the failure shows: a caller that sees the run stopped
        // finds its reason logged.
        Print(PRINT_ERROR, "Conversion stopped: %s", reason.c_str());
        if (first)
            m_set.store(true, std::memory_order_release);
    }
    if (first && m_onSet)
        m_onSet();
}

void ConversionFailure::Set(const char* where, const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        Set(std::string("not enough memory for ") + where);
    else
        Set(std::string(where) + " failed: " + error.what());
}

std::string ConversionFailure::Reason() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reason;
}

// ---- memory ---------------------------------------------------------------------------------

ConversionMemory::ConversionMemory(MemoryReserver reserver) : m_reserver(std::move(reserver))
{
    m_enabled = m_reserver.GetLimit() > 0;
}

MemoryReservation ConversionMemory::Take(size_t bytes)
{
    if (!m_enabled || bytes == 0)
        return MemoryReservation();
    const uint64_t waiting = uint64_t(std::max<int64_t>(m_waiting.load(), 0));
    if (waiting + bytes >= m_reserver.GetLimit())
    {
        if (!m_reported.exchange(true))
            Print(
                PRINT_WARNING,
                "Conversion: the memory budget of %zu bytes is too small for its blocks; going on beyond it.",
                m_reserver.GetLimit());
        return MemoryReservation();
    }
    return m_reserver.Reserve(bytes);
}

// ---- block buffers --------------------------------------------------------------------------

BlockBuffers::BlockBuffers(Raster::DataType type, glm::ivec3 size)
    : m_type(type), m_size(size), m_bytes(size_t(Raster::ComputeDataSize(type, size)))
{
}

BlockBuffers::~BlockBuffers()
{
    for (uint8_t* buffer : m_free)
        std::free(buffer);
}

Raster BlockBuffers::New(bool zeroed)
{
    uint8_t* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_free.empty())
        {
            buffer = m_free.back();
            m_free.pop_back();
        }
    }
    if (buffer)
    {
        if (zeroed)
            std::memset(buffer, 0, m_bytes);
    }
    else
    {
        buffer = static_cast<uint8_t*>(std::calloc(m_bytes, 1));
        if (!buffer)
            throw std::bad_alloc();
        // A fresh block is written right away: huge pages, where the system gives them on
        // request, cost one fault per 2 MiB instead of one per page.
        constexpr uintptr_t kHuge = uintptr_t(2) << 20;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + m_bytes) & ~(kHuge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    std::weak_ptr<BlockBuffers> owner = weak_from_this();
    std::shared_ptr<uint8_t> data(buffer,
                                  [owner](uint8_t* released)
                                  {
                                      if (std::shared_ptr<BlockBuffers> buffers = owner.lock())
                                          buffers->Return(released);
                                      else
                                          std::free(released);
                                  });
    return Raster::ConstructFromData(m_type, m_size, std::move(data));
}

void BlockBuffers::Return(uint8_t* buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() < kKeep)
        {
            m_free.push_back(buffer);
            return;
        }
    }
    std::free(buffer);
}

// ---- level builder --------------------------------------------------------------------------

OctreeLevelBuilder::OctreeLevelBuilder(const BlockPlan& plan, Raster::DataType type, Sink sink,
                                       ConversionMemory* memory)
    : m_plan(plan), m_type(type), m_sink(std::move(sink)), m_memory(memory),
      m_buffers(std::make_shared<BlockBuffers>(type, plan.blockSize))
{
}

int OctreeLevelBuilder::ExpectedChildren(int64_t node) const
{
    int level = 0;
    const glm::ivec3 cell = CellOfNode(node, level);
    const glm::ivec3 grid = m_plan.GridAt(level + 1);
    int count = 0;
    for (int i = 0; i < 8; ++i)
        if (glm::all(glm::lessThan(cell * 2 + Raster::GetMask(i), grid)))
            ++count;
    return count;
}

void OctreeLevelBuilder::PrepareAncestors(int64_t leafNode)
{
    for (int64_t node = leafNode; node > 0;)
    {
        const int64_t parent = (node - 1) / 8;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Ancestors are made top-down at once, so an existing parent has all of its own.
            if (m_parents.count(parent))
                return;
        }
        // Only the scheduling thread makes parents; the memory is taken without the lock
        // because taking it may wait for workers that need the lock to release blocks.
        auto entry = std::make_shared<Parent>();
        const size_t bytes = size_t(Raster::ComputeDataSize(m_type, m_plan.blockSize));
        MemoryReservation reservation = m_memory ? m_memory->Take(bytes) : MemoryReservation();
        entry->raster = m_buffers->New();
        Charge(entry->raster, reservation);
        entry->expected = ExpectedChildren(parent);
        if (m_memory)
            m_memory->AddWaiting(int64_t(bytes));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_parents.emplace(parent, std::move(entry));
        }
        node = parent;
    }
}

void OctreeLevelBuilder::Complete(int64_t node, Raster block)
{
    for (;;)
    {
        m_sink(block, node);
        if (node == 0)
            return;
        const int64_t parentNode = (node - 1) / 8;
        const int child = int((node - 1) % 8);

        std::shared_ptr<Parent> parent;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_parents.find(parentNode);
            if (it == m_parents.end())
            {
                // A leaf completed without PrepareAncestors: make the parent here, outside the
                // memory budget.
                auto entry = std::make_shared<Parent>();
                entry->raster = Raster::ConstructEmpty(m_type, m_plan.blockSize);
                entry->expected = ExpectedChildren(parentNode);
                it = m_parents.emplace(parentNode, std::move(entry)).first;
                if (m_memory)
                    m_memory->AddWaiting(int64_t(Raster::ComputeDataSize(m_type, m_plan.blockSize)));
            }
            parent = it->second;
        }
        // Straight into the child's octant of the parent, without a block of its own: children
        // write disjoint octants, and the parent is complete (and read) only once every child
        // has counted itself in below, after writing.
        const glm::ivec3 octant = Raster::GetMask(child) * (m_plan.blockSize / 2);
        DownSampleBlockInto(block, parent->raster, octant);
        block = Raster();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (++parent->received < parent->expected)
                return;
            m_parents.erase(parentNode);
        }
        if (m_memory)
            m_memory->AddWaiting(-int64_t(Raster::ComputeDataSize(m_type, m_plan.blockSize)));
        node = parentNode;
        block = std::move(parent->raster);
    }
}

size_t OctreeLevelBuilder::PartialParents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parents.size();
}

// ---- feeding --------------------------------------------------------------------------------

void FeedLeavesByBox(LeafFeed feed, const std::shared_ptr<OctreeLevelBuilder>& builder)
{
    const BlockPlan& plan = feed.plan;
    const int height = plan.pyramidHeight;
    const size_t leafBytes = size_t(Raster::ComputeDataSize(feed.type, plan.blockSize));
    std::vector<glm::ivec3> gridAt(height + 1);
    for (int level = 0; level <= height; ++level)
        gridAt[level] = plan.GridAt(level);

    // Depth-first over the cells that hold voxels, children in node order.
    struct Item
    {
        glm::ivec3 cell;
        int level;
    };
    std::vector<Item> stack{{glm::ivec3(0), 0}};
    while (!stack.empty() && !Stopped(feed))
    {
        const Item item = stack.back();
        stack.pop_back();
        if (item.level < height)
        {
            for (int i = 7; i >= 0; --i)
            {
                const glm::ivec3 child = item.cell * 2 + Raster::GetMask(i);
                if (glm::all(glm::lessThan(child, gridAt[item.level + 1])))
                    stack.push_back({child, item.level + 1});
            }
            continue;
        }
        const glm::ivec3 origin = item.cell * plan.blockSize;
        const glm::ivec3 box = glm::min(plan.blockSize, plan.volumeSize - origin);
        const bool whole = box == plan.blockSize;
        const int64_t node = NodeOfCell(item.cell, height);
        const size_t readBytes = whole ? 0 : size_t(Raster::ComputeDataSize(feed.type, box));
        MemoryReservation reservation =
            feed.memory ? feed.memory->Take(leafBytes + readBytes) : MemoryReservation();
        builder->PrepareAncestors(node);

        Raster leaf;
        // A large box is read in slabs of planes, so that its reading shows as progress (a
        // volume of one block would otherwise sit at no progress until it is all read).
        const uint64_t planeVoxels = uint64_t(box.x) * uint64_t(box.y);
        const int slabs = feed.voxelsRead && planeVoxels * uint64_t(box.z) > kSlabbedReadVoxels
                              ? std::min(box.z, kReadSlabs)
                              : 1;
        Raster read;
        if (slabs == 1)
        {
            std::string reasons;
            read = ReadInput(feed.input, origin, box, feed.inputFrame, feed.type, reasons);
            const bool good = ReadMatches(read, box, feed.type);
            if (!good)
                ReportFailedRead(feed.failedReads, feed.failure, feed.inputFrame, origin, box, read, reasons);
            else if (feed.voxelsRead)
                feed.voxelsRead(planeVoxels * uint64_t(box.z));
            if (whole && good)
                leaf = std::move(read);
            else
            {
                leaf = builder->NewBlock();
                if (good)
                    leaf.Place(read, glm::ivec3(0));
            }
        }
        else
        {
            leaf = builder->NewBlock();
            for (int slab = 0; slab < slabs && !Stopped(feed); ++slab)
            {
                const int z0 = int(int64_t(box.z) * slab / slabs), z1 = int(int64_t(box.z) * (slab + 1) / slabs);
                const glm::ivec3 at = origin + glm::ivec3(0, 0, z0);
                const glm::ivec3 part(box.x, box.y, z1 - z0);
                std::string reasons;
                read = ReadInput(feed.input, at, part, feed.inputFrame, feed.type, reasons);
                if (!ReadMatches(read, part, feed.type))
                {
                    ReportFailedRead(feed.failedReads, feed.failure, feed.inputFrame, at, part, read, reasons);
                    continue;
                }
                leaf.Place(read, glm::ivec3(0, 0, z0));
                feed.voxelsRead(planeVoxels * uint64_t(part.z));
            }
        }
        read = Raster();
        Charge(leaf, reservation);
        Dispatch(feed, builder, node, std::move(leaf));
    }
}

namespace
{
// Reads the planes of one slab into its leaves on the calling thread and on up to threads - 1
// pool workers, each taking the next plane not yet taken. Planes are distinct rows of the leaves,
// so the readers never write the same bytes. A read that fails is reported and counted; its rows
// are zero. A read that fails or throws stops the run (the feed's failure; without one a read
// that throws counts as a failed read), and no further plane is taken. Rows go only into leaves that are blocks of the
// plan's size and type: anything else is a fault of the run, recorded, never written through. Read returns when every plane is read. A thread counts itself busy before it
// takes a plane, so the caller, once every plane is taken, waits only for the threads that still
// read one, never for a helper task that has not started (that one finds nothing left and leaves
// the leaves alone).
class SlabReader
{
public:
    SlabReader(const LeafFeed& feed, std::vector<Raster>& leaves, int z0, int z1)
        : m_input(feed.input), m_frame(feed.inputFrame), m_plan(feed.plan), m_type(feed.type),
          m_failedReads(feed.failedReads), m_failure(feed.failure), m_voxelsRead(feed.voxelsRead), m_leaves(leaves),
          m_z0(z0), m_next(z0), m_z1(z1)
    {
    }

    static void Read(const LeafFeed& feed, std::vector<Raster>& leaves, int z0, int z1)
    {
        auto reader = std::make_shared<SlabReader>(feed, leaves, z0, z1);
        const int helpers = std::min(std::max(feed.readThreads, 1), z1 - z0) - 1;
        for (int i = 0; feed.pool && i < helpers; ++i)
            feed.pool->AddTask(new Task([reader] { reader->ReadPlanes(); }));
        reader->ReadPlanes();
        std::unique_lock<std::mutex> lock(reader->m_mutex);
        reader->m_idle.wait(lock, [&] { return reader->m_busy.load(std::memory_order_seq_cst) == 0; });
    }

private:
    void ReadPlanes()
    {
        const glm::ivec3 grid = m_plan.GridAt(m_plan.pyramidHeight);
        const glm::ivec3 bs = m_plan.blockSize;
        const glm::ivec3 planeSize(m_plan.volumeSize.x, m_plan.volumeSize.y, 1);
        const size_t bpv = Raster::GetBytesPerVoxel(m_type);
        for (;;)
        {
            m_busy.fetch_add(1, std::memory_order_seq_cst);
            const int z = m_failure && m_failure->IsSet() ? m_z1 : m_next.fetch_add(1, std::memory_order_seq_cst);
            if (z < m_z1)
                ReadPlane(z, grid, bs, planeSize, bpv);
            if (m_busy.fetch_sub(1, std::memory_order_seq_cst) == 1)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_idle.notify_all();
            }
            if (z >= m_z1)
                return;
        }
    }

    // Whether every leaf is a block of the plan; false (recorded) otherwise.
    bool LeavesFit(glm::ivec3 grid, glm::ivec3 bs) const
    {
        bool fit = m_leaves.size() == size_t(grid.x) * size_t(grid.y);
        for (const Raster& leaf : m_leaves)
            fit = fit && leaf.Valid() && leaf.GetSize() == bs && leaf.GetDataType() == m_type;
        if (!fit)
        {
            const std::string reason = "a leaf of the slab is not a block of " + std::to_string(bs.x) + " x " +
                                       std::to_string(bs.y) + " x " + std::to_string(bs.z) + " voxels";
            if (m_failure)
                m_failure->Set(reason);
            else
                Print(PRINT_ERROR, "Conversion: %s.", reason.c_str());
        }
        return fit;
    }

    void ReadPlane(int z, glm::ivec3 grid, glm::ivec3 bs, glm::ivec3 planeSize, size_t bpv)
    {
        if (!LeavesFit(grid, bs))
            return;
        const glm::ivec3 offset(0, 0, z);
        Raster plane;
        std::string reasons;
        try
        {
            plane = ReadInput(m_input, offset, planeSize, m_frame, m_type, reasons);
        }
        catch (const std::exception& e)
        {
            if (m_failure)
            {
                m_failure->Set(("reading plane " + std::to_string(z)).c_str(), e);
                return;
            }
            Print(PRINT_ERROR, "Conversion: reading plane %d failed: %s", z, e.what());
        }
        if (!ReadMatches(plane, planeSize, m_type))
        {
            ReportFailedRead(m_failedReads, m_failure, m_frame, offset, planeSize, plane, reasons);
            // Leaves that the slab fills whole were not zero-filled: the plane's rows are.
            for (Raster& leaf : m_leaves)
                for (int y = 0; y < bs.y; ++y)
                    std::memset(leaf.GetScanLinePtr(y, z - m_z0), 0, leaf.GetScanLineSizeAligned());
            return;
        }
        for (int j = 0; j < grid.y; ++j)
        {
            const int y0 = j * bs.y;
            const int rows = std::min(bs.y, planeSize.y - y0);
            for (int i = 0; i < grid.x; ++i)
            {
                const int x0 = i * bs.x;
                const size_t bytes = size_t(std::min(bs.x, planeSize.x - x0)) * bpv;
                Raster& leaf = m_leaves[size_t(j) * size_t(grid.x) + size_t(i)];
                for (int y = 0; y < rows; ++y)
                    std::memcpy(leaf.GetScanLinePtr(y, z - m_z0), plane.GetScanLinePtr(y0 + y, 0) + size_t(x0) * bpv,
                                bytes);
            }
        }
        if (m_voxelsRead)
            m_voxelsRead(uint64_t(planeSize.x) * uint64_t(planeSize.y));
    }

    // Copies of what the feed holds: a helper may outlive the feed (finding nothing to read).
    DataProvider m_input;
    const int m_frame;
    const BlockPlan m_plan;
    const Raster::DataType m_type;
    std::atomic<int>* const m_failedReads;
    ConversionFailure* const m_failure; // outlives the run, as the builder's memory does
    const std::function<void(uint64_t)> m_voxelsRead;
    std::vector<Raster>& m_leaves; // used only while a plane is taken
    const int m_z0;
    std::atomic<int> m_next;
    const int m_z1;
    std::atomic<int> m_busy{0};
    std::mutex m_mutex;
    std::condition_variable m_idle;
};
} // namespace

void FeedLeavesByPlane(LeafFeed feed, const std::shared_ptr<OctreeLevelBuilder>& builder)
{
    const BlockPlan& plan = feed.plan;
    const int height = plan.pyramidHeight;
    const glm::ivec3 grid = plan.GridAt(height);
    const glm::ivec3 bs = plan.blockSize;
    const size_t leafBytes = size_t(Raster::ComputeDataSize(feed.type, bs));

    for (int k = 0; k < grid.z && !Stopped(feed); ++k)
    {
        std::vector<Raster> leaves(size_t(grid.x) * size_t(grid.y));
        std::vector<int64_t> nodes(leaves.size());
        for (int j = 0; j < grid.y; ++j)
            for (int i = 0; i < grid.x; ++i)
            {
                const size_t t = size_t(j) * size_t(grid.x) + size_t(i);
                nodes[t] = NodeOfCell(glm::ivec3(i, j, k), height);
                MemoryReservation reservation =
                    feed.memory ? feed.memory->Take(leafBytes) : MemoryReservation();
                // The slab's leaves are held here until the slab is read: waiting releases none
                // of them.
                if (feed.memory)
                    feed.memory->AddWaiting(int64_t(leafBytes));
                builder->PrepareAncestors(nodes[t]);
                // A leaf inside the volume on every side is overwritten whole by the planes.
                const bool whole = (i + 1) * bs.x <= plan.volumeSize.x && (j + 1) * bs.y <= plan.volumeSize.y &&
                                   (k + 1) * bs.z <= plan.volumeSize.z;
                leaves[t] = builder->NewBlock(!whole);
                Charge(leaves[t], reservation);
            }

        const int z0 = k * bs.z;
        SlabReader::Read(feed, leaves, z0, std::min(plan.volumeSize.z, z0 + bs.z));
        // While the slab's leaves are compressed and written, a source that waits for a device
        // (read on several threads) is asked to load the next slab's planes.
        const int64_t next = int64_t(z0) + bs.z;
        const int64_t end = std::min<int64_t>(plan.volumeSize.z, next + bs.z);
        if (feed.pool && feed.readThreads > 1 && next < end && !Stopped(feed))
        {
            const glm::ivec3 from(0, 0, int(next)), size(plan.volumeSize.x, plan.volumeSize.y, int(end - next));
            feed.pool->AddTask(new Task([input = feed.input, from, size, frame = feed.inputFrame]() mutable
                                        { input.Prefetch(from, size, frame); }));
        }
        if (feed.memory)
            feed.memory->AddWaiting(-int64_t(leafBytes * leaves.size()));
        if (Stopped(feed))
            break;
        for (size_t t = 0; t < leaves.size(); ++t)
            Dispatch(feed, builder, nodes[t], std::move(leaves[t]));
    }
}

uint64_t ConversionBlockMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads, bool overlap)
{
    if (!plan.Valid())
        return 0;
    const uint64_t block = Raster::ComputeDataSize(type, plan.blockSize);
    if (!byPlane)
        // Box reads: the partial parents (one per level), the block being read, one more and a
        // leaf in flight per worker.
        return SB::SaturatingProduct(block, uint64_t(plan.pyramidHeight + 2 + std::max(threads, 1)));
    // Plane reads: a slab of leaves (worked on together), the layer of parents that every coarser
    // level has open over it, and the first leaf of the next slab; with overlap, over a volume of
    // kOverlapSlabs slabs or more, the whole next slab, which is read while the slab before it is
    // compressed and written (without it the two take turns).
    const glm::ivec3 grid = plan.GridAt(plan.pyramidHeight);
    const uint64_t slab = uint64_t(grid.x) * uint64_t(grid.y);
    uint64_t blocks = slab + (overlap && grid.z >= kOverlapSlabs ? slab : 1);
    for (int level = 0; level < plan.pyramidHeight; ++level)
    {
        const glm::ivec3 layer = plan.GridAt(level);
        blocks += uint64_t(layer.x) * uint64_t(layer.y);
    }
    return SB::SaturatingProduct(block, blocks);
}

uint64_t ConversionWorkingMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads)
{
    if (!plan.Valid())
        return 0;
    const uint64_t block = Raster::ComputeDataSize(type, plan.blockSize);
    const uint64_t record = BlockFile::kRecordHeaderSize + std::max<uint64_t>(CompressBlockBound(size_t(block)), block);
    const uint64_t records = record * uint64_t(CompressedInPieces(size_t(block)) ? kPieceBlocksAtOnce : std::max(threads, 1));
    if (!byPlane)
        return records;
    const uint64_t plane = Raster::ComputeDataSize(type, glm::ivec3(plan.volumeSize.x, plan.volumeSize.y, 1));
    return SB::CheckedSum(records, SB::SaturatingProduct(plane, uint64_t(std::max(threads, 1))))
        .value_or(UINT64_MAX);
}

uint64_t MinimalConversionMemory(const BlockPlan& plan, Raster::DataType type, bool byPlane, int threads, bool overlap)
{
    return SB::CheckedSum(ConversionBlockMemory(plan, type, byPlane, threads, overlap),
                          ConversionWorkingMemory(plan, type, byPlane, threads))
        .value_or(UINT64_MAX);
}
} // namespace ProjectIO
