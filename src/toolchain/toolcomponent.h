// ToolComponent: the base of every part of a hand-held tool. A tool (Tool, toolchain/tool.h) is
// assembled from components that "Toolchain.xml" names by class (ToolFactory) and that the
// component class registry creates by name (toolchain/componentclassregistry.h): one reacts to
// the buttons, another draws the controller in the hand, a third shows the tool's menu. They
// find each other through their tool's component vector, which is indexed by a per-class key.
//
// Keys. Every component class that a tool keeps under a key of its own declares
//
//     static int GetComponentTypeId();
//
// defined out of line as `static const int id = NextComponentTypeId(); return id;`: its first
// call draws the next value of one process-wide counter (0, 1, 2 ... in order of first request,
// wherever it comes from), later calls return the same value; the function-local static makes
// the draw happen once even when threads ask at once. Nothing may depend on the numbers. The
// scene classes derive from DefaultToolScene and the menu-handler classes from ToolMenuHandler
// without declaring their own GetComponentTypeId, so they inherit their base's and share its
// key: a tool holds at most one scene, one menu handler and one component of each other class.
// A class that derives from another keyed class and wants a key of its own must declare one.
//
// Input. The toolchain passes each button or touch event of a controller to the tool active on
// it through Tool::DispatchInput, which calls one of the four input operations on the tool's
// components in input order: every Always component, then the Queue components by descending
// priority until one reports the event as used. The operations get the controller of the event,
// the other hand's controller and the button id (0 menu, 1 second menu button, 2 grip,
// 3 touchpad or thumbstick, 4 trigger, 5 any other button) and return whether they used it.
//
// Ownership: components are owned by their tool through std::shared_ptr and destroyed through
// the virtual destructor; the owner pointer is a plain back pointer that never changes.
// Threads: the engine's frame-loop thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "sbframework/sbvr/trackeddevice.h"

namespace pugi
{
class xml_node;
}

class Core;
class Tool;
class DefaultToolScene;
class DefaultToolDevices;
class LinePointerComponent;
class ToolMenuHandler;

// The next component type id: 0 at the first call, one more at every call.
int NextComponentTypeId();

// A controller's hand matrix in the scene: translation to its position through the core's VR
// world transform, times its orientation turned with the world (without a world transform the
// tracking-space pose); the identity without a controller.
glm::mat4 HandMatrixInScene(const Core* core, const SB::VR::IControllerPtr& controller);

class ToolComponent
{
public:
    enum InputMode : int32_t
    {
        Queue = 0,
        Always = 1
    };

    // The owner is the tool that stores the component; input mode Always and priority 0 until
    // the tool factory sets them from the component's element.
    explicit ToolComponent(Tool* owner) : m_owner(owner) {}
    ToolComponent(const ToolComponent&) = delete;
    ToolComponent& operator=(const ToolComponent&) = delete;

    // --- Virtual operations, in their fixed order ---------------------------------------------

    // Input: true when the component used the event. The base uses none.
    virtual bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button);
    virtual bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button);
    virtual bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button);
    virtual bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button);
    // Kept in its place among the operations; nothing calls or overrides it.
    virtual void Hook(int value, std::shared_ptr<void> first, std::shared_ptr<void> second);
    virtual ~ToolComponent();
    // The component's own "component" element of "Toolchain.xml", given once, right after
    // creation and before the input mode and priority are set.
    virtual void Initialize(const pugi::xml_node& element);
    // Once per frame while the tool is active on a controller, with the frame time in seconds.
    virtual void Update(float dt);
    // Asked of a tool's scene only: true keeps the tool from creating and drawing a display.
    virtual bool HidesDisplay();
    // True when the tool can do nothing with the current project.
    virtual bool IsUnavailable();

    // --- Fields ----------------------------------------------------------------------------

    InputMode GetInputMode() const { return m_inputMode; }
    void SetInputMode(InputMode mode) { m_inputMode = mode; }
    int32_t GetPriority() const { return m_priority; }
    void SetPriority(int32_t priority) { m_priority = priority; }
    Tool* GetOwner() const { return m_owner; }

    // --- Shared services ---------------------------------------------------------------------

    // The point 0.05 in front of the controller's tip, in the scene: position + the translation
    // column of the orientation - 0.05 x its third column (the controller's backward axis),
    // mapped by the core's VR world transform (none: the tracking-space point).
    glm::vec3 GetPointerPosition(SB::VR::IControllerPtr controller) const;
    // The same point in the voxel coordinates of the current project; (0, 0, 0) without one.
    glm::vec3 GetPointerPositionInProject(SB::VR::IControllerPtr controller) const;
    // A straight ray from 0.05 to length (1000 when length is 0 or less) scene units ahead of
    // the controller along its pointing direction (the negated third column of its orientation
    // in the scene), as two opaque vertices of the given size and colour (0..255) closed into a
    // line strip of the core's geometry renderer; with share the ray is first recorded for the
    // other users. Nothing without a controller or a renderer.
    void DrawPointerLine(SB::VR::IControllerPtr controller, float length, float width, const glm::ivec3& colour,
                         bool share) const;

    // The owner's scene; null when it has none.
    DefaultToolScene* GetScene() const;
    // The owner's devices component, pointer-line component and menu handler; null without.
    DefaultToolDevices* GetDevices() const;
    LinePointerComponent* GetLinePointer() const;
    ToolMenuHandler* GetMenuHandler() const;

    // Records the world-state key frame (track 1) standing at the key-frame manager's current
    // time again from the scene, so that an edit made there is part of it; nothing when no key
    // frame stands there (the manager answers (-1, -1)) or without a manager.
    void RecaptureWorldStateKeyFrame() const;

protected:
    // A controller's pose in the scene: its position through the core's VR world transform and
    // its orientation turned with the world (the tracking-space pose without a core).
    void ControllerPoseInScene(SB::VR::IController& controller, glm::vec3& position, glm::mat4& orientation) const;

private:
    InputMode m_inputMode = Always;
    int32_t m_priority = 0;
    Tool* m_owner;
};
