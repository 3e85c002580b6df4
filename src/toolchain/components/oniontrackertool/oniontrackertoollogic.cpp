/*
 * Turns trigger presses into edits of the bound project's point series, with one handle,
 * m_highlighted, as the target. While no drag runs, Update picks that handle from the pointer
 * position, and the next trigger press acts on the stored choice. Grab opens a drag, Update then
 * moves the held handle with the pointer, and OnButtonRelease closes the drag and tells the
 * manager. Project, manager and scene are looked up on each use instead of being stored, so a
 * change of project is picked up, but each lookup can give null.
 */
#include "toolchain/components/oniontrackertool/oniontrackertoollogic.h"

#include "core.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/oniontrackertool/oniontrackertoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// The handle of a series just made is looked for this close to where it was made.
constexpr float kNewSeriesReach = 1.0f;

// Does nothing without a controller, so callers need not check theirs.
void Pulse(const SB::VR::IControllerPtr& controller, float strength)
{
    if (controller)
        controller->TriggerHapticPulse(strength, 0);
}
} // namespace

OnionTrackerToolLogic::OnionTrackerToolLogic(Tool* owner) : ToolComponent(owner) {}

OnionTrackerToolLogic::~OnionTrackerToolLogic() = default;

int OnionTrackerToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

VoxelProject* OnionTrackerToolLogic::Project() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}

OnionTrackingManager* OnionTrackerToolLogic::Manager() const
{
    VoxelProject* project = Project();
    return project ? project->GetOnionTrackingManager() : nullptr;
}

OnionTrackerToolScene* OnionTrackerToolLogic::Scene() const
{
    return dynamic_cast<OnionTrackerToolScene*>(GetScene());
}

// Falls back to the origin when the project, its placement or the controller is missing, which a
// caller cannot tell from a pointer that really is there. Needs a non-null owner.
glm::vec3 OnionTrackerToolLogic::PointerInVoxels() const
{
    VoxelProject* project = Project();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    if (!placement || !controller)
        return glm::vec3(0.0f);
    return placement->WorldToVoxel(GetPointerPosition(controller));
}

void OnionTrackerToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    m_showIcon = Icon("show.pvr");
    m_hideIcon = Icon("hide.pvr");
    m_eraseIcon = Icon("erase.pvr");
    m_newIcon = Icon("new.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    using R = RadialMenuComponent;
    // The callbacks hold a bare this, so the radial menu must not run them once this component is
    // gone. They look the project up when fired, not now.
    radial->SetEntry(R::Down, m_eraseIcon, "Erase Mode");
    radial->SetCallback(R::Down, R::KindActivate, [this] { ToggleEraseMode(); });
    radial->SetEntry(R::Left, m_previousIcon, "Previous Frame");
    radial->SetCallback(R::Left, R::KindActivate, [this] {
        if (VoxelProject* project = Project())
            project->LoadPreviousFrame();
    });
    radial->SetEntry(R::Right, m_nextIcon, "Next Frame");
    radial->SetCallback(R::Right, R::KindActivate, [this] {
        if (VoxelProject* project = Project())
            project->LoadNextFrame();
    });
    radial->SetEntry(R::Center, nullptr, "Cancel");
}

bool OnionTrackerToolLogic::IsUnavailable()
{
    VoxelProject* project = Project();
    // Without a project this is false, so the tool counts as available then.
    return project && project->GetFrameCount() == 1;
}

// Starts a drag on m_highlighted, or does nothing when there is none. The handle's m_onGrab runs
// before m_grabbed is set, and only if the handle was not already grabbed.
void OnionTrackerToolLogic::Grab(OnionTrackingManager& manager, const SB::VR::IControllerPtr& controller)
{
    if (!m_highlighted)
        return;
    if (!m_highlighted->m_grabbed && m_highlighted->m_onGrab)
        m_highlighted->m_onGrab();
    m_highlighted->m_grabbed = true;
    m_highlighted->m_grabStarted = true;
    m_dragging = true;
    m_lastDragPosition = m_highlighted->m_position;
    manager.SetIsDragging(true, GetOwner()->GetHand());
    Pulse(controller, 1.0f);
}

bool OnionTrackerToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                          unsigned button)
{
    (void)other;
    VoxelProject* project = Project();
    OnionTrackingManager* manager = Manager();
    OnionTrackerToolScene* scene = Scene();
    if (!project || !manager)
        return false;
    if (button == kTrigger)
    {
        m_triggerHeld = true;
        const int frame = project->GetCurrentFrameId();
        const glm::vec3 v = PointerInVoxels();
        const int colour = scene ? scene->GetColorId() : 0;
        // Three cases share this branch: erasing, empty space, and a press during a drag, which
        // changes nothing unless the eraser is chosen. Past it, a highlighted handle exists and no
        // drag runs, so the calls below use m_highlighted unchecked.
        if (m_dragging || !m_highlighted || colour == OnionTrackerToolScene::kEraser)
        {
            if (colour == OnionTrackerToolScene::kEraser)
            {
                if (m_highlighted)
                {
                    manager->RemovePointFromSeries(frame, m_highlighted);
                    Pulse(controller, 1.0f);
                }
            }
            else if (!m_dragging && frame >= 0)
            {
                manager->CreatePointSeries(frame, v, GetOnionColorValue(colour));
                const std::shared_ptr<ObjectScene>& objects = manager->GetObjectScene();
                // If no handle turns up within reach, Grab returns without starting a drag.
                m_highlighted = objects ? objects->GetClosestIntersectingObject(v, kNewSeriesReach) : nullptr;
                Grab(*manager, controller);
            }
        }
        else if (!m_colorSeriesMode)
            Grab(*manager, controller);
        else
            manager->ChangeSeriesColor(GetOnionColorValue(colour), m_highlighted);
        return true;
    }
    if (button == kTouchpad)
    {
        RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
        const bool shown = manager->GetShowPoints();
        if (radial)
        {
            radial->SetEntry(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon,
                             shown ? "Hide Points" : "Show Points");
            Core* core = GetOwner()->GetCore();
            // Captures shown by value, so the action does what the label promised at this press
            // even if the visibility changes in between. core is not null, as the manager above
            // was reached through it; the manager itself is looked up again when the callback
            // fires.
            radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this, core, shown] {
                if (core->HasBoundProject())
                    if (VoxelProject* attached = core->GetAttachedProject())
                        if (OnionTrackingManager* other = attached->GetOnionTrackingManager())
                            other->SetShowPoints(!shown);
                if (OnionTrackingManager* bound = Manager())
                    bound->SetShowPoints(!shown);
            });
        }
        return false;
    }
    return false;
}

bool OnionTrackerToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                            unsigned button)
{
    (void)other;
    if (button != kTrigger)
        return false;
    // Cleared before the project is looked up, so a release still ends the drag when the project
    // has gone; only the manager's part is then left out.
    m_triggerHeld = false;
    if (m_dragging)
    {
        m_dragging = false;
        if (m_highlighted)
        {
            if (m_highlighted->m_grabbed && m_highlighted->m_onRelease)
                m_highlighted->m_onRelease();
            m_highlighted->m_grabbed = false;
        }
        if (OnionTrackingManager* manager = Manager())
        {
            manager->UpdateWorldState();
            manager->SetIsDragging(false, GetOwner()->GetHand());
        }
        Pulse(controller, 1.0f);
    }
    return true;
}

void OnionTrackerToolLogic::Update(float dt)
{
    (void)dt;
    VoxelProject* project = Project();
    OnionTrackingManager* manager = Manager();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!manager || !placement)
        return;
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    const glm::vec3 v = PointerInVoxels();
    const float scale = placement->GetScale();
    if (m_dragging)
    {
        // The tick distance is divided by the scale because v is in voxel space: at scale 0.5 it
        // is 0.025 / 0.5 = 0.05. The reference point moves only on a tick, so slow movement builds
        // up over several frames until it passes the limit.
        if (glm::distance(v, m_lastDragPosition) > kDragTick / scale)
        {
            m_lastDragPosition = v;
            Pulse(controller, 0.5f);
        }
        if (m_highlighted)
            m_highlighted->SetRotationAndPosition(v, glm::mat4(1.0f));
    }
    else
    {
        const std::shared_ptr<ObjectScene>& objects = manager->GetObjectScene();
        std::shared_ptr<InteractiveObject> hit =
            objects ? objects->GetClosestIntersectingObject(v, kHighlightRadii * GetOnionPointRadius() / scale) : nullptr;
        if (hit && hit != m_highlighted && !m_triggerHeld)
            Pulse(controller, 1.0f);
        m_highlighted = hit;
    }
    // With the trigger held but no drag, as after an erase or a recolour, the manager keeps the
    // highlight it had, although m_highlighted still follows the pointer.
    if (!(m_triggerHeld && !m_dragging))
        manager->SetHighlightedPoint(m_highlighted);
}

void OnionTrackerToolLogic::ToggleEraseMode()
{
    OnionTrackerToolScene* scene = Scene();
    if (!Project() || !scene)
        return;
    const bool erasing = scene->GetColorId() == OnionTrackerToolScene::kEraser;
    // SetColor stored the drawing colour when the eraser was chosen, so switching back restores
    // it: from colour 3 the toggle goes to 7, and the next one back to 3.
    scene->SetColor(erasing ? scene->GetPreviousColor() : OnionTrackerToolScene::kEraser);
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
    {
        // The entry names the mode that the next activation switches to, not the current one.
        if (scene->GetColorId() == OnionTrackerToolScene::kEraser)
            radial->SetEntry(RadialMenuComponent::Down, m_newIcon, "Draw Mode");
        else
            radial->SetEntry(RadialMenuComponent::Down, m_eraseIcon, "Erase Mode");
    }
}
