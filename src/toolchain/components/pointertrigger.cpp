/*
 * Finds the controller behind a menu pointer and tells whether its trigger is pressed; an empty
 * controller counts as not pulled.
 */
#include "toolchain/components/pointertrigger.h"

#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/defaulttooldevices.h"

namespace
{
// The pressed bit of a button state (1 is touched).
constexpr int kPressed = 2;
} // namespace

SB::VR::IControllerPtr PointerController(const DefaultToolDevices* devices, int pointer)
{
    if (!devices)
        return nullptr;
    return pointer == 0 ? devices->GetPrimaryController() : devices->GetSecondaryController();
}

bool IsTriggerPulled(const SB::VR::IControllerPtr& controller)
{
    if (!controller)
        return false;
    const std::vector<int>& buttons = controller->GetButtons();
    // The size test comes first, so a controller reporting too few buttons gives false. A trigger
    // only touched has state 1, and 1 & 2 is 0.
    return buttons.size() > kTrigger && (buttons[kTrigger] & kPressed) != 0;
}
