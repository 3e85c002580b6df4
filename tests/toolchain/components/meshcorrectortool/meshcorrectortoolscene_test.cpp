// The mesh corrector's dial: the marker sizes of its fine face (0.0008 to 0.04, starting at
// 0.0208), the faces it starts with, and the 0.3 s rest before a touch engages it.
#include <gtest/gtest.h>

#include <memory>

#include "common/engineenvironment.h"
#include "core.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/meshcorrectortool/meshcorrectortoolscene.h"
#include "toolchain/tool.h"

namespace
{
// Checks the dial scene as a bare component on a tool, without rendering. The first test reads the
// step-to-radius mapping and the starting faces; the second feeds touches and elapsed time by
// hand, since engagement depends on the time passed to Update.
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

TEST(MeshCorrectorScene, MarkerSizesOfTheFineFace)
{
    // Each step adds 0.0008, beginning at one unit: step 25 gives 26 * 0.0008 = 0.0208 and step 49
    // gives 50 * 0.0008 = 0.04.
    const std::pair<int, float> cases[] = {{0, 0.0008f}, {25, 0.0208f}, {49, 0.04f}};
    for (const auto& [step, radius] : cases)
        EXPECT_NEAR(MeshCorrectorToolScene::MarkerRadiusOfStep(step), radius, 1e-7f) << step;
    // No core is needed to read the starting values.
    Tool tool(nullptr, "MeshCorrectorTool");
    auto* scene = tool.AddComponent<MeshCorrectorToolScene>();
    EXPECT_NEAR(scene->GetMarkerRadius(), 0.0208f, 1e-7f);
    const TouchpadDial& dial = scene->GetDial();
    EXPECT_EQ(dial.GetFaceCount(), 2);
    EXPECT_EQ(dial.steps[0], 4);
    EXPECT_EQ(dial.steps[1], 50);
    EXPECT_TRUE(dial.inertia[0]);
    EXPECT_FALSE(dial.inertia[1]);
    // Step 25 of the 50-step face is the 0.0208 start radius above.
    EXPECT_EQ(dial.index[1], 25);
    EXPECT_EQ(dial.targetFace, 1);
}

TEST(MeshCorrectorScene, ATouchEngagesTheDialAfterResting)
{
    Core core(glm::ivec2(96, 96), true);
    auto* project = new VoxelProject(&core, false);
    core.SetProject(project);
    Tool tool(&core, "MeshCorrectorTool");
    auto* scene = tool.AddComponent<MeshCorrectorToolScene>();
    auto controller = std::make_shared<SB::VR::VRController>("right", 1, true);
    tool.SetController(controller);
    EXPECT_FALSE(scene->OnTouch(controller, nullptr, 3));
    scene->Update(0.2f);
    EXPECT_FALSE(scene->IsEngaged());
    EXPECT_FALSE(scene->GetDial().touching);
    // 0.2 + 0.15 = 0.35 s, past the 0.3 s rest.
    scene->Update(0.15f);
    EXPECT_TRUE(scene->IsEngaged());
    EXPECT_TRUE(scene->GetDial().touching);
    EXPECT_FALSE(scene->OnUntouch(controller, nullptr, 3));
    EXPECT_FALSE(scene->IsEngaged());
    EXPECT_FALSE(scene->GetDial().touching);
    // Another button's touch is not the dial's.
    scene->OnTouch(controller, nullptr, 4);
    // A full second would be long enough, so only the button number keeps the dial idle.
    scene->Update(1.0f);
    EXPECT_FALSE(scene->IsEngaged());
}
} // namespace
