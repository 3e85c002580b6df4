#include "vrselector/vrselector.h"

#include "logging.h"
#include "sbframework/sbvr/nullvr.h"
#include "sbframework/sbreport.h"

namespace
{
constexpr const char* kSource = "vrselector/vrselector";
}

bool VRSelector::TrySetState(int state)
{
    switch (state)
    {
    case 0:
        m_message.clear();
        m_messageColour = kInfoColour;
        m_state = 0;
        break;
    case 1:
        m_message = "Select VR device:";
        m_messageColour = kInfoColour;
        m_state = 1;
        break;
    case 2:
    case 3:
        if (m_probe && m_probe(state))
        {
            m_state = state;
            m_lastVRState = state;
            break;
        }
        m_state = 1;
        m_message = state == 2 ? "No oculus detected" : "No HMD detected";
        m_messageColour = kFailureColour;
        Print(PRINT_WARNING, "VRSelector: %s", m_message.c_str());
        SB::ReportLocation(kSource, __LINE__);
        break;
    default: break;
    }
    return m_state == state;
}

std::shared_ptr<SB::VR::IVR> VRSelector::GetVR()
{
    if (!m_device)
    {
        auto device = std::make_shared<SB::VR::NullVR>();
        device->Init(0, 0);
        m_device = std::move(device);
    }
    return m_device;
}
