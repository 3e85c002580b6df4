/*
 * Turns the trigger and the radial menu into recordings and time changes on the core's
 * KeyFrameManager. Both ways of recording pass PrepareRecording, which refuses or readies the
 * shared state, and then Record, which adds the key frame. Sliding is split in two: the radial
 * callbacks set a direction flag, and Update turns the held time into whole steps on the timeline.
 * The manager is looked up through the owner at each use, so a tool without a core does nothing.
 */
#include "toolchain/components/keyframetool/keyframetoollogic.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
constexpr int kUserTrack = 1;
} // namespace

KeyFrameToolLogic::KeyFrameToolLogic(Tool* owner) : ToolComponent(owner) {}
KeyFrameToolLogic::~KeyFrameToolLogic() = default;

int KeyFrameToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

KeyFrameManager* KeyFrameToolLogic::Manager() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetKeyFrameManager() : nullptr;
}

void KeyFrameToolLogic::SetFramesEntry(bool shown) const
{
    // The entry names what a click will do, not the present state: visible indicators give "Hide
    // Frames". The icons must be loaded first, which is why Initialize fills them before its first
    // call here.
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
        radial->SetEntry(RadialMenuComponent::Up, shown ? m_hideIcon : m_showIcon, shown ? "Hide Frames" : "Show Frames");
}

void KeyFrameToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    m_showIcon = Icon("show.pvr");
    m_hideIcon = Icon("hide.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    m_captureIcon = Icon("captureButton.pvr");
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetLabel(RadialMenuComponent::Center, "Cancel");
    SetFramesEntry(!ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault"));
    radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { ToggleFrames(); });
    radial->SetEntry(RadialMenuComponent::Down, m_captureIcon, "Copy Previous Keyframe");
    radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { CopyPreviousKeyFrame(); });
    radial->SetEntry(RadialMenuComponent::Right, m_nextIcon, "Increase Place On Timeline");
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindEnter, [this] { StartIncrease(); });
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindLeave, [this] { StopMoving(); });
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { StopMoving(); });
    radial->SetEntry(RadialMenuComponent::Left, m_previousIcon, "Decrease Place On Timeline");
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindEnter, [this] { StartDecrease(); });
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindLeave, [this] { StopMoving(); });
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { StopMoving(); });
}

bool KeyFrameToolLogic::PrepareRecording() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    KeyFrameManager* manager = Manager();
    // The refusals stand before the first change, so a false return leaves the indicators, the
    // project settings and the rotation items as they were.
    if (!core || !manager || manager->GetIsCapturing() || !core->GetProject())
        return false;
    manager->SetShowIndicators(true);
    core->GetProject()->ShareProjectSettings();
    if (VoxelProject* attached = core->GetAttachedProject())
        attached->ShareProjectSettings();
    if (MultiplayerClient* client = core->GetMultiplayerClient())
    {
        client->UpdateRotationCount(0);
        client->UpdateRotationDirection(glm::vec3(0.0f));
        client->UpdateRotationPoint(glm::vec3(0.0f));
    }
    return true;
}

// Manager() is used here without a null test, so call this only after PrepareRecording has
// returned true.
void KeyFrameToolLogic::Record() const
{
    KeyFrameManager* manager = Manager();
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack))
        track->AddKeyFrame(manager->GetTime(), 0, true);
    manager->SetAreMenusDirty(true, true);
}

void KeyFrameToolLogic::RefreshMenu() const
{
    if (auto* menu = dynamic_cast<KeyFrameToolMenuHandler*>(GetMenuHandler()))
        menu->RefreshTimeline();
}

bool KeyFrameToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button)
{
    (void)controller;
    (void)other;
    // The button is tested first because PrepareRecording has side effects: another button must
    // not clear the rotation items.
    if (button != kTrigger || !PrepareRecording())
        return false;
    Record();
    RefreshMenu();
    return true;
}

void KeyFrameToolLogic::CopyPreviousKeyFrame()
{
    if (!PrepareRecording())
        return;
    // Set only once the recording is accepted and before Record adds the key frame. The menu is
    // not refreshed here; Record's dirty marks make it rebuild on its next update.
    Manager()->SetUsePrevCamera(true);
    Record();
}

void KeyFrameToolLogic::ToggleFrames()
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    const bool shown = !manager->GetShowIndicators();
    manager->SetShowIndicators(shown);
    SetFramesEntry(shown);
}

void KeyFrameToolLogic::StartIncrease()
{
    m_increasing = true;
    // Update adds to this counter even when nothing is held. Without the reset, 10 s of idling
    // would be spent at once as 200 steps, a jump of 20 s.
    m_accumulated = 0.0f;
}

void KeyFrameToolLogic::StartDecrease()
{
    m_decreasing = true;
    m_accumulated = 0.0f;
}

void KeyFrameToolLogic::StopMoving()
{
    m_increasing = false;
    m_decreasing = false;
}

void KeyFrameToolLogic::Update(float dt)
{
    ToolComponent::Update(dt);
    m_accumulated += dt;
    int step = 0;
    if ((m_increasing || m_decreasing) && m_accumulated > kStepSeconds)
    {
        // Whole steps of this frame's held time; the rest waits for the next frame.
        const int steps = static_cast<int>(m_accumulated * (1.0f / kStepSeconds));
        // With 0.12 s accumulated, 0.12 * 20 = 2.4 gives 2 steps, so 200 ms, and about 0.02 s
        // stays for later. If both flags are set, increasing wins.
        step = (m_increasing ? kStepMs : -kStepMs) * steps;
        m_accumulated -= float(steps) * kStepSeconds;
    }
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    const int time = manager->GetTime() + step;
    if (m_moveKeyFrame)
        manager->SetTimeAndMoveKeyFrame(kUserTrack, time);
    else
        manager->SetTime(time, false);
    // Refreshing at once keeps the menu's cursor in step with the slide; frames without a step
    // leave it to the menu's own update.
    if (step != 0)
        RefreshMenu();
}
