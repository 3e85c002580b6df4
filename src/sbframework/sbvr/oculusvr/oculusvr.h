// OculusVR: the headset device over the Oculus runtime client layer. It opens a session, draws
// each eye into a swap chain of the runtime's textures (TextureBuffer, at twice the runtime's
// field-of-view texture size in each direction), submits one eye-field-of-view layer per frame
// (no more than one per display refresh), and copies the runtime's mirror texture (both eyes with
// split-eye display, the left eye otherwise) into the window, flipped upright. It tracks the head
// and the two Touch controllers, which appear when their hand becomes tracked and disappear when
// it is lost; each change reaches the listener once through SetControllers, and button changes
// between frames become button events. The session stays open for the process's life.
// Frame-loop thread with the GL context current.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/oculussdk/libovr/shim/ovr_capishim.h"
#include "sbframework/sbvr/ivr.h"

namespace SB
{
namespace VR
{
class TextureBuffer;

class OculusVR : public IVR
{
public:
    OculusVR();
    ~OculusVR() override;
    OculusVR(const OculusVR&) = delete;
    OculusVR& operator=(const OculusVR&) = delete;

    bool Init(int width, int height) override;
    bool IsReady() override;
    void CreateEyeTargets() override;
    void GetEyeDescription(int eye, EyeDescription& out) override;
    void FinishEye(int eye) override;
    void FinishEyeMultisampled(int eye, int samples) override;
    unsigned int GetEyeDepthTexture(int eye) override;
    void SetScreenBufferSizes(const ScreenBufferSizes&) override {}
    void UpdateMSAA() override {}
    int GetEyeCount() override { return 2; }
    glm::vec3 GetHeadPosition() override;
    void Update(float dt) override;
    void SubmitFrame(const ScreenBufferSizes& sizes) override;
    void PollEvents(IControllerListener& listener) override;
    TrackedDeviceList& GetControllers() override { return m_controllers; }
    int GetTrackingSpace() override { return TRACKING_SEATED; }
    bool UsesMSAA() override { return false; }
    void SetSplitEyeDisplay(bool split) override;
    bool GetSplitEyeDisplay() override { return m_splitEyeDisplay; }
    void BindEyeTarget() override {}
    int GetHMDType() override { return HMD_OCULUS; }
    std::string GetControllerModel(bool) override { return std::string(); }
    bool IsHeadsetWorn() override;

    const IControllerPtr& GetLeft() const { return m_left; }
    const IControllerPtr& GetRight() const { return m_right; }
    glm::ivec2 GetMirrorSize() const { return {m_mirrorWidth, m_mirrorHeight}; }

private:
    void CreateMirror();
    void DestroyMirror();
    void UpkeepControllers(unsigned leftFlags, unsigned rightFlags);

    std::unique_ptr<TextureBuffer> m_eyeBuffers[2];
    ovrMirrorTexture m_mirrorTexture = nullptr;
    unsigned int m_mirrorFbo = 0;
    ovrEyeRenderDesc m_eyeRenderDesc[2]{};
    ovrPosef m_hmdToEyePose[2]{};
    ovrPosef m_eyeRenderPose[2]{};
    ovrSession m_session = nullptr;
    ovrHmdDesc m_hmdDesc{};
    int m_mirrorWidth = 0;
    int m_mirrorHeight = 0;
    double m_sensorSampleTime = 0.0;
    bool m_splitEyeDisplay = true;
    TrackedDeviceList m_controllers;
    bool m_controllersChanged = false;
    IControllerPtr m_left;
    IControllerPtr m_right;
    double m_lastSubmitTime;
    std::vector<int> m_leftNew, m_rightNew, m_leftOld, m_rightOld;
};
} // namespace VR
} // namespace SB
