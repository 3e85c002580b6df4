// Reader of version 3 PVR texture files: RGBA8, DXT1 and DXT5 images, 2-D or cube map, with
// all the mip levels the file holds. Everything in the file is checked before the first upload:
// a file whose header, layout or data length does not hold up is refused with a log line and
// leaves the texture without an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sbframework/sbtexture/sbtexture.h"

namespace SB
{
class FileHandle;

struct PVRHeader
{
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t formatLow = 0;
    uint32_t formatHigh = 0;
    uint32_t colourSpace = 0;
    uint32_t channelType = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t depth = 0;
    uint32_t numSurfaces = 0;
    uint32_t numFaces = 0;
    uint32_t mipCount = 0;
    uint32_t metadataSize = 0;
};

// One image of the upload: a face of a mip level, where it lies in the file and how GL takes it.
struct PVRImage
{
    int level = 0;
    int face = 0;
    GLenum target = 0;
    int width = 0;
    int height = 0;
    GLenum internalFormat = 0;
    bool compressed = false;
    size_t offset = 0; // from the start of the file
    size_t size = 0;
};

constexpr uint32_t kPVRVersion = 0x03525650;
constexpr size_t kPVRHeaderSize = 52;
constexpr uint32_t kPVRFormatDXT1 = 7;
constexpr uint32_t kPVRFormatDXT5 = 11;
// The uncompressed layout we take: channels 'r', 'g', 'b', 'a' of 8 bits each.
constexpr uint32_t kPVRChannelsRGBA = 'r' | ('g' << 8) | ('b' << 16) | (static_cast<uint32_t>('a') << 24);
constexpr uint32_t kPVRBits8888 = 0x08080808;

// Reads the header from the first 52 bytes; false when fewer are given.
bool ReadPVRHeader(const unsigned char* bytes, size_t size, PVRHeader& header);

// Checks a whole file held in memory and lists the images to upload, level-major (all faces
// of level 0 first). False, with the reason logged, for a file that must be refused.
bool PlanPVR(const unsigned char* bytes, size_t size, bool sRGB, PVRHeader& header, std::vector<PVRImage>& images);

// Fills texture from a PVR file held in memory.
void LoadPVRFromMemory(Texture& texture, const unsigned char* bytes, size_t size, bool sRGB);

// Fills texture from a PVR file; an empty or invalid handle changes nothing.
void LoadPVR(Texture& texture, FileHandle& file, bool sRGB);
} // namespace SB
