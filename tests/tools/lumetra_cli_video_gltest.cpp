// "lumetra-cli video" records a project converted from a tifffile volume without a display (the
// program starts its own virtual X server), and FFmpeg's own tools read the file back: stream
// kind, picture size, frame count and duration (ffprobe), a clean decode (ffmpeg -v error), and
// the pictures themselves against the volume (numpy). A project with a key-frame sequence is
// recorded along it; wrong arguments, a missing project and an output that cannot be written are
// refused with a message and leave no file.
#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace fs = std::filesystem;

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

int RunCli(const std::string& arguments, std::string* output)
{
    // No display: the program starts its own. Mesa's driver leaves a few bytes that the leak
    // checker of a sanitised build would report.
    return TestUtil::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 " +
                                    std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-cli " + arguments +
                                    " 2>&1",
                                output);
}

std::string Tool(const std::string& command)
{
    std::string output;
    const int status = TestUtil::RunCommand(command + " 2>&1", &output);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

// The video stream's codec, size, rate, counted frames and duration, and the audio stream's codec.
std::string Probe(const fs::path& file)
{
    return Tool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,duration "
                "-of default=noprint_wrappers=1 " +
                TestUtil::ShellQuote(file.string())) +
           Tool("ffprobe -v error -select_streams a:0 -show_entries stream=codec_type,codec_name "
                "-of default=noprint_wrappers=1 " +
                TestUtil::ShellQuote(file.string()));
}

// Writes frame number n (from 0) of the video as a PNG.
void ExtractFrame(const fs::path& video, int n, const fs::path& png)
{
    Tool("ffmpeg -nostdin -v error -y -i " + TestUtil::ShellQuote(video.string()) + " -vf " +
         TestUtil::ShellQuote("select=eq(n\\," + std::to_string(n) + ")") + " -frames:v 1 " +
         TestUtil::ShellQuote(png.string()));
}

// A 32^3 stack with a bright ball (radius 8) at its centre, dim elsewhere.
const char* kBall = "import sys, numpy as np, tifffile\n"
                    "z, y, x = np.indices((32, 32, 32)) + 0.5\n"
                    "r = np.sqrt((x - 16) ** 2 + (y - 16) ** 2 + (z - 16) ** 2)\n"
                    "tifffile.imwrite(sys.argv[1], np.where(r <= 8, 60000, 300).astype(np.uint16))\n";

// Converts kBall into dir/out/ball; returns the project's folder (empty after a failure).
fs::path ConvertBallInto(const TestUtil::TempDir& dir, std::string* output)
{
    const std::string tiff = (dir / "ball.tif").string();
    if (TestUtil::RunPython(kBall, {tiff}, output) != 0)
        return {};
    if (RunCli("run --no-picture " + TestUtil::ShellQuote(tiff) + " --output " +
                   TestUtil::ShellQuote((dir / "out").string()),
               output) != 0)
        return {};
    return dir / "out" / "ball";
}

// A copy of kBall's project in dir/out/ball, of its own for the test; the volume is converted
// once for all of them (a recording writes the view's state into its project). Returns the
// project's folder (empty after a failure).
fs::path ConvertBall(const TestUtil::TempDir& dir, std::string* output)
{
    static TestUtil::TempDir converted;
    static std::string told;
    static const fs::path source = ConvertBallInto(converted, &told);
    *output = told;
    if (source.empty())
        return {};
    std::error_code error;
    fs::create_directories(dir / "out", error);
    fs::copy(source, dir / "out" / "ball", fs::copy_options::recursive, error);
    if (error)
    {
        *output += "cannot copy " + source.string() + ": " + error.message() + "\n";
        return {};
    }
    return dir / "out" / "ball";
}

// The share of a picture's pixels (sys.argv[1]) that are lit (every channel above 220) within
// sys.argv[2] pixels of its centre, and outside three times that.
const char* kBallSeen = R"(
import sys, numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
lit = a.min(axis=2) > 220
h, w = lit.shape
y, x = np.indices(lit.shape)
d = np.hypot(x + 0.5 - w / 2, y + 0.5 - h / 2)
radius = float(sys.argv[2])
print('%.3f %.3f' % (lit[d < radius].mean(), lit[d > 3 * radius].mean()))
)";

std::vector<double> Shares(const fs::path& png, double radius)
{
    std::string text;
    EXPECT_EQ(TestUtil::RunPython(kBallSeen, {png.string(), std::to_string(radius)}, &text), 0) << text;
    double inner = -1, outer = -1;
    std::sscanf(text.c_str(), "%lf %lf", &inner, &outer);
    return {inner, outer};
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// Without key frames the project is recorded as a still view for the seconds asked: 1 s at 30
// frames per second is 30 frames lasting 1 s, 0.1 s is 3 frames. Each shows the ball as the
// picture of "run" does: centred, over 96 rows at least 96 / (2 tan 30) x 0.25 / 1.6 = 13
// pixels of radius (the camera at most 1.6 units from the centre of the unit box, with a
// vertical view of 60 degrees).
TEST(LumetraCliVideo, StillViewWithoutADisplayReadsBackWithFFmpeg)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    const fs::path video = dir / "videos" / "still.mp4";
    fs::create_directories(dir / "videos");
    ASSERT_EQ(RunCli("video " + TestUtil::ShellQuote(project.string()) + " --output " +
                         TestUtil::ShellQuote(video.string()) + " --seconds 1 --size 128x96",
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("a still view of 1.000 s at 30 frames per second, 128 x 96 pixels"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Video       " + video.string()), std::string::npos) << output;
    EXPECT_EQ(Probe(video), "codec_name=h264\ncodec_type=video\nwidth=128\nheight=96\nr_frame_rate=30/1\n"
                            "duration=1.000000\nnb_read_frames=30\ncodec_name=aac\ncodec_type=audio\n");
    EXPECT_NE(output.find("Frames      30 of 128 x 96 pixels at 30 per second (1.000 s)"), std::string::npos)
        << output;
    EXPECT_EQ(Tool("ffmpeg -nostdin -v error -i " + TestUtil::ShellQuote(video.string()) + " -f null -"), "");

    // Without --size the picture size comes from the shipped capture settings: 1080 rows at 16:9.
    const fs::path wide = dir / "videos" / "wide.mp4";
    ASSERT_EQ(RunCli("video " + TestUtil::ShellQuote(project.string()) + " --output " +
                         TestUtil::ShellQuote(wide.string()) + " --seconds 0.1",
                     &output),
              0)
        << output;
    EXPECT_EQ(Tool("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=width,height,nb_read_frames -of default=noprint_wrappers=1 " +
                   TestUtil::ShellQuote(wide.string())),
              "width=1920\nheight=1080\nnb_read_frames=3\n");

    // Nothing but the videos is left in their folder.
    EXPECT_EQ(Listing(dir / "videos"), (std::vector<std::string>{"still.mp4", "wide.mp4"}));
    const fs::path pictures = TestUtil::PictureFolder(dir, "still");
    for (int n : {0, 29})
    {
        SCOPED_TRACE(n);
        const fs::path png = pictures / ("frame" + std::to_string(n) + ".png");
        ExtractFrame(video, n, png);
        const std::vector<double> shares = Shares(png, 9.0);
        EXPECT_GT(shares[0], 0.9) << "the ball is not at the centre: " << png;
        EXPECT_LT(shares[1], 0.01) << "light away from the ball: " << png;
    }
}

// Wrong arguments give the usage and 2; a missing project and an output that cannot be written
// give 1 with the reason, before any picture is drawn; none of them leaves a file.
TEST(LumetraCliVideo, RefusesBadArgumentsProjectsAndOutputs)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    TestUtil::WriteBytes(dir / "plain.txt", "x", 1);
    const std::string p = TestUtil::ShellQuote(project.string());
    const std::string out = " --output " + TestUtil::ShellQuote((dir / "v" / "o.mp4").string());
    struct Case
    {
        std::string arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {p + out + " --size 127x96", 2, "--size takes WIDTHxHEIGHT, even numbers of pixels from 2 to 16384"},
        {p + out + " --size 0x96", 2, "--size takes WIDTHxHEIGHT"},
        {p + out + " --size 20000x96", 2, "--size takes WIDTHxHEIGHT"},
        {p + out + " --size 128", 2, "--size takes WIDTHxHEIGHT"},
        {p + out + " --size -128x96", 2, "--size takes WIDTHxHEIGHT"},
        {p + out + " --size", 2, "this option needs a value: \"--size\""},
        {p + out + " --seconds 0", 2, "--seconds takes a number of seconds"},
        {p + out + " --seconds nan", 2, "--seconds takes a number of seconds"},
        {p + out + " --seconds 2s", 2, "--seconds takes a number of seconds"},
        {p, 2, "no output given (--output FILE.mp4)"},
        {p + " --output " + TestUtil::ShellQuote((dir / "v" / "o.avi").string()), 2,
         "the output is an MP4 file: its name ends in .mp4"},
        {out, 2, "no project given"},
        {p + out + " --fps 60", 2, "unknown option: \"--fps\""},
        {TestUtil::ShellQuote((dir / "none").string()) + out, 1, "no project at "},
        {TestUtil::ShellQuote((dir / "plain.txt").string()) + out, 1, "no project at "},
        {p + " --output " + TestUtil::ShellQuote((dir / "plain.txt" / "o.mp4").string()), 1, "cannot write "},
        {p + " --output " + TestUtil::ShellQuote((dir / "out.mp4").string()), 1, "cannot write "},
        // A folder that does not exist is named, not made.
        {p + " --output " + TestUtil::ShellQuote((dir / "missing" / "o.mp4").string()), 1,
         "cannot write " + (dir / "missing" / "o.mp4").string() + ": the folder " + (dir / "missing").string() +
             " does not exist"},
    };
    // A folder named like the output.
    fs::create_directories(dir / "out.mp4");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        const int status = RunCli("video " + c.arguments, &output);
        EXPECT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        if (c.status == 2)
        {
            EXPECT_NE(output.find("usage: lumetra-cli video PROJECT --output FILE.mp4"), std::string::npos)
                << output;
        }
    }
    EXPECT_TRUE(Listing(dir / "v").empty());
    EXPECT_TRUE(Listing(dir / "out.mp4").empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(RunCli("video --help", &output), 0);
    EXPECT_NE(output.find("--seconds N"), std::string::npos) << output;
}

// A recording ended from outside (SIGTERM to the program the user started, as kill and a closed
// terminal send it) leaves nothing beside its output: the unfinished file goes with it.
TEST(LumetraCliVideo, ARecordingEndedBySigtermLeavesNoFile)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    fs::create_directories(dir / "v");
    const fs::path log = dir / "video.txt";
    // The recording runs until its first frames are told, then gets SIGTERM; the shell waits for
    // it (polling its output for at most 120 s) and prints its exit status.
    const std::string script =
        "env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 " + std::string(LUMETRA_BINARY_DIR) +
        "/tools/lumetra-cli video " + TestUtil::ShellQuote(project.string()) + " --output " +
        TestUtil::ShellQuote((dir / "v" / "o.mp4").string()) + " --seconds 600 --size 64x48 > " +
        TestUtil::ShellQuote(log.string()) + " 2>&1 & pid=$!\n"
        "for i in $(seq 1200); do grep -q 'Recording the video: frame' " + TestUtil::ShellQuote(log.string()) +
        " && break; sleep 0.1; done\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\"\n";
    ASSERT_EQ(TestUtil::RunCommand("bash -c " + TestUtil::ShellQuote(script), &output), 0) << output;
    const auto told = TestUtil::ReadBytes(log);
    const std::string text(told.begin(), told.end());
    EXPECT_NE(text.find("Recording the video: frame"), std::string::npos) << text;
    EXPECT_EQ(output, "status 143\n") << text;
    EXPECT_EQ(Listing(dir / "v"), std::vector<std::string>{}) << text;
}

// A project whose block file lost its last 100 bytes (its tail cut) is recorded from the block
// records that are whole, read-only, after a line that says it is damaged.
TEST(LumetraCliVideo, AProjectWithItsTailCutIsRecordedFromItsWholeRecords)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    const fs::path vxg = project / "ball.vxg";
    const uintmax_t size = fs::file_size(vxg);
    fs::resize_file(vxg, size - 100);
    const fs::path video = dir / "cut.mp4";
    ASSERT_EQ(RunCli("video " + TestUtil::ShellQuote(project.string()) + " --output " +
                         TestUtil::ShellQuote(video.string()) + " --seconds 0.1 --size 128x96",
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("E: Project file " + vxg.string() + " is damaged: it ends inside its tail"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("It is opened read-only."), std::string::npos) << output;
    EXPECT_EQ(output.find("interrupted"), std::string::npos) << output;
    EXPECT_EQ(fs::file_size(vxg), size - 100) << "nothing is written into a damaged file";
    const fs::path png = TestUtil::PictureFolder(dir, "cut") / "frame0.png";
    ExtractFrame(video, 0, png);
    const std::vector<double> shares = Shares(png, 9.0);
    EXPECT_GT(shares[0], 0.9) << "the ball is not seen: " << png;
}

// A project cut in the middle of its block records holds none whole: it is recorded at once (a
// still view without the volume) instead of waiting for blocks whose records were lost (the
// streaming's and the block hash's waits were minutes).
TEST(LumetraCliVideo, AProjectCutInItsRecordsIsRecordedWithoutWaitingForLostBlocks)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    const fs::path vxg = project / "ball.vxg";
    fs::resize_file(vxg, fs::file_size(vxg) * 2 / 3);
    const fs::path video = dir / "lost.mp4";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunCli("video " + TestUtil::ShellQuote(project.string()) + " --output " +
                         TestUtil::ShellQuote(video.string()) + " --seconds 0.1 --size 64x48",
                     &output),
              0)
        << output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << output;
    EXPECT_EQ(output.find("is damaged: "), output.rfind("is damaged: ")) << "told once\n" << output;
    EXPECT_NE(output.find("is damaged: "), std::string::npos) << output;
    EXPECT_NE(output.find("the blocks lost with the damaged part of the project cannot be shown"), std::string::npos)
        << output;
    EXPECT_TRUE(fs::exists(video));
}

namespace
{
class LumetraCliVideoKeyFrames : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
};
} // namespace

// Two key frames a second apart, stored in the project by the key-frame manager: the viewer in
// front of the ball looking at it, then at the same place turned round, looking away. The video
// is the sequence's second (30 frames, at 0 ... 29/30 s): the first frame shows the ball at the
// centre, the last one (turned by 174 degrees) the room behind the viewer with no ball.
TEST_F(LumetraCliVideoKeyFrames, RecordsTheKeyFrameSequence)
{
    TestUtil::TempDir dir;
    std::string output;
    const fs::path project = ConvertBall(dir, &output);
    ASSERT_FALSE(project.empty()) << output;
    {
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        auto core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto* opened = new VoxelProject(core.get(), false);
        opened->Init();
        core->SetProject(opened);
        ASSERT_TRUE(opened->OpenProjectFile((project / "ball.vxg").c_str(), false, true));
        opened->ResetPositionInRoom();
        ASSERT_NE(opened->GetTransformation(), nullptr);
        // The camera of "video" frames the cube from 1.6 units in front of its centre, along +y.
        const glm::vec3 eye = opened->GetTransformation()->GetPosition() - glm::vec3(0.0f, 1.6f, 0.0f);
        // The viewer's rotation turns (0, 0, -1) into the direction of view: +y, then -y.
        const auto head = [&](float angle)
        {
            glm::mat4 m = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(1, 0, 0));
            m[3] = glm::vec4(eye, 1.0f);
            return m;
        };
        StateSync::WorldState* world = core->GetWorldState();
        world->SetBlockValue(StateSync::StateBlock::kHeadTransform, head(glm::radians(90.0f)));
        core->GetKeyFrameManager()->GetKeyFrameTrack(1)->AddKeyFrame(0, 0, true);
        world->SetBlockValue(StateSync::StateBlock::kHeadTransform, head(glm::radians(-90.0f)));
        core->GetKeyFrameManager()->GetKeyFrameTrack(1)->AddKeyFrame(1000, 0, true);
        EXPECT_EQ(core->GetKeyFrameManager()->GetEndTime(), 1000);
        core->CloseProjects();
        TaskManager::GetInstance()->WaitForAll();
    }

    const fs::path video = dir / "sequence.mp4";
    ASSERT_EQ(RunCli("video " + TestUtil::ShellQuote(project.string()) + " --output " +
                         TestUtil::ShellQuote(video.string()) + " --size 128x96",
                     &output),
              0)
        << output;
    EXPECT_NE(output.find("its key-frame sequence of 1.000 s"), std::string::npos) << output;
    EXPECT_EQ(Probe(video), "codec_name=h264\ncodec_type=video\nwidth=128\nheight=96\nr_frame_rate=30/1\n"
                            "duration=1.000000\nnb_read_frames=30\ncodec_name=aac\ncodec_type=audio\n");
    const fs::path pictures = TestUtil::PictureFolder(dir, "sequence");
    const fs::path first = pictures / "first.png", last = pictures / "last.png";
    ExtractFrame(video, 0, first);
    ExtractFrame(video, 29, last);
    const std::vector<double> seen = Shares(first, 9.0), away = Shares(last, 9.0);
    EXPECT_GT(seen[0], 0.9) << "the first frame does not look at the ball: " << first;
    EXPECT_LT(away[0] + away[1], 0.01) << "the last frame still shows the ball: " << last;
}
