// A small writer of version 3 PVR files for the texture tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace PVRTest
{
// Builds PVR files in memory for the tests: a header is made by RGBA8 or DXT, Data produces the
// payload that its sizes, levels and faces call for, and Build joins the two. Fields may be
// changed between these steps, because Build does not check the payload against the header; tests
// use that to get inconsistent files. The 13 fields take 52 bytes.
struct Header
{
    uint32_t version = 0x03525650;
    uint32_t flags = 0;
    uint32_t formatLow = 0;
    uint32_t formatHigh = 0;
    uint32_t colourSpace = 0;
    uint32_t channelType = 0;
    uint32_t height = 1;
    uint32_t width = 1;
    uint32_t depth = 1;
    uint32_t numSurfaces = 1;
    uint32_t numFaces = 1;
    uint32_t mipCount = 1;
    uint32_t metadataSize = 0;
};

constexpr uint32_t kRGBA = 'r' | ('g' << 8) | ('b' << 16) | (static_cast<uint32_t>('a') << 24);
constexpr uint32_t kBits8888 = 0x08080808;

inline Header RGBA8(uint32_t width, uint32_t height, uint32_t levels = 1, uint32_t faces = 1)
{
    Header h;
    h.formatLow = kRGBA;
    h.formatHigh = kBits8888;
    h.width = width;
    h.height = height;
    h.mipCount = levels;
    h.numFaces = faces;
    return h;
}

inline Header DXT(uint32_t format, uint32_t width, uint32_t height, uint32_t levels = 1, uint32_t faces = 1)
{
    Header h;
    h.formatLow = format; // 7 DXT1, 11 DXT5
    h.width = width;
    h.height = height;
    h.mipCount = levels;
    h.numFaces = faces;
    return h;
}

// Header, metadataSize bytes of metadata (0xEE), then the data as given.
inline std::vector<unsigned char> Build(const Header& h, const std::vector<unsigned char>& data)
{
    // The order of the words is the file order, with height before width; memcpy writes them in
    // the byte order of the host.
    const uint32_t words[13] = {h.version, h.flags,       h.formatLow, h.formatHigh, h.colourSpace,
                                h.channelType, h.height,  h.width,     h.depth,      h.numSurfaces,
                                h.numFaces,    h.mipCount, h.metadataSize};
    std::vector<unsigned char> file(52);
    std::memcpy(file.data(), words, 52);
    file.insert(file.end(), h.metadataSize, 0xEE);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

inline size_t LevelBytes(const Header& h, uint32_t level)
{
    // A level never shrinks below one texel per side, and DXT sides round up to whole 4 x 4
    // blocks: 256 x 256 at level 7 is 2 x 2, still one block of 8 bytes for format 7.
    uint32_t w = h.width >> level ? h.width >> level : 1;
    uint32_t hh = h.height >> level ? h.height >> level : 1;
    if (h.formatHigh)
        return static_cast<size_t>(w) * hh * 4;
    size_t blocks = static_cast<size_t>((w + 3) / 4) * ((hh + 3) / 4);
    return blocks * (h.formatLow == 7 ? 8 : 16);
}

// Every byte of every image, filled by a simple generator so that images differ.
inline std::vector<unsigned char> Data(const Header& h, uint32_t seed = 1)
{
    std::vector<unsigned char> data;
    // The state runs on across levels and faces, so each image gets its own stretch of the
    // sequence; unsigned overflow simply wraps.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t level = 0; level < h.mipCount; ++level)
        for (uint32_t face = 0; face < h.numFaces; ++face)
            for (size_t i = 0; i < LevelBytes(h, level); ++i)
            {
                state = state * 1664525u + 1013904223u;
                data.push_back(static_cast<unsigned char>(state >> 24));
            }
    return data;
}
} // namespace PVRTest
