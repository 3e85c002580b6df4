// JPEGReader: a series of JPEG files, one image plane per file, as one volume. The first file
// decides the size and channel count (grey JPEGs give one channel, colour ones RGB); every
// later file must match it. libjpeg decodes each plane's file when the plane is read. Planes
// may be read from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

struct jpeg_common_struct;

class JPEGReader : public IReader
{
public:
    // The layout of one decoded file, with its pixels while they are held.
    struct Description
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channels = ProjectIO::Channels(0);
        uint32_t width = 0;
        uint32_t height = 0;
        int32_t bitDepth = 0;
        uint16_t samples = 0;
        // Rows of width x samples bytes, top row first.
        std::vector<uint8_t> pixels;
    };

    JPEGReader() = default;
    JPEGReader(const JPEGReader& other) = default;
    JPEGReader& operator=(const JPEGReader& other) = default;
    ~JPEGReader() override = default;

    // Takes the list and describes the series by its first file. False (with a log line)
    // when the list is empty or the first file cannot be decoded; the reader then has no
    // planes.
    bool OpenFiles(const std::vector<std::string>& paths);

    using IReader::ReadBlock;
    // Only a whole plane can be read; other requests and failures are reported and give an
    // empty raster. The frame is not used.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override;
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return m_description.dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_description.channels; }
    bool HasSupportOfArbitraryReads() const override { return false; }

private:
    // Decodes the file into description; false when it cannot be (the decoder's message
    // goes to the standard error stream).
    static bool ReadJPEG(const std::string& path, Description& description);
    Raster ReadImagePlane(int z);
    static void Read(Raster& raster, const Description& description);
    // Releases the pixels held by the reader's own description.
    void Cleanup();
    static void ErrorExit(jpeg_common_struct* info);
    static void OutputMsg(jpeg_common_struct* info);

    Description m_description;
    std::vector<std::string> m_files;
};
