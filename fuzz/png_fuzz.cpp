// PNG files through PNGReader: open, then the plane. Chunk checksums are set right before the
// file is written, so that mutations reach the decoder instead of stopping at a checksum.
#include <cstring>
#include <vector>

#include <zlib.h>

#include "foundation/voxels/pngreader.h"
#include "fuzzsupport.h"

namespace
{
uint32_t BigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks after the 8-byte signature and writes each one's CRC of type and data.
void SetChecksums(std::vector<uint8_t>& bytes)
{
    size_t at = 8;
    while (at + 12 <= bytes.size())
    {
        const uint64_t length = BigEndian(&bytes[at]);
        if (length > bytes.size() - at - 12)
            break;
        const uint32_t crc = uint32_t(crc32(0, &bytes[at + 4], uInt(length + 4)));
        const size_t end = at + 8 + size_t(length);
        for (int i = 0; i < 4; ++i)
            bytes[end + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
        at = end + 4;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    SetChecksums(bytes);
    const std::string path = Fuzz::WriteInput("input.png", bytes.data(), bytes.size());
    PNGReader reader;
    if (!reader.OpenFiles({path}))
        return 0;
    const glm::ivec3 extent = reader.GetSize();
    reader.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(extent.x, extent.y, 1), 0);
    return 0;
}
