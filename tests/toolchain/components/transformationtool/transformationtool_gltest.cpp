// The transformation tool held as a user holds it (scripted headset, converted projects with an
// uneven voxel size): which project a grab takes, carrying with one hand, handing a grab over from
// one hand to the other, scaling and turning with both hands (against scipy's rotations, and on
// the attached project's surfaces), the point-pair registration of surfaces and of the attached
// project, and the wrist menu's project choice reaching both hands' menus.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/cubemesh.h"
#include "common/toolrig.h"
#include "toolchain/components/transformationtool/transformationtoolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"
#include "toolchain/components/transformationtool/transformationtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/transformationtool/transformationtool.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::ToolRig;
using TT = TransformationTool;

using TestUtil::ExpectNear;

class TransformationToolTest : public TestUtil::TransformationToolRig
{
protected:
    void SetUp() override
    {
        TransformationToolRig::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetBoolVariable("showBoundingBox", true);
    }

    static glm::vec3 Centre(VoxelProject* project) { return project->GetTransformation()->VoxelToWorld(glm::vec3(0.0f)); }

    // Where the point 0.07 in front of the unrotated controller lies, from the controller (the
    // device tilts its pointer).
    glm::vec3 PlacementOffset(bool hand)
    {
        Place(hand, glm::vec3(0.0f));
        TT* tool = hand == kRight ? rightTool : leftTool;
        return tool->PlacementPoint(Controller(hand));
    }
    // The controller (unrotated) placed so that that point lies at point.
    void PlacePlacementPoint(bool hand, const glm::vec3& point) { Place(hand, point - PlacementOffset(hand)); }
};

// Two volumes side by side; the tip in the bound box, the attached box or between them, with the
// project lock off and on: the grab state, the grabbed flags, the box colours and which volumes a
// move of the hand carries.
TEST_F(TransformationToolTest, TwoVolumesTargetChoiceTable)
{
    VoxelProject* attached = AttachSideBySide();
    ASSERT_NE(attached, nullptr);
    struct Case
    {
        const char* name;
        bool lock;
        glm::vec3 tip;
        int state;
        bool boundGrabbed, attachedGrabbed;
        bool boundMoves, attachedMoves;
    };
    const glm::vec3 inB(-0.6f, 0.0f, 1.2f), inA(0.6f, 0.0f, 1.2f), between(0.0f, 0.0f, 1.2f);
    const std::vector<Case> table = {
        {"lock off, tip in b", false, inB, 1, true, false, true, false},
        {"lock off, tip in a", false, inA, 2, false, true, false, true},
        {"lock off, tip in neither", false, between, 3, false, false, true, true},
        {"lock on, tip in b", true, inB, 3, false, false, true, true},
        {"lock on, tip in a", true, inA, 3, false, false, true, true},
        {"lock on, tip in neither", true, between, 3, false, false, true, true},
    };
    const glm::ivec4 grabbed(222, 180, 87, 255), idle(76, 157, 189, 100);
    for (const Case& c : table)
    {
        SCOPED_TRACE(c.name);
        TT::SetProjectLock(c.lock);
        PlaceTip(kRight, c.tip);
        Frame();
        const glm::vec3 b0 = Centre(bound), a0 = Centre(attached);
        Press(kRight, kTrigger);
        EXPECT_EQ(rightTool->GetGrabState(), c.state);
        EXPECT_EQ(TT::GetBoundGrabbed(), c.boundGrabbed);
        EXPECT_EQ(TT::GetAttachedGrabbed(), c.attachedGrabbed);
        const glm::vec3 delta(0.05f, -0.1f, 0.02f);
        PlaceTip(kRight, c.tip + delta);
        Frame();
        ExpectNear(Centre(bound), b0 + (c.boundMoves ? delta : glm::vec3(0.0f)), 1e-4f, "bound");
        ExpectNear(Centre(attached), a0 + (c.attachedMoves ? delta : glm::vec3(0.0f)), 1e-4f, "attached");
        EXPECT_EQ(bound->GetBoundingBoxColor(), c.boundGrabbed ? grabbed : idle);
        EXPECT_EQ(attached->GetBoundingBoxColor(), c.attachedGrabbed ? grabbed : idle);
        Release(kRight, kTrigger);
        EXPECT_EQ(rightTool->GetGrabState(), 0);
        EXPECT_FALSE(TT::GetBoundGrabbed());
        EXPECT_FALSE(TT::GetAttachedGrabbed());
        // Put them back for the next case.
        bound->GetTransformation()->SetPosition({-0.6f, 0.0f, 1.2f});
        attached->GetTransformation()->SetPosition({0.6f, 0.0f, 1.2f});
    }
    TT::SetProjectLock(false);
}

// Surfaces only: which mesh set a grab of the hand carries, and that the volumes stay.
TEST_F(TransformationToolTest, SurfacesOnlyTargetChoiceTable)
{
    struct Case
    {
        const char* name;
        bool withAttached, boundOnly, attachedOnly;
        int state;
        bool boundSetMoves, attachedSetMoves;
    };
    const std::vector<Case> table = {
        {"bound surfaces, no attached project", false, true, false, 1, true, false},
        {"attached surfaces, bound volume", true, false, true, 2, false, true},
        {"bound surfaces, attached volume", true, true, false, 1, true, false},
        {"both surfaces, nothing touched", true, true, true, 3, true, true},
    };
    VoxelProject* attached = nullptr;
    for (const Case& c : table)
    {
        SCOPED_TRACE(c.name);
        if (c.withAttached && !attached)
            attached = Attach();
        ASSERT_EQ(core->GetAttachedProject(), attached);
        if (attached)
            attached->GetMeshSetPtr()->SetTransform(glm::mat4(1.0f));
        bound->SetMoveMeshOnly(c.boundOnly);
        if (attached)
            attached->SetMoveMeshOnly(c.attachedOnly);
        bound->GetMeshSetPtr()->SetTransform(glm::mat4(1.0f));
        const glm::vec3 tip(0.0f, 0.0f, 1.2f);
        PlaceTip(kRight, tip);
        Frame();
        const glm::vec3 boundCentre = Centre(bound);
        Press(kRight, kTrigger);
        EXPECT_EQ(rightTool->GetGrabState(), c.state);
        PlaceTip(kRight, tip + glm::vec3(0.0f, 0.1f, 0.0f));
        Frame();
        Release(kRight, kTrigger);
        // A mesh set moves in voxel space: by the hand's move mapped into it.
        const glm::vec3 boundVoxels = bound->GetTransformation()->WorldToVoxel(tip + glm::vec3(0.0f, 0.1f, 0.0f))
                                      - bound->GetTransformation()->WorldToVoxel(tip);
        ExpectNear(glm::vec3(bound->GetMeshSetPtr()->GetTransform()[3]), c.boundSetMoves ? boundVoxels : glm::vec3(0.0f),
                   1e-3f, "bound mesh set");
        if (attached)
        {
            const glm::vec3 attachedVoxels =
                attached->GetTransformation()->WorldToVoxel(tip + glm::vec3(0.0f, 0.1f, 0.0f))
                - attached->GetTransformation()->WorldToVoxel(tip);
            ExpectNear(glm::vec3(attached->GetMeshSetPtr()->GetTransform()[3]),
                       c.attachedSetMoves ? attachedVoxels : glm::vec3(0.0f), 1e-3f, "attached mesh set");
        }
        ExpectNear(Centre(bound), boundCentre, 1e-6f, "the bound volume stays");
        bound->SetMoveMeshOnly(false);
    }
}

// One hand carries the volume rigidly, turning included; the pulses come every 0.05 of travel.
TEST_F(TransformationToolTest, OneHandCarriesRigidly)
{
    const glm::vec3 start(0.0f, 0.0f, 1.2f);
    Place(kRight, start);
    Frame();
    const glm::vec3 voxel(3.0f, -2.0f, 1.0f);
    const glm::vec3 before = bound->GetTransformation()->VoxelToWorld(voxel);
    Press(kRight, kTrigger);
    Pulses(kRight);
    // A quarter turn about the vertical through the controller, and a move.
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::vec3 moved = start + glm::vec3(0.2f, 0.1f, 0.0f);
    Place(kRight, moved, turn);
    Frame();
    const glm::vec3 expected = moved + glm::vec3(turn * glm::vec4(before - start, 0.0f));
    ExpectNear(bound->GetTransformation()->VoxelToWorld(voxel), expected, 1e-4f, "carried point");
    EXPECT_EQ(Pulses(kRight).size(), 1u) << "one step pulse for a move of 0.22";
    Release(kRight, kTrigger);
    EXPECT_TRUE(bound->GetIsTransformationDirty());
}

// Both hands grab the volume 0.3 apart and move apart to 0.6 while their midpoint moves: the volume
// doubles in scale about the midpoint. Then the right hand lets go: nothing jumps, and the left
// hand carries on alone.
TEST_F(TransformationToolTest, TwoHandsScaleAboutTheirMidpointAndHandOver)
{
    const float scale0 = bound->GetTransformation()->GetScale();
    Place(kLeft, {-0.15f, 0.0f, 1.2f});
    Place(kRight, {0.15f, 0.0f, 1.2f});
    Frame();
    const glm::vec3 voxel(2.0f, 3.0f, -1.0f);
    const glm::vec3 before = bound->GetTransformation()->VoxelToWorld(voxel);
    Press(kLeft, kTrigger);
    Press(kRight, kTrigger);
    EXPECT_EQ(leftTool->GetGrabState(), 1);
    EXPECT_EQ(rightTool->GetGrabState(), 1);
    Place(kLeft, {-0.2f, 0.1f, 1.3f});
    Place(kRight, {0.4f, 0.1f, 1.3f});
    Frame();
    EXPECT_NEAR(bound->GetTransformation()->GetScale(), 2.0f * scale0, 1e-4f * scale0);
    // The hands' points lie 0.07 ahead of the controllers; their midpoint moved from m0 to m1.
    const glm::vec3 offset = PlacementOffset(kRight);
    Place(kRight, {0.4f, 0.1f, 1.3f});
    const glm::vec3 m0 = glm::vec3(0.0f, 0.0f, 1.2f) + offset, m1 = glm::vec3(0.1f, 0.1f, 1.3f) + offset;
    ExpectNear(bound->GetTransformation()->VoxelToWorld(voxel), m1 + 2.0f * (before - m0), 1e-4f, "scaled point");

    Release(kRight, kTrigger);
    const glm::vec3 handedOver = bound->GetTransformation()->VoxelToWorld(voxel);
    Frame();
    ExpectNear(bound->GetTransformation()->VoxelToWorld(voxel), handedOver, 1e-4f, "no jump after the release");
    Place(kLeft, glm::vec3(-0.2f, 0.1f, 1.3f) + glm::vec3(0.0f, 0.0f, 0.1f));
    Frame();
    ExpectNear(bound->GetTransformation()->VoxelToWorld(voxel), handedOver + glm::vec3(0.0f, 0.0f, 0.1f), 1e-4f,
               "the left hand carries on");
    EXPECT_NEAR(bound->GetTransformation()->GetScale(), 2.0f * scale0, 1e-4f * scale0);
    Release(kLeft, kTrigger);
}

// Hands that start at one point keep the scale.
TEST_F(TransformationToolTest, TwoHandsAtOnePointKeepTheScale)
{
    const float scale0 = bound->GetTransformation()->GetScale();
    Place(kLeft, {0.0f, 0.0f, 1.2f});
    Place(kRight, {0.0f, 0.0f, 1.2f});
    Frame();
    Press(kLeft, kTrigger);
    Press(kRight, kTrigger);
    Place(kRight, {0.3f, 0.0f, 1.2f});
    Frame();
    const float scale = bound->GetTransformation()->GetScale();
    EXPECT_TRUE(std::isfinite(scale));
    EXPECT_NEAR(scale, scale0, 1e-6f);
    Release(kRight, kTrigger);
    Release(kLeft, kTrigger);
}

// scipy turns the hands about their midpoint (rotation vectors of a table); the volume turns by
// the same rotation, for a project scale where the hands' vector is about unit long in the
// volume's frame and for one where it is 300 long.
TEST_F(TransformationToolTest, TwoHandTurnEqualsScipyRotation)
{
    const char* script = R"PY(
import sys
from scipy.spatial.transform import Rotation
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    print(*Rotation.from_rotvec(v).as_matrix().flatten())
)PY";
    const std::vector<glm::vec3> turns = {{0.0f, 0.0f, 0.6f}, {0.0f, 0.0f, -1.2f}, {0.0f, 0.5f, 0.0f}, {0.3f, 0.4f, 0.2f}};
    TestUtil::TempDir dir;
    {
        std::ofstream out(dir / "turns.txt");
        for (const glm::vec3& t : turns)
            out << t.x << ' ' << t.y << ' ' << t.z << '\n';
    }
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {(dir / "turns.txt").string()}, &output), 0) << output;
    std::istringstream lines(output);
    std::vector<glm::mat3> rotations;
    for (size_t i = 0; i < turns.size(); ++i)
    {
        glm::mat3 r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                lines >> r[col][row];
        ASSERT_FALSE(lines.fail());
        rotations.push_back(r);
    }
    for (const float projectScale : {0.3f, 0.001f})
        for (size_t i = 0; i < turns.size(); ++i)
        {
            SCOPED_TRACE("scale " + std::to_string(projectScale) + ", turn " + std::to_string(i));
            bound->GetTransformation()->SetRotation(glm::mat4(1.0f));
            bound->GetTransformation()->SetScale(projectScale);
            bound->GetTransformation()->SetPosition({0.0f, 0.0f, 1.2f});
            // The hands' points (0.07 below the controllers) lie on x, about the midpoint c.
            const glm::vec3 c(0.0f, 0.0f, 1.2f);
            const glm::vec3 half(0.15f, 0.0f, 0.0f);
            PlacePlacementPoint(kLeft, c - half);
            PlacePlacementPoint(kRight, c + half);
            Frame();
            const glm::vec3 voxel(2.0f, -3.0f, 1.0f);
            const glm::vec3 before = bound->GetTransformation()->VoxelToWorld(voxel);
            const glm::vec3 xBefore = bound->GetTransformation()->VoxelToWorld(voxel + glm::vec3(1, 0, 0)) - before;
            Press(kLeft, kTrigger);
            Press(kRight, kTrigger);
            const glm::mat3& r = rotations[i];
            // The hands turn about c; the line between them has no roll, so the shortest arc is
            // the whole turn when the turn axis is perpendicular to it; other turns are checked
            // on the hands' line alone.
            PlacePlacementPoint(kLeft, c - r * half);
            PlacePlacementPoint(kRight, c + r * half);
            Frame();
            const glm::vec3 after = bound->GetTransformation()->VoxelToWorld(voxel);
            const glm::vec3 axisPart = glm::normalize(turns[i]);
            if (std::abs(glm::dot(axisPart, glm::vec3(1.0f, 0.0f, 0.0f))) < 1e-6f)
                ExpectNear(after, c + r * (before - c), 1e-4f, "turned point");
            // The volume's axis along the hands' line follows the line exactly.
            const glm::vec3 xAfter = bound->GetTransformation()->VoxelToWorld(voxel + glm::vec3(1, 0, 0)) - after;
            ExpectNear(glm::normalize(xAfter), glm::normalize(r * xBefore), 1e-4f, "the hands' line");
            EXPECT_NEAR(bound->GetTransformation()->GetScale(), projectScale, 1e-4f * projectScale);
            Release(kRight, kTrigger);
            Release(kLeft, kTrigger);
        }
}

// Points go 0.07 in front of the controller, first and second in turn, into the voxel space of
// the current project; the list stops at 100 entries.
TEST_F(TransformationToolTest, PointPairsArePlacedInTurnUpToTheCap)
{
    rightTool->SetPointSetMode(1);
    ITransformation* placement = bound->GetTransformation();
    for (int i = 0; i < 250; ++i)
    {
        const glm::vec3 voxel(float(i % 7) - 3.0f, float(i % 5) - 2.0f, float(i % 3));
        PlacePlacementPoint(kRight, placement->VoxelToWorld(voxel));
        // 99 complete pairs fill the list: the 199th point is not placed.
        EXPECT_EQ(rightTool->IsWaitingForSecondPoint(), i < 198 && i % 2 == 1) << i;
        Press(kRight, kTrigger);
        Release(kRight, kTrigger);
        const std::vector<PointPair>& pairs = TT::GetPointPairs();
        if (i < 198)
        {
            const PointPair& entry = pairs[size_t(i / 2)];
            ExpectNear(i % 2 == 0 ? entry.first : entry.second, voxel, 2e-3f, "point " + std::to_string(i));
        }
    }
    EXPECT_EQ(TT::GetPointPairs().size(), 100u);
    ExpectNear(TT::GetPointPairs().back().first, glm::vec3(0.0f), 0.0f, "the entry being filled");
    rightTool->ClearPointSet();
    EXPECT_EQ(TT::GetPointPairs().size(), 1u);
    EXPECT_FALSE(rightTool->IsWaitingForSecondPoint());
    rightTool->SetPointSetMode(0);
}

// Surfaces shown displaced and turned (their set transform S0) are registered to where they
// belong: first points on the surfaces as shown, second points where the same surface points
// should be. Three pairs are refused with a pulse; four move the set so that its points land on
// the second points.
TEST_F(TransformationToolTest, SurfacesLandOnTheirSecondPoints)
{
    const std::shared_ptr<MeshSet> meshSet = bound->GetMeshSetPtr();
    ASSERT_NE(meshSet, nullptr);
    const glm::mat4 shown = glm::translate(glm::mat4(1.0f), glm::vec3(1.5f, -1.0f, 0.5f))
                            * glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::normalize(glm::vec3(1, 1, 0)));
    const glm::mat4 wanted = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 2.0f, -0.5f))
                             * glm::rotate(glm::mat4(1.0f), glm::radians(70.0f), glm::vec3(0, 0, 1))
                             * glm::scale(glm::mat4(1.0f), glm::vec3(1.25f));
    meshSet->SetTransform(shown);
    const std::vector<glm::vec3> surfacePoints = {{3, 0, 0}, {0, 4, 0}, {0, 0, 2}, {-2, -3, 1}};
    ITransformation* placement = bound->GetTransformation();
    rightTool->SetPointSetMode(1);
    const auto placePair = [&](const glm::vec3& x)
    {
        PlacePlacementPoint(kRight, placement->VoxelToWorld(glm::vec3(shown * glm::vec4(x, 1.0f))));
        Click(kRight, kTrigger);
        PlacePlacementPoint(kRight, placement->VoxelToWorld(glm::vec3(wanted * glm::vec4(x, 1.0f))));
        Click(kRight, kTrigger);
    };
    for (size_t i = 0; i < 3; ++i)
        placePair(surfacePoints[i]);
    Pulses(kRight);
    EXPECT_FALSE(rightTool->ConfirmPointSet()) << "three pairs are too few";
    const std::vector<TestUtil::FakeOpenVR::Pulse> refused = Pulses(kRight);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].microseconds, 2000);
    EXPECT_EQ(meshSet->GetTransform(), shown);
    EXPECT_EQ(rightTool->GetPointSetMode(), 1);

    placePair(surfacePoints[3]);
    // A pending first point of a fifth pair is not part of the fit.
    PlacePlacementPoint(kRight, placement->VoxelToWorld(glm::vec3(40.0f, 40.0f, 40.0f)));
    Click(kRight, kTrigger);
    ASSERT_TRUE(rightTool->ConfirmPointSet());
    EXPECT_EQ(rightTool->GetPointSetMode(), 0);
    for (const glm::vec3& x : surfacePoints)
        ExpectNear(glm::vec3(meshSet->GetTransform() * glm::vec4(x, 1.0f)), glm::vec3(wanted * glm::vec4(x, 1.0f)), 5e-3f,
                   "surface point");
    const glm::vec3 other(1.0f, 1.0f, 1.0f);
    ExpectNear(glm::vec3(meshSet->GetTransform() * glm::vec4(other, 1.0f)), glm::vec3(wanted * glm::vec4(other, 1.0f)),
               5e-3f, "a point between them");
}

// The attached project is registered onto the bound one: first points in the attached volume,
// second points where they belong in the bound volume (a turn, a scale and a move in the world).
// Without spread, or once the attached project is gone, the confirm is refused with a pulse.
TEST_F(TransformationToolTest, AttachedProjectLandsOnTheBoundOne)
{
    VoxelProject* attached = Attach();
    ASSERT_NE(attached, nullptr);
    attached->GetTransformation()->SetScale(0.05f);
    attached->GetTransformation()->SetPosition({0.4f, 0.1f, 1.1f});
    const glm::mat4 move = glm::translate(glm::mat4(1.0f), glm::vec3(-0.1f, 0.05f, 0.1f))
                           * glm::rotate(glm::mat4(1.0f), glm::radians(-40.0f), glm::normalize(glm::vec3(0, 1, 1)))
                           * glm::scale(glm::mat4(1.0f), glm::vec3(1.3f));
    ITransformation* a = attached->GetTransformation();
    const std::vector<glm::vec3> points = {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {-2, -2, 1}, {1, -1, -3}};
    rightTool->SetPointSetMode(2);
    // No spread first: every first point at one place.
    for (int i = 0; i < 4; ++i)
    {
        PlacePlacementPoint(kRight, a->VoxelToWorld(points[0]));
        Click(kRight, kTrigger);
        PlacePlacementPoint(kRight, glm::vec3(move * glm::vec4(a->VoxelToWorld(points[size_t(i)]), 1.0f)));
        Click(kRight, kTrigger);
    }
    const glm::mat4 before = a->GetTransform();
    Pulses(kRight);
    EXPECT_FALSE(rightTool->ConfirmPointSet());
    EXPECT_EQ(Pulses(kRight).size(), 1u);
    EXPECT_EQ(a->GetTransform(), before);

    rightTool->ClearPointSet();
    std::vector<glm::vec3> targets;
    for (const glm::vec3& p : points)
    {
        const glm::vec3 world = a->VoxelToWorld(p);
        targets.push_back(glm::vec3(move * glm::vec4(world, 1.0f)));
        PlacePlacementPoint(kRight, world);
        Click(kRight, kTrigger);
        PlacePlacementPoint(kRight, targets.back());
        Click(kRight, kTrigger);
    }
    // The second points are in the bound project's voxel space.
    ExpectNear(TT::GetPointPairs()[0].second, bound->GetTransformation()->WorldToVoxel(targets[0]), 2e-3f, "second");
    ASSERT_TRUE(rightTool->ConfirmPointSet());
    for (size_t i = 0; i < points.size(); ++i)
        ExpectNear(a->VoxelToWorld(points[i]), targets[i], 1e-3f, "registered point " + std::to_string(i));
    EXPECT_NEAR(a->GetScale(), 0.05f * 1.3f, 1e-4f);
    EXPECT_TRUE(attached->GetIsTransformationDirty());

    // Mode 2 after the attached project has gone: refused.
    core->SetAttachedProject(nullptr);
    rightTool->SetPointSetMode(2);
    Pulses(kRight);
    EXPECT_FALSE(rightTool->ConfirmPointSet());
    EXPECT_EQ(Pulses(kRight).size(), 1u);
    rightTool->SetPointSetMode(0);
}

// The radial entries as the tool sets them, the teleport entry without teleport, the pointer's
// label and the wrist menu's selections.
TEST_F(TransformationToolTest, RadialEntriesFollowTheSettings)
{
    RadialMenuComponent* radial = right->GetRadialMenuComponent();
    ASSERT_NE(radial, nullptr);
    ConfigManager::SetBoolVariable("enableTeleport", true);
    rightTool->RefreshTeleportEntry();
    const std::vector<std::string> labels = {"Teleport", "Turn On Pointer", "Reset Surfaces", "Transform Surfaces Only",
                                             "Cancel"};
    for (int entry = 0; entry < 5; ++entry)
        EXPECT_EQ(radial->GetLabel(entry), labels[size_t(entry)]) << entry;
    ConfigManager::SetBoolVariable("enableTeleport", false);
    rightTool->RefreshTeleportEntry();
    EXPECT_EQ(radial->GetLabel(0), "");
    ConfigManager::SetBoolVariable("enableTeleport", true);
    rightTool->RefreshTeleportEntry();
    EXPECT_EQ(radial->GetLabel(0), "Teleport");

    rightTool->TogglePointer();
    EXPECT_TRUE(rightTool->GetPointerOn());
    EXPECT_EQ(radial->GetLabel(1), "Turn Off Pointer");
    Frame();
    rightTool->TogglePointer();
    EXPECT_EQ(radial->GetLabel(1), "Turn On Pointer");

    const struct
    {
        const char* value;
        const char* label;
    } wrist[] = {{"2", ""}, {"1", "Transform Surfaces Only"}, {"2", ""}, {"7", ""}, {"x", ""}, {"", ""},
                 {"0", "Transform Surfaces Only"}, {"12abc", "Transform Surfaces Only"}};
    for (const auto& c : wrist)
    {
        rightTool->ApplyWristSelection(c.value);
        EXPECT_EQ(radial->GetLabel(3), c.label) << "\"" << c.value << "\"";
    }
}

// The wrist page's project choice, sent as the page's button sends it (through the core's event
// manager on the wrist channel), reaches both hands' menus once the menus show the tools: the
// grab under way ends and radial entry 3 follows the choice on both hands.
TEST_F(TransformationToolTest, WristSelectionReachesBothHandsThroughTheMenus)
{
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->SetActiveTool(1, "transformTool");
    menus->SetActiveTool(0, "transformTool");
    ASSERT_EQ(toolchain->GetActiveTool(Controller(kRight)), right);
    ASSERT_EQ(toolchain->GetActiveTool(Controller(kLeft)), left);
    ASSERT_NE(Attach(), nullptr);
    PlaceTip(kRight, {0.0f, 0.0f, 1.2f});
    Frame();
    Press(kRight, kTrigger);
    ASSERT_NE(rightTool->GetGrabState(), 0);
    const auto choose = [&](const char* selection)
    {
        SB::BasicEvents::GUIAction choice;
        choice.name = "ToggleSelection";
        choice.argument = selection;
        core->GetEventManager()->SendEvent(choice, MenuStateMachine::kWristChannel);
    };
    choose("2");
    EXPECT_EQ(rightTool->GetGrabState(), 0) << "the grab ended";
    EXPECT_EQ(right->GetRadialMenuComponent()->GetLabel(3), "");
    EXPECT_EQ(left->GetRadialMenuComponent()->GetLabel(3), "");
    choose("1");
    EXPECT_EQ(right->GetRadialMenuComponent()->GetLabel(3), "Transform Surfaces Only");
    EXPECT_EQ(left->GetRadialMenuComponent()->GetLabel(3), "Transform Surfaces Only");
    Release(kRight, kTrigger);
}

// Both projects move surfaces only and neither has a selected surface; both hands grab the
// attached project's surface, which takes its mesh set alone (state 2). The two-hand step then
// measures the hands in the attached project's voxel frame, and so does the start data: the first
// two-hand frame keeps the set where it was, and moving the hands apart to twice their distance
// scales the set by 2 about their midpoint, in the attached frame.
TEST_F(TransformationToolTest, TwoHandsOnTheAttachedSurfacesStartInItsFrame)
{
    VoxelProject* attached = AttachSideBySide();
    ASSERT_NE(attached, nullptr);
    // A cube surface round the attached volume's centre, at least 0.1 from it on every side in
    // the scene; none on the bound one.
    const std::shared_ptr<MeshSet> set = attached->GetMeshSetPtr();
    const glm::vec3 centre = Centre(attached);
    const glm::mat4 toMesh = glm::inverse(set->GetMeshWorldTransform(nullptr));
    const float half = 0.1f * std::max({glm::length(glm::vec3(toMesh[0])), glm::length(glm::vec3(toMesh[1])),
                                        glm::length(glm::vec3(toMesh[2]))});
    set->AddMesh(TestUtil::CubeMesh("cube.obj", glm::vec3(toMesh * glm::vec4(centre, 1.0f)), half));
    bound->GetMeshSetPtr()->AddPendingName("cell.obj");
    bound->SetMoveMeshOnly(true);
    attached->SetMoveMeshOnly(true);
    ASSERT_TRUE(bound->GetMoveMeshOnly() && attached->GetMoveMeshOnly());
    PlacePlacementPoint(kLeft, centre - glm::vec3(0.03f, 0.0f, 0.0f));
    PlacePlacementPoint(kRight, centre + glm::vec3(0.03f, 0.0f, 0.0f));
    Frame();
    Press(kLeft, kTrigger);
    Press(kRight, kTrigger);
    ASSERT_EQ(leftTool->GetGrabState(), 2);
    ASSERT_EQ(rightTool->GetGrabState(), 2);
    Frame();
    const glm::mat4 still = set->GetTransform();
    for (int c = 0; c < 4; ++c)
        ExpectNear(glm::vec3(still[c]), glm::vec3(glm::mat4(1.0f)[c]), 1e-3f, "no jump, column " + std::to_string(c));
    EXPECT_EQ(bound->GetMeshSetPtr()->GetTransform(), glm::mat4(1.0f)) << "the bound set stays";

    // Apart along x to twice the distance (0.06 -> 0.12), about the same midpoint.
    const glm::vec3 leftPoint = centre - glm::vec3(0.06f, 0.0f, 0.0f), rightPoint = centre + glm::vec3(0.06f, 0.0f, 0.0f);
    PlacePlacementPoint(kLeft, leftPoint);
    PlacePlacementPoint(kRight, rightPoint);
    Frame();
    const ITransformation* frame = attached->GetTransformation();
    const glm::vec3 middle = 0.5f * (frame->WorldToVoxel(leftPoint) + frame->WorldToVoxel(rightPoint));
    const glm::mat4 scaled = set->GetTransform();
    ExpectNear(glm::vec3(scaled * glm::vec4(middle, 1.0f)), middle, 2e-2f, "the midpoint stays");
    EXPECT_NEAR(glm::length(glm::vec3(scaled[0])), 2.0f, 2e-2f);
    EXPECT_NEAR(glm::length(glm::vec3(scaled[1])), 2.0f, 2e-2f);
    Release(kRight, kTrigger);
    Release(kLeft, kTrigger);
    bound->SetMoveMeshOnly(false);
    attached->SetMoveMeshOnly(false);
}

// Surfaces only: a project without surfaces stays out; with surfaces each project toggles from
// its own state; both hands' entry follows the bound project and both let go.
TEST_F(TransformationToolTest, SurfacesOnlyToggleTable)
{
    RadialMenuComponent* rightRadial = right->GetRadialMenuComponent();
    RadialMenuComponent* leftRadial = left->GetRadialMenuComponent();
    rightTool->ToggleSurfacesOnly();
    EXPECT_FALSE(bound->GetMoveMeshOnly()) << "no surfaces";
    EXPECT_EQ(rightRadial->GetLabel(3), "Transform Surfaces Only");

    VoxelProject* attached = Attach();
    bound->GetMeshSetPtr()->AddPendingName("cell.obj");
    attached->GetMeshSetPtr()->AddPendingName("other.obj");
    attached->SetMoveMeshOnly(true);
    PlaceTip(kLeft, {0.0f, 0.0f, 1.2f});
    Press(kLeft, kTrigger);
    EXPECT_NE(leftTool->GetGrabState(), 0);
    rightTool->ToggleSurfacesOnly();
    EXPECT_TRUE(bound->GetMoveMeshOnly());
    EXPECT_FALSE(attached->GetMoveMeshOnly());
    EXPECT_EQ(rightRadial->GetLabel(3), "Transform All Objects");
    EXPECT_EQ(leftRadial->GetLabel(3), "Transform All Objects");
    EXPECT_EQ(leftTool->GetGrabState(), 0);
    rightTool->ToggleSurfacesOnly();
    EXPECT_FALSE(bound->GetMoveMeshOnly());
    EXPECT_TRUE(attached->GetMoveMeshOnly());
    EXPECT_EQ(leftRadial->GetLabel(3), "Transform Surfaces Only");
    Release(kLeft, kTrigger);
}

// With surfaces only and a selected surface, a grab moves that surface alone (its own transform);
// resetting the surfaces puts every transform back to the identity.
TEST_F(TransformationToolTest, SelectedSurfaceMovesAloneAndResets)
{
    const std::shared_ptr<MeshSet> meshSet = bound->GetMeshSetPtr();
    auto cell = std::make_shared<SurfaceMesh>("cell.obj");
    auto other = std::make_shared<SurfaceMesh>("other.obj");
    meshSet->AddMesh(cell);
    meshSet->AddMesh(other);
    cell->SetHighlighted(true);
    bound->GetMeshManager()->SetSelectedMesh(cell);
    bound->SetMoveMeshOnly(true);
    const glm::mat4 setTransform = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 0.0f));
    meshSet->SetTransform(setTransform);
    const glm::vec3 tip(0.0f, 0.0f, 1.2f);
    PlaceTip(kRight, tip);
    Frame();
    Press(kRight, kTrigger);
    EXPECT_EQ(rightTool->GetGrabState(), 1);
    const glm::vec3 delta(0.0f, 0.05f, 0.0f);
    PlaceTip(kRight, tip + delta);
    Frame();
    Release(kRight, kTrigger);
    ITransformation* placement = bound->GetTransformation();
    const glm::vec3 voxels = placement->WorldToVoxel(tip + delta) - placement->WorldToVoxel(tip);
    EXPECT_EQ(meshSet->GetTransform(), setTransform) << "the set stays";
    ExpectNear(glm::vec3(cell->GetTransform()[3]), voxels, 1e-3f, "the selected surface moved");
    EXPECT_EQ(other->GetTransform(), glm::mat4(1.0f));

    rightTool->ResetSurfaces();
    EXPECT_EQ(meshSet->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(cell->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(other->GetTransform(), glm::mat4(1.0f));

    // A set that is turned (a quarter about (1, 1, 1)) and shifted: the point of the surface under
    // the tip at the grab is under it after the move, wherever the set's turn puts the surface.
    const glm::mat4 turnedSet = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 0.0f)) *
                                glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::normalize(glm::vec3(1.0f)));
    meshSet->SetTransform(turnedSet);
    PlaceTip(kRight, tip);
    Frame();
    const glm::mat4 atGrab = meshSet->GetMeshWorldTransform(cell);
    Press(kRight, kTrigger);
    ASSERT_EQ(rightTool->GetGrabState(), 1);
    PlaceTip(kRight, tip + delta);
    Frame();
    Release(kRight, kTrigger);
    EXPECT_EQ(meshSet->GetTransform(), turnedSet) << "the turned set stays";
    const glm::vec4 held = glm::inverse(atGrab) * glm::vec4(tip, 1.0f);
    ExpectNear(glm::vec3(meshSet->GetMeshWorldTransform(cell) * held), tip + delta, 1e-3f,
               "the point under the tip followed it");
    rightTool->ResetSurfaces();
    bound->SetMoveMeshOnly(false);
    bound->GetMeshManager()->SetSelectedMesh(nullptr);
}

// The gizmo: the bright accent colour and thicker shafts while holding; nothing in point mode.
TEST_F(TransformationToolTest, GizmoShowsTheGrab)
{
    const auto colour = [](const char* name)
    {
        const glm::vec4 c = GUILoader::GetInstance()->GetColorVariable(name);
        return glm::ivec3(int(c.r * 255.0f), int(c.g * 255.0f), int(c.b * 255.0f));
    };
    PlaceTip(kRight, {0.0f, 0.0f, 1.2f});
    EXPECT_EQ(rightTool->GizmoColour(-1), colour("AccentSolid"));
    EXPECT_FLOAT_EQ(rightTool->GizmoWidth(), 0.001f);
    Press(kRight, kTrigger);
    EXPECT_EQ(rightTool->GizmoColour(-1), colour("AccentBrightSolid"));
    EXPECT_FLOAT_EQ(rightTool->GizmoWidth(), 0.002f);
    Frame();
    Release(kRight, kTrigger);
    EXPECT_FLOAT_EQ(rightTool->GizmoWidth(), 0.001f);
}

SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument = "", bool checked = false)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    action.argument = argument;
    action.checked = checked;
    return action;
}

bool Checked(SB::GUIElement& page, const char* name)
{
    auto* box = dynamic_cast<SB::CheckBox*>(page.GetElement(name));
    EXPECT_NE(box, nullptr) << name;
    return box && box->IsChecked();
}

// The two hands' pages: a point-set mode enabled on the left puts the right hand back to off at
// its next update; the teleport switch and the project lock reach the other page; a reset in
// mode 0 changes no project; the boxes a project is missing for are not on the page.
TEST_F(TransformationToolTest, MenuPagesFollowEachOther)
{
    auto* rightMenu = dynamic_cast<TransformationToolMenuHandler*>(right->GetMenuHandler());
    auto* leftMenu = dynamic_cast<TransformationToolMenuHandler*>(left->GetMenuHandler());
    ASSERT_TRUE(rightMenu && leftMenu);
    {
        std::unique_ptr<SB::GUIElement> page = rightMenu->LoadMenu();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetElement("point_checkbox_2"), nullptr) << "no attached project";
        EXPECT_EQ(page->GetElement("volume_point_set_label"), nullptr);
        EXPECT_NE(page->GetElement("point_checkbox_1"), nullptr);
        EXPECT_TRUE(Checked(*page, "point_checkbox_0"));
    }
    Attach();
    std::unique_ptr<SB::GUIElement> rightPage = rightMenu->LoadMenu();
    std::unique_ptr<SB::GUIElement> leftPage = leftMenu->LoadMenu();
    ASSERT_NE(rightPage->GetElement("point_checkbox_2"), nullptr);

    rightMenu->OnEvent(Action("enable_point_set", "1"));
    EXPECT_EQ(rightTool->GetPointSetMode(), 1);
    EXPECT_EQ(rightMenu->GetCurrentPointCheckbox(), "point_checkbox_1");
    leftMenu->Update(0.0f);
    rightMenu->Update(0.0f);
    PlacePlacementPoint(kRight, {0.0f, 0.0f, 1.2f});
    Click(kRight, kTrigger);
    ASSERT_TRUE(rightTool->IsWaitingForSecondPoint());
    // The left page enables mode 2: the points are cleared and the right hand turns back to off.
    leftMenu->OnEvent(Action("enable_point_set", "2"));
    EXPECT_EQ(leftTool->GetPointSetMode(), 2);
    EXPECT_FALSE(leftTool->IsWaitingForSecondPoint());
    EXPECT_EQ(rightTool->GetPointSetMode(), 1) << "until the right page's update";
    rightMenu->Update(0.0f);
    EXPECT_EQ(rightTool->GetPointSetMode(), 0);
    EXPECT_EQ(rightMenu->GetCurrentPointCheckbox(), "point_checkbox_0");
    EXPECT_TRUE(Checked(*rightPage, "point_checkbox_0"));
    // Text that is not a mode turns the mode off; the same mode again changes nothing.
    leftMenu->OnEvent(Action("enable_point_set", "2"));
    EXPECT_EQ(leftTool->GetPointSetMode(), 2);
    leftMenu->OnEvent(Action("enable_point_set", "two"));
    EXPECT_EQ(leftTool->GetPointSetMode(), 0);

    // Teleport off on the right page: the left page's box follows, both radial entries empty.
    ConfigManager::SetBoolVariable("enableTeleport", true);
    rightMenu->OnEvent(Action("teleport", "", false));
    EXPECT_FALSE(ConfigManager::GetBoolVariable("enableTeleport"));
    EXPECT_EQ(right->GetRadialMenuComponent()->GetLabel(0), "");
    EXPECT_EQ(left->GetRadialMenuComponent()->GetLabel(0), "");
    auto* leftTeleport = dynamic_cast<SB::CheckBox*>(leftPage->GetElement("teleport_checkbox"));
    ASSERT_NE(leftTeleport, nullptr);
    leftTeleport->SetChecked(true);
    rightMenu->Update(0.0f);
    EXPECT_TRUE(leftTeleport->IsChecked()) << "the right page's update leaves the left page";
    leftMenu->Update(0.0f);
    EXPECT_FALSE(leftTeleport->IsChecked());
    ConfigManager::SetBoolVariable("enableTeleport", true);

    // The project lock from the left page reaches the right page.
    leftMenu->OnEvent(Action("projectLock", "", true));
    EXPECT_TRUE(TransformationTool::GetProjectLock());
    EXPECT_FALSE(Checked(*rightPage, "project_checkbox"));
    rightMenu->Update(0.0f);
    EXPECT_TRUE(Checked(*rightPage, "project_checkbox"));
    TransformationTool::SetProjectLock(false);

    // Reset in mode 0 leaves the projects where they are.
    bound->GetTransformation()->SetPosition({0.3f, 0.2f, 1.0f});
    const glm::mat4 placed = bound->GetTransformation()->GetTransform();
    rightMenu->OnEvent(Action("reset_transformation"));
    EXPECT_EQ(bound->GetTransformation()->GetTransform(), placed);
    EXPECT_EQ(rightMenu->GetCurrentPointCheckbox(), "point_checkbox_0");
    // The menu's reset clears the points and the mode.
    rightMenu->OnEvent(Action("enable_point_set", "1"));
    rightMenu->ResetMenu();
    EXPECT_EQ(rightTool->GetPointSetMode(), 0);
    EXPECT_EQ(TT::GetPointPairs().size(), 1u);
}

// The marker of the next point: red for a first point, blue for a second, none without a mode.
TEST_F(TransformationToolTest, SceneMarkerShowsWhichPointIsNext)
{
    auto* scene = dynamic_cast<TransformationToolScene*>(right->GetScene());
    ASSERT_NE(scene, nullptr);
    glm::ivec3 colour(0);
    EXPECT_FALSE(scene->MarkerColour(colour));
    rightTool->SetPointSetMode(1);
    ASSERT_TRUE(scene->MarkerColour(colour));
    EXPECT_EQ(colour, glm::ivec3(255, 0, 0));
    PlacePlacementPoint(kRight, {0.0f, 0.0f, 1.2f});
    Click(kRight, kTrigger);
    ASSERT_TRUE(scene->MarkerColour(colour));
    EXPECT_EQ(colour, glm::ivec3(0, 0, 255));
    Click(kRight, kTrigger);
    ASSERT_TRUE(scene->MarkerColour(colour));
    EXPECT_EQ(colour, glm::ivec3(255, 0, 0));
    rightTool->Reset();
    EXPECT_FALSE(scene->MarkerColour(colour));
}

// A trigger grab ends when the trigger is found let go, even without a release event (the
// desktop pointer); a grip grab waits for its own release.
TEST_F(TransformationToolTest, PointerReleaseEndsATriggerGrab)
{
    PlaceTip(kRight, {0.0f, 0.0f, 1.2f});
    Press(kRight, kTrigger);
    Frame();
    EXPECT_EQ(rightTool->GetGrabState(), 1);
    Hold(kRight, kTrigger, false);
    Frame();
    EXPECT_EQ(rightTool->GetGrabState(), 0);

    ConfigManager::SetBoolVariable("demoMode", true); // no tool swap on the grip's release
    Press(kRight, kGrip);
    Frame();
    EXPECT_EQ(rightTool->GetGrabState(), 1);
    Frame();
    EXPECT_EQ(rightTool->GetGrabState(), 1) << "the grip is still held";
    Release(kRight, kGrip);
    EXPECT_EQ(rightTool->GetGrabState(), 0);
    ConfigManager::SetBoolVariable("demoMode", false);
}

// Building another instance (as the factory does for the other users' tools) leaves the shared
// grab and point state alone.
TEST_F(TransformationToolTest, AnotherInstanceKeepsTheSharedState)
{
    rightTool->SetPointSetMode(1);
    PlacePlacementPoint(kRight, {0.0f, 0.0f, 1.2f});
    Click(kRight, kTrigger);
    Click(kRight, kTrigger);
    TT::SetProjectLock(true);
    PlaceTip(kLeft, {0.0f, 0.0f, 1.2f});
    Press(kLeft, kTrigger);
    ASSERT_EQ(TT::GetPointPairs().size(), 2u);
    {
        Tool other(core, "transformTool");
        TT extra(&other);
        EXPECT_EQ(TT::GetPointPairs().size(), 2u);
        EXPECT_TRUE(TT::GetProjectLock());
        EXPECT_FALSE(rightTool->IsWaitingForSecondPoint());
    }
    EXPECT_EQ(TT::GetPointPairs().size(), 2u);
    Release(kLeft, kTrigger);
    TT::SetProjectLock(false);
    rightTool->Reset();
}
} // namespace
