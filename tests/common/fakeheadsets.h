// Both scripted VR runtimes installed at once, each with or without a headset, for tests that
// switch the VR selector into a headset state: the OpenVR runtime has a headset in slot 0 (or
// fails to start with "Hmd Not Found"), the Oculus runtime describes a headset (or none).
#pragma once

#include "common/fakeoculus.h"
#include "common/fakeopenvr.h"

namespace TestUtil
{
class FakeHeadsets
{
public:
    explicit FakeHeadsets(bool openvr = true, bool oculus = true)
    {
        m_openvr.AddDevice(0, SB::VR::OpenVR::Class_HMD, "headset", "", "HTC");
        m_openvr.Install();
        m_oculus.Install();
        SetPresent(openvr, oculus);
    }
    // Whether each runtime finds its headset from now on.
    void SetPresent(bool openvr, bool oculus)
    {
        m_openvr.initError = openvr ? 0 : 108;
        m_oculus.hmd.Type = oculus ? 14 : 0;
    }
    FakeOpenVR& OpenVR() { return m_openvr; }
    FakeOculus& Oculus() { return m_oculus; }

private:
    FakeOpenVR m_openvr;
    FakeOculus m_oculus;
};
} // namespace TestUtil
