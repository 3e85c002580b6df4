// The coordinate tool in the right hand of the tool fixture: World / m and Object / the
// project's unit switched by touchpad releases, the coordinates in both frames, their "%.2f"
// lines, the crosshair moved by a trigger release, and nothing without a project.
#include "toolchain/components/coordinatetool/coordinatereaderscene.h"

#include <gtest/gtest.h>

#include "common/toolrig.h"
#include "crosshair/crosshair.h"
#include "projects/itransformation.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Drives the coordinate tool through simulated hand input and reads the outcome from its scene.
// SetUp opens a project, equips the tool and keeps a pointer to its scene. The tests then place
// the right tip, mostly at a voxel position turned into world space, click a button or run a
// frame, and compare what the scene or the crosshair holds with the position they started from.
class Coordinates : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        // A failed ASSERT inside a called function leaves just that function, so SetUp has to ask
        // for the failure itself; without the return it would go on to equip a tool with no
        // project behind it.
        if (HasFatalFailure())
            return;
        OpenAndEquip("CoordinateTool");
        if (HasFatalFailure())
            return;
        scene = dynamic_cast<CoordinateReaderScene*>(tool->GetScene());
        ASSERT_NE(scene, nullptr);
    }
    CoordinateReaderScene* scene = nullptr;
};

TEST_F(Coordinates, TheTouchpadSwitchesBetweenWorldAndObject)
{
    const glm::vec3 voxel(3.0f, -2.0f, 1.5f);
    const glm::vec3 world = project->GetTransformation()->VoxelToWorld(voxel);
    PlaceTip(kRight, world);
    Frame();
    EXPECT_EQ(scene->GetFrameName(), "World");
    EXPECT_EQ(scene->GetUnitLabel(), "m");
    EXPECT_NEAR(scene->GetCoordinates().x, world.x, 1e-5f);
    EXPECT_NEAR(scene->GetCoordinates().z, world.z, 1e-5f);
    EXPECT_EQ(scene->GetFrameLine(), "CoordSys: <c#a0a010ff>World / m</c>");

    Click(kRight, kTouchpad);
    Frame();
    EXPECT_EQ(scene->GetFrameName(), "Object");
    EXPECT_EQ(scene->GetUnitLabel(), project->GetProjectUnit());
    // The tolerance is wider than the 1e-5 used for World because these values have gone from
    // voxel to world and back in floats.
    EXPECT_NEAR(scene->GetCoordinates().x, voxel.x, 1e-3f);
    EXPECT_NEAR(scene->GetCoordinates().y, voxel.y, 1e-3f);
    EXPECT_NEAR(scene->GetCoordinates().z, voxel.z, 1e-3f);
    EXPECT_EQ(scene->GetCoordinateLines(),
              "<c#a0a010ff>3.00</c><n><c#a0a010ff>-2.00</c><n><c#a0a010ff>1.50</c>");

    Click(kRight, kTouchpad);
    Frame();
    EXPECT_EQ(scene->GetFrameName(), "World");
    EXPECT_EQ(scene->GetUnitLabel(), "m");
}

TEST_F(Coordinates, TwoDecimalsEachOnItsOwnLine)
{
    // Rounded as printf rounds, with the sign kept.
    Click(kRight, kTouchpad);
    const glm::vec3 voxel(0.125f, -7.994f, 12.3456f);
    PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
    Frame();
    const std::string lines = scene->GetCoordinateLines();
    EXPECT_NE(lines.find(">0.12<"), std::string::npos) << lines;
    EXPECT_NE(lines.find(">-7.99<"), std::string::npos) << lines;
    EXPECT_NE(lines.find(">12.35<"), std::string::npos) << lines;
    // The letter n occurs in the line-break tag but not in the colour tags or the numbers, so
    // counting it counts the breaks between three values.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 'n'), 2) << "two line breaks: " << lines;
}

TEST_F(Coordinates, ATriggerReleaseMovesTheCrosshairToTheTip)
{
    const glm::vec3 voxel(-4.0f, 5.0f, 2.0f);
    PlaceTip(kRight, project->GetTransformation()->VoxelToWorld(voxel));
    ASSERT_NE(project->GetCrosshair(), nullptr);
    Click(kRight, kTrigger);
    const glm::vec3 moved = project->GetCrosshair()->GetPosition();
    EXPECT_NEAR(moved.x, voxel.x, 1e-3f);
    EXPECT_NEAR(moved.y, voxel.y, 1e-3f);
    EXPECT_NEAR(moved.z, voxel.z, 1e-3f);
}

TEST_F(Coordinates, WithoutAProjectNothingMoves)
{
    PlaceTip(kRight, glm::vec3(0.3f, 0.2f, 1.0f));
    Frame();
    const glm::vec3 before = scene->GetCoordinates();
    core->CloseProjects();
    // The tip moves after the project is closed, so a display that still followed it would differ
    // from the earlier values.
    PlaceTip(kRight, glm::vec3(-0.3f, 0.5f, 1.2f));
    Frame();
    EXPECT_EQ(scene->GetCoordinates(), before) << "the display keeps its last values";
    Click(kRight, kTrigger); // no crosshair to move, no crash
    // Switching the frame needs no project: one click from the starting World gives Object.
    Click(kRight, kTouchpad);
    EXPECT_EQ(scene->GetFrameName(), "Object");
}
} // namespace
