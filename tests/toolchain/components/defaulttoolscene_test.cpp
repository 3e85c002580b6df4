// The default tool scene without GL: its configuration (moving parts, models, hidden nodes), the
// model chosen per headset kind and hand, the marker nodes, and the pose math of the model and
// its moving parts with a scripted OpenVR controller.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <pugixml.hpp>

#include "common/engineenvironment.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/headsetcore.h"
#include "toolchain/tool.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"

namespace
{
namespace OpenVR = SB::VR::OpenVR;

TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// One "part" element with the given parameters (name, type, value).
MovingPart Part(std::initializer_list<std::array<const char*, 3>> parameters)
{
    std::string text = "<part name=\"label\">";
    for (const auto& p : parameters)
        text += std::string("<parameter name=\"") + p[0] + "\" type=\"" + p[1] + "\" value=\"" + p[2] + "\"/>";
    text += "</part>";
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text.c_str()));
    return DefaultToolScene::ReadMovingPart(document.first_child());
}

// The scene configuration naming the five shipped controller models.
const char* const kShippedModels = R"(<component class="DefaultToolScene"><handlePrimary>
  <parameter name="viveModel" type="string" value="models/Controllers/ViveController.bdae"/>
  <parameter name="oculusModelLeft" type="string" value="models/Controllers/OculusTouchLeft.bdae"/>
  <parameter name="oculusModelRight" type="string" value="models/Controllers/OculusTouchRight.bdae"/>
  <parameter name="windowsModelLeft" type="string" value="models/Controllers/WindowsMRLeft.bdae"/>
  <parameter name="windowsModelRight" type="string" value="models/Controllers/WindowsMRRight.bdae"/>
  %s
</handlePrimary></component>)";

std::string Configuration(const std::string& extra)
{
    std::string text = kShippedModels;
    text.replace(text.find("%s"), 2, extra);
    return text;
}

void Initialize(DefaultToolScene& scene, const std::string& xml)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.c_str())) << xml;
    scene.Initialize(document.first_child());
}

void ExpectMatrixNear(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(a[c][r], b[c][r], tolerance) << "column " << c << " row " << r;
}
} // namespace

// "input": "axis" and digits choose an axis (none: 0), "button" and one of four names a button;
// "transformType" rotates only for the exact "rotate"; "axis" wins over "axis_x".
TEST(DefaultToolSceneConfiguration, MovingPartsReadTheirParameters)
{
    const struct
    {
        const char* input;
        int kind;
        int index;
    } inputs[] = {
        {"axis1", MovingPart::AxisInput, 1},   {"axis", MovingPart::AxisInput, 0},
        {"axis12", MovingPart::AxisInput, 12}, {"axisX3", MovingPart::AxisInput, 0},
        {"Axis1", MovingPart::NoInput, 0},     {"buttonTrigger", MovingPart::ButtonInput, 4},
        {"buttonMenu", MovingPart::ButtonInput, 0}, {"buttonGrip", MovingPart::ButtonInput, 2},
        {"buttonTouchpad", MovingPart::ButtonInput, 3}, {"buttonFoo", MovingPart::NoInput, 0},
        {"buttontrigger", MovingPart::NoInput, 0}, {"button", MovingPart::NoInput, 0},
        {"", MovingPart::NoInput, 0},          {"trigger", MovingPart::NoInput, 0},
    };
    for (const auto& c : inputs)
    {
        SCOPED_TRACE(c.input);
        const MovingPart part = Part({{"input", "string", c.input}});
        EXPECT_EQ(part.inputKind, c.kind);
        if (c.kind == MovingPart::AxisInput)
        {
            EXPECT_EQ(part.axisIndex, c.index);
        }
        if (c.kind == MovingPart::ButtonInput)
        {
            EXPECT_EQ(part.buttonId, c.index);
        }
    }
    // An axis number no controller has stays bounded.
    EXPECT_GT(Part({{"input", "string", "axis99999999999999"}}).axisIndex, 1000);

    EXPECT_EQ(Part({{"transformType", "string", "rotate"}}).transformType, MovingPart::Rotate);
    EXPECT_EQ(Part({{"transformType", "string", "Rotate"}}).transformType, MovingPart::Translate);
    EXPECT_EQ(Part({}).transformType, MovingPart::Translate);

    const MovingPart both = Part({{"axis_x", "vec3", "0 1 0"}, {"axis", "vec3", "1 0 0"}, {"axis_y", "vec3", "0 0 1"},
                                  {"scale", "float", "0.25"}, {"node", "string", "trigger"}});
    EXPECT_EQ(both.axisX, glm::vec3(1, 0, 0));
    EXPECT_EQ(both.axisY, glm::vec3(0, 0, 1));
    EXPECT_EQ(both.scale, 0.25f);
    EXPECT_EQ(both.nodeName, "trigger");
    EXPECT_EQ(both.node, nullptr);
    EXPECT_EQ(both.initialMatrix, glm::mat4(1.0f));
    EXPECT_EQ(Part({{"axis_x", "vec3", "0 1 0"}}).axisX, glm::vec3(0, 1, 0));
    EXPECT_EQ(Part({}).axisX, glm::vec3(0.0f));
    EXPECT_EQ(Part({}).axisY, glm::vec3(0.0f));
}

// Initialize keeps the five model paths, the optional indicator model, the parts in order and
// the nodes to hide; parameters outside "handlePrimary" are not read.
TEST(DefaultToolSceneConfiguration, InitializeReadsTheHandleConfiguration)
{
    Tool tool(nullptr, "t");
    DefaultToolScene* scene = tool.AddComponent<DefaultToolScene>();
    Initialize(*scene, Configuration(R"(
        <parameter name="indicator" type="string" value="models/Podium/Button.bdae"/>
        <MovingParts>
          <part name="a"><parameter name="node" type="string" value="first"/></part>
          <part name="b"><parameter name="node" type="string" value="second"/></part>
        </MovingParts>
        <node_to_hide name="grip_left"/><node_to_hide name="no_such_node"/>)"));
    const ControllerModel& model = scene->GetModel();
    EXPECT_EQ(model.viveModel, "models/Controllers/ViveController.bdae");
    EXPECT_EQ(model.oculusModelLeft, "models/Controllers/OculusTouchLeft.bdae");
    EXPECT_EQ(model.oculusModelRight, "models/Controllers/OculusTouchRight.bdae");
    EXPECT_EQ(model.windowsModelLeft, "models/Controllers/WindowsMRLeft.bdae");
    EXPECT_EQ(model.windowsModelRight, "models/Controllers/WindowsMRRight.bdae");
    EXPECT_EQ(model.indicatorModel, "models/Podium/Button.bdae");
    ASSERT_EQ(model.movingParts.size(), 2u);
    EXPECT_EQ(model.movingParts[1].nodeName, "second");
    EXPECT_EQ(model.nodesToHide, (std::vector<std::string>{"grip_left", "no_such_node"}));
    EXPECT_EQ(model.root, nullptr);
    EXPECT_FALSE(scene->HidesDisplay());

    DefaultToolScene* bare = tool.AddComponent<DefaultToolScene>();
    Initialize(*bare, R"(<component><parameter name="viveModel" type="string" value="x"/></component>)");
    EXPECT_EQ(bare->GetModel().viveModel, "");
    EXPECT_EQ(bare->GetModel().indicatorModel, "");
}

namespace
{
// A core with a headset on call, and a tool with a scene.
class SceneWithCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestUtil::UseAuthoredResources();
        vr = std::make_unique<TestUtil::HeadsetCore>();
        core = vr->core.get();
        toolchain = vr->toolchain.get();
        selector = vr->selector;
        tool = std::make_unique<Tool>(core, "t");
        scene = tool->AddComponent<DefaultToolScene>();
    }
    void TearDown() override
    {
        tool.reset();
        vr.reset();
    }

    std::unique_ptr<TestUtil::HeadsetCore> vr;
    Core* core = nullptr;
    Toolchain* toolchain = nullptr;
    VRSelector* selector = nullptr;
    std::unique_ptr<Tool> tool;
    DefaultToolScene* scene = nullptr;
};
} // namespace

// The model file by headset kind and hand: Oculus (kind 1, through either runtime) and Windows
// Mixed Reality (2) take their hand's model, HTC (0), other headsets (3) and the desktop the Vive
// model for both hands. Each file loads with its own parts.
TEST_F(SceneWithCore, TheModelFollowsTheHeadsetKindAndTheHand)
{
    Initialize(*scene, Configuration(""));
    auto shown = [this](bool right)
    {
        scene->CreateDisplay(right);
        return scene->GetModel().loadedPath;
    };
    auto has = [this](const char* node) { return scene->GetDisplay() && scene->GetDisplay()->FindNode(node); };
    // The desktop (no headset).
    EXPECT_EQ(shown(true), "models/Controllers/ViveController.bdae");
    EXPECT_TRUE(has("grip_right"));
    EXPECT_EQ(shown(false), "models/Controllers/ViveController.bdae");

    const struct
    {
        const char* manufacturer;
        const char* right;
        const char* left;
        const char* rightNode;
        const char* leftNode;
    } cases[] = {
        {"HTC", "ViveController", "ViveController", "grip_right", "grip_left"},
        {"Oculus", "OculusTouchRight", "OculusTouchLeft", "button_a", "button_x"},
        {"WindowsMR", "WindowsMRRight", "WindowsMRLeft", "touchpad", "touchpad"},
        {"Valve", "ViveController", "ViveController", "touchpad", "touchpad"},
    };
    ASSERT_TRUE(vr->EnterOpenVR("HTC"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.manufacturer);
        vr->headsets.OpenVR().devices[0].strings[OpenVR::Prop_ManufacturerName_String] = c.manufacturer;
        EXPECT_EQ(shown(true), std::string("models/Controllers/") + c.right + ".bdae");
        EXPECT_TRUE(has(c.rightNode));
        EXPECT_EQ(shown(false), std::string("models/Controllers/") + c.left + ".bdae");
        EXPECT_TRUE(has(c.leftNode));
        EXPECT_TRUE(has("body_highlight"));
    }
    EXPECT_FALSE(has("button_a"));

    // The Oculus runtime.
    vr->headsets.SetPresent(false, true);
    ASSERT_TRUE(selector->TrySetState(2));
    EXPECT_EQ(shown(true), "models/Controllers/OculusTouchRight.bdae");
    EXPECT_EQ(shown(false), "models/Controllers/OculusTouchLeft.bdae");
    EXPECT_TRUE(has("button_y"));
}

// After loading: the marker nodes are found, the pip and the highlight shell are hidden, the
// configured nodes are hidden, parts whose node the model lacks are skipped; an indicator model
// hangs below a node named "indicator"; a file that does not load leaves no display.
TEST_F(SceneWithCore, LoadingFindsTheMarkerNodes)
{
    Initialize(*scene, Configuration(R"(<parameter name="indicator" type="string" value="models/Podium/Button.bdae"/>
        <MovingParts>
          <part name="t"><parameter name="node" type="string" value="trigger"/></part>
          <part name="s"><parameter name="node" type="string" value="thumbstick"/></part>
        </MovingParts>
        <node_to_hide name="grip_left"/><node_to_hide name="no_such_node"/>)"));
    scene->CreateDisplay(true);
    const ControllerModel& model = scene->GetModel();
    ASSERT_NE(model.root, nullptr);
    ASSERT_NE(model.trackPipNode, nullptr);
    ASSERT_NE(model.bodyHighlightNode, nullptr);
    ASSERT_NE(model.indicatorNode, nullptr);
    EXPECT_FALSE(model.trackPipNode->m_visible);
    EXPECT_FALSE(model.bodyHighlightNode->m_visible);
    EXPECT_FALSE(model.root->FindNode("grip_left")->m_visible);
    EXPECT_TRUE(model.root->FindNode("grip_right")->m_visible);
    ASSERT_EQ(model.movingParts.size(), 2u);
    EXPECT_EQ(model.movingParts[0].node, model.root->FindNode("trigger"));
    EXPECT_EQ(model.movingParts[1].node, nullptr);
    // The model's own indicator comes first; the extra model is the last child of the root.
    EXPECT_EQ(model.indicatorNode->GetParent(), model.root.get());
    SB::SceneNode* extra = model.root->GetChild(model.root->GetChildCount() - 1);
    EXPECT_EQ(extra->GetName(), "indicator");
    EXPECT_EQ(extra->GetChildCount(), 1);

    // The indicator shows while asked, from the next draw.
    SB::RenderQueue queue;
    auto controller = std::make_shared<SB::VR::VRController>("hand", 1, true);
    scene->SetIndicatorVisible(true);
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_TRUE(model.indicatorNode->m_visible);
    scene->SetIndicatorVisible(false);
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_FALSE(model.indicatorNode->m_visible);
    queue.Clear();

    // A model that does not load: no display, no node lookups.
    Initialize(*scene, R"(<component><handlePrimary>
        <parameter name="viveModel" type="string" value="models/Controllers/NoSuchModel.bdae"/>
      </handlePrimary></component>)");
    TestUtil::LogCapture log;
    scene->CreateDisplay(true);
    EXPECT_EQ(scene->GetDisplay(), nullptr);
    EXPECT_EQ(scene->GetModel().trackPipNode, nullptr);
    EXPECT_TRUE(log.Contains("NoSuchModel.bdae")) << log.Text();
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_TRUE(queue.GetQueued().empty());
}

// The root follows the controller's pose in the scene: a quarter turn of the world about z with
// a shift of (0, 0, 1) takes a controller at (1, 0, 0) to (0, 1, 1), turned a quarter too. The
// pip shows only while the pad is touched (button 3); the scene uses no event. Only visible
// nodes are queued, the highlight shell only for the highlight pass.
TEST_F(SceneWithCore, TheModelFollowsTheControllerPose)
{
    Initialize(*scene, Configuration(""));
    scene->CreateDisplay(true);
    auto controller = std::make_shared<SB::VR::VRController>("hand", 1, true);
    controller->SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    vr->world->SetRotation(1.5707964f);
    vr->world->SetTranslation(glm::vec3(0.0f, 0.0f, 1.0f));
    SB::RenderQueue queue;
    scene->DrawDisplayContent(scene->GetModel(), queue, controller);
    const glm::mat4 expected(glm::vec4(0, 1, 0, 0), glm::vec4(-1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, 1, 1, 1));
    ExpectMatrixNear(scene->GetDisplay()->m_localMatrices[0], expected);
    // Visible: body, touchpad, the dial picture (disc, ticks, notch and arrow), menu button,
    // trigger, both grips and the light (pip and shell hidden); the indicator switch is applied
    // by Draw, which hides the light.
    EXPECT_EQ(queue.GetQueued().size(), 11u);
    queue.Clear();
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_EQ(queue.GetQueued().size(), 10u);
    queue.Clear();

    const ControllerModel& model = scene->GetModel();
    EXPECT_FALSE(scene->OnTouch(controller, nullptr, 4));
    scene->DrawDisplayContent(scene->GetModel(), queue, controller);
    EXPECT_FALSE(model.trackPipNode->m_visible);
    EXPECT_FALSE(scene->OnTouch(controller, nullptr, 3));
    scene->DrawDisplayContent(scene->GetModel(), queue, controller);
    EXPECT_TRUE(model.trackPipNode->m_visible);
    EXPECT_FALSE(scene->OnUntouch(controller, nullptr, 2));
    EXPECT_TRUE(model.trackpadTouched);
    EXPECT_FALSE(scene->OnUntouch(controller, nullptr, 3));
    scene->DrawDisplayContent(scene->GetModel(), queue, controller);
    EXPECT_FALSE(model.trackPipNode->m_visible);
    queue.Clear();

    // The highlight: queued for the pass only while on; the ordinary queue never holds the shell.
    scene->SetBodyHighlight(true);
    EXPECT_TRUE(scene->GetBodyHighlight());
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_TRUE(scene->IsHighlightPending());
    EXPECT_EQ(queue.GetQueued().size(), 10u);
    queue.Clear();
    scene->SetBodyHighlight(false);
    scene->Draw(scene->GetModel(), controller, queue, nullptr);
    EXPECT_FALSE(scene->IsHighlightPending());
    queue.Clear();
    // A new display resets the pad state but keeps the highlight and indicator requests.
    scene->SetBodyHighlight(true);
    scene->SetTrackpadTouched(controller, true);
    scene->CreateDisplay(true);
    EXPECT_FALSE(scene->GetModel().trackpadTouched);
    EXPECT_TRUE(scene->GetBodyHighlight());
    // No controller: nothing is placed or queued.
    scene->DrawDisplayContent(scene->GetModel(), queue, nullptr);
    EXPECT_TRUE(queue.GetQueued().empty());
}

// Moving parts with a scripted controller: a rotating part of scale 0.5 turns 0.5 radians about
// its (normalised) axis while the trigger is pressed and returns to its loaded pose on release; a
// translating part of scale 0.01 with the pad at (0.5, -1) moves 0.005 along axis_x and -0.01
// along axis_y; an axis the controller lacks, or a rotation without an axis, leaves the part.
TEST_F(SceneWithCore, MovingPartsFollowTheControllerInput)
{
    ASSERT_TRUE(vr->EnterOpenVR("HTC"));
    const SB::VR::IControllerPtr controller = toolchain->GetRightController();
    auto& state = vr->RightState();

    ControllerModel model;
    model.root = std::make_shared<SB::SceneNode>("root", true);
    const char* names[] = {"turning", "sliding", "far_axis", "no_axis"};
    SB::SceneNode* nodes[4];
    for (int i = 0; i < 4; ++i)
    {
        nodes[i] = new SB::SceneNode(names[i], model.root.get());
        model.root->AddChild(nodes[i]);
        nodes[i]->m_localMatrices.assign(1, glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -0.02f, 0.01f * float(i))));
    }
    MovingPart turning;
    turning.transformType = MovingPart::Rotate;
    turning.inputKind = MovingPart::ButtonInput;
    turning.buttonId = SB::VR::BUTTON_TRIGGER;
    turning.scale = 0.5f;
    turning.axisX = glm::vec3(0.0f, 0.0f, 2.0f);
    MovingPart sliding;
    sliding.transformType = MovingPart::Translate;
    sliding.inputKind = MovingPart::AxisInput;
    sliding.axisIndex = 0;
    sliding.scale = 0.01f;
    sliding.axisX = glm::vec3(1.0f, 0.0f, 0.0f);
    sliding.axisY = glm::vec3(0.0f, 1.0f, 0.0f);
    MovingPart farAxis = sliding;
    farAxis.axisIndex = 9;
    MovingPart noAxis = turning;
    noAxis.axisX = glm::vec3(0.0f);
    model.movingParts = {turning, sliding, farAxis, noAxis};
    for (int i = 0; i < 4; ++i)
    {
        model.movingParts[size_t(i)].node = nodes[i];
        model.movingParts[size_t(i)].initialMatrix = nodes[i]->m_localMatrices[0];
    }

    SB::RenderQueue queue;
    state.buttonPressed = 1ull << OpenVR::ButtonId_Axis1;
    state.axis[0] = {0.5f, -1.0f};
    scene->DrawDisplayContent(model, queue, controller);
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    ExpectMatrixNear(nodes[0]->m_localMatrices[0],
                     glm::mat4(glm::vec4(c, s, 0, 0), glm::vec4(-s, c, 0, 0), glm::vec4(0, 0, 1, 0),
                               glm::vec4(0.0f, -0.02f, 0.0f, 1.0f)));
    ExpectMatrixNear(nodes[1]->m_localMatrices[0], glm::translate(glm::mat4(1.0f), glm::vec3(0.005f, -0.03f, 0.01f)));
    ExpectMatrixNear(nodes[2]->m_localMatrices[0], model.movingParts[2].initialMatrix);
    ExpectMatrixNear(nodes[3]->m_localMatrices[0], model.movingParts[3].initialMatrix);

    // Released and centred: back to the loaded pose.
    state.buttonPressed = 0;
    state.buttonTouched = 1ull << OpenVR::ButtonId_Axis1;
    state.axis[0] = {0.0f, 0.0f};
    scene->DrawDisplayContent(model, queue, controller);
    ExpectMatrixNear(nodes[0]->m_localMatrices[0], model.movingParts[0].initialMatrix);
    ExpectMatrixNear(nodes[1]->m_localMatrices[0], model.movingParts[1].initialMatrix);
    queue.Clear();
}
