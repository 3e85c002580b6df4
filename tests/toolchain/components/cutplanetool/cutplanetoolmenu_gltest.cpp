// The cut plane tool's menu page in the right hand (scripted headset, a converted project with an
// uneven voxel size): the list of cuts at their slots' rows, hold-to-delete with the trigger,
// the tabs and the sliders, malformed slot arguments, the list flags of both hands, and the
// head-attached slab switched from the page.
#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/headslabmanager/headslabmanager.h"
#include "foundation/voxels/octreedriver.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolmenuhandler.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::ToolRig;

SB::BasicEvents::GUIAction Action(const char* name, const std::string& argument = "", int pointer = 0)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    action.argument = argument;
    action.index = pointer;
    return action;
}

SB::BasicEvents::GUIPress PressOn(const char* name, const std::string& argument, int pointer = 0)
{
    SB::BasicEvents::GUIPress press;
    press.name = name;
    press.argument = argument;
    press.index = pointer;
    return press;
}

// A plane that names its slot: x = slot + 1.
glm::vec4 SlotPlane(int slot) { return {1.0f, 0.0f, 0.0f, -float(slot + 1)}; }

class CutPlaneMenuTest : public ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("useSlabClippingR", false);
        ConfigManager::SetBoolVariable("showPatchR", false);
        ConfigManager::SetFloatVariable("slabWidthR", 0.05f);
        OpenAndEquip("CutplaneTool");
        menu = dynamic_cast<CutPlaneToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(menu, nullptr);
        octree = project->GetOctree();
        ASSERT_NE(octree, nullptr);
        manager = project->GetCutPlaneManager();
        ASSERT_NE(manager, nullptr);
        page = menu->LoadMenu();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        page.reset(); // its rows are attached to the core's event manager
        tool.reset();
        ToolRig::TearDown();
    }
    void Fill(std::initializer_list<int> slots)
    {
        for (int slot : slots)
        {
            octree->SetCurrentPlaneIndex(slot);
            octree->SetCutPlane(SlotPlane(slot), false);
        }
    }
    void ShowCuts()
    {
        menu->OnEvent(Action("cutsTab"));
        menu->Update(0.0f);
    }
    // The rows of the cut list, in order.
    std::vector<SB::GUIElement*> Rows()
    {
        std::vector<SB::GUIElement*> rows;
        if (SB::GUIElement* list = page->FindElement("cut_list_container"))
            list->ForEachChild([&](SB::GUIElement* row) { rows.push_back(row); });
        return rows;
    }
    // A colour variable as a proxy stores it.
    static glm::vec4 Stored(const char* name)
    {
        SB::RenderProxy proxy;
        proxy.SetColor(GUILoader::GetInstance()->GetColorVariable(name));
        return proxy.GetColor();
    }
    static float Top(SB::GUIElement* row)
    {
        for (const SB::LayoutConstraint& c : row->GetLayoutConstraints())
            if (c.kind == SB::LayoutConstraint::TOP && c.unit == SB::LayoutConstraint::PT)
                return c.value;
        return -1.0f;
    }
    float Progress(int slot)
    {
        SB::GUIElement* row = page->FindElement("cut_item_" + std::to_string(slot));
        SB::GUIElement* bar = row ? row->FindElement("delete_progress") : nullptr;
        if (!bar)
            return -1.0f;
        for (const SB::LayoutConstraint& c : bar->GetLayoutConstraints())
            if (c.kind == SB::LayoutConstraint::WIDTH && c.unit == SB::LayoutConstraint::REL)
                return c.value;
        return -1.0f;
    }
    std::string Text(SB::GUIElement* element, const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(element ? element->FindElement(name) : nullptr);
        return label ? label->GetText() : "<missing>";
    }
    // Holds the right trigger (as the controller's button states show it) in frames of 0.1 s.
    void HoldTrigger(float seconds)
    {
        Hold(kRight, kTrigger, true);
        Frame(0.0f);
        for (float t = 0.0f; t < seconds - 1e-4f; t += 0.1f)
            menu->Update(0.1f);
    }

    CutPlaneToolMenuHandler* menu = nullptr;
    OctreeDriver* octree = nullptr;
    CutPlaneManager* manager = nullptr;
    std::unique_ptr<SB::GUIElement> page;
};

// Slots 0 and 2 give two rows, at 0 and 180 points, numbered from #0; the current slot's row has
// the accent colour; each swatch has its slot's colour. Clicking a row selects its slot.
TEST_F(CutPlaneMenuTest, ListShowsUsedSlotsAtTheirRows)
{
    Fill({0, 2});
    octree->SetCurrentPlaneIndex(2);
    ShowCuts();
    const std::vector<SB::GUIElement*> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Top(rows[0]), 0.0f);
    EXPECT_EQ(Top(rows[1]), 180.0f);
    EXPECT_EQ(Text(rows[0], "item_name"), "<b>#0</b>");
    EXPECT_EQ(Text(rows[1], "item_name"), "<b>#2</b>");
    EXPECT_EQ(page->FindElement("item_root_1"), nullptr);
    SB::GUIElement* current = page->FindElement("item_root_2");
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetProxy().GetColor(), Stored("Accent"));
    EXPECT_NE(page->FindElement("item_root_0")->GetProxy().GetColor(), Stored("Accent"));
    for (int slot : {0, 2})
    {
        SB::GUIElement* row = page->FindElement("item_root_" + std::to_string(slot));
        auto* button = dynamic_cast<SB::InteractiveElement*>(row);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetArgument(), std::to_string(slot));
    }
    // The swatches: the manager's 0..255 colours as fractions, stored linear (red, green and blue
    // raised to 2.2).
    for (size_t r = 0; r < rows.size(); ++r)
    {
        glm::vec4 expected = manager->GetColor(r == 0 ? 0 : 2) / 255.0f;
        for (int c = 0; c < 3; ++c)
            expected[c] = std::pow(expected[c], 2.2f);
        const glm::vec4 shown = rows[r]->FindElement("item_color")->GetProxy().GetColor();
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(shown[c], expected[c], 1e-6f);
    }

    menu->OnEvent(Action("select_cut", "0"));
    EXPECT_EQ(octree->GetCurrentPlaneIndex(), 0);
    EXPECT_EQ(manager->GetDisplayFlags(), std::make_pair(false, true)) << "the left hand's list rebuilds";
    menu->Update(0.0f);
    EXPECT_EQ(page->FindElement("item_root_0")->GetProxy().GetColor(), Stored("Accent"));
}

// Holding the trigger on slot 3's delete button: after 0.3 s the bar is part-filled and the cut
// is kept when the trigger is let go (the bar empties); held for 0.6 s the cut goes, slots 4..9
// move up, the current slot 3 becomes 0, slot 3's colour moves to the end and the left hand's
// list is asked to rebuild.
TEST_F(CutPlaneMenuTest, HoldToDeleteShiftsTheLaterSlots)
{
    Fill({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    octree->SetCurrentPlaneIndex(3);
    ShowCuts();
    const std::vector<glm::vec4> colours = manager->GetColors();
    ASSERT_GE(colours.size(), 10u);

    menu->OnEvent(PressOn("delete_item", "3"));
    EXPECT_EQ(menu->GetDeleteIndex(), 3);
    HoldTrigger(0.3f);
    EXPECT_NEAR(Progress(3), 60.0f, 1e-3f) << "0.3 s counted twice of 1.0";
    EXPECT_EQ(octree->GetPlaneList()[3], SlotPlane(3));
    Hold(kRight, kTrigger, false);
    Frame(0.0f);
    menu->Update(0.1f);
    EXPECT_EQ(menu->GetDeleteIndex(), -1);
    EXPECT_EQ(Progress(3), 0.0f);
    EXPECT_EQ(octree->GetPlaneList()[3], SlotPlane(3));

    menu->OnEvent(PressOn("delete_item", "3"));
    manager->SetDisplayFlags({false, false});
    HoldTrigger(0.6f);
    const std::vector<glm::vec4> planes = octree->GetPlaneList();
    ASSERT_EQ(planes.size(), 10u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(planes[size_t(i)], SlotPlane(i)) << i;
    for (int i = 3; i < 9; ++i)
        EXPECT_EQ(planes[size_t(i)], SlotPlane(i + 1)) << i;
    EXPECT_EQ(planes[9], glm::vec4(0.0f));
    EXPECT_EQ(octree->GetCurrentPlaneIndex(), 0);
    EXPECT_EQ(menu->GetDeleteIndex(), -1);
    EXPECT_EQ(manager->GetDisplayFlags(), std::make_pair(false, true));
    const std::vector<glm::vec4> after = manager->GetColors();
    ASSERT_EQ(after.size(), colours.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(after[i], colours[i]);
    for (size_t i = 3; i + 1 < colours.size(); ++i)
        EXPECT_EQ(after[i], colours[i + 1]);
    EXPECT_EQ(after.back(), colours[3]);
    EXPECT_EQ(Rows().size(), 9u);
    Hold(kRight, kTrigger, false);
}

// The trigger's release on the cuts tab and the delete button's own click (same pointer)
// cancel; the other pointer's click does not.
TEST_F(CutPlaneMenuTest, ReleasesCancelTheHold)
{
    Fill({0, 1});
    ShowCuts();
    menu->OnEvent(PressOn("delete_item", "1", 0));
    menu->OnEvent(Action("delete_item", "1", 1));
    EXPECT_EQ(menu->GetDeleteIndex(), 1);
    menu->OnEvent(Action("delete_item", "1", 0));
    EXPECT_EQ(menu->GetDeleteIndex(), -1);
    menu->OnEvent(PressOn("delete_item", "0", 0));
    EXPECT_FALSE(menu->OnButtonRelease(Controller(kRight), Controller(kLeft), kTrigger));
    EXPECT_EQ(menu->GetDeleteIndex(), -1);
}

// Slot arguments that are not whole numbers in 0..9 change nothing.
TEST_F(CutPlaneMenuTest, MalformedSlotArgumentsAreIgnored)
{
    Fill({0, 4});
    octree->SetCurrentPlaneIndex(4);
    ShowCuts();
    for (const char* bad : {"", "x", "3x", " 2", "-1", "10", "99999999999"})
    {
        menu->OnEvent(Action("select_cut", bad));
        EXPECT_EQ(octree->GetCurrentPlaneIndex(), 4) << bad;
        menu->OnEvent(PressOn("delete_item", bad));
        EXPECT_EQ(menu->GetDeleteIndex(), -1) << bad;
    }
}

// The sliders write the hand's settings on the settings tab only; the tabs switch labels.
TEST_F(CutPlaneMenuTest, TabsAndSliders)
{
    EXPECT_EQ(menu->GetActiveTab(), 0);
    EXPECT_EQ(Text(page.get(), "SettingsLabel"), "<b><c#e89c38ff>Settings</c></b>");
    EXPECT_EQ(Text(page.get(), "CutsLabel"), "Cuts");
    EXPECT_EQ(Text(page.get(), "slab_width_value"), "0.050");

    SB::BasicEvents::GUIAction slide = Action("slab_width");
    slide.value = 0.25f;
    menu->OnEvent(slide);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.25f);
    EXPECT_EQ(Text(page.get(), "slab_width_value"), "0.250");
    slide = Action("cut_patch_size");
    slide.value = 1.5f;
    menu->OnEvent(slide);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slicePatchSizeR"), 1.5f);
    EXPECT_EQ(Text(page.get(), "patch_size_value"), "1.500");

    menu->OnEvent(Action("cutsTab"));
    EXPECT_EQ(menu->GetActiveTab(), 1);
    EXPECT_EQ(Text(page.get(), "CutsLabel"), "<b><c#e89c38ff>Cuts</c></b>");
    EXPECT_EQ(Text(page.get(), "SettingsLabel"), "Settings");
    EXPECT_FALSE(page->FindElement("settingsTabContent")->IsVisible());
    EXPECT_TRUE(page->FindElement("cutsTabContent")->IsVisible());
    slide = Action("slab_width");
    slide.value = 0.4f;
    menu->OnEvent(slide);
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("slabWidthR"), 0.25f) << "ignored on the cuts tab";

    // The logic's setters reach the page.
    menu->SetSlabWidth(0.125f);
    EXPECT_EQ(Text(page.get(), "slab_width_value"), "0.125");
    menu->SetSlabClippingCheckbox(true);
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(page->FindElement("slab_clipping_checkbox"))->IsChecked());

    SB::BasicEvents::GUIAction snap = Action("snap_to_axis");
    snap.checked = true;
    menu->OnEvent(snap);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("snapToAxis"));
    menu->OnEvent(Action("settingsTab"));
    menu->Update(0.0f);
    EXPECT_TRUE(tool->GetComponent<CutPlane>()->GetSnapToAxis()) << "the logic follows at the settings rebuild";
    snap.checked = false;
    menu->OnEvent(snap);
    menu->Update(0.0f);
    ConfigManager::SetFloatVariable("slabWidthR", 0.05f);
}

// The list flags are read and written on one manager: a right-hand page clears the first flag
// once and leaves the second for the left hand.
TEST_F(CutPlaneMenuTest, ListFlagsClearOnTheSameManager)
{
    Fill({5});
    ShowCuts();
    manager->SetDisplayFlags({true, true});
    menu->Update(0.0f);
    EXPECT_EQ(manager->GetDisplayFlags(), std::make_pair(false, true));
    EXPECT_EQ(Rows().size(), 1u);
    menu->MarkListsStale(true);
    EXPECT_TRUE(menu->IsListStale());
    EXPECT_EQ(manager->GetDisplayFlags(), std::make_pair(true, true));
    menu->Update(0.0f);
    EXPECT_FALSE(menu->IsListStale());
    EXPECT_EQ(manager->GetDisplayFlags(), std::make_pair(false, true));
}

// Without a project the list is emptied once and stays empty.
TEST_F(CutPlaneMenuTest, ClosingTheProjectEmptiesTheList)
{
    Fill({0, 1});
    ShowCuts();
    ASSERT_EQ(Rows().size(), 2u);
    core->CloseProjects();
    project = nullptr;
    octree = nullptr;
    manager = nullptr;
    menu->Update(0.1f);
    EXPECT_TRUE(Rows().empty());
    menu->Update(0.1f);
    EXPECT_TRUE(Rows().empty());
}

// The head slab box with the right hand: the slab follows the head with the right hand's width
// ("slabWidthR"), not the left's, and the box shows checked only for the hand that set it.
TEST_F(CutPlaneMenuTest, HeadSlabUsesTheRightHandsWidth)
{
    const float right = 0.07f, left = 0.2f;
    ConfigManager::SetFloatVariable("slabWidthR", right);
    ConfigManager::SetFloatVariable("slabWidthL", left);
    HeadSlabManager* slab = project->GetSlabManager();
    ASSERT_NE(slab, nullptr);
    ASSERT_FALSE(slab->GetRightHand());
    SB::BasicEvents::GUIAction box = Action("head_slab");
    box.checked = true;
    menu->OnEvent(box);
    EXPECT_TRUE(slab->GetEnabled());
    EXPECT_TRUE(slab->GetRightHand());
    menu->Update(0.0f);
    EXPECT_TRUE(dynamic_cast<SB::CheckBox*>(page->FindElement("head_slab_checkbox"))->IsChecked());

    // A viewer 1.635 m up the z axis looking down it (the headset view with no turn).
    SB::VRWorldTransform* view = core->GetVRWorldTransform();
    ASSERT_NE(view, nullptr);
    const glm::vec3 eye(0.01f, -0.02f, 1.635f);
    view->SetEyeMatrix(glm::translate(glm::mat4(1.0f), view->WorldToLocal(eye)));
    view->SetEyePosition(view->WorldToLocal(eye));
    const glm::vec3 forward = -glm::normalize(glm::vec3(view->GetWorldEyeMatrix()[2]));
    const glm::vec3 seenEye = view->GetWorldEyePosition();
    slab->Update(view, project);

    const std::vector<glm::vec4> planes = octree->GetPlaneList();
    ITransformation* t = project->GetTransformation();
    auto kept = [&](float along) {
        const glm::vec3 v = t->WorldToVoxel(seenEye + along * forward);
        return glm::dot(glm::vec3(planes[0]), v) + planes[0].w > 0.0f &&
               glm::dot(glm::vec3(planes[1]), v) + planes[1].w > 0.0f;
    };
    // The slab runs from 0.4 to 0.4 + width in front of the eye.
    const struct
    {
        float along;
        bool inside;
    } cases[] = {{0.39f, false}, {0.41f, true}, {0.4f + right / 2, true}, {0.4f + right - 0.01f, true},
                 {0.4f + right + 0.01f, false}, {0.4f + left - 0.01f, false}};
    for (const auto& c : cases)
        EXPECT_EQ(kept(c.along), c.inside) << c.along;

    box.checked = false;
    menu->OnEvent(box);
    EXPECT_FALSE(slab->GetEnabled());
    ConfigManager::SetFloatVariable("slabWidthR", 0.05f);
}
} // namespace

namespace
{
// What the logic changes shows on the page: the radial toggles tick the boxes, a dragged cut
// appears in the list at its slot and the reset empties it.
TEST_F(CutPlaneMenuTest, LogicChangesReachThePage)
{
    CutPlane* logic = tool->GetComponent<CutPlane>();
    ASSERT_NE(logic, nullptr);
    auto checked = [&](const char* name) {
        auto* box = dynamic_cast<SB::CheckBox*>(page->FindElement(name));
        return box && box->IsChecked();
    };
    logic->ToggleSlabClipping();
    EXPECT_TRUE(checked("slab_clipping_checkbox"));
    logic->ToggleSlabClipping();
    EXPECT_FALSE(checked("slab_clipping_checkbox"));
    logic->TogglePatch();
    EXPECT_TRUE(checked("show_patch_checkbox"));
    logic->TogglePatch();
    EXPECT_FALSE(checked("show_patch_checkbox"));

    ShowCuts();
    EXPECT_TRUE(Rows().empty());
    octree->SetCurrentPlaneIndex(6);
    Place(kRight, {0.0f, 0.0f, 1.2f});
    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    menu->Update(0.0f);
    const std::vector<SB::GUIElement*> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Top(rows[0]), 540.0f);
    EXPECT_EQ(Text(rows[0], "item_name"), "<b>#6</b>");
    logic->ResetCuts();
    menu->Update(0.0f);
    EXPECT_TRUE(Rows().empty());
}
} // namespace
