// A symmetric keystream scrambler: XORs a buffer in place with an xorshift128+ keystream seeded
// from a key text (or two seed words). The same call scrambles and unscrambles. Every call
// starts the keystream afresh. This is obfuscation required by the stored formats, not
// encryption: nothing secret may rely on it.
#pragma once

#include <cstddef>
#include <cstdint>

struct Xorshift128Plus
{
    uint64_t s0 = 0;
    uint64_t s1 = 0;

    Xorshift128Plus() = default;
    Xorshift128Plus(uint64_t a, uint64_t b) : s0(a), s1(b) {}

    // s0 and s1 become XXH64 of the key's bytes (up to its terminating zero) under the two
    // fixed seeds of the scrambler.
    void SeedFromString(const char* key);
    uint64_t Next();
};

// XORs size bytes at data with the keystream drawn from state, advancing it.
void XorKeystream(uint8_t* data, size_t size, Xorshift128Plus* state);
// The same for a piece of a longer buffer: size must be a multiple of 8, and the output that
// XorKeystream draws for a tail is not drawn. Pieces of a buffer, then XorKeystream over the
// rest, give exactly what XorKeystream over the whole buffer gives.
void XorKeystreamPiece(uint8_t* data, size_t size, Xorshift128Plus* state);
void XorScrambleWithSeeds(void* data, size_t size, uint64_t seed0, uint64_t seed1);
void XorScramble(void* data, size_t size, const char* key);
