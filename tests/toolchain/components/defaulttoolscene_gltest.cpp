// The default tool scene with GL: the shipped Vive controller model drawn in the hand, seen from
// straight above through an orthographic camera, checked against the model's own boxes (as
// resources-src/make_sources.py writes them): the body and the pad where they are, the clear
// colour around them; with the body highlight on, an outline in the highlight colour around the
// body while the body itself stays visible; and the highlight pass leaves the cull-face switch,
// the depth mask and the depth function as it found them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/tool.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// The picture: x from -0.05 to 0.05 across, z from -0.03 (top) to 0.17 (bottom), 2000 pixels per
// metre.
constexpr int kWidth = 200, kHeight = 400;
constexpr float kLeft = -0.05f, kTop = -0.03f, kPixelsPerMetre = 2000.0f;

class SceneGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ConfigManager::LoadConfig();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        tool = std::make_unique<Tool>(core.get(), "t");
        tool->SetHand(true);
        scene = tool->AddComponent<DefaultToolScene>();
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(R"(<component><handlePrimary>
            <parameter name="viveModel" type="string" value="models/Controllers/ViveController.bdae"/>
          </handlePrimary></component>)"));
        scene->Initialize(document.first_child());
        ASSERT_NE(scene->GetHighlightShader(), nullptr);
        tool->PrepareScene();
        ASSERT_NE(scene->GetDisplay(), nullptr);
        tool->SetController(std::make_shared<SB::VR::VRController>("hand", 1, true));
        camera = core->GetCamera();
        // From above (+y) looking down, -z (the controller's pointing direction) up the picture.
        const float halfWidth = 0.5f * kWidth / kPixelsPerMetre, halfHeight = 0.5f * kHeight / kPixelsPerMetre;
        const float centreZ = kTop + halfHeight;
        camera->SetMatrices(glm::lookAt(glm::vec3(0.0f, 1.0f, centreZ), glm::vec3(0.0f, 0.0f, centreZ),
                                        glm::vec3(0.0f, 0.0f, -1.0f)),
                            glm::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0.1f, 2.0f));
        ASSERT_EQ(target.Init(kWidth, kHeight, true, false, true, false), 0);
    }
    void TearDown() override
    {
        tool.reset();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    std::vector<uint8_t> Draw(const std::string& picture)
    {
        target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SB::RenderQueue queue;
        scene->Render(queue, camera);
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight);
        target.Unbind();
        glDisable(GL_DEPTH_TEST);
        EXPECT_TRUE(queue.GetQueued().empty());
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / picture, pixels, kWidth, kHeight));
        return pixels;
    }
    // The colour at the model point (x, z) of the top view.
    static glm::ivec3 At(const std::vector<uint8_t>& pixels, float x, float z)
    {
        const int column = int((x - kLeft) * kPixelsPerMetre);
        const int rowFromTop = int((z - kTop) * kPixelsPerMetre);
        const size_t at = (size_t(kHeight - 1 - rowFromTop) * kWidth + size_t(column)) * 4;
        return glm::ivec3(pixels[at], pixels[at + 1], pixels[at + 2]);
    }
    static bool IsClear(const glm::ivec3& c) { return c == glm::ivec3(255, 0, 255); }
    static bool IsHighlight(const glm::ivec3& c)
    {
        // (1.0, 0.6, 0.02) in an 8-bit linear target.
        return std::abs(c.r - 255) <= 1 && std::abs(c.g - 153) <= 1 && std::abs(c.b - 5) <= 1;
    }

    TestUtil::TempDir dir;
    std::unique_ptr<Core> core;
    std::unique_ptr<Tool> tool;
    DefaultToolScene* scene = nullptr;
    SB::Camera* camera = nullptr;
    SB::FBO target;
};
} // namespace

// The model's boxes from above: the body x -0.02 .. 0.02, z -0.02 .. 0.16; the pad x -0.016 ..
// 0.016, z -0.004 .. 0.028 on top of it; the highlight shell 3 mm outside the body. Points well
// inside a box show it, points well outside every box the clear colour.
TEST_F(SceneGL, TheControllerIsDrawnWhereItsModelIs)
{
    const std::vector<uint8_t> plain = Draw("controller.png");
    // The body behind the menu button, the pad, the body near its end.
    for (const glm::vec2 p : {glm::vec2(0.0f, 0.12f), glm::vec2(0.0f, 0.01f), glm::vec2(-0.015f, 0.15f),
                              glm::vec2(0.015f, -0.015f)})
    {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_FALSE(IsClear(At(plain, p.x, p.y)));
        EXPECT_FALSE(IsHighlight(At(plain, p.x, p.y)));
    }
    // Around the body: beside it, beyond its ends, and where the shell would be.
    for (const glm::vec2 p : {glm::vec2(0.04f, 0.12f), glm::vec2(-0.04f, 0.0f), glm::vec2(0.0f, 0.165f),
                              glm::vec2(0.0f, -0.025f), glm::vec2(0.0215f, 0.13f), glm::vec2(-0.0215f, 0.03f)})
    {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_TRUE(IsClear(At(plain, p.x, p.y)));
    }
    // The pad is a box of its own colour on the body.
    EXPECT_NE(At(plain, 0.0f, 0.01f), At(plain, 0.0f, 0.12f));

    scene->SetBodyHighlight(true);
    const std::vector<uint8_t> lit = Draw("controller_highlighted.png");
    // The outline: between the body's edge and the shell's.
    for (const glm::vec2 p : {glm::vec2(0.0215f, 0.13f), glm::vec2(-0.0215f, 0.03f), glm::vec2(0.0f, 0.1615f),
                              glm::vec2(0.0f, -0.0215f)})
    {
        SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
        EXPECT_TRUE(IsHighlight(At(lit, p.x, p.y))) << At(lit, p.x, p.y).r << " " << At(lit, p.x, p.y).g << " "
                                                    << At(lit, p.x, p.y).b;
    }
    // The body and the pad stay as they were; outside the shell the clear colour stays.
    EXPECT_EQ(At(lit, 0.0f, 0.12f), At(plain, 0.0f, 0.12f));
    EXPECT_EQ(At(lit, 0.0f, 0.01f), At(plain, 0.0f, 0.01f));
    EXPECT_TRUE(IsClear(At(lit, 0.04f, 0.12f)));
    EXPECT_TRUE(IsClear(At(lit, 0.0f, 0.168f)));
}

// The highlight pass puts back the cull-face switch, the depth mask and the depth function it
// found, whatever they were; with the highlight off it touches none of them.
TEST_F(SceneGL, TheHighlightPassLeavesTheStateItFound)
{
    const struct
    {
        bool cull;
        GLboolean mask;
        GLenum function;
    } states[] = {{true, GL_TRUE, GL_LESS}, {false, GL_FALSE, GL_LEQUAL}, {true, GL_FALSE, GL_GREATER},
                  {false, GL_TRUE, GL_EQUAL}};
    target.Bind();
    glViewport(0, 0, kWidth, kHeight);
    for (bool highlight : {true, false})
        for (const auto& s : states)
        {
            SCOPED_TRACE(testing::Message() << "highlight " << highlight << " cull " << s.cull << " mask "
                                            << int(s.mask) << " function " << s.function);
            scene->SetBodyHighlight(highlight);
            SB::RenderQueue queue;
            scene->Draw(scene->GetModel(), tool->GetController(), queue, camera);
            EXPECT_EQ(scene->IsHighlightPending(), highlight);
            queue.Clear();
            if (s.cull)
                glEnable(GL_CULL_FACE);
            else
                glDisable(GL_CULL_FACE);
            glDepthMask(s.mask);
            glDepthFunc(s.function);
            scene->DrawHighlightedSurfaces(camera);
            EXPECT_EQ(glIsEnabled(GL_CULL_FACE), s.cull ? GL_TRUE : GL_FALSE);
            GLboolean mask = GL_FALSE;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
            EXPECT_EQ(mask, s.mask);
            GLint function = 0;
            glGetIntegerv(GL_DEPTH_FUNC, &function);
            EXPECT_EQ(GLenum(function), s.function);
            EXPECT_FALSE(scene->IsHighlightPending());
        }
    target.Unbind();
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
}
