// The cut plane tool held as a user holds it (scripted headset, a converted project with an
// uneven voxel size): dragging a cut, a slab, the next slot and its wrap, the reset, the radial
// entries and the slab dial's refusal while slabs are off, and every cut in the shared scene and
// the standing key frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "common/toolrig.h"
#include "configsettings/configmanager.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/voxels/octreedriver.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "projects/itransformation.h"
#include "statesync/worldstate.h"
#include "toolchain/components/cutplanetool/cutplane.h"
#include "toolchain/components/cutplanetool/cutplanetoolscene.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::ToolRig;

class CutPlaneToolTest : public ToolRig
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
        logic = tool->GetComponent<CutPlane>();
        ASSERT_NE(logic, nullptr);
        octree = project->GetOctree();
        ASSERT_NE(octree, nullptr);
    }
    void TearDown() override
    {
        tool.reset();
        ToolRig::TearDown();
    }
    static float At(const glm::vec4& plane, const glm::vec3& p) { return glm::dot(glm::vec3(plane), p) + plane.w; }

    CutPlane* logic = nullptr;
    OctreeDriver* octree = nullptr;
};

// Dragging places a plane through the controller with the controller's up axis (negated) as
// normal, carried into voxel space; the release leaves it.
TEST_F(CutPlaneToolTest, DraggingPlacesTheCutThroughTheController)
{
    const glm::vec3 at(0.02f, -0.03f, 1.2f);
    Place(kRight, at);
    Press(kRight, kTrigger);
    EXPECT_TRUE(logic->GetDragging());
    Frame();
    const int slot = octree->GetCurrentPlaneIndex();
    const glm::vec4 plane = octree->GetPlaneList()[size_t(slot)];
    ITransformation* t = project->GetTransformation();
    EXPECT_NEAR(At(plane, t->WorldToVoxel(logic->GetPosition())), 0.0f, 1e-3f);
    // A point 0.01 along the cut direction is on the positive side.
    EXPECT_GT(At(plane, t->WorldToVoxel(logic->GetPosition() + 0.01f * logic->GetDirection())), 0.0f);
    Release(kRight, kTrigger);
    EXPECT_FALSE(logic->GetDragging());
    Place(kRight, at + glm::vec3(0.1f, 0.0f, 0.0f));
    Frame();
    EXPECT_EQ(octree->GetPlaneList()[size_t(slot)], plane) << "the cut stays where it was left";
}

// Slab mode: two facing planes, the width apart; the next slot wraps from 9 to 0; the reset
// empties every slot.
TEST_F(CutPlaneToolTest, SlabNextSlotAndReset)
{
    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    Place(kRight, {0.0f, 0.0f, 1.2f});
    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    const std::vector<glm::vec4> planes = octree->GetPlaneList();
    int used = 0;
    for (const glm::vec4& p : planes)
        used += p != glm::vec4(0.0f);
    EXPECT_EQ(used, 2);
    ITransformation* t = project->GetTransformation();
    const glm::vec3 inside = t->WorldToVoxel(logic->GetPosition() + 0.025f * logic->GetDirection());
    for (const glm::vec4& p : planes)
    {
        if (p != glm::vec4(0.0f))
        {
            EXPECT_GT(At(p, inside), 0.0f) << "the middle of the slab is kept by both planes";
        }
    }

    logic->ResetCuts();
    for (const glm::vec4& p : octree->GetPlaneList())
        EXPECT_EQ(p, glm::vec4(0.0f));
    for (int i = 0; i < 12; ++i)
    {
        const int before = octree->GetCurrentPlaneIndex();
        logic->NextCutPlane();
        EXPECT_EQ(octree->GetCurrentPlaneIndex(), (before + 1) % CutPlane::kSlots);
    }
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
}

// The radial entries follow the hand's settings; the dial is not driven while slabs are off.
TEST_F(CutPlaneToolTest, RadialEntriesAndDial)
{
    RadialMenuComponent* radial = tool->GetRadialMenuComponent();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->GetLabel(0), "Next Cutplane");
    EXPECT_EQ(radial->GetLabel(1), "Show Raw Data Patch");
    EXPECT_EQ(radial->GetLabel(2), "Reset Cuts");
    EXPECT_EQ(radial->GetLabel(3), "Use Slab Clipping");
    EXPECT_EQ(radial->GetLabel(4), "Cancel");
    logic->ToggleSlabClipping();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("useSlabClippingR"));
    EXPECT_EQ(radial->GetLabel(3), "Use Plane Cuts");
    logic->TogglePatch();
    EXPECT_TRUE(ConfigManager::GetBoolVariable("showPatchR"));
    EXPECT_EQ(radial->GetLabel(1), "Hide Raw Data Patch");
    logic->TogglePatch();
    logic->ToggleSlabClipping();

    auto* scene = dynamic_cast<CutPlaneToolScene*>(tool->GetScene());
    ASSERT_NE(scene, nullptr);
    EXPECT_FALSE(scene->OnTouch(Controller(kRight), Controller(kLeft), kTouchpad)) << "slabs off: passed on";
    EXPECT_FALSE(scene->GetDial().touching);
    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    EXPECT_TRUE(scene->OnTouch(Controller(kRight), Controller(kLeft), kTouchpad));
    EXPECT_TRUE(scene->GetDial().touching);
    EXPECT_TRUE(scene->OnUntouch(Controller(kRight), Controller(kLeft), kTouchpad));
    EXPECT_FALSE(scene->GetDial().touching);
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
}
} // namespace

// The current cut's outline in the project's front renderer: dashes of vertices 0.003 wide in
// the slot's colour, all on the plane and on the box's faces, starting at the four corners of
// the rectangle a cut through the middle parallel to a face makes; nothing while a key-frame
// capture runs.
TEST_F(CutPlaneToolTest, TheOutlineIsDrawnInTheCutsColourButNotDuringACapture)
{
    GeometryRenderer* front = project->GetGrFront();
    ASSERT_NE(front, nullptr);
    const ITransformation::BoundingBox box = project->GetTransformation()->GetBoundingBox();
    ASSERT_LT(glm::length(box.min + box.max), 1e-4f) << "the box is centred";
    octree->SetCurrentPlaneIndex(0);
    octree->SetCutPlane(glm::vec4(1.0f, 0.0f, 0.0f, 0.0f), false);
    const glm::vec4 colour = project->GetCutPlaneManager()->GetColor(0);

    front->Clear(false);
    Frame();
    const std::vector<GeometryRenderer::Vertex>& vertices = front->GetVertices();
    ASSERT_GE(vertices.size(), 8u);
    EXPECT_EQ(vertices.size() % 2, 0u) << "two vertices per dash";
    int corners = 0;
    for (const GeometryRenderer::Vertex& v : vertices)
    {
        EXPECT_FLOAT_EQ(v.size, 0.003f);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(int(v.color[c]), int(colour[c])) << c;
        EXPECT_NEAR(v.position.x, 0.0f, 1e-4f) << "on the plane";
        const bool onFace = std::abs(std::abs(v.position.y) - box.max.y) < 1e-3f ||
                            std::abs(std::abs(v.position.z) - box.max.z) < 1e-3f;
        EXPECT_TRUE(onFace) << v.position.y << " " << v.position.z;
        corners += std::abs(std::abs(v.position.y) - box.max.y) < 1e-3f &&
                   std::abs(std::abs(v.position.z) - box.max.z) < 1e-3f;
    }
    EXPECT_GE(corners, 4) << "each edge starts at its corner";

    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    keyFrames->SetIsCapturing(true);
    front->Clear(false);
    Frame();
    EXPECT_TRUE(front->GetVertices().empty()) << "no outline in the video";
    keyFrames->SetIsCapturing(false);
}

namespace
{
std::vector<glm::vec4> Listed(const std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes>& planes)
{
    return std::vector<glm::vec4>(planes.begin(), planes.end());
}
} // namespace

// Every cut reaches the other users and the key frame that stands at the current time: a dragged
// plane, a dragged slab and the reset each leave the project's ten planes in the scene's shared
// state (the core's client, outside a session, writes them there) and in the world-state key frame
// standing at the clock's time, which is recorded again. Where no key frame stands none is made.
TEST_F(CutPlaneToolTest, EveryCutReachesTheSharedSceneAndTheStandingKeyFrame)
{
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    const auto track = std::dynamic_pointer_cast<WorldStateTrack>(keyFrames->GetKeyFrameTrack(1));
    ASSERT_NE(track, nullptr);
    keyFrames->SetTime(0, false);
    track->AddKeyFrame(0, 1000, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(0, 1000));
    const auto shared = [&] {
        std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes> planes{};
        EXPECT_TRUE(core->GetWorldState()->GetCutplanes(planes));
        return Listed(planes);
    };
    const auto keyFramed = [&] {
        std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes> planes{};
        EXPECT_TRUE(track->GetStateAt(500).GetCutplanes(planes));
        return Listed(planes);
    };
    const auto drag = [&](const glm::vec3& at) {
        Place(kRight, at);
        Press(kRight, kTrigger);
        Frame();
        Release(kRight, kTrigger);
    };

    drag({0.02f, -0.03f, 1.2f});
    const std::vector<glm::vec4> one = octree->GetPlaneList();
    ASSERT_EQ(one.size(), size_t(StateSync::WorldState::kSharedCutplanes));
    ASSERT_NE(one[size_t(octree->GetCurrentPlaneIndex())], glm::vec4(0.0f));
    EXPECT_EQ(shared(), one) << "the plane";
    EXPECT_EQ(keyFramed(), one) << "the plane";

    ConfigManager::SetBoolVariable("useSlabClippingR", true);
    drag({-0.01f, 0.02f, 1.25f});
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
    const std::vector<glm::vec4> slab = octree->GetPlaneList();
    ASSERT_NE(slab, one);
    EXPECT_EQ(shared(), slab) << "the slab";
    EXPECT_EQ(keyFramed(), slab) << "the slab";

    logic->ResetCuts();
    const std::vector<glm::vec4> none(size_t(StateSync::WorldState::kSharedCutplanes), glm::vec4(0.0f));
    EXPECT_EQ(shared(), none) << "the reset";
    EXPECT_EQ(keyFramed(), none) << "the reset";

    // Past the key frame's end nothing stands: the cut is shared, no key frame is added.
    keyFrames->SetTime(4000, false);
    ASSERT_EQ(keyFrames->GetKeyFrameTime(1), glm::ivec2(-1, -1));
    drag({0.0f, 0.0f, 1.2f});
    EXPECT_EQ(shared(), octree->GetPlaneList());
    EXPECT_EQ(track->GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}}));
    EXPECT_EQ(keyFramed(), none) << "the standing key frame keeps the reset";
}
