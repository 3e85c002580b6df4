// Reader filters: readers that wrap other readers and change what they deliver on the fly
// (component type, channel joins and extraction, inversion, a linear map). Each block read
// reads the same box from the sources and applies one Raster operation.
#pragma once

#include <memory>

#include "foundation/voxels/ireader.h"

// Answers every query from m_reader and adds no ReadBlock of its own, so each derived filter
// supplies the block read and overrides only those queries whose answer its operation changes.
// What a filter leaves alone, such as the size and frame count, passes through however deep the
// chain is.
class ReaderFilter : public IReader
{
public:
    // The source must not be null: the queries below dereference it without a check.
    explicit ReaderFilter(std::shared_ptr<IReader> reader) : m_reader(std::move(reader)) {}
    // A copy shares its source with the original, because only the shared pointer is copied. A
    // moved-from filter has a null source and may only be assigned to or destroyed.
    ReaderFilter(const ReaderFilter&) = default;
    ReaderFilter& operator=(const ReaderFilter&) = default;
    ReaderFilter(ReaderFilter&&) = default;
    ReaderFilter& operator=(ReaderFilter&&) = default;
    ~ReaderFilter() override = default;

    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override { return m_reader->GetSize(); }
    int GetFrameCount() const override { return m_reader->GetFrameCount(); }
    ProjectIO::DataType GetDataType() const override { return m_reader->GetDataType(); }
    ProjectIO::Channels GetChannelsCount() const override { return m_reader->GetChannelsCount(); }
    // Like the size and frame count, this is answered by m_reader alone. The channel combiners do
    // not override it, so their first source speaks for the others.
    bool HasSupportOfArbitraryReads() const override { return m_reader->HasSupportOfArbitraryReads(); }
    // A filter changes voxel values, not geometry: the voxel size is that of its (first) source.
    using IReader::GetVoxelDimensions;
    glm::vec3 GetVoxelDimensions() override { return m_reader->GetVoxelDimensions(); }
    std::string GetVoxelUnit() const override { return m_reader->GetVoxelUnit(); }

protected:
    // Shared ownership keeps the source alive for as long as a filter reads from it, even after
    // the caller has let go of it.
    std::shared_ptr<IReader> m_reader;
};

// Only the component type changes; size, frames and channel count are still the source's.
class ConvertorTo8Bit : public ReaderFilter
{
public:
    explicit ConvertorTo8Bit(std::shared_ptr<IReader> reader) : ReaderFilter(std::move(reader)) {}
    using ReaderFilter::ReadBlock;
    // Declaring one ReadBlock hides inherited overloads of that name, so the using-declaration
    // above is needed to keep them callable on the filter.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // Fixed, whatever the source holds. It has to agree with the rasters ReadBlock returns, since
    // a filter stacked on top sees this type.
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT8; }
};

class ConverterTo16Bit : public ReaderFilter
{
public:
    explicit ConverterTo16Bit(std::shared_ptr<IReader> reader) : ReaderFilter(std::move(reader)) {}
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
};

class ConverterToFloat : public ReaderFilter
{
public:
    explicit ConverterToFloat(std::shared_ptr<IReader> reader) : ReaderFilter(std::move(reader)) {}
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::DataType GetDataType() const override { return ProjectIO::FLOAT; }
};

// The first source lives in the base as m_reader and answers the inherited queries; the second is
// held here. The same box is read from both, so both must cover it.
class ChannelCombiner2 : public ReaderFilter
{
public:
    ChannelCombiner2(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b);
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // Overridden because the inherited answer would count the channels of the first source alone.
    ProjectIO::Channels GetChannelsCount() const override;

private:
    std::shared_ptr<IReader> m_reader2;
};

class ChannelCombiner3 : public ReaderFilter
{
public:
    ChannelCombiner3(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b, std::shared_ptr<IReader> c);
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    std::shared_ptr<IReader> m_reader2;
    std::shared_ptr<IReader> m_reader3;
};

class ChannelCombiner4 : public ReaderFilter
{
public:
    ChannelCombiner4(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b, std::shared_ptr<IReader> c,
                     std::shared_ptr<IReader> d);
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    ProjectIO::Channels GetChannelsCount() const override;

private:
    std::shared_ptr<IReader> m_reader2;
    std::shared_ptr<IReader> m_reader3;
    std::shared_ptr<IReader> m_reader4;
};

// The channel is chosen once at construction and applies to every block; another channel needs
// another filter on the same source.
class ChannelExtracter : public ReaderFilter
{
public:
    ChannelExtracter(std::shared_ptr<IReader> reader, int channel) : ReaderFilter(std::move(reader)), m_channel(channel)
    {
    }
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
    // One channel is reported however many the source has.
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }

private:
    int m_channel;
};

// Overrides nothing but the block read, so component type and channel count are reported as the
// source's.
class ColorInverse : public ReaderFilter
{
public:
    explicit ColorInverse(std::shared_ptr<IReader> reader) : ReaderFilter(std::move(reader)) {}
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;
};

// Both coefficients are fixed at construction. The component type is still reported as the
// source's; a caller who wants float results puts ConvertToFloat beneath this filter.
class LinearTransform : public ReaderFilter
{
public:
    LinearTransform(std::shared_ptr<IReader> reader, float a, float b) : ReaderFilter(std::move(reader)), m_a(a), m_b(b)
    {
    }
    using ReaderFilter::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override;

private:
    float m_a;
    float m_b;
};

// Factories: each builds the filter on the providers' readers and hands it out in a new
// provider, so chains nest the filters directly.
DataProvider ConvertTo8Bit(DataProvider provider);
// Nesting order is processing order, innermost first: Invert(ConvertTo8Bit(p)) inverts 8-bit
// values, while ConvertTo8Bit(Invert(p)) inverts in the source's own type and converts afterwards.
DataProvider ConvertTo16Bit(DataProvider provider);
DataProvider ConvertToFloat(DataProvider provider);
DataProvider Combine2(DataProvider a, DataProvider b);
DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c);
DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d);
DataProvider ExtractChannel(DataProvider provider, int channel);
DataProvider Invert(DataProvider provider);
DataProvider ApplyTransform(DataProvider provider, float a, float b);
