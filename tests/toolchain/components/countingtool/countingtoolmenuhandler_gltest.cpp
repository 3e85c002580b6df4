// The counting tool's menu page on the tool fixture: hold-to-confirm commands watched on the
// real controller's trigger (released early: nothing runs and the VR-off timer is cleared; held
// past one second: the command runs once), the kernel size clamp on the Automated tab, radio
// arguments that are no number, and the page refresh between the hands.
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "vrselector/vrselector.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class CountingMenu : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        OpenAndEquip("CountingTool");
        if (HasFatalFailure())
            return;
        menu = dynamic_cast<CountingToolMenuHandler*>(tool->GetMenuHandler());
        scene = dynamic_cast<CountingToolScene*>(tool->GetScene());
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(scene, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr) << "CountingToolMenu.xml";
    }
    void TearDown() override
    {
        page.reset();
        ToolRig::TearDown();
    }
    CountingPointManager& Manager() { return *core->GetCurrentProject()->GetCountingPointManager(); }
    void Action(const std::string& name, const std::string& argument = "", float value = 0.0f, bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = argument;
        action.value = value;
        action.checked = checked;
        menu->OnEvent(action);
    }
    void PressOn(const std::string& name)
    {
        SB::BasicEvents::GUIPress press;
        press.name = name;
        press.index = 0;
        menu->OnEvent(press);
    }
    std::string Text(const char* label)
    {
        auto* element = dynamic_cast<SB::Label*>(page->GetElement(label));
        return element ? element->GetText() : "<missing>";
    }
    float BarWidth(const char* bar)
    {
        SB::GUIElement* element = page->GetElement(bar);
        SB::LayoutConstraint* width = element ? element->FindLayoutConstraint(SB::LayoutConstraint::WIDTH) : nullptr;
        return width ? width->value : -1.0f;
    }
    // What the element's proxy holds after it is given the named GUI colour.
    static glm::vec4 Coloured(const SB::GUIElement& element, const char* name)
    {
        SB::RenderProxy proxy = element.GetProxy();
        proxy.SetColor(GUILoader::GetInstance()->GetColorVariable(name));
        return proxy.GetColor();
    }
    // Frames of 0.1 s with the trigger held.
    void HoldFor(int frames)
    {
        Hold(kRight, kTrigger, true);
        for (int i = 0; i < frames; ++i)
            menu->Update(0.1f);
    }

    CountingToolMenuHandler* menu = nullptr;
    CountingToolScene* scene = nullptr;
    std::unique_ptr<SB::GUIElement> page;
};

TEST_F(CountingMenu, ReleasedAtSixTenthsNothingRunsAndTheVrOffTimerIsCleared)
{
    ConfigManager::SetBoolVariable("autoCountVROff", true);
    VRSelector* selector = core->GetVRSelector();
    PressOn("run_tiled");
    EXPECT_TRUE(menu->IsCountdownArmed(CountingToolMenuHandler::RunTiled));
    EXPECT_FLOAT_EQ(selector->GetVrOffTimer(), 1.0f);
    HoldFor(6);
    EXPECT_NEAR(BarWidth("auto_count_countdown"), 60.0f, 0.5f);
    Pulses(kRight);
    Hold(kRight, kTrigger, false);
    menu->Update(0.1f);
    EXPECT_FALSE(menu->IsCountdownArmed(CountingToolMenuHandler::RunTiled));
    EXPECT_FLOAT_EQ(menu->GetCountdownTime(), 0.0f);
    EXPECT_FLOAT_EQ(BarWidth("auto_count_countdown"), 0.0f);
    EXPECT_FLOAT_EQ(selector->GetVrOffTimer(), 0.0f);
    EXPECT_TRUE(Pulses(kRight).empty()) << "no confirmation pulse";
    EXPECT_FALSE(Manager().GetDrawTempPoints()) << "the automatic counter did not run";
    ConfigManager::SetBoolVariable("autoCountVROff", false);
}

TEST_F(CountingMenu, HeldPastOneSecondTheCommandRunsOnce)
{
    Manager().SetState(1); // a session running
    menu->UpdateProofreadButtons();
    PressOn("save_session");
    HoldFor(9);
    EXPECT_EQ(Manager().GetState(), 1) << "0.9 s held: not yet";
    EXPECT_NEAR(BarWidth("save_session_countdown"), 90.0f, 0.5f);
    HoldFor(3);
    EXPECT_EQ(Manager().GetState(), 0) << "the session stopped";
    EXPECT_FALSE(menu->IsCountdownArmed(CountingToolMenuHandler::SaveSession));
    EXPECT_FALSE(Pulses(kRight).empty()) << "the confirmation pulse";
    SB::GUIElement* save = page->GetElement("save_session");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->GetProxy().GetColor(), Coloured(*save, "InactiveGray"));
    EXPECT_FALSE(dynamic_cast<SB::InteractiveElement&>(*save).IsEnabled());
    SB::GUIElement* calculate = page->GetElement("calculate_subregions");
    ASSERT_NE(calculate, nullptr);
    EXPECT_EQ(calculate->GetProxy().GetColor(), Coloured(*calculate, "RedButton"));
    EXPECT_TRUE(dynamic_cast<SB::InteractiveElement&>(*calculate).IsEnabled());
    // Holding on does not run it again.
    Manager().SetState(1);
    HoldFor(15);
    EXPECT_EQ(Manager().GetState(), 1);
}

TEST_F(CountingMenu, AKernelOfSeventyFiveIsShownAndStoredAsSixty)
{
    Manager().SetKernelSize(75);
    Action("automatedTab");
    EXPECT_EQ(menu->GetCurrentTab(), 1);
    EXPECT_EQ(Text("kernel_value"), "60");
    EXPECT_NEAR(Manager().GetKernelSize(), 60.0f, 1e-3f);
    // On the Manual tab the kernel action changes nothing.
    Action("manualTab");
    Action("set_kernel_size", "", 20.0f);
    EXPECT_NEAR(Manager().GetKernelSize(), 60.0f, 1e-3f);
    Action("automatedTab");
    Action("set_kernel_size", "", 20.0f);
    EXPECT_NEAR(Manager().GetKernelSize(), 20.0f, 1e-3f);
    EXPECT_EQ(Text("kernel_value"), "20");
}

TEST_F(CountingMenu, RadioArgumentsThatAreNoNumberChangeNothing)
{
    scene->SetColor(2);
    ConfigManager::SetIntVariable("autoCountChn", 0);
    for (const char* bad : {"abc", "", "3x", " 3", "1e2", "99999999999999999999"})
    {
        Action("select_count_color", bad);
        EXPECT_EQ(scene->GetColor(), 2) << '"' << bad << '"';
        Action("select_count_chn", bad);
        EXPECT_EQ(ConfigManager::GetIntVariable("autoCountChn"), 0) << '"' << bad << '"';
    }
    Action("select_count_color", "5");
    EXPECT_EQ(scene->GetColor(), 5);
    Action("select_count_color", "-1");
    EXPECT_EQ(scene->GetColor(), 5) << "a negative colour is refused";
    Action("select_count_res", "0");
    EXPECT_TRUE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
    Action("select_count_res", "1");
    EXPECT_FALSE(ConfigManager::GetBoolVariable("autoCountUseLowRes"));
}

TEST_F(CountingMenu, AChangeMarksTheOtherHandsPage)
{
    Manager().SetAreMenusDirty({false, false});
    Action("auto_count_VRoff", "", 0.0f, true);
    // The right hand's page changed: the left page (second flag) is marked.
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true));
    Manager().SetAreMenusDirty({true, true});
    menu->Update(0.0f);
    EXPECT_EQ(Manager().GetAreMenusDirty(), std::make_pair(false, true)) << "the right page refreshed itself";
    ConfigManager::SetBoolVariable("autoCountVROff", false);
}
} // namespace
