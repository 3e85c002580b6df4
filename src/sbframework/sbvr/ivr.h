// SB::VR::IVR: the headset device the application draws every frame through, and the value
// types all devices share. The VR selector owns the current device (NullVR on the desktop) and
// hands it out as a shared pointer; everything here runs on the frame-loop thread that owns the
// GL context.
//
// Draw step of one frame, in this order: SetScreenBufferSizes(window sizes); for each eye below
// GetEyeCount() (asked again before every eye): GetEyeDescription, UpdateMSAA, GetEyeDepthTexture,
// BindEyeTarget, the scene pass (with GL multisampling as UsesMSAA says), then
// FinishEyeMultisampled(eye, 16) when the setting "MSAA" is on or FinishEye(eye); after the last
// eye SubmitFrame(sizes), with all-zero sizes when no mirror is wanted.
//
// Update step of one frame: Update(dt), then PollEvents with the tool chain as listener, then
// GetHeadPosition and GetTrackingSpace.
#pragma once

#include <string>

#include <glm/glm.hpp>

#include "sbframework/sbbasicevents.h"
#include "sbframework/sbvr/trackeddevice.h"

namespace SB
{
namespace VR
{
// Turns the runtimes' Y-up tracking space into the system's Z-up space: (x, y, z) -> (x, -z, y).
inline const glm::mat4 YUpToZUp(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0),
                                glm::vec4(0, 0, 0, 1));

// One eye as the device describes it: the size of its target, its rotation and position in
// Z-up tracking space, and the positive tangents of the four half-angles of its frustum.
struct EyeDescription
{
    int m_width = 0;
    int m_height = 0;
    glm::mat4 m_orientation{1.0f};
    glm::vec3 m_position{0.0f};
    float m_tanLeft = 0.0f;
    float m_tanRight = 0.0f;
    float m_tanUp = 0.0f;
    float m_tanDown = 0.0f;
};

// Tracking space codes of GetTrackingSpace.
enum TrackingSpace
{
    TRACKING_STANDING = 0,
    TRACKING_SEATED = 1,
    TRACKING_RAW = 2
};

// Headset kinds of GetHMDType.
enum HMDType
{
    HMD_HTC = 0,
    HMD_OCULUS = 1,
    HMD_WINDOWS_MR = 2,
    HMD_OTHER = 3
};

class IVR
{
public:
    virtual ~IVR() = default;
    // Starts the runtime; false when it cannot.
    virtual bool Init(int width, int height) = 0;
    // Runtime and headset present.
    virtual bool IsReady() = 0;
    // Creates the eye render targets at the device's size.
    virtual void CreateEyeTargets() = 0;
    // Fills the eye's description and binds the eye's target for drawing.
    virtual void GetEyeDescription(int eye, EyeDescription& out) = 0;
    // Ends the drawing of one eye: its image goes to the window (or the runtime).
    virtual void FinishEye(int eye) = 0;
    // As FinishEye, for a multisampled target.
    virtual void FinishEyeMultisampled(int eye, int samples)
    {
        (void)samples;
        FinishEye(eye);
    }
    // GL name of the depth texture of the eye's current target.
    virtual unsigned int GetEyeDepthTexture(int eye) = 0;
    // Called once per frame before the eyes with the window's sizes.
    virtual void SetScreenBufferSizes(const ScreenBufferSizes& sizes) = 0;
    // Follows a change of the setting "MSAA".
    virtual void UpdateMSAA() {}
    // Eyes drawn per frame.
    virtual int GetEyeCount() = 0;
    // Headset position in Z-up tracking space.
    virtual glm::vec3 GetHeadPosition() = 0;
    // Per-frame poses, controller states, haptics.
    virtual void Update(float dt) = 0;
    // Hands the eyes to the runtime and mirrors them into the window at the given sizes.
    virtual void SubmitFrame(const ScreenBufferSizes& sizes) = 0;
    // Reports controller changes (SetControllers) and button events to the listener.
    virtual void PollEvents(IControllerListener& listener) = 0;
    // The device's current tracked devices; users treat an entry as a controller only when its
    // GetDeviceType() is DEVICE_CONTROLLER.
    virtual TrackedDeviceList& GetControllers() = 0;
    // A TrackingSpace code.
    virtual int GetTrackingSpace() = 0;
    // Whether the eye pass enables GL multisampling.
    virtual bool UsesMSAA() { return false; }
    // Mirror mode: true shows both eyes side by side in the window, false one eye.
    virtual void SetSplitEyeDisplay(bool split) { (void)split; }
    virtual bool GetSplitEyeDisplay() { return false; }
    // Binds the current eye target again just before the eye's geometry is drawn.
    virtual void BindEyeTarget() {}
    // A HMDType.
    virtual int GetHMDType() = 0;
    // Model string of the right or left controller.
    virtual std::string GetControllerModel(bool right)
    {
        (void)right;
        return std::string();
    }
    // Proximity sensor of the headset.
    virtual bool IsHeadsetWorn() { return false; }
};
} // namespace VR
} // namespace SB
