// The shipped "Toolchain.xml" through the tool factory: every tool in all four tables, in its
// order, with the components whose classes exist today, and the remote-drawing scenes loaded
// with the shipped controller models.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));
} // namespace

TEST(ShippedToolchain, EveryToolIsBuiltFourTimesInItsOrder)
{
    ConfigManager::LoadConfig();
    TestUtil::UseAuthoredResources();
    auto toolchain = std::make_shared<Toolchain>(nullptr);
    ToolFactory factory(nullptr);
    TestUtil::LogCapture log;
    factory.LoadTools(toolchain);
    // (Without GL there is no material factory, which the model loader reports.)
    EXPECT_FALSE(log.Contains("Missing file")) << log.Text();
    EXPECT_FALSE(log.Contains("does not parse")) << log.Text();
    EXPECT_TRUE(log.Contains("I: Reading tools list: Toolchain.xml\n")) << log.Text();

    const std::vector<ToolOrderEntry> order = factory.GetToolOrder();
    ASSERT_EQ(order.size(), 25u);
    EXPECT_EQ(order.front().name, "transformTool");
    EXPECT_EQ(order[1].name, "CutplaneTool");
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1].order, order[i].order);
    int keyFrameTools = 0;
    for (const ToolOrderEntry& entry : order)
    {
        SCOPED_TRACE(entry.name);
        const std::shared_ptr<Tool> right = factory.FindRightTool(entry.name);
        ASSERT_NE(right, nullptr);
        for (const std::shared_ptr<Tool>& other :
             {factory.FindLeftTool(entry.name), factory.GetTool(entry.name, true), factory.GetTool(entry.name, false)})
        {
            ASSERT_NE(other, nullptr);
            EXPECT_NE(other, right);
            EXPECT_EQ(other->GetDisplayInfoList(), right->GetDisplayInfoList());
        }
        keyFrameTools += right->GetDisplayInfoList()[1] == "KeyFrame Tool";
        EXPECT_NE(right->GetSwipeControl(), nullptr);
        EXPECT_EQ(right->GetSwipeControl()->GetInputMode(), ToolComponent::Always);
        EXPECT_EQ(right->GetComponent<TeleportComponent>() != nullptr, entry.name == "transformTool");
        // Tools whose scene is the default one have it, configured with the five models; their
        // remote-drawing instances show the Vive model (no headset here).
        if (DefaultToolScene* scene = right->GetScene())
        {
            EXPECT_EQ(scene->GetModel().movingParts.size(), 8u);
            EXPECT_EQ(scene->GetModel().windowsModelLeft, "models/Controllers/WindowsMRLeft.bdae");
            EXPECT_EQ(scene->GetDisplay(), nullptr);
            DefaultToolScene* remote = factory.GetTool(entry.name, false)->GetScene();
            ASSERT_NE(remote, nullptr);
            ASSERT_NE(remote->GetDisplay(), nullptr);
            EXPECT_EQ(remote->GetModel().loadedPath, "models/Controllers/ViveController.bdae");
            EXPECT_NE(remote->GetModel().bodyHighlightNode, nullptr);
        }
    }
    EXPECT_EQ(keyFrameTools, 1);
    for (const char* name : {"CameraTool", "DroneDirectorTool", "NarratorTool", "RayCasterTool"})
        EXPECT_NE(factory.FindLeftTool(name)->GetScene(), nullptr) << name;
}
