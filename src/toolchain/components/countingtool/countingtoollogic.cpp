/*
 * Places, moves, recolours and erases counting points with the trigger, and fills the radial menu
 * to suit what the counting point manager is doing. A press is turned into voxel coordinates and
 * handled by one of two rule sets, proofreading or manual. Update runs once a frame: it draws the
 * cursor and opens or closes the two questions about temporary points, colour first and then
 * saving. The flags m_colorChoiceShown and m_saveChoiceShown link the two paths, since in manual
 * state they hold back trigger presses and keep a touchpad press from replacing the question's
 * buttons.
 */
#include "toolchain/components/countingtool/countingtoollogic.h"

#include <cmath>
#include <limits>

#include "configsettings/configmanager.h"
#include "confettimanager.h"
#include "core.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/countingpointmanager/countproofreader.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "hud/hud.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/countingtool/countingtoolmenuhandler.h"
#include "toolchain/components/countingtool/countingtoolscene.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// Bits of a button's state, tested together by TouchpadHeld: a state of 2 & 3 gives 2 and counts
// as held, a state of 0 does not.
constexpr int kTouched = 1;
constexpr int kPressed = 2;
// Value of the manager's GetState while regions are being proofread; the trigger and cursor code
// handles other values by the manual rules.
constexpr int kProofreading = 1;
// The world-state track of the key frames.
constexpr int kWorldStateTrack = 1;
// The radial-menu views of the virtual display: left hand 4, right hand 5.
constexpr int kLeftRadialView = 4;
constexpr int kRightRadialView = 5;
// Cursor shapes.
constexpr float kCrossHalfLength = 0.01f;
constexpr float kCrossSize = 0.001f;
const glm::ivec4 kRed(255, 0, 0, 255);
constexpr int kNotificationMs = 3000;

// The size test comes first, so a controller that reports too few buttons counts as not held
// instead of being read past its end.
bool TouchpadHeld(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<int>& buttons = controller->GetButtons();
    return buttons.size() > kTouchpad && (buttons[kTouchpad] & (kTouched | kPressed)) != 0;
}

bool HasPoints(const CountingPointManager& manager)
{
    return !manager.GetCountPointList().empty();
}
} // namespace

CountingToolLogic::CountingToolLogic(Tool* owner) : ToolComponent(owner) {}
CountingToolLogic::~CountingToolLogic() = default;

// The static local draws a number on the first call only, so later calls give the same id.
int CountingToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

// Null when the tool has no scene or one of another type, so callers test the result before use.
CountingToolScene* CountingToolLogic::Scene() const
{
    return dynamic_cast<CountingToolScene*>(GetScene());
}

CountingToolMenuHandler* CountingToolLogic::MenuPage() const
{
    return dynamic_cast<CountingToolMenuHandler*>(GetMenuHandler());
}

VoxelProject* CountingToolLogic::CurrentProject() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetCurrentProject() : nullptr;
}

void CountingToolLogic::Initialize(const pugi::xml_node&)
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetLabel(RadialMenuComponent::Center, "Cancel");
}

void CountingToolLogic::LoadIcons()
{
    // On first use, on the frame loop (textures need its context; the tools are made before).
    if (m_iconsLoaded)
        return;
    // Set before the loading, so an icon that fails to load is not tried again on each layout.
    m_iconsLoaded = true;
    m_erase = Icon("erase.pvr");
    m_new = Icon("new.pvr");
    m_show = Icon("show.pvr");
    m_hide = Icon("hide.pvr");
    m_checkMark = Icon("checkMark.pvr");
    m_cross = Icon("x.pvr");
    m_blank = Icon("blank.pvr");
    m_showOutside = Icon("Counting_SHOWOutsideROI.pvr");
    m_hideOutside = Icon("Counting_HIDEOutsideROI.pvr");
    m_next = Icon("next_icon.pvr");
    m_previous = Icon("previous_icon.pvr");
    m_checkMarkCyan = Icon("checkMarkCyan.pvr");
    m_checkMarkMagenta = Icon("checkMarkMagenta.pvr");
}

// The pick radius in voxel coordinates, where TriggerPress and DrawEraserCursor measure distances.
// Dividing by the project's scale keeps the reach the same size in the scene: at scale 0.5 the
// radius doubles, at scale 2 it halves. An infinite scale would shrink it to 0 and make picking
// impossible, so that too falls back to the unscaled radius.
float CountingToolLogic::PickRadius(const VoxelProject& project) const
{
    const ITransformation* placement = project.GetTransformation();
    const float scale = placement ? placement->GetScale() : 1.0f;
    // A scale of 0 or not a number would make every point near; keep the unscaled radius.
    return scale > 0.0f && std::isfinite(scale) ? kPickRadius / scale : kPickRadius;
}

// Reports only a handled trigger press as used. A touchpad press rebuilds the radial layout and
// still answers false. Rebuilding at every press is what keeps labels such as "Hide Points" in
// step with the manager's present state.
bool CountingToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (!project || !manager)
        return false;
    // A pending question blocks both buttons only in manual state 0: the trigger must not edit
    // points while it is open, and a new layout would overwrite its answers.
    const bool choiceBlocks = (m_saveChoiceShown || m_colorChoiceShown) && manager->GetState() == 0;
    if (button == kTrigger)
    {
        if (choiceBlocks)
            return false;
        TriggerPress(controller, *project, *manager);
        return true;
    }
    if (button == kTouchpad && !choiceBlocks)
    {
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        {
            if (manager->GetState() == kProofreading)
                ProofreadingLayout(*radial);
            else
                ManualLayout(*radial, *manager);
        }
    }
    return false;
}

// Works out the nearest point and its distance d, then picks one action by the scene's colour, by
// whether d is below the pick radius and by whether the touchpad is held. Holding the touchpad
// means "beside": a new point is placed even though another is within reach.
void CountingToolLogic::TriggerPress(const SB::VR::IControllerPtr& controller, VoxelProject& project,
                                     CountingPointManager& manager)
{
    const ITransformation* placement = project.GetTransformation();
    const glm::vec3 tip = GetPointerPosition(controller);
    const glm::vec3 p = placement ? placement->WorldToVoxel(tip) : tip;
    m_lastPointer = p;
    const float r = PickRadius(project);
    CountingToolScene* scene = Scene();
    const int colour = scene ? scene->GetColor() : 0;
    const bool beside = TouchpadHeld(controller);
    constexpr float kFar = std::numeric_limits<float>::infinity();

    if (manager.GetState() == kProofreading)
    {
        // Temporary points count here as well as the stored ones. With neither, d becomes
        // infinite, so the nearest point returned is never acted on and a press adds a point.
        const bool any = HasPoints(manager) || !manager.GetTempPoints().empty();
        const std::pair<int, glm::vec3> nearest = manager.GetNearestProofPoint(p);
        const float d = any ? glm::distance(nearest.second, p) : kFar;
        if (colour == kEraser)
        {
            if (d < r)
                manager.EraseProofPoint(nearest.second, nearest.first);
        }
        else if (d < r && beside)
        {
            manager.AddTempPoint(p);
        }
        else if (d < r && nearest.first == -2)
        {
            // A nearest point with id -2 is moved by the manager in one call; a near point with
            // another id is moved below by inserting and erasing.
            manager.MoveProofPoint(nearest.second, p);
        }
        else if (d < r)
        {
            // Fetched before the insertion, because afterwards the point nearest to p would be the
            // new one and the erase would hit it. The new point takes over the old one's colour.
            const CountingPointManager::ColorPoint point = manager.GetNearestPoint(p);
            manager.InsertPoint(p, point.color);
            manager.ErasePoint(point);
        }
        else
        {
            manager.AddTempPoint(p);
        }
    }
    else
    {
        const CountingPointManager::ColorPoint nearest = manager.GetNearestPoint(p);
        const float d = HasPoints(manager) ? glm::distance(nearest.position, p) : kFar;
        if (colour == kEraser)
        {
            if (d < r)
                manager.ErasePoint(nearest);
        }
        else if (d >= r || nearest.color == colour || beside)
        {
            // A press in open space, next to a point of the same colour or with the touchpad held
            // adds a point. With a radius of 3 and colour 2, a press 5 away from a point of colour
            // 1 adds one at the tip, while a press 1 away recolours that point in the branch
            // below.
            manager.InsertPoint(p, colour);
        }
        else
        {
            // Recolouring keeps the old position, not the tip's. The old and new entries share
            // that position and differ in colour.
            manager.InsertPoint(nearest.position, colour);
            manager.ErasePoint(nearest);
        }
    }
    // Runs after every handled press, including an eraser press that hit nothing.
    RecaptureKeyFrame();
}

void CountingToolLogic::RecaptureKeyFrame() const { RecaptureWorldStateKeyFrame(); }

// The edit was made on the press; the release does no work and is only reported as used while
// there is a project.
bool CountingToolLogic::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    return CurrentProject() && button == kTrigger;
}

// The icon is taken by reference and read after LoadIcons, so a caller can pass a member that this
// very call fills. A null action becomes an empty lambda, because calling an empty std::function
// would throw.
void CountingToolLogic::SetButton(RadialMenuComponent& radial, int button, const std::shared_ptr<SB::Texture>& icon,
                                  const std::string& label, std::function<void()> action)
{
    LoadIcons();
    radial.SetIcon(button, icon);
    radial.SetCallback(button, RadialMenuComponent::KindActivate, action ? std::move(action) : [] {});
    radial.SetLabel(button, label);
}

void CountingToolLogic::ProofreadingLayout(RadialMenuComponent& radial)
{
    SetButton(radial, RadialMenuComponent::Right, m_next, "Next Region", [this] { NextRegion(); });
    SetButton(radial, RadialMenuComponent::Left, m_previous, "Previous Region", [this] { PreviousRegion(); });
    // Blanked on purpose: the manual layout puts the show/hide action on this button, and it would
    // otherwise stay active during proofreading.
    SetButton(radial, RadialMenuComponent::Up, m_blank, "", nullptr);
    const bool eraser = Scene() && Scene()->GetColor() == kEraser;
    SetButton(radial, RadialMenuComponent::Down, eraser ? m_new : m_erase, eraser ? "Draw Mode" : "Erase Mode",
              [this] { ToggleEraser(false); });
}

// The actions store the flag as it was when the layout was built and set its opposite. Activating
// the same button twice without a new layout therefore sets the same value again instead of
// toggling back.
void CountingToolLogic::ManualLayout(RadialMenuComponent& radial, CountingPointManager& manager)
{
    const bool eraser = Scene() && Scene()->GetColor() == kEraser;
    SetButton(radial, RadialMenuComponent::Down, eraser ? m_new : m_erase, eraser ? "Draw Mode" : "Erase Mode",
              [this] { ToggleEraser(true); });

    Core* core = GetOwner()->GetCore();
    CountingPointManager* captured = &manager;
    const bool shown = manager.GetShowCount();
    SetButton(radial, RadialMenuComponent::Up, shown ? m_hide : m_show, shown ? "Hide Points" : "Show Points",
              [core, captured, shown] {
                  // With a bound project the attached one is given the same value, not its own
                  // opposite, so both agree afterwards even if they differed before.
                  if (core->HasBoundProject() && core->GetAttachedProject())
                      if (CountingPointManager* other = core->GetAttachedProject()->GetCountingPointManager())
                          other->SetShowCount(!shown);
                  captured->SetShowCount(!shown);
              });
    const bool outside = manager.GetShowOutsideROI();
    SetButton(radial, RadialMenuComponent::Left, outside ? m_hideOutside : m_showOutside,
              outside ? "Hide Points Outside ROI" : "Show Points Outside ROI", [this, core, captured, outside] {
                  if (core->HasBoundProject() && core->GetAttachedProject())
                      if (CountingPointManager* other = core->GetAttachedProject()->GetCountingPointManager())
                          other->SetShowOutsideROI(!outside);
                  captured->SetShowOutsideROI(!outside);
                  if (CountingToolMenuHandler* page = MenuPage())
                      page->SetShowOutsideROIChecked(!outside);
              });
}

// While the proofreader has a further region this only steps to it. When it answers false the user
// is told for three seconds that the work is finished; saving is left to the menu.
void CountingToolLogic::NextRegion()
{
    VoxelProject* project = CurrentProject();
    CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr;
    if (!proofreader)
        return;
    if (proofreader->NextRegion())
        return;
    Core* core = GetOwner()->GetCore();
    if (HUD* hud = core->GetHUD())
        hud->ShowNotification("Finished! Use menu to save.", kNotificationMs);
    if (ConfettiManager* confetti = core->GetConfettiManager())
        confetti->Burst();
}

void CountingToolLogic::PreviousRegion()
{
    VoxelProject* project = CurrentProject();
    if (CountProofreader* proofreader = project ? project->GetCountProofreader() : nullptr)
        proofreader->PreviousRegion();
}

// Entering the eraser selects its colour, and leaving it restores the colour used before. The
// menu's radio button is set last, from the colour that results, and only when the caller asks:
// the manual layout does, the proofreading layout does not.
void CountingToolLogic::ToggleEraser(bool updateMenu)
{
    CountingToolScene* scene = Scene();
    if (!CurrentProject() || !scene)
        return;
    if (scene->GetColorName() == "Eraser")
        scene->RestorePreviousColor();
    else
        scene->SetColor(kEraser);
    if (updateMenu)
        if (CountingToolMenuHandler* page = MenuPage())
            page->SetColorRadio(scene->GetColor());
}

// Does nothing unless temporary points are being shown. The question is not closed here: Update
// closes it once the manager no longer reports such points.
void CountingToolLogic::SavePoints(bool accept)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (!manager || !manager->GetDrawTempPoints())
        return;
    manager->ClearTempPoints(accept);
    project->ResetAutoCounter();
}

void CountingToolLogic::ChooseColor(bool magenta)
{
    VoxelProject* project = CurrentProject();
    CountingPointManager* manager = project ? project->GetCountingPointManager() : nullptr;
    if (manager && manager->GetDrawLastTempPoints())
        manager->ChooseTempPointsList(magenta);
}

// The flag is a reference to one of the two choice members and is set before anything else, so it
// follows the request even when there is no radial menu. The two unused directions are blanked to
// remove the actions the previous layout left there.
void CountingToolLogic::ShowChoice(bool& shown, bool show, const ChoiceButton& first, const ChoiceButton& second,
                                   int blankA, int blankB)
{
    shown = show;
    if (!show)
    {
        ReleaseChoice();
        return;
    }
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    for (const ChoiceButton* button : {&first, &second})
        SetButton(*radial, button->button, *button->icon, button->label, button->action);
    SetButton(*radial, blankA, m_blank, "", nullptr);
    SetButton(*radial, blankB, m_blank, "", nullptr);
}

// Cyan answers false and magenta true, matching the parameter of ChooseColor.
void CountingToolLogic::ShowColorChoiceMenu(bool show)
{
    ShowChoice(m_colorChoiceShown, show,
               {RadialMenuComponent::Left, &m_checkMarkCyan, "Cyan Points", [this] { ChooseColor(false); }},
               {RadialMenuComponent::Right, &m_checkMarkMagenta, "Magenta Points", [this] { ChooseColor(true); }},
               RadialMenuComponent::Up, RadialMenuComponent::Down);
}

void CountingToolLogic::ShowSaveChoiceMenu(bool show)
{
    ShowChoice(m_saveChoiceShown, show,
               {RadialMenuComponent::Up, &m_checkMark, "Save Points", [this] { SavePoints(true); }},
               {RadialMenuComponent::Down, &m_cross, "Discard Points", [this] { SavePoints(false); }},
               RadialMenuComponent::Left, RadialMenuComponent::Right);
}

void CountingToolLogic::ReleaseChoice()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    // As if the user let go of the touchpad: the radial menu closes its view.
    if (radial && controller)
        radial->OnButtonRelease(controller, nullptr, kTouchpad);
}

// The order matters: a missing project ends everything first, proofreading then cancels open
// questions, and a key-frame capture stops the work before any cursor is drawn. Only then are the
// cursor, the colour question and the save question handled.
void CountingToolLogic::Update(float)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    VoxelProject* project = core->GetCurrentProject();
    if (!project)
    {
        // The flags are cleared directly and both hands' views hidden here, so no question
        // survives the loss of its project.
        m_saveChoiceShown = false;
        m_colorChoiceShown = false;
        if (VirtualDisplay* display = core->GetVirtualDisplay())
        {
            display->SetViewVisible(kRightRadialView, false);
            display->SetViewVisible(kLeftRadialView, false);
        }
        return;
    }
    CountingPointManager* manager = project->GetCountingPointManager();
    const bool proofreading = manager && manager->GetState() == kProofreading;
    if (proofreading)
    {
        // Clearing the flags here means that neither question counts as open during proofreading,
        // and the tests below do not open one.
        m_saveChoiceShown = false;
        m_colorChoiceShown = false;
    }
    KeyFrameManager* keyFrames = core->GetKeyFrameManager();
    if (!manager || (keyFrames && keyFrames->GetIsCapturing()))
        return;

    CountingToolScene* scene = Scene();
    if (scene && scene->GetColor() == kEraser)
    {
        DrawEraserCursor(*project, *manager);
        GetOwner()->SetLabelState(1);
    }
    else
    {
        DrawCursor(*project, *manager);
        GetOwner()->SetLabelState(0);
    }

    HUD* hud = core->GetHUD();
    // The first frame with the condition opens the question and sets its flag; the frames after it
    // show the message. When the manager stops reporting the last temporary points, the question
    // is closed.
    if (manager->GetDrawLastTempPoints() && !proofreading)
    {
        if (m_colorChoiceShown)
        {
            if (hud)
                hud->ShowMessage("Which color looks better?");
        }
        else
        {
            ShowColorChoiceMenu(true);
        }
    }
    else if (!manager->GetDrawLastTempPoints() && m_colorChoiceShown)
    {
        ShowColorChoiceMenu(false);
    }

    // Saving is asked only when the colour question is not open. As that one may have been closed
    // just above, the save question can open in the same frame.
    if (!m_colorChoiceShown)
    {
        if (manager->GetDrawTempPoints() && !proofreading)
        {
            if (m_saveChoiceShown)
            {
                if (hud)
                    hud->ShowMessage("Would you like to save these points?");
            }
            else
            {
                ShowSaveChoiceMenu(true);
            }
        }
        else if (!manager->GetDrawTempPoints() && m_saveChoiceShown)
        {
            ShowSaveChoiceMenu(false);
        }
    }

    // Repeated each frame, so the view stays visible while a question is open even though the user
    // is not holding the touchpad.
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    if ((m_colorChoiceShown || m_saveChoiceShown) && controller)
        if (VirtualDisplay* display = core->GetVirtualDisplay())
            display->SetViewVisible(controller->IsRight() ? kRightRadialView : kLeftRadialView, true);
}

// Draws the tip in the current colour, normally as a point of the size that counting points have.
// With the menus open on tab 1 it previews the counting kernel as a sphere instead: half the
// kernel size times the project's scale, so a kernel of 20 at scale 0.001 gives a radius of 0.01.
void CountingToolLogic::DrawCursor(VoxelProject& project, CountingPointManager& manager)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    if (!renderer || !controller)
        return;
    const glm::vec3 tip = GetPointerPosition(controller);
    const int colourId = Scene() ? Scene()->GetColor() : 0;
    const glm::ivec4 colour(CountingPointManager::GetColorByID(colourId), 255);
    MenuStateMachine* menus = core->GetMenuStateMachine();
    CountingToolMenuHandler* page = MenuPage();
    const bool kernelPreview = menus && menus->AreMenusOpen() && page && page->GetCurrentTab() == 1;
    if (kernelPreview)
    {
        const ITransformation* placement = project.GetTransformation();
        const float scale = placement ? placement->GetScale() : 1.0f;
        renderer->AddVertex(tip, scale * ConfigManager::GetFloatVariable("autoCountKernel") * 0.5f, colour);
        if (sync)
            sync->EndSWCSpheres();
        renderer->EndSWCSpheres();
    }
    else
    {
        renderer->AddVertex(tip, manager.GetDefaultPointRadius() * ConfigManager::GetFloatVariable("radiusMultiplier"),
                            colour);
        if (sync)
            sync->EndPoints();
        renderer->EndPoints();
    }
}

// Marks the tip with a red cross, and also the point that a trigger press would erase. It uses the
// same nearest-point queries and the same radius as TriggerPress; change them together, or the
// mark will no longer match what is erased. Unlike DrawCursor it needs the sync object, because
// AddCross takes it by reference.
void CountingToolLogic::DrawEraserCursor(VoxelProject& project, CountingPointManager& manager)
{
    Core* core = GetOwner()->GetCore();
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    const SB::VR::IControllerPtr controller = GetOwner()->GetController();
    if (!renderer || !sync || !controller)
        return;
    const glm::vec3 tip = GetPointerPosition(controller);
    renderer->AddCross(*sync, tip, kCrossHalfLength, kCrossSize, kRed);
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    const glm::vec3 p = placement->WorldToVoxel(tip);
    const float r = PickRadius(project);
    glm::vec3 nearest(0.0f);
    bool found = false;
    if (manager.GetState() == kProofreading)
    {
        found = HasPoints(manager) || !manager.GetTempPoints().empty();
        nearest = manager.GetNearestProofPoint(p).second;
    }
    else
    {
        found = HasPoints(manager);
        nearest = manager.GetNearestPoint(p).position;
    }
    // The search ran in voxel coordinates, so the point is converted back to the scene's before
    // drawing. The found flag keeps the answer for an empty list from being marked.
    if (found && glm::distance(nearest, p) < r)
        renderer->AddCross(*sync, placement->VoxelToWorld(nearest), kCrossHalfLength, kCrossSize, kRed);
}
