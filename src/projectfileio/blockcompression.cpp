#include "projectfileio/blockcompression.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <lz4.h>

#include "taskmanager/taskmanager.h"

namespace ProjectIO
{
namespace
{
// The LZ4 block format, as far as joining needs it: a stream is a run of sequences, each a
// token (literal length in the high nibble, match length in the low one), more literal-length
// bytes when the nibble is 15 (each adds its value; a byte below 255 ends them), the literals,
// then - except in the last sequence, which ends the stream - a 2-byte match offset and more
// match-length bytes when its nibble is 15.

// Where a sequence's token and literals lie, and how many literals it has.
struct LiteralRun
{
    size_t token = 0;
    size_t literals = 0;
    size_t length = 0;
};

// The literal run of the sequence whose token is at position p of the stream s[0, end).
bool ReadLiteralRun(const uint8_t* s, size_t end, size_t p, LiteralRun& run)
{
    if (p >= end)
        return false;
    size_t length = s[p] >> 4;
    size_t q = p + 1;
    if (length == 15)
    {
        uint8_t more = 0;
        do
        {
            if (q >= end)
                return false;
            more = s[q++];
            length += more;
        } while (more == 255);
    }
    run = LiteralRun{p, q, length};
    return length <= end - q;
}

// The literal run of the last sequence of the stream s[0, end).
bool FindLastSequence(const uint8_t* s, size_t end, LiteralRun& last)
{
    size_t p = 0;
    for (;;)
    {
        LiteralRun run;
        if (!ReadLiteralRun(s, end, p, run))
            return false;
        size_t q = run.literals + run.length;
        if (q == end)
        {
            last = run;
            return true;
        }
        if (end - q < 2)
            return false;
        q += 2;
        if ((s[p] & 15) == 15)
        {
            uint8_t more = 0;
            do
            {
                if (q >= end)
                    return false;
                more = s[q++];
            } while (more == 255);
        }
        p = q;
    }
}

size_t LiteralHeaderSize(size_t length)
{
    return length < 15 ? 1 : 2 + (length - 15) / 255;
}

// Writes a token with the literal length and the match nibble, and its literal-length bytes.
void PutLiteralHeader(uint8_t* d, size_t length, uint8_t matchNibble)
{
    *d++ = uint8_t((std::min<size_t>(length, 15) << 4) | matchNibble);
    if (length < 15)
        return;
    size_t rest = length - 15;
    for (; rest >= 255; rest -= 255)
        *d++ = 255;
    *d = uint8_t(rest);
}

// Joins the pieces' streams, each at offsets[i] of out with sizes[i] bytes and its last sequence
// at lasts[i], into one stream at the start of out; returns its length, 0 when a stream is
// malformed. Every piece moves towards the start only: the joined stream before piece i is never
// longer than the streams before it.
size_t JoinPieces(uint8_t* out, const std::vector<size_t>& offsets, const std::vector<size_t>& sizes,
                  const std::vector<LiteralRun>& lasts)
{
    size_t end = sizes[0];
    LiteralRun carry = lasts[0];
    for (size_t i = 1; i < offsets.size(); ++i)
    {
        const uint8_t* piece = out + offsets[i];
        const size_t size = sizes[i];
        const LiteralRun& last = lasts[i];
        LiteralRun first;
        if (!ReadLiteralRun(piece, size, 0, first))
            return 0;
        const uint8_t matchNibble = piece[0] & 15;
        // The sequence that ended the stream so far takes the piece's first literals and match.
        const size_t literals = carry.length + first.length;
        const size_t literalsAt = carry.token + LiteralHeaderSize(literals);
        std::memmove(out + literalsAt, out + carry.literals, carry.length);
        PutLiteralHeader(out + carry.token, literals, matchNibble);
        const size_t restAt = literalsAt + carry.length;
        std::memmove(out + restAt, piece + first.literals, size - first.literals);
        end = restAt + (size - first.literals);
        if (last.token == 0)
            carry = LiteralRun{carry.token, literalsAt, literals};
        else
            carry = LiteralRun{restAt + (last.token - first.literals), restAt + (last.literals - first.literals),
                               last.length};
    }
    return end;
}

// The pieces of a block: all kPieceBytes long but the last, which takes the remainder.
std::vector<size_t> PieceSizes(size_t size)
{
    const size_t count = std::max<size_t>(size / kPieceBytes, 1);
    std::vector<size_t> sizes(count, kPieceBytes);
    sizes.back() = size - kPieceBytes * (count - 1);
    return sizes;
}

// The pieces of one block and the compression of each, shared with the helper tasks. A thread
// counts itself busy before it takes a piece, so the caller, once every piece is taken, waits
// only for the threads that still work on one.
struct Job
{
    const uint8_t* source = nullptr;
    uint8_t* out = nullptr;
    std::vector<size_t> sourceOffsets, pieceSizes, outOffsets, outSizes;
    std::vector<LiteralRun> lasts; // the last sequence of each piece's stream
    std::atomic<size_t> next{0};
    std::atomic<int> busy{0};
    std::mutex mutex;
    std::condition_variable idle;

    void Work()
    {
        for (;;)
        {
            busy.fetch_add(1, std::memory_order_seq_cst);
            const size_t i = next.fetch_add(1, std::memory_order_seq_cst);
            if (i < pieceSizes.size())
            {
                const int bound = LZ4_compressBound(int(pieceSizes[i]));
                int written = LZ4_compress_default(reinterpret_cast<const char*>(source + sourceOffsets[i]),
                                                         reinterpret_cast<char*>(out + outOffsets[i]),
                                                         int(pieceSizes[i]), bound);
                // The thread that made a stream finds its last sequence, for the join.
                if (written <= 0 || !FindLastSequence(out + outOffsets[i], size_t(written), lasts[i]))
                    written = 0;
                outSizes[i] = size_t(std::max(written, 0));
            }
            if (busy.fetch_sub(1, std::memory_order_seq_cst) == 1)
            {
                std::lock_guard<std::mutex> lock(mutex);
                idle.notify_all();
            }
            if (i >= pieceSizes.size())
                return;
        }
    }
};
} // namespace

size_t CompressBlockBound(size_t size)
{
    if (size > size_t(LZ4_MAX_INPUT_SIZE))
        return 0;
    size_t bound = 0;
    for (size_t piece : PieceSizes(size))
        bound += size_t(LZ4_compressBound(int(piece)));
    return std::max(bound, size_t(LZ4_compressBound(int(size))));
}

size_t CompressBlock(const uint8_t* source, size_t size, uint8_t* out, size_t capacity, TaskManager* helpers)
{
    const size_t bound = CompressBlockBound(size);
    if (bound == 0 || capacity < bound)
        return 0;
    const std::vector<size_t> pieces = PieceSizes(size);
    if (!CompressedInPieces(size))
    {
        const int written = LZ4_compress_default(reinterpret_cast<const char*>(source), reinterpret_cast<char*>(out),
                                                 int(size), int(std::min<size_t>(capacity, size_t(INT32_MAX))));
        return size_t(std::max(written, 0));
    }

    auto job = std::make_shared<Job>();
    job->source = source;
    job->out = out;
    job->pieceSizes = pieces;
    size_t from = 0, to = 0;
    for (size_t piece : pieces)
    {
        job->sourceOffsets.push_back(from);
        job->outOffsets.push_back(to);
        from += piece;
        to += size_t(LZ4_compressBound(int(piece)));
    }
    job->outSizes.assign(pieces.size(), 0);
    job->lasts.resize(pieces.size());
    if (helpers)
    {
        const size_t count = std::min<size_t>(pieces.size() - 1, std::max(1u, std::thread::hardware_concurrency()));
        for (size_t i = 0; i < count; ++i)
            helpers->AddTask(new Task([job] { job->Work(); }));
    }
    job->Work();
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        job->idle.wait(lock, [&] { return job->busy.load(std::memory_order_seq_cst) == 0; });
    }
    for (size_t written : job->outSizes)
        if (written == 0)
            return 0;
    return JoinPieces(out, job->outOffsets, job->outSizes, job->lasts);
}
} // namespace ProjectIO
