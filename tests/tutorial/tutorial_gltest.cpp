// The running tutorial's step text in a core with graphics, from the shipped "Tutorial.xml": one
// white-vertex billboard one unit in front of the viewer's eyes, textured with a 900 x 300 label;
// nothing while the tutorial does not run.
#include <gtest/gtest.h>

#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbvrworldtransform.h"
#include "tutorial/tutorial.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class TutorialGL : public TestUtil::GLTest
{
};
} // namespace

TEST_F(TutorialGL, StepTextIsABillboardInFrontOfTheEyes)
{
    TestUtil::UseGeneratedResources();
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    auto core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    Tutorial& tutorial = *Tutorial::GetInstance();
    tutorial.Init(core.get());
    ASSERT_FALSE(tutorial.GetSteps().empty());
    ASSERT_FALSE(tutorial.GetSteps()[0].text.empty());

    // The viewer's head at (0, 0, 1.5) in tracking space, the world moved by (1, 2, 0): (1, 2, 1.5)
    // in the scene.
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 0.0f));
    world->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.5f));
    // The eye looks along +y in tracking space: its z axis (backwards) is -y.
    world->SetEyeMatrix(glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1.5f, 1)));
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    renderer->Clear(false);

    tutorial.Update(0.016f); // not running: nothing drawn
    EXPECT_TRUE(renderer->GetBillboards().empty());
    tutorial.Start();
    tutorial.Update(0.016f);
    ASSERT_EQ(renderer->GetBillboards().size(), 1u);
    const GeometryRenderer::TexturedEntry& label = renderer->GetBillboards()[0];
    EXPECT_EQ(label.rectangle, glm::ivec4(900, 300, 450, 150));
    ASSERT_NE(label.texture, nullptr);
    EXPECT_EQ(label.texture->m_width, 900);
    EXPECT_EQ(label.texture->m_height, 300);
    ASSERT_LT(size_t(label.vertexIndex), renderer->GetVertices().size());
    const GeometryRenderer::Vertex& vertex = renderer->GetVertices()[size_t(label.vertexIndex)];
    // Head (1, 2, 1.5) minus the eye's z axis (0, -1, 0): one unit ahead along +y.
    EXPECT_NEAR(vertex.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(vertex.position.y, 3.0f, 1e-6f);
    EXPECT_NEAR(vertex.position.z, 1.5f, 1e-6f);
    EXPECT_FLOAT_EQ(vertex.size, 0.0012f);
    EXPECT_EQ(vertex.color[0], 255);
    EXPECT_EQ(vertex.color[1], 255);
    EXPECT_EQ(vertex.color[2], 255);
    EXPECT_EQ(vertex.color[3], 255);

    // Stopped: nothing more.
    while (tutorial.IsActive())
    {
        tutorial.RaiseEvent(tutorial.GetSteps()[size_t(tutorial.GetCurrentStep())].endevent);
        tutorial.Update(100.0f);
    }
    renderer->Clear(false);
    tutorial.Update(0.016f);
    EXPECT_TRUE(renderer->GetBillboards().empty());
    tutorial.ReleaseCore(core.get());
    EXPECT_EQ(tutorial.GetCore(), nullptr);
    core.reset();
}
