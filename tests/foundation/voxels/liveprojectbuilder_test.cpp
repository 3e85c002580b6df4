// A project that grows while TIFF files arrive in a folder (files written by tifffile, each one
// plane of the fixture formula), and frames pushed by a host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "foundation/voxels/liveprojectbuilder.h"
#include "foundation/voxels/projectregionreader.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"
#include "projects/convertedvolumes.h"
#include "taskmanager/taskmanager.h"

namespace
{
const glm::ivec3 kImage(24, 20, 6);

// Writes, for each (name, channel, frame), a 16-bit stack of kImage holding the fixture formula
// of that channel and frame.
void WriteImages(const std::filesystem::path& folder, const std::vector<std::tuple<std::string, int, int>>& files)
{
    std::vector<std::string> args = {folder.string()};
    for (const auto& [name, channel, frame] : files)
    {
        args.push_back(name);
        args.push_back(std::to_string(channel));
        args.push_back(std::to_string(frame));
    }
    const char* script = R"(
import sys, numpy as np, tifffile
out, rest = sys.argv[1], sys.argv[2:]
for i in range(0, len(rest), 3):
    name, c, f = rest[i], int(rest[i + 1]), int(rest[i + 2])
    z, y, x = np.indices((6, 20, 24), dtype=np.int64)
    v = (x * 7 + y * 13 + z * 31 + c * 1000 + f * 5000 + (x * y) % 97) & 0xFFFF
    v = v + np.where((x - 40) ** 2 + (y - 50) ** 2 + (z - 20) ** 2 <= 144, 20000, 0)
    tifffile.imwrite(out + '/' + name, v.astype(np.uint16), photometric='minisblack')
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, args, &output), 0) << output;
}

// Updates until the builder is idle and done() holds, for at most thirty seconds.
bool UpdateUntil(LiveProjectBuilder& builder, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        builder.Update();
        if (!builder.IsBusy() && done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Whether channel c of frame of the project holds the formula of (source channel, source frame).
::testing::AssertionResult Holds(ProjectIO::Project& project, int frame, int c, int channel, int sourceFrame)
{
    const int channels = int(project.GetChannelCount());
    const Raster voxels =
        ReadProjectRegion(project, frame, project.GetPyramidHeight(), glm::vec3(0.0f), glm::vec3(kImage), true);
    if (!voxels.Valid())
        return ::testing::AssertionFailure() << "frame " << frame << " could not be read";
    for (int z = 0; z < kImage.z; ++z)
        for (int y = 0; y < kImage.y; ++y)
            for (int x = 0; x < kImage.x; ++x)
            {
                uint16_t v = 0;
                std::memcpy(&v, voxels.GetScanLinePtr(y, z) + (size_t(x) * size_t(channels) + size_t(c)) * 2, 2);
                if (v != ConversionTest::Formula(x, y, z, channel, sourceFrame))
                    return ::testing::AssertionFailure() << "frame " << frame << " channel " << c << " at " << x
                                                         << " " << y << " " << z << ": " << v;
            }
    return ::testing::AssertionSuccess();
}
} // namespace

// An empty project takes the first two-file image as its first frame; later the folder holds
// eight files: the sets that an newer set follows repeat the frame before them (dropped), and
// files 6 and 7 become frame 3.
TEST(LiveProjectBuilder, GrowsFromTheFolderAndDropsWhatItFellBehindOn)
{
    TestUtil::TempDir folder, projects;
    ProjectIO::Project project = ProjectIO::CreateProject(projects.Str(), "live");
    project.SetLiveAcquisitionDirectory(folder.Str());
    project.SetLiveFilesPerImage(2);
    LiveProjectBuilder builder(project, nullptr);
    EXPECT_EQ(builder.GetLastFrameSeconds(), -1.0f);
    WriteImages(folder.Path(), {{"a.tif", 0, 0}, {"b.tif", 1, 0}});

    // The first Update only learns the files' sizes; the next one converts them.
    builder.Update();
    EXPECT_FALSE(builder.IsBusy());
    ASSERT_TRUE(UpdateUntil(builder, [&] { return project.GetFrameCount() == 1; }));
    EXPECT_EQ(project.GetChannelCount(), ProjectIO::TwoChannels);
    EXPECT_GE(builder.GetLastFrameSeconds(), 0.0f);
    EXPECT_TRUE(Holds(project, 0, 0, 0, 0));
    EXPECT_TRUE(Holds(project, 0, 1, 1, 0));

    WriteImages(folder.Path(), {{"c.tif", 0, 1}, {"d.tif", 1, 1}, {"e.tif", 0, 2}, {"f.tif", 1, 2},
                                {"g.tif", 0, 3}, {"h.tif", 1, 3}});
    builder.Update();
    EXPECT_EQ(builder.GetDroppedFramesCount(), 2);
    EXPECT_EQ(project.GetFrameCount(), 3);
    ASSERT_TRUE(UpdateUntil(builder, [&] { return project.GetFrameCount() == 4; }));
    EXPECT_EQ(builder.GetDroppedFramesCount(), 2);
    // The dropped frames show the frame before them; frame 3 holds g and h.
    EXPECT_TRUE(Holds(project, 1, 1, 1, 0));
    EXPECT_TRUE(Holds(project, 2, 0, 0, 0));
    EXPECT_TRUE(Holds(project, 3, 0, 0, 3));
    EXPECT_TRUE(Holds(project, 3, 1, 1, 3));
    for (int i = 0; i < 3; ++i)
        builder.Update();
    EXPECT_EQ(project.GetFrameCount(), 4);
    TaskManager::GetInstance()->WaitForAll();
}

TEST(LiveProjectBuilder, CountsTiffNamesOnly)
{
    TestUtil::TempDir folder, projects;
    ProjectIO::Project project = ProjectIO::CreateProject(projects.Str(), "names");
    project.SetLiveAcquisitionDirectory(folder.Str());
    project.SetLiveFilesPerImage(1);
    WriteImages(folder.Path(), {{"x.TIF", 0, 0}, {"y.Tiff", 0, 1}, {"z.png", 0, 2}, {"w.tif.bak", 0, 3}});
    LiveProjectBuilder builder(project, nullptr);
    ASSERT_TRUE(UpdateUntil(builder, [&] { return project.GetFrameCount() == 2; }));
    for (int i = 0; i < 5; ++i)
        builder.Update();
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_EQ(project.GetFrameCount(), 2);
    EXPECT_EQ(builder.GetDroppedFramesCount(), 0);
    EXPECT_TRUE(Holds(project, 1, 0, 0, 1));
}

TEST(LiveProjectBuilder, RefusesCountsOutsideOneToFour)
{
    for (int count : {0, 5})
    {
        TestUtil::TempDir folder, projects;
        ProjectIO::Project project = ProjectIO::CreateProject(projects.Str(), "refused");
        project.SetLiveAcquisitionDirectory(folder.Str());
        project.SetLiveFilesPerImage(count);
        WriteImages(folder.Path(), {{"a.tif", 0, 0}});
        LiveProjectBuilder builder(project, nullptr);
        TestUtil::LogCapture log;
        for (int i = 0; i < 3; ++i)
            builder.Update();
        EXPECT_FALSE(builder.IsBusy());
        EXPECT_EQ(project.GetFrameCount(), 0);
        EXPECT_TRUE(log.Contains("files per image refused")) << log.Text();
    }
}

// Two frame channels into a three-channel 16-bit project with channels {2, 0}: project channel 2
// from frame channel 0, channel 0 from frame channel 1, channel 1 zero. Rows of 5 voxels of 6
// bytes are padded in the project's blocks, not in the frame.
TEST(LiveProjectBuilder, PushedFramesGoToTheirChannels)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedVolumes::Convert(ConvertedVolumes::Tiff(kImage, 3), dir, "pushed");
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    ASSERT_EQ(project.GetChannelCount(), ProjectIO::ThreeChannels);
    LiveProjectBuilder builder(project, nullptr);

    const glm::ivec3 size(5, 3, 2);
    std::vector<uint16_t> data;
    for (int k = 0; k < size.x * size.y * size.z; ++k)
    {
        data.push_back(uint16_t(100 + k));
        data.push_back(uint16_t(60000 - k));
    }
    LiveProjectBuilder::DataFrame frame;
    frame.data = reinterpret_cast<const uint8_t*>(data.data());
    frame.dataSize = size;
    frame.timepointIndex = 0;
    frame.channels = {2, 0};
    bool consumed = false;
    builder.AddDataFrame(frame, &consumed);
    EXPECT_TRUE(consumed);
    TaskManager::GetInstance()->WaitForAll();
    ASSERT_FALSE(builder.IsBusy());

    const Raster voxels = ReadProjectRegion(project, 0, project.GetPyramidHeight(), glm::vec3(0.0f), glm::vec3(size), true);
    ASSERT_TRUE(voxels.Valid());
    int k = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x, ++k)
            {
                uint16_t v[3];
                std::memcpy(v, voxels.GetScanLinePtr(y, z) + size_t(x) * 6, 6);
                EXPECT_EQ(v[2], 100 + k);
                EXPECT_EQ(v[0], 60000 - k);
                EXPECT_EQ(v[1], 0);
            }
    // Refused: a channel the project lacks, more than four channels.
    frame.channels = {3};
    builder.AddDataFrame(frame, &consumed);
    EXPECT_FALSE(consumed);
    frame.channels = {0, 1, 2, 0, 1};
    builder.AddDataFrame(frame, &consumed);
    EXPECT_FALSE(consumed);
}
