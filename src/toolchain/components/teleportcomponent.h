// TeleportComponent: lets the user jump to another place of the virtual room. While the owning
// tool holds its teleport button (it calls Press when the button goes down and Unpress when it
// goes up, both only while the setting "enableTeleport" is on, and Reset otherwise), a dashed
// ballistic arc leaves the controller, a cross marks where it meets the floor, and the room's
// walking area and floor grid are drawn. On a release after more than 100 ms of aiming, and a
// further delay of more than 100 ms, the world moves so that the head stands above the marked
// point; a release within 100 ms cancels. In the room's table mode a target within 0.4 of a
// seat snaps to it and the user is seated there (the head 1.2 above the seat point; with the
// shared scene's mirror mode the open projects are placed in front of the seat). The
// component handles no controller events itself. While "demoMode" is on Press and Unpress do
// nothing.
//
// Each aiming frame: the arc from 0.05 ahead of the controller along its pointing direction
// gives the target; a seat may replace it; a haptic tick (0.5) marks every 0.3 units the target
// moves; the target is valid when its x and y lie inside the walking area and the arc met the
// floor this frame (an arc that does not land never leaves a stale target to jump to). Colours:
// the GUI colour "Accent" when valid, "GreenTeleport" (or "Accent" with "useColorBlindMode")
// when snapped to a seat, (100, 10, 10) when invalid; the arc takes the colour of the previous
// frame. The press timer runs only while aiming or a jump is due, and saturates.
//
// Threads: the frame-loop thread only; the jump is a timed transition of the core's VR world
// transform, completed in later frames.
#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "toolchain/components/ballisticarc.h"
#include "toolchain/toolcomponent.h"

class TeleportComponent final : public ToolComponent
{
public:
    // A release after at most this many milliseconds of aiming cancels; the jump waits as long.
    static constexpr int32_t kShortPressMs = 100;
    static constexpr float kSnapDistance = 0.4f;
    static constexpr double kTickDistance = 0.3;
    static constexpr float kTickPulse = 0.5f;
    static constexpr float kSeatPulse = 1.0f;
    static constexpr float kSeatedHeadHeight = 1.2f;
    static constexpr float kLaunchOffset = 0.05f;
    static constexpr glm::ivec3 kInvalidColour{100, 10, 10};
    // The press timer stops here (about 11.6 days).
    static constexpr int32_t kMaxPressMs = 1000000000;

    explicit TeleportComponent(Tool* owner) : ToolComponent(owner) {}
    static int GetComponentTypeId();

    // The element is not read; aiming stops and the timer restarts.
    void Initialize(const pugi::xml_node& element) override;
    // The jump when it is due, then the aiming display.
    void Update(float dt) override;

    // Starts aiming (a second press while aiming only clears a due jump).
    void Press();
    // Ends aiming: after more than 100 ms a jump becomes due, otherwise nothing happens.
    void Unpress();
    // Back to idle at once.
    void Reset();

    bool IsPressed() const { return m_pressed; }
    bool IsValid() const { return m_valid; }
    bool IsPending() const { return m_pending; }
    bool IsSnapped() const { return m_snapped; }
    int32_t GetPressMs() const { return m_pressMs; }
    const glm::vec3& GetTarget() const { return m_target; }
    const glm::mat4& GetChairTransform() const { return m_chairTransform; }
    const BallisticArc& GetArc() const { return m_arc; }

private:
    void Jump();
    // The aiming display of one frame with the owner's controller.
    void Aim(float dt);

    glm::vec3 m_target{0.0f};
    glm::mat4 m_chairTransform{1.0f};
    BallisticArc m_arc;
    bool m_pressed = false;
    bool m_valid = false;
    bool m_pending = false;
    bool m_snapped = false;
    int32_t m_pressMs = 0;
    glm::vec3 m_lastPulseTarget{0.0f};
};
