// Channels, shader presets, the voice grammar, the automatic thumbnail and frame playback of a
// voxel project opened from projects converted from TIFF files that tifffile wrote. Stored keys
// are read back with LevelDB's own Python binding (plyvel), the thumbnail with pngcheck and
// Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/capturemanager.h"
#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/pointtracemanager/pointtracemanager.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "labviewfacade.h"
#include "misc/base64.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"
#include "statesync/worldstate.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using V = VoxelProject;


// A converted project of that channel and frame count; edit runs on it before the handle goes.
std::string ConvertedProject(const TestUtil::TempDir& dir, const std::string& name, int channels, int frames = 1,
                             const std::function<void(ProjectIO::Project&)>& edit = nullptr)
{
    return ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 16, 8), channels), dir, name, frames, edit);
}

// Records what the project shares.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    int GetState() const override { return state; }
    uint32_t GetClientSlots() const override { return 1; }
    void UpdateColorMatrix(const glm::ivec4& ids) override { Add("colours", ids.x, ids.y, ids.z, ids.w); }
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) override { Add("attached colours", ids.x); }
    void UpdateTimepointID(int frame) override { Add("frame", frame); }
    void UpdateAttachedTimepointID(int frame) override { Add("attached frame", frame); }
    void UpdateIsMoviePlaying(bool playing) override { Add("playing", playing); }
    void UpdateIsAttachedMoviePlaying(bool playing) override { Add("attached playing", playing); }
    void UpdateFrameHz(uint8_t rate) override { Add("rate", rate); }
    void UpdateShaderRenderID(int render) override { Add("render", render); }
    void UpdateAttachedFrameHz(uint8_t rate) override { Add("attached rate", rate); }

    template <typename... T> void Add(const char* what, T... values)
    {
        std::string text = what;
        ((text += " " + std::to_string(int(values))), ...);
        calls.push_back(text);
    }
    int state = 0;
    std::vector<std::string> calls;
};

class ReplayingNarration : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    int state = STATE_IDLE;
};

class ChannelsGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto recording = std::make_unique<RecordingClient>();
        client = recording.get();
        core->SetMultiplayerClient(std::move(recording));
    }
    void TearDown() override
    {
        project.reset(); // before the core and while the context is current
        core.reset();
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        TestUtil::GLTest::TearDown();
    }

    VoxelProject& Open(const std::string& path, bool withCore = true)
    {
        project = std::make_unique<VoxelProject>(withCore ? core.get() : nullptr, false);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        return *project;
    }

    // Updates without advancing the movie clock until the current frame has loaded.
    void LoadCurrentFrame()
    {
        ProjectIO::Project file = project->GetProjectFile();
        for (int i = 0; i < 100 && project->IsBusy(); ++i)
        {
            project->Update(0.0f);
            file.Wait();
        }
        ASSERT_FALSE(project->IsBusy());
    }

    glm::mat4 Shown() { return project->GetDVR().lock()->GetColorMatrix(); }

    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    std::unique_ptr<VoxelProject> project;
};
} // namespace

// ---- Channels and presets ----------------------------------------------------------------------

// Colours and the playback rate are saved per preset under keys whose names drop as many
// leading characters as the preset number; a preset never saved only becomes current; presets
// outside 0 to 9 are refused; switching presets restores what each holds.
TEST_F(ChannelsGL, PresetsSaveAndRestoreUnderTheirKeys)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "presets", 2);
    VoxelProject& p = Open(path);
    p.SetColorIdForChannel(0, V::BLUE);
    p.SetFrameHzIndex(2, false);
    EXPECT_TRUE(p.SaveShaderSettings());
    EXPECT_TRUE(p.HasShaderPreset(0));
    EXPECT_FALSE(p.HasShaderPreset(1));

    EXPECT_TRUE(p.SetShaderPreset(1));
    EXPECT_EQ(p.GetShaderPreset(), 1);
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::BLUE, V::GREEN, V::BLUE, V::VIOLET)) << "nothing saved: unchanged";
    p.SetColorIdForChannel(1, V::ORANGE);
    p.SetFrameHzIndex(7, false);
    EXPECT_TRUE(p.SaveShaderSettings());
    EXPECT_TRUE(p.HasShaderPreset(1));

    for (int outside : {-1, 10, 12, INT_MIN})
    {
        SCOPED_TRACE(outside);
        TestUtil::LogCapture log;
        EXPECT_FALSE(p.SetShaderPreset(outside));
        EXPECT_FALSE(p.HasShaderPreset(outside));
        EXPECT_EQ(p.GetShaderPreset(), 1);
        EXPECT_TRUE(log.Contains("presets are 0 to 9")) << log.Text();
    }

    EXPECT_TRUE(p.SetShaderPreset(0));
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::BLUE, V::GREEN, V::BLUE, V::VIOLET));
    EXPECT_EQ(p.GetFrameHzIndex(), 2);
    EXPECT_EQ(p.GetColorForChannel(1), V::GetColorValue(V::GREEN));
    client->calls.clear();
    EXPECT_TRUE(p.SetShaderPreset(1));
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::BLUE, V::ORANGE, V::BLUE, V::VIOLET));
    EXPECT_EQ(p.GetFrameHzIndex(), 7);
    // The other users are shown the restored render and colours.
    const std::string render = "render " + std::to_string(p.GetRenderSchemes()->GetCurrentRenderID());
    EXPECT_EQ(std::count(client->calls.begin(), client->calls.end(), render), 1) << render;
    ASSERT_FALSE(client->calls.empty());
    EXPECT_EQ(client->calls.back(), "colours 5 1 5 6");

    const std::string store = p.GetProjectFile().GetDBAccessor().GetPath();
    project.reset();
    const char* script = R"(
import re, sys, struct, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=False)
for key, value in sorted(db):
    if not re.match(rb'default::(c?olorSwitch::|p?laybackHz|activeRenderer|colorMatrix|olorMatrix)', key):
        continue
    name = key.decode()
    if 'Switch' in name:
        n = struct.unpack('<i', value[:4])[0]
        print(name, list(struct.unpack('<%di' % n, value[4:])))
    elif 'ayback' in name:
        print(name, len(value), struct.unpack('<i', value)[0])
    else:
        print(name)
db.close()
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {store}, &output), 0) << output;
    EXPECT_EQ(output, "default::activeRenderer\n"
                      "default::activeRenderer1\n"
                      "default::colorSwitch:: [5, 3, 5, 6]\n"
                      "default::laybackHz 4 7\n"
                      "default::olorSwitch:: [5, 1, 5, 6]\n"
                      "default::playbackHz 4 2\n");
}

// Lists older versions kept under "colorMatrix" move to the key the loader reads, so the
// colours are the same when the project is opened again; the old keys are gone.
TEST_F(ChannelsGL, LegacyColoursStayReadableAfterReopening)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "legacy", 2, 1,
                                              [](ProjectIO::Project& file)
                                              {
                                                  ProjectIO::DBAccessor db = file.GetDBAccessor();
                                                  ASSERT_TRUE(db.Put<std::vector<int32_t>>(
                                                      db.FullKey("colorMatrix").c_str(), {V::BLUE, V::ORANGE}));
                                              });
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        VoxelProject& p = Open(path);
        EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::BLUE, V::ORANGE, V::BLUE, V::VIOLET));
        ProjectIO::DBAccessor db = p.GetProjectFile().GetDBAccessor();
        std::vector<int32_t> list;
        EXPECT_FALSE(db.Get<std::vector<int32_t>>(db.FullKey("colorMatrix").c_str(), list));
        EXPECT_TRUE(db.Get<std::vector<int32_t>>(db.FullKey("colorSwitch::").c_str(), list));
        project.reset();
    }
}

// With colour-blind mode on, a preset's saved colour list is ignored; off, it is applied.
TEST_F(ChannelsGL, ColourBlindModeIgnoresSavedLists)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "blind", 2));
    p.SetColorIdForChannel(0, V::BLUE);
    p.SetColorIdForChannel(1, V::ORANGE);
    ASSERT_TRUE(p.SaveShaderSettings());
    p.SetColorIdForChannel(0, V::WHITE);
    p.SetColorIdForChannel(1, V::GREY);

    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    EXPECT_TRUE(p.SetShaderPreset(0));
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::WHITE, V::GREY, V::BLUE, V::VIOLET));
    ConfigManager::SetBoolVariable("useColorBlindMode", false);
    EXPECT_TRUE(p.SetShaderPreset(0));
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::BLUE, V::ORANGE, V::BLUE, V::VIOLET));
}

// A switched-off channel sends zeros to the drawing while its colour stays; colour ids and
// slots outside their tables change nothing; colour names map to ids.
TEST_F(ChannelsGL, SwitchesColourIdsAndNames)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "switches", 2));
    glm::mat4 both(0.0f);
    both[0] = glm::vec4(1, 0, 0, 1);
    both[1] = glm::vec4(0, 1, 0, 1);
    ASSERT_EQ(Shown(), both);

    p.ToggleColorChannelSwitch(1);
    glm::mat4 first = both;
    first[1] = glm::vec4(0.0f);
    EXPECT_EQ(Shown(), first);
    EXPECT_EQ(p.GetColorForChannel(1), glm::vec3(0, 1, 0));
    EXPECT_EQ(p.GetColorIdForChannel(1), V::GREEN);
    p.ToggleColorChannelSwitch(7); // no such slot: only re-sent
    EXPECT_EQ(Shown(), first);
    p.ToggleColorChannelSwitch(1);
    EXPECT_EQ(Shown(), both);

    TestUtil::LogCapture log;
    p.SetColorIdForChannel(0, V::Colors(42));
    p.SetColorIdForChannel(0, V::Colors(-1));
    p.SetColorIdForChannel(4, V::BLUE);
    p.SetColorIdForChannel(-1, V::BLUE);
    EXPECT_EQ(p.GetColorIds(), glm::ivec4(V::RED, V::GREEN, V::BLUE, V::VIOLET));
    EXPECT_EQ(Shown(), both);
    EXPECT_TRUE(log.Contains("ignored")) << log.Text();

    const std::pair<const char*, V::Colors> names[] = {
        {"red", V::RED}, {"light blue", V::LIGHT_BLUE}, {"black", V::BLACK}, {"Red", V::BLACK},
        {"purple", V::BLACK}, {"", V::BLACK}, {"violet", V::VIOLET}};
    for (const auto& [text, id] : names)
        EXPECT_EQ(V::GetColorTypeFromStr(text), id) << text;
    EXPECT_EQ(V::GetColorNameStr(V::Colors(10)), "");

    p.SetChannelControlState(V::CHANNEL_CONTROL_3);
    EXPECT_EQ(p.GetChannelControlState(), V::CHANNEL_CONTROL_3);
}

// ---- Voice grammar -----------------------------------------------------------------------------

// The pattern follows the slot colours; saying a colour flips every slot shown in it; other
// kinds, short events and unknown words change nothing (an unknown word names black). Colour
// changes are shared; a replayed narration's project ignores them.
TEST_F(ChannelsGL, VoiceGrammarFollowsTheColours)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "voice", 2));
    VoiceCmd::VoiceCommandManager* voice = core->GetVoiceCommandManager();
    EXPECT_EQ(voice->GetCommandPattern(2), "(red|green|blue|violet)");
    EXPECT_EQ(p.GetVCmdGrammarRule()->ToRegex(), "(red|green|blue|violet)");
    client->calls.clear();
    p.SetColorIdForChannel(1, V::ORANGE);
    EXPECT_EQ(voice->GetCommandPattern(2), "(red|orange|blue|violet)");
    EXPECT_EQ(client->calls, std::vector<std::string>{"colours 0 1 5 6"});
    // The project's own rule and the rule of its colours.
    EXPECT_EQ(voice->GetGrammar()->GetRuleCount(V::kVoiceRuleSet), 2u);
    EXPECT_EQ(voice->GetCommandPattern(5), "(annotation|room)");

    p.SetColorIdForChannel(2, V::RED); // slots 0 and 2 share red
    SB::EventManager* events = core->GetEventManager();
    struct Case
    {
        const char* name;
        VoiceCmd::VoiceCommandEvent event;
        glm::bvec4 switches;
    };
    const Case cases[] = {
        {"red flips both", {2, {"", "red"}}, {false, true, true, false}},
        {"another kind", {3, {"", "red"}}, {false, true, true, false}},
        {"one word", {2, {"red"}}, {false, true, true, false}},
        {"red again", {2, {"", "red"}}, {true, true, false, false}},
        {"no colour name: black, which no slot shows", {2, {"", "purple"}}, {true, true, false, false}},
        {"orange", {2, {"", "orange"}}, {true, false, false, false}},
    };
    // Slot 2 was off (two channels): flipping gives on.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events->SendEvent(c.event, 255);
        EXPECT_EQ(p.GetChannelSwitches(), c.switches);
        glm::mat4 shown = p.GetColorMatrix();
        for (int i = 0; i < 4; ++i)
            shown[i] *= c.switches[i] ? 1.0f : 0.0f;
        EXPECT_EQ(Shown(), shown);
    }

    // "annotation" (kind 5) flips the display of the traces, the count and the point traces;
    // another word, or kind, does not; the colour switches stay.
    const bool traces = p.GetSWCManager()->GetShowSWC(), count = p.GetCountingPointManager()->GetShowCount(),
               points = p.GetPointTraceManager()->GetShowPoints();
    const struct
    {
        VoiceCmd::VoiceCommandEvent event;
        bool flipped;
    } annotations[] = {{{5, {"", "annotation"}}, true}, {{5, {"", "annotations"}}, false},
                       {{2, {"", "annotation"}}, false}, {{5, {"annotation"}}, false},
                       {{5, {"", "annotation"}}, true}};
    bool flipped = false;
    for (const auto& a : annotations)
    {
        events->SendEvent(a.event, 255);
        flipped = flipped != a.flipped;
        EXPECT_EQ(p.GetSWCManager()->GetShowSWC(), traces != flipped);
        EXPECT_EQ(p.GetCountingPointManager()->GetShowCount(), count != flipped);
        EXPECT_EQ(p.GetPointTraceManager()->GetShowPoints(), points != flipped);
        EXPECT_EQ(p.GetChannelSwitches(), glm::bvec4(true, false, false, false));
    }

    auto narration = std::make_unique<ReplayingNarration>();
    narration->state = NarrationPlayer::STATE_PLAYING;
    core->SetNarrationPlayer(std::move(narration));
    p.SetColorIdForChannel(3, V::BLACK);
    EXPECT_EQ(p.GetColorIdForChannel(3), V::VIOLET) << "a replayed narration sets the colours";

    // The rule leaves the grammar with the project.
    project.reset();
    voice->ActivateGrammarRule(V::kVoiceRuleSet);
    EXPECT_EQ(voice->GetGrammar()->GetRuleCount(V::kVoiceRuleSet), 0u) << "both rules";
    EXPECT_TRUE(voice->GetLastGrammar()->IsEmpty());
}

// ---- Automatic thumbnail -----------------------------------------------------------------------

// Saving a preset of a project whose library entry has no thumbnail asks for a 135 x 135
// capture; its PNG (upright: captures are stored bottom-up) becomes the entry's thumbnail as
// base64. A project gone before its capture arrives leaves the entry alone.
TEST_F(ChannelsGL, ThumbnailIsAPngInTheLibraryEntry)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "thumb", 1));
    VolumeLibrary* library = core->GetVolumeLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.name = p.GetProjectName();
    library->PutEntry(entry, "", false);
    CaptureManager* capture = core->GetCaptureManager();

    // A 270 x 270 capture: rows 0 to 134 (the bottom) blue, the rest red.
    Raster frame = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(270, 270, 1));
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 270; ++x)
        {
            uint8_t* rgb = frame.GetScanLinePtr(y, 0) + x * 3;
            rgb[0] = y < 135 ? 0 : 255;
            rgb[2] = y < 135 ? 255 : 0;
        }

    ASSERT_TRUE(p.SaveShaderSettings());
    EXPECT_TRUE(capture->GetIsThumbnailCapture());
    ASSERT_TRUE(capture->GetCaptureReceiver());
    EXPECT_EQ(capture->GetCaptureReceiver()->GetSize(), glm::ivec2(135, 135));
    EXPECT_TRUE(capture->PushCapturedFrame(frame));
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    const std::string thumbnail = library->GetEntry(p.GetProjectName()).thumbnail;
    ASSERT_FALSE(thumbnail.empty());

    const std::string bytes = Base64Decode(thumbnail);
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), uint32_t(bytes.size())), thumbnail);
    const auto png = dir / "thumbnail.png";
    TestUtil::WriteBytes(png, bytes.data(), bytes.size());
    if (const char* keep = std::getenv("LUMETRA_TEST_PICTURES"); keep && *keep)
    {
        std::filesystem::create_directories(keep);
        TestUtil::WriteBytes(std::filesystem::path(keep) / "voxelproject_thumbnail.png", bytes.data(), bytes.size());
    }
    std::string check;
    EXPECT_EQ(TestUtil::RunCommand("pngcheck " + TestUtil::ShellQuote(png.string()), &check), 0) << check;
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.format, im.mode, *im.size, im.getpixel((67, 10)), im.getpixel((67, 124)))
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {png.string()}, &output), 0) << output;
    EXPECT_EQ(output, "PNG RGB 135 135 (255, 0, 0) (0, 0, 255)\n");

    // With a thumbnail, saving asks for none.
    capture->Update(0.0f);
    ASSERT_TRUE(p.SaveShaderSettings());
    EXPECT_FALSE(capture->GetCaptureReceiver());

    // A project deleted while its capture is pending.
    entry.thumbnail.clear();
    library->PutEntry(entry, "", false);
    ASSERT_TRUE(p.SaveShaderSettings());
    project.reset();
    capture->PushCapturedFrame(frame);
    TaskManager::GetInstance()->WaitForAll();
    TaskManager::GetInstance()->Update();
    EXPECT_TRUE(library->GetEntry(entry.name).thumbnail.empty());
}

// ---- Frames and playback -----------------------------------------------------------------------

// The rate index wraps with a true modulo; sharing sends it; stepping wraps when looping and
// stops at the ends otherwise; a request for the current frame does nothing at all.
TEST_F(ChannelsGL, RatesAndStepping)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "five", 1, 5));
    const std::pair<int, float> rates[] = {{-1, 60.0f}, {9, 0.5f},  {-10, 60.0f}, {17, 60.0f},
                                           {4, 10.0f},  {-19, 60.0f}, {INT_MIN, 30.0f}, {0, 0.5f}};
    client->calls.clear();
    for (const auto& [index, hz] : rates)
    {
        p.SetFrameHzIndex(index, false);
        EXPECT_EQ(p.GetFrameHzValue(), hz) << index;
        EXPECT_GE(p.GetFrameHzIndex(), 0);
        EXPECT_LT(p.GetFrameHzIndex(), p.GetFrameHzIndexEnd());
    }
    EXPECT_TRUE(client->calls.empty());
    p.SetFrameHzIndex(-1);
    p.ResetFrameHz();
    EXPECT_EQ(p.GetFrameHzIndex(), 5);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"rate 8", "rate 5"}));

    p.SetPlayState(false, false);
    struct Step
    {
        const char* name;
        int from;
        bool looping;
        bool forward;
        int to;
    };
    const Step steps[] = {
        {"last, looping: first", 4, true, true, 0},     {"last, not looping: stays", 4, false, true, 4},
        {"first, looping: last", 0, true, false, 4},    {"first, not looping: stays", 0, false, false, 0},
        {"middle forward", 2, false, true, 3},          {"middle backward", 2, true, false, 1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        p.LoadFrame(s.from);
        if (p.IsLooping() != s.looping)
            p.ToggleLoop();
        s.forward ? p.LoadNextFrame() : p.LoadPreviousFrame();
        EXPECT_EQ(p.GetCurrentFrameId(), s.to);
        EXPECT_EQ(p.GetOctree()->GetFrame(), s.to);
    }
    // A step stopped at an end moves back at once.
    if (p.IsLooping())
        p.ToggleLoop();
    p.LoadFrame(4);
    p.LoadNextFrame();
    p.LoadPreviousFrame();
    EXPECT_EQ(p.GetCurrentFrameId(), 3);
    // The key-frame clock follows the frame position at the current rate.
    EXPECT_EQ(core->GetKeyFrameManager()->GetTime(), int(3 * 1000.0f / p.GetFrameHzValue()));

    client->calls.clear();
    p.LoadFrame(3);
    EXPECT_TRUE(client->calls.empty()) << "the current frame: nothing, not even a share";
    p.LoadFrame(1);
    p.SetPlayState(true);
    p.LoadFrame(2); // playing: not shared
    p.SetPlayState(false);
    EXPECT_EQ(client->calls, (std::vector<std::string>{"frame 1", "playing 1", "playing 0", "frame 2"}));
}

// Playing without looping goes back and forth; a step waits for the frame to load and reports
// a stall while its blocks are missing; at 0.5 frames per second a step needs more than 2 s.
TEST_F(ChannelsGL, PingPongStallAndSlowRate)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "three", 1, 3));
    ASSERT_TRUE(p.IsPlaying());
    p.ToggleLoop();
    // Frame 1's blocks are asked for only now (only frame 0's root was read at open, for the
    // gray-level estimate): the step finds them loading, reports a stall and does not move on.
    p.LoadFrame(1);
    p.Update(1.0f);
    EXPECT_TRUE(p.IsMovieStalling());
    EXPECT_EQ(p.GetCurrentFrameId(), 1);
    p.SetPlayState(false, false);
    p.Update(0.0f);
    EXPECT_FALSE(p.IsMovieStalling()) << "stopped";
    p.SetPlayState(true, false);

    std::vector<int> visited{p.GetCurrentFrameId()};
    for (int i = 0; i < 6; ++i)
    {
        LoadCurrentFrame();
        p.Update(1.0f);
        visited.push_back(p.GetCurrentFrameId());
    }
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 1, 0, 1, 2, 1}));

    // 0.5 frames per second: the time accumulated while stopped counts, and a step needs
    // more than 2 s.
    LoadCurrentFrame();
    p.SetFrameHzIndex(0, false);
    p.SetPlayState(false, false);
    p.Update(1.0f);
    p.SetPlayState(true, false);
    p.Update(1.0f);
    EXPECT_EQ(p.GetCurrentFrameId(), 1) << "2 s is not more than 2 s";
    p.Update(0.01f);
    EXPECT_EQ(p.GetCurrentFrameId(), 0) << "moving backwards";
}

// A one-frame project warns at every step, with the source location, and stays.
TEST_F(ChannelsGL, OneFrameStepsWarn)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "single", 1));
    p.LoadFirstFrame();
    for (bool forward : {true, false})
    {
        TestUtil::LogCapture log;
        forward ? p.LoadNextFrame() : p.LoadPreviousFrame();
        EXPECT_TRUE(log.Contains("Can not load next frame! There only one frame.")) << log.Text();
        EXPECT_TRUE(log.Contains("projects/voxelproject/voxelproject")) << log.Text();
        EXPECT_EQ(p.GetCurrentFrameId(), 0);
    }
}

// In a session the movie follows the shared state: the playing flag, the rate index (wrapped),
// and, while stopped, the frame when it is one of the project's; every change marks the
// controls dirty. Outside a session nothing is followed.
TEST_F(ChannelsGL, FollowsTheSharedMovieState)
{
    TestUtil::TempDir dir;
    VoxelProject& p = Open(ConvertedProject(dir, "shared", 1, 3));
    StateSync::WorldState* state = core->GetWorldState();
    ASSERT_NE(state, nullptr);
    state->SetBlockValue(StateSync::StateBlock::kTimepointID, uint32_t(2));
    state->SetBlockValue(StateSync::StateBlock::kFrameHz, uint8_t(200));
    p.Update(0.0f);
    EXPECT_TRUE(p.IsPlaying()) << "not in a session";
    EXPECT_EQ(p.GetFrameHzIndex(), 5);

    client->state = MultiplayerClient::STATE_CONNECTED;
    p.Update(0.0f);
    EXPECT_FALSE(p.IsPlaying());
    EXPECT_EQ(p.GetFrameHzIndex(), (9 + 200) % 9);
    EXPECT_EQ(p.GetCurrentFrameId(), 2);
    EXPECT_EQ(p.GetOctree()->GetFrame(), 2);
    EXPECT_TRUE(p.AreMovieControlsDirty());

    p.SetAreMovieControlsDirty(false);
    state->SetBlockValue(StateSync::StateBlock::kFrameHz, uint8_t(p.GetFrameHzIndex()));
    state->SetBlockValue(StateSync::StateBlock::kTimepointID, uint32_t(99)); // not a frame of this project
    p.Update(0.0f);
    EXPECT_EQ(p.GetCurrentFrameId(), 2);
    EXPECT_TRUE(p.AreMovieControlsDirty());
}
