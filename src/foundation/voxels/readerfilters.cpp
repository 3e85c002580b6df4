/*
 * Filters that sit between a voxel reader and its consumer, and the functions that build them. A
 * builder takes providers by value, passes their readers to a filter and returns a new provider
 * over that filter, so filters can be stacked. Work happens per request: ReadBlock forwards the
 * same offset, size and frame to the wrapped readers, then converts or merges the rasters they
 * return. The ReadBlock methods use their readers without a null check and rely on the builders'
 * validity test.
 */
#include "foundation/voxels/readerfilters.h"

#include <initializer_list>
#include <utility>

#include "sbframework/sbassert.h"

Raster ConvertorTo8Bit::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader->ReadBlock(offset, size, frame).ConvertTo8Bit();
}

Raster ConverterTo16Bit::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader->ReadBlock(offset, size, frame).ConvertTo16Bit();
}

Raster ConverterToFloat::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader->ReadBlock(offset, size, frame).ConvertToFloat();
}

ChannelCombiner2::ChannelCombiner2(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b)
    : ReaderFilter(std::move(a)), m_reader2(std::move(b))
{
}

Raster ChannelCombiner2::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // The two reads are arguments of one call, so C++ leaves their order open; neither reader may
    // depend on the other having run first.
    return Raster::Combine(m_reader->ReadBlock(offset, size, frame), m_reader2->ReadBlock(offset, size, frame));
}

// Adds the readers' counts so the total matches the merged raster: readers reporting 1 and 2 give
// 3.
ProjectIO::Channels ChannelCombiner2::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_reader->GetChannelsCount() + m_reader2->GetChannelsCount());
}

ChannelCombiner3::ChannelCombiner3(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b, std::shared_ptr<IReader> c)
    : ReaderFilter(std::move(a)), m_reader2(std::move(b)), m_reader3(std::move(c))
{
}

Raster ChannelCombiner3::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // Named locals fix the read order as first, second, third. All three blocks are in memory
    // together until Combine returns, so peak use grows with the number of readers.
    Raster a = m_reader->ReadBlock(offset, size, frame);
    Raster b = m_reader2->ReadBlock(offset, size, frame);
    return Raster::Combine(std::move(a), std::move(b), m_reader3->ReadBlock(offset, size, frame));
}

ProjectIO::Channels ChannelCombiner3::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_reader->GetChannelsCount() + m_reader2->GetChannelsCount() +
                                            m_reader3->GetChannelsCount());
}

ChannelCombiner4::ChannelCombiner4(std::shared_ptr<IReader> a, std::shared_ptr<IReader> b, std::shared_ptr<IReader> c,
                                   std::shared_ptr<IReader> d)
    : ReaderFilter(std::move(a)), m_reader2(std::move(b)), m_reader3(std::move(c)), m_reader4(std::move(d))
{
}

Raster ChannelCombiner4::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    Raster a = m_reader->ReadBlock(offset, size, frame);
    Raster b = m_reader2->ReadBlock(offset, size, frame);
    Raster c = m_reader3->ReadBlock(offset, size, frame);
    return Raster::Combine(std::move(a), std::move(b), std::move(c), m_reader4->ReadBlock(offset, size, frame));
}

ProjectIO::Channels ChannelCombiner4::GetChannelsCount() const
{
    return static_cast<ProjectIO::Channels>(m_reader->GetChannelsCount() + m_reader2->GetChannelsCount() +
                                            m_reader3->GetChannelsCount() + m_reader4->GetChannelsCount());
}

Raster ChannelExtracter::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    // The wrapped reader delivers the full block before one channel is picked, so extracting three
    // channels through three filters reads the source three times.
    return m_reader->ReadBlock(offset, size, frame).ExtractChannel(m_channel);
}

Raster ColorInverse::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader->ReadBlock(offset, size, frame).Inverse();
}

Raster LinearTransform::ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame)
{
    return m_reader->ReadBlock(offset, size, frame).LinearTransform(m_a, m_b);
}

namespace
{
// A filter over a provider without a reader would have nothing to read: such requests give
// an empty provider.
bool AllValid(std::initializer_list<const DataProvider*> providers)
{
    bool valid = true;
    // Once valid is false, the short circuit skips Valid() on the remaining providers.
    for (const DataProvider* p : providers)
        valid = valid && p->Valid();
    VXASSERT_AT("foundation/voxels/readerfilters", __LINE__, valid, "Filter over a provider without a reader.");
    return valid;
}

// Filter is named by the caller and Args are deduced, in the order of the filter's constructor.
// The pointers in providers refer to the caller's own parameters, which outlive this call.
template <typename Filter, typename... Args>
DataProvider Wrap(std::initializer_list<const DataProvider*> providers, Args&&... args)
{
    // The arguments were evaluated before this test, so GetReader() has already run even on an
    // invalid provider; its result is then left unused.
    if (!AllValid(providers))
        return DataProvider();
    return DataProvider(std::make_shared<Filter>(std::forward<Args>(args)...));
}
} // namespace

DataProvider ConvertTo8Bit(DataProvider provider) { return Wrap<ConvertorTo8Bit>({&provider}, provider.GetReader()); }

DataProvider ConvertTo16Bit(DataProvider provider) { return Wrap<ConverterTo16Bit>({&provider}, provider.GetReader()); }

DataProvider ConvertToFloat(DataProvider provider) { return Wrap<ConverterToFloat>({&provider}, provider.GetReader()); }

DataProvider Combine2(DataProvider a, DataProvider b)
{
    // Argument order carries through to Raster::Combine, so swapping a and b swaps their channels.
    return Wrap<ChannelCombiner2>({&a, &b}, a.GetReader(), b.GetReader());
}

DataProvider Combine3(DataProvider a, DataProvider b, DataProvider c)
{
    return Wrap<ChannelCombiner3>({&a, &b, &c}, a.GetReader(), b.GetReader(), c.GetReader());
}

DataProvider Combine4(DataProvider a, DataProvider b, DataProvider c, DataProvider d)
{
    return Wrap<ChannelCombiner4>({&a, &b, &c, &d}, a.GetReader(), b.GetReader(), c.GetReader(), d.GetReader());
}

DataProvider ExtractChannel(DataProvider provider, int channel)
{
    return Wrap<ChannelExtracter>({&provider}, provider.GetReader(), channel);
}

// Nested calls apply from the inside out: Invert(ExtractChannel(p, 0)) reads p, picks channel 0,
// then inverts it.
DataProvider Invert(DataProvider provider) { return Wrap<ColorInverse>({&provider}, provider.GetReader()); }

DataProvider ApplyTransform(DataProvider provider, float a, float b)
{
    return Wrap<LinearTransform>({&provider}, provider.GetReader(), a, b);
}
