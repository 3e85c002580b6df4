/*
 * Gives volume sources default answers for the calls they need not implement, and implements the
 * handle that forwards to a shared reader. The defaults are built on the virtual calls a source
 * must supply: the read with a level ends in its plain read, and the block estimate starts from
 * its data type and channel count. The handle checks for a reader before it forwards; without one,
 * most calls report the fact and return a fixed fallback, while a few stay silent. Copies of a
 * handle point to one reader, so a setting made through one copy shows in the others.
 */
#include "foundation/voxels/ireader.h"

#include <utility>

#include "misc/checkedsize.h"
#include "sbframework/sbassert.h"

// __LINE__ takes the line where the macro is used, so a report from a provider names the method
// that was called, not this definition.
#define IREADER_ASSERT(condition, ...) VXASSERT_AT("foundation/voxels/ireader", __LINE__, condition, __VA_ARGS__)

Raster IReader::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int /*resolutionLayer*/)
{
    return ReadBlock(offset, size, frame);
}

void IReader::Prefetch(glm::ivec3 /*offset*/, glm::ivec3 /*size*/, int /*frame*/) {}

glm::vec3 IReader::GetVoxelDimensions(std::string /*unit*/) { return glm::vec3(0.0f); }

glm::vec3 IReader::GetVoxelDimensions() { return glm::vec3(1.0f); }

std::string IReader::GetVoxelUnit() const { return std::string(); }

size_t IReader::GetBytesPerVoxel() const
{
    // Both calls are virtual, so a source that states its type and channel count gets a matching
    // voxel size without overriding this method.
    return Raster::GetBytesPerVoxel(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), GetChannelsCount()));
}

size_t IReader::GetDataSizeForBlock(glm::ivec3 size) const
{
    // Saturated: an estimate that does not fit reads as more than any memory holds.
    if (size.x < 0 || size.y < 0 || size.z < 0)
        return 0;
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
    // Widening to 64 bits first keeps the addition from overflowing at the largest int.
    const uint64_t width = (uint64_t(size.x) + 3) & ~uint64_t(3);
    // A 5 x 2 x 3 block of one-byte voxels counts as 1 x 8 x 3 x 2 = 48 bytes, not 30.
    return size_t(SB::SaturatingProduct({uint64_t(GetBytesPerVoxel()), width, uint64_t(size.z), uint64_t(size.y)}));
}

int IReader::GetResolutionLayersCount() const { return 1; }

float IReader::GetSampleMagnitude() const
{
    // Reaching this default is reported as a caller's mistake; the 0 only gives the call something
    // to return.
    IREADER_ASSERT(false, "Sampling not supported for this reader.");
    return 0.0f;
}

void IReader::SetSampleMagnitude(float /*magnitude*/)
{
    IREADER_ASSERT(false, "Sampling not supported for this reader.");
}

std::vector<std::string> IReader::GetChannelNames()
{
    std::vector<std::string> names;
    // Names count from 1, so the name at index 0 is "Channel 1"; a count of 0 gives an empty list.
    for (int i = 1; i <= static_cast<int>(GetChannelsCount()); ++i)
        names.push_back("Channel " + std::to_string(i));
    return names;
}

std::vector<int> IReader::GetIncludedChannels() const { return m_includedChannels; }

// The list is stored as given, without a check against the channel count, and replaces the earlier
// one.
void IReader::SetIncludedChannels(const std::vector<int>& channels) { m_includedChannels = channels; }

HDF5Reader* IReader::GetNativeHDF5Reader() { return nullptr; }

IReader::~IReader() = default;

std::string IReader::GetValueMapping() const
{
    return std::string();
}

// DataProvider: every call goes to the held reader. A provider without a reader is not
// meant to be read; should it be, the call is reported and gives the empty answer.
#define PROVIDER_HAS_READER(fallback)                                                                    \
    do                                                                                                  \
    {                                                                                                   \
        IREADER_ASSERT(m_reader != nullptr, "DataProvider holds no reader.");                           \
        if (!m_reader)                                                                                  \
            return fallback;                                                                            \
    } while (0)

// A null pointer is accepted and leaves the provider in the same state as the default constructor:
// Valid() is false.
DataProvider::DataProvider(std::shared_ptr<IReader> reader) : m_reader(std::move(reader)) {}

DataProvider::~DataProvider() = default;

Raster DataProvider::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    PROVIDER_HAS_READER(Raster());
    return m_reader->ReadBlock(offset, size, frame);
}

void DataProvider::Prefetch(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // Advice: a provider without a reader has nothing to load and nothing to report.
    if (m_reader)
        m_reader->Prefetch(offset, size, frame);
}

Raster DataProvider::ReadBlockAtResolution(glm::ivec3 offset, glm::ivec3 size, int frame, int resolutionLayer)
{
    PROVIDER_HAS_READER(Raster());
    // The read with a level that the provider inherits drops the level and ends in the plain read,
    // so this is the way to get a level to the reader.
    return m_reader->ReadBlock(offset, size, frame, resolutionLayer);
}

glm::ivec3 DataProvider::GetSize() const
{
    PROVIDER_HAS_READER(glm::ivec3(0));
    return m_reader->GetSize();
}

int DataProvider::GetFrameCount() const
{
    PROVIDER_HAS_READER(0);
    return m_reader->GetFrameCount();
}

glm::vec3 DataProvider::GetVoxelDimensions()
{
    PROVIDER_HAS_READER(glm::vec3(1.0f));
    return m_reader->GetVoxelDimensions();
}

std::string DataProvider::GetVoxelUnit() const
{
    // An empty unit is already a normal answer, meaning the source states none, so a missing
    // reader is not reported here.
    return m_reader ? m_reader->GetVoxelUnit() : std::string();
}

ProjectIO::DataType DataProvider::GetDataType() const
{
    PROVIDER_HAS_READER(ProjectIO::UINT8);
    return m_reader->GetDataType();
}

ProjectIO::Channels DataProvider::GetChannelsCount() const
{
    PROVIDER_HAS_READER(ProjectIO::SingleChannel);
    return m_reader->GetChannelsCount();
}

bool DataProvider::HasSupportOfArbitraryReads() const
{
    PROVIDER_HAS_READER(false);
    return m_reader->HasSupportOfArbitraryReads();
}

size_t DataProvider::GetBytesPerVoxel() const
{
    PROVIDER_HAS_READER(0);
    return m_reader->GetBytesPerVoxel();
}

size_t DataProvider::GetDataSizeForBlock(glm::ivec3 size) const
{
    PROVIDER_HAS_READER(0);
    // Asks the reader instead of using the inherited formula, so that a source's own estimate
    // counts.
    return m_reader->GetDataSizeForBlock(size);
}

int DataProvider::GetResolutionLayersCount() const
{
    PROVIDER_HAS_READER(1);
    return m_reader->GetResolutionLayersCount();
}

float DataProvider::GetSampleMagnitude() const
{
    PROVIDER_HAS_READER(0.0f);
    return m_reader->GetSampleMagnitude();
}

void DataProvider::SetSampleMagnitude(float magnitude)
{
    // The empty argument turns the macro's return into a plain one, as a void method needs.
    PROVIDER_HAS_READER();
    m_reader->SetSampleMagnitude(magnitude);
}

std::vector<std::string> DataProvider::GetChannelNames()
{
    PROVIDER_HAS_READER({});
    return m_reader->GetChannelNames();
}

std::vector<int> DataProvider::GetIncludedChannels() const
{
    PROVIDER_HAS_READER({});
    return m_reader->GetIncludedChannels();
}

void DataProvider::SetIncludedChannels(const std::vector<int>& channels)
{
    PROVIDER_HAS_READER();
    // The selection is kept by the reader, not in the provider's inherited list, so it holds for
    // all providers sharing that reader.
    m_reader->SetIncludedChannels(channels);
}

HDF5Reader* DataProvider::GetNativeHDF5Reader()
{
    PROVIDER_HAS_READER(nullptr);
    return m_reader->GetNativeHDF5Reader();
}

std::string DataProvider::GetValueMapping() const
{
    return m_reader ? m_reader->GetValueMapping() : std::string();
}
