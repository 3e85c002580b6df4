// The MP3 recorder, read back by ffprobe and ffmpeg: format, and no sample lost.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audiorecorder.h"
#include "common/engineenvironment.h"
#include "common/testutil.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Runs a command and returns what it printed, with standard error merged in, so a tool's error
// messages reach the caller's comparison. A nonzero exit status is reported but does not end the
// test: the ASSERT macros cannot be used in a function that returns a value.
std::string RunTool(const std::string& command)
{
    std::string output;
    EXPECT_EQ(TestUtil::RunCommand(command + " 2>&1", &output), 0) << command << "\n" << output;
    return output;
}

// Pushes count chunks of 1354 samples of a 300 Hz tone; returns the samples pushed.
int64_t PushTone(AudioRecorder& recorder, int count)
{
    std::vector<short> chunk(1354);
    int64_t pushed = 0;
    for (int c = 0; c < count; ++c)
    {
        // The phase counts from the first sample pushed, not from the chunk's start, so the tone
        // runs on smoothly across chunks. At 12000 Hz one period of 300 Hz is 40 samples.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = short(6000.0 * std::sin(2.0 * M_PI * 300.0 * double(pushed + int64_t(i)) / 12000.0));
        // The length is in bytes: 1354 samples of 2 bytes are 2708.
        recorder.PushAudioBuffer(chunk.data(), 2708);
        pushed += 1354;
    }
    return pushed;
}

TEST(AudioRecorder, RecordsMonoMp3WithoutLosingSamples)
{
    AudioRecorder recorder;
    EXPECT_TRUE(recorder.GetRecordedFiles().empty());
    EXPECT_FALSE(recorder.GetIsRecording());
    recorder.PushAudioBuffer(std::vector<short>(1354).data(), 2708); // not recording: ignored

    recorder.StartRecording();
    ASSERT_TRUE(recorder.GetIsRecording());
    const std::string first = recorder.GetCurrentFile();
    const int64_t pushed = PushTone(recorder, 45); // 5.08 s
    {
        // Starting again while recording is refused; the recording goes on.
        TestUtil::LogCapture log;
        recorder.StartRecording();
        EXPECT_TRUE(log.Contains("Recording not started")) << log.Text();
        EXPECT_EQ(recorder.GetCurrentFile(), first);
    }
    recorder.StopRecording();
    EXPECT_FALSE(recorder.GetIsRecording());

    // The wrappers are switched off so that only the key=value lines remain to compare.
    EXPECT_EQ(RunTool("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                      "default=noprint_wrappers=1 " +
                      TestUtil::ShellQuote(first)),
              "codec_name=mp3\nsample_rate=12000\nchannels=1\n");
    // Decodes the whole file and discards the result. At this log level ffmpeg prints only errors,
    // so empty output means that every frame decoded without complaint.
    EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(first) + " -f null -"), "");
    TestUtil::TempDir dir;
    const auto pcm = dir / "decoded.raw";
    RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(first) + " -f s16le -ac 1 -ar 12000 " +
            TestUtil::ShellQuote(pcm.string()));
    // The raw output is 16-bit mono, so two bytes make one sample.
    const int64_t decoded = int64_t(TestUtil::ReadBytes(pcm).size() / 2);
    // A dropped frame would show as a shortfall of 576 samples or more.
    EXPECT_GE(decoded, pushed);
    // Encoding may add padding, but less than two frames of 576 samples: for the 45 chunks, 60930
    // samples pushed, the decoded count has to lie from 60930 to 62081.
    EXPECT_LT(decoded, pushed + 2 * 576);

    // A second recording goes into the same folder under a name of its own.
    recorder.StartRecording();
    ASSERT_TRUE(recorder.GetIsRecording());
    PushTone(recorder, 3);
    recorder.StopRecording();
    EXPECT_NE(recorder.GetCurrentFile(), first);
    EXPECT_EQ(std::filesystem::path(recorder.GetCurrentFile()).parent_path(),
              std::filesystem::path(first).parent_path());
    std::vector<std::string> files = recorder.GetRecordedFiles();
    // The list was empty at the start of the test, so it holds just the two recordings made here.
    EXPECT_EQ(files.size(), 2u);
    for (const std::string& file : files)
        EXPECT_EQ(std::filesystem::path(file).extension(), ".mp3") << file;
}

TEST(AudioRecorder, OddChunkSizesAndAnUnfinishedRecording)
{
    std::string file;
    int64_t pushed = 0;
    {
        AudioRecorder recorder;
        recorder.StartRecording();
        ASSERT_TRUE(recorder.GetIsRecording());
        // Kept outside the block, because the file is read after the recorder is gone.
        file = recorder.GetCurrentFile();
        // Holds 10000 bytes, enough for the largest push below, 9999 bytes.
        std::vector<short> samples(5000, 1000);
        // The sizes give 1, 575, 1354, 4999 and 1 whole samples, 6930 in all. The first two
        // together fill exactly 576 samples, one frame, and the others do not end on a frame
        // boundary.
        for (int bytes : {2, 1150, 2708, 9999, 3})
        {
            recorder.PushAudioBuffer(samples.data(), bytes);
            // Integer division leaves out the odd last byte of 9999 and 3, which is half a sample
            // and not counted as pushed.
            pushed += bytes / 2;
        }
        // The recorder is destroyed while recording: the file is finished.
    }
    EXPECT_EQ(RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) + " -f null -"), "");
    TestUtil::TempDir dir;
    const auto pcm = dir / "decoded.raw";
    RunTool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(file) + " -f s16le -ac 1 -ar 12000 " +
            TestUtil::ShellQuote(pcm.string()));
    const int64_t decoded = int64_t(TestUtil::ReadBytes(pcm).size() / 2);
    // Samples still short of a full frame when the recorder was destroyed must be in the file too,
    // or the count would fall below 6930.
    EXPECT_GE(decoded, pushed);
    EXPECT_LT(decoded, pushed + 2 * 576);
}
} // namespace
