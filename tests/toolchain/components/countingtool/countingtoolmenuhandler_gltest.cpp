// The counting tool's menu page on the tool fixture: hold-to-confirm commands watched on the
// real controller's trigger (released early: nothing runs and the VR-off timer is cleared; held
// past one second: the command runs once), the kernel size clamp on the Automated tab, radio
// arguments that are no number, the proofreading stride slider with its share and region count
// on grids the real proofreader makes, and the page refresh between the hands.
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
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

// Points on a lattice: count[i] points along axis i, spaced step[i] apart from half a step in
// (so that none lies on a region's border).
std::vector<glm::vec3> Lattice(const glm::ivec3& count, const glm::vec3& step)
{
    std::vector<glm::vec3> points;
    for (int z = 0; z < count.z; ++z)
        for (int y = 0; y < count.y; ++y)
            for (int x = 0; x < count.x; ++x)
                points.emplace_back((glm::vec3(x, y, z) + 0.5f) * step);
    return points;
}

// The slider runs reversed: value v asks for stride (largest stride - v), at least 1; the share
// label is the part of the box the regions at that stride cover, and the count label shows
// (largest stride + 1) / stride regions of (largest stride + 1). The grids are the proofreader's
// own for 100 points a region: 3 x 3 regions on a flat box (largest stride 7), 2 x 2 x 2 on a
// cube (largest stride 6), 2 x 2 on a flat box (largest stride 2). Expected texts are worked out
// by hand: 9 regions at stride 2 cover ceil(9 / 2) = 5 of 9, 55.56 %.
TEST_F(CountingMenu, TheStrideSliderShowsTheShareAndTheRegionCount)
{
    struct Grid
    {
        const char* name;
        glm::vec3 boxMax;
        glm::ivec3 count;
        glm::vec3 step;
        int regions;
    };
    struct Row
    {
        int grid;
        float slider;
        int stride;
        const char* share;
        const char* regions;
    };
    const Grid grids[] = {{"3 x 3", glm::vec3(9.0f, 9.0f, 1.0f), glm::ivec3(30, 30, 1), glm::vec3(0.3f, 0.3f, 1.0f), 9},
                          {"2 x 2 x 2", glm::vec3(2.0f), glm::ivec3(8, 10, 10), glm::vec3(0.25f, 0.2f, 0.2f), 8},
                          {"2 x 2", glm::vec3(2.0f, 2.0f, 0.5f), glm::ivec3(20, 20, 1), glm::vec3(0.1f, 0.1f, 0.5f), 4}};
    const Row rows[] = {{0, 0.0f, 7, "22.22", "1 of 8 regions"},  {0, 4.0f, 3, "33.33", "2 of 8 regions"},
                        {0, 5.0f, 2, "55.56", "4 of 8 regions"},  {0, 6.0f, 1, "100.00", "8 of 8 regions"},
                        {0, 20.0f, 1, "100.00", "8 of 8 regions"}, {1, 0.0f, 6, "25.00", "1 of 7 regions"},
                        {1, 3.0f, 3, "37.50", "2 of 7 regions"},  {1, 4.0f, 2, "50.00", "3 of 7 regions"},
                        {1, 5.0f, 1, "100.00", "7 of 7 regions"},  {2, 0.0f, 2, "50.00", "1 of 3 regions"},
                        {2, 1.0f, 1, "100.00", "3 of 3 regions"}};
    CountProofreader& proofreader = *core->GetCurrentProject()->GetCountProofreader();
    // Before any grid: the stride is set, the count label stays empty.
    Action("proofreadTab");
    Action("set_proofread_stride", "", 1.0f);
    EXPECT_FALSE(proofreader.HasRegions());
    EXPECT_EQ(Text("region_count_Label"), "");
    int made = -1;
    for (const Row& row : rows)
    {
        const Grid& grid = grids[row.grid];
        SCOPED_TRACE(testing::Message() << grid.name << ", slider " << row.slider);
        if (made != row.grid)
        {
            proofreader.Reset();
            proofreader.SetBox(glm::vec3(0.0f), grid.boxMax);
            proofreader.Setup(Lattice(grid.count, grid.step));
            ASSERT_EQ(proofreader.GetTotalRegions(), grid.regions);
            ASSERT_TRUE(proofreader.HasRegions());
            made = row.grid;
        }
        Action("set_proofread_stride", "", row.slider);
        EXPECT_EQ(proofreader.GetStride(), row.stride);
        EXPECT_EQ(Text("proofread_stride_value"), row.share);
        EXPECT_EQ(Text("region_count_Label"), row.regions);
        // The tab shown again reads the same from the proofreader.
        Action("manualTab");
        Action("proofreadTab");
        EXPECT_EQ(Text("region_count_Label"), row.regions);
        EXPECT_EQ(Text("proofread_stride_value"), row.share);
    }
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
