/*
 * Turns thumb movement on the touchpad into a frame number and draws that number and the trace
 * colour on the controller's display. OnTouch and OnUntouch record the contact; Update then
 * measures the turn, or lets it spring back and coast, takes frame steps from it and checks on a
 * timer whether to load the frame. m_rotation is the angle shown on the pad, while m_offset is the
 * part of it not yet spent on a step.
 */
#include "toolchain/components/pointtracertool/pointtracertoolscene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "toolchain/components/pointtracertool/pointtracertoolmenuhandler.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/tool.h"

namespace
{
// A node's orientation: the rotation about z by angle (0: the identity), keeping its position.
void Turn(SB::SceneNode* node, float angle)
{
    if (!node)
        return;
    // The whole matrix is rebuilt from the angle, so turns do not add up from call to call, and
    // any scale in it is dropped. Column 3 holds the translation and is put back.
    for (glm::mat4& local : node->m_localMatrices)
    {
        const glm::vec4 position = local[3];
        local = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
        local[3] = position;
    }
    node->MarkDirty();
}
} // namespace

PointTracerToolScene::PointTracerToolScene(Tool* owner) : DefaultToolScene(owner) {}

PointTracerToolScene::~PointTracerToolScene() = default;

void PointTracerToolScene::Initialize(const pugi::xml_node& element)
{
    DefaultToolScene::Initialize(element);
    m_color = 0;
    m_previousColor = 0;
    m_touching = false;
    m_rotation = m_offset = m_velocity = 0.0f;
    m_dialFrame = 0;
    m_pending = false;
    m_milliseconds = 0;
}

bool PointTracerToolScene::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnTouch(controller, other, button);
    m_touching = true;
    m_touchController = controller;
    if (controller && !controller->GetAxes().empty())
    {
        const glm::vec2 d = controller->GetAxes()[0];
        // The direction at first contact is the reference for the first turn, so putting the thumb
        // down does not move the dial. Near the centre there is no usable direction and the old
        // one stays.
        if (glm::length(d) > 0.001f)
            m_last = glm::normalize(d);
    }
    return true;
}

bool PointTracerToolScene::OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    DefaultToolScene::OnUntouch(controller, other, button);
    m_touching = false;
    m_touchController.reset();
    return true;
}

std::string PointTracerToolScene::GetColorName() const
{
    return CountingPointManager::GetColorNameByID(GetColorId());
}

void PointTracerToolScene::TickMenu() const
{
    if (auto* menu = dynamic_cast<PointTracerToolMenuHandler*>(GetMenuHandler()))
        menu->SelectColor(GetColorId());
}

void PointTracerToolScene::SetColor(int color)
{
    // Choosing the eraser twice must not lose the drawing colour: from 2, SetColor(7) stores 2,
    // and a second SetColor(7) stores nothing, so RestoreColor still returns to 2.
    if (GetColorId() != kEraser)
        m_previousColor = GetColorId();
    m_color = color;
    TickMenu();
}

void PointTracerToolScene::RestoreColor()
{
    m_color = m_previousColor;
    TickMenu();
}

void PointTracerToolScene::Update(float dt)
{
    DefaultToolScene::Update(dt);
    m_milliseconds += int(dt * 1000.0f);
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;

    if (m_touching)
    {
        // Follows the controller that was touched, and the tool's own only if the touch came
        // without one. With no axes the length is 0 and the dial stands still.
        const SB::VR::IControllerPtr touching = m_touchController ? m_touchController : controller;
        const glm::vec2 d = touching && !touching->GetAxes().empty() ? touching->GetAxes()[0] : glm::vec2(0.0f);
        const float l = glm::length(d);
        // Close to the centre a small slip would be a large angle, so turning needs a length above
        // 0.3. Between 0.01 and 0.3 only the reference direction follows, which avoids a jump when
        // the thumb moves outwards again.
        if (l > 0.3f)
        {
            const glm::vec2 u = d / l;
            // The signed turn from the last direction; rounding may carry the product past 1.
            const float a = std::asin(std::clamp(u.y * m_last.x - u.x * m_last.y, -1.0f, 1.0f));
            m_last = u;
            // Counterclockwise is positive. From (1, 0) to (0.8, 0.6) the product is 0.6 and the
            // turn about 0.64 rad, not yet a step of 0.785.
            m_rotation += a;
            m_offset += a;
            // A running average, 0.3 new to 0.7 old, evens out the speed with which the dial
            // coasts after the thumb lifts. The test avoids dividing by a zero dt.
            if (dt > 0.0f)
                m_velocity = 0.3f * a / dt + 0.7f * m_velocity;
        }
        else if (l > 0.01f)
            m_last = d / l;
    }
    else
    {
        // The offset as a share of one step. Within 0.01 of zero the spring rests, which keeps it
        // from swinging back and forth over small remainders. Rotation moves along with the offset
        // so that the pad picture shows the same motion.
        const float share = m_offset * 4.0f / 3.14159265f;
        if (share < -0.01f)
        {
            m_offset += 2.0f * dt;
            m_rotation += 2.0f * dt;
        }
        else if (share > 0.01f)
        {
            m_offset -= 2.0f * dt;
            m_rotation -= 2.0f * dt;
        }
        m_velocity *= 0.97f;
        m_rotation += m_velocity * dt;
        m_offset += m_velocity * dt;
        // Ends the coasting below 0.2 rad/s, as the decay alone would only approach zero.
        if (std::fabs(m_velocity) < 0.2f)
            m_velocity = 0.0f;
    }

    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!project)
    {
        m_dialFrame = 0;
        return;
    }
    const int n = project->GetFrameCount();
    if (n >= 1)
    {
        int step = std::max(int(project->GetFrameHzValue()), 1);
        // A step longer than the sequence falls back to 1, which also keeps the wrap below to at
        // most one length.
        if (step > n)
            step = 1;
        // At most one step is taken per update; the rest stays in the offset. An offset of 1.6
        // leaves about 0.815, enough for another step in the next update.
        if (m_offset > kStepAngle || m_offset < -kStepAngle)
        {
            if (controller)
                controller->TriggerHapticPulse(0.5f, 0);
            m_pending = true;
            if (m_offset > kStepAngle)
            {
                m_offset -= kStepAngle;
                m_dialFrame -= step;
            }
            else
            {
                m_offset += kStepAngle;
                m_dialFrame += step;
            }
            // Keeps the same thumb movement from also acting as a swipe.
            if (SwipeControlComponent* swipe = GetOwner()->GetSwipeControl())
                swipe->BlockSwipe();
            // Adding n first keeps a step below zero out of the remainder, which is negative in
            // C++ for a negative operand. With 10 frames and a step of 3, going back from 1 gives
            // (-2 + 10) % 10 = 8, and forward from 9 gives 22 % 10 = 2.
            m_dialFrame = (m_dialFrame + n) % n;
            if (m_dialFrame <= 0)
                m_dialFrame = 0;
        }
        if (m_milliseconds > kLoadIntervalMs)
        {
            m_milliseconds = 0;
            // The order of these cases matters. A playing project overrides the dial, and the busy
            // case comes before the last one so that the dial is not set back to the old frame
            // while the chosen one loads.
            if (project->GetType() != BaseProject::TYPE_VOXEL || project->GetCurrentFrameId() == m_dialFrame)
                m_pending = false;
            else if (project->IsPlaying())
            {
                m_dialFrame = project->GetCurrentFrameId();
                m_pending = false;
            }
            else if (project->IsBusy())
            {
                // The frame is still loading: the check comes again.
            }
            else if (m_pending)
            {
                // Only the latest dial frame is loaded; steps passed between two checks are
                // skipped.
                project->LoadFrame(m_dialFrame, true);
                m_pending = false;
            }
            else
                m_dialFrame = project->GetCurrentFrameId();
        }
    }
    RenderDisplayTexture();
}

std::string PointTracerToolScene::GetFrameLine() const
{
    return "Frame: <c#a0a010ff>" + std::to_string(m_dialFrame) + "</c>";
}

std::string PointTracerToolScene::GetColorLine() const
{
    if (GetColorId() == kEraser)
        return "<c#aa2222ff>ERASER MODE</c>";
    return "Color: <c#a0a010ff>" + GetColorName() + "</c>";
}

void PointTracerToolScene::RenderDisplayTexture()
{
    // End is called only after a successful Begin.
    if (!m_display.Begin())
        return;
    const glm::ivec4 white(255);
    m_display.Text(GetFrameLine(), "Regular", glm::vec2(10.0f, 30.0f), white);
    m_display.Text(GetColorLine(), "Regular", glm::vec2(10.0f, 60.0f), white);
    m_display.End();
}

void PointTracerToolScene::CreateDisplay(bool rightHand)
{
    DefaultToolScene::CreateDisplay(rightHand);
    const std::shared_ptr<SB::SceneNode> root = GetDisplay();
    // The nodes are borrowed from the display's tree and are looked up again each time a display
    // is created.
    m_trackpadNode = root ? root->FindNode("trackpad") : nullptr;
    m_displayNode = root ? root->FindNode("display") : nullptr;
    m_arrowNode = root ? root->FindNode("arrow") : nullptr;
    // Hidden as an ordinary node, since Render hands it to the controller display to be drawn
    // after the base scene.
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

void PointTracerToolScene::Render(SB::RenderQueue& queue, SB::Camera* camera)
{
    DefaultToolScene::Render(queue, camera);
    m_display.Draw(m_displayNode, camera);
}

void PointTracerToolScene::DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue,
                                              SB::VR::IControllerPtr controller)
{
    // The nodes must be turned before the base draws them, or the picture would lag behind the
    // dial.
    Turn(m_trackpadNode, m_rotation);
    Turn(m_arrowNode, 0.0f);
    DefaultToolScene::DrawDisplayContent(model, queue, controller);
}
