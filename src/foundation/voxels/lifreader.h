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
// holds the root "Element"; every Element holds its own under "Children" (folders, and images
// too). The images are the Elements reached so, from the root down, in document order: other
// "LMSDataContainerHeader" trees that LAS X nests inside an Element's data (attachments) are not
// part of the file's tree and hold no images of it. An image is an Element with
// "Data/Image/ImageDescription"; its attribute "Name" names it, and its
// "Memory/@MemoryBlockID" names the memory block that holds all its voxels. Its description:
//   "Channels"     one "ChannelDescription" per channel (at most 4 are read): "DataType" (0 or
//                  absent: unsigned integers; 1: floats), "Resolution" its bits per value
//                  (integers: up to 8 gives 8-bit voxels, up to 16 16-bit, up to 32 32-bit;
//                  floats: 16 gives half floats, 32 floats; every channel read must give the
//                  same), "BytesInc" the byte offset of the channel's first voxel in the block.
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
//   - The value size is the Resolution's. The steps that the file gives place values a certain
//     number of bytes apart (the smallest step, or gap between channels); a Resolution at odds
//     with that width makes the image unreadable, and a Resolution that is missing is taken from
//     it (or, with no steps, from the memory block's size over the voxels) with a warning.
//     64-bit floats and integers of more than 32 bits are not read: a project holds 8, 16 and
//     32-bit integers and 16 and 32-bit floats.
//   - The voxel size on an axis is Length / (NumberOfElements - 1) (Length itself for one
//     element), in micrometres. A length that is not a positive number, or a unit that is not a
//     length, gives 1 with a warning. The time stamps only check the frame count.
//   - Every size, step and offset is bounded by the image's memory block before anything is
//     read: an image that places a voxel outside its block is not read.
// The first image that holds a plane and reads whole is read. An image that cannot be read (its
// axes, its channels or its memory block) is named with its fault and the next one is tried;
// the file's other images are named with their sizes in one warning line, and a file with no
// image that can be read is refused with the images it holds and their faults.
//
// LIFReader reads the header and maps the memory blocks once, at OpenFile: a damaged file, or
// one it cannot read, is refused with the reason in the log and leaves the reader without
// voxels. The header's XML may take up to 1 GiB (some 35,000 images of LAS X's XML), and no
// more than the file holds. ReadBlock reads one whole plane of one frame with all channels
// joined; other requests are refused. A plane is read in spans of the file: the whole plane at
// once, or a row, or less, as its voxels lie, and gathered in memory. Where the planes'
// voxels lie among one another (Z or T stored fastest), the planes around the one asked for are
// gathered with it, in one pass over the block, and kept for the next requests (at most
// 64 MiB).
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
    // Planes gathered together with an earlier one (see the top of this file): planes first to
    // first + planes.size() - 1, counted frame after frame, z after z.
    struct PlaneCache
    {
        int64_t first = -1;
        std::vector<Raster> planes;
    };

    void Reset();
    bool Open(const std::string& path);
    // The frame's byte offset from the block start.
    int64_t FrameOffset(int frame) const;
    // Gathers planes [first, first + count) (counted frame after frame) into rasters of the
    // joined channels; false (logged) when a read fails or memory runs out.
    bool ReadPlanes(int64_t first, int64_t count, std::vector<Raster>& planes);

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
    // How many planes one read gathers: 1 unless the planes' voxels lie among one another.
    int64_t m_planesPerRead = 1;
    PlaneCache m_cache;
    std::mutex m_mutex;
};
