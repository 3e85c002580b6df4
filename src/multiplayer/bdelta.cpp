#include "multiplayer/bdelta.h"

#include <cstdlib>
#include <cstring>

#include "sbframework/sbassert.h"

namespace
{
constexpr const char* kSource = "multiplayer/bdelta";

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

DeltaResult BuildCommands(const unsigned char* old, uint64_t oldSize, const unsigned char* newData, uint64_t newSize,
                          DeltaBuffer& patch)
{
    if (oldSize > 0x7FFFFFFEu || newSize >= 0x7FFFFFFFu - oldSize)
        return DELTA_INPUT_TOO_LARGE;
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
        if (d > kDeltaMaxEdits || budget == 0)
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
        VXASSERT_AT_TEXT(kSource, __LINE__, "the trace-back ends at the start", false, "Delta encoder trace-back is inconsistent");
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
        VXASSERT_AT_TEXT(kSource, __LINE__, "position == newSize", false, "Delta encoder did not cover the new bytes");
        return DELTA_EDIT_LIMIT;
    }
    return DELTA_OK;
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
        VXASSERT_AT_TEXT(kSource, __LINE__, "the patch rebuilds the new bytes", equal, "Delta encoder is faulty");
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
