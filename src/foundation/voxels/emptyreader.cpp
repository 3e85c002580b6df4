/*
 * Serves zero-filled blocks for a geometry fixed at construction, wrapped in a DataProvider by the
 * two open functions.
 */
#include "foundation/voxels/emptyreader.h"

EmptyReader::EmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                         int frameCount)
    : m_size(size), m_channels(channels), m_dataType(type), m_frameCount(frameCount)
{
}

Raster EmptyReader::ReadBlock(glm::ivec3 /*offset*/, glm::ivec3 size, int /*frame*/)
{
    // The raster type follows from the stored data type and channels; size is not checked against
    // m_size.
    return Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(m_dataType, m_channels), size);
}

DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType type,
                             int frameCount)
{
    return DataProvider(std::make_shared<EmptyReader>(size, channels, type, frameCount));
}

// Uses the member defaults: size 0.
DataProvider OpenEmptyReader() { return DataProvider(std::make_shared<EmptyReader>()); }
