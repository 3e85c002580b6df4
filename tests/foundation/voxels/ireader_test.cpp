/*
 * Checks the reader interface through DataProvider, the handle that shares a reader and forwards
 * calls to it, and through the filters that wrap one provider in another. PatternReader stands at
 * the bottom of most chains: its voxel values follow from position, component and frame, so a test
 * can compute what a filter should return. It also records its reads, which shows how often and at
 * which level a chain reached the source. The empty reader serves where geometry and type matter
 * but values do not. Failures are expected as invalid blocks or providers together with a log
 * message, so those tests capture the log before making the failing calls.
 */
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/emptyreader.h"
#include "foundation/voxels/ireader.h"
#include "foundation/voxels/rastertestutil.h"
#include "foundation/voxels/readerfilters.h"

using RasterTest::Get;
using RasterTest::Make;

namespace
{
// A reader with real voxel dimensions, two levels and a value pattern, counting its reads;
// it stands for an image source behind the interface.
class PatternReader : public IReader
{
public:
    PatternReader(Raster::DataType type, glm::ivec3 size) : m_type(type), m_size(size) {}

    using IReader::ReadBlock;
    // Records -1 to tell a read without a level from a read of level 0. The interface's default
    // for reads with a level ends up here, which is what the tests look for.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame) override
    {
        ++reads;
        lastLevel = -1;
        return Block(offset, size, frame);
    }
    // Notes the level but returns the same full-resolution pattern, so a test learns of the level
    // from lastLevel and not from the voxels.
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int frame, int level) override
    {
        ++reads;
        lastLevel = level;
        return Block(offset, size, frame);
    }
    glm::ivec3 GetSize() const override { return m_size; }
    int GetFrameCount() const override { return 3; }
    // These dimensions, the unit, the frame count and the two levels differ from the defaults seen
    // in the other tests, so a wrapper that answered by itself instead of forwarding would be
    // noticed.
    glm::vec3 GetVoxelDimensions() override { return glm::vec3(0.5f, 0.5f, 2.0f); }
    std::string GetVoxelUnit() const override { return "mm"; }
    ProjectIO::DataType GetDataType() const override
    {
        // The type is derived from the raster type given to the constructor, so the two cannot
        // disagree; the channel count that comes with it is not needed here.
        ProjectIO::DataType t;
        ProjectIO::Channels c;
        ProjectIO::RasterTypeToDataTypeAndChannel(m_type, t, c);
        return t;
    }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::Channels(Raster::GetChannelCount(m_type)); }
    bool HasSupportOfArbitraryReads() const override { return false; }
    int GetResolutionLayersCount() const override { return 2; }

    // Component c of voxel (x, y, z) of frame f, as a value in 0..99.
    static int Value(int x, int y, int z, int c, int f) { return (x + 3 * y + 7 * z + 11 * c + 13 * f) % 100; }

    int reads = 0;
    // Starts at -2, which neither kind of read in these tests leaves behind, so "never read" stays
    // distinct from "read without a level".
    int lastLevel = -2;

private:
    // Adds the block's offset to the local coordinates, so a voxel has the same value whichever
    // block it is read in. Filters can thus be checked on blocks that do not start at the origin.
    Raster Block(glm::ivec3 o, glm::ivec3 size, int f)
    {
        auto v = [&](int x, int y, int z, int c) { return Value(x + o.x, y + o.y, z + o.z, c, f); };
        // Bytes per component select the sample type: RGB16 has 6 bytes in 3 channels, so 2, and
        // takes the 16-bit case. The scaling keeps values in range: 600 * 99 = 59400 fits 16 bits,
        // and floats run from 0 to 0.99.
        switch (Raster::GetBytesPerVoxel(m_type) / Raster::GetChannelCount(m_type))
        {
        case 1: return Make<uint8_t>(m_type, size, [&](int x, int y, int z, int c) { return uint8_t(v(x, y, z, c)); });
        case 2:
            return Make<uint16_t>(m_type, size, [&](int x, int y, int z, int c) { return uint16_t(600 * v(x, y, z, c)); });
        default:
            return Make<float>(m_type, size, [&](int x, int y, int z, int c) { return v(x, y, z, c) / 100.0f; });
        }
    }
    Raster::DataType m_type;
    glm::ivec3 m_size;
};

// Makes a new reader on each call, so providers from separate calls share no read counts or
// channel selection.
DataProvider Pattern(Raster::DataType type, glm::ivec3 size = {6, 5, 4})
{
    return DataProvider(std::make_shared<PatternReader>(type, size));
}
} // namespace

TEST(IReader, DefaultsOfTheInterface)
{
    DataProvider source = OpenEmptyReader({5, 2, 3}, ProjectIO::ThreeChannels, ProjectIO::UINT16, 1);
    // Three channels of two bytes each.
    EXPECT_EQ(source.GetBytesPerVoxel(), 6u);
    // The 30 voxels would take 180 bytes packed. The estimate of 288 is 48 bytes for each of the 6
    // rows, as much as eight voxels need, while the block itself holds 192, its 30-byte rows
    // padded to 32. Buffers must therefore not be sized from the voxel count alone.
    EXPECT_EQ(source.GetDataSizeForBlock({5, 2, 3}), 288u);
    EXPECT_EQ(source.ReadBlock({0, 0, 0}, {5, 2, 3}, 0).GetDataSize(), 192u);
    EXPECT_EQ(source.GetChannelNames(), (std::vector<std::string>{"Channel 1", "Channel 2", "Channel 3"}));
    EXPECT_EQ(source.GetResolutionLayersCount(), 1);
    EXPECT_EQ(source.GetNativeHDF5Reader(), nullptr);
    EXPECT_EQ(source.GetVoxelDimensions(), glm::vec3(1.0f));
    // Asking for the dimensions in a unit gives zeros here, although the plain call above gives
    // ones.
    EXPECT_EQ(source.GetVoxelDimensions("um"), glm::vec3(0.0f));
    EXPECT_TRUE(source.GetIncludedChannels().empty());
    // The selection keeps the caller's order, 2 before 0, and reaches the reader the provider
    // holds.
    source.SetIncludedChannels({2, 0});
    EXPECT_EQ(source.GetIncludedChannels(), (std::vector<int>{2, 0}));
    EXPECT_EQ(source.GetReader()->GetIncludedChannels(), (std::vector<int>{2, 0}));

    TestUtil::LogCapture log;
    EXPECT_EQ(source.GetSampleMagnitude(), 0.0f);
    EXPECT_TRUE(log.Contains("Sampling not supported for this reader."));
    // The message carries the source file it was logged from, so the check covers the location as
    // well as the text.
    EXPECT_TRUE(log.Contains("foundation/voxels/ireader("));
    log.Clear();
    source.SetSampleMagnitude(2.0f);
    EXPECT_TRUE(log.Contains("Sampling not supported for this reader."));

    // A pair without a raster type has no bytes per voxel.
    DataProvider odd = OpenEmptyReader({4, 4, 4}, ProjectIO::Channels(5), ProjectIO::UINT8, 1);
    EXPECT_EQ(odd.GetBytesPerVoxel(), 0u);
    // Channel names follow the channel count even where no raster type fits.
    EXPECT_EQ(odd.GetChannelNames().size(), 5u);
}

TEST(IReader, DataProviderForwardsAndShares)
{
    EXPECT_FALSE(DataProvider().Valid());
    auto reader = std::make_shared<PatternReader>(Raster::R8, glm::ivec3(6, 5, 4));
    DataProvider p(reader);
    // Copying a provider shares the reader rather than duplicating it; the pointer comparison
    // below proves it.
    DataProvider copy = p;
    EXPECT_TRUE(copy.Valid());
    EXPECT_EQ(copy.GetReader(), reader);
    EXPECT_EQ(copy.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(copy.GetResolutionLayersCount(), 2);
    EXPECT_EQ(copy.GetFrameCount(), 3);
    EXPECT_FALSE(copy.HasSupportOfArbitraryReads());

    // The read with a level through the interface reads level 0; ReadBlockAtResolution passes it on.
    IReader& asInterface = copy;
    asInterface.ReadBlock({0, 0, 0}, {2, 2, 2}, 0, 1);
    // -1 shows that the overload without a level was the one called, not that level 0 was passed.
    EXPECT_EQ(reader->lastLevel, -1);
    copy.ReadBlockAtResolution({0, 0, 0}, {2, 2, 2}, 0, 1);
    EXPECT_EQ(reader->lastLevel, 1);

    // Without a reader, calls are reported and give empty answers.
    TestUtil::LogCapture log;
    // A default-constructed provider must withstand calls: it logs and returns an invalid raster
    // or a zero size instead of dereferencing a null reader.
    DataProvider none;
    EXPECT_FALSE(none.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).Valid());
    EXPECT_EQ(none.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains("DataProvider holds no reader."));
}

TEST(EmptyReader, GeometryAndZeroedBlocks)
{
    DataProvider p = OpenEmptyReader({256, 128, 64}, ProjectIO::ThreeChannels, ProjectIO::UINT16, 5);
    EXPECT_EQ(p.GetSize(), glm::ivec3(256, 128, 64));
    EXPECT_EQ(p.GetFrameCount(), 5);
    EXPECT_EQ(p.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(p.GetDataType(), ProjectIO::UINT16);
    EXPECT_TRUE(p.HasSupportOfArbitraryReads());
    // The offsets cover a block inside the volume, one that crosses its far edge (250 + 10 is past
    // 256) and one with a negative x and a y far outside. The block has the requested size in all
    // three cases, neither cropped nor refused.
    for (glm::ivec3 offset : {glm::ivec3(0), glm::ivec3(250, 120, 60), glm::ivec3(-5, 1000, 3)})
    {
        Raster block = p.ReadBlock(offset, {10, 10, 10}, 4);
        EXPECT_EQ(block.GetDataType(), Raster::RGB16);
        EXPECT_EQ(block.GetSize(), glm::ivec3(10));
        ASSERT_TRUE(block.Valid());
        // Runs over the whole data size and not just the voxels, so row padding must be zero too.
        for (size_t i = 0; i < block.GetDataSize(); ++i)
            ASSERT_EQ(block.GetData()[i], 0);
    }

    DataProvider d = OpenEmptyReader();
    EXPECT_EQ(d.GetSize(), glm::ivec3(0));
    EXPECT_EQ(d.GetChannelsCount(), ProjectIO::SingleChannel);
    EXPECT_EQ(d.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(d.GetFrameCount(), 1);

    EmptyReader a({3, 3, 3}, ProjectIO::TwoChannels, ProjectIO::FLOAT, 2);
    a.SetIncludedChannels({1});
    EmptyReader b;
    // Assignment carries over the channel selection as well as the type. The block is still
    // two-channel float although one channel is selected: the selection does not narrow what this
    // reader returns.
    b = a;
    EXPECT_EQ(b.GetIncludedChannels(), (std::vector<int>{1}));
    EXPECT_EQ(b.ReadBlock({0, 0, 0}, {1, 1, 1}, 0).GetDataType(), Raster::RGF);
}

TEST(ReaderFilters, ConvertersReportTheirTypeAndConvertBlocks)
{
    DataProvider rgb16 = Pattern(Raster::RGB16);
    DataProvider eight = ConvertTo8Bit(rgb16);
    EXPECT_EQ(eight.GetDataType(), ProjectIO::UINT8);
    EXPECT_EQ(eight.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(eight.GetBytesPerVoxel(), 3u);
    EXPECT_EQ(eight.GetSize(), glm::ivec3(6, 5, 4));
    EXPECT_EQ(eight.GetFrameCount(), 3);
    EXPECT_FALSE(eight.HasSupportOfArbitraryReads());
    // The offset has to pass through the converter to the source. Voxel (2, 1, 1) of this block is
    // source voxel (3, 3, 1); component 2 of frame 1 gives 3 + 9 + 7 + 22 + 13 = 54, stored as 600
    // * 54 = 32400, and its high byte is 126.
    Raster b = eight.ReadBlock({1, 2, 0}, {3, 2, 2}, 1);
    ASSERT_EQ(b.GetDataType(), Raster::RGB8);
    EXPECT_EQ(Get<uint8_t>(b, 2, 1, 1, 2), (600 * PatternReader::Value(3, 3, 1, 2, 1)) >> 8);

    Raster f = ConvertToFloat(Pattern(Raster::R8)).ReadBlock({0, 0, 0}, {2, 2, 2}, 0);
    EXPECT_EQ(f.GetDataType(), Raster::RF);
    // The factor is 1 / 255, so 8-bit values map to 0..1; the pattern value 11 becomes about
    // 0.043.
    EXPECT_FLOAT_EQ(Get<float>(f, 1, 1, 1), PatternReader::Value(1, 1, 1, 0, 0) * 0.003921569f);

    // Floats above 1 clamp in 16 bits.
    DataProvider sixteen = ConvertTo16Bit(ApplyTransform(Pattern(Raster::RF), 4, 0));
    EXPECT_EQ(sixteen.GetDataType(), ProjectIO::UINT16);
    Raster s = sixteen.ReadBlock({0, 0, 0}, {6, 1, 1}, 0);
    for (int x = 0; x < 6; ++x)
    {
        // Repeats the filter chain by hand: at x = 1 the source value 0.01 times 4 is 0.04, and
        // 0.04 * 65535 = 2621.4 is truncated to 2621, not rounded.
        const float v = PatternReader::Value(x, 0, 0, 0, 0) / 100.0f * 4;
        EXPECT_EQ(Get<uint16_t>(s, x, 0, 0), v >= 1 ? 65535 : uint16_t(v * 65535.0f));
    }
}

TEST(ReaderFilters, CombinersExtractorInverseAndTransform)
{
    DataProvider a = Pattern(Raster::R16), b = Pattern(Raster::R16), c = Pattern(Raster::R16);
    DataProvider three = Combine3(a, b, c);
    EXPECT_EQ(three.GetChannelsCount(), ProjectIO::ThreeChannels);
    EXPECT_EQ(three.GetDataType(), ProjectIO::UINT16);
    Raster block = three.ReadBlock({1, 1, 1}, {2, 2, 2}, 0);
    // The combined block must equal the three source blocks read at the same offset and combined
    // directly, which checks both the forwarded offset and the channel order.
    EXPECT_TRUE(RasterTest::SameVoxels(block, Raster::Combine(a.ReadBlock({1, 1, 1}, {2, 2, 2}, 0),
                                                              b.ReadBlock({1, 1, 1}, {2, 2, 2}, 0),
                                                              c.ReadBlock({1, 1, 1}, {2, 2, 2}, 0))));
    // Channel counts add up, so a two-channel and a one-channel source give three channels.
    EXPECT_EQ(Combine2(Pattern(Raster::RG8), Pattern(Raster::R8)).GetChannelsCount(), ProjectIO::ThreeChannels);
    DataProvider four = Combine4(Pattern(Raster::RF), Pattern(Raster::RF), Pattern(Raster::RF), Pattern(Raster::RF));
    EXPECT_EQ(four.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).GetDataType(), Raster::RGBAF);

    // The channel index counts from zero. The voxel checked below holds 2 + 3 + 0 + 11 + 26 = 42,
    // where the 11 comes from component 1; another channel would give a different value.
    DataProvider green = ExtractChannel(Pattern(Raster::RGB8), 1);
    EXPECT_EQ(green.GetChannelsCount(), ProjectIO::SingleChannel);
    Raster g = green.ReadBlock({0, 0, 0}, {3, 3, 1}, 2);
    EXPECT_EQ(g.GetDataType(), Raster::R8);
    EXPECT_EQ(Get<uint8_t>(g, 2, 1, 0), PatternReader::Value(2, 1, 0, 1, 2));

    DataProvider halved = ApplyTransform(Pattern(Raster::R8), 0.5f, 0);
    EXPECT_EQ(halved.GetDataType(), ProjectIO::UINT8);
    // The source value is 3, so halving gives 1.5 and the expected result is 1: the fraction is
    // dropped and the type stays 8-bit.
    EXPECT_EQ(Get<uint8_t>(halved.ReadBlock({0, 0, 0}, {4, 1, 1}, 0), 3, 0, 0), PatternReader::Value(3, 0, 0, 0, 0) / 2);

    EXPECT_FLOAT_EQ(Get<float>(Invert(Pattern(Raster::RF)).ReadBlock({0, 0, 0}, {2, 1, 1}, 0), 1, 0, 0),
                    1.0f - PatternReader::Value(1, 0, 0, 0, 0) / 100.0f);
    // Integers are inverted against the largest value of their type: 65535 - 600 = 64935 here,
    // where floats above use 1 - v.
    EXPECT_EQ(Get<uint16_t>(Invert(Pattern(Raster::R16)).ReadBlock({0, 0, 0}, {2, 1, 1}, 0), 1, 0, 0),
              65535 - 600 * PatternReader::Value(1, 0, 0, 0, 0));
}

// A filter changes values, not geometry: its voxel size and unit are those of its source.
TEST(ReaderFilters, FiltersKeepTheVoxelSizeUseInterfaceDefaultsAndReadOnce)
{
    // The reader is kept apart from the chain so that the test can see what arrives at the source.
    auto reader = std::make_shared<PatternReader>(Raster::R16, glm::ivec3(6, 5, 4));
    DataProvider chain = ConvertToFloat(Invert(DataProvider(reader)));
    EXPECT_EQ(chain.GetVoxelDimensions(), glm::vec3(0.5f, 0.5f, 2.0f));
    EXPECT_EQ(chain.GetVoxelUnit(), "mm");
    EXPECT_EQ(DataProvider(reader).GetVoxelUnit(), "mm");
    EXPECT_EQ(DataProvider().GetVoxelUnit(), "");
    // The source has two levels, but a filter reports one, in line with its reading at full
    // resolution below.
    EXPECT_EQ(chain.GetResolutionLayersCount(), 1);
    Raster block = chain.ReadBlock({0, 0, 0}, {2, 2, 2}, 0);
    // One read through two filters must cost a single read of the source; a filter that fetched
    // its input twice would double the work at every stage.
    EXPECT_EQ(reader->reads, 1);
    EXPECT_EQ(block.GetDataType(), Raster::RF);
    // A level asked of a filter is read at full resolution.
    IReader& asInterface = chain;
    asInterface.ReadBlock({0, 0, 0}, {2, 2, 2}, 0, 1);
    EXPECT_EQ(reader->lastLevel, -1);

    // A filter's channel selection stays its own.
    chain.SetIncludedChannels({0});
    EXPECT_TRUE(reader->GetIncludedChannels().empty());
}

TEST(ReaderFilters, BadChainsReportAndGiveInvalidBlocks)
{
    TestUtil::LogCapture log;
    DataProvider mixed = Combine2(Pattern(Raster::R8), Pattern(Raster::R16));
    // Sources of different sample types cannot be combined; the read returns an invalid block
    // instead of converting one of them.
    EXPECT_FALSE(mixed.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_TRUE(log.Contains("Different datatypes!"));
    // Three and two channels make five, one more than a raster can hold.
    EXPECT_FALSE(Combine2(Pattern(Raster::RGB8), Pattern(Raster::RG8)).ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_TRUE(log.Contains("Too many channels. 4 is maximum!"));
    // RG8 has channels 0 and 1, so 2 is the first index out of range.
    EXPECT_FALSE(ExtractChannel(Pattern(Raster::RG8), 2).ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_TRUE(log.Contains("Wrong channel to extract"));

    // The empty reader supplies a half-float source, a type the 8-bit converter does not take.
    DataProvider half = OpenEmptyReader({4, 4, 4}, ProjectIO::SingleChannel, ProjectIO::HALF_FLOAT, 1);
    EXPECT_FALSE(ConvertTo8Bit(half).ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
    EXPECT_TRUE(log.Contains("Data type not supported"));

    // Here the provider itself is invalid, without a read being needed, so a missing source can be
    // noticed as soon as the chain is built.
    EXPECT_FALSE(Invert(DataProvider()).Valid());
    EXPECT_TRUE(log.Contains("Filter over a provider without a reader."));
}
