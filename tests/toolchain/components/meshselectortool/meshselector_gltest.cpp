// The mesh selector as a user holds it, on a converted project (16 x 16 x 8 voxels, uneven voxel
// size): a stored tetrahedron reopens with the project, the trigger selects it, and "Create Mask"
// fills the region mask with the voxels inside it, the mask box being the mesh's box.
#include "common/meshtoolrig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "projects/itransformation.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/raster.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/meshselectortool/meshselectortoollogic.h"
#include "toolchain/components/radialmenucomponent.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The tetrahedron "cell.obj". Mesh coordinates are lengths from the volume's corner (the volume is
// 4.8 x 11.2 x 15.2 long): one corner at an eighth of each length, the other three at its legs of
// three quarters of each length.
class MeshSelectorRig : public TestUtil::MeshToolRig
{
protected:
    VoxelProject* ProjectWithTetrahedron()
    {
        return ProjectWithMesh("cell.obj", {0.6f, 1.4f, 1.9f, 4.2f, 1.4f, 1.9f, 0.6f, 9.8f, 1.9f, 0.6f, 1.4f, 13.3f},
                               {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}, glm::vec3(0.6f, 1.4f, 1.9f),
                               glm::vec3(4.2f, 9.8f, 13.3f));
    }
};

TEST_F(MeshSelectorRig, CreateMaskFillsTheVoxelsInsideTheSelectedMesh)
{
    VoxelProject* project = ProjectWithTetrahedron();
    const std::shared_ptr<SurfaceMesh> cell = project->GetMeshSetPtr()->GetMeshByName("cell.obj");
    ASSERT_NE(cell, nullptr);
    const std::shared_ptr<Tool> tool = Equip("MeshSelectorTool", kRight);
    ASSERT_NE(tool, nullptr);
    auto* logic = tool->GetComponent<MeshSelectorToolLogic>();
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(tool->GetRadialMenuComponent()->GetLabel(RadialMenuComponent::Down), "Create Mask");
    EXPECT_FALSE(logic->IsUnavailable()) << "the project shows a mesh";

    ROIManager* roi = project->GetROIManager();
    logic->CreateMask();
    EXPECT_FALSE(roi->GetHasRunningTasks()) << "nothing selected, nothing to do";

    project->GetMeshManager()->SetHandMesh(cell, true);
    Press(kRight, kTrigger);
    project->GetMeshManager()->SetHandMesh(cell, true);
    Release(kRight, kTrigger);
    ASSERT_EQ(project->GetMeshManager()->GetSelectedMesh(), cell);

    logic->CreateMask();
    // The controller's light is on while the mask is being made and off once it is done.
    ASSERT_TRUE(roi->GetHasRunningTasks());
    Frame();
    EXPECT_TRUE(tool->GetScene()->GetIndicatorVisible());
    for (int i = 0; i < 20000 && roi->GetHasRunningTasks(); ++i)
    {
        roi->Update(nullptr, project);
        std::this_thread::yield();
    }
    ASSERT_FALSE(roi->GetHasRunningTasks());
    Frame();
    EXPECT_FALSE(tool->GetScene()->GetIndicatorVisible());

    // The mask box is the mesh's box in the centred space of the project (half of the volume's
    // lengths taken off).
    const glm::vec3 lo(-1.8f, -4.2f, -5.7f), hi(1.8f, 4.2f, 5.7f);
    for (int axis = 0; axis < 3; ++axis)
    {
        EXPECT_NEAR(roi->GetMin()[axis], lo[axis], 1e-4f) << axis;
        EXPECT_NEAR(roi->GetMax()[axis], hi[axis], 1e-4f) << axis;
    }
    // The mask spans that box with the volume's voxel counts: voxel (x, y, z) stands for the mesh
    // point (0.6 + 3.6 x / 16, 1.4 + 8.4 y / 16, 1.9 + 11.4 z / 8), inside the tetrahedron when
    // x / 16 + y / 16 + z / 8 < 1 and x, y, z > 0 (points on its faces may fall either way).
    const std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
    ASSERT_NE(dvr, nullptr);
    const glm::ivec3 size = dvr->GetVolumeSize();
    ASSERT_EQ(size, glm::ivec3(16, 16, 8));
    const Raster& mask = *dvr->GetMaskRaster();
    const auto id = uint16_t(roi->GetMaskID());
    int set = 0, wrongInside = 0, wrongOutside = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const uint16_t value = reinterpret_cast<const uint16_t*>(mask.GetScanLinePtr(y, z))[x];
                const int twice16 = 2 * x + 2 * y + 4 * z; // 32 x (x / 16 + y / 16 + z / 8)
                set += value == id;
                wrongInside += twice16 < 32 && x > 0 && y > 0 && z > 0 && value != id;
                wrongOutside += twice16 > 32 && value != 0;
            }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
    EXPECT_GT(set, 100) << "a sixth of the 2048 voxels, about";
}
} // namespace
