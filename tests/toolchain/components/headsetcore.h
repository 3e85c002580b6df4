// What the component tests that need a headset share: a core with its VR selector, both scripted
// runtimes installed (no headset until asked), a toolchain that receives the controllers, and
// the VR world transform back at rest after the selector's start placed the desktop camera in it.
#pragma once

#include <memory>
#include <string>

#include "common/fakeheadsets.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "menustates/menustatemachine.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbvr/ivr.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/toolchain.h"
#include "vrselector/vrselector.h"

namespace TestUtil
{
class HeadsetCore
{
public:
    HeadsetCore()
    {
        ConfigManager::LoadConfig();
        ConfigManager::SetFloatVariable("controllerSmoothing", 1.0f);
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        toolchain = std::make_shared<Toolchain>(core.get());
        selector = core->GetVRSelector();
        selector->Init(core->GetEventManager(), core->GetMenuStateMachine(), toolchain);
        world = core->GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
    }
    ~HeadsetCore()
    {
        selector->TrySetState(0);
        toolchain.reset();
        core.reset();
    }
    HeadsetCore(const HeadsetCore&) = delete;
    HeadsetCore& operator=(const HeadsetCore&) = delete;

    // State 3 with a headset of the manufacturer in slot 0 and controllers of the model in slots
    // 1 (left) and 2 (right), reported to the toolchain. False when the state was not entered.
    bool EnterOpenVR(const std::string& manufacturer, const std::string& model = "knuckles")
    {
        FakeOpenVR& runtime = headsets.OpenVR();
        runtime.AddDevice(0, SB::VR::OpenVR::Class_HMD, "headset", "", manufacturer);
        runtime.AddDevice(1, SB::VR::OpenVR::Class_Controller, "left", model);
        runtime.AddDevice(2, SB::VR::OpenVR::Class_Controller, "right", model);
        runtime.leftRole = 1;
        runtime.rightRole = 2;
        headsets.SetPresent(true, false);
        if (!selector->TrySetState(3))
            return false;
        const std::shared_ptr<SB::VR::IVR> device = selector->GetVR();
        device->Update(0.0f);
        runtime.QueueEvent(SB::VR::OpenVR::Event_TrackedDeviceUpdated, 0);
        device->PollEvents(*toolchain);
        return toolchain->GetRightController() != nullptr;
    }
    SB::VR::OpenVR::ControllerState& RightState() { return headsets.OpenVR().devices[2].state; }

    FakeHeadsets headsets{false, false};
    std::unique_ptr<Core> core;
    std::shared_ptr<Toolchain> toolchain;
    VRSelector* selector = nullptr;
    SB::VRWorldTransform* world = nullptr;
};
} // namespace TestUtil
