// LZ4 compression of large blocks on several threads, into one LZ4 block, and the decoding of
// such blocks on several threads, whole or in part.
//
// A block record holds its voxels as a single LZ4 block (the block format, no frame). LZ4
// compresses a block on one thread, so a block of tens of MiB takes long enough to hold up a
// conversion whose last blocks (the coarse levels) wait for it. Here a block is cut into pieces
// of kPieceBytes (the last piece takes the remainder) that are compressed independently, on the
// calling thread and on pool workers that are free, and their streams are joined into one valid
// LZ4 block: the literal-only sequence that ends each piece's stream is merged into the first
// sequence of the next piece. Matches never reach across pieces (each piece is compressed on its
// own), so every match offset stays valid in the joined block. Any LZ4 block decoder reads the
// result; it decodes to the same bytes as a block compressed whole, and is at most a few bytes
// per piece longer (a piece starts without the history of the one before it).
//
// The cutting depends only on the size, so equal input gives equal output whichever threads run.
//
// Decoding. Because no match of such a block reaches across a piece boundary, the block can be
// decoded piece by piece on several threads: one pass over the sequences (their lengths only,
// nothing is copied) finds, for each boundary, the sequence whose output reaches across it,
// and each range between two of these starts decodes on its own. A block from another writer
// (one compressed whole, whose matches reach back across boundaries) is found out by the range
// decoder, which refuses a match reaching before its range; such a block is decoded in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TaskManager;

namespace ProjectIO
{
// Blocks up to twice this size are compressed whole, in one call.
constexpr size_t kPieceBytes = size_t(2) << 20;
// Blocks compressed in pieces that a project compresses at once: their pieces already keep the
// pool busy, and each holds a record buffer of its size.
constexpr int kPieceBlocksAtOnce = 2;

inline bool CompressedInPieces(size_t size)
{
    return size >= 2 * kPieceBytes;
}

// The room CompressBlock needs at out for size bytes (at least LZ4_compressBound(size)); 0 when
// size is beyond what LZ4 compresses.
size_t CompressBlockBound(size_t size);

// Compresses size bytes at source into one LZ4 block at out (capacity bytes, at least
// CompressBlockBound(size)) and returns its length; 0 when it cannot. Pieces are also compressed
// by tasks queued on helpers (when given); the call returns only when no task works on them any
// more, and never waits for a task that has not started, so a worker of helpers may call it.
size_t CompressBlock(const uint8_t* source, size_t size, uint8_t* out, size_t capacity, TaskManager* helpers);

// A place where decoding of an LZ4 block can start: the token of a sequence at byte `in` of the
// stream, whose output begins at byte `out` of the decoded block.
struct DecodeStart
{
    size_t in = 0;
    size_t out = 0;
};

// The starts of the block's ranges: {0, 0}, then, for each piece boundary of a block of rawSize
// bytes (as CompressBlock cuts it), the sequence whose output covers the boundary (a sequence
// holding several boundaries counts once). A block below two pieces has the one range. False
// when the stream's lengths are malformed: a length running past the stream's end, or an
// output other than exactly rawSize bytes.
// Reading the lengths of every sequence costs about as much as decoding them (each length is
// where the next one is), so with helpers the stream is cut into chunks read at once, each from
// an arbitrary byte: a pass that starts inside a sequence reads made-up lengths until it lands on
// a token, and from there the stream's own. Where each pass meets the stream's sequences is found
// from where the pass before it ended; a pass that never meets them within its first 64 KiB is
// replaced by reading that chunk's sequences one after another (a stream whose sequences are that
// long has few of them). Chunks are at least chunkBytes long (smaller ones only for tests). The
// result does not depend on the helpers.
constexpr size_t kDecodeChunkBytes = size_t(1) << 20;
bool FindDecodeStarts(const uint8_t* stream, size_t size, size_t rawSize, std::vector<DecodeStart>& starts,
                      TaskManager* helpers = nullptr, size_t chunkBytes = kDecodeChunkBytes);

// The bytes of decoded range i: [starts[i].out, starts[i + 1].out), the last one to rawSize.
inline size_t RangeEnd(const std::vector<DecodeStart>& starts, size_t i, size_t rawSize)
{
    return i + 1 < starts.size() ? starts[i + 1].out : rawSize;
}

// Decodes range i of the block into out (room for its bytes). False when the stream is
// malformed there or when a match of the range reaches before the range's first byte (it
// depends on the range before it).
bool DecodeRange(const uint8_t* stream, size_t size, const std::vector<DecodeStart>& starts, size_t i,
                 size_t rawSize, uint8_t* out);

// Decodes the whole block (size bytes of LZ4 stream) into exactly rawSize bytes at out: the
// ranges of starts (from FindDecodeStarts) on the calling thread and on free workers of helpers
// (see RunOnFreeWorkers); with one range, or when the ranges do not decode on their own, in one
// call, and starts then becomes that one range. False, with out's content undefined, when the
// stream does not decode to exactly rawSize bytes.
bool DecodeBlock(const uint8_t* stream, size_t size, std::vector<DecodeStart>& starts, uint8_t* out, size_t rawSize,
                 TaskManager* helpers);
} // namespace ProjectIO
