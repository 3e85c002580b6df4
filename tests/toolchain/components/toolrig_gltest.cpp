// The shared tool fixture itself: both hands' controllers in the scene where the test put them,
// the pointer point in the project on an uneven voxel size, touchpad and button bits as the
// controller reads them, pulses by hand, and a project that reopens.
#include "common/toolrig.h"

#include <gtest/gtest.h>

#include "projects/itransformation.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Rig = TestUtil::ToolRig;

TEST_F(Rig, HandsArePosedAndReadAsTheUserHoldsThem)
{
    ASSERT_NE(Controller(kRight), nullptr);
    ASSERT_NE(Controller(kLeft), nullptr);
    EXPECT_TRUE(Controller(kRight)->IsRight());
    Equip("transformTool", kRight);
    Equip("transformTool", kLeft);

    PlaceTip(kRight, glm::vec3(0.1f, 0.2f, 1.3f));
    const glm::vec3 tip = Tip(kRight);
    EXPECT_NEAR(tip.x, 0.1f, 1e-5f);
    EXPECT_NEAR(tip.y, 0.2f, 1e-5f);
    EXPECT_NEAR(tip.z, 1.3f, 1e-5f);
    Place(kLeft, glm::vec3(-0.4f, 0.0f, 1.0f));
    EXPECT_NEAR(Controller(kLeft)->GetStoredPosition().x, -0.4f, 1e-6f);
    EXPECT_NEAR(Controller(kLeft)->GetStoredPosition().z, 1.0f, 1e-6f);

    Thumb(kRight, 0.25f, -0.5f);
    ASSERT_FALSE(Controller(kRight)->GetAxes().empty());
    EXPECT_FLOAT_EQ(Controller(kRight)->GetAxes()[0].x, 0.25f);
    EXPECT_FLOAT_EQ(Controller(kRight)->GetAxes()[0].y, -0.5f);

    Touch(kRight, kTouchpad);
    EXPECT_EQ(Controller(kRight)->GetButtons()[kTouchpad], 1);
    Press(kRight, kTouchpad);
    EXPECT_EQ(Controller(kRight)->GetButtons()[kTouchpad], 3);
    Release(kRight, kTouchpad);
    EXPECT_EQ(Controller(kRight)->GetButtons()[kTouchpad], 1);
    Untouch(kRight, kTouchpad);
    EXPECT_EQ(Controller(kRight)->GetButtons()[kTouchpad], 0);

    Pulses(kRight); // what the tool gave for the presses
    Pulses(kLeft);
    Controller(kLeft)->TriggerHapticPulse(0.5f, 0);
    EXPECT_TRUE(Pulses(kRight).empty());
    const std::vector<TestUtil::FakeOpenVR::Pulse> left = Pulses(kLeft);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].microseconds, 500);
}

TEST_F(Rig, TheProjectHasTheVoxelSizeAndReopens)
{
    VoxelProject* project = OpenProject();
    ASSERT_NE(project, nullptr);
    ASSERT_EQ(core->GetCurrentProject(), project);
    Equip("transformTool", kRight);
    ITransformation* placement = project->GetTransformation();
    ASSERT_NE(placement, nullptr);
    // A point of the volume, through the project's placement to the scene and back through the
    // tools' pointer in project coordinates.
    const glm::vec3 voxel(4.0f, 9.0f, 3.0f);
    PlaceTip(kRight, placement->VoxelToWorld(voxel));
    const glm::vec3 back =
        toolchain->GetActiveTool(Controller(kRight))->GetComponents().front()->GetPointerPositionInProject(
            Controller(kRight));
    EXPECT_NEAR(back.x, voxel.x, 1e-3f);
    EXPECT_NEAR(back.y, voxel.y, 1e-3f);
    EXPECT_NEAR(back.z, voxel.z, 1e-3f);

    VoxelProject* again = ReopenProject();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(core->GetCurrentProject(), again);
}
} // namespace
