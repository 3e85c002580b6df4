// DrawingToolLogic: the drawing tool. While the trigger is held the brush lays a stroke: a node
// wherever the pointer has moved more than 1 project unit from the last node, each sent to the
// other users at once (MultiplayerClient::UpdateDrawingPoints); the release hands the stroke to
// the DrawingManager as one undo unit. With the eraser colour (index 7) the brush instead
// removes the local user's strokes that come within its radius (never another user's) and,
// while connected or recording a narration, sends erase nodes (stroke id 65535) every time the
// pointer has moved more than 0.01. The brush size comes from a one-face touchpad dial of 20
// detents: (detent + 1) x 0.005 world units, 0.05 until the first stroke turns the dial. The
// brush cursor (a textured plane or a cube in the controller's frame) is drawn every frame.
//
// Radial entries: 0 swaps the brush (plane "stopIcon", cube "singleVolume"), 1 clears, 2 and 3
// undo and redo, or step to the previous and next colour while connected or recording.
//
// The colour, brush mode, strokes, undo and redo belong to Core's DrawingManager; the tool holds
// only the stroke under way. Stroke ids start at 0 with each tool component and wrap after
// 65535. Threads: the frame-loop thread.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/drawingmanager/drawingmanager.h"
#include "toolchain/components/touchpaddial.h"
#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class DrawingToolLogic : public ToolComponent
{
public:
    static constexpr int kDialSteps = 20;
    static constexpr float kSizePerStep = 0.005f;
    static constexpr float kStartSize = 0.05f;
    // Squared project units the pointer moves before the next stroke node.
    static constexpr float kNodeSpacingSquared = 1.0f;
    // Distance the pointer moves before the next erase node.
    static constexpr float kEraseNodeSpacing = 0.01f;
    static constexpr uint16_t kEraseStrokeId = 65535;

    explicit DrawingToolLogic(Tool* owner);
    ~DrawingToolLogic() override;
    static int GetComponentTypeId();

    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;

    // Radial callbacks, each on Core's DrawingManager.
    void UndoStroke();
    void RedoStroke();
    void ClearDrawing();
    void SwapBrush();
    void NextColor();
    void PreviousColor();

    // An erase node: every field set (the brush mode, which receivers do not use, is 0), so the
    // bytes sent never depend on what the memory held before.
    static DrawingManager::DrawingNode MakeEraseNode(const glm::vec3& position, const glm::vec3& direction,
                                                     const glm::vec3& colour, float size);

    bool IsDrawing() const { return m_drawing; }
    const DrawingManager::Stroke& GetCurrentStroke() const { return m_currentStroke; }
    uint16_t GetStrokeCounter() const { return m_strokeCounter; }
    void SetStrokeCounter(uint16_t counter) { m_strokeCounter = counter; }
    float GetBrushSize() const { return m_brushSize; }
    float GetCursorSize() const { return m_cursorSize; }
    TouchpadDial& GetDial() { return m_dial; }

private:
    DrawingManager* Manager() const;
    // Connected to a session, or recording a narration.
    bool IsSharing() const;
    void CommitStroke();
    void Send(const DrawingManager::DrawingNode& node) const;
    void SetUndoEntries(bool sharing);
    void SetBrushEntry(int mode);

    bool m_drawing = false;
    DrawingManager::Stroke m_currentStroke;
    uint16_t m_strokeCounter = 0;
    DrawingManager::DrawingNode m_lastNode{};
    TouchpadDial m_dial;
    int m_detent = 0;
    int m_detentBefore = 0;
    float m_brushSize = kStartSize;
    float m_cursorSize = kStartSize;
    int m_brushShown = 0;
    bool m_sharingShown = false;
    std::shared_ptr<SB::Texture> m_previous, m_next, m_x, m_stop, m_singleVolume;
};
