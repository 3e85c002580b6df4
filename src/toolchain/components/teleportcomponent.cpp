/*
 * Lets the user aim a teleport arc while a button is held and moves the VR world when it is
 * released after a long enough press. Press and Unpress only set flags; Update advances the timer,
 * carries out a due jump and otherwise aims, which draws the arc and renews the target and its
 * validity each frame. Jump therefore uses the target of the last aimed frame. A nearby seat can
 * replace the landing point, and the jump then also sets the height for a seated user. Reset drops
 * an aim or a due jump without moving anything.
 */
#include "toolchain/components/teleportcomponent.h"

#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "presentations/roommanager.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "toolchain/tool.h"
#include "tutorial/tutorial.h"
#include "vrselector/vrselector.h"

namespace
{
// The target cross, the walking-area outline and the floor grid.
constexpr float kCrossHalfSize = 0.2f;
// Raises the cross above the landing point, so that it does not coincide with the floor surface.
constexpr float kCrossLift = 0.05f;
constexpr float kCrossStroke = 0.05f;
constexpr int kCrossAlpha = 200;
constexpr float kOutlineSize = 0.005f;
constexpr float kOutlineLift = 0.01f;
constexpr float kGridSpacing = 0.4f;
constexpr float kGridInset = 0.2f;
constexpr float kGridArm = 0.015f;
constexpr float kGridSize = 0.003f;
constexpr float kGridHeight = 0.01f;
// Marks per side of the floor grid: a 100 m room; a larger area is not a room's.
constexpr int kMaxGridMarks = 250;

// A GUI colour variable on the 0..255 scale (each component x 255, truncated).
glm::ivec3 GuiColour(const char* name)
{
    const glm::vec4 colour = GUILoader::GetInstance()->GetColorVariable(name);
    // The cast truncates: a component of 0.5 gives 127.5 and becomes 127.
    return glm::ivec3(static_cast<int>(colour.r * 255.0f), static_cast<int>(colour.g * 255.0f),
                      static_cast<int>(colour.b * 255.0f));
}

bool TutorialRuns()
{
    return Tutorial::GetInstance()->IsActive();
}
} // namespace

int TeleportComponent::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

void TeleportComponent::Initialize(const pugi::xml_node&)
{
    m_pressed = false;
    m_snapped = false;
    m_pressMs = 0;
}

void TeleportComponent::Press()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // Cleared before the early return: a press that arrives while a jump is due cancels the jump,
    // and since m_pressed is still set, aiming simply goes on.
    m_pending = false;
    if (m_pressed)
        return;
    m_pressed = true;
    m_valid = false;
    // A point far from ordinary targets, so that the first landing of a new press counts as
    // movement and gives a haptic tick.
    m_lastPulseTarget = glm::vec3(-100.0f);
    m_pressMs = 0;
    if (TutorialRuns())
        Tutorial::GetInstance()->RaiseEvent("TeleportPress");
}

void TeleportComponent::Unpress()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // A long press leaves m_pressed and m_valid set, because the jump in Update needs both. A
    // short one is dropped here without a jump.
    if (m_pressMs > kShortPressMs)
    {
        m_pending = true;
    }
    else
    {
        m_pressed = false;
        m_valid = false;
        m_pending = false;
    }
    // The timer starts again at zero, so a due jump waits until more than kShortPressMs have
    // passed once more; the arc is aimed and drawn during that wait.
    m_pressMs = 0;
    if (TutorialRuns())
        Tutorial::GetInstance()->RaiseEvent("TeleportUnpress");
}

void TeleportComponent::Reset()
{
    // Unlike Unpress, this works in demo mode too and raises no tutorial event.
    m_pressMs = 0;
    m_pressed = false;
    m_valid = false;
    m_pending = false;
}

void TeleportComponent::Update(float dt)
{
    // The timer runs while aiming and while a jump is due, never while idle.
    if (m_pressed || m_pending)
    {
        // A negative, infinite or undefined frame time counts as zero, so it can neither turn the
        // timer back nor spoil it.
        const float ms = std::isfinite(dt) && dt > 0.0f ? dt * 1000.0f : 0.0f;
        const double total = static_cast<double>(m_pressMs) + std::trunc(static_cast<double>(ms));
        // Only whole milliseconds are added: a frame of 0.0168 s adds 16. The sum is formed as a
        // double and compared with the limit before the cast, since casting a value outside the
        // integer's range is undefined.
        m_pressMs = total >= kMaxPressMs ? kMaxPressMs : static_cast<int32_t>(total);
    }
    if (m_pending && m_pressMs > kShortPressMs)
    {
        // m_valid comes from the previous frame's Aim. If that target was not allowed, the jump is
        // skipped, but the state below is cleared all the same and the aim ends.
        if (m_pressed && m_valid)
            Jump();
        m_pressed = false;
        m_valid = false;
        m_pending = false;
        m_pressMs = 0;
    }
    if (!m_pressed)
        return;
    Aim(dt);
}

void TeleportComponent::Jump()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    if (!world)
        return;
    // The way from the head, not from the world's origin, to the target: the user may stand
    // anywhere in the tracked space.
    const glm::vec3 delta = m_target - world->GetWorldHeadPosition();
    // Stays zero for a plain jump, which then changes only x and y and keeps the user's height.
    float vertical = 0.0f;
    if (m_snapped)
    {
        if (RoomManager* room = core->GetRoom())
        {
            // The seat is selected before the projects are moved: the calls below pass only a
            // transformation and not the seat.
            room->SetSelectedChairTransform(m_chairTransform);
            const StateSync::WorldState* state = core->GetWorldState();
            BaseProject* project = core->GetProject();
            if (project && state && state->GetBlockValue<bool>(StateSync::StateBlock::kIsMirrorModeEnabled))
            {
                room->MoveTransformToFrontOfChair(project->GetTransformation());
                if (VoxelProject* attached = core->GetAttachedProject())
                    room->MoveTransformToFrontOfChair(attached->GetTransformation());
            }
        }
        if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
            controller->TriggerHapticPulse(kSeatPulse, 0);
        // Cancels the head's present height: with the seat at z 0.5 and the head at 1.7, delta.z
        // is -1.2, and the head ends kSeatedHeadHeight above the seat.
        vertical = delta.z + kSeatedHeadHeight;
    }
    else if (const VRSelector* selector = core->GetVRSelector(); selector && selector->GetCurrentState() == 2)
    {
        // The Oculus runtime's tracking space stands on the floor level of the target.
        vertical = m_target.z;
    }
    // Shifting the translation by the head's way to the target keeps the user's offset within the
    // tracked space.
    world->StartTranslationTransition(world->GetTranslation() + glm::vec3(delta.x, delta.y, vertical));
}

void TeleportComponent::Aim(float dt)
{
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!controller || !renderer)
    {
        // Without a controller or renderer nothing can be aimed, and an older target must not stay
        // valid for a due jump.
        m_valid = false;
        return;
    }
    glm::vec3 position;
    glm::mat4 orientation;
    ControllerPoseInScene(*controller, position, orientation);
    // The controller points along its negative z axis, which is column 2 of its orientation.
    const glm::vec3 direction = -glm::vec3(orientation[2]);
    m_arc.Init(position + kLaunchOffset * direction, direction);
    const bool landed = m_arc.Draw(*renderer, dt);
    // Read after Draw, whose result tells whether the arc landed at all.
    m_target = m_arc.GetLandingPoint();

    // A seat near the target takes its place; the snap holds for this frame only.
    RoomManager* room = core->GetRoom();
    bool snappedNow = false;
    m_snapped = false;
    if (landed && room && room->GetTableMode() != 0)
        for (const glm::mat4& seat : room->GetChairTransforms())
        {
            const glm::vec3 point(seat[3]);
            // The first seat in the list that is close enough wins, even if a later one is closer.
            if (glm::distance(point, m_target) < kSnapDistance)
            {
                m_target = point;
                // The whole matrix is kept, not just the point, because Jump hands it to the room
                // when the user takes the seat.
                m_chairTransform = seat;
                m_snapped = snappedNow = true;
                room->SetHighlightedChair(true, seat);
                break;
            }
        }

    if (landed)
    {
        // Measured from the target of the last tick, not from the last frame, so slow movement
        // adds up to a tick as well.
        const glm::dvec3 moved = glm::dvec3(m_target) - glm::dvec3(m_lastPulseTarget);
        if (glm::length(moved) > kTickDistance)
        {
            m_lastPulseTarget = m_target;
            controller->TriggerHapticPulse(kTickPulse, 0);
        }
    }

    const glm::ivec3 accent = GuiColour("Accent");
    // In colour-blind mode a seat is shown in the accent colour instead of green.
    const glm::ivec3 snapColour = ConfigManager::GetBoolVariable("useColorBlindMode") ? accent : GuiColour("GreenTeleport");
    const glm::vec3 low = room ? room->GetMinWalkingArea() : glm::vec3(0.0f);
    const glm::vec3 high = room ? room->GetMaxWalkingArea() : glm::vec3(0.0f);
    // Only x and y are compared, with the edges included; a seat must lie within the area too.
    // Without a room both corners are zero, so only a target exactly at the origin would pass.
    const bool inside = m_target.x >= low.x && m_target.x <= high.x && m_target.y >= low.y && m_target.y <= high.y;
    glm::ivec3 colour = kInvalidColour;
    m_valid = landed && inside;
    if (m_valid)
        colour = snappedNow ? snapColour : accent;
    // The colour depends on where the arc landed, so it can be set only after Draw.
    m_arc.SetColor(colour);

    if (landed)
    {
        const glm::ivec4 cross(colour, kCrossAlpha);
        const float z = m_target.z + kCrossLift;
        const float x = m_target.x, y = m_target.y;
        // Two diagonal strokes through the target. They are drawn for a forbidden landing as well,
        // then in the invalid colour, so the user sees why no jump will follow.
        renderer->AddVertex(glm::vec3(x + kCrossHalfSize, y + kCrossHalfSize, z), kCrossStroke, cross);
        renderer->AddVertex(glm::vec3(x - kCrossHalfSize, y - kCrossHalfSize, z), kCrossStroke, cross);
        renderer->EndCylinderStrip();
        renderer->AddVertex(glm::vec3(x + kCrossHalfSize, y - kCrossHalfSize, z), kCrossStroke, cross);
        renderer->AddVertex(glm::vec3(x - kCrossHalfSize, y + kCrossHalfSize, z), kCrossStroke, cross);
        renderer->EndCylinderStrip();
    }

    const glm::ivec4 line(accent, 255);
    // The outline follows a sloping area: the two extreme corners keep their own heights and the
    // other two take the mean, so heights of 0 and 0.2 give 0.1 there, plus the lift.
    const float middle = (low.z + high.z) * 0.5f;
    renderer->AddVertex(glm::vec3(high.x, high.y, high.z + kOutlineLift), kOutlineSize, line);
    renderer->AddVertex(glm::vec3(high.x, low.y, middle + kOutlineLift), kOutlineSize, line);
    renderer->AddVertex(glm::vec3(low.x, low.y, low.z + kOutlineLift), kOutlineSize, line);
    renderer->AddVertex(glm::vec3(low.x, high.y, middle + kOutlineLift), kOutlineSize, line);
    // Repeats the first corner to close the outline.
    renderer->AddVertex(glm::vec3(high.x, high.y, high.z + kOutlineLift), kOutlineSize, line);
    renderer->EndLineStrip();

    // Marks start half a spacing inside the edge: an area from 0 to 2 gets columns at 0.2, 0.6,
    // 1.0, 1.4 and 1.8.
    float x = low.x + kGridInset;
    // The count bounds the loop even for a huge area, where adding 0.4 to a very large x may no
    // longer change it and the loop would not end.
    for (int column = 0; column < kMaxGridMarks && x < high.x; ++column, x += kGridSpacing)
    {
        float y = low.y + kGridInset;
        for (int row = 0; row < kMaxGridMarks && y < high.y; ++row, y += kGridSpacing)
        {
            renderer->AddVertex(glm::vec3(x + kGridArm, y, kGridHeight), kGridSize, line);
            renderer->AddVertex(glm::vec3(x - kGridArm, y, kGridHeight), kGridSize, line);
            renderer->EndLineStrip();
            renderer->AddVertex(glm::vec3(x, y + kGridArm, kGridHeight), kGridSize, line);
            renderer->AddVertex(glm::vec3(x, y - kGridArm, kGridHeight), kGridSize, line);
            renderer->EndLineStrip();
        }
    }
}
