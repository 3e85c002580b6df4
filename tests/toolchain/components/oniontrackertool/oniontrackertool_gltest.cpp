// The onion tracker as a user holds it, on a time series with an uneven voxel size: a press on
// empty space makes a series and drags it, the release shares it; colour-series mode recolours
// and starts no drag; erase mode removes the point of the frame shown; the drag's ticks; the
// frame dial with a frame skip (forward from frame 2 by 5 loads 7, back is refused by the
// project, 7 to 0 is a step like 6 to 7); the menu's settings marking the other hand's page,
// the colours and the frame skip's label.
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sblabel.h"
#include "statesync/worldstate.h"
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolmenuhandler.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr float kPi = 3.14159265358979f;

class OnionTracker : public TestUtil::ToolRig
{
protected:
    void Open(int frames, bool right = kRight)
    {
        project = OpenTimeSeries(frames);
        ASSERT_NE(project, nullptr);
        tool = Equip("OnionTrackerTool", right);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<OnionTrackerToolLogic>();
        scene = dynamic_cast<OnionTrackerToolScene*>(tool->GetScene());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        manager = project->GetOnionTrackingManager();
        ASSERT_NE(manager, nullptr);
        // The dial comes to rest in the middle of its detent.
        for (int i = 0; i < 60; ++i)
            Frame(0.05f);
        Pulses(kRight);
    }
    void PointAt(const glm::vec3& voxel)
    {
        PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
        Frame();
    }
    // The manager's step that writes a held handle into its series.
    void ManagerStep() { manager->Update(project, nullptr, nullptr); }
    const OnionTrackingManager::OnionPointSeries* Only() const
    {
        return manager->GetSeries().size() == 1 ? &manager->GetSeries().begin()->second : nullptr;
    }
    // Turns the thumb by turn radians from angle a in 5 degree strokes, touching all along.
    void Stroke(float a, float turn)
    {
        Thumb(kRight, 0.9f * std::cos(a), 0.9f * std::sin(a));
        Touch(kRight, kTouchpad);
        const int n = int(std::ceil(std::fabs(turn) / (5.0f * kPi / 180.0f)));
        for (int i = 1; i <= n; ++i)
        {
            const float b = a + turn * float(i) / float(n);
            Thumb(kRight, 0.9f * std::cos(b), 0.9f * std::sin(b));
            Frame();
        }
        Untouch(kRight, kTouchpad);
        for (int i = 0; i < 30; ++i)
            Frame(0.05f);
    }
    // One detent clockwise (forward) or counterclockwise (back).
    void Detent(bool forward) { Stroke(kPi / 2, (forward ? -1.0f : 1.0f) * 45.0f * kPi / 180.0f); }

    OnionTrackerToolLogic* logic = nullptr;
    OnionTrackerToolScene* scene = nullptr;
    OnionTrackingManager* manager = nullptr;
};

void ExpectNear(const glm::vec3& a, const glm::vec3& b, float tolerance = 2e-3f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(OnionTracker, CreateDragAndReleaseShares)
{
    Open(4);
    scene->SetColor(3);
    PointAt({4, 4, 2});
    const std::string hashBefore = manager->GetSeriesHash();
    Press(kRight, kTrigger);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->m_color, GetOnionColorValue(3));
    EXPECT_TRUE(logic->IsDragging());
    ASSERT_NE(logic->GetHighlighted(), nullptr);
    EXPECT_TRUE(logic->GetHighlighted()->m_grabbed);
    ExpectNear(Only()->m_framePositions.at(0), {4, 4, 2});

    // The hand carries the handle; the manager writes it into the series' point of the frame.
    PointAt({9, 6, 3});
    ManagerStep();
    ExpectNear(logic->GetHighlighted()->m_position, {9, 6, 3});
    ExpectNear(Only()->m_framePositions.at(0), {9, 6, 3});

    Release(kRight, kTrigger);
    EXPECT_FALSE(logic->IsDragging());
    EXPECT_FALSE(manager->GetSeries().begin()->second.m_grabHandle->m_grabbed);
    EXPECT_NE(manager->GetSeriesHash(), hashBefore) << "the series went to the shared state";
    EXPECT_EQ(manager->GetSeries().size(), 1u);
}

// Colour-series mode: a press on a series recolours it and starts no drag; on empty space it
// still makes a series.
TEST_F(OnionTracker, ColourSeriesModeRecoloursWithoutADrag)
{
    Open(3);
    PointAt({5, 5, 2});
    Click(kRight, kTrigger);
    ASSERT_EQ(manager->GetSeries().size(), 1u);
    logic->SetColorSeriesMode(true);
    scene->SetColor(5);
    Frame(); // highlights the series under the pointer
    ASSERT_NE(logic->GetHighlighted(), nullptr);
    Press(kRight, kTrigger);
    EXPECT_FALSE(logic->IsDragging());
    EXPECT_EQ(manager->GetSeries().begin()->second.m_color, GetOnionColorValue(5));
    Release(kRight, kTrigger);

    PointAt({12, 12, 6});
    ASSERT_EQ(logic->GetHighlighted(), nullptr);
    Press(kRight, kTrigger);
    EXPECT_EQ(manager->GetSeries().size(), 2u);
    EXPECT_TRUE(logic->IsDragging());
    Release(kRight, kTrigger);
}

// Erase mode removes only the frame shown from the highlighted series; a press on nothing does
// nothing.
TEST_F(OnionTracker, EraseRemovesThePointOfTheFrameShown)
{
    Open(3);
    PointAt({6, 6, 3});
    Click(kRight, kTrigger);
    project->LoadFrame(1, false);
    SettleFrame(project);
    ManagerStep();
    Frame();
    Press(kRight, kTrigger); // drags the same series in frame 1
    ManagerStep();
    Release(kRight, kTrigger);
    ASSERT_NE(Only(), nullptr);
    ASSERT_EQ(Only()->m_framePositions.size(), 2u);

    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorId(), 7);
    EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(1), "Draw Mode");
    Frame();
    Click(kRight, kTrigger);
    ASSERT_NE(Only(), nullptr);
    EXPECT_EQ(Only()->m_framePositions.count(1), 0u);
    EXPECT_EQ(Only()->m_framePositions.count(0), 1u);

    PointAt({14, 14, 7});
    Click(kRight, kTrigger);
    EXPECT_EQ(manager->GetSeries().size(), 1u);
    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorId(), 0) << "the colour before";
    EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(1), "Erase Mode");
}

// While dragging, moving by less than 0.025 / scale (voxel units) gives no tick; more gives one.
TEST_F(OnionTracker, DragTicks)
{
    Open(2);
    const float tick = 0.025f / project->GetTransformation()->GetScale();
    PointAt({8, 8, 4});
    Press(kRight, kTrigger);
    Pulses(kRight);
    PointAt(glm::vec3(8, 8, 4) + glm::vec3(0.8f * tick, 0, 0));
    EXPECT_TRUE(Pulses(kRight).empty());
    PointAt(glm::vec3(8, 8, 4) + glm::vec3(1.2f * tick, 0, 0));
    EXPECT_EQ(Pulses(kRight).size(), 1u);
    Release(kRight, kTrigger);
}

// With frame skip 5 at frame 2 (shown as frame 3), a detent forward loads 7; from 2 a detent back
// would be -3 and is refused. Detents crossing 7 to 0 step like 6 to 7.
TEST_F(OnionTracker, FrameDialWithASkip)
{
    Open(12);
    project->LoadFrame(2, false);
    SettleFrame(project);
    scene->SetFrameSkip(5);
    EXPECT_EQ(OnionTrackerToolScene::FormatDisplay(project->GetCurrentFrameId(), 5),
              "Frame: <c#a0a010ff>3</c><n>Frame Skip: <c#a0a010ff>5</c>");
    Detent(true);
    EXPECT_EQ(project->GetCurrentFrameId(), 7);
    SettleFrame(project);
    project->LoadFrame(2, false);
    SettleFrame(project);
    Detent(false);
    EXPECT_EQ(project->GetCurrentFrameId(), 2) << "frame -3 does not exist";

    // Back one frame a detent, counterclockwise round a whole turn: every detent, 7 to 0 among
    // them, steps the same way.
    scene->SetFrameSkip(1);
    project->LoadFrame(11, false);
    SettleFrame(project);
    for (int k = 1; k <= 8; ++k)
    {
        const int index = scene->GetDial().index[0];
        Detent(false);
        SettleFrame(project);
        EXPECT_EQ(project->GetCurrentFrameId(), 11 - k) << "from detent " << index;
    }
}

TEST_F(OnionTracker, AvailableOnlyForTimeSeries)
{
    project = OpenProject();
    tool = Equip("OnionTrackerTool", kRight);
    EXPECT_TRUE(tool->GetComponent<OnionTrackerToolLogic>()->IsUnavailable());
    Open(2);
    EXPECT_FALSE(logic->IsUnavailable());
}

// The settings mark the other hand's page, which shows them at its next update; the colour list
// enters erase mode and the toggle returns to the colour before; the frame skip label has a space
// on each side; bad values change nothing.
TEST_F(OnionTracker, MenuMarksTheOtherHandsPage)
{
    Open(3);
    std::shared_ptr<Tool> left = Equip("OnionTrackerTool", kLeft);
    auto* rightMenu = dynamic_cast<OnionTrackerToolMenuHandler*>(tool->GetMenuHandler());
    auto* leftMenu = dynamic_cast<OnionTrackerToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_TRUE(rightMenu && leftMenu);
    ConfigManager::SetBoolVariable("showOnionSeriesNumbers", false);
    std::unique_ptr<SB::GUIElement> rightPage = rightMenu->LoadMenu();
    std::unique_ptr<SB::GUIElement> leftPage = leftMenu->LoadMenu();
    ASSERT_TRUE(rightPage && leftPage);
    auto* leftBox = dynamic_cast<SB::CheckBox*>(leftPage->GetElement("show_series_numbers_checkbox"));
    ASSERT_NE(leftBox, nullptr);
    EXPECT_FALSE(leftBox->IsChecked());

    manager->SetAreMenusDirty({false, false});
    SB::BasicEvents::GUIAction numbers;
    numbers.name = "onion_series_numbers";
    numbers.checked = true;
    rightMenu->OnEvent(numbers);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showOnionSeriesNumbers"));
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, true)) << "the left hand's page";
    leftMenu->Update(0.0f);
    EXPECT_TRUE(leftBox->IsChecked());
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(false, false));

    SB::BasicEvents::GUIAction pick;
    pick.name = "select_onion_color";
    pick.argument = "2";
    rightMenu->OnEvent(pick);
    EXPECT_EQ(scene->GetColorId(), 2);
    pick.argument = "7";
    rightMenu->OnEvent(pick);
    EXPECT_EQ(scene->GetColorId(), 7);
    logic->ToggleEraseMode();
    EXPECT_EQ(scene->GetColorId(), 2);
    for (const char* bad : {"", "8", "-1", "x", "3x"})
    {
        pick.argument = bad;
        rightMenu->OnEvent(pick);
        EXPECT_EQ(scene->GetColorId(), 2) << bad;
    }

    SB::BasicEvents::GUIAction skip;
    skip.name = "onion_frame_skip";
    skip.value = 5.7f;
    rightMenu->OnEvent(skip);
    EXPECT_EQ(scene->GetFrameSkip(), 5);
    EXPECT_EQ(dynamic_cast<SB::Label*>(rightPage->GetElement("frame_skip_value"))->GetText(), " 5 ");
    skip.value = std::nanf("");
    rightMenu->OnEvent(skip);
    EXPECT_EQ(scene->GetFrameSkip(), 5);

    SB::BasicEvents::GUIAction series;
    series.name = "onion_color_series";
    series.checked = true;
    rightMenu->OnEvent(series);
    EXPECT_TRUE(logic->GetColorSeriesMode());
}
} // namespace
