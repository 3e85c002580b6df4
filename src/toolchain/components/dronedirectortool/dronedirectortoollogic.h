// DroneDirectorToolLogic: the drone director tool steers the drone camera (the studio camera,
// DroneCamera). The user holds a virtual selfie stick, a thin line from the controller; while the
// trigger is held the drone follows the stick's tip, 0.05 above it, and stays at the last tip on
// release. The radial menu lengthens (entry 0) and shortens (entry 1) the stick while the thumb
// rests there with the pad pressed and pushed beyond 0.1, at 0.5 units per second between 0.1
// and 10 with a haptic tick every 0.125 s (every frame at a limit); entry 2 switches the drone
// between looking at the data and at the user, entry 3 switches the studio camera on and off,
// entry 4 cancels. Nothing moves while a key-frame video is recorded, and the stick is not
// handled while the controller points at the open menus.
//
// The scene ("DroneDirectorToolScene") is the plain default scene. Threads: the frame-loop
// thread only.
#pragma once

#include <memory>

#include <glm/glm.hpp>

#include "toolchain/toolcomponent.h"

class DroneCamera;
namespace SB
{
class Texture;
}

class DroneDirectorToolLogic : public ToolComponent
{
public:
    static constexpr float kStartLength = 1.0f;
    static constexpr float kMinLength = 0.1f;
    static constexpr float kMaxLength = 10.0f;
    // The stick begins this far ahead of the controller; the drone flies this far above the tip.
    static constexpr float kStickOffset = 0.05f;
    static constexpr float kDroneHeight = 0.05f;
    static constexpr float kSpeed = 0.5f;
    static constexpr float kTickSeconds = 0.125f;
    static constexpr float kLineWidth = 0.005f;
    static constexpr glm::ivec4 kStickColour{5, 5, 5, 255};

    explicit DroneDirectorToolLogic(Tool* owner);
    ~DroneDirectorToolLogic() override;
    static int GetComponentTypeId();

    // Trigger: the drone follows the tip (and the camera is asked to switch on); touchpad: noted.
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Trigger: the drone goes to the tip and stays there; touchpad: noted.
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }

    // --- Radial-menu callbacks ---------------------------------------------------------------
    void StartExtend() { m_extending = true; }
    void StartShorten() { m_shortening = true; }
    void StopStick();
    void ToggleStudioCamera();
    void ToggleFocus();

    float GetStickLength() const { return m_stickLength; }
    bool IsPlacing() const { return m_placing; }
    // The stick's ends in the scene for the tool's controller.
    glm::vec3 StickStart() const;
    glm::vec3 StickTip() const;
    // Where the drone flies for a stick tip.
    static glm::vec3 DronePositionFor(const glm::vec3& tip) { return tip + glm::vec3(0.0f, 0.0f, kDroneHeight); }

private:
    DroneCamera* Drone() const;
    glm::vec3 AlongStick(float distance) const;
    void Tick();

    float m_stickLength = kStartLength;
    float m_tickTimer = 0.0f;
    bool m_placing = false;
    bool m_extending = false;
    bool m_shortening = false;
    bool m_touchpadPressed = false;

    std::shared_ptr<SB::Texture> m_cameraOnIcon;
    std::shared_ptr<SB::Texture> m_cameraOffIcon;
    std::shared_ptr<SB::Texture> m_focusDataIcon;
    std::shared_ptr<SB::Texture> m_focusUserIcon;
    std::shared_ptr<SB::Texture> m_stickUpIcon;
    std::shared_ptr<SB::Texture> m_stickDownIcon;
};
