// DroneCamera: the camera that films the scene for captures and narrations. The media subsystem
// builds its flight; so far it keeps the capture size the application gives it.
#pragma once

#include <memory>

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
    // The receiver of the drone's live view while the drone is enabled; empty otherwise.
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_captureReceiver; }

private:
    Core* m_core;
    SB::ScreenBufferSizes m_captureSize{};
    std::shared_ptr<DroneCaptureReceiver> m_captureReceiver;
};
