/*
 * Turns a finger resting on the touchpad into the radius of the next trace vertex. The touch
 * events only record or forget the controller being touched; Update measures the rest, starts the
 * dial's touch once and then feeds the dial in each frame in which the pad is touched. The
 * selected step lives in the dial's second face, which both the finger and SetRadiusStep change
 * and from which the label is computed. Whenever the dial is taken over by either of them, the
 * hand's swipe gestures are blocked, so that one finger movement does not also turn the world.
 */
#include "toolchain/components/swctool/swctoolscene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/swcmanager/swcmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/swctool/swctoollogic.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

namespace
{
constexpr float kPi = 3.14159265358979f;
// The label: 0.075 up and 0.01 back from the pointer, 0.00025 scene units a pixel.
constexpr float kLabelUp = 0.075f;
constexpr float kLabelBack = 0.01f;
constexpr float kLabelPixel = 0.00025f;
} // namespace

SWCToolScene::SWCToolScene(Tool* owner) : DefaultToolScene(owner) {}

bool SWCToolScene::RadiusLocked(const SB::VR::IControllerPtr& controller) const
{
    // Without a controller the tool's own hand decides; without an owner as well, the left hand's
    // setting is read.
    const bool right = controller ? controller->IsRight() : (GetOwner() && GetOwner()->GetHand());
    return ConfigManager::GetBoolVariable(right ? "lockRadiusR" : "lockRadiusL");
}

void SWCToolScene::BlockSwipe() const
{
    if (SwipeControlComponent* swipe = GetOwner() ? GetOwner()->GetSwipeControl() : nullptr)
        swipe->BlockSwipe();
}

void SWCToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_dial = TouchpadDial(2);
    m_dial.steps = {4, kRadiusSteps};
    m_dial.inertia = {true, false};
    m_dial.angle = {0.0f, 0.7853982f};
    m_dial.index = {0, 0};
    m_dial.velocity = {0.0f, 0.0f};
    m_dial.wrap = false;
    m_dial.activeFace = 0;
    m_dial.targetFace = (m_dial.activeFace + 1) % 2;
}

bool SWCToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    // The lock is tested as the touch begins: a touch that begins locked leaves m_touching empty,
    // and with it the engage timer and the label stay off until a new touch.
    if (button == kTouchpad && !RadiusLocked(controller))
    {
        m_touching = controller;
        m_touchTime = 0.0f;
        m_engaged = false;
    }
    return false;
}

bool SWCToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    // The lock is not asked here, so a touch that began before the lock was switched on is still
    // ended and its controller released.
    if (button == kTouchpad)
    {
        m_touching.reset();
        m_engaged = false;
        m_touchTime = 0.0f;
        m_dial.EndTouch();
    }
    return false;
}

void SWCToolScene::SetRadiusStep(int n)
{
    n = std::clamp(n, 1, m_dial.steps[1]);
    // The half step aims at the middle of the detent, away from the borders to its neighbours. A
    // step spans 2 pi / 50 = 0.1257 rad, so n = 1 gives 0.0628 and n = 50 gives 6.22, just short
    // of a full turn.
    m_dial.angle[1] = (2.0f * kPi / float(m_dial.steps[1])) * (float(n - 1) + 0.5f);
    // The step is taken at once: the dial updates its detents only under the finger, and the
    // next vertex must get the radius of the vertex just picked.
    m_dial.index[1] = n - 1;
    BlockSwipe();
}

std::string SWCToolScene::RadiusLabelText() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    SWCManager* traces = project ? project->GetSWCManager() : nullptr;
    if (!placement || !traces)
        return std::string();
    // The step is a length in scene units; dividing by the project's scale and then by the trace
    // scale gives trace units. Step 10 is 0.03 scene units; with a project scale of 0.5 and a
    // trace scale of 1 the label reads 0.06.
    const float value = float(GetRadiusStep()) * kRadiusPerStep / placement->GetScale() / SWCToolLogic::TraceScale(*traces);
    char text[256];
    // The size limit cuts an overlong unit name instead of writing past the buffer; the text stays
    // terminated.
    std::snprintf(text, sizeof text, "<c#555555ff><b>Radius:</b></c> %.2f <b>%s</b>", double(value),
                  project->GetProjectUnit().c_str());
    return text;
}

void SWCToolScene::DrawRadiusLabel()
{
    // Needs an owner: Update calls this only after it has reached the core through the owner.
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    LabelTextureFactory* labels = core ? core->GetLabelTextureFactory() : nullptr;
    TextEngine* engine = TextEngine::GetInstance();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const std::string text = RadiusLabelText();
    if (!renderer || !labels || !engine || !controller || text.empty())
        return;
    const glm::mat4 pose = HandMatrixInScene(core, controller);
    // Columns 1 and 2 of the pose are the hand's y and z axes, so the label keeps its place
    // relative to the hand when the hand tilts.
    const glm::vec3 up(pose[1]), back(pose[2]);
    const glm::vec3 at = GetPointerPosition(controller) + kLabelUp * up + kLabelBack * back;
    const int font = engine->GetFontId("Large");
    const glm::ivec2 size = engine->MeasureText(text, glm::ivec4(255), font, nullptr);
    if (size.x <= 0 || size.y <= 0)
        return;
    std::shared_ptr<SB::Texture> texture =
        labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size);
    if (!texture)
        return;
    renderer->AddVertex(at, kLabelPixel, glm::ivec4(0, 0, 0, 255));
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
}

void SWCToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    // Time is counted only until the dial engages. Together with the reset below, this makes
    // BeginTouch run once per touch; with frames of 0.04 s it comes in the eighth, at 0.32 s.
    if (!m_engaged && m_touching)
        m_touchTime += dt;
    if (m_touchTime > kEngageSeconds && m_touching)
    {
        m_dial.BeginTouch(m_touching.get());
        m_engaged = true;
        m_touchTime = 0.0f;
        BlockSwipe();
    }
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // The label does not wait for the dial to engage: it appears in the first update after the
    // touch.
    if (m_touching && core && core->GetProject())
        DrawRadiusLabel();
    // The conditional yields a temporary shared pointer; binding it to the const reference keeps
    // it alive until the end of the function.
    const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (controller && !RadiusLocked(controller))
    {
        const std::vector<int>& buttons = controller->GetButtons();
        // The size is checked first because a controller may report fewer buttons; the dial then
        // gets no update.
        if (buttons.size() > kTouchpad && (buttons[kTouchpad] & 1))
            m_dial.Update(controller.get(), dt);
    }
}

void SWCToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode>& root = GetModel().root;
    // Plain pointers into the display's model: they are looked up again each time the display is
    // created and are null when there is no model root.
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
}

void SWCToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller)
{
    // The nodes are posed before the base class draws, so the display shows this frame's dial
    // position.
    m_dial.PoseDisplayNodes(m_trackpadNode, m_arrowNode);
    DefaultToolScene::DrawDisplayContent(model, queue, controller);
}
