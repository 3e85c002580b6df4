/*
 * Turns trigger presses, radial choices and menu requests into placing and erasing arrows and
 * boxes in the open project. The input handlers move m_state and remember the first point, Update
 * counts the hold time and consumes the menu's type request, and finished or deleted decorations
 * go through the project's manager. Scene, radial menu and menu page hold their own view of the
 * mode, so code that changes m_state also has to bring the preview flags, entries and radio
 * buttons that depend on it up to date. Project and manager are looked up anew for each use, and
 * callers must expect null.
 */
#include "toolchain/components/decoratortool/decoratortoollogic.h"

#include "core.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/decoratortool/decoratortoolmenuhandler.h"
#include "toolchain/components/decoratortool/decoratortoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

DecoratorToolLogic::DecoratorToolLogic(Tool* owner) : ToolComponent(owner) {}
DecoratorToolLogic::~DecoratorToolLogic() = default;

int DecoratorToolLogic::GetComponentTypeId()
{
    // The static local draws its number once, on the first call, so the id stays the same for the
    // rest of the run but depends on which component type asks first.
    static const int id = NextComponentTypeId();
    return id;
}

VoxelProject* DecoratorToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

DecoratorToolManager* DecoratorToolLogic::Manager() const
{
    VoxelProject* project = CurrentProject();
    return project ? project->GetDecoratorToolManager() : nullptr;
}

// The cast gives null when the tool has no scene or one of another type, which is why callers test
// the result before using it.
DecoratorToolScene* DecoratorToolLogic::Scene() const { return dynamic_cast<DecoratorToolScene*>(GetScene()); }

DecoratorToolMenuHandler* DecoratorToolLogic::Menu() const
{
    return dynamic_cast<DecoratorToolMenuHandler*>(GetMenuHandler());
}

glm::vec4 DecoratorToolLogic::PointerPoint() const
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // The w of 1 marks a position rather than a direction, so a 4x4 transform applies its
    // translation too.
    return glm::vec4(GetPointerPositionInProject(controller), 1.0f);
}

float DecoratorToolLogic::ProjectScale() const
{
    VoxelProject* project = CurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    // Without a project or placement the scale counts as 1, so a caller's conversion leaves its
    // value unchanged.
    return placement ? placement->GetScale() : 1.0f;
}

void DecoratorToolLogic::Vibrate(float strength) const
{
    if (const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr)
        controller->TriggerHapticPulse(strength, 0);
}

void DecoratorToolLogic::Initialize(const pugi::xml_node&)
{
    // The icons are loaded before the entries are set up, because SetEraseEntry and SetTypeEntry
    // hand these textures to the radial menu. The Up entry is left out here; OnButtonPress fills
    // it, since its text depends on the project's current setting.
    m_erase = Icon("erase.pvr");
    m_new = Icon("new.pvr");
    m_show = Icon("show.pvr");
    m_hide = Icon("hide.pvr");
    m_arrow = Icon("Decorator_Arrow.pvr");
    m_box = Icon("Decorator_Box.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
    SetEraseEntry();
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleEraseMode(); });
    SetTypeEntry();
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate,
                        [this] { ToggleDecorationType(); });
}

void DecoratorToolLogic::SetTypeEntry()
{
    // Entry 2 always offers the other type.
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        const bool box = m_state == BoxWaiting || m_state == BoxPlacing;
        radial->SetIcon(RadialMenuComponent::Left, box ? m_arrow : m_box);
        radial->SetLabel(RadialMenuComponent::Left, box ? "Arrow Mode" : "Box Mode");
    }
}

void DecoratorToolLogic::SetEraseEntry()
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        // The entry names the mode that selecting it leads to, so it has to be set again after
        // each switch of erase mode.
        const bool erasing = IsEraseState(m_state);
        radial->SetIcon(RadialMenuComponent::Down, erasing ? m_new : m_erase);
        radial->SetLabel(RadialMenuComponent::Down, erasing ? "Draw Mode" : "Erase Mode");
    }
}

void DecoratorToolLogic::RefreshRadioButtons() const
{
    if (DecoratorToolMenuHandler* menu = Menu())
        menu->SetRadioButtonsForState(m_state);
}

bool DecoratorToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    DecoratorToolManager* manager = Manager();
    if (!manager)
        return false;
    if (button == kTouchpad)
    {
        // Entry 0 shows the state of this moment; selecting it flips that state on the attached
        // project (when bound) and on this project.
        const bool shown = manager->GetIsShowingDecorations();
        // The owner needs no null test in this branch: Manager() gave a result, and it can do so
        // only through an existing owner and core.
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        {
            radial->SetIcon(RadialMenuComponent::Up, shown ? m_hide : m_show);
            radial->SetLabel(RadialMenuComponent::Up, shown ? "Hide Decorations" : "Show Decorations");
            Core* core = GetOwner()->GetCore();
            VoxelProject* kept = CurrentProject();
            // The lambda keeps the value of shown from the press, so selecting the entry does what
            // its label said even if the setting changed in between. The kept pointer is only
            // compared until it matches an open project; using it before that match could touch a
            // project that has been destroyed.
            radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [core, kept, shown] {
                // The kept project may have been closed since: act only on one that is still open.
                VoxelProject* current = core->GetCurrentProject();
                if (core->HasBoundProject())
                    if (VoxelProject* attached = core->GetAttachedProject())
                        attached->GetDecoratorToolManager()->SetIsShowingDecorations(!shown);
                if (kept && (kept == current || kept == core->GetPreviousProject()))
                    kept->GetDecoratorToolManager()->SetIsShowingDecorations(!shown);
            });
        }
        // The touchpad press is reported as not consumed, unlike a trigger press, which returns
        // true.
        return false;
    }
    if (button != kTrigger)
        return false;
    (void)controller;
    const glm::vec4 p = PointerPoint();
    DecoratorToolScene* scene = Scene();
    switch (m_state)
    {
    case ArrowWaiting:
    case BoxWaiting:
        // Kept here as well as in the scene, because the release of the second click builds the
        // decoration from this copy, and a type change restarts the preview from it.
        m_firstPoint = p;
        if (scene)
        {
            if (m_state == ArrowWaiting)
                scene->SetArrowPreview(p);
            else
                scene->SetBoxPreview(p);
            // Freezes the scale at the first click; the scene divides the preview's thickness by
            // it while the placement lasts.
            scene->SetProjectScale(ProjectScale());
            scene->SetPointerPosition(p);
        }
        // Changed only after the preview was chosen, since that choice still reads the waiting
        // state.
        m_state = m_state == ArrowWaiting ? ArrowPlacing : BoxPlacing;
        // Without this mark the release of this same click would find a placing state and a hold
        // time of 0, and would finish a decoration whose two ends nearly coincide.
        m_firstClickPending = true;
        break;
    case ArrowPlacing:
    case BoxPlacing:
        // The second press makes nothing yet. It only starts the timer, and then either the
        // release finishes the decoration or Update cancels it.
        m_holdTimerRunning = true;
        m_holdTime = 0.0f;
        break;
    default:
        // Both kinds are erased in either erase state.
        manager->DeleteSelectedArrows();
        manager->DeleteSelectedBoxes();
        break;
    }
    RecaptureWorldStateKeyFrame();
    return true;
}

bool DecoratorToolLogic::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    DecoratorToolManager* manager = Manager();
    if (!manager || button != kTrigger)
        return false;
    if (m_firstClickPending)
    {
        // The release of the click that placed the first point.
        m_firstClickPending = false;
        return false;
    }
    // Both tests matter after a cancelled hold: Update has put the state back to waiting and left
    // m_holdTime at 0.75 or more. At exactly 0.75 the time test still passes, and the state test
    // is what stops the decoration.
    if (m_holdTime <= kHoldCancelSeconds && (m_state == ArrowPlacing || m_state == BoxPlacing))
    {
        const glm::vec4 p = PointerPoint();
        DecoratorToolScene* scene = Scene();
        // The starting thickness and first colour stand in when there is no scene to ask.
        float radius = DecoratorToolScene::kStartRadius;
        glm::ivec4 colour = DecoratorToolScene::kColors[0];
        if (scene)
        {
            scene->ClearPreviews();
            radius = scene->GetDecorationRadius();
            colour = scene->GetColor();
        }
        // A world thickness in project units.
        const float scale = ProjectScale();
        // The starting radius of 0.0104 in a project at scale 2 becomes 0.0052. A scale of zero or
        // less leaves the radius as it is, which avoids dividing by zero.
        radius = scale > 0.0f ? radius / scale : radius;
        if (m_state == ArrowPlacing)
        {
            manager->PushArrow(m_firstPoint, p, radius, colour);
            m_state = ArrowWaiting;
        }
        else
        {
            manager->PushBox(m_firstPoint, p, radius, colour);
            m_state = BoxWaiting;
        }
        RecaptureWorldStateKeyFrame();
    }
    // Also reached after a cancelled hold, so the old time cannot count against the next
    // placement.
    m_holdTime = 0.0f;
    m_holdTimerRunning = false;
    return false;
}

void DecoratorToolLogic::Update(float dt)
{
    DecoratorToolScene* scene = Scene();
    if (!CurrentProject())
    {
        // A project change ends what was under way.
        Reset();
        if (scene)
            scene->ClearPreviews();
        return;
    }
    if (m_holdTimerRunning)
    {
        // With frames of 0.25 s the third Update after the press reaches 0.75 and cancels. The
        // time is left standing for OnButtonRelease to see.
        m_holdTime += dt;
        if (m_holdTime >= kHoldCancelSeconds)
        {
            // The decoration under way is dropped; the release that follows makes nothing.
            m_holdTimerRunning = false;
            if (scene)
                scene->ClearPreviews();
            Vibrate(kCancelPulse);
            if (m_state == ArrowPlacing)
                m_state = ArrowWaiting;
            else if (m_state == BoxPlacing)
                m_state = BoxWaiting;
        }
    }
    // Handled after the hold timer, so a hold that runs out in this same frame is cancelled first:
    // ArrowPlacing becomes ArrowWaiting and then BoxWaiting, with no preview restarted.
    if (m_typeChangeRequested)
    {
        Vibrate(kTypeChangePulse);
        m_typeChangeRequested = false;
        // The state is flipped, not derived from m_chosenType, so each request must stand for one
        // real change of type. A placement under way goes on with the same first point, its arrow
        // tip becoming a box corner or the reverse.
        switch (m_state)
        {
        case ArrowWaiting: m_state = BoxWaiting; break;
        case ArrowPlacing:
            m_state = BoxPlacing;
            if (scene)
                scene->SetBoxPreview(m_firstPoint);
            break;
        case BoxWaiting: m_state = ArrowWaiting; break;
        case BoxPlacing:
            m_state = ArrowPlacing;
            if (scene)
                scene->SetArrowPreview(m_firstPoint);
            break;
        // Erasing goes on; only the type that returns when it ends is changed.
        case EraseFromArrow: m_state = EraseFromBox; break;
        default: m_state = EraseFromArrow; break;
        }
        SetTypeEntry();
        RefreshRadioButtons();
    }
    else if (IsEraseState(m_state))
    {
        // Selection accumulates: the manager clears it after drawing, so every frame selects
        // what the pointer touches, and a press deletes what is selected at that moment.
        if (DecoratorToolManager* manager = Manager())
        {
            const glm::vec4 p = PointerPoint();
            manager->SelectArrow(p);
            manager->SelectBox(p);
        }
    }
    if (scene)
        scene->SetShowPointerMarker(m_state == ArrowWaiting || m_state == BoxWaiting);
}

void DecoratorToolLogic::ToggleDecorationType()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // Erase states are refused here, which leaves the default case below with BoxPlacing alone.
    if (!core || !core->GetProject() || IsEraseState(m_state))
        return;
    DecoratorToolScene* scene = Scene();
    switch (m_state)
    {
    case ArrowWaiting:
    case ArrowPlacing:
        // An arrow under way is given up.
        if (m_state == ArrowPlacing && scene)
            scene->ClearPreviews();
        m_state = BoxWaiting;
        break;
    case BoxWaiting: m_state = ArrowWaiting; break;
    default:
        // Unlike an arrow under way, a box under way is carried on: its first corner becomes the
        // arrow's tip.
        m_state = ArrowPlacing;
        if (scene)
            scene->SetArrowPreview(m_firstPoint);
        break;
    }
    // Keeps the menu's notion of the type in step. The menu handler compares a new choice with
    // this value to decide whether to request a change.
    m_chosenType = m_state == BoxWaiting || m_state == BoxPlacing;
    SetTypeEntry();
    RefreshRadioButtons();
}

void DecoratorToolLogic::SwitchEraseMode()
{
    DecoratorToolScene* scene = Scene();
    if (IsEraseState(m_state))
    {
        // Leaving leads to a waiting state even if erasing began in the middle of a placement:
        // ArrowPlacing goes to EraseFromArrow and comes back as ArrowWaiting.
        m_state = m_state == EraseFromArrow ? ArrowWaiting : BoxWaiting;
        if (scene)
            scene->SetErasing(false);
    }
    else
    {
        if (scene)
            scene->ClearPreviews();
        // A decoration under way is given up.
        m_state = (m_state == ArrowWaiting || m_state == ArrowPlacing) ? EraseFromArrow : EraseFromBox;
        // A mark left standing would swallow a later trigger release, and a timer left running
        // would give the cancel pulse during erasing.
        m_firstClickPending = false;
        m_holdTimerRunning = false;
        m_holdTime = 0.0f;
        if (scene)
            scene->SetErasing(true);
    }
    SetEraseEntry();
    if (GetOwner())
        GetOwner()->SetLabelState(IsEraseState(m_state) ? 1 : 0);
}

void DecoratorToolLogic::ToggleEraseMode()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core || !core->GetProject())
        return;
    // Read before the switch, which flips the state it depends on.
    const bool leaving = IsEraseState(m_state);
    SwitchEraseMode();
    if (leaving)
        if (DecoratorToolManager* manager = core->GetProject()->GetDecoratorToolManager())
            manager->UnselectAll();
    RefreshRadioButtons();
}

void DecoratorToolLogic::ToggleEraseFromMenu() { SwitchEraseMode(); }

// Leaves the scene untouched, so Update and the menu handler clear the previews themselves after
// calling it. In an erase state the chosen type is kept along with the state.
void DecoratorToolLogic::Reset()
{
    if (!IsEraseState(m_state))
    {
        m_state = ArrowWaiting;
        m_chosenType = false;
    }
    m_firstClickPending = false;
    m_holdTimerRunning = false;
    m_typeChangeRequested = false;
    m_holdTime = 0.0f;
}
