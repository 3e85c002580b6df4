// MonitorLaser: lets a person at the monitor point into the scene that the headset wearer sees.
// While someone wears the headset the desktop window mirrors the eye images; a mouse press there
// turns the pointer into a ray from the wearer's head through the point under the mouse in the
// mirrored eye image, drawn as a cyan laser that stays while the button is held and fades out
// within half a second after release.
//
// The core owns the one laser. The frame drawing hands it each eye's projection, the mouse
// handlers of the application set the held flag and update the ray, and the per-frame update
// draws and ages it (Update), through the core's geometry renderer. On the desktop without a
// headset nothing is drawn. Frame-loop thread only.
#pragma once

#include <utility>

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"

class Core;

class MonitorLaser
{
public:
    explicit MonitorLaser(Core* core) : m_core(core) {}
    MonitorLaser(const MonitorLaser&) = delete;
    MonitorLaser& operator=(const MonitorLaser&) = delete;

    // The held flag: set on a press, cleared on the release; the ray follows the mouse only
    // while it is set.
    bool GetIsActive() const { return m_isActive; }
    void SetIsActive(bool active) { m_isActive = active; }
    // The projections of eye 0 and eye 1 of the last drawn frame.
    void SetLeftEyeProjection(const glm::mat4& projection) { m_leftEyeProjection = projection; }
    void SetRightEyeProjection(const glm::mat4& projection) { m_rightEyeProjection = projection; }
    // Aims the ray through the window point. pointer is the application's pointer position
    // (x = (2 mouse x - window width) / window height, y = 1 - 2 mouse y / window height);
    // sizes are the window's. Restarts the laser's life.
    void UpdateRay(glm::vec2 pointer, const SB::ScreenBufferSizes& sizes);
    // The point of the mirrored eye image under p, in that eye's normalised device coordinates,
    // and which eye (false eye 0, true eye 1).
    std::pair<glm::vec2, bool> MapPointerToEye(glm::vec2 p) const;
    // Draws the laser (while a headset is in use, the drone camera is off and the laser lives)
    // and, once the button is released, ages it by deltaSeconds.
    void Update(float deltaSeconds);

    glm::vec3 GetOrigin() const { return m_origin; }
    glm::vec3 GetDirection() const { return m_direction; }
    float GetLife() const { return m_life; }
    float GetDuration() const { return m_duration; }
    const glm::mat4& GetLeftEyeProjection() const { return m_leftEyeProjection; }
    const glm::mat4& GetRightEyeProjection() const { return m_rightEyeProjection; }

private:
    glm::vec3 m_origin{0.0f};
    glm::vec3 m_direction{0.0f};
    glm::ivec3 m_color{0, 225, 255};
    glm::mat4 m_leftEyeProjection{1.0f};
    glm::mat4 m_rightEyeProjection{1.0f};
    float m_duration = 0.5f;
    float m_life = 0.0f;
    float m_width = 0.002f;
    bool m_isActive = false;
    Core* m_core;
};
