// A narration rendered to a video in the application's frame under Mesa: a library narration of
// 1.5 s with its viewer placed by its first record, played and recorded with RecordVideo, gives
// an MP4 in the Videos folder whose frames ffprobe counts as the narration's length times the
// capture frame rate, in the picture size the settings ask for; meanwhile the room's screens show
// the captured pictures and the capture's progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "capture/capturemanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/raster.h"
#include "datalibraries/narrationlibrary.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationfixture.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using NarrationTest::Record;

class NarrationVideoGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        app = std::make_unique<vxApplication>();
        app->SetupFileSystem();
        ConfigManager::SetBoolVariable("MSAA", false);
        ConfigManager::SetBoolVariable("useMSAA", false);
        ConfigManager::SetIntVariable("skyboxID", -1);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        app->SetDPI(96, 96);
        app->SetHasGlfw(true);
        ASSERT_EQ(app->Init(), 0);
        app->SetScreenViewportSize(SB::ScreenBufferSizes{160, 120, 160, 120});
        core = app->GetCore();
    }
    void TearDown() override
    {
        core->GetCaptureManager()->SetReciever(nullptr);
        app.reset();
        TestUtil::GLTest::TearDown();
    }

    // Frames (at most limit) until a capture has started and ended; false (reported) otherwise.
    // A library narration of the stream's records, seconds long.
    bool CreateNarration(const std::string& name, const std::string& stream, int seconds)
    {
        SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
        recording.Write(stream.data(), stream.size());
        recording.Seek(0);
        return !core->GetNarrationLibrary()
                    ->CreateNarrationFile(0, name, recording, seconds, {}, {}, SB::FileHandle())
                    .empty();
    }
    // Each captured frame goes to afterFrame (when given).
    ::testing::AssertionResult FramesUntilTheCaptureEnds(int limit, const std::function<void()>& afterFrame = {})
    {
        const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        bool started = false;
        for (int cycle = 0; cycle < limit; ++cycle)
        {
            app->Update(0.016f);
            app->DrawAll();
            if (afterFrame && keyFrames->GetIsCapturing())
                afterFrame();
            started = started || keyFrames->GetIsCapturing();
            if (started && !keyFrames->GetIsCapturing())
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << (started ? "the capture did not end" : "no capture started");
    }
    // What ffprobe reads of a video's first stream, counting its frames (probe: its line
    // "codec width height rate frames", for failure messages).
    struct Probed
    {
        std::string probe;
        char codec[32] = {0}, rate[32] = {0};
        int width = 0, height = 0, frames = 0;
    };
    static ::testing::AssertionResult Probe(const std::string& video, Probed& probed)
    {
        const int status = TestUtil::RunPython(
            "import json, subprocess, sys\n"
            "out = subprocess.run(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0',\n"
            "    '-show_entries', 'stream=codec_name,width,height,nb_read_frames,r_frame_rate', '-of', 'json',\n"
            "    sys.argv[1]], capture_output=True, text=True, check=True).stdout\n"
            "s = json.loads(out)['streams'][0]\n"
            "print(s['codec_name'], s['width'], s['height'], s['r_frame_rate'], s['nb_read_frames'])\n",
            {video}, &probed.probe);
        if (status != 0)
            return ::testing::AssertionFailure() << "ffprobe of " << video << " failed: " << probed.probe;
        if (std::sscanf(probed.probe.c_str(), "%31s %d %d %31s %d", probed.codec, &probed.width, &probed.height,
                        probed.rate, &probed.frames) != 5)
            return ::testing::AssertionFailure() << "ffprobe's line unread: " << probed.probe;
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<vxApplication> app;
    Core* core = nullptr;
};
} // namespace

TEST_F(NarrationVideoGL, RecordVideoWritesTheNarrationsFrames)
{
    // The first record: the narrator's head and the viewer at (0, -2, 1.6) looking along +y, the
    // sky box; the last one 1.5 s later.
    std::string first;
    glm::mat4 head(1.0f);
    head[3] = glm::vec4(0.0f, -2.0f, 1.6f, 1.0f);
    NarrationTest::Put(first, int32_t(204));
    NarrationTest::Put(first, int32_t(0));
    NarrationTest::Put(first, head);
    NarrationTest::Put(first, int32_t(233));
    NarrationTest::Put(first, glm::vec3(0.0f, -2.0f, 1.6f));
    NarrationTest::Put(first, int32_t(234));
    NarrationTest::Put(first, glm::vec3(0.0f, 1.0f, 0.0f));
    std::string last;
    NarrationTest::Put(last, int32_t(225));
    NarrationTest::Put(last, int32_t(2));
    const std::string stream = Record(0.0, first) + Record(1.5, last);
    ASSERT_TRUE(CreateNarration("Walk", stream, 2));

    ConfigManager::SetIntVariable("videoCaptureResolution", 90);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    NarrationPlayer* player = core->GetNarrationPlayer();
    ASSERT_TRUE(player->Play("Walk"));
    player->RecordVideo();
    // While the capture runs the room's screens show its latest picture, pixel for pixel.
    int shown = 0, compared = 0, varied = 0, captured = 0;
    ASSERT_TRUE(FramesUntilTheCaptureEnds(
        400,
        [&]
        {
            // Every fourth captured frame: reading the screen back is slow.
            if (captured++ % 4 != 0)
                return;
            const Raster last = core->GetCaptureManager()->GetLastRaster();
            SB::FBO* display = core->GetRoom()->GetDisplayFrameBuffer();
            if (!last.Valid() || !display || !display->GetColorTexture() || last.GetDataType() != Raster::RGB8)
                return;
            const glm::ivec3 size = last.GetSize();
            std::vector<uint8_t> screen(size_t(size.x) * size.y * 3);
            display->GetColorTexture()->Bind(0);
            GLint width = 0, height = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
            if (width != size.x || height != size.y)
            {
                display->GetColorTexture()->Unbind();
                return;
            }
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, screen.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            display->GetColorTexture()->Unbind();
            ++compared;
            varied += std::any_of(screen.begin(), screen.end(), [&](uint8_t b) { return b != screen[0]; });
            bool same = true;
            for (int y = 0; y < size.y && same; ++y)
                same = std::memcmp(last.GetScanLinePtr(y, 0), &screen[size_t(y) * size.x * 3], size_t(size.x) * 3) == 0;
            shown += same;
        }));
    EXPECT_GT(compared, 5);
    EXPECT_EQ(shown, compared) << "frames whose picture the screens showed";
    EXPECT_GT(varied, 0) << "pictures of something, not one colour";
    EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);

    const std::string video = SB::FileSystem::GetAbsolutePath("Walk", SB::Location::UserVideos).string() + ".mp4";
    ASSERT_TRUE(std::filesystem::is_regular_file(video)) << video;
    Probed probed;
    ASSERT_TRUE(Probe(video, probed));
    EXPECT_STREQ(probed.codec, "h264");
    EXPECT_EQ(probed.width, 160);
    EXPECT_EQ(probed.height, 90);
    EXPECT_STREQ(probed.rate, "30/1");
    // 1.5 s at 30 frames a second; the frame that reaches the last record and the one that finds
    // the stream at its end may be written as well.
    EXPECT_GE(probed.frames, 45) << probed.probe;
    EXPECT_LE(probed.frames, 47) << probed.probe;
}

// A narration watched from elsewhere than the narrator's head (here 1 m in front of it) is filmed
// from there and shows the narrator's head in the middle of the
// picture (the scene is otherwise empty and black); one watched through the narrator's eyes shows
// no head.
TEST_F(NarrationVideoGL, AThirdPersonNarrationShowsTheNarrator)
{
    struct Case
    {
        const char* name;
        glm::vec3 viewer;
        bool headShown;
    };
    const glm::vec3 narrator(0.0f, 0.0f, 1.6f);
    TestUtil::TempDir pictures;
    for (const Case c : {Case{"first person", narrator, false}, Case{"third person", {0.0f, -1.0f, 1.6f}, true}})
    {
        SCOPED_TRACE(c.name);
        // The narrator's head faces -y, towards the third-person viewer.
        const glm::mat4 head(glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 0, 0),
                             glm::vec4(narrator, 1));
        std::string first;
        NarrationTest::Put(first, int32_t(204));
        NarrationTest::Put(first, int32_t(0));
        NarrationTest::Put(first, head);
        NarrationTest::Put(first, int32_t(218));
        NarrationTest::Put(first, int32_t(0));
        NarrationTest::Put(first, uint32_t(0xFFFF0000u));
        NarrationTest::Put(first, int32_t(233));
        NarrationTest::Put(first, c.viewer);
        NarrationTest::Put(first, int32_t(234));
        NarrationTest::Put(first, glm::vec3(0.0f, 1.0f, 0.0f));
        std::string last;
        NarrationTest::Put(last, int32_t(225));
        NarrationTest::Put(last, int32_t(2));
        const std::string name = std::string("View ") + (c.headShown ? "3" : "1");
        ASSERT_FALSE(core->GetNarrationLibrary()
                         ->CreateNarrationFile(0, name, NarrationTest::Stream(Record(0.0, first) + Record(1.0, last)),
                                               1, {}, {}, SB::FileHandle())
                         .empty());
        ConfigManager::SetIntVariable("videoCaptureResolution", 90);
        ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
        // The scene is empty: no presentation room round it.
        if (RoomManager* room = core->GetRoom())
            room->SetRoomVisibleState(false);
        NarrationPlayer* player = core->GetNarrationPlayer();
        ASSERT_TRUE(player->Play(name));
        player->RecordVideo();
        KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        // A few captured frames in.
        int captured = 0;
        for (int cycle = 0; cycle < 100 && captured < 5; ++cycle)
        {
            // A replay follows the shared room switch, which this narration leaves as it is.
            core->GetWorldState()->SetBlockValue(StateSync::StateBlock::kIsRoomOn, uint8_t(0));
            app->Update(0.016f);
            app->DrawAll();
            captured += keyFrames->GetIsCapturing() && core->GetCaptureManager()->GetLastRaster().Valid();
        }
        ASSERT_GE(captured, 5);
        EXPECT_EQ(player->GetIsThirdPerson(), c.headShown);
        const Raster picture = core->GetCaptureManager()->GetLastRaster();
        const glm::ivec3 size = picture.GetSize();
        ASSERT_EQ(picture.GetDataType(), Raster::RGB8);
        std::vector<uint8_t> rgba(size_t(size.x) * size_t(size.y) * 4, 255);
        int lit = 0, litInTheMiddle = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint8_t* p = picture.GetScanLinePtr(y, 0) + x * 3;
                std::memcpy(&rgba[(size_t(y) * size_t(size.x) + size_t(x)) * 4], p, 3);
                const bool isLit = std::max({p[0], p[1], p[2]}) > 24;
                lit += isLit;
                litInTheMiddle += isLit && std::abs(x - size.x / 2) < size.x / 4 && std::abs(y - size.y / 2) < size.y / 4;
            }
        TestUtil::SavePicture(TestUtil::PictureFolder(pictures, "narration") / (name + ".png"), rgba, size.x, size.y);
        if (c.headShown)
        {
            // The head's face (about 28 x 19 pixels at 1 m) and nothing else: the scene is empty.
            EXPECT_GT(litInTheMiddle, 300) << "pictures in " << pictures.Path();
            EXPECT_EQ(litInTheMiddle, lit) << "the head is in the middle";
        }
        else
        {
            EXPECT_EQ(lit, 0) << "pictures in " << pictures.Path();
        }
        // Let the narration end and the capture stop.
        for (int cycle = 0; cycle < 200 && keyFrames->GetIsCapturing(); ++cycle)
        {
            app->Update(0.016f);
            app->DrawAll();
        }
        EXPECT_FALSE(keyFrames->GetIsCapturing());
    }
}

// A narration recorded at the desk (no headset) for 2 s: the frames drawn while recording send
// the viewer's head pose into the recording, so played into RecordVideo it gives a video of
// 2 s at the capture rate (not a single frame for want of a placed head).
TEST_F(NarrationVideoGL, ADeskRecordingOfTwoSecondsGivesTwoSecondsOfVideo)
{
    ConfigManager::SetIntVariable("videoCaptureResolution", 90);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    NarrationPlayer* player = core->GetNarrationPlayer();
    constexpr float kFrame = 1.0f / 30.0f;
    player->RecordWithCountdown("Desk");
    int cycles = 0;
    for (; cycles < 400 && player->GetState() != NarrationPlayer::STATE_RECORDING; ++cycles)
    {
        app->Update(kFrame);
        app->DrawAll();
    }
    ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_RECORDING);
    for (int frame = 0; frame < 60; ++frame)
    {
        app->Update(kFrame);
        app->DrawAll();
    }
    ASSERT_TRUE(player->StopRecording());
    player->SaveRecording();
    ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);

    // The room's screen shows the capture's progress (the host's progress bar hears it).
    std::vector<int> progress;
    core->GetRoom()->SetUpdateProgressBarCallback([&](int percent) { progress.push_back(percent); });
    ASSERT_TRUE(player->Play("Desk"));
    player->RecordVideo();
    ASSERT_TRUE(FramesUntilTheCaptureEnds(600));
    core->GetRoom()->SetUpdateProgressBarCallback(nullptr);
    // It rises with the narration's playback to its end (the capture's last frame, after the
    // narration stopped, may report the key frames' clock instead).
    ASSERT_FALSE(progress.empty());
    const auto highest = std::max_element(progress.begin(), progress.end());
    EXPECT_TRUE(std::is_sorted(progress.begin(), highest + 1)) << ::testing::PrintToString(progress);
    EXPECT_GE(*highest, 90) << ::testing::PrintToString(progress);
    EXPECT_LE(progress.front(), 10);

    const std::string video = SB::FileSystem::GetAbsolutePath("Desk", SB::Location::UserVideos).string() + ".mp4";
    ASSERT_TRUE(std::filesystem::is_regular_file(video)) << video;
    Probed probed;
    ASSERT_TRUE(Probe(video, probed));
    EXPECT_STREQ(probed.rate, "30/1");
    // 2 s at 30 frames a second, within a frame (the last record may fall a frame either side).
    EXPECT_GE(probed.frames, 59) << probed.probe;
    EXPECT_LE(probed.frames, 62) << probed.probe;
}

// A stereo video of a narration is filmed from where the narrator stood, looking the way the
// narrator looked: the two eyes' passes stand 0.016 to either side of the narrator's head (here at
// (0.7, -2, 1.6) looking along +y, so the eyes are side by side along x).
TEST_F(NarrationVideoGL, AStereoNarrationVideoIsFilmedFromTheNarratorsHead)
{
    std::string first;
    const glm::mat4 head(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                         glm::vec4(0.7f, -2.0f, 1.6f, 1.0f));
    NarrationTest::Put(first, int32_t(204));
    NarrationTest::Put(first, int32_t(0));
    NarrationTest::Put(first, head);
    std::string last;
    NarrationTest::Put(last, int32_t(225));
    NarrationTest::Put(last, int32_t(2));
    const std::string stream = Record(0.0, first) + Record(0.2, last);
    ASSERT_TRUE(CreateNarration("Pano", stream, 1));
    ConfigManager::SetIntVariable("videoCaptureResolution", 90);
    ConfigManager::SetStringVariable("videoCaptureMode", "Stereo for PC");
    ConfigManager::SetIntVariable("captureFrameRate", 30);
    int leftEye = 0, rightEye = 0;
    vxApplication::SetDrawTrace(
        [&](const char* step)
        {
            if (std::string(step) != "NonGUIDraw")
                return;
            const glm::vec3 at = core->GetCamera()->GetPosition();
            leftEye += glm::length(at - glm::vec3(0.716f, -2.0f, 1.6f)) < 1e-4f;
            rightEye += glm::length(at - glm::vec3(0.684f, -2.0f, 1.6f)) < 1e-4f;
        });
    NarrationPlayer* player = core->GetNarrationPlayer();
    ASSERT_TRUE(player->Play("Pano"));
    player->RecordVideo();
    const ::testing::AssertionResult ended = FramesUntilTheCaptureEnds(200);
    vxApplication::SetDrawTrace(nullptr);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    ASSERT_TRUE(ended);
    // Six faces per eye and captured frame.
    EXPECT_GE(leftEye, 6);
    EXPECT_GE(rightEye, 6);
    EXPECT_EQ(leftEye % 6, 0);
    EXPECT_EQ(leftEye, rightEye);
}
