// The button labels with GL and the shipped "ControllerConstants.xml": which labels a hand gets
// (settings, demo and exhibit mode, key-frame capture, label states, the touch-pad labels of
// the radial menu while its view is shown), where each billboard and leader line sits (the
// controller's position plus its orientation times the file's offset, through the VR world
// transform), and a picture from above in which the labels show beside the controller model.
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
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/sbguielement.h"
#include "screensaver/screensaver.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/controllerlabels.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// The picture from above: x from -0.15 to 0.15 across, z from -0.1 (top) to 0.25 (bottom),
// 1000 pixels per metre.
constexpr int kWidth = 300, kHeight = 350;
constexpr float kLeft = -0.15f, kTop = -0.1f, kPixelsPerMetre = 1000.0f;

// The shipped Vive offsets (x right, y up, z back on the controller).
const glm::vec3 kViveMenu(0.0f, 0.04f, 0.06f), kViveGrip(0.06f, -0.02f, 0.16f), kViveTrigger(0.0f, -0.1f, 0.08f),
    kViveDial(0.0f, 0.06f, 0.1f);

class LabelsGL : public TestUtil::GLTest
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
        ASSERT_NE(core->GetLabelTextureFactory(), nullptr);
        tool = std::make_unique<Tool>(core.get(), "transformTool");
        tool->SetHand(true);
        scene = tool->AddComponent<DefaultToolScene>();
        menu = tool->AddComponent<RadialMenuComponent>();
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(R"(<component><handlePrimary>
            <parameter name="viveModel" type="string" value="models/Controllers/ViveController.bdae"/>
          </handlePrimary></component>)"));
        scene->Initialize(document.first_child());
        tool->PrepareScene();
        controller = std::make_shared<SB::VR::VRController>("hand", 1, true);
        tool->SetController(controller);
        labels.LoadConstants();
        renderer = core->GetGeometryRenderer();
        renderer->Clear(false);
    }
    void TearDown() override
    {
        TearDownSettings();
        tool.reset();
        core.reset();
        TestUtil::GLTest::TearDown();
    }
    static void TearDownSettings()
    {
        ConfigManager::SetBoolVariable("demoMode", false);
        ConfigManager::SetBoolVariable("enableTeleport", true);
        ConfigManager::SetBoolVariable("showButtonLabels", true);
    }
    // The billboards the hand's labels queue, as their positions.
    std::vector<glm::vec3> Queue()
    {
        renderer->Clear(false);
        labels.DrawLabels(controller, tool.get());
        std::vector<glm::vec3> out;
        for (const GeometryRenderer::TexturedEntry& entry : renderer->GetBillboards())
            out.push_back(renderer->GetVertices()[size_t(entry.vertexIndex)].position);
        return out;
    }
    static void ExpectAt(const glm::vec3& actual, const glm::vec3& expected)
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
    }

    TestUtil::TempDir dir;
    std::unique_ptr<Core> core;
    std::unique_ptr<Tool> tool;
    DefaultToolScene* scene = nullptr;
    RadialMenuComponent* menu = nullptr;
    SB::VR::IControllerPtr controller;
    ControllerLabels labels;
    GeometryRenderer* renderer = nullptr;
};
} // namespace

// Which labels are queued: four for the transform tool, the teleport caption hidden in demo and
// exhibit mode and without teleporting, none without labels or while key frames are captured.
TEST_F(LabelsGL, WhichLabelsAHandGets)
{
    struct Case
    {
        const char* name;
        const char* setting;
        bool value;
        size_t count;
    };
    const Case cases[] = {
        {"all four", nullptr, false, 4},      {"demo mode", "demoMode", true, 3},
        {"no teleport", "enableTeleport", false, 3}, {"no labels", "showButtonLabels", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.setting)
            ConfigManager::SetBoolVariable(c.setting, c.value);
        EXPECT_EQ(Queue().size(), c.count);
        TearDownSettings();
    }
    core->GetScreenSaver()->SetIsExhibitMode(true);
    EXPECT_EQ(Queue().size(), 3u) << "exhibit mode";
    core->GetScreenSaver()->SetIsExhibitMode(false);
    core->GetKeyFrameManager()->SetIsCapturing(true);
    EXPECT_EQ(Queue().size(), 0u) << "capturing";
    core->GetKeyFrameManager()->SetIsCapturing(false);
    EXPECT_EQ(Queue().size(), 4u);
    // Each label has its leader line: two vertices after the billboard's one.
    EXPECT_EQ(renderer->GetVertices().size(), 4u * 3u);
}

// The Vive positions: the controller's pose applied to the file's offsets, then the world.
TEST_F(LabelsGL, LabelsSitAtTheirOffsetsOnTheController)
{
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 position(0.3f, 1.1f, -0.4f);
    controller->SetPosition(position);
    controller->SetTransform(turn);
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    world->SetRotation(0.25f);
    world->SetTranslation(glm::vec3(1.0f, 2.0f, 0.5f));
    const std::vector<glm::vec3> placed = Queue();
    ASSERT_EQ(placed.size(), 4u);
    const glm::vec3 offsets[] = {kViveMenu, kViveGrip, kViveTrigger, kViveDial};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ExpectAt(placed[i], world->LocalToWorld(position + glm::vec3(turn * glm::vec4(offsets[i], 0.0f))));
    }
    world->SetRotation(0.0f);
    world->SetTranslation(glm::vec3(0.0f));
}

// While the hand's radial view is shown, the touch-pad labels replace the button labels, with
// the radial menu's texts (buttons without a text get none).
TEST_F(LabelsGL, TheRadialMenuShowsItsOwnLabels)
{
    VirtualDisplay* display = core->GetVirtualDisplay();
    display->SetControllers(controller, nullptr);
    display->SetViewVisible(5, true);
    ASSERT_TRUE(display->IsViewVisible(5));
    EXPECT_TRUE(Queue().empty()) << "no radial texts yet";
    menu->SetLabel(RadialMenuComponent::Up, "Bigger");
    menu->SetLabel(RadialMenuComponent::Center, "Reset");
    const std::vector<glm::vec3> placed = Queue();
    ASSERT_EQ(placed.size(), 2u);
    ExpectAt(placed[0], glm::vec3(0.0f, 0.06f, 0.0f));
    ExpectAt(placed[1], glm::vec3(0.0f, 0.0f, -0.04f));
    display->SetViewVisible(5, false);
    EXPECT_EQ(Queue().size(), 4u);
}

// From above: the model in the middle, the grip label beside it and the dial label over it;
// far from both, the clear colour.
TEST_F(LabelsGL, ThePictureShowsTheLabelsBesideTheModel)
{
    SB::Camera* camera = core->GetCamera();
    const float halfWidth = 0.5f * kWidth / kPixelsPerMetre, halfHeight = 0.5f * kHeight / kPixelsPerMetre;
    const float centreZ = kTop + halfHeight;
    camera->SetMatrices(glm::lookAt(glm::vec3(0.0f, 1.0f, centreZ), glm::vec3(0.0f, 0.0f, centreZ),
                                    glm::vec3(0.0f, 0.0f, -1.0f)),
                        glm::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 0.1f, 2.0f));
    // The label textures are rendered first (into frame buffers of their own).
    ASSERT_EQ(Queue().size(), 4u);
    SB::FBO target;
    ASSERT_EQ(target.Init(kWidth, kHeight, true, false, true, false), 0);
    target.Bind();
    glViewport(0, 0, kWidth, kHeight);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    SB::RenderQueue queue;
    scene->Render(queue, camera);
    renderer->Draw(*camera);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight);
    target.Unbind();
    glDisable(GL_DEPTH_TEST);
    ASSERT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / "labels.png", pixels, kWidth, kHeight));
    auto at = [&](float x, float z)
    {
        const int column = int((x - kLeft) * kPixelsPerMetre);
        const int rowFromTop = int((z - kTop) * kPixelsPerMetre);
        const size_t i = (size_t(kHeight - 1 - rowFromTop) * kWidth + size_t(column)) * 4;
        return glm::ivec3(pixels[i], pixels[i + 1], pixels[i + 2]);
    };
    const glm::ivec3 clear(255, 0, 255);
    EXPECT_NE(at(0.0f, 0.12f), clear) << "the model";
    EXPECT_NE(at(kViveGrip.x, kViveGrip.z), clear) << "the grip label beside the model";
    EXPECT_NE(at(kViveDial.x, kViveDial.z), clear) << "the dial label";
    EXPECT_EQ(at(0.12f, -0.05f), clear);
    EXPECT_EQ(at(-0.12f, 0.2f), clear);
    // Between the model's side (x 0.02) and the grip label's left edge the clear colour shows.
    EXPECT_EQ(at(0.03f, 0.16f), clear);
}

// The radial menu's icons with GL: every icon child of the button gets a new "Radial Icon
// Material" instance over the icon program, holding the icon; another button gets a material of
// its own; the program builds.
TEST_F(LabelsGL, RadialIconsGetAMaterialEach)
{
    auto icon = SB::Texture::Create();
    auto other = SB::Texture::Create();
    const std::shared_ptr<SB::MaterialInstance> upBefore =
        menu->GetMenu()->GetChildren().at(0)->GetChildren().at(0)->GetProxy().GetMaterial();
    menu->SetIcon(RadialMenuComponent::Down, icon);
    menu->SetIcon(RadialMenuComponent::Left, other);
    const auto& buttons = menu->GetMenu()->GetChildren();
    ASSERT_GE(buttons.size(), 5u);
    const std::shared_ptr<SB::MaterialInstance> down = buttons[1]->GetChildren().at(0)->GetProxy().GetMaterial();
    const std::shared_ptr<SB::MaterialInstance> left = buttons[2]->GetChildren().at(0)->GetProxy().GetMaterial();
    ASSERT_NE(down, nullptr);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(down->GetName(), "Radial Icon Material");
    EXPECT_EQ(down->m_textures, std::vector<std::shared_ptr<SB::Texture>>{icon});
    EXPECT_EQ(left->m_textures, std::vector<std::shared_ptr<SB::Texture>>{other});
    EXPECT_NE(down->GetMaterial(), left->GetMaterial());
    ASSERT_NE(down->GetShader(), nullptr);
    GLint linked = GL_FALSE;
    glGetProgramiv(down->GetShader()->GetProgramID(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE) << "the icon program builds";
    EXPECT_EQ(buttons[0]->GetChildren().at(0)->GetProxy().GetMaterial(), upBefore) << "other buttons keep theirs";
    // A right-hand tool's page goes into the right hand's slot, which the flag false reads.
    EXPECT_EQ(core->GetMenuStateMachine()->GetRadialMenu(false), menu->GetMenu());
}
