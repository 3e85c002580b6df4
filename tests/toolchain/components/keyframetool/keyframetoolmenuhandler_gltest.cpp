// The key frame tool's menu page on the tool fixture: the timeline's markers (width by hold,
// place, colour, number) and rotation bars, an empty timeline, the rotation check boxes for the
// key frame under the cursor, the hold slider in whole 100 ms, hold-to-delete-all on the real
// trigger, the video's picture size and name, and a short key-frame video read back by
// ffprobe.
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <vector>

#include "capture/capturemanager.h"
#include "common/testutil.h"
#include "toolchain/components/keyframetool/keyframerig.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/raster.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbtimeline.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using LC = SB::LayoutConstraint;

class KeyFrameMenu : public KeyFrameRig
{
protected:
    void SetUp() override
    {
        KeyFrameRig::SetUp();
        if (HasFatalFailure())
            return;
        menu = dynamic_cast<KeyFrameToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(menu, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr) << "KeyFrameToolMenu.xml";
        timeline = dynamic_cast<SB::Timeline*>(page->GetElement("keyframe_timeline"));
        ASSERT_NE(timeline, nullptr);
    }
    void TearDown() override
    {
        page.reset();
        ToolRig::TearDown();
    }
    void Action(const std::string& name, const std::string& argument = "", float value = 0.0f, bool checked = false,
                int index = 0)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = value;
        action.checked = checked;
        action.index = index;
        menu->OnEvent(action);
    }
    std::string Text(const char* label)
    {
        auto* element = dynamic_cast<SB::Label*>(page->GetElement(label));
        return element ? element->GetText() : "<missing>";
    }
    bool Checked(const char* name)
    {
        auto* box = dynamic_cast<SB::CheckBox*>(page->GetElement(name));
        return box && box->IsChecked();
    }
    // A constraint of an element; unit -1 when it has none of that kind.
    static LC Constraint(SB::GUIElement* element, int kind)
    {
        LC* c = element ? element->FindLayoutConstraint(kind) : nullptr;
        return c ? *c : LC{kind, -1, 0.0f};
    }
    // The colour a proxy holds after it is given the value (0-255) as the file writes it.
    static glm::vec4 Colour(const SB::GUIElement& element, const glm::vec4& rgba255)
    {
        SB::RenderProxy proxy = element.GetProxy();
        proxy.SetColor(rgba255 / 255.0f);
        return proxy.GetColor();
    }
    std::vector<std::string> ChildNames(const char* part)
    {
        std::vector<std::string> names;
        for (const auto& child : timeline->GetChildren())
            if (child->GetName().find(part) != std::string::npos)
                names.push_back(child->GetName());
        return names;
    }
    void Rebuild()
    {
        manager->SetAreMenusDirty(true, true);
        menu->RefreshTimeline();
    }

    KeyFrameToolMenuHandler* menu = nullptr;
    std::unique_ptr<SB::GUIElement> page;
    SB::Timeline* timeline = nullptr;
};

// On a 10 s timeline: a marker without hold is 5 pt wide, one holding 1.5 s is 15 % wide; each
// stands at its share of the total; odd ones orange, even ones blue, numbered " n ".
TEST_F(KeyFrameMenu, MarkersByHoldPlaceAndOrder)
{
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 1500, true);
    track->AddKeyFrame(5000, 0, true);
    manager->SetTime(0, false);
    ASSERT_EQ(manager->GetTotalTime(), 10000);
    Rebuild();
    struct Row
    {
        const char* name;
        LC width;
        float left;
        glm::vec4 colour; // the file's values of "AccentSolid" and "AccentBrightSolid"
        const char* label;
    };
    const glm::vec4 orange(232, 156, 56, 255), blue(51, 140, 230, 255);
    const Row rows[] = {
        {"keyframe_event_0", {LC::WIDTH, LC::PT, 5.0f}, 0.0f, orange, " 1 "},
        {"keyframe_event_2000", {LC::WIDTH, LC::REL, 15.0f}, 20.0f, blue, " 2 "},
        {"keyframe_event_5000", {LC::WIDTH, LC::PT, 5.0f}, 50.0f, orange, " 3 "},
    };
    EXPECT_EQ(ChildNames("keyframe_event").size(), 3u);
    for (const Row& row : rows)
    {
        SB::GUIElement* marker = timeline->GetElement(row.name);
        ASSERT_NE(marker, nullptr) << row.name;
        const LC width = Constraint(marker, LC::WIDTH);
        EXPECT_EQ(width.unit, row.width.unit) << row.name;
        EXPECT_NEAR(width.value, row.width.value, 1e-4f) << row.name;
        const LC left = Constraint(marker, LC::LEFT);
        EXPECT_EQ(left.unit, LC::REL) << row.name;
        EXPECT_NEAR(left.value, row.left, 1e-4f) << row.name;
        EXPECT_LT(glm::length(marker->GetProxy().GetColor() - Colour(*marker, row.colour)), 1e-4f) << row.name;
        auto* label = dynamic_cast<SB::Label*>(marker->GetElement(std::string(row.name) + "_label"));
        ASSERT_NE(label, nullptr) << row.name;
        EXPECT_EQ(label->GetText(), row.label);
    }
    // A rebuild replaces the markers rather than adding more; deleting one leaves two.
    Rebuild();
    EXPECT_EQ(ChildNames("keyframe_event").size(), 3u);
    manager->SetTime(5000, false);
    Action("delete_keyframe");
    EXPECT_EQ(ChildNames("keyframe_event"), (std::vector<std::string>{"keyframe_event_0", "keyframe_event_2000"}));
}

// A key frame that turns the scene gets a bar from the end of the previous hold to its start.
TEST_F(KeyFrameMenu, RotationBarSpansTheTransition)
{
    MultiplayerClient* client = core->GetMultiplayerClient();
    track->AddKeyFrame(0, 1000, true);
    client->UpdateRotationCount(1);
    client->UpdateRotationDirection(glm::vec3(0.0f, 0.0f, 1.0f));
    track->AddKeyFrame(4000, 0, true);
    client->UpdateRotationCount(0);
    track->AddKeyFrame(6000, 0, true);
    Rebuild();
    EXPECT_EQ(ChildNames("keyframe_rotation"), std::vector<std::string>{"keyframe_rotation_1000"});
    SB::GUIElement* bar = timeline->GetElement("keyframe_rotation_1000");
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(Constraint(bar, LC::LEFT).value, 10.0f, 1e-4f);
    EXPECT_NEAR(Constraint(bar, LC::WIDTH).value, 30.0f, 1e-4f);
    EXPECT_LT(glm::length(bar->GetProxy().GetColor() - Colour(*bar, glm::vec4(222, 49, 99, 255))), 1e-4f);
}

// No key frames: nothing on the timeline, the cursor at its start and no key frame options.
TEST_F(KeyFrameMenu, EmptyTimeline)
{
    Rebuild();
    EXPECT_TRUE(ChildNames("keyframe_event").empty());
    EXPECT_TRUE(ChildNames("keyframe_rotation").empty());
    EXPECT_FALSE(page->GetElement("key_event_options")->IsVisible());
    EXPECT_NEAR(Constraint(page->GetElement("keyframe_timeline_cursor"), LC::LEFT).value, 0.0f, 1e-6f);
    EXPECT_EQ(Text("keyframe_timeline_cursor_label"), "<b>0.0</b>");
    // A total time of 0 lays out nothing and divides by nothing.
    menu->RebuildTimeline(0, true);
    EXPECT_TRUE(ChildNames("keyframe_event").empty());
    EXPECT_EQ(menu->GetCursorViewFraction(), menu->GetCursorViewFraction());
    // Play and capture refuse an empty track.
    Action("keyframe_pause_play", "", 0.0f, true);
    EXPECT_FALSE(manager->GetPlayKeyFrameSequence());
    EXPECT_FALSE(Checked("keyframe_pause_play_button"));
    Action("keyframe_capture", "", 0.0f, true);
    EXPECT_FALSE(manager->GetShouldStartCapture());
    EXPECT_FALSE(Checked("keyframe_capture_button"));
}

TEST(KeyFrameMenuRotationName, ExactAxesNoneAndCustom)
{
    struct Case
    {
        glm::vec3 direction;
        const char* name;
    };
    const Case cases[] = {{{1, 0, 0}, "x_pos"},        {{-1, 0, 0}, "x_neg"},     {{0, 1, 0}, "y_pos"},
                          {{0, -1, 0}, "y_neg"},       {{0, 0, 1}, "z_pos"},      {{0, 0, -1}, "z_neg"},
                          {{0, 0, 0}, ""},             {{0.5f, 0.5f, 0}, "custom"}, {{0, 0.999f, 0}, "custom"},
                          {{1, 1, 0}, "custom"}};
    for (const Case& c : cases)
        EXPECT_EQ(KeyFrameToolMenuHandler::RotationButtonName(c.direction), c.name)
            << c.direction.x << " " << c.direction.y << " " << c.direction.z;
}

// On the first key frame the rotation check boxes are hidden; on a later one the box of the
// shared state's direction is checked and coloured "AccentDarker", the others "AccentDark".
TEST_F(KeyFrameMenu, RotationButtonsOfTheKeyFrameUnderTheCursor)
{
    MultiplayerClient* client = core->GetMultiplayerClient();
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(3000, 0, true);
    manager->SetTime(0, false);
    Rebuild();
    EXPECT_TRUE(page->GetElement("key_event_options")->IsVisible());
    EXPECT_FALSE(page->GetElement("360_buttons_root")->IsVisible());
    EXPECT_FALSE(manager->GetShowRotationHandle());
    manager->SetTime(3000, false);
    const char* const boxes[] = {"x_pos", "x_neg", "y_pos", "y_neg", "z_pos", "z_neg", "custom"};
    const glm::vec4 darker(26, 70, 115, 255), dark(38, 105, 172, 255);
    struct Case
    {
        glm::vec3 direction;
        const char* checked; // "" none
    };
    for (const Case c : {Case{{0, -1, 0}, "y_neg"}, Case{{0.5f, 0.5f, 0}, "custom"}, Case{{0, 0, 0}, ""}})
    {
        client->UpdateRotationDirection(c.direction);
        menu->RefreshTimeline();
        EXPECT_TRUE(page->GetElement("360_buttons_root")->IsVisible());
        EXPECT_TRUE(manager->GetShowRotationHandle());
        for (const char* name : boxes)
        {
            SB::GUIElement* box = page->GetElement(name);
            ASSERT_NE(box, nullptr) << name;
            const bool chosen = std::string(name) == c.checked;
            EXPECT_EQ(Checked(name), chosen) << c.checked << ": " << name;
            EXPECT_LT(glm::length(box->GetProxy().GetColor() - Colour(*box, chosen ? darker : dark)), 1e-4f)
                << c.checked << ": " << name;
        }
    }
}

// The "360" action sets the shared rotation items and records them into the key frame.
TEST_F(KeyFrameMenu, RotationActionRecordsTheTurn)
{
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(3000, 0, true);
    manager->SetTime(3000, false);
    struct Case
    {
        const char* argument;
        bool checked;
        glm::vec3 direction;
        bool turns;
    };
    for (const Case c : {Case{"z_neg", true, {0, 0, -1}, true}, Case{"x_pos", true, {1, 0, 0}, true},
                         Case{"y_pos", false, {0, 0, 0}, false}, Case{"q", true, {0, 0, 0}, true}})
    {
        core->GetMultiplayerClient()->UpdateRotationDirection(glm::vec3(0.0f));
        Action("360", c.argument, 0.0f, c.checked);
        const glm::vec3 stored =
            core->GetWorldState()->GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationDirection);
        EXPECT_EQ(stored, c.direction) << c.argument;
        EXPECT_EQ(track->HasRotationAt(3000), c.turns) << c.argument;
    }
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {3000, 0}}));

    // Without an axis the turn goes about the pivot handle's axis (its matrix's third column),
    // shared in the project's voxel coordinates: with the project turned a quarter about z, the
    // handle's world +x runs along the voxels' -y.
    ITransformation* placement = core->GetProject()->GetTransformation();
    ASSERT_NE(placement, nullptr);
    placement->SetRotation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f)));
    glm::mat4 handle(1.0f);
    handle[2] = glm::vec4(1.0f, 0.0f, 0.0f, 0.0f);
    manager->GetPivotPoint()->m_rotation = handle;
    core->GetMultiplayerClient()->UpdateRotationDirection(glm::vec3(0.0f));
    Action("360", "", 0.0f, true);
    const glm::vec3 origin = placement->WorldToVoxel(glm::vec3(0.0f));
    const glm::vec3 expected = glm::normalize(placement->WorldToVoxel(glm::vec3(1.0f, 0.0f, 0.0f)) - origin);
    ASSERT_NEAR(expected.x, 0.0f, 1e-4f);
    ASSERT_LT(expected.y, -0.99f);
    const glm::vec3 shared = core->GetWorldState()->GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationDirection);
    EXPECT_NEAR(glm::distance(shared, expected), 0.0f, 1e-4f) << shared.x << " " << shared.y << " " << shared.z;
    EXPECT_TRUE(track->HasRotationAt(3000));
}

// The hold slider stores whole 100 ms (rounded to the millisecond first) and its label shows
// what was stored; off a key frame it only moves the slider and label.
TEST_F(KeyFrameMenu, HoldSliderStoresWhole100Ms)
{
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 0, true);
    struct Case
    {
        float seconds;
        int hold;
        const char* label;
    };
    for (const Case c : {Case{1.27f, 1200, "1.2"}, Case{1.3f, 1300, "1.3"}, Case{0.99f, 900, "0.9"},
                         Case{0.05f, 0, "0.0"}, Case{2.0f, 2000, "2.0"}})
    {
        manager->SetTime(2000, false);
        Action("keyframe_hold", "", c.seconds);
        EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, c.hold}})) << c.seconds;
        EXPECT_EQ(Text("keyframe_hold_slider_value"), c.label) << c.seconds;
    }
    manager->SetTime(5000, false);
    Action("keyframe_hold", "", 0.5f);
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, 2000}}));
    EXPECT_EQ(Text("keyframe_hold_slider_value"), "0.5");
    // Inside the key frame's hold (at 2600 of 2000 to 4000) the slider retimes that key frame and
    // the time goes back to its start.
    manager->SetTime(2600, false);
    Action("keyframe_hold", "", 0.5f);
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 0}, {2000, 500}}));
    EXPECT_EQ(manager->GetTime(), 2000);
    EXPECT_EQ(KeyFrameToolMenuHandler::HoldOfSliderValue(-0.1f), -1);
    EXPECT_EQ(KeyFrameToolMenuHandler::HoldOfSliderValue(std::nanf("")), -1);
}

// Move mode greys the jump buttons; starting playback ends move mode.
TEST_F(KeyFrameMenu, MoveModeAndPlayback)
{
    track->AddKeyFrame(0, 0, true);
    Action("move_keyframe", "", 0.0f, true);
    auto* logic = tool->GetComponent<KeyFrameToolLogic>();
    EXPECT_TRUE(logic->GetMoveKeyFrame());
    menu->RefreshTimeline();
    EXPECT_TRUE(Checked("move_keyframe_checkbox"));
    SB::GUIElement* jump = page->GetElement("jump_next_button");
    EXPECT_LT(glm::length(jump->GetProxy().GetColor() - Colour(*jump, glm::vec4(90, 90, 90, 255))), 1e-4f);
    Action("keyframe_pause_play", "", 0.0f, true);
    EXPECT_FALSE(logic->GetMoveKeyFrame());
    EXPECT_TRUE(manager->GetPlayKeyFrameSequence());
    menu->RefreshTimeline();
    EXPECT_LT(glm::length(jump->GetProxy().GetColor() - Colour(*jump, glm::vec4(51, 140, 230, 230))), 1e-4f);
    EXPECT_TRUE(Checked("keyframe_pause_play_button"));
    Action("keyframe_pause_play", "", 0.0f, false);
    EXPECT_FALSE(manager->GetPlayKeyFrameSequence());
}

// Jumps go to the next key frame after and the last one before the time.
TEST_F(KeyFrameMenu, Jumps)
{
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 0, true);
    track->AddKeyFrame(7000, 0, true);
    manager->SetTime(2500, false);
    Action("jump_next");
    EXPECT_EQ(manager->GetTime(), 7000);
    Action("jump_previous");
    EXPECT_EQ(manager->GetTime(), 2000);
    Action("jump_previous");
    EXPECT_EQ(manager->GetTime(), 0);
}

// Delete-all needs the pressing hand's trigger held for more than 2.0 s: at 1 s the bar is half
// full and nothing is gone, letting go empties it; past 2.0 s everything goes once, with one
// pulse, and the time returns to 0.
TEST_F(KeyFrameMenu, HoldToDeleteAll)
{
    auto width = [&] { return Constraint(page->GetElement("delete_all_keyframes_progress"), LC::WIDTH).value; };
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(2000, 0, true);
    manager->SetTime(2000, false);
    SB::BasicEvents::GUIPress press;
    press.name = "delete_all_keyframes";
    press.index = 0;

    // Let go after 1 s.
    menu->OnEvent(press);
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 4; ++i)
        Frame(0.25f);
    EXPECT_NEAR(width(), 50.0f, 1e-3f);
    EXPECT_EQ(track->GetKeyFrameTimes().size(), 2u);
    Hold(kRight, kTrigger, false);
    Frame(0.25f);
    EXPECT_FALSE(menu->IsDeleteAllArmed());
    EXPECT_EQ(width(), 0.0f);
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 12; ++i)
        Frame(0.25f);
    EXPECT_EQ(track->GetKeyFrameTimes().size(), 2u) << "not armed: holding alone deletes nothing";
    Hold(kRight, kTrigger, false);
    Frame(0.25f);

    // Held through.
    Pulses(kRight);
    menu->OnEvent(press);
    Hold(kRight, kTrigger, true);
    for (int i = 0; i < 8; ++i)
        Frame(0.25f);
    EXPECT_EQ(track->GetKeyFrameTimes().size(), 2u) << "2.0 s is not more than 2.0 s";
    Frame(0.25f);
    EXPECT_TRUE(track->GetKeyFrameTimes().empty());
    EXPECT_EQ(manager->GetTime(), 0);
    EXPECT_FALSE(menu->IsDeleteAllArmed());
    for (int i = 0; i < 12; ++i)
        Frame(0.25f);
    Hold(kRight, kTrigger, false);
    int strong = 0;
    for (const auto& pulse : Pulses(kRight))
        strong += pulse.microseconds == 1000 ? 1 : 0;
    EXPECT_EQ(strong, 1);

    // The button's own click from the pressing hand ends the hold.
    track->AddKeyFrame(0, 0, true);
    menu->OnEvent(press);
    Action("delete_all_keyframes", "", 0.0f, false, 1);
    EXPECT_TRUE(menu->IsDeleteAllArmed()) << "another hand's click";
    Action("delete_all_keyframes", "", 0.0f, false, 0);
    EXPECT_FALSE(menu->IsDeleteAllArmed());
}

TEST(KeyFrameMenuCaptureSize, ModesAndResolutions)
{
    struct Case
    {
        const char* mode;
        int resolution;
        glm::ivec2 size;
    };
    const Case cases[] = {{"Normal", 1080, {1920, 1080}},         {"Stereo for PC", 1080, {1080, 1080}},
                          {"Stereo for Phone", 720, {720, 720}}, {"Normal", 720, {1280, 720}},
                          {"anything", 100, {177, 100}},        {"Normal", 0, {0, 0}},
                          {"Normal", -5, {0, 0}},               {"Normal", 100000, {0, 0}}};
    for (const Case& c : cases)
        EXPECT_EQ(KeyFrameToolMenuHandler::CaptureSize(c.mode, c.resolution), c.size) << c.mode << " " << c.resolution;
}

// Videos go below the user's video folder, into one folder named after the project (a hostile
// name reduced to one safe component), and never take a name that is there already.
TEST_F(KeyFrameMenu, VideoNamesStayInTheirFolderAndNeverRepeat)
{
    const boost::filesystem::path videos = SB::FileSystem::GetAbsolutePath("", SB::Location::UserVideos);
    for (const char* name : {"../../escape", "a/b\\c", "..", "plain"})
    {
        core->GetProject()->SetProjectName(name);
        const boost::filesystem::path first(menu->NextVideoPath());
        ASSERT_FALSE(first.empty()) << name;
        EXPECT_EQ(first.parent_path().parent_path().lexically_normal(), videos.lexically_normal()) << name;
        const std::string folder = first.parent_path().filename().string();
        EXPECT_EQ(folder.find('/'), std::string::npos) << name;
        EXPECT_EQ(folder.find('\\'), std::string::npos) << name;
        EXPECT_NE(folder, "..") << name;
        EXPECT_NE(folder, ".") << name;
        boost::filesystem::create_directories(first.parent_path());
        std::ofstream(first.string() + ".mp4") << "taken";
        const boost::filesystem::path second(menu->NextVideoPath());
        EXPECT_NE(second, first) << name;
        EXPECT_FALSE(boost::filesystem::exists(second.string() + ".mp4")) << name;
        if (second.filename().string().rfind(first.filename().string(), 0) == 0)
        {
            EXPECT_EQ(second.filename().string(), first.filename().string() + "_2") << "the same second";
        }
    }
}

// A capture of two key frames at 128 x 72 ("Normal", resolution 72), fed pictures and sound as
// the frame loop would, is an MP4 with one H.264 stream of that size at "captureFrameRate" and
// one audio stream, as ffprobe reads it.
TEST_F(KeyFrameMenu, ShortCaptureIsAnMp4ThatFfprobeReads)
{
    ConfigManager::SetIntVariable("captureFrameRate", 25);
    ConfigManager::SetIntVariable("videoCaptureResolution", 72);
    ConfigManager::SetStringVariable("videoCaptureMode", "Normal");
    core->GetProject()->SetProjectName("capture test");
    track->AddKeyFrame(0, 0, true);
    track->AddKeyFrame(400, 200, true);
    manager->SetTime(300, false);
    Action("keyframe_capture", "", 0.0f, true);
    EXPECT_TRUE(manager->GetShouldStartCapture());
    EXPECT_EQ(manager->GetTime(), 0);
    CaptureManager* capture = core->GetCaptureManager();
    ASSERT_NE(capture->GetCaptureReceiver(), nullptr);
    EXPECT_EQ(capture->GetCaptureReceiver()->GetSize(), glm::ivec2(128, 72));
    // What the frame loop does: the capture starts, then every frame a picture and its sound.
    manager->SetShouldStartCapture(false);
    manager->SetIsCapturing(true);
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(128, 72, 1));
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 128 * 3; ++x)
            picture.GetScanLinePtr(y, 0)[x] = uint8_t((x + y) & 0xff);
    std::vector<int16_t> sound(480, 1000); // 1/25 s at 12000 Hz
    int frames = 0;
    for (; frames < 100 && capture->GetCaptureReceiver(); ++frames)
    {
        capture->Update(0.04f);
        if (!capture->GetCaptureReceiver())
            break;
        capture->PushAudioBuffer(sound.data(), int(sound.size() * 2));
        capture->PushCapturedFrame(picture);
    }
    ASSERT_EQ(capture->GetCaptureReceiver(), nullptr) << "the capture ends after the last key frame";
    EXPECT_FALSE(manager->GetIsCapturing());
    const boost::filesystem::path folder =
        SB::FileSystem::GetAbsolutePath("capture_test", SB::Location::UserVideos);
    std::vector<boost::filesystem::path> files;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u) << folder;
    EXPECT_EQ(files[0].extension(), ".mp4");
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("ffprobe -v error -show_entries stream=codec_type,width,height,r_frame_rate "
                                   "-of csv=p=0 " + TestUtil::ShellQuote(files[0].string()) + " 2>&1",
                                   &output),
              0)
        << output;
    EXPECT_EQ(output, "video,128,72,25/1\naudio,0/0\n");
}

// A rotation button pressed with the time cursor anywhere on a key frame, at its start or inside
// its hold, records that key frame again with the turn: it keeps its start and its hold, as the
// track and the timeline's markers show, and the turn is its own.
TEST_F(KeyFrameMenu, ARotationKeepsTheKeyFramesStartAndHold)
{
    struct Row
    {
        const char* cursor;
        int time;
    };
    for (const Row row : {Row{"at its start", 3000}, Row{"inside its hold", 4200}})
    {
        SCOPED_TRACE(row.cursor);
        // Key frames of a scene that does not turn.
        track->DeleteAllKeyFrames();
        core->GetMultiplayerClient()->UpdateRotationCount(0);
        core->GetMultiplayerClient()->UpdateRotationDirection(glm::vec3(0.0f));
        track->AddKeyFrame(0, 0, true);
        track->AddKeyFrame(3000, 2000, true);
        manager->SetTime(row.time, false);
        Rebuild();
        ASSERT_TRUE(page->GetElement("360_buttons_root")->IsVisible()) << "the rotation buttons are offered";
        Action("360", "z_pos", 0.0f, true);
        const std::map<int, int> times = {{0, 0}, {3000, 2000}};
        EXPECT_EQ(track->GetKeyFrameTimes(), times);
        EXPECT_TRUE(track->HasRotationAt(3000));
        EXPECT_FALSE(track->HasRotationAt(0));
        EXPECT_EQ(track->GetStateAt(3000).GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationDirection),
                  glm::vec3(0.0f, 0.0f, 1.0f));
        Rebuild();
        EXPECT_EQ(ChildNames("keyframe_event_"), (std::vector<std::string>{"keyframe_event_0", "keyframe_event_3000"}));
    }
}
} // namespace
