/*
 * Turns trigger, touchpad and radial menu input into strokes that end up in Core's DrawingManager.
 * The button handlers set m_drawing, start or end a dial touch and commit on release, while Update
 * does the work of each frame: dial, radial entries, laying or erasing, then the cursor. Nodes are
 * kept in project coordinates and turned back into world coordinates for drawing. Colour and brush
 * mode are read from the manager again in each Update, so a change made elsewhere takes effect
 * without a notification.
 */
#include "toolchain/components/drawingtool/drawingtoollogic.h"

#include <algorithm>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// A mask, not a state number: a button value of 3 gives 3 & 2 = 2 and counts as held, a value of 1
// gives 0 and does not.
constexpr int kPressedBit = 2;
constexpr int kNarrationRecording = 1;
const glm::ivec3 kPlaneCursorColour(255, 0, 0);
} // namespace

DrawingToolLogic::DrawingToolLogic(Tool* owner) : ToolComponent(owner) {}
DrawingToolLogic::~DrawingToolLogic() = default;

int DrawingToolLogic::GetComponentTypeId()
{
    // The static is initialised on the first call only, so later calls return the same id.
    static const int id = NextComponentTypeId();
    return id;
}

// Looked up on each use instead of being stored. The result is null without an owner or a core, so
// callers test it.
DrawingManager* DrawingToolLogic::Manager() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetDrawingManager() : nullptr;
}

bool DrawingToolLogic::IsSharing() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return false;
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const NarrationPlayer* narration = core->GetNarrationPlayer();
    // Either condition is enough, and a missing client or player counts as not sharing.
    return (client && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
           (narration && narration->GetState() == kNarrationRecording);
}

// Does not ask IsSharing itself: Update checks it before sending an erase node but passes stroke
// nodes on regardless.
void DrawingToolLogic::Send(const DrawingManager::DrawingNode& node) const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr)
        client->UpdateDrawingPoints(node);
}

DrawingManager::DrawingNode DrawingToolLogic::MakeEraseNode(const glm::vec3& position, const glm::vec3& direction,
                                                            const glm::vec3& colour, float size)
{
    DrawingManager::DrawingNode node{};
    node.position = position;
    node.direction = direction;
    node.color = colour;
    node.size = size;
    node.strokeId = kEraseStrokeId;
    node.type = DrawingManager::NODE_ERASE;
    node.brushMode = 0;
    return node;
}

void DrawingToolLogic::Initialize(const pugi::xml_node&)
{
    m_previous = Icon("previous_icon.pvr");
    m_next = Icon("next_icon.pvr");
    m_x = Icon("x.pvr");
    m_stop = Icon("stopIcon.pvr");
    m_singleVolume = Icon("singleVolume.pvr");
    // The icons above must be loaded by now, because this call and the next hand the icon members
    // to the radial menu.
    SetBrushEntry(0);
    SetUndoEntries(false);
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        radial->SetIcon(RadialMenuComponent::Down, m_x);
        radial->SetLabel(RadialMenuComponent::Down, "Clear");
        radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ClearDrawing(); });
    }
    m_dial = TouchpadDial();
    m_dial.steps[0] = kDialSteps;
    m_dial.inertia[0] = false;
    m_dial.wrap = false;
    m_dial.angle[0] = 0.0f;
    m_dial.velocity[0] = 0.0f;
    // Detent 0 does not set the brush size here. The starting size of 0.05 corresponds to detent
    // 9, (9 + 1) x 0.005, and stays until Update sees the dial move.
    m_detent = 0;
    m_detentBefore = 0;
}

void DrawingToolLogic::SetBrushEntry(int mode)
{
    // Recorded before the radial menu is looked up. Without a radial menu Update would otherwise
    // find a difference in each frame and call this again.
    m_brushShown = mode;
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        radial->SetIcon(RadialMenuComponent::Up, mode == 0 ? m_stop : m_singleVolume);
        radial->SetLabel(RadialMenuComponent::Up, "Swap Brush");
        radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { SwapBrush(); });
    }
}

void DrawingToolLogic::SetUndoEntries(bool sharing)
{
    // Stored ahead of the early return for the same reason as m_brushShown in SetBrushEntry.
    m_sharingShown = sharing;
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetIcon(RadialMenuComponent::Left, m_previous);
    radial->SetIcon(RadialMenuComponent::Right, m_next);
    // Label and callback change together in both branches, so the text shown matches what
    // activating the entry does.
    if (sharing)
    {
        radial->SetLabel(RadialMenuComponent::Left, "Prev Color");
        radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { PreviousColor(); });
        radial->SetLabel(RadialMenuComponent::Right, "Next Color");
        radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { NextColor(); });
    }
    else
    {
        radial->SetLabel(RadialMenuComponent::Left, "Undo");
        radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { UndoStroke(); });
        radial->SetLabel(RadialMenuComponent::Right, "Redo");
        radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { RedoStroke(); });
    }
}

bool DrawingToolLogic::OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    // Only raises the flag; the nodes are laid by Update, which has the placement and the pointer
    // position.
    m_drawing = true;
    return true;
}

bool DrawingToolLogic::OnButtonRelease(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTrigger)
        return false;
    // A press and release with no node laid in between leaves the stroke empty, and then nothing
    // is committed and no stroke id is used up.
    CommitStroke();
    m_drawing = false;
    return true;
}

bool DrawingToolLogic::OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTouchpad)
        return false;
    m_dial.BeginTouch(controller.get());
    // The next Update may see a change from 0 to the dial's index. That alone does not alter the
    // size, because m_dial.moved is required as well.
    m_detent = 0;
    m_detentBefore = 0;
    return true;
}

bool DrawingToolLogic::OnUntouch(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned button)
{
    if (button != kTouchpad)
        return false;
    m_dial.EndTouch();
    m_detent = 0;
    m_detentBefore = 0;
    return true;
}

// Reached from the button release and from the check at the end of Update. A second call finds the
// stroke empty and returns, so the counter advances once per stroke handed over.
void DrawingToolLogic::CommitStroke()
{
    DrawingManager* manager = Manager();
    if (!manager || manager->GetColorIndex() == DrawingManager::kEraserIndex || m_currentStroke.empty())
        return;
    manager->AddStroke(m_currentStroke);
    m_currentStroke.clear();
    // Wraps from 65535 to 0.
    m_strokeCounter = static_cast<uint16_t>(m_strokeCounter + 1);
}

// The dial and the radial entries are handled even when no project is loaded; the steps after the
// placement check need both a project and a controller.
void DrawingToolLogic::Update(float dt)
{
    Tool* tool = GetOwner();
    Core* core = tool ? tool->GetCore() : nullptr;
    DrawingManager* manager = Manager();
    if (!core || !manager)
        return;
    const SB::VR::IControllerPtr controller = tool->GetController();
    m_dial.Update(controller.get(), dt);

    // The size follows the dial only when a stroke on the pad moved it to another detent.
    m_detentBefore = m_detent;
    m_detent = m_dial.index[0];
    if (m_detent != m_detentBefore && m_dial.moved)
    {
        // Detent 0 gives 0.005, detent 4 gives 5 x 0.005 = 0.025 and detent 19 gives 0.1, so the
        // size never reaches zero.
        m_brushSize = m_cursorSize = float(m_detent + 1) * kSizePerStep;
        if (SwipeControlComponent* swipe = tool->GetSwipeControl())
            swipe->BlockSwipe();
    }
    // Entries 2 and 3 follow the session state from the first frame after it changed.
    const bool sharing = IsSharing();
    if (sharing != m_sharingShown)
        SetUndoEntries(sharing);
    // SwapBrush and the menu page change only the manager's mode. Comparing here updates the
    // radial icon for both.
    if (manager->GetBrushMode() != m_brushShown)
        SetBrushEntry(manager->GetBrushMode());

    VoxelProject* project = core->GetCurrentProject();
    const ITransformation* placement = project ? project->GetTransformation() : nullptr;
    if (!placement || !controller)
        return;
    glm::vec3 position;
    glm::mat4 orientation;
    ControllerPoseInScene(*controller, position, orientation);
    // The controller's frame in the scene, without its translation.
    glm::mat4 frame = orientation;
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::vec3 pointerWorld = GetPointerPosition(controller);
    const glm::vec3 p = GetPointerPositionInProject(controller);
    // An axis column has w = 0, so the inverse transform turns and scales it without adding the
    // project's translation. The result is not normalised.
    const glm::vec3 direction(placement->GetInverseCorrectedTransform() * frame[2]);
    const float scale = placement->GetScale();
    // Converts the world size to project units, so the brush looks equally large at any project
    // scale: 0.05 at scale 0.01 becomes 5. A scale of zero or less would make the division
    // meaningless, so the size is then used as it is.
    const float size = scale > 0.0f ? m_brushSize / scale : m_brushSize;
    const bool erasing = manager->GetColorIndex() == DrawingManager::kEraserIndex;

    if (m_drawing)
    {
        if (erasing)
        {
            DrawingManager::StrokeList& strokes = manager->GetLocalStrokes();
            // One node closer to the pointer than the brush size removes its whole stroke; the
            // size of the node itself is not counted. remove_if moves the remaining strokes to the
            // front and erase cuts off the rest.
            strokes.erase(std::remove_if(strokes.begin(), strokes.end(),
                                         [&](const DrawingManager::Stroke& stroke) {
                                             return std::any_of(stroke.begin(), stroke.end(), [&](const auto& node) {
                                                 return glm::distance(node.position, p) < size;
                                             });
                                         }),
                          strokes.end());
            // Both positions in project coordinates.
            if (sharing && glm::distance(p, m_lastNode.position) > kEraseNodeSpacing)
            {
                m_lastNode = MakeEraseNode(p, direction, glm::vec3(manager->GetColor()), size);
                Send(m_lastNode);
            }
        }
        else
        {
            const glm::vec3 step = p - m_lastNode.position;
            // Compares squared lengths and so needs no square root. A step of (1, 0, 0) gives 1
            // and lays nothing, (1, 1, 0) gives 2 and lays a node.
            if (glm::dot(step, step) > kNodeSpacingSquared)
            {
                DrawingManager::DrawingNode node{};
                node.position = p;
                node.direction = direction;
                node.color = glm::vec3(manager->GetColor());
                node.size = size;
                // The counter changes only in CommitStroke, so the nodes of one stroke share an
                // id.
                node.strokeId = m_strokeCounter;
                node.type = DrawingManager::NODE_POINT;
                node.brushMode = manager->GetBrushMode();
                m_currentStroke.push_back(node);
                Send(node);
                m_lastNode = node;
            }
        }
        if (!erasing && !m_currentStroke.empty())
        {
            // The stroke under way, drawn as the manager draws finished ones.
            const glm::mat4 toWorld = placement->GetCorrectedTransform();
            // Positions use w = 1 to receive the translation, directions w = 0 to leave it out.
            // Multiplying by scale undoes the division made when the node was laid: 5 x 0.01 =
            // 0.05.
            for (const DrawingManager::DrawingNode& node : m_currentStroke)
                manager->AddBrushPoint(glm::vec3(toWorld * glm::vec4(node.position, 1.0f)), node.size * scale,
                                       glm::ivec3(node.color), glm::vec3(toWorld * glm::vec4(node.direction, 0.0f)));
            manager->BuildStrokeIndices();
            // The first node decides the mode for the whole batch, so swapping brushes halfway
            // does not change how the stroke under way is drawn.
            manager->PushBatchBrushMode(m_currentStroke.front().brushMode);
        }
    }

    if (GeometryRenderer* renderer = core->GetGeometryRenderer())
    {
        const float s = m_cursorSize;
        // The offset is turned by the frame only; the position comes from pointerWorld, which is
        // why the frame's translation was removed above.
        const auto corner = [&](float x, float y) { return pointerWorld + glm::vec3(frame * glm::vec4(x, y, 0.0f, 0.0f)); };
        if (manager->GetBrushMode() == 0)
        {
            // Three corners of a rectangle 2 s wide and s high in the controller's x-y plane.
            renderer->AddOpaqueVertex(corner(-s, 0.5f * s), s, kPlaneCursorColour);
            renderer->AddOpaqueVertex(corner(s, 0.5f * s), s, kPlaneCursorColour);
            renderer->AddOpaqueVertex(corner(-s, -0.5f * s), s, kPlaneCursorColour);
            renderer->SetTexture(manager->GetColorTexture(), glm::ivec2(0), glm::ivec2(0));
            renderer->EndPlanes();
        }
        else
        {
            renderer->AddOpaqueVertex(pointerWorld, s, manager->GetColor());
            // Gives the cube the controller's orientation; its place comes from the vertex alone.
            renderer->SetCubeTransform(frame);
            renderer->EndCubes();
        }
    }
    // A release that never arrived: the trigger is up, yet a stroke is pending.
    const std::vector<int>& buttons = controller->GetButtons();
    // The size test comes first, since the list may be too short to hold the trigger. After a
    // normal release m_drawing is already false and the block below is skipped.
    const bool triggerDown = buttons.size() > kTrigger && (buttons[kTrigger] & kPressedBit) != 0;
    if (!triggerDown && m_drawing)
    {
        CommitStroke();
        m_drawing = false;
    }
}

void DrawingToolLogic::UndoStroke()
{
    // Acts on strokes the manager holds. The stroke under way is not among them until
    // CommitStroke, so it is left as it is.
    if (DrawingManager* manager = Manager())
        manager->Undo();
}

void DrawingToolLogic::RedoStroke()
{
    if (DrawingManager* manager = Manager())
        manager->Redo();
}

void DrawingToolLogic::ClearDrawing()
{
    if (DrawingManager* manager = Manager())
        manager->Clear();
}

void DrawingToolLogic::SwapBrush()
{
    if (DrawingManager* manager = Manager())
        manager->SetBrushMode(manager->GetBrushMode() == 0 ? 1 : 0);
}

void DrawingToolLogic::NextColor()
{
    // Applies no limit of its own: from the eraser at index 7 it passes 8, and PreviousColor
    // passes -1 from index 0. Both ends are left to SetColorIndex.
    if (DrawingManager* manager = Manager())
        manager->SetColorIndex(manager->GetColorIndex() + 1);
}

void DrawingToolLogic::PreviousColor()
{
    if (DrawingManager* manager = Manager())
        manager->SetColorIndex(manager->GetColorIndex() - 1);
}
