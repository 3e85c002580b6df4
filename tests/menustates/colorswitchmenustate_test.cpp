// The colour switch menu without GL: the swatch a drop lands on (rounded to the nearest, kept
// within 0..9), the rows shown for the project's channels and the colour-blind palettes.
#include <gtest/gtest.h>

#include <memory>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/colorswitchmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"

namespace
{
// Registered during static initialisation because GoogleTest needs its environments before
// RUN_ALL_TESTS. GoogleTest owns the object and deletes it, so this pointer must not be freed.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));
} // namespace

// A column of height 2 whose top is at 1: step 0.1, swatch k centred at 1 - 0.05 - 0.2 k.
TEST(ColorSwitch, ADropTakesTheNearestSwatchWithinZeroToNine)
{
    // The step is half a swatch, so centres lie 0.2 apart and the border between swatches 0 and 1
    // is at 0.85: 0.86 gives 0 and 0.84 gives 1. For y = 0.049, (0.95 - 0.049) / 0.2 is about 4.5
    // and rounds up to 5.
    const float top = 1.0f, step = 0.1f;
    struct Case
    {
        float y;
        int k;
    } cases[] = {
        {0.95f, 0},  {1.05f, 0},  {2.0f, 0},   {0.86f, 0},  {0.84f, 1},  {0.75f, 1}, {0.55f, 2},
        {-0.85f, 9}, {-0.95f, 9}, {-1.05f, 9}, {-5.0f, 9},  {0.15f, 4},  {0.24f, 4}, {0.049f, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorSwitchMenuState::ColorIdForDrop(top, step, c.y), c.k) << c.y;
    EXPECT_EQ(ColorSwitchMenuState::ColorIdForDrop(top, 0.0f, 0.0f), 0) << "an empty column";
    // Converting NaN to an integer is undefined in C++, so this case needs a defined answer of its
    // own.
    EXPECT_EQ(ColorSwitchMenuState::ColorIdForDrop(top, step, NAN), 0);
}

// Builds a core with a project that has no file open and a root menu at the bottom of the stack;
// the tests push the colour menu on top and drive it with events.
class ColorSwitchMenu : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        // The setting is global and outlives the core, so it is reset here and again in TearDown
        // to keep the tests independent.
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
    }
    void TearDown() override
    {
        core.reset();
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
    }
    // Sends a named action on the channel the menu states listen to, so a test can trigger a
    // button without clicking on the GUI.
    void Send(const std::string& name)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }
    std::unique_ptr<Core> core;
    // Both pointers are borrowed and become invalid with the core; the project already does when
    // another one is set.
    VoxelProject* project = nullptr;
    MenuStateMachine* menus = nullptr;
};

// A project without channels: no rows; colour-blind mode on makes channel 0 white, off again
// leaves it white; the check box follows the setting.
TEST_F(ColorSwitchMenu, ColourBlindPaletteOfASingleChannel)
{
    auto* menu = menus->PushState<ColorSwitchMenuState>();
    ASSERT_NE(menu->GetGUI(), nullptr);
    EXPECT_EQ(menu->GetType(), 4);
    // The element names count from 1, while the project's channels count from 0.
    for (int i = 1; i <= 4; ++i)
    {
        EXPECT_FALSE(menu->GetGUI()->GetElement("wire" + std::to_string(i))->IsVisible()) << i;
        EXPECT_FALSE(menu->GetGUI()->GetElement("EndPoint" + std::to_string(i))->IsVisible()) << i;
    }
    // Taken before the switch, so that the check below shows channel 0 changing and the other
    // three keeping their ids.
    const glm::ivec4 before = project->GetColorIds();
    Send("color_blind");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    EXPECT_EQ(project->GetColorIds(), glm::ivec4(VoxelProject::WHITE, before.y, before.z, before.w));
    Send("color_blind");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("useColorBlindMode"));
    EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::WHITE);
    menus->Update(0.0f, nullptr);
    Send("colorSwitch_exit");
    // The root menu is what remains. No Update runs in between, so the exit action itself must
    // have removed the state.
    EXPECT_EQ(menus->GetStateCount(), 1u);
}

TEST_F(ColorSwitchMenu, ACheckedBoxShowsTheSavedSettingAndNoProjectLoadsNothing)
{
    // Set before the push, since the test is about the box picking up a setting that already
    // exists when the menu opens.
    ConfigManager::SetBoolVariable("useColorBlindMode", true);
    auto* menu = menus->PushState<ColorSwitchMenuState>();
    auto* box = dynamic_cast<SB::CheckBox*>(menu->GetGUI()->GetElement("colorblind_checkbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsChecked());
    menus->PopState();
    core->SetProject(nullptr);
    // Without a project the state is still pushed but has no GUI, so the event and the Update
    // below must cope with a null GUI.
    auto* empty = menus->PushState<ColorSwitchMenuState>();
    EXPECT_EQ(empty->GetGUI(), nullptr);
    // This action toggles, so had it been handled the setting would have gone from true to false.
    Send("color_blind");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useColorBlindMode")) << "ignored without a project";
    menus->Update(0.0f, nullptr);
    // The menu button closes the empty menu.
    menus->PressMenuButton();
    EXPECT_EQ(menus->GetStateCount(), 1u);
}
