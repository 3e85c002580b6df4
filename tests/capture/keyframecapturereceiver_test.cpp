// The MP4 video writer, read back by FFmpeg's own tools: streams and frame counts (ffprobe), a
// clean decode (ffmpeg -v error), the first picture upright and the audio sample count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "capture/keyframecapturereceiver.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Grey 128 with a red 16 x 16 square in the picture's top-left corner. Rows are stored
// bottom-up, so the square lies in the raster's last rows.
Raster MarkedPicture()
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(kWidth, kHeight, 1));
    for (int y = 0; y < kHeight; ++y)
    {
        uint8_t* row = r.GetScanLinePtr(y, 0);
        for (int x = 0; x < kWidth; ++x)
        {
            const bool marker = x < 16 && y >= kHeight - 16;
            row[3 * x + 0] = marker ? 255 : 128;
            row[3 * x + 1] = marker ? 0 : 128;
            row[3 * x + 2] = marker ? 0 : 128;
        }
    }
    return r;
}

std::string RunTool(const std::string& command)
{
    std::string output;
    const int status = TestUtil::RunCommand(command + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

std::string Probe(const std::string& file, const std::string& stream, const std::string& entries)
{
    return RunTool("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" +
                   entries + " -of default=noprint_wrappers=1 " + TestUtil::ShellQuote(file));
}

class KeyFrameCaptureReceiverTest : public ::testing::Test
{
protected:
    void SetUp() override { ConfigManager::SetIntVariable("captureFrameRate", 30); }
    TestUtil::TempDir dir;
};

TEST_F(KeyFrameCaptureReceiverTest, TenSecondsOfPicturesAndTone)
{
    const std::string path = (dir / "videos" / "clip").string();
    int64_t samplesPushed = 0;
    {
        KeyFrameCaptureReceiver writer(path, glm::ivec2(kWidth, kHeight), 10000, nullptr);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_TRUE(writer.IsFrameNeeded());
        EXPECT_FALSE(writer.IsAlphaNeeded());
        EXPECT_EQ(writer.GetSize(), glm::ivec2(kWidth, kHeight));
        const Raster picture = MarkedPicture();
        std::vector<int16_t> block(1354);
        int frames = 0;
        while (!writer.IsDone())
        {
            ASSERT_LT(frames, 400);
            // A 440 Hz tone in blocks of 2708 bytes, keeping ahead of the pictures.
            while (double(samplesPushed) < double(writer.GetNextFrameTime() + 1.0f / 30.0f) * 12000.0)
            {
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = int16_t(
                        8000.0 * std::sin(2.0 * M_PI * 440.0 * double(samplesPushed + int64_t(i)) / 12000.0));
                writer.PushAudioBuffer(block.data(), 2708);
                samplesPushed += 1354;
            }
            writer.PushFrame(picture);
            ++frames;
        }
        EXPECT_EQ(frames, 301);
        EXPECT_NEAR(writer.GetNextFrameTime(), 10.0333f, 0.0001f);
    }
    const std::string file = path + ".mp4";
    EXPECT_EQ(Probe(file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
              "codec_name=h264\nwidth=64\nheight=48\nr_frame_rate=30/1\nnb_read_frames=301\n");
    EXPECT_EQ(Probe(file, "a:0", "codec_name,profile,sample_rate,channels"),
              "codec_name=aac\nprofile=LC\nsample_rate=12000\nchannels=1\n");
    // A clean decode prints nothing.
    EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) + " -f null -"), "");

    // The first picture is upright: the red square at the top left, grey below and beside it.
    const auto raw = dir / "first.rgb";
    RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) +
            " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + TestUtil::ShellQuote(raw.string()));
    const std::vector<unsigned char> rgb = TestUtil::ReadBytes(raw);
    ASSERT_EQ(rgb.size(), size_t(kWidth * kHeight * 3));
    auto pixel = [&](int x, int y)
    {
        const size_t at = size_t(y * kWidth + x) * 3;
        return glm::ivec3(rgb[at], rgb[at + 1], rgb[at + 2]);
    };
    const glm::ivec3 red = pixel(5, 5), belowRed = pixel(5, 40), beside = pixel(40, 5);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_NEAR(red[c], c == 0 ? 255 : 0, 24) << "channel " << c;
        EXPECT_NEAR(belowRed[c], 128, 12) << "channel " << c;
        EXPECT_NEAR(beside[c], 128, 12) << "channel " << c;
    }

    // The decoded sound is within one AAC frame (1024 samples) of what was pushed.
    const auto pcm = dir / "sound.raw";
    RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) +
            " -map 0:a -f s16le -ac 1 -ar 12000 " + TestUtil::ShellQuote(pcm.string()));
    const int64_t decoded = int64_t(TestUtil::ReadBytes(pcm).size() / 2);
    EXPECT_LE(std::llabs(decoded - samplesPushed), 1024)
        << decoded << " decoded, " << samplesPushed << " pushed";
}

TEST_F(KeyFrameCaptureReceiverTest, OpenEndSkippedFramesAndSetEndTime)
{
    const std::string path = (dir / "open").string();
    {
        KeyFrameCaptureReceiver writer(path, glm::ivec2(kWidth, kHeight), 2147483647, nullptr);
        ASSERT_TRUE(writer.IsOpen());
        const Raster picture = MarkedPicture();
        for (int i = 0; i < 40; ++i)
            writer.PushFrame(i % 4 == 1 ? Raster() : picture); // every fourth an empty (skipped) frame
        EXPECT_FALSE(writer.IsDone());
        EXPECT_EQ(writer.GetFramesWritten(), 30);
        EXPECT_EQ(writer.GetFramesSkipped(), 10);
        EXPECT_NEAR(writer.GetNextFrameTime(), 40.0f / 30.0f, 1e-5f);
        // A picture of another size is counted as skipped, not encoded.
        writer.PushFrame(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(32, 32, 1)));
        EXPECT_EQ(writer.GetFramesSkipped(), 11);
        writer.SetEndTime(0);
        EXPECT_TRUE(writer.IsDone());
    }
    EXPECT_EQ(Probe(path + ".mp4", "v:0", "nb_read_frames"), "nb_read_frames=30\n");
}

// The encoding runs behind the pushes: each picture must be taken as it was at its push, in
// order. One raster is rewritten in place after every push (as a capture loop reading back into
// one buffer does), each time with another grey level; every decoded frame shows its own level.
TEST_F(KeyFrameCaptureReceiverTest, EachFrameKeepsThePictureOfItsPush)
{
    constexpr int kFrames = 24;
    auto level = [](int frame) { return 30 + 8 * frame; };
    const std::string path = (dir / "levels").string();
    {
        KeyFrameCaptureReceiver writer(path, glm::ivec2(kWidth, kHeight), 2147483647, nullptr);
        ASSERT_TRUE(writer.IsOpen());
        Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(kWidth, kHeight, 1));
        for (int i = 0; i < kFrames; ++i)
        {
            for (int y = 0; y < kHeight; ++y)
                std::memset(picture.GetScanLinePtr(y, 0), level(i), size_t(kWidth) * 3);
            writer.PushFrame(picture);
        }
        // Rewritten once more before the end: no frame may show it.
        std::memset(picture.GetData(), 0, picture.GetDataSize());
        writer.SetEndTime(0);
    }
    const auto raw = dir / "levels.rgb";
    RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(path + ".mp4") +
            " -f rawvideo -pix_fmt rgb24 " + TestUtil::ShellQuote(raw.string()));
    const std::vector<unsigned char> rgb = TestUtil::ReadBytes(raw);
    const size_t frameBytes = size_t(kWidth * kHeight * 3);
    ASSERT_EQ(rgb.size(), frameBytes * kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        double sum = 0.0;
        for (size_t at = 0; at < frameBytes; ++at)
            sum += rgb[size_t(i) * frameBytes + at];
        EXPECT_NEAR(sum / double(frameBytes), level(i), 2.0) << "frame " << i;
    }
}

TEST_F(KeyFrameCaptureReceiverTest, FailedOpeningIsDoneAtOnceAndWritesNothing)
{
    TestUtil::LogCapture log;
    // An odd picture size cannot be encoded as 4:2:0.
    KeyFrameCaptureReceiver odd((dir / "odd").string(), glm::ivec2(63, 48), 10000, nullptr);
    EXPECT_FALSE(odd.IsOpen());
    EXPECT_TRUE(odd.IsDone());
    EXPECT_FALSE(odd.IsFrameNeeded());
    odd.PushFrame(MarkedPicture());
    odd.PushAudioBuffer(std::vector<int16_t>(1354).data(), 2708);
    EXPECT_FALSE(std::filesystem::exists(dir / "odd.mp4"));

    // A folder in place of the file: the file cannot be opened.
    std::filesystem::create_directories(dir / "taken.mp4");
    KeyFrameCaptureReceiver taken((dir / "taken").string(), glm::ivec2(kWidth, kHeight), 10000, nullptr);
    EXPECT_FALSE(taken.IsOpen());
    EXPECT_TRUE(taken.IsDone());
    EXPECT_TRUE(log.Contains("Cannot open file")) << log.Text();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.mp4"));
}
} // namespace
