// Toolchain: connects the VR controllers to the hand-held tools. The engine has one; the
// application creates it through std::make_shared, calls Init (the tools of "Toolchain.xml",
// the button-label constants, the proxy controller through which other users' tools are drawn)
// and SetUsageReporter, and then shares the pointer with the menus, the VR selector and the
// screen saver.
//
// For each controller it keeps the tool active on it and the tool that was active before (the
// target of the grip-release swap). The VR device reports controller events to it through the
// listener interface; each goes to the active tool of the controller it happened on
// (Tool::DispatchInput). Every switch of a hand's tool goes through
// MenuStateMachine::SetActiveTool, which ends in SetLeftTool or SetRightTool; those call
// SetControllers again, so SetControllers is re-entrant: it never holds an iterator into the
// maps across a call to the menus.
//
// Per frame the application calls Update (components, labels, usage time, sharing the hands
// with the other users), UpdateWristwatch and Draw (the local tools, then the other users' tools
// posed one after the other on the proxy controller "multiplayerFakeController").
//
// Hands: 0 = left, 1 = right. Ownership: the factory owns every tool; the maps share them; the
// labels object is owned. Threads: the frame-loop thread only, no locks.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolfactory/toolfactory.h"

class Core;
class ControllerLabels;
class Tool;
class UsageReporter;
namespace SB
{
class Camera;
}

class Toolchain : public std::enable_shared_from_this<Toolchain>, public SB::VR::IControllerListener
{
public:
    // The proxy controller's name.
    static constexpr const char* kProxyControllerName = "multiplayerFakeController";
    // The two tools every new controller is equipped with: first the one that becomes the
    // previous tool, then the active one.
    static constexpr const char* kPreviousDefaultTool = "CutplaneTool";
    static constexpr const char* kActiveDefaultTool = "transformTool";
    // Leaving a tool of this display name stops the key frames' intro sequence.
    static constexpr const char* kKeyFrameToolDisplayName = "KeyFrame Tool";
    // The haptic pulse of a grip swap (length, axis).
    static constexpr float kSwapPulse = 0.2f;
    // A remote hand closer than this to the local head, in front of the other user's face, is not
    // drawn (it would fill the view).
    static constexpr float kRemoteHandHideDistance = 0.4f;

    // Empty maps and controllers; no file is read.
    explicit Toolchain(Core* core);
    ~Toolchain() override;
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Loads the tools (the tools keep a weak reference to this toolchain) and the label
    // constants, and binds the remote-drawing "transformTool" pair to the proxy controller.
    // Throws std::bad_weak_ptr, loading nothing, when the toolchain is not owned by a shared_ptr.
    void Init();
    void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }
    UsageReporter* GetUsageReporter() const { return m_usageReporter; }

    // --- Controller events (the VR device's PollEvents) ----------------------------------------

    // Each goes to the active tool of controller; an empty controller, or one without a tool,
    // drops the event. A grip release (button 2) afterwards swaps the hand's active and previous
    // tools and pulses the controller, unless "demoMode" is set.
    void OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    // Stores the controllers, hands them to the virtual display, equips a controller that has no
    // tool ("CutplaneTool", then "transformTool"), marks the hands, gives the active tools'
    // devices components the controllers, and prunes the maps to the current controllers.
    void SetControllers(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                        SB::VR::IControllerPtr right) override;

    // --- Tools of the hands ---------------------------------------------------------------------

    // Makes tool the left (right) hand's active tool; the one it replaces becomes the previous
    // tool. Nothing without a controller on that hand, or when the tool is already active there.
    void SetLeftTool(std::shared_ptr<Tool> tool);
    void SetRightTool(std::shared_ptr<Tool> tool);
    // The tool active on the controller; empty when it has none.
    std::shared_ptr<Tool> GetActiveTool(SB::VR::IControllerPtr controller) const;
    // The tool active before the current one on the controller; empty when there is none.
    std::shared_ptr<Tool> GetPreviousTool(SB::VR::IControllerPtr controller) const;
    // The name of the right (left) hand's active tool; an empty text without one.
    const std::string& GetRightToolName() const;
    const std::string& GetLeftToolName() const;
    ToolFactory& GetToolFactory() { return m_toolFactory; }
    // Rebuilds the display names of the tools that cannot be used now (in the factory's order)
    // and marks the local right-hand tools' displays pending unless the headset view is on.
    void RefreshToolList();
    std::vector<std::string> GetToolList() const { return m_unavailableTools; }
    // Marks every local tool's scene display for re-creation at its next fetch (a VR mode change).
    void InvalidateToolDisplays();
    // Puts both present hands back to "transformTool" with "CutplaneTool" as the previous tool
    // (exhibit mode, a change of headset kind).
    void ResetTools();
    int GetResetCount() const { return m_resets; }

    // --- Per frame -----------------------------------------------------------------------------

    // Updates the active tools' components and queues their button labels, adds dt to the
    // usage time of the tool pair, and shares the hands and tool names with the other users.
    void Update(float dt);
    // The core's wristwatch goes to the left hand's matrix when there is a left controller.
    void UpdateWristwatch();
    // Draws the scenes of the local tools, then the other users' tools on the proxy controller.
    void Draw(SB::Camera* camera);
    // A copy of the left controller; the scene draws the wristwatch only while it is set.
    SB::VR::IControllerPtr GetLeftController() const { return m_left; }
    SB::VR::IControllerPtr GetSharedTool() const { return m_left; }
    const SB::VR::IControllerPtr& GetRightController() const { return m_right; }
    // The chain's own controller for the other users' tools.
    const SB::VR::IControllerPtr& GetMultiplayerFakeController() const { return m_fakeController; }
    // Button events received so far (all four kinds).
    int GetButtonEventCount() const { return m_buttonEvents; }
    ControllerLabels* GetLabels() const { return m_labels.get(); }
    // The usage-log key of the current pair of tools: right part "_" left part, each the tool's
    // name and "R" ("L"), or "NoToolR" ("NoToolL") for a hand without a tool.
    std::string GetUsageKey() const;
    // The scene-space pose of a controller (identity without one).
    glm::mat4 HandMatrix(const SB::VR::IControllerPtr& controller) const;

private:
    using ToolMap = std::map<SB::VR::IControllerPtr, std::shared_ptr<Tool>>;

    // One event kind to the active tool of controller.
    template <typename Handler>
    void Dispatch(const SB::VR::IControllerPtr& controller, Handler handler);
    void SetHandTool(std::shared_ptr<Tool> tool, bool right);
    void SetActiveToolThroughMenus(int hand, const char* name);
    void GripSwap(const SB::VR::IControllerPtr& controller);
    void Prune();
    static void PruneMap(ToolMap& map, const SB::VR::IControllerPtr& left, const SB::VR::IControllerPtr& right);
    void StopIntroSequenceWhenLeaving(const std::shared_ptr<Tool>& tool);
    void DrawRemoteTools(SB::Camera* camera, bool replay);

    ToolMap m_activeTools;
    ToolMap m_previousTools;
    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    SB::VR::IControllerPtr m_fakeController;
    std::vector<std::string> m_unavailableTools;
    SB::VR::TrackedDeviceList m_controllers;
    SB::RenderQueue m_renderQueue;
    ToolFactory m_toolFactory;
    Core* m_core;
    std::unique_ptr<ControllerLabels> m_labels;
    UsageReporter* m_usageReporter = nullptr;
    int m_buttonEvents = 0;
    int m_resets = 0;
};
