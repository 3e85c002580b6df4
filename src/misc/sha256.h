// SHA-256 (FIPS 180-4) digests as 64 lowercase hex digits.
#pragma once

#include <cstdint>
#include <string>

namespace SB
{
class FileHandle;
}

// A streaming SHA-256 context: feed bytes with update, take the digest with final.
class SHA256
{
public:
    static constexpr unsigned int DIGEST_SIZE = 32;
    static constexpr unsigned int BLOCK_SIZE = 64;

    void init();
    // Appends bytes; every complete block is compressed, the rest waits in the block buffer.
    void update(const unsigned char* message, uint32_t length);
    // Pads and writes the digest (the eight hash words, big-endian).
    void final(unsigned char* digest);
    // Whether the processor's SHA instructions are used where it has them (the default); off,
    // every digest is computed by the portable function. Both give the same digests.
    static void SetProcessorExtensions(bool allowed);
    static bool UsesProcessorExtensions();

private:
    // The compression function over blockCount consecutive 64-byte blocks.
    void transform(const unsigned char* message, uint64_t blockCount);

    uint64_t m_totalLength = 0;        // bytes processed in whole blocks
    uint32_t m_length = 0;             // bytes pending in m_block
    unsigned char m_block[2 * BLOCK_SIZE] = {}; // room for the padding's second block
    uint32_t m_h[8] = {};
};

// Digest of the text's bytes.
std::string sha256(const std::string& text);
// Digest of size bytes at data.
std::string sha256(const void* data, uint64_t size);
// Digest of the first size bytes of the file; the file's position is restored. A file shorter
// than size gives an empty text and an error report.
std::string sha256(const SB::FileHandle& file, uint64_t size);
