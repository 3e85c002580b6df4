// The presentation manager on a Core with its real narration player and libraries: the build
// check, a presentation of three narrations played to its end, the choice of the next narration,
// refusals of damaged files, missing indices and empty presentations, the project check and the
// duration read where the library keeps presentations, and the video a presentation records to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "capture/saveimage.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "datalibraries/volumelibrary.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationfixture.h"
#include "presentations/podium.h"
#include "presentations/podiumbutton.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

using namespace NarrationTest;

namespace
{
// A receiver that keeps the end times it is given.
class EndRecorder : public CaptureReciever
{
public:
    void PushFrame(Raster) override {}
    bool IsFrameNeeded() const override { return false; }
    bool IsDone() const override { return false; }
    bool IsOffscreen() const override { return true; }
    glm::ivec2 GetSize() const override { return glm::ivec2(16, 9); }
    bool IsAlphaNeeded() const override { return false; }
    float GetNextFrameTime() const override { return -1.0f; }
    void SetEndTime(int seconds) override { ends.push_back(seconds); }
    std::vector<int> ends;
};

class Presenting : public PlayerTest
{
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        manager = core->GetPresentationManager();
        core->GetPresentationLibrary()->ReloadLibrary();
    }

    // A narration whose one record (at time 0) sets the sky box to sky.
    static PresentationFile::Narration Narration(const std::string& name, int seconds, int sky)
    {
        PresentationFile::Narration n;
        n.narrationName = name;
        n.narrationDurationSeconds = seconds;
        n.narrationRecording = Stream(Record(0.0, Skybox(sky)));
        return n;
    }

    bool Create(const std::string& title, int minBuild, std::vector<PresentationFile::Narration> narrations,
                std::vector<PresentationFile::NarrationProject> projects = {})
    {
        const bool made = core->GetPresentationLibrary()->CreatePresentationFile(title, "Ada", "", minBuild, projects,
                                                                                 {}, narrations);
        core->GetPresentationLibrary()->ReloadLibrary();
        return made;
    }

    // Frames of the application (the player, then the manager) until the presentation ends;
    // the narrations' names in the order they started.
    std::vector<std::string> PlayToTheEnd()
    {
        std::vector<std::string> started;
        if (player->GetState() == NarrationPlayer::STATE_PLAYING)
            started.push_back(player->GetPlayingNarrationName());
        for (int frame = 0; frame < 200 && manager->GetState() == 1; ++frame)
        {
            player->Update(0.5f);
            const bool ended = player->GetState() == NarrationPlayer::STATE_IDLE;
            manager->Update(0.5f);
            if (ended && player->GetState() == NarrationPlayer::STATE_PLAYING)
                started.push_back(player->GetPlayingNarrationName());
        }
        return started;
    }

    PresentationManager* manager = nullptr;
};

// A presentation room with one slide in the supplemental folder and the podium's buttons.
class PresentingAfterTheEnd : public Presenting
{
protected:
    void SetUp() override
    {
        Presenting::SetUp();
        png = SavePNG(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(6, 4, 1)));
        const std::filesystem::path source = Outside() / "slide.png";
        TestUtil::WriteBytes(source, png.data(), png.size());
        // One home for a whole test: the slide is added once.
        if (!core->GetSupplementalLibrary()->HasFile("slide.png"))
        {
            ASSERT_TRUE(core->GetSupplementalLibrary()->AddFile(source.string()));
        }
        core->GetSupplementalLibrary()->SetActiveFilesList("");
        supplemental = core->GetSupplementalFileManager();
    }
    // A narration of 6 s whose records set the sky box to sky.
    static PresentationFile::Narration Lasting(const std::string& name, int sky)
    {
        PresentationFile::Narration n = Narration(name, 6, sky);
        n.narrationRecording = Stream(Record(0.0, Skybox(sky)) + Record(6.0, Skybox(sky)));
        return n;
    }
    // Frames of the application: the player, then the manager.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            player->Update(0.5f);
            manager->Update(0.5f);
        }
    }
    // A touch of the podium's button, as a controller's grab fires it.
    void Press(const char* name)
    {
        PodiumButton* button = core->GetPodium()->GetButton(name);
        ASSERT_NE(button, nullptr) << name;
        button->GetTouchPoint()->m_onGrab();
    }
    SupplementalFileManager* supplemental = nullptr;
    std::vector<uint8_t> png; // the slide's picture
};
} // namespace

// Build 0 plays everything; otherwise a presentation for a later build shows "Update Required".
TEST_F(Presenting, BuildCheck)
{
    struct Case
    {
        int build;
        uint32_t minBuild;
        bool plays;
    };
    for (const Case c : {Case{0, 4000000000u, true}, Case{500, 501, false}, Case{500, 500, true}})
    {
        SCOPED_TRACE(std::to_string(c.build) + " playing " + std::to_string(c.minBuild));
        TearDown();
        SetUp();
        core->SetBuildNumber(c.build);
        // One home for the whole test: each case has a title of its own.
        const std::string title = "Talk for " + std::to_string(c.minBuild);
        ASSERT_TRUE(Create(title, int(c.minBuild), {Narration("one", 4, 1)}));
        int plays = 0;
        manager->SetPlayPresentationCallback([&] { ++plays; });
        TestUtil::LogCapture log;
        EXPECT_EQ(manager->PlayPresentation(title), c.plays);
        EXPECT_EQ(manager->GetState(), c.plays ? 1 : 0);
        EXPECT_EQ(player->GetState(), c.plays ? 2 : 0);
        EXPECT_EQ(log.Contains("Update Required"), !c.plays) << log.Text();
        EXPECT_EQ(plays, c.plays ? 1 : 0);
        EXPECT_EQ(manager->GetCurrentPresentation().header.title, title) << "kept while it plays (and read)";
    }
}

// Three narrations play in turn; the third update that finds the player idle ends the
// presentation, after three highlight calls; the current presentation is then the default one.
TEST_F(Presenting, ThreeNarrationsPlayInTurn)
{
    ASSERT_TRUE(Create("Tour", 0, {Narration("a", 3, 1), Narration("b", 4, 2), Narration("c", 5, 3)}));
    int highlights = 0, plays = 0;
    manager->SetUpdateHighlightedNarrationCallback([&] { ++highlights; });
    manager->SetPlayPresentationCallback([&] { ++plays; });
    ASSERT_TRUE(manager->PlayPresentation(std::string("Tour")));
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(manager->GetCurrentPlayingPresentationDuration(), 12);
    EXPECT_EQ(manager->GetElapsedPresentationTime("c"), 7.0f);
    EXPECT_EQ(manager->GetPresentationDuration("Tour"), 12);
    EXPECT_EQ(PlayToTheEnd(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manager->GetState(), 0);
    EXPECT_EQ(highlights, 3);
    EXPECT_EQ(SkyboxValue(), 3);
    EXPECT_TRUE(manager->GetCurrentPresentation().header.title.empty());
    EXPECT_GT(manager->GetElapsedSeconds(), 0.0) << "the narrations' played time";

    // Played again while its video is captured: the end of the last narration ends the capture
    // after its next frame, once; a capture that only runs alongside is not told before.
    auto receiver = std::make_shared<EndRecorder>();
    core->GetCaptureManager()->SetReciever(receiver);
    core->GetKeyFrameManager()->SetIsCapturing(true);
    ASSERT_TRUE(manager->PlayPresentation(std::string("Tour")));
    player->Update(0.5f);
    manager->Update(0.5f);
    EXPECT_TRUE(receiver->ends.empty());
    EXPECT_EQ(PlayToTheEnd().size(), 3u);
    EXPECT_EQ(receiver->ends, std::vector<int>{0});
    core->GetKeyFrameManager()->SetIsCapturing(false);
    core->GetCaptureManager()->SetReciever(nullptr);
}

// The narration that follows the one playing: 1 -> narration 1, -5 -> the end, 3 (of three) ->
// narration 0 again.
TEST_F(Presenting, SetNarrationIndexChoosesWhatFollows)
{
    struct Case
    {
        int index;
        std::vector<std::string> played;
    };
    const std::vector<Case> cases = {
        {1, {"a", "b", "c"}},
        {-5, {"a"}},
        {3, {"a", "a", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        TearDown();
        SetUp();
        const std::string title = "Tour " + std::to_string(c.index);
        ASSERT_TRUE(Create(title, 0, {Narration("a", 3, 1), Narration("b", 4, 2), Narration("c", 5, 3)}));
        ASSERT_TRUE(manager->PlayPresentation(title));
        manager->SetNarrationIndex(c.index);
        EXPECT_EQ(PlayToTheEnd(), c.played);
        EXPECT_EQ(manager->GetState(), 0);
    }
    // Stopping resets what the presentation had chosen: the narration and the state.
    ASSERT_TRUE(manager->PlayPresentation(std::string("Tour 1")));
    manager->SetNarrationIndex(2);
    manager->StopPlaying();
    EXPECT_EQ(manager->GetState(), 0);
    EXPECT_EQ(manager->GetNarrationIndex(), 0);
    // Without narrations the index does not change.
    TearDown();
    SetUp();
    manager->SetNarrationIndex(2);
    EXPECT_EQ(manager->GetNarrationIndex(), 0);
}

// Refusals: an unknown name (the clock is reset and the host told), an index outside the
// narrations, a presentation without any, a damaged file; none leaves anything playing.
TEST_F(Presenting, WhatCannotPlayIsRefused)
{
    ASSERT_TRUE(Create("Two", 0, {Narration("a", 3, 1), Narration("b", 4, 2)}));
    ASSERT_TRUE(Create("Empty", 0, {}));
    int plays = 0;
    manager->SetPlayPresentationCallback([&] { ++plays; });
    manager->SetElapsedSeconds(9.0f);
    EXPECT_FALSE(manager->PlayPresentation(std::string("Absent")));
    EXPECT_EQ(manager->GetElapsedSeconds(), 0.0);
    EXPECT_EQ(plays, 1);
    struct Case
    {
        const char* name;
        int index;
    };
    for (const Case c : {Case{"Two", 2}, Case{"Two", -1}, Case{"Two", 1000000}, Case{"Empty", 0}})
    {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
        TestUtil::LogCapture log;
        EXPECT_FALSE(manager->PlayPresentation(c.name, c.index));
        EXPECT_EQ(manager->GetState(), 0);
        EXPECT_EQ(player->GetState(), 0);
        EXPECT_TRUE(log.Contains("has no narration")) << log.Text();
    }
    // A presentation cut short is refused whole: nothing of it plays, whatever its build number.
    const std::filesystem::path file = Data() / "presentation" / "Two.vxp";
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(file);
    ASSERT_GT(bytes.size(), 40u);
    {
        std::ofstream cut(Data() / "presentation" / "Cut.vxp", std::ios::binary);
        cut.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() - 5));
    }
    core->GetPresentationLibrary()->ReloadLibrary();
    TestUtil::LogCapture log;
    EXPECT_FALSE(manager->PlayPresentation(std::string("Cut")));
    EXPECT_EQ(manager->GetState(), 0);
    EXPECT_EQ(player->GetState(), 0);
    EXPECT_TRUE(log.Contains("is damaged")) << log.Text();
    EXPECT_EQ(manager->GetPresentationDuration("Cut"), 0);
    bool ok = true;
    EXPECT_TRUE(manager->CheckProjects("Cut", &ok).empty());
    EXPECT_FALSE(ok) << "a presentation that cannot be read is not reported as complete";
}

// The projects a presentation shows are looked up by hash in the volume library; the file is
// read where the presentation library keeps it.
TEST_F(Presenting, CheckProjectsNamesTheMissingOnes)
{
    VolumeLibrary::LibraryEntry entry;
    entry.name = "brain";
    entry.path = "/data/brain.vxg";
    core->GetVolumeLibrary()->PutEntry(entry, "hash-brain", false);
    ASSERT_TRUE(Create("Atlas", 0, {Narration("a", 3, 1)},
                       {{"brain", "hash-brain", ""}, {"heart", "hash-heart", ""}, {"lung", "hash-lung", ""}}));
    TestUtil::LogCapture log;
    bool ok = false;
    EXPECT_EQ(manager->CheckProjects("Atlas", &ok), (std::vector<std::string>{"heart", "lung"}));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.Contains("You are missing projects \nshown in this presentation")) << log.Text();

    // An unknown presentation, and names that are no file name: nothing read, duration 0.
    for (const char* name : {"Nowhere", "../Atlas", ""})
    {
        SCOPED_TRACE(name);
        TestUtil::LogCapture unknown;
        EXPECT_EQ(manager->GetPresentationDuration(name), 0);
        EXPECT_TRUE(unknown.Contains("Failed to open selected vxp file")) << unknown.Text();
    }
    EXPECT_EQ(manager->GetPresentationDuration("Atlas"), 3);
}

// The video of a presentation goes to the Videos folder under its title, numbered past the
// files there; its picture is 16:9 of the resolution, or square in the stereo modes.
TEST_F(Presenting, RecordVideoNamesAndSizesTheFile)
{
    ASSERT_TRUE(Create("Talk", 0, {Narration("a", 3, 1)}));
    ASSERT_TRUE(manager->PlayPresentation(std::string("Talk")));
    const std::string base = SB::FileSystem::GetAbsolutePath("Talk", SB::Location::UserVideos).string();
    std::filesystem::create_directories(std::filesystem::path(base).parent_path());
    for (const std::string& taken : {base + ".mp4", base + "2.mp4"})
        std::ofstream(taken) << "taken";
    struct Case
    {
        const char* mode;
        glm::ivec2 size;
    };
    for (const Case c : {Case{"Mono", {1920, 1080}}, Case{"Stereo for PC", {1080, 1080}},
                         Case{"Stereo for Phone", {1080, 1080}}})
    {
        SCOPED_TRACE(c.mode);
        ConfigManager::SetIntVariable("videoCaptureResolution", 1080);
        ConfigManager::SetStringVariable("videoCaptureMode", c.mode);
        manager->RecordVideo();
        const auto receiver =
            std::dynamic_pointer_cast<KeyFrameCaptureReceiver>(core->GetCaptureManager()->GetCaptureReceiver());
        ASSERT_TRUE(receiver);
        EXPECT_EQ(receiver->GetFileName(), base + "3.mp4");
        EXPECT_EQ(receiver->GetSize(), c.size);
        core->GetCaptureManager()->SetReciever(nullptr);
        std::filesystem::remove(base + "3.mp4");
    }
}

// What stays on screen once a narration or a presentation has stopped or ended: a slide shown
// while a narration plays on its own goes when the narration ends or is stopped at the podium;
// a presentation keeps its slide up from one narration to the next; the podium's "stop" takes
// the slide down and ends the presentation, so that no later narration starts and the scene
// stays as it was stopped.
TEST_F(PresentingAfterTheEnd, TheSlideAndWhatPlaysOnceStoppedOrEnded)
{
    struct Row
    {
        const char* name;
        bool presentation;
        bool stop; // pressed at the podium; otherwise frames until the narration has ended
        bool slideStays;
    };
    const Row rows[] = {
        {"a narration played to its end", false, false, false},
        {"a narration stopped at the podium", false, true, false},
        {"a presentation going on to its next narration", true, false, true},
        {"a presentation stopped at the podium", true, true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        ASSERT_EQ(core->GetSupplementalLibrary()->GetActiveFilesList().size(), 1u);
        // One home for the whole test: each case has a title of its own.
        const std::string title = row.name;
        if (row.presentation)
        {
            // The presentation carries the slide it shows.
            PresentationFile::SupplementaryFile slide;
            slide.name = "slide.png";
            slide.file = Stream(std::string(png.begin(), png.end()));
            ASSERT_TRUE(core->GetPresentationLibrary()->CreatePresentationFile(
                title, "Ada", "", 0, {}, {slide}, {Lasting("a", 1), Lasting("b", 2)}));
            core->GetPresentationLibrary()->ReloadLibrary();
            ASSERT_TRUE(manager->PlayPresentation(title));
        }
        else
        {
            ASSERT_TRUE(player->Play(Save(title, Record(0.0, Skybox(1)) + Record(6.0, Skybox(1)))));
        }
        // The presenter shows the slide while the first narration plays.
        Frames(1);
        supplemental->SetSlideIndex(0);
        ASSERT_EQ(supplemental->GetDisplayImageName(), "slide.png");
        if (row.stop)
        {
            Frames(8); // past a presentation narration's fade: its first record is applied
            ASSERT_EQ(player->GetState(), NarrationPlayer::STATE_PLAYING);
            Press("stop");
        }
        else
        {
            for (int frame = 0; frame < 40 && player->GetPlayingNarrationName() != (row.presentation ? "b" : "");
                 ++frame)
                Frames(1);
            ASSERT_EQ(player->GetPlayingNarrationName(), row.presentation ? "b" : "");
        }
        EXPECT_EQ(supplemental->GetDisplayImageName(), row.slideStays ? "slide.png" : "");
        EXPECT_EQ(core->GetRoom()->GetDisplayState(), row.slideStays ? 1 : 0) << "the room's screens";
        if (row.slideStays)
            continue;
        // Nothing plays on, and the scene stays as the first narration left it.
        Frames(20);
        EXPECT_EQ(player->GetState(), NarrationPlayer::STATE_IDLE);
        EXPECT_EQ(manager->GetState(), 0);
        EXPECT_EQ(SkyboxValue(), 1);
        EXPECT_EQ(supplemental->GetDisplayImageName(), "");
    }
}
