// PNGReader: a series of PNG files, one image plane per file, as one volume. The first file
// decides the size, voxel type and channel count; every later file must match it. libpng
// decodes each plane's file when the plane is read. Planes may be read from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/voxels/ireader.h"

struct png_struct_def;
struct png_info_def;
struct png_color_struct;

class PNGReader : public IReader
{
public:
    // The layout of one decoded file. While png and info are set they hold the decoded rows
    // and the palette; Release frees them.
    struct Description
    {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        ProjectIO::Channels channels = ProjectIO::SingleChannel;
        png_info_def* info = nullptr;
        png_struct_def* png = nullptr;
        // Samples per pixel; 3 for a palette image.
        uint16_t samples = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        // Bits per sample (per index for a palette image).
        int32_t bitDepth = 0;
        int32_t colorType = 0;
        png_color_struct* palette = nullptr;
        int32_t paletteSize = 0;

        void Release();
    };

    PNGReader() = default;
    // The description of a reader never holds libpng structures, so copies share nothing.
    PNGReader(const PNGReader& other) = default;
    PNGReader& operator=(const PNGReader& other) = default;
    ~PNGReader() override = default;

    // Takes the list and describes the series by the layout most of its files have. False (with
    // a log line naming the odd file) when the list is empty, a file's header cannot be decoded,
    // or a file differs from the others in size, bit depth or colour type; the reader then has
    // no planes.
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
    // Decodes the file; false (with the structures released) when it cannot be. With
    // headerOnly only the header is read, into the scalar fields (no structures are kept).
    static bool ReadPNG(const std::string& path, Description& description, bool headerOnly = false);
    Raster ReadImagePlane(int z);
    static void Read(Raster& raster, const Description& description);

    Description m_description;
    std::vector<std::string> m_files;
};
