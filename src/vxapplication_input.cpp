// Window input of the application: the application keys, delivery of every input event to the
// receivers of the core's event manager, and the pointer events that 2-D GUI elements use.
#include "vxapplication.h"

#include "core.h"
#include "logging.h"
#include "keyframes/keyframemanager.h"
#include "monitorlaser/monitorlaser.h"
#include "profiler/profiler.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbeventmanager.h"
#include "vrselector/vrselector.h"

namespace
{
// Framework key codes the application handles itself.
constexpr int32_t kKeyBackspace = 29;
constexpr int32_t kKeyEscape = 38;
constexpr int32_t kKeyV = 25;
constexpr int32_t kKeyF6 = 49;
constexpr int32_t kKeyF7 = 50;
constexpr int32_t kKeyF8 = 51;
constexpr int32_t kKeyF9 = 52;
constexpr int32_t kActionPress = 1;
constexpr int32_t kActionRelease = 2;
// The hot key that opens the profiler and log window.
constexpr int kProfilerHotKey = 100;
// The channel of the desktop pointer's button events.
constexpr uint8_t kPointerChannel = 1;
} // namespace

template <typename T>
void vxApplication::Deliver(const T& event)
{
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(event, 255);
}

glm::vec2 vxApplication::PointerFromWindow(float x, float y, int width, int height)
{
    if (height <= 0)
        return glm::vec2(0.0f);
    const float h = static_cast<float>(height);
    return glm::vec2((2.0f * x - static_cast<float>(width)) / h, 1.0f - 2.0f * y / h);
}

void vxApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event)
{
    const bool released = event.action == kActionRelease;
    if (event.key == kKeyBackspace && released && m_core)
    {
        // Puts the projects back where they were placed in the room.
        if (BaseProject* project = m_core->GetProject())
            project->ResetPositionInRoom();
        if (VoxelProject* attached = m_core->GetAttachedProject())
            attached->ResetPositionInRoom();
        // And the viewer back where the volume is in view.
        if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->ResetCameraTransformation();
    }
    else if (event.key == kKeyEscape && released && m_vrSelector && m_vrSelector->GetFullscreen())
    {
        m_vrSelector->SetFullscreen(false);
    }
    else if (event.key == kKeyV && released && m_vrSelector)
    {
        m_vrSelector->SetIsHidden(!m_vrSelector->GetIsHidden());
    }

    // The debug rotations: F6, F7 and F8 start turning the bound project about X, Y and Z, F9
    // stops all three. These keys belong to the application alone.
    switch (event.key)
    {
    case kKeyF6:
    case kKeyF7:
    case kKeyF8:
        m_keyFlags[1 + (event.key - kKeyF6)] = true;
        return;
    case kKeyF9:
        m_keyFlags[1] = m_keyFlags[2] = m_keyFlags[3] = false;
        return;
    default:
        break;
    }
    Deliver(event);
}

void vxApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    Deliver(event);
    const int width = m_screenViewportSizes.m_windowWidth;
    const int height = m_screenViewportSizes.m_windowHeight;
    // A window without height (iconified, or not sized yet) has no pointer plane: the last
    // position stays.
    if (height > 0)
    {
        const glm::vec2 pointer = PointerFromWindow(event.x, event.y, width, height);
        m_pointerPosition[0] = pointer.x;
        m_pointerPosition[1] = pointer.y;
    }
    // A shown monitor laser follows the pointer.
    if (MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr; laser && laser->GetIsActive())
        laser->UpdateRay(GetPointerPosition(), m_screenViewportSizes);
    if (m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay())
        return;
    SB::BasicEvents::OnPointerMoveEvent pointer;
    pointer.x = m_pointerPosition[0];
    pointer.y = m_pointerPosition[1];
    pointer.index = 0;
    Deliver(pointer);
}

void vxApplication::OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    Deliver(event);
    if (event.button != 0)
        return;
    // With a headset the desktop pointer drives the monitor laser, not the 2-D GUI: a press shows
    // it at the pointer (not while a capture films the scene), a release hides it.
    if (m_vrSelector && m_vrSelector->ShouldUseVirtualDisplay())
    {
        MonitorLaser* laser = m_core ? m_core->GetMonitorLaser() : nullptr;
        const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
        if (laser && event.action == kActionPress && !(keyFrames && keyFrames->GetIsCapturing()))
        {
            laser->UpdateRay(GetPointerPosition(), m_screenViewportSizes);
            laser->SetIsActive(true);
        }
        else if (laser && event.action == kActionRelease)
            laser->SetIsActive(false);
        return;
    }
    SB::BasicEvents::OnPointerButtonEvent pointer;
    pointer.pressed = event.action == kActionPress;
    pointer.handled = false;
    pointer.index = 0;
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->SendEvent(pointer, kPointerChannel);
}

void vxApplication::OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    Deliver(event);
}

void vxApplication::OnCharEvent(const SB::BasicEvents::OnCharEvent& event)
{
    Deliver(event);
}

void vxApplication::OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event)
{
    Deliver(event);
}

void vxApplication::OnHotKey(int id)
{
    if (id == kProfilerHotKey)
        Profiler::GetInstance().Show();
}
