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

// Reads the sequence whose token is at p of the stream s[0, size): p moves past it, produced
// receives the bytes it decodes to, last whether it ends the stream (literals only). False when
// a length runs past the end of the stream.
inline bool StepSequence(const uint8_t* s, size_t size, size_t& p, size_t& produced, bool& last)
{
    LiteralRun run;
    if (!ReadLiteralRun(s, size, p, run))
        return false;
    p = run.literals + run.length;
    produced = run.length;
    last = p == size;
    if (last)
        return true;
    // A match follows: its offset, then the extra bytes of its length.
    if (size - p < 2)
        return false;
    p += 2;
    size_t match = (s[run.token] & 15u) + 4;
    if ((s[run.token] & 15u) == 15)
    {
        uint8_t more = 0;
        do
        {
            if (p >= size)
                return false;
            more = s[p++];
            match += more;
        } while (more == 255);
    }
    produced += match;
    return true;
}

// The literal run of the last sequence of the stream s[0, end).
bool FindLastSequence(const uint8_t* s, size_t end, LiteralRun& last)
{
    size_t p = 0, produced = 0;
    for (;;)
    {
        const size_t token = p;
        bool ends = false;
        if (!StepSequence(s, end, p, produced, ends))
            return false;
        if (ends)
            return ReadLiteralRun(s, end, token, last);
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

    std::vector<size_t> sourceOffsets, outOffsets;
    size_t from = 0, to = 0;
    for (size_t piece : pieces)
    {
        sourceOffsets.push_back(from);
        outOffsets.push_back(to);
        from += piece;
        to += size_t(LZ4_compressBound(int(piece)));
    }
    std::vector<size_t> outSizes(pieces.size(), 0);
    std::vector<LiteralRun> lasts(pieces.size()); // the last sequence of each piece's stream
    RunOnFreeWorkers(helpers, pieces.size(),
                     [&](size_t i)
                     {
                         const int bound = LZ4_compressBound(int(pieces[i]));
                         int written = LZ4_compress_default(reinterpret_cast<const char*>(source + sourceOffsets[i]),
                                                            reinterpret_cast<char*>(out + outOffsets[i]),
                                                            int(pieces[i]), bound);
                         // The thread that made a stream finds its last sequence, for the join.
                         if (written <= 0 || !FindLastSequence(out + outOffsets[i], size_t(written), lasts[i]))
                             written = 0;
                         outSizes[i] = size_t(std::max(written, 0));
                     });
    for (size_t written : outSizes)
        if (written == 0)
            return 0;
    return JoinPieces(out, outOffsets, outSizes, lasts);
}

namespace
{
// Output bytes between two recorded sequence starts of a pass.
constexpr size_t kCheckpointBytes = size_t(16) << 10;
// Stream bytes, from the start of a chunk, whose sequence starts a pass over the chunk records
// for meeting the pass of the chunk before.
constexpr size_t kMeetWindow = size_t(64) << 10;
// A sequence start and the output before it (from the start of its pass).
struct SequenceAt
{
    size_t in = 0;
    size_t out = 0;
};

// The pass over chunk [from, to) of a stream. Every pass but the first starts at a byte that
// may lie anywhere inside a sequence: until it meets the sequences of the stream (which it does
// once it lands on a token: from there it reads the stream's own sequences), what it reads is
// made up. The passes run at once; which of them read the stream's own sequences, and from
// where, is found afterwards from where the pass before each one ended.
struct ChunkPass
{
    std::vector<SequenceAt> window;      // the sequences starting within kMeetWindow of from
    std::vector<SequenceAt> checkpoints; // a sequence start every kCheckpointBytes of output
    SequenceAt end;                      // the first sequence start at or past `to` (or the stream's end)
    bool ok = false;                     // no length ran past the stream before `end`
    bool last = false;                   // `end` is the stream's end, after its last sequence

    void Run(const uint8_t* s, size_t size, size_t from, size_t to)
    {
        size_t p = from, out = 0, nextCheckpoint = 0;
        for (;;)
        {
            if (p >= to || last)
            {
                end = SequenceAt{p, out};
                ok = true;
                return;
            }
            if (p - from < kMeetWindow)
                window.push_back(SequenceAt{p, out});
            if (out >= nextCheckpoint)
            {
                checkpoints.push_back(SequenceAt{p, out});
                nextCheckpoint = out + kCheckpointBytes;
            }
            size_t produced = 0;
            if (!StepSequence(s, size, p, produced, last))
                return;
            out += produced;
        }
    }
};

} // namespace

bool FindDecodeStarts(const uint8_t* s, size_t size, size_t rawSize, std::vector<DecodeStart>& starts,
                      TaskManager* helpers, size_t chunkBytes)
{
    starts.assign(1, DecodeStart{});
    // The chunks passed over at once (one without helpers).
    const size_t workers = helpers ? std::max<size_t>(helpers->GetThreadIds().size(), 1) + 1 : 1;
    const size_t chunks = std::clamp<size_t>(size / std::max<size_t>(chunkBytes, 1), 1, std::min<size_t>(workers, 16));
    std::vector<ChunkPass> passes(chunks);
    RunOnFreeWorkers(helpers, chunks,
                     [&](size_t i) { passes[i].Run(s, size, size * i / chunks, size * (i + 1) / chunks); });

    // The stream's own sequences, chunk by chunk: a pass is taken over from the first sequence
    // at which it meets them; until then (and for a pass that never meets them) they are read
    // here, one after another.
    std::vector<SequenceAt> checkpoints; // output from the start of the block
    SequenceAt at;                       // the first sequence start in chunk i
    bool last = false;
    for (size_t i = 0; i < chunks && !last; ++i)
    {
        const ChunkPass& pass = passes[i];
        const size_t to = size * (i + 1) / chunks;
        size_t nextCheckpoint = checkpoints.empty() ? 0 : checkpoints.back().out + kCheckpointBytes;
        auto window = pass.window.begin();
        while (at.in < to && !last)
        {
            // The pass started a sequence here: from here on it read the stream's own.
            while (window != pass.window.end() && window->in < at.in)
                ++window;
            if (window != pass.window.end() && window->in == at.in)
            {
                if (!pass.ok)
                    return false;
                const size_t shift = at.out - window->out;
                for (const SequenceAt& c : pass.checkpoints)
                    if (c.in >= at.in)
                        checkpoints.push_back(SequenceAt{c.in, c.out + shift});
                at = SequenceAt{pass.end.in, pass.end.out + shift};
                last = pass.last;
                break;
            }
            if (at.out >= nextCheckpoint)
            {
                checkpoints.push_back(at);
                nextCheckpoint = at.out + kCheckpointBytes;
            }
            size_t produced = 0;
            if (!StepSequence(s, size, at.in, produced, last))
                return false;
            at.out += produced;
        }
    }
    if (!last || at.in != size || at.out != rawSize)
        return false;

    // The ranges: for each piece boundary, the sequence whose output covers it, found from the
    // nearest recorded start before it.
    const size_t pieces = CompressedInPieces(rawSize) ? rawSize / kPieceBytes : 1;
    size_t c = 0;
    for (size_t k = 1; k < pieces; ++k)
    {
        const size_t boundary = k * kPieceBytes;
        while (c + 1 < checkpoints.size() && checkpoints[c + 1].out <= boundary)
            ++c;
        SequenceAt seq = checkpoints[c];
        for (;;)
        {
            size_t p = seq.in, produced = 0;
            bool end = false;
            if (!StepSequence(s, size, p, produced, end))
                return false;
            if (boundary < seq.out + produced)
                break;
            seq = SequenceAt{p, seq.out + produced};
        }
        if (seq.out != 0 && seq.in != starts.back().in)
            starts.push_back(DecodeStart{seq.in, seq.out});
    }
    return true;
}

bool DecodeRange(const uint8_t* stream, size_t size, const std::vector<DecodeStart>& starts, size_t i,
                 size_t rawSize, uint8_t* out)
{
    if (i >= starts.size() || starts[i].in >= size || starts[i].out >= rawSize)
        return false;
    const size_t begin = starts[i].out, end = RangeEnd(starts, i, rawSize);
    if (end <= begin || end - begin > size_t(LZ4_MAX_INPUT_SIZE) || size - starts[i].in > size_t(INT32_MAX))
        return false;
    const char* from = reinterpret_cast<const char*>(stream + starts[i].in);
    const int input = int(size - starts[i].in), length = int(end - begin);
    // Without a dictionary LZ4 refuses a match that reaches before the start of its output, so
    // a range that depends on the one before it fails here. The last range ends with the
    // stream, whose end is checked as a whole block's is; the others stop at their end.
    const int decoded = i + 1 == starts.size()
                            ? LZ4_decompress_safe(from, reinterpret_cast<char*>(out), input, length)
                            : LZ4_decompress_safe_partial(from, reinterpret_cast<char*>(out), input, length, length);
    return decoded == length;
}

bool DecodeBlock(const uint8_t* stream, size_t size, std::vector<DecodeStart>& starts, uint8_t* out, size_t rawSize,
                 TaskManager* helpers)
{
    if (size > size_t(INT32_MAX) || rawSize > size_t(LZ4_MAX_INPUT_SIZE))
        return false;
    if (starts.size() > 1)
    {
        std::atomic<bool> failed{false};
        RunOnFreeWorkers(helpers, starts.size(),
                         [&](size_t i)
                         {
                             if (!failed.load(std::memory_order_relaxed) &&
                                 !DecodeRange(stream, size, starts, i, rawSize, out + starts[i].out))
                                 failed.store(true, std::memory_order_relaxed);
                         });
        if (!failed.load())
            return true;
    }
    // One range, or ranges that depend on each other (another writer's block, or a stream
    // damaged past its lengths): in one call, which tells the two apart.
    starts.assign(1, DecodeStart{});
    return LZ4_decompress_safe(reinterpret_cast<const char*>(stream), reinterpret_cast<char*>(out), int(size),
                               int(rawSize)) == int(rawSize);
}
} // namespace ProjectIO
