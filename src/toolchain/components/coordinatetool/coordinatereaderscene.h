// CoordinateReaderScene: the coordinate tool. Its controller display shows the coordinate
// frame, its unit and the three coordinates of the point in front of the controller's tip; a
// red point marks that point in the scene. A touchpad release switches between the scene's own
// frame ("World", metres) and the project's ("Object", the project's unit); a trigger release
// moves the project's crosshair to the point.
//
// Ownership: a component of its tool; the display belongs to the scene. Threads: the frame-loop
// thread that owns the GL context.
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "toolchain/components/controllerdisplay.h"
#include "toolchain/components/defaulttoolscene.h"

class CoordinateReaderScene : public DefaultToolScene
{
public:
    explicit CoordinateReaderScene(Tool* owner);
    ~CoordinateReaderScene() override;

    // Touchpad (3): toggles the frame, used; trigger (4): moves the crosshair, not used.
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    // With a current project: the unit, the coordinates, the display and the tip marker.
    void Update(float dt) override;
    void CreateDisplay(bool rightHand) override;
    void Render(SB::RenderQueue& queue, SB::Camera* camera) override;

    // The tip in the chosen frame; sets the unit label to follow the frame.
    glm::vec3 ComputeCoordinates();
    void RenderDisplayTexture();
    // The two texts the display shows (frame line, coordinate lines), as drawn.
    std::string GetFrameLine() const;
    std::string GetCoordinateLines() const;

    const std::string& GetFrameName() const { return m_frame; }
    const std::string& GetUnitLabel() const { return m_unit; }
    const glm::vec3& GetCoordinates() const { return m_coordinates; }
    ControllerDisplay& GetControllerDisplay() { return m_display; }

private:
    std::string m_frame = "World";
    std::string m_unit = "m";
    std::string m_projectUnit;
    glm::vec3 m_coordinates{0.0f};
    ControllerDisplay m_display;
    SB::SceneNode* m_displayNode = nullptr;
};
