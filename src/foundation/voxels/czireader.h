// CZI files: the segmented microscopy container, read for the plain case of uncompressed,
// full-resolution sub-blocks of 8, 16 or 32-bit grey pixels with up to four channels.
//
// Byte layout (every integer little-endian, offsets in bytes):
//
//   segment header (32)   0 id: ASCII, NUL-padded to 16 ("ZISRAWFILE", "ZISRAWDIRECTORY",
//                           "ZISRAWSUBBLOCK", "ZISRAWMETADATA", "ZISRAWATTACH", "ZISRAWATTDIR",
//                           "DELETED"); 16 allocated size (int64); 24 used size (int64).
//                         Every segment starts with one; its data follow at once.
//   file header           the data of the first segment, which must be "ZISRAWFILE" at offset 0:
//                           0 major, 4 minor, 8 and 12 reserved (int32); 16 primary file GUID,
//                           32 file GUID (16 each); 48 file part (int32); 52 directory position
//                           (int64, file offset of the directory segment); 60 metadata position
//                           (int64); 68 update pending (int32); 72 attachment directory
//                           position (int64). 80 bytes.
//   metadata data         0 XML size (int32); 4 attachment size (int32); 8 reserved (248);
//                           256 the XML text, XML-size bytes.
//   directory data        0 entry count (uint32); 4 reserved (124); 128 the entries, one after
//                           another.
//   directory entry       0 schema (2 ASCII letters); 2 pixel type (int32: 0 Gray8, 1 Gray16,
//                           2 Gray32Float, 3 Bgr24, 4 Bgr48, 8 Bgr96Float, 9 Bgra32,
//                           10 Gray64ComplexFloat, 11 Bgr192ComplexFloat, 12 Gray32, 13
//                           Gray64Float); 6 file position of the sub-block segment (int64); 14
//                           file part (int32); 18 compression (int32: 0 none, 1 JPEG, 2 LZW, 4
//                           JPEG XR, 5 zstd0, 6 zstd1, others the camera's or system's own); 22
//                           spare (uint8; writers put a pyramid type there, which readers do
//                           not rely on); 23 reserved (5); 28
//                           dimension count n (uint32); 32 the n dimension entries.
//   dimension entry (20)  0 dimension letter, ASCII, NUL-padded to 4 ("X", "Y", "Z", "C", "T",
//                           "S" the scene, "M" the tile's index in its plane, ...); 4 start index
//                           (int32); 8 size in pixels (int32);
//                           12 start coordinate (float32); 16 stored size (int32, the size at
//                           the sub-block's resolution).
//   sub-block data        0 metadata size (int32); 4 attachment size (int32); 8 data size
//                           (int64); 16 a copy of the directory entry with its dimension
//                           entries; then, at max(256, 48 + 20 n), the sub-block metadata,
//                           then the pixel data, then the attachment.
//   pixel data            uncompressed rows of X-size pixels, no padding. The rows of the Z
//                           planes are interleaved: row 0 of every plane, then row 1 of every
//                           plane, and so on; rows run from the top of the image down.
//
// The XML metadata give the volume: "SizeX", "SizeY", "SizeZ", "SizeC", the channel names
// (attribute "Name" of the children of "Channels", listed by C index), the voxel size
// ("Distance" elements with Id "X", "Y", "Z", whose first child holds metres; the reader gives
// micrometres), the tiled flag ("TileAcquisitionMode") and a "PixelType", which the sub-blocks'
// own overrule (the metadata's is told of where they differ). Every element is looked up
// depth-first over the whole document; the first match wins.
//
// CZIReader opens a file, reads the header, the metadata and the whole directory once, and
// checks every size against the file: a damaged file is refused at open, with the reason in the
// log. The sub-blocks read are those libCZI paints in a plane at full resolution, as it classes
// them by their stored and logical sizes (the entries' pyramid-type byte is spare): the zoom of a
// sub-block is its stored size over its logical size on the side where the stored size is
// larger (a sub-block stored 40 x 15 for a logical 40 x 30 has zoom 1), and in each plane of a
// scene those of the smallest zoom of at least 1 are painted, with any of a zoom below 1.9 times
// that. A painted sub-block's stored pixels are drawn from its start, unscaled. Others (lower
// pyramid levels) are left out and counted in the log. A file is refused when any painted
// sub-block is compressed (a volume with zeros in place of those planes would pass for the
// file's), when its sub-blocks name a pixel type the reader does not read (float, colour,
// complex, or a code that names no type), and when they mix pixel types; each refusal names what
// it met and what is read. Sub-blocks that are no sub-block segments are left out (counted in
// the log). Sub-blocks are identified by their dimension letters; time points are
// the distinct T start indices in increasing order, so frame f reads only the sub-blocks of the
// f-th time point. Channels likewise are the distinct C indices the sub-blocks hold, from the
// smallest: a file of C 1 and 2 has two channels, C 1 and C 2. The first four are included; a
// metadata SizeC that disagrees is told, and neither adds channels nor leaves any out. Each
// channel has a name, the metadata's channel of its C index (empty where the metadata name none).
// Sub-blocks lie where they were acquired (stage positions, of either sign): the volume begins
// at the smallest X, Y and Z start, the sub-blocks' bounding box (by their logical sizes), and is
// cut to the metadata's sizes where they are smaller (the sub-blocks beyond are told of). Rows
// are placed as stored, the first stored row at the top (raster row 0). Sub-blocks of several
// scenes make one volume, each at its position (the log lists the scenes, and which lie over one
// another).
// Sub-blocks overlapping one another are drawn as libCZI composes a plane: scene after scene in
// increasing S, and within a scene in increasing M, so that the tile of the highest M of the
// highest S lies on top, whatever the directory order; sub-blocks without an M index lie under
// those with one. Among overlapping sub-blocks that no M index orders (none, or the same one)
// libCZI's order is that its sort leaves, not the directory's: they are drawn in directory
// order, the later on top, and the log names which overlap and which shows.
//
// Threads: ReadBlock may be called from any thread once OpenFile has returned; the reads share
// one file position and are serialised by the reader's mutex. OpenFile takes the same mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/ireader.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

namespace pugi
{
class xml_document;
}

// Segment kinds, by their id.
enum CZISegmentType
{
    CZI_SEGMENT_FILE = 0,
    CZI_SEGMENT_DIRECTORY = 1,
    CZI_SEGMENT_SUBBLOCK = 2,
    CZI_SEGMENT_METADATA = 3,
    CZI_SEGMENT_ATTACHMENT = 4,
    CZI_SEGMENT_ATTACHMENT_DIRECTORY = 5,
    CZI_SEGMENT_DELETED = 6,
    CZI_SEGMENT_UNKNOWN = 7,
};

// The kind of a 16-byte segment id: the text up to its first NUL (or all 16 bytes) compared
// exactly with the names above; 7 for anything else. Reads at most 16 bytes of id.
int GetCZISegmentType(const char* id);

// The XML metadata of the metadata segment at position: reads its segment header (a segment of
// another kind only writes "WARNING: wrong metadata position." to standard output), the XML size
// and that many bytes, and parses them (encoding detected). Never null: a segment that does not
// fit in the file, or XML that does not parse, is logged and leaves the document empty or
// partial.
std::shared_ptr<pugi::xml_document> ReadCZIMetadata(SB::FileHandle file, uint64_t position);

class CZIReader : public IReader
{
public:
    // One readable sub-block, as the directory describes it.
    struct SubBlock
    {
        int64_t dataPosition = 0; // file offset of the pixel data
        glm::ivec3 start{0};      // first voxel in the volume (origin applied; rows as stored)
        glm::ivec3 size{0};       // voxels stored per axis: those drawn from start
        glm::ivec3 extent{0};     // the logical size: the area it covers, which bounds the volume
        int32_t channel = 0;      // index of its C start index among the file's channels
        int32_t frame = 0;        // index of its T start index among the file's time points
    };

    CZIReader();
    CZIReader(const CZIReader&) = delete;
    CZIReader& operator=(const CZIReader&) = delete;
    ~CZIReader() override;

    // Opens and inspects the file (a relative path from the working directory). True when the
    // header, the metadata and the directory were read and at least one sub-block can be read.
    // On false the reader is left empty (size 0, no frames, no channels), with the reason logged;
    // a file that does not open is the one failure not logged. Nothing is written.
    bool OpenFile(const std::string& path);
    // Whether the metadata hold a "TileAcquisitionMode" element.
    bool IsTiled() const { return m_tiled; }

    using IReader::ReadBlock;
    // The voxels of [offset, offset + size) of time point frame, one channel per included
    // channel (at most 4), joined into one raster; zero where no sub-block lies. An empty raster
    // (with a log line) for an empty box, a frame outside the file, an include list of 0 or
    // more than 4 channels, a reader that is not open, or a read that fails.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    using IReader::GetVoxelDimensions;
    // Micrometres.
    glm::vec3 GetVoxelDimensions() override { return m_voxelSize; }
    // "μm" when the metadata give a voxel size on any axis; empty (a size in voxels) otherwise.
    std::string GetVoxelUnit() const override { return m_voxelUnit; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    // The number of included channels, at most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }
    // One name for each channel the file holds (more than GetChannelsCount when it holds more
    // than four).
    std::vector<std::string> GetChannelNames() override { return m_channelNames; }
    // As the base does; warns when no sub-block of the file belongs to any of the channels.
    void SetIncludedChannels(const std::vector<int>& channels) override;

    const std::vector<SubBlock>& GetSubBlocks() const { return m_subBlocks; }

private:
    void Reset();
    bool Open(const std::string& path);
    // Reads the directory into m_subBlocks; false (logged) when it is damaged or holds nothing
    // readable.
    bool ReadDirectory(int64_t position, const std::string& pixelType);

    std::vector<std::string> m_channelNames; // one a channel
    std::vector<int32_t> m_channelIndices;   // the C index of each channel, in increasing order
    int32_t m_channelCount = 0;
    int32_t m_frameCount = 0;
    glm::ivec3 m_size{0};
    glm::vec3 m_voxelSize{0.0f};
    std::string m_voxelUnit;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    bool m_tiled = false;
    SB::FileHandle m_file;
    std::vector<SubBlock> m_subBlocks;
    std::mutex m_mutex;
};
