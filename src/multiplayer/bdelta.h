// Binary delta of two byte strings: DeltaDiff turns old and new bytes into a patch, DeltaPatch
// turns the old bytes and a patch back into the new bytes. The multi-user server sends each
// client the world state as patches against the version that client acknowledged; the client
// rebuilds the current version from its copy of the old one.
//
// Patch format (a wire format; the first byte gives the form):
//   0x0A literal: the new bytes follow verbatim (0x0A alone stands for an empty result).
//   0x0B command: commands up to the end of the patch. Each is one header byte, 0 to 4 length
//        bytes, and for an insert the inserted bytes:
//          header bits 0-1: DeltaCommandKind (1 copy, 2 skip, 3 insert; 0 is invalid)
//          header bits 2-7: n, the number of length bytes, 0 to 4 (so a valid header is < 20)
//          length: n bytes, most significant first; 1 when n is 0
//        A copy appends old[position .. position + length) and advances the position in the old
//        bytes, a skip advances it, an insert appends its bytes. Old bytes after the last copy or
//        skip are dropped. The writer uses the fewest length bytes and never writes a length 0.
//
// DeltaDiff first runs a windowed search, linear in the sizes: it follows the current diagonal,
// and at each mismatch finds the nearest point where both agree again with a small bounded
// Myers search, or, for larger changes, the next block of the old bytes that the new bytes hold
// further on (by rolling hash). Where that script takes at most kDeltaMaxEdits single-byte edits,
// the shortest edit script is made instead (Myers' O(ND) greedy forward pass with a stored table,
// bounded by that count, then a trace-back), its adjacent edits merged into runs and unchanged
// stretches into copies; so small changes give the shortest script and many scattered changes a
// patch of a few bytes per change. Each patch is checked by applying it. A command patch longer
// than the new bytes is replaced by the literal form, so a patch never exceeds newSize + 1 bytes;
// the exact search also gives way to the literal form once its byte comparisons pass
// kDeltaMaxCompareBytes (it then needs at most (kDeltaMaxEdits + 1)(kDeltaMaxEdits + 2) / 2 table
// entries of 4 bytes).
//
// Buffers come from malloc/realloc and every returned one carries a zero byte after its last
// counted byte; the caller releases it with free. Both functions are reentrant.
#pragma once

#include <cstdint>

// Integer result of DeltaDiff and DeltaPatch.
enum DeltaResult : int
{
    DELTA_OK = 0,
    DELTA_OUT_OF_MEMORY = 1,
    DELTA_PATCH_INVALID = 2,   // empty, unknown form, bad header byte, cut-off length or insert data
    DELTA_PATCH_MISMATCH = 3,  // a copy or skip runs past the end of the old bytes
    DELTA_EDIT_LIMIT = -10,    // internal: never leaves DeltaDiff
    DELTA_INPUT_TOO_LARGE = -11, // internal: never leaves DeltaDiff
};

// The kind of a command, bits 0-1 of its header byte.
enum DeltaCommandKind : unsigned
{
    DELTA_COPY = 1,
    DELTA_SKIP = 2,
    DELTA_INSERT = 3,
};

constexpr unsigned char kDeltaLiteral = 0x0A;
constexpr unsigned char kDeltaCommands = 0x0B;

// The bounds of the search (see above).
constexpr uint64_t kDeltaMaxEdits = 2048;
constexpr uint64_t kDeltaMaxCompareBytes = uint64_t(128) << 20;

// Makes the patch of newData against oldData. On success *patch (when patch is not null) receives
// the patch and *patchSize (when not null) its size; without patch the patch is freed at once and
// only its size reported. On failure (only DELTA_OUT_OF_MEMORY) the out values are null and 0.
DeltaResult DeltaDiff(const void* oldData, uint64_t oldSize, const void* newData, uint64_t newSize, void** patch,
                      uint64_t* patchSize);

// Rebuilds the new bytes from oldData and a patch, with the conventions of DeltaDiff. A damaged
// patch gives DELTA_PATCH_INVALID, one that does not fit the old bytes DELTA_PATCH_MISMATCH;
// nothing is read or written outside the given buffers.
DeltaResult DeltaPatch(const void* oldData, uint64_t oldSize, const void* patchData, uint64_t patchSize,
                       void** result, uint64_t* resultSize);
