// The tool bar and tool menu tied to a toolchain of the test's own (with controllers of the
// scripted OpenVR runtime): the bar built when the menus get the toolchain, painted every frame
// for the hands' tools, greyed at the next frame after the tool list is marked dirty; a tool
// picked from the bar with either pointer; the tool menu's name and content per hand (a menu
// page on the hand's channel, or the description), the replaced content deleted only at the next
// frame; which channels reach the hands' menu handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/componentclasstestutil.h"
#include "common/engineenvironment.h"
#include "common/resourcetestutil.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "menustates/rootmenustate.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbgui/sbbutton.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "toolchain/componentclassregistry.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/components/toolmenuhandler.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// A handler with a one-button page, counting the actions it hears.
class PageHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;
    void OnEvent(const SB::BasicEvents::GUIAction&) override { ++actions; }
    std::unique_ptr<SB::GUIElement> LoadMenu() override
    {
        auto page = std::make_unique<SB::GUIElement>();
        page->SetName("Page of " + GetOwner()->GetName());
        auto button = std::make_unique<SB::Button>();
        button->SetName("Go");
        button->SetAction("go");
        page->AddChild(std::move(button));
        ++loads;
        return page;
    }
    int actions = 0;
    int loads = 0;
};

// The same, also listening for the wrist menu's actions.
class WristPageHandler final : public PageHandler
{
public:
    using PageHandler::PageHandler;
    bool ListensOnChannel32() override { return true; }
};

class Unavailable final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId()
    {
        static const int id = NextComponentTypeId();
        return id;
    }
    bool IsUnavailable() override { return true; }
};

void RegisterTestClasses(TestUtil::TestComponentClasses& classes)
{
    classes.Add<PageHandler>("PageHandler").Add<WristPageHandler>("WristPageHandler").Add<Unavailable>("Unavailable");
}

const char* const kToolList = R"(<?xml version="1.0"?>
<tools>
  <tool name="transformTool" displayName="Transform Tool" order="0">
    <component class="PageHandler"/>
    <component class="DefaultToolDevices"/>
  </tool>
  <tool name="CutplaneTool" displayName="Cutplane Tool" order="1">
    <component class="WristPageHandler"/>
    <component class="DefaultToolDevices"/>
  </tool>
  <tool name="KeyFrameTool" displayName="KeyFrame Tool" order="2">
    <description text="Places the camera's key frames."/>
    <component class="DefaultToolDevices"/>
  </tool>
  <tool name="CountingTool" displayName="Counting Tool" order="3">
    <component class="Unavailable"/>
    <component class="DefaultToolDevices"/>
  </tool>
</tools>
)";

class ToolMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterTestClasses(classes);
        std::ofstream(TestUtil::ResourceScratch() / "Toolchain.xml", std::ios::binary) << kToolList;
        headset = std::make_unique<TestUtil::HeadsetCore>();
        toolchain = headset->toolchain;
        core = headset->core.get();
        menus = core->GetMenuStateMachine();
        toolchain->Init();
        menus->SetToolchain(toolchain);
        menus->PushState<RootMenuState>();
        ASSERT_TRUE(headset->EnterOpenVR("HTC", "vive"));
    }
    void TearDown() override
    {
        menus->SetToolchain(nullptr);
        toolchain.reset();
        headset.reset();
        std::filesystem::remove(TestUtil::ResourceScratch() / "Toolchain.xml");
    }
    SB::GUIElement* Button(const std::string& tool) const
    {
        for (const auto& button : menus->GetToolList()->GetChildren())
            if (dynamic_cast<SB::InteractiveElement*>(button.get())->GetArgument() == tool)
                return button.get();
        return nullptr;
    }
    std::string Text(const char* name) const
    {
        auto* label = dynamic_cast<SB::Label*>(menus->GetToolMenu()->GetElement(name));
        return label ? label->GetText() : "<none>";
    }
    SB::GUIElement* Content(bool right) const
    {
        return menus->GetToolMenu()->GetElement(right ? "UserContentRight" : "UserContentLeft");
    }
    PageHandler* Handler(bool right) const
    {
        const SB::VR::IControllerPtr hand = right ? toolchain->GetRightController() : toolchain->GetLeftController();
        return dynamic_cast<PageHandler*>(toolchain->GetActiveTool(hand)->GetMenuHandler());
    }
    void Pick(const std::string& tool, int controller)
    {
        SB::BasicEvents::GUIAction action;
        action.name = "toolbuttom_action";
        action.argument = tool;
        action.index = controller;
        core->GetEventManager()->SendEvent(action, MenuStateMachine::kToolbarChannel);
    }
    static glm::vec4 Stored(const char* variable)
    {
        SB::RenderProxy proxy;
        proxy.SetColor(GUILoader::GetInstance()->GetColorVariable(variable));
        return proxy.GetColor();
    }

    // The test's tool list and classes, for its tests alone (they go after everything else).
    TestUtil::ScratchResourcesFirst scratchFirst;
    TestUtil::TestComponentClasses classes;
    std::unique_ptr<TestUtil::HeadsetCore> headset;
    std::shared_ptr<Toolchain> toolchain;
    Core* core = nullptr;
    MenuStateMachine* menus = nullptr;
};

// The bar holds the toolchain's four tools; every frame marks the hands' tools and colours the
// buttons; a dirty list is greyed by the next frame and coloured again by the one after.
TEST_F(ToolMenuTest, TheBarFollowsTheToolchainEveryFrame)
{
    ASSERT_NE(menus->GetToolList(), nullptr);
    ASSERT_EQ(menus->GetToolList()->GetChildren().size(), 4u);
    EXPECT_EQ(toolchain->GetRightToolName(), "transformTool");
    menus->SetActiveTool(0, "KeyFrameTool");
    menus->Update(0.0f, nullptr);
    struct Row
    {
        const char* tool;
        bool right, left;
        const char* colour;
    };
    const Row rows[] = {
        {"transformTool", true, false, "AccentBrightSolid"},
        {"CutplaneTool", false, false, "AccentSolid"},
        {"KeyFrameTool", false, true, "AccentBrightSolid"},
        {"CountingTool", false, false, "AccentDarkerSolid"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.tool);
        SB::GUIElement* button = Button(row.tool);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetElement("RightToolLabel")->IsVisible(), row.right);
        EXPECT_EQ(button->GetElement("LeftToolLabel")->IsVisible(), row.left);
        EXPECT_EQ(button->GetProxy().GetColor(), Stored(row.colour));
    }

    menus->SetToolListDirty(true);
    menus->Update(0.0f, nullptr);
    EXPECT_FALSE(menus->IsToolListDirty());
    SB::RenderProxy grey;
    grey.SetColor(glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    EXPECT_EQ(Button("CountingTool")->GetProxy().GetColor(), grey.GetColor());
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(Button("CountingTool")->GetProxy().GetColor(), Stored("AccentDarkerSolid"));
}

// The right controller's pointer (index 0) picks the right hand's tool, any other the left's;
// only that hand's radial view and tool-menu elements change.
TEST_F(ToolMenuTest, ThePointerThatClicksPicksItsHandsTool)
{
    VirtualDisplay* display = core->GetVirtualDisplay();
    display->SetViewVisible(4, true);
    display->SetViewVisible(5, true);
    Pick("KeyFrameTool", 0);
    EXPECT_EQ(toolchain->GetRightToolName(), "KeyFrameTool");
    EXPECT_EQ(toolchain->GetLeftToolName(), "transformTool");
    // The hand holds the tool made for it, not the other hand's one of the same name.
    ToolFactory& factory = toolchain->GetToolFactory();
    EXPECT_EQ(toolchain->GetActiveTool(toolchain->GetRightController()), factory.GetRightTool("KeyFrameTool"));
    EXPECT_NE(factory.GetRightTool("KeyFrameTool"), factory.GetLeftTool("KeyFrameTool"));
    EXPECT_EQ(Text("ToolNameRight"), "KeyFrame Tool");
    EXPECT_EQ(Text("ToolNameLeft"), "Transform Tool");
    EXPECT_FALSE(display->IsViewVisible(5));
    EXPECT_TRUE(display->IsViewVisible(4));

    Pick("CutplaneTool", 1);
    EXPECT_EQ(toolchain->GetLeftToolName(), "CutplaneTool");
    EXPECT_EQ(toolchain->GetActiveTool(toolchain->GetLeftController()), factory.GetLeftTool("CutplaneTool"));
    EXPECT_EQ(toolchain->GetRightToolName(), "KeyFrameTool");
    EXPECT_EQ(Text("ToolNameLeft"), "Cutplane Tool");
    EXPECT_FALSE(display->IsViewVisible(4));

    // Anything else on the bar's channel changes nothing.
    SB::BasicEvents::GUIAction other;
    other.name = "something_else";
    other.argument = "transformTool";
    core->GetEventManager()->SendEvent(other, MenuStateMachine::kToolbarChannel);
    EXPECT_EQ(toolchain->GetRightToolName(), "KeyFrameTool");
}

// A hand's content shows the tool's page (its button sending on the hand's channel) or, for a
// tool without a menu handler, the description; the content it replaces lives until the next
// frame.
TEST_F(ToolMenuTest, TheContentShowsThePageOrTheDescription)
{
    SB::GUIElement* right = Content(true);
    ASSERT_EQ(right->GetChildren().size(), 1u);
    EXPECT_EQ(right->GetChildren()[0]->GetName(), "Page of transformTool");
    auto* go = dynamic_cast<SB::InteractiveElement*>(right->GetChildren()[0]->GetElement("Go"));
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->GetChannelMask(), MenuStateMachine::kRightToolContentChannel);
    EXPECT_EQ(go->GetAttachedManager(), core->GetEventManager());
    auto* leftGo = dynamic_cast<SB::InteractiveElement*>(Content(false)->GetChildren().at(0)->GetElement("Go"));
    ASSERT_NE(leftGo, nullptr);
    EXPECT_EQ(leftGo->GetChannelMask(), MenuStateMachine::kLeftToolContentChannel);

    menus->Update(0.0f, nullptr);
    ASSERT_EQ(menus->GetPendingDeleteGUICount(), 0u);
    menus->SetActiveTool(1, "KeyFrameTool");
    ASSERT_EQ(right->GetChildren().size(), 1u);
    auto* description = dynamic_cast<SB::Label*>(right->GetChildren()[0].get());
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->GetText(), "Places the camera's key frames.");
    EXPECT_EQ(menus->GetPendingDeleteGUICount(), 1u) << "the old page waits for the next frame";
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(menus->GetPendingDeleteGUICount(), 0u);
    EXPECT_EQ(Content(false)->GetChildren().size(), 1u) << "the left hand's content stays";

    menus->SetActiveTool(1, "transformTool");
    ASSERT_EQ(right->GetChildren().size(), 1u);
    EXPECT_EQ(right->GetChildren()[0]->GetName(), "Page of transformTool");
}

// Which GUI channels reach the hands' handlers: right 8, left 16 (+32 for the handler that asks
// for the wrist menu's actions); a muted handler hears nothing; channels 1, 2 and 4 none.
TEST_F(ToolMenuTest, EachHandsHandlerHearsItsChannels)
{
    menus->SetActiveTool(0, "CutplaneTool");
    PageHandler* right = Handler(true);
    PageHandler* left = Handler(false);
    ASSERT_NE(right, nullptr);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(dynamic_cast<WristPageHandler*>(left), nullptr);
    struct Row
    {
        uint8_t channel;
        int right, left;
    };
    const Row rows[] = {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {8, 1, 0}, {16, 0, 1}, {32, 0, 1}, {64, 0, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(int(row.channel));
        const int rightBefore = right->actions, leftBefore = left->actions;
        SB::BasicEvents::GUIAction action;
        action.name = "go";
        core->GetEventManager()->SendEvent(action, row.channel);
        EXPECT_EQ(right->actions - rightBefore, row.right);
        EXPECT_EQ(left->actions - leftBefore, row.left);
    }

    // The left hand's tool muted: it stays registered and hears nothing.
    menus->DeactivateToolMenu(false);
    EXPECT_TRUE(left->IsMuted());
    EXPECT_FALSE(right->IsMuted());
    const int before = left->actions;
    SB::BasicEvents::GUIAction action;
    action.name = "go";
    core->GetEventManager()->SendEvent(action, 16);
    EXPECT_EQ(left->actions, before);
    // Picked again, it hears its channel again, with a fresh page.
    const int loads = left->loads;
    menus->SetActiveTool(0, "CutplaneTool");
    EXPECT_FALSE(left->IsMuted());
    EXPECT_EQ(left->loads, loads + 1);
    core->GetEventManager()->SendEvent(action, 16);
    EXPECT_EQ(left->actions, before + 1);
}
} // namespace
