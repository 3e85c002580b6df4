// DroneCamera: the camera that films the scene for captures and narrations. The media subsystem
// builds its flight; so far it keeps the capture size the application gives it.
#pragma once

#include <memory>

#include <glm/vec3.hpp>

#include "capture/capturereceiver.h"
#include "sbframework/sbbasicevents.h"

class Core;

class DroneCamera
{
public:
    explicit DroneCamera(Core* core) : m_core(core) {}
    DroneCamera(const DroneCamera&) = delete;
    DroneCamera& operator=(const DroneCamera&) = delete;

    void SetCaptureSize(const SB::ScreenBufferSizes& sizes) { m_captureSize = sizes; }
    const SB::ScreenBufferSizes& GetCaptureSize() const { return m_captureSize; }
    bool GetIsDroneEnabled() const { return false; }
    // Switches the drone on or off. Its flight is not built yet: the drone stays off, and a
    // request to switch it on is logged (dronecamera.cpp).
    void SetDroneEnabled(bool on);
    // Where the drone is to fly to (a restored narration watched from there); kept until the
    // flight is built.
    void SetDronePosition(const glm::vec3& position) { m_dronePosition = position; }
    const glm::vec3& GetDronePosition() const { return m_dronePosition; }
    // The point the drone looks at; the origin until the flight is built.
    const glm::vec3& GetFocusPoint() const { return m_focusPoint; }
    // The receiver of the drone's live view while the drone is enabled; empty otherwise.
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_captureReceiver; }

private:
    Core* m_core;
    SB::ScreenBufferSizes m_captureSize{};
    std::shared_ptr<DroneCaptureReceiver> m_captureReceiver;
    glm::vec3 m_dronePosition{0.0f};
    glm::vec3 m_focusPoint{0.0f};
};
