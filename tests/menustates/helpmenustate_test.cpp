// The help menu: its twelve topic rows (order, names, 85-point pitch, presentation paths), the
// handlers (a topic plays its presentation, the exit action and the menu button close the menu)
// and the warning for an action it does not know.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "core.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"

namespace
{
// googletest takes ownership of the environment and returns it as its base type, hence the cast.
// The initialiser runs with the other static ones, so registration is done before the tests start.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class HelpMenuTest : public ::testing::Test
{
protected:
    // The root state is pushed first so that the help menu has something to close down to;
    // IsRootOnly could not hold after an exit otherwise.
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
        help = menus->PushState<HelpMenuState>();
    }
    // Goes through the event manager's state channel instead of calling the state directly.
    // Delivery is immediate: the tests check the stack and the log right after it, with no Update
    // between.
    void Send(const std::string& name, const std::string& argument = "")
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kStateChannel);
    }

    // The two raw pointers below are borrowed and must not be used once this core is gone. The
    // help pointer ends earlier still, when its state is closed and freed.
    std::unique_ptr<Core> core;
    MenuStateMachine* menus = nullptr;
    HelpMenuState* help = nullptr;
};

TEST_F(HelpMenuTest, ListsTwelveTopicsEightyFivePointsApart)
{
    // The topics as the help menu names them, in list order.
    const char* const expected[12][2] = {
        {"Intro to Controls", "training/OculusControlTutorial.vxp"},
        {"Transformation Tool", "training/Transformation.vxp"},
        {"Cutting Plane Tool", "training/CutplaneTool.vxp"},
        {"Visualization Settings", "training/VisualizationSetting.vxp"},
        {"Watching Narrations", "training/ResumePlayback.vxp"},
        {"Measuring Tool", "training/MeasureTool.vxp"},
        {"Decorate Data Tool", "training/DecorateDataTool.vxp"},
        {"Studio Tool", "training/StudioTool.vxp"},
        {"Camera Tool", "training/CameraTool.vxp"},
        {"Label Tool", "training/LabelTool.vxp"},
        {"Narration Tool", "training/NarrationTool.vxp"},
        {"Raycaster Tool", "training/RayCasterTool.vxp"},
    };
    ASSERT_NE(help->GetGUI(), nullptr);
    auto* list = dynamic_cast<SB::ScrollWindow*>(help->GetGUI()->GetElement("ScrollList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetChildren().size(), 12u);
    // The length is 12 rows times 85 points: the last row starts at 11 * 85 = 935 and ends at
    // 1020. Adding a topic therefore changes the table, the child count and this length together.
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 1020.0f);
    for (size_t i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(expected[i][0]);
        SB::GUIElement* row = list->GetChildren()[i].get();
        const SB::LayoutConstraint* top = row->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->unit, SB::LayoutConstraint::PT);
        EXPECT_FLOAT_EQ(top->value, 85.0f * float(i));
        // The topic name is both the element name of the button and its caption, so a renamed
        // topic affects this lookup as well as the label check below.
        auto* button = dynamic_cast<SB::InteractiveElement*>(row->GetElement(expected[i][0]));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetAction(), "help_menu_action");
        EXPECT_EQ(button->GetArgument(), expected[i][1]);
        auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), expected[i][0]);
        EXPECT_EQ(label->GetFontId(), 1);
    }
    EXPECT_EQ(help->GetType(), 6);
    EXPECT_TRUE(menus->AreMenusOpen());
}

TEST_F(HelpMenuTest, ATopicAsksForItsPresentationAndAMissingOneDoesNothing)
{
    auto* button = dynamic_cast<SB::InteractiveElement*>(help->GetGUI()->GetElement("Watching Narrations"));
    ASSERT_NE(button, nullptr);
    TestUtil::LogCapture log;
    Send("help_menu_action", button->GetArgument());
    // No training presentations ship: the choice is logged and the menu stays.
    EXPECT_TRUE(log.Contains("no presentation training/ResumePlayback.vxp")) << log.Text();
    EXPECT_EQ(menus->GetCurrentState(), help);
}

TEST_F(HelpMenuTest, AnUnknownActionIsReportedWithFileAndLine)
{
    TestUtil::LogCapture log;
    Send("no_such_action");
    EXPECT_TRUE(log.Contains("W: Unknown event: no_such_action")) << log.Text();
    // File tag and line number are fixed text here, not computed, so the handler is held to
    // reporting exactly this position.
    EXPECT_TRUE(log.Contains("File:menustates/helpmenustate\nline:52\n")) << log.Text();
    EXPECT_EQ(menus->GetCurrentState(), help);
}

TEST_F(HelpMenuTest, ExitAndTheMenuButtonCloseTheMenu)
{
    Send("help_exit");
    EXPECT_TRUE(menus->IsRootOnly());
    // Closing takes the state off the stack at once, but freeing it waits for Update. The help
    // member still points at the closed state, and the replacement pushed next is not stored in
    // it.
    menus->Update(0.0f, nullptr);
    menus->PushState<HelpMenuState>();
    EXPECT_EQ(menus->GetStateCount(), 2u);
    menus->PressMenuButton();
    EXPECT_TRUE(menus->IsRootOnly());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetPendingDeleteCount(), 0u);
}
} // namespace
