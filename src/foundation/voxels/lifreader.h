// LIF files (Leica LAS X): an XML header block followed by raw memory blocks. A file is a
// collection of images; the reader reads one of them, the first that holds a plane.
//
// Byte layout (every integer little-endian):
//
//   header block      0 test value (int32, 0x70); 4 block length L (int32): the bytes from
//                       offset 8 to the end of the XML; 8 one byte (0x2A); 9 XML length in
//                       UTF-16 code units (int32); 13 the XML, L - 5 bytes of UTF-16LE text.
//   memory block      test value (int32, 0x70); block length (int32); one byte (0x2A); memory
//                       size (uint32 when the header's version is 1, int64 when it is 2); one
//                       byte (0x2A); ID length n (int32, UTF-16 code units); the ID (2n bytes of
//                       UTF-16LE, "MemBlock_233"); then memory-size bytes of data.
//
// Memory blocks follow one another from the end of the header block to the end of the file, in
// any order; each is found by its ID. Blocks of size 0 belong to elements without voxels
// (folders, the file's root).
//
// The XML: "LMSDataContainerHeader" (attribute "Version": 1 or 2, the width of the memory size)
// holds a tree of "Element" entries (folders hold theirs under "Children"). An image is an
// Element with "Data/Image/ImageDescription"; its attribute "Name" names it, and its
// "Memory/@MemoryBlockID" names the memory block that holds all its voxels. Its description:
//   "Channels"     one "ChannelDescription" per channel (at most 4 are read): "Resolution" is
//                  its bits per value (up to 8 gives 8-bit voxels, up to 16 16-bit, above that
//                  32-bit; every channel read must give the same), "BytesInc" the byte offset
//                  of the channel's first voxel in the block.
//   "Dimensions"   one "DimensionDescription" per axis: "DimID" (1 X, 2 Y, 3 Z, 4 T, 5
//                  emission wavelength, 9 excitation wavelength, 10 mosaic tile, others),
//                  "NumberOfElements", "Length" (first to last element, in "Unit": "m", "mm",
//                  "um", "nm"; "s" for T), "BytesInc" (the step in bytes from one element to
//                  the next). A description without DimIDs takes its first three axes as X, Y
//                  and Z.
// And beside it "TimeStampList": the acquisition times, as "TimeStamp" children (before LAS X
// 3.1) or one text of hex numbers with a "NumberOfTimeStamps" attribute (LAS X 3.1 on).
//
// How an image is read:
//   - X and Y (or, for a scan without Y, X and Z) make a plane; Z the planes of the volume. An
//     XZ scan is read as planes of X by Z voxels, the file's Z on y, which the viewer shows as a
//     plane; the run's lines say so.
//   - T gives the frames. Any other axis of more than one element goes on the frames too, after
//     T (the first listed fastest), and a warning names it: nothing goes on depth unsaid.
//   - Every voxel lies where the BytesInc steps place it: block start + channel BytesInc +
//     sum of index x BytesInc over the axes. An axis or channel without BytesInc has the packed
//     step: axes in their listed order, the channels' planes after the first two axes.
//   - The voxel size on an axis is Length / (NumberOfElements - 1) (Length itself for one
//     element), in micrometres. A length that is not a positive number, or a unit that is not a
//     length, gives 1 with a warning. The time stamps only check the frame count.
//   - Every size, step and offset is bounded by the image's memory block before anything is
//     read: a file that places a voxel outside its block is refused.
// The file's other images are named with their sizes in one warning line; a file with no image
// that holds a plane is refused with the images it holds.
//
// LIFReader reads the header and maps the memory blocks once, at OpenFile: a damaged file, or
// one it cannot read, is refused with the reason in the log and leaves the reader without
// voxels. ReadBlock reads one whole plane of one frame with all channels joined; other requests
// are refused.
//
// Threads: ReadBlock may be called from any thread once OpenFile has returned; the reads share
// one file position and are serialised by the reader's mutex. OpenFile takes the same mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
    // Plane offset.z of frame `frame` (offset (0, 0, z), size (X, Y, 1)), all channels joined.
    // Any other request and a failed read are logged and give an empty raster.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    // In GetVoxelUnit()'s unit.
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    // "μm" when the file gives a voxel size on any axis; empty (a size in voxels) otherwise.
    std::string GetVoxelUnit() const override { return m_voxelUnit; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The channel count, at most 4.
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(m_channelCount); }
    bool HasSupportOfArbitraryReads() const override { return false; }

    int GetVersion() const { return m_version; }
    // The image read: its number among the file's images (counted from 1 in the XML's order),
    // the number of images, and its name. 0, 0 and empty when no image is open.
    int GetImageNumber() const { return m_imageNumber; }
    int GetImageCount() const { return m_imageCount; }
    const std::string& GetImageName() const { return m_imageName; }

private:
    // An axis whose positions are frames: its element count and its step in bytes.
    struct FrameAxis
    {
        int64_t count = 1;
        int64_t step = 0;
    };
    // Where the voxels of the image lie in its memory block.
    struct Layout
    {
        int64_t block = 0; // file offset of the block's data
        int64_t channel[4] = {0, 0, 0, 0};
        int64_t x = 0, y = 0, z = 0; // steps in bytes
        std::vector<FrameAxis> frames;
    };

    void Reset();
    bool Open(const std::string& path);
    // The frame's byte offset from the block start.
    int64_t FrameOffset(int frame) const;

    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int32_t m_channelCount = 0;
    int32_t m_frameCount = 0;
    glm::ivec3 m_size{0};
    glm::vec3 m_voxelSize{0.0f};
    std::string m_voxelUnit;
    SB::FileHandle m_file;
    int32_t m_version = 0;
    int m_imageNumber = 0;
    int m_imageCount = 0;
    std::string m_imageName;
    Layout m_layout;
    std::mutex m_mutex;
};
