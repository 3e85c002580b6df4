#include "multiplayer/bdelta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"

namespace
{

// ---- DeltaBuffer: a growable byte buffer ------------------------------------------------------

// Three pointers: start, write position, end of capacity. Every (re)allocation reserves one byte
// beyond the capacity, so a finished buffer can always take its terminating zero.
struct DeltaBuffer
{
    unsigned char* start = nullptr;
    unsigned char* write = nullptr;
    unsigned char* end = nullptr;

    uint64_t Size() const { return uint64_t(write - start); }
};

constexpr uint64_t kInitialCapacity = 16;

bool BufferInit(DeltaBuffer& buffer)
{
    buffer.start = static_cast<unsigned char*>(std::malloc(kInitialCapacity + 1));
    if (!buffer.start)
        return false;
    buffer.write = buffer.start;
    buffer.end = buffer.start + kInitialCapacity;
    return true;
}

void BufferFree(DeltaBuffer& buffer)
{
    std::free(buffer.start);
    buffer = DeltaBuffer();
}

// Room for count more bytes: the capacity doubles until they fit. A failed reallocation leaves
// the buffer as it was.
bool BufferReserve(DeltaBuffer& buffer, uint64_t count)
{
    const uint64_t used = buffer.Size();
    uint64_t capacity = uint64_t(buffer.end - buffer.start);
    if (count <= capacity - used)
        return true;
    if (count > (uint64_t(1) << 62) - used)
        return false;
    while (capacity - used < count)
        capacity *= 2;
    void* grown = std::realloc(buffer.start, capacity + 1);
    if (!grown)
        return false;
    buffer.start = static_cast<unsigned char*>(grown);
    buffer.write = buffer.start + used;
    buffer.end = buffer.start + capacity;
    return true;
}

bool BufferPut(DeltaBuffer& buffer, unsigned char byte)
{
    if (!BufferReserve(buffer, 1))
        return false;
    *buffer.write++ = byte;
    return true;
}

bool BufferAppend(DeltaBuffer& buffer, const unsigned char* data, uint64_t count)
{
    if (count == 0)
        return true;
    if (!BufferReserve(buffer, count))
        return false;
    std::memcpy(buffer.write, data, size_t(count));
    buffer.write += count;
    return true;
}

// Hands the buffer over with its terminating zero byte.
void BufferRelease(DeltaBuffer& buffer, void** out, uint64_t* outSize)
{
    *buffer.write = 0;
    if (outSize)
        *outSize = buffer.Size();
    if (out)
        *out = buffer.start;
    else
        std::free(buffer.start);
    buffer = DeltaBuffer();
}

void ReportFailure(void** out, uint64_t* outSize)
{
    if (out)
        *out = nullptr;
    if (outSize)
        *outSize = 0;
}

// ---- Applying a patch -------------------------------------------------------------------------

DeltaResult Apply(const unsigned char* old, uint64_t oldSize, const unsigned char* patch, uint64_t patchSize,
                  DeltaBuffer& out)
{
    if (patchSize == 0)
        return DELTA_PATCH_INVALID;
    if (patch[0] == kDeltaLiteral)
        return BufferAppend(out, patch + 1, patchSize - 1) ? DELTA_OK : DELTA_OUT_OF_MEMORY;
    if (patch[0] != kDeltaCommands)
        return DELTA_PATCH_INVALID;

    uint64_t at = 1;       // in the patch
    uint64_t position = 0; // in the old bytes
    while (at < patchSize)
    {
        const unsigned header = patch[at++];
        const unsigned kind = header & 3u;
        const unsigned width = header >> 2;
        if (kind == 0 || width > 4)
            return DELTA_PATCH_INVALID;
        if (patchSize - at < width)
            return DELTA_PATCH_INVALID;
        uint64_t length = 1;
        if (width > 0)
        {
            length = 0;
            for (unsigned i = 0; i < width; ++i)
                length = (length << 8) | patch[at++];
        }
        switch (kind)
        {
        case DELTA_COPY:
            if (length > oldSize - position)
                return DELTA_PATCH_MISMATCH;
            if (!BufferAppend(out, old + position, length))
                return DELTA_OUT_OF_MEMORY;
            position += length;
            break;
        case DELTA_SKIP:
            if (length > oldSize - position)
                return DELTA_PATCH_MISMATCH;
            position += length;
            break;
        default: // insert
            if (length > patchSize - at)
                return DELTA_PATCH_INVALID;
            if (!BufferAppend(out, patch + at, length))
                return DELTA_OUT_OF_MEMORY;
            at += length;
            break;
        }
    }
    return DELTA_OK;
}

// ---- Building a command patch -----------------------------------------------------------------

// The number of equal leading bytes of a and b, at most count; compared eight bytes at a time.
uint64_t CommonPrefix(const unsigned char* a, const unsigned char* b, uint64_t count)
{
    uint64_t n = 0;
    while (count - n >= 8)
    {
        uint64_t wa, wb;
        std::memcpy(&wa, a + n, 8);
        std::memcpy(&wb, b + n, 8);
        if (wa != wb)
            return n + uint64_t(__builtin_ctzll(wa ^ wb) / 8);
        n += 8;
    }
    while (n < count && a[n] == b[n])
        ++n;
    return n;
}

// The x positions of the furthest-reaching paths: row d (d + 1 entries, diagonals k = -d, -d+2,
// ..., d) starts at entry d(d+1)/2. Grows by doubling.
struct EditTriangle
{
    uint32_t* x = nullptr;
    uint64_t capacity = 0;

    ~EditTriangle() { std::free(x); }

    static uint64_t RowStart(uint64_t d) { return d * (d + 1) / 2; }
    uint32_t& At(uint64_t d, int64_t k) { return x[RowStart(d) + uint64_t((k + int64_t(d)) / 2)]; }

    bool ReserveRow(uint64_t d)
    {
        const uint64_t needed = RowStart(d + 1);
        if (needed <= capacity)
            return true;
        uint64_t grown = capacity ? capacity : 16;
        while (grown < needed)
            grown *= 2;
        void* block = std::realloc(x, size_t(grown) * sizeof(uint32_t));
        if (!block)
            return false;
        x = static_cast<uint32_t*>(block);
        capacity = grown;
        return true;
    }
};

// Whether row d's entry for diagonal k came down from k + 1 (one new byte inserted) rather than
// right from k - 1 (one old byte skipped); on equal entries the right move wins.
bool IsDownMove(EditTriangle& table, uint64_t d, int64_t k)
{
    const int64_t sd = int64_t(d);
    return k == -sd || (k != sd && table.At(d - 1, k - 1) < table.At(d - 1, k + 1));
}

// Writes one command: header, length bytes (most significant first), and for an insert its data.
bool EmitCommand(DeltaBuffer& patch, unsigned kind, uint64_t length, const unsigned char* newData, uint64_t newSize,
                 uint64_t& position)
{
    if (length == 0)
        return true;
    unsigned width = 0;
    if (length > 0xFFFFFF)
        width = 4;
    else if (length > 0xFFFF)
        width = 3;
    else if (length > 0xFF)
        width = 2;
    else if (length > 1)
        width = 1;
    if (!BufferPut(patch, static_cast<unsigned char>(kind | (width << 2))))
        return false;
    for (unsigned i = width; i > 0; --i)
        if (!BufferPut(patch, static_cast<unsigned char>(length >> (8 * (i - 1)))))
            return false;
    if (kind == DELTA_COPY)
        position += length;
    else if (kind == DELTA_INSERT)
    {
        if (length > newSize - position)
            return false;
        if (!BufferAppend(patch, newData + position, length))
            return false;
        position += length;
    }
    return true;
}

// The shortest edit script (Myers' greedy forward pass, trace-back, run-merged emission), or
// DELTA_EDIT_LIMIT past maxEdits edits or kDeltaMaxCompareBytes byte comparisons.
DeltaResult ExactCommands(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize,
                          uint64_t maxEdits, DeltaBuffer& patch)
{
    const int64_t n = int64_t(oldSize), m = int64_t(newSize);
    // Every edit script has at least |n - m| edits: past the bound the search below could only
    // end at its limit, after (kDeltaMaxEdits + 1)^2 / 2 steps.
    if (uint64_t(n > m ? n - m : m - n) > kDeltaMaxEdits)
        return DELTA_EDIT_LIMIT;
    uint64_t budget = kDeltaMaxCompareBytes;

    // Forward pass.
    EditTriangle table;
    if (!table.ReserveRow(0))
        return DELTA_OUT_OF_MEMORY;
    const uint64_t prefix = CommonPrefix(old, newData, oldSize < newSize ? oldSize : newSize);
    budget -= prefix < budget ? prefix : budget;
    table.At(0, 0) = uint32_t(prefix);
    uint64_t solutionD = 0;
    int64_t solutionK = 0;
    bool solved = prefix == oldSize && prefix == newSize;
    for (uint64_t d = 1; !solved; ++d)
    {
        if (d > maxEdits || budget == 0)
            return DELTA_EDIT_LIMIT;
        if (!table.ReserveRow(d))
            return DELTA_OUT_OF_MEMORY;
        const int64_t sd = int64_t(d);
        // Row d's entry j is diagonal k = 2j - d; in row d - 1 diagonal k + 1 is entry j and k - 1
        // entry j - 1 (the choice of IsDownMove, on the rows directly).
        const uint32_t* previous = table.x + EditTriangle::RowStart(d - 1);
        uint32_t* row = table.x + EditTriangle::RowStart(d);
        for (uint64_t j = 0; j <= d; ++j)
        {
            const int64_t k = 2 * int64_t(j) - sd;
            const bool down = j == 0 || (j != d && previous[j - 1] < previous[j]);
            int64_t x = down ? int64_t(previous[j]) : int64_t(previous[j - 1]) + 1;
            int64_t y = x - k;
            if (x < n && y >= 0 && y < m)
            {
                const uint64_t room = uint64_t(n - x < m - y ? n - x : m - y);
                const uint64_t snake = CommonPrefix(old + x, newData + y, room);
                const uint64_t cost = snake + 1;
                budget -= cost < budget ? cost : budget;
                x += int64_t(snake);
                y += int64_t(snake);
            }
            row[j] = uint32_t(x);
            if (x >= n && y >= m)
            {
                solutionD = d;
                solutionK = k;
                solved = true;
                break;
            }
        }
    }

    // Trace-back: the moves of rows 1 to d in forward order, -1 down (insert), +1 right (skip).
    signed char* moves = nullptr;
    if (solutionD > 0)
    {
        moves = static_cast<signed char*>(std::malloc(size_t(solutionD)));
        if (!moves)
            return DELTA_OUT_OF_MEMORY;
    }
    int64_t k = solutionK;
    for (uint64_t d = solutionD; d >= 1; --d)
    {
        const bool down = IsDownMove(table, d, k);
        moves[d - 1] = down ? -1 : 1;
        k += down ? 1 : -1;
    }
    if (k != 0)
    {
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "the trace-back ends at the start", false,
                         "Delta encoder trace-back is inconsistent");
        std::free(moves);
        return DELTA_EDIT_LIMIT;
    }

    // Emission.
    uint64_t position = 0; // in the new bytes
    bool ok = BufferPut(patch, kDeltaCommands) &&
              EmitCommand(patch, DELTA_COPY, table.At(0, 0), newData, newSize, position);
    unsigned pending = 0;
    uint64_t run = 0;
    k = 0;
    for (uint64_t d = 1; ok && d <= solutionD; ++d)
    {
        const bool down = moves[d - 1] < 0;
        k += moves[d - 1];
        const uint64_t x = table.At(d, k);
        const uint64_t snake = down ? x - table.At(d - 1, k + 1) : x - table.At(d - 1, k - 1) - 1;
        const unsigned kind = down ? DELTA_INSERT : DELTA_SKIP;
        if (kind == pending)
            ++run;
        else
        {
            if (pending)
                ok = ok && EmitCommand(patch, pending, run, newData, newSize, position);
            pending = kind;
            run = 1;
        }
        if (snake != 0)
        {
            ok = ok && EmitCommand(patch, pending, run, newData, newSize, position) &&
                 EmitCommand(patch, DELTA_COPY, snake, newData, newSize, position);
            pending = 0;
        }
    }
    // A trailing skip is dropped: the old bytes after the last copy are not needed.
    if (ok && pending == DELTA_INSERT)
        ok = EmitCommand(patch, pending, run, newData, newSize, position);
    std::free(moves);
    if (!ok)
        return DELTA_OUT_OF_MEMORY;
    if (position != newSize)
    {
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "position == newSize", false,
                         "Delta encoder did not cover the new bytes");
        return DELTA_EDIT_LIMIT;
    }
    return DELTA_OK;
}
// ---- The windowed search, for changes too many for the exact search ----------------------------
//
// Walks both strings along the current diagonal; at each mismatch a small Myers search from
// there (at most kResyncEdits edits) looks for the nearest point from which kResyncBytes bytes
// agree again, or from which one string is used up, and its shortest path is emitted. Where no
// such point is within reach (a larger block inserted, removed or rewritten), an anchor is looked
// up: the first place further on where the new bytes hold a kAnchorBytes-byte block of the old
// bytes (indexed at every multiple of kAnchorBytes, found with a rolling hash), nearest to the
// current diagonal; what lies between becomes one skip and one insert. So time is linear in the
// sizes, plus a bounded cost per mismatch, and scattered small edits cost a few bytes each.

constexpr int kResyncEdits = 64;
constexpr uint64_t kResyncBytes = 16;
constexpr uint64_t kAnchorBytes = 16;
constexpr uint64_t kWindowedWorkPerByte = 64; // bound on the search's steps per input byte
constexpr uint64_t kExactAlwaysBytes = 64 << 10; // inputs this small always get an exact search

// Writes copies, skips and inserts; the skips and inserts between two copies become one skip and
// one insert. Counts the single-byte edits, the dropped trailing skip included (the measure of
// the exact search, for which this count is an upper bound).
class Emitter
{
public:
    Emitter(DeltaBuffer& patch, const unsigned char* newData, uint64_t newSize)
        : m_patch(patch), m_new(newData), m_newSize(newSize)
    {
    }

    void Copy(uint64_t length)
    {
        if (length == 0)
            return;
        Flush();
        m_ok = m_ok && EmitCommand(m_patch, DELTA_COPY, length, m_new, m_newSize, m_position);
    }
    void Skip(uint64_t length)
    {
        m_skip += length;
        m_edits += length;
    }
    void Insert(uint64_t length)
    {
        m_insert += length;
        m_edits += length;
    }
    // The last insert is written; a trailing skip is dropped (the rest of the old bytes).
    bool Finish()
    {
        m_skip = 0;
        Flush();
        return m_ok;
    }
    bool Ok() const { return m_ok; }
    // Bytes the patch holds and will hold for what is pending.
    uint64_t Size() const { return m_patch.Size() + m_insert; }
    uint64_t Edits() const { return m_edits; }

private:
    void Flush()
    {
        m_ok = m_ok && EmitCommand(m_patch, DELTA_SKIP, m_skip, m_new, m_newSize, m_position) &&
               EmitCommand(m_patch, DELTA_INSERT, m_insert, m_new, m_newSize, m_position);
        m_skip = m_insert = 0;
    }

    DeltaBuffer& m_patch;
    const unsigned char* m_new;
    uint64_t m_newSize;
    uint64_t m_position = 0; // in the new bytes
    uint64_t m_skip = 0, m_insert = 0, m_edits = 0;
    bool m_ok = true;
};

// A shortest path of at most kResyncEdits edits from (x, y), where old[x] differs from new[y], to
// the first point (in the order of the search) from which kResyncBytes bytes agree or one string
// is used up. Its edits and the copies between them go to out and (x, y) moves to that point;
// false (nothing emitted) when no such point is within reach.
bool Resync(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize, uint64_t& x,
            uint64_t& y, Emitter& out, uint64_t& work)
{
    constexpr int kRows = kResyncEdits + 1;
    constexpr int32_t kOutside = std::numeric_limits<int32_t>::min() / 4;
    // Row d (diagonals -d, -d+2, ..., d) starts at d(d+1)/2; x relative to the start.
    int32_t table[kRows * (kRows + 1) / 2];
    const auto at = [&table](int d, int k) -> int32_t& { return table[d * (d + 1) / 2 + (k + d) / 2]; };
    const auto down = [&at](int d, int k) { return k == -d || (k != d && at(d - 1, k - 1) < at(d - 1, k + 1)); };
    const int64_t leftX = int64_t(oldSize - x), leftY = int64_t(newSize - y);
    at(0, 0) = 0;
    for (int d = 1; d <= kResyncEdits; ++d)
        for (int k = -d; k <= d; k += 2)
        {
            ++work;
            const int64_t rx = down(d, k) ? at(d - 1, k + 1) : int64_t(at(d - 1, k - 1)) + 1;
            const int64_t ry = rx - k;
            if (rx < 0 || ry < 0 || rx > leftX || ry > leftY)
            {
                at(d, k) = kOutside;
                continue;
            }
            const uint64_t room = std::min<uint64_t>({uint64_t(leftX - rx), uint64_t(leftY - ry), kResyncBytes});
            const uint64_t same = CommonPrefix(old + x + uint64_t(rx), newData + y + uint64_t(ry), room);
            work += same / 8;
            at(d, k) = int32_t(rx + int64_t(same));
            if (same < kResyncBytes && rx + int64_t(same) < leftX && ry + int64_t(same) < leftY)
                continue;
            // Found: the moves of rows 1 to d, then replayed forwards with the agreeing runs.
            bool moves[kResyncEdits];
            for (int r = d, kk = k; r >= 1; --r)
            {
                moves[r - 1] = down(r, kk);
                kk += moves[r - 1] ? 1 : -1;
            }
            int64_t cx = 0, cy = 0;
            for (int r = 1; r <= d; ++r)
            {
                if (moves[r - 1])
                {
                    out.Insert(1);
                    ++cy;
                }
                else
                {
                    out.Skip(1);
                    ++cx;
                }
                if (r == d)
                    break; // the agreeing run of the last row is left to the caller
                const int64_t run = at(r, int(cx - cy)) - cx;
                out.Copy(uint64_t(run));
                cx += run;
                cy += run;
            }
            x += uint64_t(cx);
            y += uint64_t(cy);
            return true;
        }
    return false;
}

// The rolling hash of kAnchorBytes bytes: sum of byte i x kAnchorPrime^(kAnchorBytes - 1 - i).
constexpr uint64_t kAnchorPrime = 0x100000001B3ull;
constexpr uint64_t PowerOf(uint64_t base, uint64_t exponent)
{
    uint64_t p = 1;
    for (uint64_t i = 0; i < exponent; ++i)
        p *= base;
    return p;
}

// The old bytes' kAnchorBytes-byte blocks at every multiple of kAnchorBytes, by rolling hash.
class AnchorIndex
{
public:
    ~AnchorIndex()
    {
        std::free(m_start);
        std::free(m_blocks);
    }

    // False when out of memory.
    bool Build(const unsigned char* old, uint64_t oldSize)
    {
        const uint64_t blocks = oldSize / kAnchorBytes;
        m_bits = 4;
        while ((uint64_t(1) << m_bits) < 2 * blocks)
            ++m_bits;
        const uint64_t buckets = uint64_t(1) << m_bits;
        m_start = static_cast<uint32_t*>(std::calloc(size_t(buckets + 1), sizeof(uint32_t)));
        m_blocks = static_cast<uint32_t*>(std::malloc(size_t(blocks ? blocks : 1) * sizeof(uint32_t)));
        uint32_t* bucketOf = static_cast<uint32_t*>(std::malloc(size_t(blocks ? blocks : 1) * sizeof(uint32_t)));
        if (!m_start || !m_blocks || !bucketOf)
        {
            std::free(bucketOf);
            return false;
        }
        // Blocks by bucket, in the order of their positions (a counting sort).
        for (uint64_t b = 0; b < blocks; ++b)
        {
            bucketOf[b] = Bucket(Hash(old + b * kAnchorBytes));
            ++m_start[bucketOf[b] + 1];
        }
        for (uint64_t i = 0; i < buckets; ++i)
            m_start[i + 1] += m_start[i];
        for (uint64_t b = 0; b < blocks; ++b)
            m_blocks[m_start[bucketOf[b]]++] = uint32_t(b);
        for (uint64_t i = buckets; i > 0; --i)
            m_start[i] = m_start[i - 1];
        m_start[0] = 0;
        std::free(bucketOf);
        return true;
    }

    // The first new position in [y, lastY] at which the new bytes hold an old block that starts
    // at or after x, the block nearest to the current diagonal there, moved back over the bytes
    // before it that agree too. False when there is none.
    bool Find(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize, uint64_t x,
              uint64_t y, uint64_t lastY, uint64_t& foundX, uint64_t& foundY, uint64_t& work) const
    {
        if (newSize - y < kAnchorBytes || oldSize < kAnchorBytes)
            return false;
        lastY = std::min(lastY, newSize - kAnchorBytes);
        uint64_t hash = Hash(newData + y);
        for (uint64_t at = y;; ++at)
        {
            ++work;
            const uint32_t bucket = Bucket(hash);
            const uint32_t* first = m_blocks + m_start[bucket];
            const uint32_t* last = m_blocks + m_start[bucket + 1];
            if (first != last)
            {
                const uint64_t target = x + (at - y);
                const uint32_t* near = std::lower_bound(first, last, uint32_t(std::min<uint64_t>(target / kAnchorBytes, UINT32_MAX)));
                uint64_t best = UINT64_MAX, bestDistance = UINT64_MAX;
                for (const uint32_t* c : {near, near - 1})
                {
                    if (c < first || c >= last)
                        continue;
                    const uint64_t position = uint64_t(*c) * kAnchorBytes;
                    ++work;
                    if (position < x || std::memcmp(old + position, newData + at, kAnchorBytes) != 0)
                        continue;
                    const uint64_t distance = position > target ? position - target : target - position;
                    if (distance < bestDistance)
                    {
                        best = position;
                        bestDistance = distance;
                    }
                }
                if (best != UINT64_MAX)
                {
                    uint64_t bx = best, by = at;
                    while (bx > x && by > y && old[bx - 1] == newData[by - 1])
                    {
                        --bx;
                        --by;
                    }
                    foundX = bx;
                    foundY = by;
                    return true;
                }
            }
            if (at >= lastY)
                return false;
            hash = (hash - newData[at] * kPowerLast) * kPrime + newData[at + kAnchorBytes];
        }
    }

private:
    static constexpr uint64_t kPrime = kAnchorPrime;
    static constexpr uint64_t kPowerLast = PowerOf(kAnchorPrime, kAnchorBytes - 1);

    static uint64_t Hash(const unsigned char* bytes)
    {
        uint64_t hash = 0;
        for (uint64_t i = 0; i < kAnchorBytes; ++i)
            hash = hash * kPrime + bytes[i];
        return hash;
    }
    uint32_t Bucket(uint64_t hash) const { return uint32_t((hash * 0x9E3779B97F4A7C15ull) >> (64 - m_bits)); }

    uint32_t* m_start = nullptr;  // bucket i holds m_blocks[m_start[i] .. m_start[i + 1])
    uint32_t* m_blocks = nullptr; // block numbers (position / kAnchorBytes)
    int m_bits = 4;
};

// A command patch of the windowed search and its edit count; DELTA_EDIT_LIMIT when the patch
// grows beyond the new bytes or the search beyond its bound of steps.
DeltaResult WindowedCommands(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize,
                             DeltaBuffer& patch, uint64_t& edits)
{
    if (!BufferPut(patch, kDeltaCommands))
        return DELTA_OUT_OF_MEMORY;
    Emitter out(patch, newData, newSize);
    AnchorIndex anchors;
    bool indexed = false;
    const uint64_t budget = kWindowedWorkPerByte * (oldSize + newSize) + (uint64_t(1) << 20);
    uint64_t work = 0, x = 0, y = 0;
    for (;;)
    {
        const uint64_t same = CommonPrefix(old + x, newData + y, std::min(oldSize - x, newSize - y));
        out.Copy(same);
        x += same;
        y += same;
        work += same / 8 + 1;
        if (y == newSize)
        {
            out.Skip(oldSize - x);
            break;
        }
        if (x == oldSize)
        {
            out.Insert(newSize - y);
            break;
        }
        if (!out.Ok())
            return DELTA_OUT_OF_MEMORY;
        if (out.Size() > newSize || work > budget)
            return DELTA_EDIT_LIMIT;
        if (Resync(old, oldSize, newData, newSize, x, y, out, work))
            continue;
        if (!indexed)
        {
            if (!anchors.Build(old, oldSize))
                return DELTA_OUT_OF_MEMORY;
            indexed = true;
            work += oldSize / kAnchorBytes;
        }
        // An anchor further than the patch can still grow is of no use.
        const uint64_t lastY = y + (newSize - out.Size());
        uint64_t ax = 0, ay = 0;
        if (!anchors.Find(old, oldSize, newData, newSize, x, y, lastY, ax, ay, work))
        {
            out.Insert(newSize - y);
            out.Skip(oldSize - x);
            break;
        }
        out.Skip(ax - x);
        out.Insert(ay - y);
        x = ax;
        y = ay;
    }
    if (!out.Finish())
        return DELTA_OUT_OF_MEMORY;
    edits = out.Edits();
    return DELTA_OK;
}

// The command patch: the shortest edit script where it takes at most kDeltaMaxEdits edits, else
// the windowed search's.
DeltaResult BuildCommands(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize,
                          DeltaBuffer& patch)
{
    if (oldSize > 0x7FFFFFFEu || newSize >= 0x7FFFFFFFu - oldSize)
        return DELTA_INPUT_TOO_LARGE;
    uint64_t edits = 0;
    const DeltaResult windowed = WindowedCommands(old, oldSize, newData, newSize, patch, edits);
    if (windowed == DELTA_OUT_OF_MEMORY)
        return windowed;
    const bool usable = windowed == DELTA_OK && patch.Size() <= newSize;
    // The windowed edit count bounds the shortest script's, so the exact search that follows it
    // cannot run past that count. Where the windowed patch is of no use, small inputs still get
    // an exact search, which is cheap for them.
    const uint64_t bound = usable ? edits : oldSize + newSize <= kExactAlwaysBytes ? kDeltaMaxEdits : 0;
    if (bound > 0 && bound <= kDeltaMaxEdits)
    {
        DeltaBuffer exact;
        if (!BufferInit(exact))
            return DELTA_OUT_OF_MEMORY;
        const DeltaResult result = ExactCommands(old, oldSize, newData, newSize, bound, exact);
        if (result == DELTA_OK && exact.Size() <= newSize)
        {
            std::swap(patch, exact);
            BufferFree(exact);
            return DELTA_OK;
        }
        BufferFree(exact);
        if (result == DELTA_OUT_OF_MEMORY && !usable)
            return result;
    }
    return usable ? DELTA_OK : DELTA_EDIT_LIMIT;
}

} // namespace

DeltaResult DeltaDiff(const void* oldData, uint64_t oldSize, const void* newData, uint64_t newSize, void** patch,
                      uint64_t* patchSize)
{
    const auto* old = static_cast<const unsigned char*>(oldData);
    const auto* fresh = static_cast<const unsigned char*>(newData);
    DeltaBuffer buffer;
    if (!BufferInit(buffer))
    {
        ReportFailure(patch, patchSize);
        return DELTA_OUT_OF_MEMORY;
    }

    bool literal = newSize == 0;
    if (!literal)
        literal = BuildCommands(old, oldSize, fresh, newSize, buffer) != DELTA_OK || buffer.Size() > newSize;
    if (!literal)
    {
        // Self-check: the patch must rebuild the new bytes from the old ones.
        DeltaBuffer check;
        if (!BufferInit(check))
        {
            BufferFree(buffer);
            ReportFailure(patch, patchSize);
            return DELTA_OUT_OF_MEMORY;
        }
        const DeltaResult applied = Apply(old, oldSize, buffer.start, buffer.Size(), check);
        const bool equal = applied == DELTA_OK && check.Size() == newSize &&
                           (newSize == 0 || std::memcmp(check.start, fresh, size_t(newSize)) == 0);
        BufferFree(check);
        if (applied == DELTA_OUT_OF_MEMORY)
        {
            BufferFree(buffer);
            ReportFailure(patch, patchSize);
            return DELTA_OUT_OF_MEMORY;
        }
        VXASSERT_AT_TEXT(SB_SOURCE_NAME, __LINE__, "the patch rebuilds the new bytes", equal,
                         "Delta encoder is faulty");
        literal = !equal;
    }

    if (literal)
    {
        if (buffer.Size() > 0)
        {
            BufferFree(buffer);
            if (!BufferInit(buffer))
            {
                ReportFailure(patch, patchSize);
                return DELTA_OUT_OF_MEMORY;
            }
        }
        if (!BufferPut(buffer, kDeltaLiteral) || !BufferAppend(buffer, fresh, newSize))
        {
            BufferFree(buffer);
            ReportFailure(patch, patchSize);
            return DELTA_OUT_OF_MEMORY;
        }
    }
    BufferRelease(buffer, patch, patchSize);
    return DELTA_OK;
}

DeltaResult DeltaPatch(const void* oldData, uint64_t oldSize, const void* patchData, uint64_t patchSize,
                       void** result, uint64_t* resultSize)
{
    DeltaBuffer buffer;
    if (!BufferInit(buffer))
    {
        ReportFailure(result, resultSize);
        return DELTA_OUT_OF_MEMORY;
    }
    const DeltaResult applied = Apply(static_cast<const unsigned char*>(oldData), oldSize,
                                      static_cast<const unsigned char*>(patchData), patchSize, buffer);
    if (applied != DELTA_OK)
    {
        BufferFree(buffer);
        ReportFailure(result, resultSize);
        return applied;
    }
    BufferRelease(buffer, result, resultSize);
    return DELTA_OK;
}
