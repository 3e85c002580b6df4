/*
 * Places the drone camera at the tip of a virtual stick that extends from the controller. The
 * radial entries start and stop a change of length, which Update carries out while the touchpad is
 * pressed away from its centre. While the trigger is held, Update moves the drone to the tip in
 * each frame it runs through, and the release sets the position a last time. The direction flags,
 * the length and the tick timer are the state these steps share.
 */
#include "toolchain/components/dronedirectortool/dronedirectortoollogic.h"

#include <cmath>

#include "core.h"
#include "dronecamera/dronecamera.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "keyframes/keyframemanager.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
// The drone camera's focus modes: 0 the user, 1 the data.
constexpr int kFocusUser = 0;
constexpr int kFocusData = 1;
} // namespace

DroneDirectorToolLogic::DroneDirectorToolLogic(Tool* owner) : ToolComponent(owner) {}

DroneDirectorToolLogic::~DroneDirectorToolLogic() = default;

int DroneDirectorToolLogic::GetComponentTypeId()
{
    // Drawn once, on the first call; later calls return the same number.
    static const int id = NextComponentTypeId();
    return id;
}

DroneCamera* DroneDirectorToolLogic::Drone() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetDroneCamera() : nullptr;
}

void DroneDirectorToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    // Kept in members because the toggle methods switch between these icons later, not only here.
    m_cameraOnIcon = Icon("Drone_CameraON.pvr");
    m_cameraOffIcon = Icon("Drone_CameraOFF.pvr");
    m_focusDataIcon = Icon("Drone_FocusDATA.pvr");
    m_focusUserIcon = Icon("Drone_FocusUSER.pvr");
    m_stickUpIcon = Icon("Drone_SelfieStickUP.pvr");
    m_stickDownIcon = Icon("Drone_SelfieStickDOWN.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    using R = RadialMenuComponent;
    radial->SetLabel(R::Center, "Cancel");
    radial->SetEntry(R::Right, m_cameraOffIcon, "Turn Studio Camera Off");
    radial->SetCallback(R::Right, R::KindActivate, [this] { ToggleStudioCamera(); });
    radial->SetEntry(R::Left, m_focusDataIcon, "Focus On Data");
    radial->SetCallback(R::Left, R::KindActivate, [this] { ToggleFocus(); });
    radial->SetCallback(R::Center, R::KindActivate, [this] { StopStick(); });
    radial->SetEntry(R::Up, m_stickUpIcon, "Extend Selfie Stick");
    // Entering the entry starts the change, while leaving or activating it stops it, so the length
    // does not go on changing once the thumb has moved to another entry.
    radial->SetCallback(R::Up, R::KindEnter, [this] { StartExtend(); });
    radial->SetCallback(R::Up, R::KindLeave, [this] { StopStick(); });
    radial->SetCallback(R::Up, R::KindActivate, [this] { StopStick(); });
    radial->SetEntry(R::Down, m_stickDownIcon, "Shorten Selfie Stick");
    radial->SetCallback(R::Down, R::KindEnter, [this] { StartShorten(); });
    radial->SetCallback(R::Down, R::KindLeave, [this] { StopStick(); });
    radial->SetCallback(R::Down, R::KindActivate, [this] { StopStick(); });
}

glm::vec3 DroneDirectorToolLogic::AlongStick(float distance) const
{
    // The conditional yields a temporary pointer; binding it to a const reference keeps it alive
    // until the function returns.
    const SB::VR::IControllerPtr& controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!controller)
        return glm::vec3(0.0f);
    const glm::mat3 orientation(controller->GetTransform());
    // The stick points along the controller's negative z axis. For an unrotated controller at (0,
    // 1, 0) a distance of 0.5 gives (0, 1, -0.5). The mat3 above carries no translation, so the
    // position is added separately.
    const glm::vec3 local = controller->GetPosition() + orientation * glm::vec3(0.0f, 0.0f, -distance);
    Core* core = GetOwner()->GetCore();
    const SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr;
    // Without a world transform the point stays in the controller's own space.
    return world ? world->LocalToWorld(local) : local;
}

glm::vec3 DroneDirectorToolLogic::StickStart() const { return AlongStick(kStickOffset); }

// The same offset is in both ends, so the line from StickStart to here measures exactly
// m_stickLength before the conversion to world space.
glm::vec3 DroneDirectorToolLogic::StickTip() const { return AlongStick(m_stickLength + kStickOffset); }

bool DroneDirectorToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                           unsigned button)
{
    (void)controller;
    (void)other;
    if (button == kTrigger)
    {
        // From now until the release Update sets the drone's position as well as drawing the
        // stick.
        m_placing = true;
        if (DroneCamera* drone = Drone())
            drone->SetShouldEnableDrone();
        return true;
    }
    // Only remembered for Update; the method still returns false, as it does for buttons it does
    // not use.
    if (button == kTouchpad)
        m_touchpadPressed = true;
    return false;
}

bool DroneDirectorToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                             unsigned button)
{
    (void)controller;
    (void)other;
    if (button == kTrigger)
    {
        // Computed afresh, since the controller may have moved after the last Update.
        if (DroneCamera* drone = Drone())
            drone->SetDronePosition(DronePositionFor(StickTip()));
        if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
            radial->SetIcon(RadialMenuComponent::Right, m_cameraOffIcon);
        m_placing = false;
        return true;
    }
    if (button == kTouchpad)
        m_touchpadPressed = false;
    return false;
}

void DroneDirectorToolLogic::Tick()
{
    if (const SB::VR::IControllerPtr& controller = GetOwner()->GetController())
        controller->TriggerHapticPulse(2.0f, 0);
}

void DroneDirectorToolLogic::Update(float dt)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    const SB::VR::IControllerPtr controller = GetOwner() ? GetOwner()->GetController() : nullptr;
    if (!core || !controller)
        return;
    // During a capture neither the stick nor the drone is changed from here, even with the trigger
    // held.
    if (KeyFrameManager* keyFrames = core->GetKeyFrameManager(); keyFrames && keyFrames->GetIsCapturing())
        return;
    MenuStateMachine* menus = core->GetMenuStateMachine();
    const bool menusOpen = menus && menus->AreMenusOpen();
    // With menus open, a controller that points at the display is busy with the menu, so the stick
    // stays out of the way. Only a distance above 0 counts as a hit.
    if (menusOpen)
        if (VirtualDisplay* display = core->GetVirtualDisplay(); display && display->GetIntersection(controller, true).distance > 0.0f)
            return;

    const std::vector<glm::vec2>& axes = controller->GetAxes();
    // The list is tested before its first element is read. A y of 0.05 lies in the dead zone and
    // does nothing, while 0.4 and -0.4 both count: the sign is ignored, because the direction
    // comes from the flags.
    const bool stickActive = m_touchpadPressed && !axes.empty() && std::fabs(axes[0].y) > 0.1f;
    if (stickActive)
    {
        // Shortening wins if both flags should be set.
        if (m_shortening)
        {
            m_tickTimer += dt;
            // Tested before the step, so the length can end up below the minimum by at most one
            // step of kSpeed * dt. After that no further step is taken.
            if (m_stickLength >= kMinLength)
            {
                m_stickLength -= kSpeed * dt;
                // While the length changes, pulses are spaced by more than kTickSeconds. The timer
                // restarts from zero and drops the remainder.
                if (m_tickTimer > kTickSeconds)
                {
                    Tick();
                    m_tickTimer = 0.0f;
                }
            }
            // Beyond the limit there is a pulse in every such frame without the timer, so the end
            // of the range feels different from the movement.
            if (m_stickLength < kMinLength)
                Tick();
        }
        else if (m_extending)
        {
            m_tickTimer += dt;
            // Mirrors the shortening branch: the length may exceed the maximum by one step, and
            // shortening from there still works.
            if (m_stickLength <= kMaxLength)
            {
                m_stickLength += kSpeed * dt;
                if (m_tickTimer > kTickSeconds)
                {
                    Tick();
                    m_tickTimer = 0.0f;
                }
            }
            if (m_stickLength > kMaxLength)
                Tick();
        }
    }
    // Changing the length alone shows the line but leaves the drone where it is; only placing
    // moves it.
    if (m_placing || stickActive)
    {
        GeometryRenderer* renderer = core->GetGeometryRenderer();
        UserGeometrySync* sync = core->GetUserGeometrySync();
        // Taken after the length has changed, so the line and the drone use this frame's length.
        const glm::vec3 tip = StickTip();
        if (renderer)
        {
            renderer->AddVertex(StickStart(), kLineWidth, kStickColour);
            renderer->AddVertex(tip, kLineWidth, kStickColour);
            if (sync)
                sync->EndCylinderStrip();
            renderer->EndCylinderStrip();
        }
        if (m_placing)
            if (DroneCamera* drone = Drone())
                drone->SetDronePosition(DronePositionFor(tip));
    }
}

void DroneDirectorToolLogic::StopStick()
{
    m_extending = false;
    m_shortening = false;
    // The next change of length therefore runs for a full kTickSeconds before its first timed
    // pulse. m_placing is not touched, so a placement under way continues.
    m_tickTimer = 0.0f;
}

void DroneDirectorToolLogic::ToggleStudioCamera()
{
    DroneCamera* drone = Drone();
    if (!drone)
        return;
    // Read from the drone instead of a copy in the tool, so the toggle is right even after the
    // camera was switched elsewhere.
    const bool on = !drone->GetIsDroneEnabled();
    drone->SetDroneEnabled(on);
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
    {
        // The entry names what the next activation will do, not the present state: a camera that
        // is on offers turning it off.
        if (on)
            radial->SetEntry(RadialMenuComponent::Right, m_cameraOffIcon, "Turn Studio Camera Off");
        else
            radial->SetEntry(RadialMenuComponent::Right, m_cameraOnIcon, "Turn Studio Camera On");
    }
}

void DroneDirectorToolLogic::ToggleFocus()
{
    DroneCamera* drone = Drone();
    if (!drone)
        return;
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    // Any mode other than the data focus leads to the data focus. As with the camera, the entry
    // then offers the opposite choice.
    if (drone->GetFocusMode() == kFocusData)
    {
        drone->SetFocusMode(kFocusUser);
        if (radial)
            radial->SetEntry(RadialMenuComponent::Left, m_focusDataIcon, "Focus On Data");
    }
    else
    {
        drone->SetFocusMode(kFocusData);
        if (radial)
            radial->SetEntry(RadialMenuComponent::Left, m_focusUserIcon, "Focus On User");
    }
    drone->SetAreMenusDirty({true, true});
}
