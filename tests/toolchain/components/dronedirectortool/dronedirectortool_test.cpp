// The drone director tool on a core without a window: the selfie stick's length between 0.1
// and 10 with its haptic ticks, the drone following the stick's tip 0.05 above it in a turned
// and moved world, the studio camera and focus entries, and the menu page: the script list's
// rows and tint, the font size at its ends and out of range, the scroll speed's label, the focus
// label of both hands.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "dronecamera/dronecamera.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "teleprompter/teleprompter.h"
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"
#include "toolchain/components/dronedirectortool/dronedirectortoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// A controller whose thumb the test places and whose haptic ticks it counts.
class ThumbController final : public SB::VR::VRController
{
public:
    ThumbController() : VRController("right", 1, true) {}
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    void TriggerHapticPulse(float strength, int) override { ticks.push_back(strength); }
    std::vector<glm::vec2> axes = std::vector<glm::vec2>(2, glm::vec2(0.0f));
    std::vector<float> ticks;
};

class DroneDirector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        for (bool right : {true, false})
        {
            auto tool = std::make_unique<Tool>(core.get(), "DroneDirectorTool");
            tool->SetHand(right);
            auto controller = std::make_shared<ThumbController>();
            tool->SetController(controller);
            controllers.push_back(controller);
            radials.push_back(tool->AddComponent<RadialMenuComponent>());
            logics.push_back(tool->AddComponent<DroneDirectorToolLogic>());
            logics.back()->Initialize(pugi::xml_node());
            handlers.push_back(tool->AddComponent<DroneDirectorToolMenuHandler>());
            tools.push_back(std::move(tool));
        }
    }
    void TearDown() override
    {
        pages.clear();
        tools.clear();
        core.reset();
    }
    DroneDirectorToolLogic& Logic() { return *logics[0]; }
    ThumbController& Controller() { return *controllers[0]; }
    void Press(unsigned button) { Logic().OnButtonPress(controllers[0], controllers[1], button); }
    void Release(unsigned button) { Logic().OnButtonRelease(controllers[0], controllers[1], button); }
    // Runs the logic for seconds in frames of dt; returns the number of haptic ticks.
    size_t Run(float seconds, float dt = 1.0f / 90.0f)
    {
        Controller().ticks.clear();
        for (int i = 0; i < int(std::lround(seconds / dt)); ++i)
            Logic().Update(dt);
        return Controller().ticks.size();
    }
    SB::GUIElement* Page(size_t hand)
    {
        pages.push_back(handlers[hand]->LoadMenu());
        return pages.back().get();
    }
    std::string Text(SB::GUIElement* page, const char* name)
    {
        auto* label = dynamic_cast<SB::Label*>(page->GetElement(name));
        return label ? label->GetText() : "<missing>";
    }
    SB::BasicEvents::GUIAction Action(const char* name, float value = 0.0f)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.value = value;
        return action;
    }

    std::unique_ptr<Core> core;
    std::vector<std::unique_ptr<Tool>> tools; // right, left
    std::vector<std::shared_ptr<ThumbController>> controllers;
    std::vector<RadialMenuComponent*> radials;
    std::vector<DroneDirectorToolLogic*> logics;
    std::vector<DroneDirectorToolMenuHandler*> handlers;
    std::vector<std::unique_ptr<SB::GUIElement>> pages;
};

// Shortening from 1.0 for 2 s reaches 0.1 (one frame's step below at most) with a tick every
// 0.125 s on the way and every frame at the limit; lengthening never passes 10 by more than a
// frame's step. Without the pad pressed and pushed, the flags change nothing.
TEST_F(DroneDirector, StickLengthLimitsAndTicks)
{
    const float step = 0.5f / 90.0f;
    EXPECT_FLOAT_EQ(Logic().GetStickLength(), 1.0f);
    Logic().StartShorten();
    EXPECT_EQ(Run(1.0f), 0u) << "the pad is not pressed";
    Press(3);
    Controller().axes[0] = {0.0f, 0.05f};
    EXPECT_EQ(Run(1.0f), 0u) << "the thumb is not pushed beyond 0.1";
    EXPECT_FLOAT_EQ(Logic().GetStickLength(), 1.0f);

    Controller().axes[0] = {0.0f, -0.8f};
    // 1.8 s of shortening at 90 frames per second: a tick every 12th frame (the first frame past
    // 0.125 s), 13 of them; then every remaining frame of the 2 s ticks at the limit.
    const size_t ticks = Run(2.0f);
    EXPECT_LT(Logic().GetStickLength(), 0.1f);
    EXPECT_GE(Logic().GetStickLength(), 0.1f - step);
    const int framesShortening = int(std::ceil((1.0f - 0.1f) / step));
    const size_t expected = size_t(framesShortening / 12 + (180 - framesShortening));
    EXPECT_NEAR(double(ticks), double(expected), 2.0);
    EXPECT_EQ(Run(0.5f), 45u) << "at the limit every frame ticks";

    Logic().StopStick();
    Logic().StartExtend();
    Run(25.0f);
    EXPECT_GT(Logic().GetStickLength(), 10.0f);
    EXPECT_LE(Logic().GetStickLength(), 10.0f + step * 1.001f);
    EXPECT_EQ(Run(0.2f), 18u);
    Logic().StopStick();
    Run(1.0f);
    EXPECT_LE(Logic().GetStickLength(), 10.0f + step * 1.001f);
    Release(3);
}

// The world is turned a quarter about z and moved by (10, 0, 0); the controller at (1, 2, 3)
// points along -z of tracking space, so the tip of the 1.0 stick (1.05 ahead) is at (1, 2, 1.95)
// there, (-2, 1, 1.95) + (10, 0, 0) in the scene, and the drone flies 0.05 above it.
TEST_F(DroneDirector, TheDroneFollowsTheTipWhileTheTriggerIsHeld)
{
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetRotation(1.57079632679f);
    world->SetTranslation(glm::vec3(10.0f, 0.0f, 0.0f));
    Controller().SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    Controller().SetTransform(glm::mat4(1.0f));
    const glm::vec3 before = core->GetDroneCamera()->GetDronePosition();
    Logic().Update(0.01f);
    EXPECT_EQ(core->GetDroneCamera()->GetDronePosition(), before) << "the trigger is not held";

    Press(4);
    EXPECT_TRUE(Logic().IsPlacing());
    Logic().Update(0.01f);
    const glm::vec3 at = core->GetDroneCamera()->GetDronePosition();
    EXPECT_NEAR(at.x, 8.0f, 1e-5f);
    EXPECT_NEAR(at.y, 1.0f, 1e-5f);
    EXPECT_NEAR(at.z, 2.0f, 1e-5f);
    // The controller moves on; the drone follows every frame.
    Controller().SetPosition(glm::vec3(1.0f, 2.0f, 4.0f));
    Logic().Update(0.01f);
    EXPECT_NEAR(core->GetDroneCamera()->GetDronePosition().z, 3.0f, 1e-5f);
    Release(4);
    EXPECT_FALSE(Logic().IsPlacing());
    Controller().SetPosition(glm::vec3(0.0f));
    Logic().Update(0.01f);
    EXPECT_NEAR(core->GetDroneCamera()->GetDronePosition().z, 3.0f, 1e-5f) << "stays at the last tip";
}

TEST_F(DroneDirector, StudioCameraAndFocusEntries)
{
    RadialMenuComponent& radial = *radials[0];
    DroneCamera& drone = *core->GetDroneCamera();
    EXPECT_EQ(radial.GetLabel(3), "Turn Studio Camera Off");
    EXPECT_EQ(radial.GetLabel(2), "Focus On Data");
    EXPECT_EQ(radial.GetLabel(0), "Extend Selfie Stick");
    EXPECT_EQ(radial.GetLabel(1), "Shorten Selfie Stick");
    EXPECT_EQ(radial.GetLabel(4), "Cancel");
    const bool on = drone.GetIsDroneEnabled();
    Logic().ToggleStudioCamera();
    EXPECT_EQ(drone.GetIsDroneEnabled(), !on);
    EXPECT_EQ(radial.GetLabel(3), !on ? "Turn Studio Camera Off" : "Turn Studio Camera On");
    Logic().ToggleStudioCamera();
    EXPECT_EQ(drone.GetIsDroneEnabled(), on);
    EXPECT_EQ(radial.GetLabel(3), on ? "Turn Studio Camera Off" : "Turn Studio Camera On");

    ASSERT_EQ(drone.GetFocusMode(), 0);
    drone.SetAreMenusDirty({false, false});
    Logic().ToggleFocus();
    EXPECT_EQ(drone.GetFocusMode(), 1);
    EXPECT_EQ(radial.GetLabel(2), "Focus On User");
    EXPECT_EQ(drone.GetAreMenusDirty(), std::make_pair(true, true));
    Logic().ToggleFocus();
    EXPECT_EQ(drone.GetFocusMode(), 0);
    EXPECT_EQ(radial.GetLabel(2), "Focus On Data");
}

// Three scripts: buttons at 0, 85 and 170 points, 225 points of content; with none chosen the
// last one is tinted until another is picked.
TEST_F(DroneDirector, ScriptListRowsAndTint)
{
    TeleprompterScriptLibrary* library = core->GetTeleprompterScriptLibrary();
    for (const char* name : {"intro", "methods", "results"})
        ASSERT_TRUE(library->CreateScript(name, "text"));
    // A handler made while no script is shown starts with none chosen.
    core->GetTeleprompter()->SetText("nothing chosen");
    auto owned = std::make_unique<Tool>(core.get(), "DroneDirectorTool");
    owned->SetHand(true);
    auto* blank = owned->AddComponent<DroneDirectorToolMenuHandler>();
    EXPECT_EQ(blank->GetChosenScript(), "");

    std::unique_ptr<SB::GUIElement> page = blank->LoadMenu();
    blank->Update(0.0f);
    auto* list = dynamic_cast<SB::ScrollWindow*>(page->GetElement("scripts_scrollwindow"));
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> names = core->GetTeleprompter()->GetScriptNames();
    ASSERT_EQ(list->GetChildren().size(), names.size());
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(list->GetInternalLength(), float(names.size()) * 85.0f - 30.0f);
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("Accent");
    SB::RenderProxy tinted;
    tinted.SetColor(accent * 0.9f);
    for (size_t k = 0; k < names.size(); ++k)
    {
        SB::GUIElement* item = list->GetChildren()[k].get();
        const SB::LayoutConstraint* top = item->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->value, 85.0f * float(k));
        auto* button = dynamic_cast<SB::InteractiveElement*>(item->GetElement("Button"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetArgument(), names[k]);
        EXPECT_EQ(button->GetAction(), "selected_script");
        EXPECT_EQ(Text(item, "ButtonLabel"), names[k]);
        EXPECT_EQ(button->GetProxy().GetColor() == tinted.GetColor(), k + 1 == names.size()) << names[k];
    }
    SB::BasicEvents::GUIAction pick = Action("selected_script");
    pick.argument = names[0];
    blank->OnEvent(pick);
    EXPECT_EQ(core->GetTeleprompter()->GetScriptName(), names[0]);
    blank->Update(0.0f);
    auto* first = dynamic_cast<SB::InteractiveElement*>(list->GetChildren()[0]->GetElement("Button"));
    EXPECT_EQ(first->GetProxy().GetColor(), tinted.GetColor());
    page.reset();
}

// The font size stops at "Large" and "Smallest"; a stored value outside 0..5 reads as the
// nearest end.
TEST_F(DroneDirector, FontSizeEnds)
{
    struct Case
    {
        int stored;
        const char* action;
        const char* shown;
        int saved;
    };
    const Case cases[] = {
        {0, "font_bigger", "Large", 0},   {1, "font_bigger", "Large", 0},       {5, "font_smaller", "Smallest", 5},
        {4, "font_smaller", "Smallest", 5}, {2, "font_smaller", "Small", 3},   {9, "font_bigger", "Smaller", 4},
        {-3, "font_smaller", "Medium", 1}, {9, "font_smaller", "Smallest", 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.stored) + " " + c.action);
        ConfigManager::SetIntVariable("teleprompterFontSize", c.stored);
        SB::GUIElement* page = Page(0);
        EXPECT_EQ(Text(page, "label_font_name"), DroneDirectorToolMenuHandler::FontSizeName(c.stored));
        handlers[0]->OnEvent(Action(c.action));
        EXPECT_EQ(Text(page, "label_font_name"), c.shown);
        EXPECT_EQ(ConfigManager::GetIntVariable("teleprompterFontSize"), c.saved);
    }
    EXPECT_STREQ(DroneDirectorToolMenuHandler::FontSizeName(9), "Smallest");
    EXPECT_STREQ(DroneDirectorToolMenuHandler::FontSizeName(-1), "Large");
}

TEST_F(DroneDirector, ScrollSpeedLabelAndFocusOfBothHands)
{
    SB::GUIElement* right = Page(0);
    SB::GUIElement* left = Page(1);
    handlers[0]->OnEvent(Action("scrollSpeed", 0.5f));
    EXPECT_EQ(Text(right, "scrollSpeedValue"), "50.00%");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("scrollSpeed"), 0.5f);
    EXPECT_FLOAT_EQ(core->GetTeleprompter()->GetScrollSpeed(), 0.5f);
    EXPECT_EQ(Text(Page(0), "scrollSpeedValue"), "50%");
    right = pages.back().get();

    handlers[0]->OnEvent(Action("mirrorsize", 0.375f));
    EXPECT_EQ(Text(right, "mirrorSizeValue"), "0.38");
    EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mirrorSize"), 0.375f);

    core->GetDroneCamera()->SetAreMenusDirty({false, false});
    EXPECT_EQ(Text(right, "label_focus_name"), "User");
    handlers[0]->OnEvent(Action("swap_focus_mode"));
    EXPECT_EQ(Text(right, "label_focus_name"), "Data") << "at once";
    EXPECT_EQ(Text(left, "label_focus_name"), "User") << "not yet";
    EXPECT_EQ(core->GetDroneCamera()->GetAreMenusDirty(), std::make_pair(false, true));
    handlers[1]->Update(0.0f);
    EXPECT_EQ(Text(left, "label_focus_name"), "Data");
    EXPECT_EQ(core->GetDroneCamera()->GetAreMenusDirty(), std::make_pair(false, false));

    SB::BasicEvents::GUIAction single = Action("singleScript");
    single.checked = true;
    handlers[1]->OnEvent(single);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("SingleScript"));
    EXPECT_TRUE(core->GetTeleprompter()->GetSingleScript());
    handlers[1]->OnEvent(Action("no_such_action"));
}
} // namespace
