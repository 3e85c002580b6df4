/*
 * Sorts a device list and the two hands' controllers into a primary and a secondary one.
 * SetDevices rebuilds that state from its arguments, and the getters answer from the last such
 * call.
 */
#include "toolchain/components/defaulttooldevices.h"

int DefaultToolDevices::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

SB::VR::IControllerPtr DefaultToolDevices::GetLeftController() const { return m_left ? m_left : m_secondary; }

SB::VR::IControllerPtr DefaultToolDevices::GetRightController() const { return m_right ? m_right : m_primary; }

void DefaultToolDevices::SetDevices(const SB::VR::TrackedDeviceList& devices, SB::VR::IControllerPtr left,
                                    SB::VR::IControllerPtr right)
{
    // GetDeviceList returns m_devices by reference, so a caller may pass that same list back; the
    // copy is then skipped.
    if (&devices != &m_devices)
        m_devices = devices;
    m_left = std::move(left);
    m_right = std::move(right);
    if (IsPrimaryRight())
    {
        m_primary = m_right;
        m_secondary = m_left;
    }
    else
    {
        m_primary = m_left;
        m_secondary = m_right;
    }
    for (const SB::VR::TrackedDevicePtr& device : m_devices)
    {
        const SB::VR::IControllerPtr controller = SB::VR::AsController(device);
        if (!controller)
            continue;
        // Comparing with the other slot stops one controller from filling both: with left L, no
        // right and the list L, R, the loop skips L and R becomes primary.
        if (!m_primary && controller != m_secondary)
            m_primary = controller;
        else if (!m_secondary && controller != m_primary)
            m_secondary = controller;
    }
}

SB::VR::IControllerPtr DefaultToolDevices::GetOtherController(const SB::VR::IControllerPtr& controller) const
{
    return controller == m_primary ? m_secondary : m_primary;
}
