// PointTracerToolScene: the point tracer's scene. It holds the current trace colour (0 "Red" ...
// 6 "Violet", 7 "Eraser": erase mode) and the colour before the eraser, turns the touchpad into a
// frame dial and shows the chosen frame and colour on the controller's display.
//
// The frame dial: while the thumb rests on the touchpad beyond 0.3 of its radius, turning it
// turns the dial by the same angle; each 45 degrees (clockwise in the pad's coordinates goes
// forward) is one step of as many frames as the playback rate in frames per second (one frame
// when the rate exceeds the frame count), wrapping at the frame count, with a haptic tick. When
// the thumb lifts, the part of a step not yet taken springs back at 2 rad/s and the turn coasts
// on. The frame is loaded at most every 100 ms, never while the project is busy or playing; when
// nobody turns the dial it follows the frame shown. A project reporting no frames changes no
// frame.
//
// Threads: the frame-loop thread that owns the GL context.
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"

class PointTracerToolScene : public DefaultToolScene
{
public:
    static constexpr int kEraser = 7;
    // One dial step, in radians.
    static constexpr float kStepAngle = 0.785398163f;
    // Frame loads are checked this often, in milliseconds (more than this gathered).
    static constexpr int kLoadIntervalMs = 100;

    explicit PointTracerToolScene(Tool* owner);
    ~PointTracerToolScene() override;

    // Any button: the thumb rests on the pad; its position is the dial's last direction.
    bool OnTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    bool OnUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    // The frame dial, the throttled frame load and the display's picture.
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    void CreateDisplay(bool rightHand) override;
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;
    // Turns the "trackpad" node by the dial's rotation, keeps the "arrow" upright, then the base.
    void DrawDisplayContent(ControllerModel& model, SB::RenderQueue& queue, SB::VR::IControllerPtr controller) override;

    // The colour id (the current colour modulo 8) and its name.
    int GetColorId() const { return ((m_color % 8) + 8) % 8; }
    std::string GetColorName() const;
    // A colour other than the eraser becomes the previous colour; the menu ticks the new one.
    void SetColor(int color);
    // Back to the colour before the eraser; the menu ticks it.
    void RestoreColor();
    int GetPreviousColor() const { return m_previousColor; }

    int GetDialFrame() const { return m_dialFrame; }
    bool GetFrameChangePending() const { return m_pending; }
    float GetDialRotation() const { return m_rotation; }
    float GetDialOffset() const { return m_offset; }
    // The display's two lines, as drawn.
    std::string GetFrameLine() const;
    std::string GetColorLine() const;
    ControllerDisplay& GetControllerDisplay() { return m_display; }
    void RenderDisplayTexture();

private:
    void TickMenu() const;

    int m_color = 0;
    int m_previousColor = 0;
    bool m_touching = false;
    SB::VR::IControllerPtr m_touchController;
    glm::vec2 m_last{0.0f, 1.0f};
    float m_rotation = 0.0f;
    float m_offset = 0.0f;
    float m_velocity = 0.0f;
    int m_dialFrame = 0;
    bool m_pending = false;
    int m_milliseconds = 0;
    ControllerDisplay m_display;
    SB::SceneNode* m_trackpadNode = nullptr;
    SB::SceneNode* m_displayNode = nullptr;
    SB::SceneNode* m_arrowNode = nullptr;
};
