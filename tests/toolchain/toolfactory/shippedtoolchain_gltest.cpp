// The tools as the application finds them: the built resource archive "data.sb" mounted with
// nothing else to read from, a core with GL, the shipped "Toolchain.xml" read by the factory
// without a complaint, and every shipped controller model loaded from the archive with a
// material on each of its parts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <pugixml.hpp>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "toolchain/toolfactory/toolfactory.h"

namespace
{
class ShippedToolchainGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(TestUtil::UseShippedArchive());
        ConfigManager::LoadConfig();
    }
};

// Every node with geometry has a material on each of its parts.
void ExpectMaterials(SB::SceneNode& node, const std::string& model)
{
    for (const SB::RenderProxy& proxy : node.m_proxies)
        EXPECT_NE(proxy.GetMaterial(), nullptr) << model << " " << node.GetName();
    for (int i = 0; i < node.GetChildCount(); ++i)
        ExpectMaterials(*node.GetChild(i), model);
}
} // namespace

TEST_F(ShippedToolchainGL, TheToolsAndTheirModelsComeFromTheArchive)
{
    auto core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    auto toolchain = std::make_shared<Toolchain>(core.get());
    ToolFactory factory(core.get());
    TestUtil::LogCapture log;
    factory.LoadTools(toolchain);
    EXPECT_EQ(factory.GetToolOrder().size(), 25u);
    const std::shared_ptr<Tool> camera = factory.GetTool("CameraTool", true);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->GetScene(), nullptr);
    ASSERT_NE(camera->GetScene()->GetDisplay(), nullptr);
    EXPECT_NE(camera->GetScene()->GetHighlightShader(), nullptr);
    EXPECT_TRUE(camera->GetScene()->GetHighlightShader()->IsUsable());

    for (const char* model : {"ViveController", "OculusTouchLeft", "OculusTouchRight", "WindowsMRLeft", "WindowsMRRight"})
    {
        SCOPED_TRACE(model);
        Tool tool(core.get(), "t");
        DefaultToolScene* scene = tool.AddComponent<DefaultToolScene>();
        const std::string xml = std::string(R"(<c><handlePrimary><parameter name="viveModel" type="string" value="models/Controllers/)") +
                                model + R"(.bdae"/></handlePrimary></c>)";
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(xml.c_str()));
        scene->Initialize(document.first_child());
        tool.PrepareScene();
        ASSERT_NE(scene->GetDisplay(), nullptr);
        EXPECT_GE(scene->GetDisplay()->GetChildCount(), 7);
        EXPECT_NE(scene->GetModel().bodyHighlightNode, nullptr);
        EXPECT_NE(scene->GetModel().trackPipNode, nullptr);
        ExpectMaterials(*scene->GetDisplay(), model);
    }
    const std::string text = log.Text();
    EXPECT_EQ(text.find("E: "), std::string::npos) << text;
    EXPECT_EQ(text.find("W: "), std::string::npos) << text;
    toolchain.reset();
    core.reset();
}
