// Limits on the buffers whose size an image file's header states. A header can claim any size;
// the readers allocate for it only when the file's stored bytes can decode to that much. Every
// codec expands its input by at most a known ratio (deflate: 1032 to 1, a 258-byte match coded
// in two bits), so a header that claims more than its stored bytes can give describes a damaged
// or hostile file, which is refused before anything is allocated. Small images are always
// accepted, so a codec whose bound is loose, or a file whose data are nearly all padding, still
// opens when its planes are small.
#pragma once

#include <cstdint>

namespace DecodeLimits
{
// Decoded sizes up to this are accepted whatever the stored bytes.
constexpr uint64_t kAlwaysAccepted = uint64_t(4) << 20;

// The largest expansion of the codecs the readers meet.
constexpr uint64_t kNone = 1;
constexpr uint64_t kPackBits = 64;  // a 2-byte run expands to at most 128 bytes
constexpr uint64_t kDeflate = 1032; // zlib streams: PNG, TIFF Deflate
constexpr uint64_t kLZW = 4096;     // codes of at least 9 bits for strings of at most 4096 bytes
constexpr uint64_t kJPEG = 2048;    // at least one bit per 8x8 block and component
// Codecs without a sharper bound here (ZSTD, LZMA, CCITT, JBIG, WebP, ...).
constexpr uint64_t kOther = 65536;

// True when decoded bytes can come from stored bytes of a codec that expands at most ratio times.
constexpr bool Fits(uint64_t decoded, uint64_t stored, uint64_t ratio)
{
    if (decoded <= kAlwaysAccepted)
        return true;
    return ratio != 0 && (decoded - kAlwaysAccepted - 1) / ratio < stored;
}
} // namespace DecodeLimits
