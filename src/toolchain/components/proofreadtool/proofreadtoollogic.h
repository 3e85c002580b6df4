// ProofreadToolLogic: walks a neuron trace node by node in VR. The contracted node of the bound
// project's trace graph nearest to the controller's pointer is highlighted when the pointer is
// within 0.01 scene units of its surface; a trigger click (under 1 s) marks it visited and saves
// the proofreading state, and at a leaf carries the user on to the next unvisited node; a short
// touchpad press (released before 0.75 s) teleports to the next unvisited node; holding the
// touchpad undoes one visit every 0.75 s (a haptic pulse per undo) and does nothing on release.
// The visits, the order of the nodes and the teleport belong to the project's SWCManager.
//
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>

#include "toolchain/toolcomponent.h"

class BaseProject;

class ProofreadToolLogic : public ToolComponent
{
public:
    static constexpr float kClickSeconds = 1.0f;
    static constexpr float kUndoSeconds = 0.75f;
    static constexpr float kLongPressSeconds = 1.0f;
    static constexpr float kHoverDistance = 0.01f;

    static int GetComponentTypeId();
    explicit ProofreadToolLogic(Tool* owner) : ToolComponent(owner) {}

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node&) override {}
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    bool IsUnavailable() override { return false; }

    int64_t GetHoveredNode() const { return m_hoveredNode; }
    int64_t GetLastVisitedNode() const { return m_lastVisitedNode; }

private:
    BaseProject* Project() const;
    void Teleport(BaseProject* project) const;
    void DrawHoveredNode(BaseProject* project) const;

    int64_t m_lastVisitedNode = -1;
    int64_t m_hoveredNode = -1;
    bool m_triggerHeld = false;
    float m_triggerHoldTime = 0.0f;
    bool m_undoRepeated = false;
    bool m_touchpadHeld = false;
    float m_touchpadHoldTime = 0.0f;
};
