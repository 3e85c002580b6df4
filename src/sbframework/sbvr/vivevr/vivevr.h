// ViveVR: the headset device over the OpenVR runtime layer (any headset the OpenVR runtime
// drives; HTC, Windows Mixed Reality and Oculus headsets are told apart by the headset's
// manufacturer). Each eye is drawn into a 4-sample target, resolved into a plain texture that
// goes to the runtime's compositor, and mirrored into the window: both eyes side by side with
// split-eye display, otherwise the left eye filling the window's width (its middle half in
// height visible).
//
// Tracked devices: the poses of all 64 device slots are fetched once per frame; the table of
// device objects (headset, controllers, base stations) follows the runtime's connected flags at
// every refresh (the first event after Init, and device activated, deactivated or role-changed
// events), and the left and right controllers keep their hands when the runtime swaps the roles.
// Runtime events become button events for the listener. Device indices outside 0 to 63 and
// property strings longer than the layer's bound are refused.
//
// Frame-loop thread with the GL context current; without loaded GL functions the eye targets and
// the mirror are skipped.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvr/vivevr/openvrapi.h"

namespace SB
{
namespace VR
{
class ViveVR : public IVR
{
public:
    ViveVR();
    ~ViveVR() override;
    ViveVR(const ViveVR&) = delete;
    ViveVR& operator=(const ViveVR&) = delete;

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
    int GetTrackingSpace() override;
    bool UsesMSAA() override { return true; }
    void SetSplitEyeDisplay(bool split) override { m_splitEyeDisplay = split; }
    bool GetSplitEyeDisplay() override { return m_splitEyeDisplay; }
    void BindEyeTarget() override {}
    int GetHMDType() override;
    std::string GetControllerModel(bool right) override;
    bool IsHeadsetWorn() override;
    // The model string of any device index ("" when refused or absent).
    virtual std::string GetTrackedDeviceModel(int deviceIndex);

    const IControllerPtr& GetLeft() const { return m_left; }
    const IControllerPtr& GetRight() const { return m_right; }
    const TrackedDevicePtr& GetDevice(int deviceIndex) const;
    float GetIPD() const { return m_ipd; }
    // The GL name of the eye's resolved image (0 before CreateEyeTargets).
    unsigned int GetResolveTexture(int eye) const;
    unsigned int GetEyeFramebuffer(int eye) const;
    void GetRenderSize(unsigned int& width, unsigned int& height) const
    {
        width = m_renderWidth;
        height = m_renderHeight;
    }

private:
    struct EyeTarget
    {
        unsigned int depthTexture = 0;
        unsigned int colorTexture = 0;
        unsigned int framebuffer = 0;
        unsigned int resolveTexture = 0;
        unsigned int resolveFramebuffer = 0;
    };

    std::string DeviceString(int deviceIndex, int property);
    void UpdateDeviceTable();
    void RefreshControllers(IControllerListener& listener);
    void HandleEvent(const OpenVR::Event& event, IControllerListener& listener);
    void DeleteEyeTargets();
    glm::mat4 DevicePose(int deviceIndex) const;

    int m_hmdType = 0;
    float m_ipd = 0.063f;
    bool m_splitEyeDisplay = true;
    float m_debounce = 0.0f;
    OpenVR::ISystem* m_system = nullptr;
    std::array<EyeTarget, 2> m_eyes{};
    unsigned int m_renderWidth = 0;
    unsigned int m_renderHeight = 0;
    std::vector<OpenVR::TrackedDevicePose> m_poses;
    std::vector<TrackedDevicePtr> m_devices;
    TrackedDeviceList m_controllers;
    bool m_devicesChanged = false;
    IControllerPtr m_left;
    IControllerPtr m_right;
    int m_leftIndex = -1;
    int m_rightIndex = -1;
};
} // namespace VR
} // namespace SB
