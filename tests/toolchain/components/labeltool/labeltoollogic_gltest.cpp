// The label tool in the right hand of the tool fixture, on a project with label texts: the
// stored scale of a placed label (size x normalisation / scale), the erase radius of 0.1, the
// size dial (step 3 until the first stroke; strokes ignored while the pad is pressed; clamped
// to detents 0 and 7), the label index kept within a list that shrank, and no list at all.
#include "toolchain/components/labeltool/labeltoollogic.h"

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "foundation/labelmanager/labelmanager.h"
#include "projects/itransformation.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr float kPi = 3.14159265358979f;

std::function<void(ProjectIO::DBAccessor&)> WithLabels(std::vector<std::string> texts)
{
    return [texts](ProjectIO::DBAccessor& db) {
        for (const std::string& text : texts)
            EXPECT_TRUE(db.Put<std::string>(db.FullKey(("labels::" + text).c_str()).c_str(), text));
    };
}

class Labels : public TestUtil::ToolRig
{
protected:
    void Open(std::vector<std::string> texts)
    {
        project = OpenProject(glm::vec3(0.3f, 0.7f, 1.9f), WithLabels(std::move(texts)));
        ASSERT_NE(project, nullptr);
        tool = Equip("LabelTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<LabelToolLogic>();
        ASSERT_NE(logic, nullptr);
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(glm::vec3(0.0f)));
    }
    LabelManager& Manager() { return *core->GetCurrentProject()->GetLabelManager(); }
    // Strokes the thumb around the pad by radians, one frame.
    void Stroke(float radians)
    {
        TouchpadDial& dial = logic->GetDial();
        const float last = std::atan2(dial.lastDirection.y, dial.lastDirection.x);
        Thumb(kRight, 0.9f * std::cos(last + radians), 0.9f * std::sin(last + radians));
        Frame(0.1f);
    }

    LabelToolLogic* logic = nullptr;
};

TEST_F(Labels, TheStoredScaleKeepsTheWorldSizeAtPlacement)
{
    Open({"Soma", "Axon"});
    ASSERT_EQ(Manager().GetLabels().size(), 2u);
    ITransformation* placement = project->GetTransformation();
    const float norm = placement->GetNormalizationScale();
    struct Row
    {
        float scale;
    };
    for (const Row row : {Row{1.0f}, Row{2.0f}, Row{0.5f}})
    {
        placement->SetScale(row.scale);
        const size_t before = Manager().GetInstances().size();
        Click(kRight, kTrigger);
        ASSERT_EQ(Manager().GetInstances().size(), before + 1) << row.scale;
        // Size step 3: 0.00075 world units.
        EXPECT_NEAR(Manager().GetInstances().back().scale, 0.00075f * norm / row.scale, 1e-9f) << row.scale;
    }
    EXPECT_FALSE(Pulses(kRight).empty()) << "every placement vibrates";
}

TEST_F(Labels, EraseModeRemovesOnlyWithinATenth)
{
    Open({"Soma"});
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetInstances().size(), 1u);
    logic->ToggleEraseMode();
    EXPECT_TRUE(logic->IsErasing());
    EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(RadialMenuComponent::Down), "Draw Mode");
    const glm::vec3 placed = project->GetTransformation()->VoxelToWorld(Manager().GetInstances()[0].position);
    struct Row
    {
        float away;   // world units from the placed label
        size_t left;  // instances afterwards
    };
    for (const Row row : {Row{0.11f, 1}, Row{0.1f, 1}, Row{0.09f, 0}})
    {
        PlaceTip(kRight, placed + glm::vec3(row.away, 0.0f, 0.0f));
        Pulses(kRight);
        Click(kRight, kTrigger);
        EXPECT_EQ(Manager().GetInstances().size(), row.left) << row.away;
        EXPECT_FALSE(Pulses(kRight).empty()) << "a release vibrates also when nothing is erased";
    }
    Frame();
    EXPECT_EQ(tool->GetLabelState(), 1);
}

TEST_F(Labels, SizeStepThreeUntilTheFirstStroke)
{
    Open({"Soma"});
    EXPECT_EQ(logic->GetSizeStep(), 3);
    EXPECT_FLOAT_EQ(logic->GetLabelSize(), 0.00075f);
    for (int i = 0; i < 5; ++i)
        Frame(0.1f);
    EXPECT_EQ(logic->GetDial().index[0], 7);
    EXPECT_EQ(logic->GetSizeStep(), 3) << "the dial rests on detent 7, yet the size stays";

    Thumb(kRight, 0.9f, 0.0f);
    Touch(kRight, kTouchpad);
    // While the pad is pressed down the dial does not turn.
    Hold(kRight, kTouchpad, true);
    Stroke(-3.0f * 2.0f * kPi / 8.0f);
    EXPECT_EQ(logic->GetSizeStep(), 3);
    Hold(kRight, kTouchpad, false);
    Touch(kRight, kTouchpad);

    // A small stroke within detent 7: step 1.
    Stroke(0.1f);
    EXPECT_EQ(logic->GetDial().index[0], 7);
    EXPECT_EQ(logic->GetSizeStep(), 1);
    EXPECT_FLOAT_EQ(logic->GetLabelSize(), 0.00025f);
    // Down to detent 0 (step 8) and beyond: clamped.
    for (int i = 0; i < 12; ++i)
        Stroke(-0.5f * 2.0f * kPi / 8.0f);
    EXPECT_EQ(logic->GetDial().index[0], 0);
    EXPECT_EQ(logic->GetSizeStep(), 8);
    EXPECT_FLOAT_EQ(logic->GetLabelSize(), 0.002f);
    Untouch(kRight, kTouchpad);
}

TEST_F(Labels, TheIndexStaysWithinAListThatShrank)
{
    Open({"Axon", "Dendrite", "Soma"});
    logic->SelectNextLabel();
    logic->SelectNextLabel();
    EXPECT_EQ(logic->GetCurrentLabel(), 2);
    // Another project with one label: index 2 is taken modulo 1.
    Open({"Soma"});
    Click(kRight, kTrigger);
    ASSERT_EQ(Manager().GetInstances().size(), 1u);
    EXPECT_EQ(Manager().GetInstances()[0].text, "Soma");
    Frame();

    // A project without labels places and draws nothing.
    Open({});
    Click(kRight, kTrigger);
    EXPECT_TRUE(Manager().GetInstances().empty());
    Frame();
    logic->SelectNextLabel();
    EXPECT_EQ(logic->GetCurrentLabel(), 0);
}

TEST_F(Labels, RadialEntries)
{
    ConfigManager::SetBoolVariable("showLabels", true);
    Open({"Soma"});
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Hide Labels");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Down), "Erase Mode");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Left), "Previous Label");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Right), "Next Label");
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Center), "Cancel");
    logic->ToggleShowLabels();
    EXPECT_FALSE(ConfigManager::GetBoolVariable("showLabels"));
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::Up), "Show Labels");
    logic->ToggleShowLabels();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showLabels"));
}
} // namespace
