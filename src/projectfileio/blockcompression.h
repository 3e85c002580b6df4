// LZ4 compression of large blocks on several threads, into one LZ4 block.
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
#pragma once

#include <cstddef>
#include <cstdint>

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
} // namespace ProjectIO
