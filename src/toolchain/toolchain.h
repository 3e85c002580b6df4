// Toolchain: the tools of both hands, assembled from "Toolchain.xml". The tool framework builds
// the tools; so far the chain keeps its owner, the usage reporter it is given and the controllers
// the VR device reports, and holds no tools. It is the listener the application passes to the VR
// device's PollEvents every frame. The application holds it through a shared pointer that the
// menus, the VR selector and the screen saver share. Frame-loop thread only.
#pragma once

#include <memory>

#include "sbframework/sbvr/trackeddevice.h"

class Core;
class UsageReporter;

class Toolchain : public std::enable_shared_from_this<Toolchain>, public SB::VR::IControllerListener
{
public:
    explicit Toolchain(Core* core);
    ~Toolchain() override;
    Toolchain(const Toolchain&) = delete;
    Toolchain& operator=(const Toolchain&) = delete;

    // Builds the tools of both hands: none yet.
    void Init() {}
    void SetUsageReporter(UsageReporter* reporter) { m_usageReporter = reporter; }
    UsageReporter* GetUsageReporter() const { return m_usageReporter; }

    // Button events go to the tool active on the controller's hand: no tools yet, so they are
    // only counted.
    void OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUnpress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonTouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    void OnButtonUntouch(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, int button) override;
    // Keeps the two controllers and marks their hands (the right one right, the left one left).
    void SetControllers(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                        SB::VR::IControllerPtr right) override;
    const SB::VR::IControllerPtr& GetLeftController() const { return m_left; }
    const SB::VR::IControllerPtr& GetRightController() const { return m_right; }
    // The chain's own placeholder controller for the other users' pointers.
    const SB::VR::IControllerPtr& GetMultiplayerFakeController() const { return m_fakeController; }
    // Button events received so far (all four kinds).
    int GetButtonEventCount() const { return m_buttonEvents; }

    // Sets the reset flag on both hands' instances of every registered tool (none yet); counts the
    // resets.
    void ResetTools();
    int GetResetCount() const { return m_resets; }
    // Per frame: the core's wristwatch goes to the left hand's matrix (the controller's pose in
    // the scene) when there is a left controller.
    void UpdateWristwatch();

private:
    Core* m_core;
    UsageReporter* m_usageReporter = nullptr;
    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    SB::VR::IControllerPtr m_fakeController;
    int m_buttonEvents = 0;
    int m_resets = 0;
};
