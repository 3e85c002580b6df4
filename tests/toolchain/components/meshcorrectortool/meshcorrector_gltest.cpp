// The mesh corrector as a user holds it, on a converted project with an uneven voxel size: a
// stored mesh reopens with the project, is read back from the GPU and cut with the plane of the
// right controller; the accepted halves are stored and reopen with the project in its place,
// and a discarded cut shows the mesh again and stores nothing.
#include "common/meshtoolrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoollogic.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class MeshCorrectorRig : public TestUtil::MeshToolRig
{
protected:
    static std::vector<std::string> Names(VoxelProject* project)
    {
        std::vector<std::string> names;
        for (const auto& mesh : project->GetMeshSetPtr()->GetSurfaceMeshes())
            names.push_back(mesh->GetName());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool Stored(VoxelProject* project, const std::string& name)
    {
        const auto db = project->GetMeshManager()->GetDB();
        std::string bytes;
        return db->Get(db->FullKey(MeshKeys::Key(MeshKeys::kGeometry, name)).c_str(), bytes);
    }
    // A project holding one stored unit cube "cell.obj", opened again so that the cube comes
    // from the store and lives on the GPU.
    VoxelProject* ProjectWithCell()
    {
        VoxelProject* project = OpenProject();
        auto cube = std::make_shared<SurfaceMesh>("cell.obj");
        std::vector<float> words;
        for (int i = 0; i < 8; ++i)
            words.insert(words.end(), {float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 0.0f});
        cube->SetVertexData(words, 4);
        std::vector<uint16_t> idx = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                     2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
        cube->SetIndices16(idx);
        cube->SetBoundingBox(glm::vec3(0.0f), glm::vec3(1.0f));
        EXPECT_TRUE(cube->Save(*project->GetMeshManager()->GetDB(), glm::vec3(200.0f, 100.0f, 50.0f)));
        project = ReopenProject();
        Pump(project);
        return project;
    }
    // The right controller so that its XZ plane passes through a point of mesh space.
    // (The device reports its pointer origin a little off the stored pose: placed once, the
    // offset is measured and taken out.)
    void PlaneThrough(VoxelProject* project, const glm::vec3& point)
    {
        const glm::vec3 target = glm::vec3(project->GetMeshSetPtr()->GetWorldTransform() * glm::vec4(point, 1.0f));
        Place(kRight, target);
        const glm::vec3 offset = core->GetVRWorldTransform()->LocalToWorld(Controller(kRight)->GetPosition()) - target;
        Place(kRight, target - offset);
        const glm::vec3 reached = glm::vec3(glm::inverse(project->GetMeshSetPtr()->GetWorldTransform()) *
                                            glm::vec4(core->GetVRWorldTransform()->LocalToWorld(Controller(kRight)->GetPosition()), 1.0f));
        EXPECT_NEAR(glm::length(reached - point), 0.0f, 1e-3f);
    }
    // A trigger click with the mesh under the right hand's pointer.
    void TriggerOn(VoxelProject* project, const std::shared_ptr<SurfaceMesh>& mesh)
    {
        project->GetMeshManager()->SetHandMesh(mesh, true);
        Press(kRight, kTrigger);
        project->GetMeshManager()->SetHandMesh(mesh, true);
        Release(kRight, kTrigger);
    }
};

TEST_F(MeshCorrectorRig, AcceptedSplitStoresTheHalvesThatReopenWithTheProject)
{
    VoxelProject* project = ProjectWithCell();
    ASSERT_EQ(Names(project), (std::vector<std::string>{"cell.obj"}));
    const std::shared_ptr<SurfaceMesh> cell = project->GetMeshSetPtr()->GetMeshByName("cell.obj");
    ASSERT_TRUE(cell->IsUploaded());
    EXPECT_FALSE(cell->HasVertexArray()) << "stored meshes keep their geometry on the GPU only";

    const std::shared_ptr<Tool> tool = Equip("MeshCorrectorTool", kRight);
    auto* logic = tool->GetComponent<MeshCorrectorToolLogic>();
    ASSERT_NE(logic, nullptr);
    TriggerOn(project, cell);
    ASSERT_EQ(logic->GetState(), SplitMeshChosen);
    PlaneThrough(project, glm::vec3(0.5f));
    TriggerOn(project, nullptr);
    EXPECT_EQ(logic->GetState(), Busy);
    // The controller's light is on while the split is pending and off once it is done.
    Frame();
    EXPECT_TRUE(tool->GetScene()->GetIndicatorVisible());
    Pump(project);
    ASSERT_EQ(logic->GetState(), SplitPreview);
    EXPECT_FALSE(tool->GetScene()->GetIndicatorVisible());
    EXPECT_EQ(Names(project), (std::vector<std::string>{"cell.obj", "cell_n.obj", "cell_p.obj"}));
    EXPECT_FALSE(cell->IsVisible());
    EXPECT_FALSE(cell->HasVertexArray()) << "the read-back geometry is freed after the cut";
    EXPECT_FALSE(Stored(project, "cell_p.obj"));

    logic->Accept();
    Pump(project);
    EXPECT_EQ(logic->GetState(), SplitSelect);
    EXPECT_EQ(project->GetMeshManager()->GetPendingTasks(), 0);
    EXPECT_EQ(Names(project), (std::vector<std::string>{"cell_n.obj", "cell_p.obj"}));
    EXPECT_TRUE(Stored(project, "cell_p.obj"));
    EXPECT_TRUE(Stored(project, "cell_n.obj"));
    EXPECT_FALSE(Stored(project, "cell.obj"));

    project = ReopenProject();
    Pump(project);
    EXPECT_EQ(Names(project), (std::vector<std::string>{"cell_n.obj", "cell_p.obj"}));
    // The two halves together hold the cube's 12 triangles cut into 28.
    int indices = 0;
    for (const auto& mesh : project->GetMeshSetPtr()->GetSurfaceMeshes())
        indices += mesh->GetIndexCount();
    EXPECT_EQ(indices, 28 * 3);
}

TEST_F(MeshCorrectorRig, DiscardShowsTheSourceAgainAndStoresNothing)
{
    VoxelProject* project = ProjectWithCell();
    const std::shared_ptr<SurfaceMesh> cell = project->GetMeshSetPtr()->GetMeshByName("cell.obj");
    ASSERT_NE(cell, nullptr);
    const std::shared_ptr<Tool> tool = Equip("MeshCorrectorTool", kRight);
    auto* logic = tool->GetComponent<MeshCorrectorToolLogic>();
    TriggerOn(project, cell);
    PlaneThrough(project, glm::vec3(0.5f, 0.3f, 0.5f));
    TriggerOn(project, nullptr);
    Pump(project);
    ASSERT_EQ(logic->GetState(), SplitPreview);
    logic->Discard();
    Pump(project);
    EXPECT_EQ(logic->GetState(), SplitSelect);
    EXPECT_TRUE(cell->IsVisible());
    EXPECT_EQ(Names(project), (std::vector<std::string>{"cell.obj"}));
    EXPECT_FALSE(Stored(project, "cell_p.obj"));
    EXPECT_FALSE(Stored(project, "cell_n.obj"));
    project = ReopenProject();
    Pump(project);
    EXPECT_EQ(Names(project), (std::vector<std::string>{"cell.obj"}));
}
} // namespace
