// MeasuringToolScene: the controller of the measuring tool, with a small screen on its display
// that shows the mode and the values of the measurement under way or being dragged: "Distance
// Mode" with the segment ("Local") and running ("Total") lengths, or "Angle Mode" with the
// angle, or "Load Project" when no project is open. The logic and the menu handler set the mode
// and values; the picture is redrawn every frame and drawn on the model's "display" node.
//
// Threads: the frame-loop thread that owns the GL context.
#pragma once

#include <cstdint>
#include <string>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"

class MeasuringToolScene : public DefaultToolScene
{
public:
    static constexpr int kDistanceMode = 0;
    static constexpr int kAngleMode = 1;

    explicit MeasuringToolScene(Tool* owner);

    void Initialize(const pugi::xml_node& element) override;
    // Redraws the display's picture.
    void Update(float dt) override;
    // Also finds the model's "display" node, which stays hidden but for the display's draw.
    void CreateDisplay(bool rightHand) override;
    // The controller, then its display.
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;

    void SetDisplayMode(int mode) { m_displayMode = uint8_t(mode == kAngleMode ? kAngleMode : kDistanceMode); }
    int GetDisplayMode() const { return m_displayMode; }
    void SetAngle(float angle) { m_angle = angle; }
    void SetLocalLength(float length) { m_localLength = length; }
    void SetTotalLength(float length) { m_totalLength = length; }
    float GetAngle() const { return m_angle; }
    float GetLocalLength() const { return m_localLength; }
    float GetTotalLength() const { return m_totalLength; }

    // The lines the display shows now, top to bottom, as marked-up text.
    std::vector<std::string> DisplayLines() const;
    ControllerDisplay& GetControllerDisplay() { return m_display; }

private:
    void RenderDisplay();

    uint8_t m_displayMode = kDistanceMode;
    float m_angle = 0.0f;
    float m_localLength = 0.0f;
    float m_totalLength = 0.0f;
    ControllerDisplay m_display;
    SB::SceneNode* m_displayNode = nullptr;
};
