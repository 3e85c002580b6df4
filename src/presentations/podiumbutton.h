// PodiumButton: one of the podium's twenty buttons. A touch point (radius 0.045) runs the button's
// action when a controller grabs it; the button is drawn as one instance of the shared button
// model ("models/Podium/Button.bdae": the ball "Sphere" in the button's colour, the stem
// "Cylinder" and the collar "Cylinder.001" in white), or as a sphere of its own size, and may
// carry a text label floating above it: a billboard of 0.0005 world units per texel, centred 0.05
// above the ball along the frame's z axis (absolute buttons: at placement + frame origin + 0.025 x
// frame y axis), drawn through the core's geometry renderer.
//
// Placement: on the podium's arc, at (angle in degrees from the frame's x axis about its z axis,
// radius) round the arc centre offset + frame origin - 0.6 x frame y axis; or, when absolute, at a
// world position with the frame's rotation.
//
// The podium owns its buttons and sets their colour, visibility, placement and flags every frame.
// Main-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <glm/glm.hpp>

class Core;
class FixedInteractivePoint;
namespace SB
{
class SceneNode;
class Texture;
} // namespace SB

class PodiumButton
{
public:
    static constexpr float kTouchRadius = 0.045f;
    static constexpr const char* kInstanceNodes[] = {"Sphere", "Cylinder", "Cylinder.001"};

    // Reserves one instance of the button model (may be null) for this button.
    PodiumButton(Core* core, SB::SceneNode* buttonModel);
    PodiumButton(const PodiumButton&) = delete;
    PodiumButton& operator=(const PodiumButton&) = delete;

    // The action, run when the touch point is grabbed.
    void SetCallback(std::function<void()> action);
    // The label's text and font; its texture is made through the core's label-texture factory
    // where there is one (72 DPI, white on transparent).
    void SetLabel(const std::string& text, const std::string& font);
    const std::string& GetLabel() const { return m_labelText; }
    const std::string& GetLabelFont() const { return m_labelFont; }
    // A label texture made through the core's label-texture factory (72 DPI, white on
    // transparent), its pixel size in size; null (size untouched) without the factory, GL
    // functions or the text program.
    static std::shared_ptr<SB::Texture> MakeLabelTexture(Core* core, const std::string& text, const std::string& font,
                                                         glm::ivec2& size);
    // Queues a billboard in white through the core's geometry renderer: the texture's size
    // texels of scale world units each, its middle texel on position. Nothing without a
    // texture or a renderer.
    static void DrawBillboard(Core* core, const std::shared_ptr<SB::Texture>& texture, const glm::ivec2& size,
                              const glm::vec3& position, float scale);
    static constexpr float kLabelScale = 0.0005f;
    // The label's texture and pixel size (null before SetLabel could make one).
    const std::shared_ptr<SB::Texture>& GetLabelTexture() const { return m_labelTexture; }
    const glm::ivec2& GetLabelSize() const { return m_labelSize; }
    // Places and draws the button (nothing while it is hidden).
    void Update(const glm::vec3& offset);
    // Where Update put the touch point.
    glm::vec3 GetPosition() const;
    const std::shared_ptr<FixedInteractivePoint>& GetTouchPoint() const { return m_touchPoint; }
    // Shows or hides the button and enables or disables its touch point with it.
    void SetVisible(bool visible);
    bool GetVisible() const { return m_visible; }

    glm::vec4 m_colour{1.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_placement{0.0f};
    glm::mat4 m_frame{1.0f};
    bool m_showLabel = false;
    bool m_absolute = false;
    bool m_useModel = true;
    float m_sphereSize = 0.03f;

private:
    Core* m_core;
    std::shared_ptr<FixedInteractivePoint> m_touchPoint;
    std::shared_ptr<SB::Texture> m_labelTexture;
    glm::ivec2 m_labelSize{0};
    std::string m_labelText;
    std::string m_labelFont;
    bool m_visible = false;
    SB::SceneNode* m_buttonModel;
};
