#include <gtest/gtest.h>

#include <cstring>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/generatedfixtures.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/nd2reader.h"

using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr char kScript[] = "vendor_fixtures.py";

class Nd2ReaderTest : public GeneratedFixtures::Test<kScript>
{
protected:
    // Entry k of the RGB fixtures (4 rows of 5 pixels of 3 bytes), rows packed.
    static std::vector<uint8_t> Entry(int k)
    {
        const std::vector<unsigned char> all = TestUtil::ReadBytes(P("entries_rgb.raw"));
        return std::vector<uint8_t>(all.begin() + k * 60, all.begin() + (k + 1) * 60);
    }
};
} // namespace

// Geometry, voxel size and every plane of every frame against the generator's arrays, for both
// loop orders: with "ZStackLoop" before "TimeLoop" (time inner) plane 1 of frame 2 is sequence
// entry 1 x 3 + 2 = 5; with "TimeLoop" first it is entry 1 + 2 x 5 = 11.
TEST_F(Nd2ReaderTest, LoopOrderNumbersTheEntries)
{
    for (const auto& [name, entry] : {std::pair<const char*, int>{"time_inner", 5}, {"time_outer", 11}})
    {
        SCOPED_TRACE(name);
        DataProvider provider = OpenNd2(P(std::string(name) + ".nd2"));
        auto* reader = static_cast<Nd2Reader*>(provider.GetReader().get());
        ASSERT_TRUE(reader->LastOpenFileSucceeded());
        EXPECT_EQ(provider.GetSize(), glm::ivec3(5, 4, 5));
        EXPECT_EQ(provider.GetFrameCount(), 3);
        EXPECT_EQ(provider.GetChannelsCount(), ProjectIO::ThreeChannels);
        EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT8);
        EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(0.25f, 0.5f, 2.0f));
        EXPECT_FALSE(provider.HasSupportOfArbitraryReads());
        EXPECT_TRUE(MatchesReference(provider, P(std::string(name) + ".ref")));
        EXPECT_EQ(Packed(provider.ReadBlock(glm::ivec3(0, 0, 1), glm::ivec3(5, 4, 1), 2)), Entry(entry));
    }
}

// Component types and counts: 12 bits in memory read as UINT16, 32 as FLOAT (with a loop of
// another kind that does not count, and metadata without "volume": voxel size 1 x 1 x 1);
// five components give one channel, the first component; no loops give one plane and one frame.
TEST_F(Nd2ReaderTest, TypesAndComponents)
{
    struct Case
    {
        const char* name;
        glm::ivec3 size;
        int frames;
        ProjectIO::Channels channels;
        ProjectIO::DataType type;
    };
    for (const Case& c : {Case{"bits12", {7, 3, 1}, 1, ProjectIO::SingleChannel, ProjectIO::UINT16},
                          Case{"float2", {3, 2, 1}, 2, ProjectIO::TwoChannels, ProjectIO::FLOAT},
                          Case{"five", {3, 2, 2}, 1, ProjectIO::SingleChannel, ProjectIO::UINT16}})
    {
        SCOPED_TRACE(c.name);
        DataProvider provider = OpenNd2(P(std::string(c.name) + ".nd2"));
        EXPECT_EQ(provider.GetSize(), c.size);
        EXPECT_EQ(provider.GetFrameCount(), c.frames);
        EXPECT_EQ(provider.GetChannelsCount(), c.channels);
        EXPECT_EQ(provider.GetDataType(), c.type);
        EXPECT_EQ(provider.GetVoxelDimensions(), glm::vec3(1.0f));
        EXPECT_TRUE(MatchesReference(provider, P(std::string(c.name) + ".ref")));
    }
}

// A request narrower than the picture copies its own columns, row by row with the picture's
// stride (rows of 15 bytes in 16); a box past the right and bottom edges fills the part inside.
TEST_F(Nd2ReaderTest, NarrowAndClippedRequests)
{
    DataProvider provider = OpenNd2(P("time_inner.nd2"));
    const std::vector<uint8_t> entry = Entry(2 * 3 + 1); // plane 2 of frame 1
    auto pixel = [&](int x, int y) { return std::vector<uint8_t>(entry.begin() + (y * 5 + x) * 3, entry.begin() + (y * 5 + x) * 3 + 3); };

    const Raster narrow = provider.ReadBlock(glm::ivec3(1, 1, 2), glm::ivec3(3, 2, 1), 1);
    ASSERT_TRUE(narrow.Valid());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(std::vector<uint8_t>(narrow.GetScanLinePtr(y, 0) + x * 3, narrow.GetScanLinePtr(y, 0) + x * 3 + 3),
                      pixel(x + 1, y + 1))
                << x << "," << y;

    const Raster clipped = provider.ReadBlock(glm::ivec3(3, 2, 2), glm::ivec3(4, 4, 1), 1);
    ASSERT_TRUE(clipped.Valid());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const std::vector<uint8_t> got(clipped.GetScanLinePtr(y, 0) + x * 3, clipped.GetScanLinePtr(y, 0) + x * 3 + 3);
            EXPECT_EQ(got, x < 2 && y < 2 ? pixel(x + 3, y + 2) : std::vector<uint8_t>(3, 0)) << x << "," << y;
        }

    // A frame the file does not have reads as zeros.
    const Raster past = provider.ReadBlock(glm::ivec3(0, 0, 0), glm::ivec3(5, 4, 1), 3);
    EXPECT_EQ(Packed(past), std::vector<uint8_t>(60, 0));
}

// Loops that promise more entries than the file holds: the missing plane reads as zeros, logged.
TEST_F(Nd2ReaderTest, MissingEntriesReadAsZeros)
{
    TestUtil::LogCapture log;
    DataProvider provider = OpenNd2(P("short.nd2"));
    EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 2, 3));
    EXPECT_TRUE(MatchesReference(provider, P("short.ref")));
    EXPECT_TRUE(log.Contains("sequence entry 2 (plane 2, frame 0) cannot be read")) << log.Text();
}

// Files the library does not open, and JSON values of the wrong kind, leave no file open: the
// reader reports it and reads nothing. Reopening a file keeps nothing of the earlier one.
TEST_F(Nd2ReaderTest, RefusedFiles)
{
    struct Case
    {
        const char* name;
        const char* message;
    };
    for (const Case& c : {Case{"garbage.nd2", "is not a file the ND2 reading library opens"},
                          Case{"missing.nd2", "is not a file the ND2 reading library opens"},
                          Case{"wrong_kind.nd2", "a value of the wrong kind"},
                          Case{"wrong_kind_meta.nd2", "a value of the wrong kind"},
                          Case{"not_json.nd2", "its attributes are not a JSON object"}})
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        Nd2Reader reader;
        reader.OpenFile(P(c.name));
        EXPECT_FALSE(reader.LastOpenFileSucceeded());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
        EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(2, 2, 1), 0).Valid());
    }

    Nd2Reader reader;
    reader.OpenFile(P("time_outer.nd2"));
    EXPECT_EQ(reader.GetFrameCount(), 3);
    reader.OpenFile(P("bits12.nd2"));
    EXPECT_TRUE(reader.LastOpenFileSucceeded());
    EXPECT_EQ(reader.GetFrameCount(), 1);
    EXPECT_EQ(reader.GetVoxelDimensions(), glm::vec3(1.0f));
}

// The library is opened by the name the setting holds: a name that does not exist is reported.
TEST_F(Nd2ReaderTest, LibraryNamedBySetting)
{
    const std::string name = ConfigManager::GetStringVariable("nd2Library");
    EXPECT_EQ(name, "libNd2ReadSdk.so");
    ConfigManager::SetStringVariable("nd2Library", "libNoSuchNd2Library.so");
    {
        TestUtil::LogCapture log;
        Nd2Reader reader;
        reader.OpenFile(P("time_inner.nd2"));
        EXPECT_FALSE(reader.LastOpenFileSucceeded());
        EXPECT_TRUE(log.Contains("the ND2 reading library cannot be opened")) << log.Text();
    }
    ConfigManager::SetStringVariable("nd2Library", name);
}

// The folder inspection probes ".nd2" files with the reader: a file the library opens is ND2 and
// is opened alone; one it does not open is Invalid.
TEST_F(Nd2ReaderTest, DirectoryDescriptionProbe)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(P("time_inner.nd2"));
    EXPECT_EQ(description.GetFileType(), DirectoryDescription::ND2);
    EXPECT_EQ(description.GetOnlyReferenceFile(), "time_inner.nd2");

    DirectoryDescription refused;
    refused.InspectByReferenceFile(P("garbage.nd2"));
    EXPECT_EQ(refused.GetFileType(), DirectoryDescription::Invalid);
    EXPECT_TRUE(refused.GetFileList().empty());
}
