#include "misc/xorscramble.h"

#include <bit>
#include <cstring>
#include <xxhash.h>

namespace
{
// The hash seeds that turn a key text into the generator state. Every scrambled archive entry,
// project file, log dump and metrics file depends on these two values: they must never change.
constexpr uint64_t kSeedA = 0x5B8D3A2F91C64E07ull;
constexpr uint64_t kSeedB = 0xE2A4C7193F0B6D58ull;
} // namespace

void Xorshift128Plus::SeedFromString(const char* key)
{
    const size_t length = key ? std::strlen(key) : 0;
    s0 = XXH64(key, length, kSeedA);
    s1 = XXH64(key, length, kSeedB);
}

uint64_t Xorshift128Plus::Next()
{
    uint64_t t = s0;
    const uint64_t u = s1;
    s0 = u;
    t ^= t << 23;
    s1 = t ^ u ^ (t >> 17) ^ (u >> 26);
    return s1 + u;
}

void XorKeystreamPiece(uint8_t* data, size_t size, Xorshift128Plus* state)
{
    static_assert(std::endian::native == std::endian::little, "the keystream is little-endian");
    const size_t words = size / 8;
    for (size_t i = 0; i < words; ++i)
    {
        uint64_t word;
        std::memcpy(&word, data + i * 8, 8);
        word ^= state->Next();
        std::memcpy(data + i * 8, &word, 8);
    }
}

void XorKeystream(uint8_t* data, size_t size, Xorshift128Plus* state)
{
    const size_t words = size / 8;
    XorKeystreamPiece(data, words * 8, state);
    // One more output covers the tail, drawn also when there is no tail.
    const uint64_t last = state->Next();
    for (size_t i = words * 8, shift = 0; i < size; ++i, shift += 8)
        data[i] ^= static_cast<uint8_t>(last >> shift);
}

void XorScrambleWithSeeds(void* data, size_t size, uint64_t seed0, uint64_t seed1)
{
    Xorshift128Plus state(seed0, seed1);
    XorKeystream(static_cast<uint8_t*>(data), size, &state);
}

void XorScramble(void* data, size_t size, const char* key)
{
    Xorshift128Plus state;
    state.SeedFromString(key);
    XorKeystream(static_cast<uint8_t*>(data), size, &state);
}
