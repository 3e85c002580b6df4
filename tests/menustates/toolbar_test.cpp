// The tool bar built from the shipped tool list: one button per tool in rows of 11 (offsets from
// the template's pitch), names, actions and labels; the painter's hand markers and colours; the
// restricted tools' grey.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"

namespace
{
// Registered during static initialisation, so gtest knows the environment before any test runs.
// gtest takes ownership of the pointer, so nothing here deletes it.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// Builds the bar straight from a factory the test holds, so the buttons can be compared with that
// same factory's tool order and display texts.
class ToolbarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loader is a singleton that outlives each test, so the path is set again here, before
        // the menus load a layout from it.
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        toolchain = std::make_shared<Toolchain>(core.get());
        factory = std::make_unique<ToolFactory>(core.get());
        // Has to come before BuildToolbar, which takes its buttons from the tools the factory has
        // read.
        factory->ReadTools(toolchain);
        menus = core->GetMenuStateMachine();
        menus->BuildToolbar(core->GetEventManager(), *factory);
    }
    void TearDown() override
    {
        // Reverse order of creation: the factory and the toolchain were given the raw core
        // pointer, so the core goes last.
        factory.reset();
        toolchain.reset();
        core.reset();
    }

    std::unique_ptr<Core> core;
    std::shared_ptr<Toolchain> toolchain;
    std::unique_ptr<ToolFactory> factory;
    // Borrowed from the core; dangling once TearDown has reset it.
    MenuStateMachine* menus = nullptr;
};

// Reads a constraint by its position in the element's list, not by its type. For the tool buttons,
// 2 is the row offset and 3 the column offset.
float Constraint(const SB::GUIElement* element, size_t index) { return element->GetLayoutConstraints()[index].value; }

TEST_F(ToolbarTest, OneButtonPerToolInRowsOfEleven)
{
    const std::vector<ToolOrderEntry> order = factory->GetToolOrder();
    // The checks after the loop read index 22, so at least 23 tools are needed.
    ASSERT_GE(order.size(), 23u);
    SB::GUIElement* list = menus->GetToolList();
    ASSERT_NE(list, nullptr);
    // Fatal on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(list->GetChildren().size(), order.size());
    // The template is a pattern for the buttons and must not remain on the bar as an extra one.
    EXPECT_EQ(menus->GetToolbar()->GetElement("ToolButtomTemplate"), nullptr);
    // The shipped template: width 100 pt, gap 10 pt.
    const float pitch = 110.0f;
    for (size_t k = 0; k < order.size(); ++k)
    {
        SCOPED_TRACE(order[k].name);
        const SB::GUIElement* button = list->GetChildren()[k].get();
        // The division is done on integers, so k = 10 is still row 0 and k = 11 starts row 1 at
        // 132. Rows are 1.2 pitches apart, columns one: k = 13 sits at 132 and 220.
        EXPECT_FLOAT_EQ(Constraint(button, 2), float(k / 11) * pitch * 1.2f);
        EXPECT_FLOAT_EQ(Constraint(button, 3), float(k % 11) * pitch);
        const auto* interactive = dynamic_cast<const SB::InteractiveElement*>(button);
        ASSERT_NE(interactive, nullptr);
        EXPECT_EQ(interactive->GetAction(), "toolbuttom_action");
        // The action is the same for all buttons; the argument carries the tool's internal name
        // and tells them apart.
        EXPECT_EQ(interactive->GetArgument(), order[k].name);
        std::string icon, displayName, description;
        factory->FindRightTool(order[k].name)->GetDisplayInfo(icon, displayName, description);
        // The element is named after the display name, not the internal name. The restricted list
        // is matched against this name.
        EXPECT_EQ(button->GetName(), displayName);
        auto* label = dynamic_cast<SB::Label*>(const_cast<SB::GUIElement*>(button)->GetElement("ToolButtomLabel"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetText(), displayName);
        EXPECT_NE(order[k].name, ToolFactory::kToolSelector);
    }
    // The 23rd tool opens the third row at its left end.
    EXPECT_FLOAT_EQ(Constraint(list->GetChildren()[22].get(), 2), 2.0f * pitch * 1.2f);
    EXPECT_FLOAT_EQ(Constraint(list->GetChildren()[22].get(), 3), 0.0f);
    EXPECT_FLOAT_EQ(Constraint(list->GetChildren()[21].get(), 3), 10.0f * pitch);
}

TEST_F(ToolbarTest, ThePainterMarksHandsAndRestrictedTools)
{
    SB::GUIElement* list = menus->GetToolList();
    ASSERT_GE(list->GetChildren().size(), 3u);
    GUILoader* loader = GUILoader::GetInstance();
    struct Row
    {
        const char* what;
        const char* right;
        const char* left;
        bool restricted;
        bool rightMark, leftMark;
        const char* colour;
    };
    SB::GUIElement* button = list->GetChildren()[1].get();
    // Kept as a string for the whole test, since the rows store c_str() pointers into it.
    const std::string name = dynamic_cast<SB::InteractiveElement*>(button)->GetArgument();
    // Being held wins over being restricted: the fourth row expects the bright colour although the
    // tool is in the restricted list. "x" and "y" are hand tools that match no button.
    const Row rows[] = {
        {"unused", "x", "y", false, false, false, "AccentSolid"},
        {"restricted", "x", "y", true, false, false, "AccentDarkerSolid"},
        {"right hand", name.c_str(), "y", false, true, false, "AccentBrightSolid"},
        {"restricted but held", "x", name.c_str(), true, false, true, "AccentBrightSolid"},
        {"both hands", name.c_str(), name.c_str(), false, true, true, "AccentBrightSolid"},
    };
    // The same button is repainted for each row, so a mark left over from the row before shows up
    // as a failure.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Restrictions go by display name, whereas the hands' tools are compared by internal name.
        const std::vector<std::string> restricted =
            row.restricted ? std::vector<std::string>{button->GetName()} : std::vector<std::string>{};
        MenuStateMachine::PaintToolButton(button, row.right, row.left, restricted);
        EXPECT_EQ(button->GetElement("RightToolLabel")->IsVisible(), row.rightMark);
        EXPECT_EQ(button->GetElement("LeftToolLabel")->IsVisible(), row.leftMark);
        EXPECT_FALSE(button->GetElement("RestrictedToolLabelTop")->IsVisible());
        EXPECT_FALSE(button->GetElement("RestrictedToolLabelBottom")->IsVisible());
        // The proxy keeps colours as it was given them (converted alike): compare with one given
        // the expected variable.
        SB::RenderProxy reference;
        reference.SetColor(loader->GetColorVariable(row.colour));
        EXPECT_EQ(button->GetProxy().GetColor(), reference.GetColor());
    }
    // Restricted display names are grey, the others white.
    menus->RefreshToolList({list->GetChildren()[0]->GetName()});
    SB::RenderProxy grey, white;
    grey.SetColor(glm::vec4(0.25f, 0.25f, 0.25f, 1.0f));
    white.SetColor(glm::vec4(1.0f));
    EXPECT_EQ(list->GetChildren()[0]->GetProxy().GetColor(), grey.GetColor());
    EXPECT_EQ(list->GetChildren()[2]->GetProxy().GetColor(), white.GetColor());
    // If the proxy turned both colours into the same value, the two checks above would prove
    // nothing.
    EXPECT_NE(grey.GetColor(), white.GetColor());
}
} // namespace

namespace
{
// Display and label are read right after SendEvent, so the handler must do its work within that
// call. State 2 leads to the settled state 1, and state 3 is the way back.
TEST_F(ToolbarTest, TheSizeButtonSwitchesTheDisplayAndSaysWhatItWillDoNext)
{
    auto* label = dynamic_cast<SB::Label*>(menus->GetToolMenu()->GetElement("MinimizeMaximize"));
    ASSERT_NE(label, nullptr);
    VirtualDisplay* display = core->GetVirtualDisplay();
    SB::BasicEvents::GUIAction action;
    action.name = "minmax";
    core->GetEventManager()->SendEvent(action, MenuStateMachine::kToolMenuChannel);
    EXPECT_EQ(display->GetTransitionState(), 2);
    EXPECT_EQ(label->GetText(), "<c#4C97BDFF>Maximize Menu</c>");
    // Settle the transition in the dedicated mode (state 1), then switch back.
    for (int frame = 0; frame < 600 && display->GetTransitionState() != 1; ++frame)
        display->Update(0.05f);
    // The loop gives up after 600 steps of 0.05, so a transition that does not settle fails here
    // instead of hanging.
    ASSERT_EQ(display->GetTransitionState(), 1);
    core->GetEventManager()->SendEvent(action, MenuStateMachine::kToolMenuChannel);
    EXPECT_EQ(display->GetTransitionState(), 3);
    EXPECT_EQ(label->GetText(), "<c#4C97BDFF>Minimize Menu</c>");
}
} // namespace
