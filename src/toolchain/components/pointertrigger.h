// The hold-to-confirm buttons of the tool menus watch the trigger of the controller whose
// pointer pressed them: pointer 0 is the primary controller (the right hand), any other the
// secondary one (DefaultToolDevices).
#pragma once

#include "sbframework/sbvr/trackeddevice.h"

class DefaultToolDevices;

// The controller of a menu pointer; empty without devices or such a controller.
SB::VR::IControllerPtr PointerController(const DefaultToolDevices* devices, int pointer);
// Whether the controller's trigger is pulled (the pressed bit of its button state); false
// without a controller.
bool IsTriggerPulled(const SB::VR::IControllerPtr& controller);
