// The multivariate data tool: rows sorted by name (a, ab, b) and numbered i/N, the colour box
// disabled with three variables, checking an axis moves it (the old variable's box cleared, the
// index stored by unsorted position, the other hand flagged), unchecking is undone, a variable on
// two axes shows both boxes after the re-sync, the radial entry's show/hide, and availability.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "core.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoollogic.h"
#include "toolchain/components/multivariatedatatool/multivariatedatatoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/tool.h"

namespace
{
// Registered during static initialisation, before the tests run. GoogleTest takes ownership, so
// nothing here deletes it; the call returns the base type, hence the cast.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

std::shared_ptr<MVD::Column> Floats(const char* name)
{
    auto c = std::make_shared<MVD::FloatColumn>();
    c->SetName(name);
    for (const char* v : {"0", "1", "2"})
        c->AddValue(v);
    return c;
}

// The order of the names is the column order, and the axis index refers to it: for b, a, ab the
// positions are 0, 1, 2, whatever order the menu shows.
MVD::DataSet Data(const std::vector<const char*>& names)
{
    MVD::DataSet d;
    d.name = "cells";
    for (const char* n : names)
    {
        d.columns.push_back(Floats(n));
        d.columnTypes.push_back(d.columns.back()->GetType());
    }
    d.columnCount = int32_t(names.size());
    return d;
}

// Two tools, one for each hand, work on one shared visualisation, each with its own page. That
// lets a test act with one hand and watch what reaches the other.
class MultivariateTest : public ::testing::Test
{
protected:
    void Open(const std::vector<const char*>& names)
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        project = new VoxelProject(core.get(), false);
        core->SetProject(project);
        // Held by the fixture as well as by the project, so a test can still query it after
        // emptying the project's list.
        visualization = std::make_shared<MVD::Visualization>(core.get(), Data(names));
        project->GetMultivariateData().push_back(visualization);
        // The right hand comes first, which makes index 0 the right and index 1 the left in tools,
        // handlers and pages alike.
        for (bool right : {true, false})
        {
            auto tool = std::make_unique<Tool>(core.get(), "MultivariateDataTool");
            tool->SetHand(right);
            tool->AddComponent<RadialMenuComponent>();
            auto* handler = tool->AddComponent<MultivariateDataToolMenuHandler>();
            pages.push_back(handler->LoadMenu());
            handlers.push_back(handler);
            // Moving the unique_ptr does not move the Tool itself, so the handler pointer stored
            // above stays valid.
            tools.push_back(std::move(tool));
        }
    }
    void TearDown() override
    {
        // Pages, tools and the visualisation are released here while the core still lives; the
        // core goes afterwards with the fixture's members.
        pages.clear();
        tools.clear();
        if (project)
            project->GetMultivariateData().clear();
        visualization.reset();
    }
    // The index counts rows as the menu shows them, sorted by name, not column positions. There is
    // no bounds check.
    SB::GUIElement* Row(size_t hand, size_t i)
    {
        return pages[hand]->GetElement("variables_scrollwindow")->GetChildren()[i].get();
    }
    // The checked boxes of a row as "xyzc" letters.
    std::string Checked(size_t hand, const std::string& variable)
    {
        // Letters come in the fixed order x, y, z, c, so a variable on colour and y gives "yc". An
        // unknown variable gives the same empty result as a row with nothing checked.
        std::string letters;
        for (const auto& row : pages[hand]->GetElement("variables_scrollwindow")->GetChildren())
            if (row->GetName() == variable)
                for (const char* axis : {"x", "y", "z", "color"})
                    if (auto* box = dynamic_cast<SB::CheckBox*>(row->GetElement(std::string(axis) + "_checkbox")))
                        if (box->IsChecked())
                            letters += axis[0];
        return letters;
    }
    // Sends the handler the action directly and leaves the check box itself alone, so any change
    // that Checked sees afterwards was made by the handler. Click(0, "y", "c", true) arrives as
    // "var_y" with argument "c".
    void Click(size_t hand, const std::string& axis, const std::string& variable, bool checked)
    {
        SB::BasicEvents::GUIAction action;
        action.name = "var_" + axis;
        action.argument = variable;
        action.checked = checked;
        handlers[hand]->OnEvent(action);
    }

    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::shared_ptr<MVD::Visualization> visualization;
    std::vector<std::unique_ptr<Tool>> tools; // right, left
    // Non-owning: each handler is a component of the tool at the same index.
    std::vector<MultivariateDataToolMenuHandler*> handlers;
    std::vector<std::unique_ptr<SB::GUIElement>> pages;
};

TEST_F(MultivariateTest, RowsSortedByNameWithoutAColourAxisForThree)
{
    Open({"b", "a", "ab"});
    EXPECT_EQ(dynamic_cast<SB::Label*>(pages[0]->GetElement("title"))->GetText(), "<b>cells</b>");
    auto* list = dynamic_cast<SB::ScrollWindow*>(pages[0]->GetElement("variables_scrollwindow"));
    ASSERT_EQ(list->GetChildren().size(), 3u);
    // A name that is a prefix of another sorts first, so a comes before ab. The input order
    // differs from this one, so an unsorted list would fail.
    const char* order[3] = {"a", "ab", "b"};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(order[i]);
        SB::GUIElement* row = Row(0, i);
        EXPECT_EQ(row->GetName(), order[i]);
        EXPECT_EQ(dynamic_cast<SB::Label*>(row->GetElement("var_name"))->GetText(), order[i]);
        EXPECT_EQ(dynamic_cast<SB::Label*>(row->GetElement("var_number"))->GetText(), std::to_string(i + 1) + "/3");
        // The row's "item_root" (its first child, renamed after the variable) carries the offset.
        ASSERT_FALSE(row->GetChildren().empty());
        SB::GUIElement* itemRoot = row->GetChildren()[0].get();
        EXPECT_EQ(itemRoot->GetName(), order[i]);
        const SB::LayoutConstraint* top = itemRoot->FindLayoutConstraint(SB::LayoutConstraint::TOP);
        ASSERT_NE(top, nullptr);
        // Rows are stacked 175 apart, which puts the third at 350.
        EXPECT_FLOAT_EQ(top->value, 175.0f * float(i));
        auto* colour = dynamic_cast<SB::CheckBox*>(row->GetElement("color_checkbox"));
        ASSERT_NE(colour, nullptr);
        EXPECT_FALSE(colour->IsChecked());
        EXPECT_FALSE(colour->IsEnabled());
    }
    // Three rows of 175 make the scrollable length, so the last row ends exactly at 525.
    EXPECT_FLOAT_EQ(list->GetInternalLength(), 525.0f);
    // The axis index (0, 1, 2) names b, a, ab by their unsorted positions.
    ASSERT_EQ(visualization->GetAxisIndex(), glm::ivec4(0, 1, 2, -1));
    // The rows read a, ab, b, so taking the axis index as row numbers would wrongly put x on a.
    // The fourth entry, -1, leaves colour without a variable.
    EXPECT_EQ(Checked(0, "b"), "x");
    EXPECT_EQ(Checked(0, "a"), "y");
    EXPECT_EQ(Checked(0, "ab"), "z");
}

TEST_F(MultivariateTest, CheckingAnAxisMovesItAndUncheckingIsUndone)
{
    Open({"b", "a", "ab", "c"});
    ASSERT_EQ(visualization->GetAxisIndex(), glm::ivec4(0, 1, 2, 3));
    EXPECT_EQ(Checked(0, "c"), "c");

    Click(0, "x", "b", false);
    EXPECT_EQ(Checked(0, "b"), "x") << "an axis keeps its variable";
    EXPECT_EQ(visualization->GetAxisIndex(), glm::ivec4(0, 1, 2, 3));

    // Right hand puts c (position 3) on y, where a was.
    Click(0, "y", "c", true);
    // Only the y entry changes, from 1 to 3. Position 3 now stands twice, as one variable may sit
    // on several axes.
    EXPECT_EQ(visualization->GetAxisIndex(), glm::ivec4(0, 3, 2, 3));
    EXPECT_EQ(Checked(0, "a"), "");
    // The colour box of c was checked before the click and is not now, though the index still has
    // c on colour. The page is behind the index until the next Update.
    EXPECT_EQ(Checked(0, "c"), "y");
    // c was on colour too: both hands re-sync.
    EXPECT_EQ(visualization->GetAreMenusDirty(), (std::pair<bool, bool>{true, true}));
    // Update brings a flagged page back in line with the index. The left flag must be cleared by
    // the time of the next pair check, which expects it to be false.
    handlers[0]->Update(0.016f);
    handlers[1]->Update(0.016f);
    EXPECT_EQ(Checked(0, "c"), "yc");
    EXPECT_EQ(Checked(1, "c"), "yc");
    EXPECT_EQ(Checked(1, "a"), "");

    // The left hand puts a on x: only the right hand is asked to re-sync.
    Click(1, "x", "a", true);
    // a is position 1, so x goes from 0 to 1. a had lost y to c and sits on no other axis, so the
    // acting page needs no second pass.
    EXPECT_EQ(visualization->GetAxisIndex(), glm::ivec4(1, 3, 2, 3));
    // The pair is ordered right, left, like the fixture's vectors.
    EXPECT_EQ(visualization->GetAreMenusDirty(), (std::pair<bool, bool>{true, false}));
    handlers[0]->Update(0.016f);
    EXPECT_EQ(Checked(0, "a"), "x");
    EXPECT_EQ(Checked(0, "b"), "");

    // Actions of another form are ignored.
    for (const char* name : {"var", "variable_x", "x_var"})
    {
        // The argument is a valid variable and the box is checked, so only the name can cause the
        // rejection. Had one of them been taken as x, the first entry would turn from 1 to 0.
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.argument = "b";
        action.checked = true;
        handlers[0]->OnEvent(action);
    }
    EXPECT_EQ(visualization->GetAxisIndex(), glm::ivec4(1, 3, 2, 3));
}

TEST_F(MultivariateTest, TheUpperRadialEntryShowsOrHidesThePlot)
{
    Open({"a", "b", "c"});
    // Open leaves this component out, so it is added here, to the right hand's tool only.
    auto* logic = tools[0]->AddComponent<MultivariateDataToolLogic>();
    pugi::xml_document doc;
    // The node is a handle into doc, which has to outlive its use; it carries no attributes or
    // children.
    logic->Initialize(doc.append_child("component"));
    RadialMenuComponent* radial = tools[0]->GetRadialMenuComponent();
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    EXPECT_FALSE(logic->IsUnavailable());
    visualization->SetVisible(true);
    EXPECT_FALSE(logic->OnButtonPress(nullptr, nullptr, 3));
    // The label names what the entry will do, not the present state: a visible plot reads Hide, a
    // hidden one Show.
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Hide Scatter Plot");
    visualization->SetVisible(false);
    EXPECT_FALSE(logic->OnButtonPress(nullptr, nullptr, 3));
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Show Scatter Plot");

    // Only the project's list is emptied; the fixture's own pointer keeps the visualisation alive.
    project->GetMultivariateData().clear();
    EXPECT_TRUE(logic->IsUnavailable()) << "a voxel project without multivariate data";
    logic->OnButtonPress(nullptr, nullptr, 3);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "");
    core->SetProject(nullptr);
    // TearDown dereferences this pointer when it is not null, so it is cleared together with the
    // core's.
    project = nullptr;
    // Unavailability needs a project that lacks the data; having no project does not count as
    // such.
    EXPECT_FALSE(logic->IsUnavailable()) << "no project at all";
}
} // namespace
