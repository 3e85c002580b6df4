// The mesh review tool as a user holds it, on a converted project (uneven voxel size) with a
// stored tetrahedron tagged "cell": the page's button starts the review and opens the mesh-review
// menu, the laser finds the point where the controller's ray meets the mesh's base, a pull of the
// trigger puts a review point there, "Good" grades the mesh and the menu shows it; the controller
// display's two lines compared with Pillow's boxes for the same font and size.
#include "common/meshtoolrig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/displaytestutil.h"
#include "foundation/meshreviewpointmanager/meshreviewpointmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "menustates/meshreviewmenustate.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbtextengine/texttestutil.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/meshreviewtool/meshreviewtoollogic.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolmenuhandler.h"
#include "toolchain/components/meshreviewtool/meshreviewtoolscene.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class MeshReviewRig : public TestUtil::MeshToolRig
{
protected:
    void SetUp() override
    {
        MeshToolRig::SetUp();
        if (HasFatalFailure())
            return;
        // The tetrahedron with a corner at an eighth of each of the volume's lengths (4.8, 11.2,
        // 15.2) and legs of three quarters of each; its base lies in the plane z = 1.9.
        project = ProjectWithMesh("cell.obj", {0.6f, 1.4f, 1.9f, 4.2f, 1.4f, 1.9f, 0.6f, 9.8f, 1.9f, 0.6f, 1.4f, 13.3f},
                                  {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}, glm::vec3(0.6f, 1.4f, 1.9f),
                                  glm::vec3(4.2f, 9.8f, 13.3f), {"cell"});
        tool = Equip("MeshReviewTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<MeshReviewToolLogic>();
        scene = dynamic_cast<MeshReviewToolScene*>(tool->GetScene());
        handler = dynamic_cast<MeshReviewToolMenuHandler*>(tool->GetMenuHandler());
        ASSERT_NE(logic, nullptr);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(handler, nullptr);
    }
    void Send(const std::string& name, bool checked = false)
    {
        SB::BasicEvents::GUIAction action;
        action.name = name;
        action.checked = checked;
        handler->OnEvent(action);
    }
    // The right controller below the mesh point (x, y) of mesh space, its ray pointing up the
    // mesh's z axis. (The device reports its pointer origin a little off the stored pose: the
    // offset is measured and taken out.)
    void AimUpAt(float x, float y)
    {
        const glm::mat4 world = project->GetMeshSetPtr()->GetWorldTransform();
        const glm::vec3 origin(world * glm::vec4(x, y, 0.5f, 1.0f));
        const glm::vec3 up = glm::normalize(glm::vec3(world * glm::vec4(0, 0, 1, 0)));
        // The controller points along minus its third axis.
        const glm::vec3 back = -up;
        const glm::vec3 side = glm::normalize(glm::cross(glm::abs(back.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0), back));
        glm::mat4 rotation(1.0f);
        rotation[0] = glm::vec4(side, 0.0f);
        rotation[1] = glm::vec4(glm::cross(back, side), 0.0f);
        rotation[2] = glm::vec4(back, 0.0f);
        const SB::VRWorldTransform* vr = core->GetVRWorldTransform();
        // The device also tilts its pointer from the stored pose: the tilt is measured once and
        // turned back out of the pose.
        const auto pointer = [&] { return glm::mat4(glm::mat3(vr->ApplyToMatrix(Controller(kRight)->GetTransform()))); };
        Place(kRight, origin, rotation);
        const glm::mat4 turned = rotation * glm::inverse(pointer()) * rotation;
        Place(kRight, origin, turned);
        const glm::vec3 offset = vr->LocalToWorld(Controller(kRight)->GetPosition()) - origin;
        Place(kRight, origin - offset, turned);
        const glm::vec3 forward = -glm::vec3(vr->ApplyToMatrix(Controller(kRight)->GetTransform())[2]);
        ASSERT_NEAR(glm::dot(glm::normalize(forward), up), 1.0f, 1e-4f);
    }

    MeshReviewToolLogic* logic = nullptr;
    MeshReviewToolScene* scene = nullptr;
    MeshReviewToolMenuHandler* handler = nullptr;
};

TEST_F(MeshReviewRig, TheLaserPutsAPointOnTheMeshAndGoodGradesIt)
{
    EXPECT_FALSE(logic->IsUnavailable());
    Send("begin_mesh_review");
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    ASSERT_TRUE(set->GetMeshReviewMode());
    const std::shared_ptr<MeshRecord> record = set->GetReviewedMesh();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "cell");
    auto* menu = dynamic_cast<MeshReviewMenuState*>(core->GetMenuStateMachine()->GetCurrentState());
    ASSERT_NE(menu, nullptr) << "the mesh-review menu is open";

    Send("laser_mode", true);
    ASSERT_TRUE(logic->GetLaserMode());
    AimUpAt(1.5f, 3.0f);
    Frame();
    // The ray meets the base (z = 1.9) right above the controller.
    const glm::vec3 hit = logic->GetLaserHitPoint();
    EXPECT_NEAR(hit.x, 1.5f, 1e-3f);
    EXPECT_NEAR(hit.y, 3.0f, 1e-3f);
    EXPECT_NEAR(hit.z, 1.9f, 1e-3f);

    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    const std::vector<MeshReviewPointManager::ReviewPoint> points =
        project->GetMeshReviewPointManager()->GetPoints(record);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(glm::distance(points[0].position, glm::vec3(1.5f, 3.0f, 1.9f)), 0.0f, 1e-3f);
    EXPECT_NEAR(points[0].direction.z, 1.0f, 1e-4f) << "painted from below";

    // A ray that misses the mesh (outside the base's corner) adds nothing.
    AimUpAt(0.3f, 0.3f);
    Frame();
    EXPECT_EQ(logic->GetLaserHitPoint(), glm::vec3(0.0f));
    Press(kRight, kTrigger);
    Frame();
    Release(kRight, kTrigger);
    EXPECT_EQ(project->GetMeshReviewPointManager()->GetPoints(record).size(), 1u);

    logic->GradeGood();
    EXPECT_EQ(record->grade, 1);
    EXPECT_TRUE(menu->IsListDirty());
}

TEST_F(MeshReviewRig, TheDisplayLinesMatchPillowsBoxes)
{
    UseTextEngine();
    ASSERT_TRUE(scene->GetControllerDisplay().Init());
    TestUtil::TempDir dir;
    struct Case
    {
        int colour;
        const char* second;
    };
    for (const Case c : {Case{7, "ERASER MODE"}, Case{3, "Color: Green"}})
    {
        SCOPED_TRACE(c.second);
        ASSERT_TRUE(scene->SetReviewColor(c.colour));
        Frame();
        const std::vector<uint8_t> picture = scene->GetControllerDisplay().ReadPixels();
        // Baselines 20 and 60 from the top: rows 0 to 39 hold the first line, the rest the second.
        std::vector<uint8_t> first = picture, second = picture;
        for (int y = 0; y < ControllerDisplay::kHeight; ++y)
        {
            const int fromTop = ControllerDisplay::kHeight - 1 - y; // rows are stored bottom first
            std::vector<uint8_t>& cleared = fromTop < 40 ? second : first;
            for (int x = 0; x < ControllerDisplay::kWidth; ++x)
                for (int k = 0; k < 3; ++k)
                    cleared[(size_t(y) * ControllerDisplay::kWidth + size_t(x)) * 4 + size_t(k)] = 0;
        }
        const std::string name = "meshreview-" + std::to_string(c.colour);
        const TestUtil::InkBoxes action = TestUtil::MeasureDisplayText(
            TestUtil::PictureFolder(dir), name + "-action", first, ControllerDisplay::kWidth, ControllerDisplay::kHeight,
            "Action: Count", TextTest::FontFile(TextTest::kRegular), 11, 10, 20);
        const TestUtil::InkBoxes colour = TestUtil::MeasureDisplayText(
            TestUtil::PictureFolder(dir), name + "-colour", second, ControllerDisplay::kWidth, ControllerDisplay::kHeight,
            c.second, TextTest::FontFile(TextTest::kRegular), 11, 10, 60);
        ASSERT_GE(action.ink[0], 0) << "nothing drawn: " << action.output;
        ASSERT_GE(colour.ink[0], 0) << "nothing drawn: " << colour.output;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(action.ink[i], action.pillow[i], 2) << "side " << i << ": " << action.output;
            EXPECT_NEAR(colour.ink[i], colour.pillow[i], 2) << "side " << i << ": " << colour.output;
        }
    }
}
} // namespace
