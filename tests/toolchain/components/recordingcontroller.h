// A placeholder controller of the right hand that records the strength of every haptic pulse
// a tool gives it (the axis is always 0 for the tools tested with it).
#pragma once

#include <vector>

#include "sbframework/sbvr/vrcontroller.h"

namespace TestUtil
{
class RecordingController : public SB::VR::VRController
{
public:
    RecordingController() : VRController("right", 1, true) {}
    void TriggerHapticPulse(float strength, int) override { pulses.push_back(strength); }
    std::vector<float> pulses;
};
} // namespace TestUtil
