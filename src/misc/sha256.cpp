/*
 * Computes SHA-256 over a string, a memory range or the start of a file and returns it as hex
 * text. The sha256 functions drive one SHA256 context in a fixed order: init, update for each
 * piece, then final once. Both update and final hand whole blocks to transform, which picks the
 * processor's SHA instructions or the portable loop on each call. Both routes keep the running
 * hash in m_h in the same order, so they can alternate within one digest. After final a context
 * needs init before it can hash again.
 */
#include "misc/sha256.h"

#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace
{
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, because a shift by 32 is undefined; the callers pass constants from 2 to
// 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBE32(const unsigned char* p)
{
    // Each byte is widened to unsigned before the shift: as a promoted signed int, a byte of 0x80
    // or more would not fit when shifted by 24.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(uint32_t v, unsigned char* p)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

#if defined(__x86_64__)
// The compression function with the processor's SHA extensions (SHA-NI: two rounds per
// instruction and the message schedule in hardware), about ten times the speed of the plain
// function. The hash words are kept as ABEF and CDGH, the order the round instruction takes.
__attribute__((target("sha,sse4.1"))) void TransformWithShaExtensions(uint32_t* h, const unsigned char* message,
                                                                      uint64_t blockCount)
{
    // Big-endian message words to the processor's order.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    // The lane letters here and in the next three lines run from the highest lane to the lowest;
    // those at the final stores run in memory order.
    dcba = _mm_shuffle_epi32(dcba, 0xB1);                  // C D A B
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);                  // E F G H
    __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);         // A B E F
    __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xF0);      // C D G H
    for (uint64_t b = 0; b < blockCount; ++b, message += 64)
    {
        // Kept because each block's result is added to the hash it started from.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        // w[g]: message words 4g .. 4g + 3; the last four groups are kept.
        __m128i w[4];
        // Each pass does four rounds. w is a ring: before it is overwritten, w[g % 4] still holds
        // group g - 4, the words W[t-16].
        for (int g = 0; g < 16; ++g)
        {
            __m128i words;
            if (g < 4)
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(message + 16 * g)), byteSwap);
            else
            {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                __m128i sum = _mm_sha256msg1_epu32(w[g % 4], w[(g - 3) % 4]);
                // The shift across two groups picks W[t-7] for four words at once: for g = 4
                // (words 16 to 19) it yields words 9 to 12.
                sum = _mm_add_epi32(sum, _mm_alignr_epi8(w[(g - 1) % 4], w[(g - 2) % 4], 4));
                // This step adds s1(W[t-2]). The upper two words depend on the lower two just
                // made, which the instruction resolves itself.
                words = _mm_sha256msg2_epu32(sum, w[(g - 1) % 4]);
            }
            w[g % 4] = words;
            __m128i rounds =
                _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed,
            // and it lands in the variable cdgh. The second call swaps the roles back, so both
            // names are right again after four rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
            // The round instruction reads only the low two lanes, so the upper two sums are moved
            // down for the second call.
            rounds = _mm_shuffle_epi32(rounds, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));     // A B C D
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8)); // E F G H
}

// Asked of the processor itself (CPUID leaf 7 EBX bit 29: SHA; leaf 1 ECX bit 19: SSE4.1):
// clang 14, which builds the fuzz harnesses, knows no "sha" for __builtin_cpu_supports.
bool HasShaExtensions()
{
    // A function-local static: the processor is asked once, on the first call, and later calls
    // reuse the answer.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
    }();
    return has;
}
#endif

// One switch for the whole process, atomic because threads may hash while another changes it. It
// is read at each transform call.
std::atomic<bool> g_extensionsAllowed{true};

std::string ToHex(const unsigned char* digest)
{
    // Two digits per byte and one terminating zero, 65 in all. Each snprintf writes its own zero,
    // which the next pair overwrites.
    char text[2 * SHA256::DIGEST_SIZE + 1];
    for (unsigned int i = 0; i < SHA256::DIGEST_SIZE; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 2 * SHA256::DIGEST_SIZE);
}
} // namespace

void SHA256::SetProcessorExtensions(bool allowed)
{
    g_extensionsAllowed = allowed;
}

bool SHA256::UsesProcessorExtensions()
{
#if defined(__x86_64__)
    return g_extensionsAllowed && HasShaExtensions();
#else
    return false;
#endif
}

// Must run before the first update: a new context holds zeros in m_h, not the starting hash.
// m_block needs no clearing, since only its first m_length bytes count as data.
void SHA256::init()
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(m_h, initial, sizeof(m_h));
    m_length = 0;
    m_totalLength = 0;
}

void SHA256::transform(const unsigned char* message, uint64_t blockCount)
{
#if defined(__x86_64__)
    if (UsesProcessorExtensions())
    {
        TransformWithShaExtensions(m_h, message, blockCount);
        return;
    }
#endif
    uint32_t w[64];
    for (uint64_t b = 0; b < blockCount; ++b)
    {
        const unsigned char* block = message + b * BLOCK_SIZE;
        for (int j = 0; j < 16; ++j)
            w[j] = LoadBE32(block + 4 * j);
        // The sums here and in the rounds rely on unsigned arithmetic wrapping modulo 2^32.
        for (int j = 16; j < 64; ++j)
        {
            const uint32_t s0 = Rotr(w[j - 15], 7) ^ Rotr(w[j - 15], 18) ^ (w[j - 15] >> 3);
            const uint32_t s1 = Rotr(w[j - 2], 17) ^ Rotr(w[j - 2], 19) ^ (w[j - 2] >> 10);
            w[j] = w[j - 16] + s0 + w[j - 7] + s1;
        }
        uint32_t a = m_h[0], bb = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
        for (int j = 0; j < 64; ++j)
        {
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[j] + w[j];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = bb;
            bb = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += bb;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }
}

// Between calls m_length stays below 64. Example: with 60 bytes pending and 200 new ones, 4
// complete the block, 196 remain, 3 blocks are compressed directly from message and 4 bytes wait;
// m_totalLength grows by 256.
void SHA256::update(const unsigned char* message, uint32_t length)
{
    // Fill the pending block first.
    const uint32_t room = BLOCK_SIZE - m_length;
    const uint32_t take = length < room ? length : room;
    if (take > 0)
        memcpy(m_block + m_length, message, take);
    // A block filled exactly is not left pending: it goes on to be compressed, and m_length
    // becomes 0.
    if (m_length + length < BLOCK_SIZE)
    {
        m_length += length;
        return;
    }
    transform(m_block, 1);
    const uint32_t rest = length - take;
    const uint64_t blocks = rest / BLOCK_SIZE;
    // blocks may be 0; transform then leaves the hash as it is.
    transform(message + take, blocks);
    const uint32_t tail = rest % BLOCK_SIZE;
    if (tail > 0)
        memcpy(m_block, message + take + blocks * BLOCK_SIZE, tail);
    m_length = tail;
    m_totalLength += (blocks + 1) * BLOCK_SIZE;
}

void SHA256::final(unsigned char* digest)
{
    // 0x80, zeros, and the 64-bit big-endian bit length: one block when fewer than 56 bytes
    // are pending, else two.
    const uint32_t blockCount = (m_length % BLOCK_SIZE) < (BLOCK_SIZE - 8) ? 1 : 2;
    const uint64_t bitLength = (m_totalLength + m_length) * 8;
    const uint32_t paddedLength = blockCount * BLOCK_SIZE;
    // Clears what earlier blocks left behind the pending bytes. It must come before the 0x80 and
    // the length are written, or it would erase them.
    memset(m_block + m_length, 0, paddedLength - m_length);
    m_block[m_length] = 0x80;
    StoreBE32(static_cast<uint32_t>(bitLength >> 32), m_block + paddedLength - 8);
    StoreBE32(static_cast<uint32_t>(bitLength), m_block + paddedLength - 4);
    transform(m_block, blockCount);
    for (int i = 0; i < 8; ++i)
        StoreBE32(m_h[i], digest + 4 * i);
}

namespace
{
// Largest piece given to update, whose length is 32-bit, and the size of the file reader's stack
// buffer.
const uint32_t kPieceSize = 65535;

std::string Finish(SHA256& context)
{
    unsigned char digest[SHA256::DIGEST_SIZE];
    context.final(digest);
    return ToHex(digest);
}
} // namespace

std::string sha256(const std::string& text) { return sha256(text.data(), text.size()); }

// Works through the data in pieces: 70000 bytes become 65535 and 4465. With size 0 nothing is read
// and the result is the digest of the empty message.
std::string sha256(const void* data, uint64_t size)
{
    SHA256 context;
    context.init();
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (size > 0)
    {
        const uint32_t piece = size < kPieceSize ? static_cast<uint32_t>(size) : kPieceSize;
        context.update(bytes, piece);
        bytes += piece;
        size -= piece;
    }
    return Finish(context);
}

std::string sha256(const SB::FileHandle& file, uint64_t size)
{
    if (!file.Valid())
    {
        SB_ERROR_REPORT("misc/sha256", __LINE__, "Cannot hash an invalid file");
        return std::string();
    }
    SHA256 context;
    context.init();
    // Hashing starts at the beginning of the file wherever the caller stood, so the position is
    // saved here and put back before both later returns.
    const size_t position = file.Tell();
    file.Seek(0);
    unsigned char buffer[kPieceSize];
    bool complete = true;
    while (size > 0)
    {
        const uint32_t piece = size < kPieceSize ? static_cast<uint32_t>(size) : kPieceSize;
        if (!file.Read(reinterpret_cast<char*>(buffer), piece))
        {
            complete = false;
            break;
        }
        context.update(buffer, piece);
        size -= piece;
    }
    file.Seek(position);
    // The digest of a partial read is dropped, so a caller can tell failure by the empty text; a
    // size of 0 still gives a full digest.
    if (!complete)
    {
        SB_ERROR_REPORT("misc/sha256", __LINE__, "File %s is shorter than the bytes to hash", file.GetPath().string().c_str());
        return std::string();
    }
    return Finish(context);
}
