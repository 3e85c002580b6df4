// The wrist page and its handler without GL: the page exists only for a single project of two to
// four channels (boxes and labels for its channels, the view sized to the channel count), the
// channel switch and its relay ("checkbox_channel_select" with -19 or the channel's value, -999
// only sets the box), the project selection and arguments that are not numbers.
#include <gtest/gtest.h>

#include <json/json.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/rendercatalogue.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "menustates/menustatemachine.h"
#include "menustates/wristmenuhandler.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "statesync/worldstate.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using Render = RenderSchemes::Render;

const char* const kScheme = R"(<schemes>
  <render name="Volume" fshader="F" vshader="V">
    <parameter type="float" name="Intensity  Ch. 4" uniform="u_intensity_alpha" logScale="1" min="-19" max="3" default="1"/>
    <parameter type="vec3" name="Intensity" uniform="u_intensity_rgb" logScale="1" min="-19 -19 -19" max="3 3 3" default="1 1 1"/>
  </render>
  <render name="Surface" fshader="F" vshader="V"/>
  <render name="Third" fshader="F" vshader="V"/>
  <render name="Slice" fshader="F" vshader="V"/>
</schemes>)";

class Listener : public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    explicit Listener(SB::EventManager* events) : m_events(events)
    {
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, MenuStateMachine::kWristChannel);
    }
    ~Listener() override { m_events->RemoveReceiver<SB::BasicEvents::GUIAction>(this); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override
    {
        if (action.name != "ToggleChn" && action.name != "ToggleSelection")
            heard.push_back(action);
    }
    std::vector<SB::BasicEvents::GUIAction> heard;

private:
    SB::EventManager* m_events;
};

class WristTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        catalogue = std::make_unique<TestUtil::ScopedRenderCatalogue>(kScheme);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        menus = core->GetMenuStateMachine();
        auto* project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        main = project;
        render = main->GetRenderSchemes()->GetCurrentRender();
    }
    void TearDown() override
    {
        core.reset();
        catalogue.reset();
    }
    void Send(const std::string& name, const std::string& argument, bool checked = false, float value = 0.0f)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.checked = checked;
        action.value = value;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kWristChannel);
    }
    SB::CheckBox* Box(int n)
    {
        SB::GUIElement* page = menus->GetWristMenu();
        return page ? dynamic_cast<SB::CheckBox*>(page->GetElement("Checkbox" + std::to_string(n))) : nullptr;
    }

    std::unique_ptr<TestUtil::ScopedRenderCatalogue> catalogue;
    std::unique_ptr<Core> core;
    MenuStateMachine* menus = nullptr;
    VoxelProject* main = nullptr;
    Render* render = nullptr;
};
} // namespace

TEST_F(WristTest, ThePageExistsForTwoToFourChannelsWithOneBoxPerChannel)
{
    VirtualDisplay* display = core->GetVirtualDisplay();
    ASSERT_NE(display, nullptr);
    struct Case
    {
        int channels;
        bool page;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        menus->SetWristMenu(c.channels, false);
        SB::GUIElement* page = menus->GetWristMenu();
        EXPECT_EQ(page != nullptr, c.page);
        EXPECT_EQ(menus->GetWristMenuHandler()->GetPage(), page);
        if (!page)
            continue;
        EXPECT_EQ(page->GetElement("CheckboxList_1"), nullptr);
        for (int n = 0; n < 4; ++n)
        {
            EXPECT_EQ(page->GetElement("Checkbox" + std::to_string(n)) != nullptr, n < c.channels) << n;
            EXPECT_EQ(page->GetElement("Label" + std::to_string(n)) != nullptr, n < c.channels) << n;
        }
        // The view is a quarter of the four-channel width per channel (aspect 3.5 for four).
        EXPECT_FLOAT_EQ(display->GetViewAspect(3), 3.5f * 0.25f * float(c.channels));
    }
    // With an attached project there is no wrist page.
    menus->SetWristMenu(3, true);
    EXPECT_EQ(menus->GetWristMenu(), nullptr);
    EXPECT_EQ(menus->GetWristMenuHandler()->GetPage(), nullptr);
    // SetWristMenuMode asks the core: an unopened project has no channels.
    menus->SetWristMenu(2, false);
    menus->SetWristMenuMode(main->GetChannelCount());
    EXPECT_EQ(menus->GetWristMenu(), nullptr);
    menus->Update(0.0f, nullptr);
}

TEST_F(WristTest, SwitchingAChannelRelaysItsValueAndTheRelayOnlySetsTheBox)
{
    menus->SetWristMenu(3, false);
    Listener listener(core->GetEventManager());
    render->FindVec3Parameter("Intensity")->value[2] = 0.75f;
    Send("ToggleChn", "2", false);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[2], RenderSchemes::kIntensityOff);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].name, "checkbox_channel_select");
    EXPECT_EQ(listener.heard[0].argument, "2");
    EXPECT_FALSE(listener.heard[0].checked);
    EXPECT_FLOAT_EQ(listener.heard[0].value, -19.0f);
    EXPECT_FLOAT_EQ(listener.heard[0].value2, -999.0f);

    listener.heard.clear();
    Send("ToggleChn", "2", true);
    EXPECT_FLOAT_EQ(render->FindVec3Parameter("Intensity")->value[2], 0.75f) << "the remembered value";
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_TRUE(listener.heard[0].checked);
    EXPECT_FLOAT_EQ(listener.heard[0].value, 0.75f);

    // A relay (first float -999) sets the box and nothing else.
    listener.heard.clear();
    ASSERT_NE(Box(1), nullptr);
    Box(1)->SetChecked(true);
    const glm::vec3 before = render->FindVec3Parameter("Intensity")->value;
    Send("ToggleChn", "1", false, -999.0f);
    EXPECT_FALSE(Box(1)->IsChecked());
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(render->FindVec3Parameter("Intensity")->value, before);

    // Channel 4 switches "Intensity  Ch. 4".
    menus->SetWristMenu(4, false);
    Send("ToggleChn", "3", false);
    EXPECT_FLOAT_EQ(render->FindFloatParameter("Intensity  Ch. 4")->value, RenderSchemes::kIntensityOff);
}

TEST_F(WristTest, WithoutAPageOrWithABadArgumentNothingChanges)
{
    Listener listener(core->GetEventManager());
    const glm::vec3 before = render->FindVec3Parameter("Intensity")->value;
    Send("ToggleChn", "0", false);
    EXPECT_EQ(render->FindVec3Parameter("Intensity")->value, before) << "no page";
    menus->SetWristMenu(2, false);
    for (const char* bad : {"", "4", "-1", "a", "1.5", "01x", "2147483648"})
    {
        SCOPED_TRACE(bad);
        TestUtil::LogCapture log;
        Send("ToggleChn", bad, false);
        EXPECT_TRUE(log.Contains("ignored")) << log.Text();
    }
    EXPECT_EQ(render->FindVec3Parameter("Intensity")->value, before);
    EXPECT_TRUE(listener.heard.empty());
    // A channel above 3 or an attached project: SetChannelCheckbox does nothing.
    menus->GetWristMenuHandler()->SetChannelCheckbox(7, true);
    ASSERT_NE(Box(0), nullptr);
    Box(0)->SetChecked(true);
    menus->GetWristMenuHandler()->SetChannelCheckbox(0, true);
    EXPECT_FALSE(Box(0)->IsChecked());
    EXPECT_FLOAT_EQ(render->GetSliderValues()[0], 3.0f);
}

TEST_F(WristTest, ParseIndexTakesOnlyAWholeDecimalNumberInRange)
{
    struct Case
    {
        const char* text;
        int expected; // -100: refused
    } cases[] = {{"0", 0}, {"3", 3}, {"4", -100}, {"-1", -100}, {"", -100}, {" 1", -100},
                 {"1 ", -100}, {"+1", -100}, {"0x1", -100}, {"99999999999", -100}};
    for (const Case& c : cases)
    {
        const std::optional<int> value = WristMenuHandler::ParseIndex(c.text, 0, 3);
        if (c.expected == -100)
            EXPECT_FALSE(value.has_value()) << c.text;
        else
            EXPECT_EQ(value.value_or(-1), c.expected) << c.text;
    }
}

// "ToggleSelection": 0 the main project, 1 the attached one, 2 both; each answers
// "wrist_selection_action" with the same argument.
TEST_F(WristTest, ProjectSelectionChoosesTheCurrentProject)
{
    auto* attached = new VoxelProject(core.get(), true);
    attached->Init();
    core->SetAttachedProject(attached);
    Listener listener(core->GetEventManager());
    Send("ToggleSelection", "1");
    EXPECT_EQ(core->GetCurrentProject(), attached);
    EXPECT_FALSE(attached->GetIsBound());
    EXPECT_TRUE(attached->GetBoundingBoxFading());
    EXPECT_FALSE(main->GetBoundingBoxFading());
    Send("ToggleSelection", "0");
    EXPECT_EQ(core->GetCurrentProject(), main);
    EXPECT_TRUE(main->GetBoundingBoxFading());
    EXPECT_FALSE(attached->GetBoundingBoxFading());
    Send("ToggleSelection", "2");
    EXPECT_EQ(core->GetCurrentProject(), main);
    EXPECT_TRUE(attached->GetIsBound());
    EXPECT_TRUE(main->GetBoundingBoxFading());
    EXPECT_TRUE(attached->GetBoundingBoxFading());
    std::vector<std::string> answers;
    for (const auto& a : listener.heard)
        if (a.name == "wrist_selection_action")
            answers.push_back(a.argument);
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "0", "2"}));
}

// A channel switched at the wrist reaches the shared scene (the render's settings that the world
// state carries) and, when the time cursor stands on a key frame (at its start or inside its
// hold), that key frame is recorded again with it, keeping its start and its hold; between key
// frames no key frame changes.
TEST_F(WristTest, ASwitchedChannelReachesTheSceneAndTheKeyFrameUnderTheCursor)
{
    // The red, green and blue intensities of a render's settings as the world state carries them.
    const auto intensities = [](const StateSync::WorldState& world) {
        Json::Value settings;
        std::string failure;
        std::istringstream text(world.GetShaderUniforms(false));
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &settings, &failure)) << failure;
        std::istringstream values(settings["u_intensity_rgb"].asString());
        glm::vec3 v(0.0f);
        values >> v.x >> v.y >> v.z;
        return v;
    };
    struct Row
    {
        const char* cursor;
        int time;
        int recorded; // the key frame recorded again, -1 none
    };
    const Row rows[] = {
        {"on a key frame's start", 1000, 1000},
        {"inside its hold", 2500, 1000},
        {"between key frames", 4000, -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.cursor);
        TearDown();
        SetUp();
        menus->SetWristMenu(3, false);
        // The scene carries the render's settings, channel 1 on, when the key frames are taken.
        render->SetSliderValue(1, 0.75f);
        Send("ToggleChn", "1", true);
        ASSERT_FLOAT_EQ(intensities(*core->GetWorldState()).y, 0.75f);
        KeyFrameManager* keyFrames = core->GetKeyFrameManager();
        auto track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
        ASSERT_NE(track, nullptr);
        const std::map<int, int> times = {{0, 0}, {1000, 2000}, {5000, 0}};
        for (const auto& [start, hold] : times)
            track->AddKeyFrame(start, hold, false);
        ASSERT_EQ(track->GetKeyFrameTimes(), times);
        keyFrames->SetTime(row.time, false);

        Send("ToggleChn", "1", false);
        EXPECT_FLOAT_EQ(intensities(*core->GetWorldState()).y, RenderSchemes::kIntensityOff) << "the shared scene";
        EXPECT_EQ(track->GetKeyFrameTimes(), times) << "starts and holds";
        for (const auto& [start, hold] : times)
        {
            const bool recorded = start == row.recorded;
            EXPECT_EQ(intensities(track->GetStateAt(start)).y == RenderSchemes::kIntensityOff, recorded)
                << "the key frame at " << start;
        }
    }
}
