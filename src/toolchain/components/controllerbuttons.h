// The controller buttons the tools read, as indices into a controller's button states and as the
// button of a button event (SB::VR::Button), unsigned to compare with a state list's size.
#pragma once

#include "sbframework/sbvr/trackeddevice.h"

constexpr unsigned kGrip = SB::VR::BUTTON_GRIP;
constexpr unsigned kTouchpad = SB::VR::BUTTON_THUMB;
constexpr unsigned kTrigger = SB::VR::BUTTON_TRIGGER;
