#include <gtest/gtest.h>

#include <cstring>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "foundation/voxels/generatedfixtures.h"
#include "foundation/voxels/imagefixtures.h"
#include "foundation/voxels/olympushelpers/idallibrary.h"
#include "foundation/voxels/olympushelpers/olympusmetadata.h"
#include "foundation/voxels/olympusreader.h"
#include "labviewfacade.h"

using ImageFixtures::MatchesReference;
using ImageFixtures::Packed;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr char kScript[] = "vendor_fixtures.py";

class OlympusReaderTest : public GeneratedFixtures::Test<kScript>
{
};

using Positions = std::vector<std::pair<int, int64_t>>;

Positions PositionsFor(const std::vector<const char16_t*>& roiTypes, const std::vector<std::pair<const char16_t*, int>>& axes)
{
    std::vector<Olympus::RoiInfo> rois;
    for (const char16_t* type : roiTypes)
    {
        Olympus::RoiInfo roi;
        roi.type = type;
        rois.push_back(roi);
    }
    Olympus::AxisList list;
    for (const auto& [name, size] : axes)
    {
        Olympus::AxisInfo axis;
        axis.name = name;
        axis.maxSize = size;
        list.axes.push_back(axis);
    }
    IdalAxisPosition positions[3];
    int count = -1;
    OlympusReader::SetAxisPositions(1, 2, 3, rois, list, positions, count);
    Positions out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(positions[i].axis, positions[i].index);
    return out;
}

// The area of a file through the library's own calls, for the metadata helpers.
struct OpenArea
{
    explicit OpenArea(const std::string& path)
    {
        calls = Olympus::LoadIdal(nullptr);
        if (!calls)
            return;
        calls->Initialize(nullptr);
        std::u16string wide(path.begin(), path.end());
        calls->GetAccessor(wide.c_str(), &accessor);
        calls->Connect(accessor);
        calls->Open(accessor, wide.c_str(), 0, &file);
        calls->GetGroup(accessor, file, 0, &group);
        calls->GetArea(accessor, group, 0, 0, &area);
    }
    ~OpenArea()
    {
        if (!calls)
            return;
        calls->ReleaseArea(accessor, area);
        calls->ReleaseGroup(accessor, group);
        calls->Close(accessor, file);
        calls->Disconnect(accessor);
        calls->ReleaseAccessor(&accessor);
        calls->Terminate();
    }
    const Olympus::IdalCalls* calls = nullptr;
    IdalHandle accessor = 0, file = 0, group = 0, area = 0;
};
} // namespace

// The axis positions handed to the library, rule by rule (lambda index 1, plane 2, frame 3;
// codes 0 time lapse, 1 Z stack, 2 lambda).
TEST(OlympusAxisPositions, RuleTable)
{
    const std::pair<const char16_t*, int> L{u"LAMBDA", 2}, Z{u"ZSTACK", 5}, T{u"TIMELAPSE", 4};
    struct Case
    {
        std::vector<const char16_t*> rois;
        std::vector<std::pair<const char16_t*, int>> axes;
        Positions expected;
    };
    const Case cases[] = {
        {{u"PointROI"}, {L, Z, T}, {{0, 3}}},
        {{u"MultiPointROI"}, {Z}, {{0, 3}}},
        {{u"MappingROI"}, {Z, T}, {{1, 2}, {0, 3}}},
        {{u"MappingROI"}, {T}, {{0, 3}}},
        {{u"LineROI"}, {L, Z, T}, {}},
        {{u"FreeLineROI"}, {Z, T}, {{1, 2}, {0, 3}}},
        {{u"LineROI"}, {Z}, {{1, 2}}},
        {{u"LineROI"}, {T}, {{0, 3}}},
        {{u"LineROI"}, {}, {}},
        {{u"RectangleROI"}, {L, Z, T}, {{2, 1}, {1, 2}, {0, 3}}},
        {{}, {L}, {{2, 1}}},
        {{}, {L, T}, {{2, 1}, {0, 3}}},
        {{}, {Z, T}, {{1, 2}, {0, 3}}},
        {{}, {T}, {{0, 3}}},
        {{}, {Z}, {{1, 2}}},
        {{}, {}, {{0, 3}}},
        // The point rule comes first, whatever other regions the area has.
        {{u"LineROI", u"PointROI"}, {L, Z}, {{0, 3}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(PositionsFor(cases[i].rois, cases[i].axes), cases[i].expected) << "case " << i;
}

// Geometry from the first area, channel names, and whole planes of the included channels
// {2, 0}: file channel 0 goes to slot 0 and channel 2 to slot 1 (the file's order), as the
// generator's arrays say.
TEST_F(OlympusReaderTest, IncludedChannelsTakeTheFilesOrder)
{
    DataProvider provider = OpenOlympus(P("three.oir"));
    EXPECT_EQ(provider.GetSize(), glm::ivec3(7, 5, 3));
    EXPECT_EQ(provider.GetFrameCount(), 2);
    EXPECT_EQ(provider.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(int(provider.GetChannelsCount()), 3);
    EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"DAPI", "GFP", "RFP"}));
    EXPECT_TRUE(provider.HasSupportOfArbitraryReads());
    provider.SetIncludedChannels({2, 0});
    EXPECT_EQ(int(provider.GetChannelsCount()), 2);
    EXPECT_TRUE(MatchesReference(provider, P("three.ref")));
}

// A box running past the right and bottom edges fills only the part inside the image.
TEST_F(OlympusReaderTest, BoxPastTheEdges)
{
    DataProvider provider = OpenOlympus(P("three.oir"));
    provider.SetIncludedChannels({2, 0});
    const std::vector<unsigned char> ref = TestUtil::ReadBytes(P("three.ref"));
    // Plane 1 of frame 1 in the reference: 7 x 5 voxels of two uint16 samples.
    auto voxel = [&](int x, int y) {
        const size_t at = ((size_t(1 * 3 + 1) * 5 + size_t(y)) * 7 + size_t(x)) * 4;
        return std::vector<uint8_t>(ref.begin() + long(at), ref.begin() + long(at) + 4);
    };
    const Raster box = provider.ReadBlock(glm::ivec3(4, 3, 1), glm::ivec3(6, 4, 1), 1);
    ASSERT_TRUE(box.Valid());
    ASSERT_EQ(box.GetSize(), glm::ivec3(6, 4, 1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
        {
            const std::vector<uint8_t> got(box.GetScanLinePtr(y, 0) + x * 4, box.GetScanLinePtr(y, 0) + x * 4 + 4);
            EXPECT_EQ(got, x < 3 && y < 2 ? voxel(x + 4, y + 3) : std::vector<uint8_t>(4, 0)) << x << "," << y;
        }
}

// No "ZSTACK" (listed, but without its "AxisInfo" entry) and no "TIMELAPSE": one plane, one
// frame. Three bytes per sample read as FLOAT; the image's body does not fit a float raster, so
// the plane reads as zeros with a report.
TEST_F(OlympusReaderTest, MissingAxesAndOddDepth)
{
    DataProvider provider = OpenOlympus(P("flat.vsi"));
    EXPECT_EQ(provider.GetSize(), glm::ivec3(4, 2, 1));
    EXPECT_EQ(provider.GetFrameCount(), 1);
    EXPECT_EQ(provider.GetDataType(), ProjectIO::FLOAT);
    provider.SetIncludedChannels({0});
    TestUtil::LogCapture log;
    const Raster plane = provider.ReadBlock(glm::ivec3(0), glm::ivec3(4, 2, 1), 0);
    EXPECT_EQ(Packed(plane), std::vector<uint8_t>(32, 0));
    EXPECT_TRUE(log.Contains("came back with 8 bytes where 32 were expected")) << log.Text();
}

// An area with a line ROI and a "LAMBDA" axis asks for its image with no positions: the image
// stored without positions is the one read.
TEST_F(OlympusReaderTest, LineRoiWithLambdaHandsNoPositions)
{
    DataProvider provider = OpenOlympus(P("lineroi.oir"));
    provider.SetIncludedChannels({0});
    EXPECT_EQ(provider.GetSize(), glm::ivec3(6, 3, 1));
    EXPECT_TRUE(MatchesReference(provider, P("lineroi.ref")));
}

// Every area of every group writes the same result, the later one last; a channel without image
// channels has no name (the names are looked up with a check).
TEST_F(OlympusReaderTest, LaterGroupsWinAndMissingNames)
{
    DataProvider provider = OpenOlympus(P("twogroups.oir"));
    EXPECT_EQ(int(provider.GetChannelsCount()), 2);
    EXPECT_EQ(provider.GetChannelNames(), (std::vector<std::string>{"alpha", ""}));
    provider.SetIncludedChannels({0});
    EXPECT_TRUE(MatchesReference(provider, P("twogroups.ref")));
}

// Channel counts a raster cannot hold are refused; with no channels included a block reads as
// zeros of the file's channel count, with a warning.
TEST_F(OlympusReaderTest, ChannelCounts)
{
    DataProvider provider = OpenOlympus(P("three.oir"));
    {
        TestUtil::LogCapture log;
        const Raster zeros = provider.ReadBlock(glm::ivec3(0), glm::ivec3(7, 5, 1), 0);
        ASSERT_TRUE(zeros.Valid());
        EXPECT_EQ(Raster::GetChannelCount(zeros.GetDataType()), 3);
        EXPECT_EQ(Packed(zeros), std::vector<uint8_t>(7 * 5 * 6, 0));
        EXPECT_TRUE(log.Contains("no channels are included")) << log.Text();
    }
    provider.SetIncludedChannels({0, 1, 2, 0, 1});
    EXPECT_EQ(int(provider.GetChannelsCount()), 5);
    TestUtil::LogCapture log;
    EXPECT_FALSE(provider.ReadBlock(glm::ivec3(0), glm::ivec3(7, 5, 1), 0).Valid());
    EXPECT_TRUE(log.Contains("5 channels cannot be read into one raster")) << log.Text();
}

// Files the library does not open leave an empty reader; the library is initialised again for a
// reader made after the last one went.
TEST_F(OlympusReaderTest, RefusedFilesAndLibraryLifetime)
{
    for (const char* name : {"garbage.oir", "missing.vsi"})
    {
        SCOPED_TRACE(name);
        TestUtil::LogCapture log;
        DataProvider provider = OpenOlympus(P(name));
        EXPECT_TRUE(log.Contains("Can not open")) << log.Text();
        EXPECT_EQ(provider.GetSize(), glm::ivec3(0, 0, 1));
        EXPECT_EQ(provider.GetFrameCount(), 1);
        EXPECT_EQ(provider.GetDataType(), ProjectIO::FLOAT);
        EXPECT_EQ(int(provider.GetChannelsCount()), 0);
        EXPECT_TRUE(provider.GetChannelNames().empty());
    }
    {
        OlympusReader a, b;
        a.OpenFile(P("three.oir"));
        b.OpenFile(P("lineroi.oir"));
        EXPECT_EQ(a.GetSize(), glm::ivec3(7, 5, 3));
        EXPECT_EQ(b.GetSize(), glm::ivec3(6, 3, 1));
    }
    OlympusReader c;
    c.OpenFile(P("three.oir"));
    EXPECT_EQ(c.GetSize(), glm::ivec3(7, 5, 3));
}

// The metadata helpers on the fixtures' areas: an "ImageChannelIdList" answering status 1 makes
// the channel its own image channel; lookup tables; a ROI that is not "MULTI_POINT" keeps its pan
// and zoom at 0.
TEST_F(OlympusReaderTest, MetadataRecords)
{
    {
        OpenArea open(P("three.oir"));
        ASSERT_TRUE(open.calls && open.area);
        const Olympus::ChannelInfo channels = Olympus::ReadChannels(*open.calls, open.accessor, open.area);
        ASSERT_EQ(channels.GetChannelCount(), 3);
        EXPECT_EQ(channels.imageChannelIds[1], std::vector<std::u16string>{u"ch1"});
        EXPECT_EQ(channels.deviceNames[2], u"PMT2");
        EXPECT_EQ(channels.bitCounts[0], 16);
        EXPECT_EQ(channels.parents[0], 7);
        EXPECT_TRUE(channels.luts[0].red.empty());
        EXPECT_EQ(channels.luts[1].green, (std::vector<int32_t>{3, 4, 5}));
        const Olympus::AxisList axes = Olympus::ReadAxes(*open.calls, open.accessor, open.area);
        EXPECT_TRUE(axes.HasAxis(u"ZSTACK"));
        EXPECT_FALSE(axes.HasAxis(u"LAMBDA"));
        EXPECT_EQ(axes.MaxSize(u"TIMELAPSE", 1), 2);
    }
    OpenArea open(P("lineroi.oir"));
    ASSERT_TRUE(open.calls && open.area);
    const std::vector<Olympus::RoiInfo> rois =
        Olympus::ReadRois(*open.calls, open.accessor, open.area, u"ImagingROIList", u"ImagingROIInfo");
    ASSERT_EQ(rois.size(), 1u);
    EXPECT_EQ(rois[0].type, u"LineROI");
    EXPECT_EQ(rois[0].name, u"scan");
    EXPECT_EQ(rois[0].rotation, 0.5);
    EXPECT_EQ(rois[0].points, (std::vector<glm::ivec2>{{1, 2}, {5, 2}}));
    EXPECT_EQ(rois[0].panX, 0.0);
    EXPECT_EQ(rois[0].zoom, 0.0);
}
