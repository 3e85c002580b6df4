// NullVR: the device of the desktop, when no headset is in use. Its one "eye" is drawn into an
// off-screen frame buffer the size of the window (16-sample multisampled while the setting
// "MSAA" is on) and copied into the window's frame buffer by FinishEye. The target is made on
// first need (CreateEyeTargets or GetEyeDepthTexture) and follows the window's size and the
// setting. Frame-loop thread with the GL context current.
#pragma once

#include <memory>

#include "sbframework/sbvr/ivr.h"

namespace SB
{
class FBO;

namespace VR
{
class NullVR : public IVR
{
public:
    NullVR();
    ~NullVR() override;
    NullVR(const NullVR&) = delete;
    NullVR& operator=(const NullVR&) = delete;

    bool Init(int width, int height) override;
    bool IsReady() override { return true; }
    void CreateEyeTargets() override;
    void GetEyeDescription(int eye, EyeDescription& out) override;
    void FinishEye(int eye) override;
    void FinishEyeMultisampled(int eye, int samples) override;
    unsigned int GetEyeDepthTexture(int eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes& sizes) override;
    void UpdateMSAA() override;
    int GetEyeCount() override { return 1; }
    glm::vec3 GetHeadPosition() override { return glm::vec3(0.0f); }
    void Update(float) override {}
    void SubmitFrame(const ScreenBufferSizes&) override {}
    // On the first call after Init only: SetControllers with the empty list and no controllers.
    void PollEvents(IControllerListener& listener) override;
    TrackedDeviceList& GetControllers() override { return m_controllers; }
    int GetTrackingSpace() override { return TRACKING_SEATED; }
    bool UsesMSAA() override;
    void BindEyeTarget() override;
    int GetHMDType() override { return HMD_OTHER; }

    // Whether the eye target exists, and whether it is multisampled.
    bool HasEyeTarget() const { return m_created; }
    bool IsMultisampled() const { return m_msaa; }
    const ScreenBufferSizes& GetScreenBufferSizes() const { return m_screenSizes; }

private:
    std::unique_ptr<FBO> m_fbo;
    TrackedDeviceList m_controllers; // stays empty
    ScreenBufferSizes m_screenSizes{};
    bool m_msaa = false;
    bool m_created = false;
    bool m_controllersSent = false;
};
} // namespace VR
} // namespace SB
