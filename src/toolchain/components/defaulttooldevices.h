// DefaultToolDevices: which controllers a tool may use. The toolchain gives it the VR device's
// tracked devices and the controllers of the left and the right hand whenever they change; it
// derives the primary controller (the right hand) and the secondary one (the left hand) and
// fills a missing hand with the first other controller the device knows, so a tool works with
// one controller of either hand.
//
// A component that needs the other hand's controller finds it so: when its tool's controller is
// the primary controller, the other one is the secondary; otherwise it is the primary.
//
// Ownership: shares the controllers and devices (a controller the device dropped stays valid
// until the next SetDevices). Threads: the frame-loop thread only.
#pragma once

#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/toolcomponent.h"

class DefaultToolDevices : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId();

    bool HidesDisplay() override { return false; }

    // The left controller; the secondary one when the left hand has none.
    SB::VR::IControllerPtr GetLeftController() const;
    // The right controller; the primary one when the right hand has none.
    SB::VR::IControllerPtr GetRightController() const;
    SB::VR::IControllerPtr GetPrimaryController() const { return m_primary; }
    SB::VR::IControllerPtr GetSecondaryController() const { return m_secondary; }
    // Stores the devices and hands, then primary = right and secondary = left; a missing one is
    // filled, in list order, by a controller (device type 2) that is not already the other.
    void SetDevices(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                    SB::VR::IControllerPtr right);
    bool HasSecondaryController() const { return m_secondary != nullptr; }
    bool IsPrimaryRight() const { return true; }
    // The controller of the other hand than controller: the secondary when controller is the
    // primary, else the primary (either may be empty).
    SB::VR::IControllerPtr GetOtherController(const SB::VR::IControllerPtr& controller) const;
    const SB::VR::TrackedDeviceList& GetDeviceList() const { return m_devices; }

private:
    SB::VR::IControllerPtr m_left;
    SB::VR::IControllerPtr m_right;
    SB::VR::IControllerPtr m_primary;
    SB::VR::IControllerPtr m_secondary;
    SB::VR::TrackedDeviceList m_devices;
};
