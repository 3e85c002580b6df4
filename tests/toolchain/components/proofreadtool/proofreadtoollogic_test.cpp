// The proofread tool on a five-vertex trace: hovering within 0.01 scene units of a ready node's
// surface (and not beyond), a click under 1 s marks and saves, a 1 s hold marks nothing, the
// touchpad's short press teleports while a 0.8 s hold undoes exactly one visit with a pulse of
// 2.0 and no teleport, releases without a project, and the dial's start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "projectfileio/dbaccessor.h"
#include "projects/usercoordinateframetransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/recordingcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/proofreadtool/proofreadtoollogic.h"
#include "toolchain/components/proofreadtool/proofreadtoolscene.h"
#include "toolchain/tool.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

using PulseCounter = TestUtil::RecordingController;

// A voxel project placed by a transformation of its own (no file, no renderers).
class PlacedProject : public VoxelProject
{
public:
    explicit PlacedProject(Core* core) : VoxelProject(core, false) { m_transformation = &placement; }
    ~PlacedProject() override { m_transformation = nullptr; }
    UserCoordinateFrameTransformation placement;
};

template <typename T>
void Append(std::string& bytes, T value)
{
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(raw, sizeof(T));
}

class ProofreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        core->GetVRWorldTransform()->SetRotation(0.0f);
        core->GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        project = new PlacedProject(core.get());
        core->SetProject(project);
        project->SetProjectName("proofread test");
        // 0 - 1 - 2 - 3 with a branch 2 - 4, one unit apart along x, radius 0.25.
        ASSERT_TRUE(db.Open(dir.Str(), true, false));
        for (int64_t id = 0; id <= 4; ++id)
        {
            std::string bytes;
            Append(bytes, id);
            Append(bytes, double(id));
            Append(bytes, 0.0);
            Append(bytes, 0.0);
            Append(bytes, 0.25f);
            Append(bytes, uint8_t(0));
            Append(bytes, int32_t(3));
            db.Put(db.FullKey("swcVertices::" + std::to_string(id)).c_str(), bytes);
        }
        for (auto [p, c] : {std::pair<int64_t, int64_t>{0, 1}, {1, 2}, {2, 3}, {2, 4}})
        {
            std::string bytes;
            Append(bytes, p);
            Append(bytes, c);
            db.Put(db.FullKey("edge::" + std::to_string(p) + "-" + std::to_string(c)).c_str(), bytes);
        }
        Swc().InjectDB(db);
        // Node 3 enters the proofreading nodes by a visit; undoing it makes it ready.
        Swc().SetVisited(3);
        ASSERT_TRUE(Swc().UndoLastVisit(project));
        ASSERT_TRUE(Swc().IsReady(3));
        tool = std::make_unique<Tool>(core.get(), "ProofreadTool");
        logic = tool->AddComponent<ProofreadToolLogic>();
        controller = std::make_shared<PulseCounter>();
        tool->SetController(controller);
    }
    void TearDown() override { tool.reset(); }
    SWCManager& Swc() { return *project->GetSWCManager(); }
    // The pointer (0.05 ahead of an unrotated controller) at a point of the project.
    void PointAt(const glm::vec3& p)
    {
        controller->SetTransform(glm::mat4(1.0f));
        controller->SetPosition(project->placement.VoxelToWorld(p) + glm::vec3(0.0f, 0.0f, 0.05f));
    }
    // The pointer at distance d (scene units) outside node 3's surface, along +y.
    void PointNearNodeThree(float d)
    {
        const float scale = project->placement.GetScale();
        PointAt(glm::vec3(3.0f, 0.25f + d / scale, 0.0f));
    }
    void Hold(unsigned button, float seconds)
    {
        logic->OnButtonPress(controller, nullptr, button);
        for (float t = 0.0f; t + 0.05f <= seconds + 1e-4f; t += 0.05f)
            logic->Update(0.05f);
    }

    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    std::unique_ptr<Core> core;
    PlacedProject* project = nullptr;
    std::unique_ptr<Tool> tool;
    ProofreadToolLogic* logic = nullptr;
    std::shared_ptr<PulseCounter> controller;
};

TEST_F(ProofreadTest, HoverWithinOneHundredthOfTheSurface)
{
    const std::pair<float, int64_t> cases[] = {{0.0f, 3}, {0.009f, 3}, {0.011f, -1}, {0.05f, -1}};
    for (const auto& [distance, expected] : cases)
    {
        SCOPED_TRACE(distance);
        PointNearNodeThree(distance);
        logic->Update(0.016f);
        EXPECT_EQ(logic->GetHoveredNode(), expected);
    }
}

TEST_F(ProofreadTest, AClickMarksTheNodeAndAHoldDoesNot)
{
    PointNearNodeThree(0.0f);
    Hold(4, 1.0f);
    EXPECT_EQ(logic->GetHoveredNode(), 3);
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_EQ(logic->GetLastVisitedNode(), -1);
    EXPECT_TRUE(Swc().IsReady(3));

    Hold(4, 0.2f);
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_EQ(logic->GetLastVisitedNode(), 3);
    EXPECT_FALSE(Swc().IsReady(3));
    // Saved at the visit, as a JSON file Python reads.
    const auto path = SB::FileSystem::GetAbsolutePath(SWCManager::ProofreadFileName("proofread test"),
                                                      SB::Location::LocalAppData);
    std::string output;
    ASSERT_EQ(TestUtil::RunPython("import json,sys; print(json.load(open(sys.argv[1])))", {path.string()}, &output), 0);
    EXPECT_NE(output.find("'id': 3"), std::string::npos) << output;
    // A visited node is not ready: no longer hovered.
    logic->Update(0.016f);
    EXPECT_EQ(logic->GetHoveredNode(), -1);
}

TEST_F(ProofreadTest, TouchpadHoldUndoesAndAShortPressDoesNot)
{
    PointNearNodeThree(0.0f);
    Hold(4, 0.1f);
    logic->OnButtonRelease(controller, nullptr, 4);
    ASSERT_FALSE(Swc().IsReady(3));
    const int visited = Swc().GetVisitedCount();

    // Released after 0.8 s: one undo (pulse 2.0), no teleport.
    Hold(3, 0.8f);
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 3));
    EXPECT_TRUE(Swc().IsReady(3));
    EXPECT_EQ(Swc().GetVisitedCount(), visited - 1);
    EXPECT_EQ(controller->pulses, (std::vector<float>{2.0f}));

    // Released after 0.5 s: nothing undone (nothing left either way) and no pulse.
    controller->pulses.clear();
    Hold(3, 0.5f);
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 3));
    EXPECT_TRUE(controller->pulses.empty());
    EXPECT_EQ(Swc().GetVisitedCount(), visited - 1);
}

TEST_F(ProofreadTest, OtherButtonsAndNoProjectAreNotUsed)
{
    EXPECT_FALSE(logic->OnButtonPress(controller, nullptr, 2));
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 2));
    core->SetProject(nullptr);
    project = nullptr;
    logic->OnButtonPress(controller, nullptr, 4);
    logic->Update(0.5f);
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_EQ(logic->GetHoveredNode(), -1);
}

TEST(ProofreadScene, DialStartsOnItsFineFaceAtStepSix)
{
    Tool tool(nullptr, "ProofreadTool");
    auto* scene = tool.AddComponent<ProofreadToolScene>();
    const TouchpadDial& dial = scene->GetDial();
    EXPECT_EQ(dial.steps[0], 4);
    EXPECT_EQ(dial.steps[1], 50);
    EXPECT_TRUE(dial.inertia[0]);
    EXPECT_FALSE(dial.inertia[1]);
    // pi/4 is 6.25 detents of 2 pi / 50: detent 6.
    EXPECT_NEAR(dial.angle[1] / (2.0f * 3.14159265f / 50.0f), 6.25f, 1e-4f);
    EXPECT_EQ(dial.index[1], 6);
    // Without a project the dial still turns: a touch engages after 0.3 s.
    auto controller = std::make_shared<SB::VR::VRController>("right", 1, true);
    tool.SetController(controller);
    scene->OnTouch(controller, nullptr, 3);
    scene->Update(0.2f);
    EXPECT_FALSE(scene->IsEngaged());
    scene->Update(0.2f);
    EXPECT_TRUE(scene->IsEngaged());
}
} // namespace
