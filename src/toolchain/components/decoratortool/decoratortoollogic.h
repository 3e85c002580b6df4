// DecoratorToolLogic: the decorator tool's state machine. The user places arrows and boxes in the
// open project with two trigger clicks (the first places the arrow's tip or the box's first
// corner, the second the other end) and erases them again. Decorations belong to the project's
// DecoratorToolManager, which keeps, stores, draws and shares them; the tool's scene
// (DecoratorToolScene) draws what is under way and holds the colour and thickness, the menu
// handler (DecoratorToolMenuHandler) offers type, colour and clearing.
//
// States (the number is what the menu handler and the scene receive):
//   0 ArrowWaiting   the next trigger click places an arrow's tip
//   1 ArrowPlacing   the tip is placed; the arrow runs from it to the pointer
//   2 BoxWaiting     the next trigger click places a box's first corner
//   3 BoxPlacing     the first corner is placed; the box spans from it to the pointer
//   4 EraseFromArrow erasing; leaving returns to ArrowWaiting
//   5 EraseFromBox   erasing; leaving returns to BoxWaiting
//
// The finishing click makes the decoration when it is released within 0.75 s of its press;
// holding it for 0.75 s (counted by Update alone) cancels the placement with a strong pulse.
// While erasing, every decoration the pointer touches is selected (again each frame, as the
// manager clears selections after drawing) and a trigger press deletes the selection. A trigger
// press with a project, and every release that made a decoration, record the world-state key
// frame standing at the current time again (none when there is none).
//
// Radial entries: 0 show/hide decorations (refreshed at every touchpad press), 1 erase/draw mode,
// 2 the other decoration type, 4 (the centre) "Cancel".
//
// Ownership: a component of its tool; it keeps no project data (a project change only ends
// placements). Threads: the frame-loop thread (input, radial callbacks, menu events, update).
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}
class DecoratorToolManager;
class DecoratorToolMenuHandler;
class DecoratorToolScene;
class VoxelProject;

class DecoratorToolLogic : public ToolComponent
{
public:
    enum State : int
    {
        ArrowWaiting = 0,
        ArrowPlacing = 1,
        BoxWaiting = 2,
        BoxPlacing = 3,
        EraseFromArrow = 4,
        EraseFromBox = 5
    };
    // Holding the finishing press this long cancels the placement.
    static constexpr float kHoldCancelSeconds = 0.75f;
    static constexpr float kCancelPulse = 2.0f;
    static constexpr float kTypeChangePulse = 1.0f;

    explicit DecoratorToolLogic(Tool* owner);
    ~DecoratorToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // The menu handler's wrist selection: ends a placement; erase mode survives.
    void Reset();
    // Radial callbacks (entries 2 and 1); nothing without a bound project.
    void ToggleDecorationType();
    void ToggleEraseMode();
    // The menu's colour choice moved to or from the eraser: enters or leaves erase mode, keeping
    // what is selected and leaving the radio buttons alone.
    void ToggleEraseFromMenu();

    int GetState() const { return m_state; }
    static bool IsEraseState(int state) { return state == EraseFromArrow || state == EraseFromBox; }
    // The type chosen in the menu: false arrow, true box. The menu handler sets it together with
    // the change request, which the next Update consumes.
    bool GetChosenType() const { return m_chosenType; }
    void SetChosenType(bool box) { m_chosenType = box; }
    bool GetTypeChangeRequested() const { return m_typeChangeRequested; }
    void SetTypeChangeRequested(bool requested) { m_typeChangeRequested = requested; }
    bool IsHoldTimerRunning() const { return m_holdTimerRunning; }
    float GetHoldTime() const { return m_holdTime; }
    const glm::vec4& GetFirstPoint() const { return m_firstPoint; }

private:
    VoxelProject* CurrentProject() const;
    DecoratorToolManager* Manager() const;
    DecoratorToolScene* Scene() const;
    DecoratorToolMenuHandler* Menu() const;
    glm::vec4 PointerPoint() const;
    float ProjectScale() const;
    void SetTypeEntry();
    void SetEraseEntry();
    void RefreshRadioButtons() const;
    // Enters or leaves erase mode; the scene's flags, entry 1 and the tool's erase mark follow.
    void SwitchEraseMode();
    void Vibrate(float strength) const;

    bool m_chosenType = false;
    bool m_typeChangeRequested = false;
    int m_state = ArrowWaiting;
    bool m_firstClickPending = false;
    bool m_holdTimerRunning = false;
    float m_holdTime = 0.0f;
    glm::vec4 m_firstPoint{0.0f};
    std::shared_ptr<SB::Texture> m_erase, m_new, m_show, m_hide, m_arrow, m_box;
};
