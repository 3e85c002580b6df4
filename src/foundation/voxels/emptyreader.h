// EmptyReader: a source of a given geometry without data; every block is zero-filled.
#pragma once

#include "foundation/voxels/ireader.h"

class EmptyReader : public IReader
{
public:
    EmptyReader() = default;
    EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType type, int frameCount);
    EmptyReader(const EmptyReader& other) = default;
    EmptyReader& operator=(const EmptyReader& other) = default;
    ~EmptyReader() override = default;

    using IReader::ReadBlock;
    // A zeroed raster of the requested size; offset and frame are not used.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return m_frameCount; }
    ProjectIO::DataType GetDataType() const override { return m_dataType; }
    ProjectIO::Channels GetChannelsCount() const override { return m_channels; }
    bool HasSupportOfArbitraryReads() const override { return true; }

private:
    glm::ivec3 m_size{0, 0, 0};
    ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    int m_frameCount = 1;
};

DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frameCount);
DataProvider OpenEmptyReader();
