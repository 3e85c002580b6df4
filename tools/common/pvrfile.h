// The header of the PVR (version 3) textures our authoring tools write: uncompressed RGBA8, no
// metadata. The engine's reader is SB::LoadPVR (sbframework/sbtexture).
//
// 52 bytes, 13 little-endian 32-bit words: version 0x03525650, flags 0, pixel format
// 'r','g','b','a' (low word) and 8,8,8,8 bits (high word), colour space (0 linear, 1 sRGB),
// channel type 0 (unsigned normalised byte), height, width, depth 1, surfaces 1, faces, mip levels,
// metadata size 0. The texels follow level by level, each level face by face, rows top first.
#pragma once

#include <cstdint>
#include <vector>

namespace ToolsPVR
{
constexpr uint32_t kVersion = 0x03525650;
constexpr uint32_t kChannelsRGBA = 'r' | ('g' << 8) | ('b' << 16) | (static_cast<uint32_t>('a') << 24);
constexpr uint32_t kBits8888 = 0x08080808;
constexpr uint32_t kColourSpaceLinear = 0;
constexpr uint32_t kColourSpaceSRGB = 1;

inline void AppendRGBA8Header(std::vector<uint8_t>& out, uint32_t width, uint32_t height, uint32_t faces,
                              uint32_t levels, bool sRGB)
{
    const uint32_t header[13] = {kVersion, 0,      kChannelsRGBA, kBits8888, sRGB ? kColourSpaceSRGB : kColourSpaceLinear,
                                 0,        height, width,         1,         1,
                                 faces,    levels, 0};
    for (uint32_t word : header)
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<uint8_t>(word >> (8 * b)));
}
} // namespace ToolsPVR
