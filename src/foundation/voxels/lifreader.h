// LIF files: an XML header block followed by raw memory blocks.
//
// Byte layout (every integer little-endian):
//
//   header block      0 test value (int32, 0x70); 4 block length L (int32): the bytes from
//                       offset 8 to the end of the XML; 8 one byte (0x2A); 9 XML length in
//                       UTF-16 code units (int32); 13 the XML, L - 5 bytes of UTF-16LE text.
//   memory block      test value (int32, 0x70); block length (int32); one byte (0x2A); memory
//                       size (uint32 when the header's version is 1, int64 when it is 2); one
//                       byte (0x2A); ID length n (int32, UTF-16 code units); the ID (2n bytes);
//                       then memory-size bytes of data.
//
// Memory blocks follow one another from the end of the header block to the end of the file.
// Blocks of memory size 0 are skipped; the others are numbered 0, 1, 2, ... in file order, and
// block k holds the voxels of time point k.
//
// The XML gives (each element the first one met depth-first, in document order):
//   "LMSDataContainerHeader"  attribute "Version": 1 or 2, the width of the memory size.
//   "Channels"                one child per channel (at most 4 are read); the "Resolution" (bits)
//                             of the last child gives the voxel type: up to 8 bits 8-bit, up to
//                             16 bits 16-bit, above that 32-bit. A child's "BytesInc" is where
//                             the channel's first voxel lies in the block.
//   "Dimensions"              the first three children are X, Y and Z: "NumberOfElements" is the
//                             size, "Length" the extent in metres (voxel size = Length / size),
//                             "BytesInc" the step in bytes from one voxel, row or plane to the
//                             next. Without a third child the volume has one plane.
//   "TimeStampList"           one child per time point (one time point without children).
// Without "BytesInc" attributes the voxels of a channel's plane are packed rows, and the
// planes of the channels follow one another plane by plane: channel c of plane z begins at
// (z x channels + c) x X x Y x bytes per voxel.
//
// LIFReader reads the header and maps the memory blocks once, at OpenFile, checking every size
// against the file: a damaged file, or one it cannot read (no channels, another version), is
// refused with the reason in the log and leaves the reader without voxels. ReadBlock reads one
// whole plane of one time point with all channels joined; other requests are refused.
//
// Threads: ReadBlock may be called from any thread once OpenFile has returned; the reads share
// one file position and are serialised by the reader's mutex. OpenFile takes the same mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

class LIFReader : public IReader
{
public:
    LIFReader();
    LIFReader(const LIFReader&) = delete;
    LIFReader& operator=(const LIFReader&) = delete;
    ~LIFReader() override;

    // Opens and inspects the file (a relative path from the working directory). Failures are
    // logged; the reader then has size (0, 0, 0), no frames and no channels.
    void OpenFile(const std::string& path);

    using IReader::ReadBlock;
    // Plane offset.z of time point frame (offset (0, 0, z), size (X, Y, 1)), all channels joined.
    // Any other request, a time point without a memory block that holds it, and a failed read
    // are logged and give an empty raster.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    // Metres.
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The channel count, at most 4.
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(m_channelCount); }
    bool HasSupportOfArbitraryReads() const override { return false; }

    int GetVersion() const { return m_version; }

private:
    struct Block
    {
        int64_t offset = 0; // file offset of the data
        int64_t size = 0;   // bytes of data
    };
    // Where the voxels of the channels lie in a memory block.
    struct Layout
    {
        int64_t channel[4] = {0, 0, 0, 0};
        int64_t x = 0, y = 0, z = 0; // steps in bytes
        int64_t span = 0;            // bytes from the block start to the end of the last voxel
    };

    void Reset();
    bool Open(const std::string& path);
    // Walks the memory blocks from position; false (logged) when one does not fit in the file.
    bool MapImageBlocks(int64_t position);

    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int32_t m_channelCount = 0;
    int32_t m_frameCount = 0;
    glm::ivec3 m_size{0};
    glm::vec3 m_voxelSize{0.0f};
    SB::FileHandle m_file;
    int32_t m_version = 0;
    std::map<int32_t, Block> m_blocks;
    Layout m_layout;
    std::mutex m_mutex;
};
