#include "toolchain/components/multiplayertool/multiplayertoollogic.h"

#include "confettimanager.h"
#include "core.h"
#include "datalibraries/supplementallibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/podium.h"
#include "preview/preview.h"
#include "sbframework/sbvr/trackeddevice.h"
#include "toolchain/components/controllerbuttons.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"

namespace
{
// The trigger's entry of the controller's button states has this bit while pressed.
constexpr int kPressedBit = 2;
// The narration player's recording state.
constexpr int kRecording = 1;

// The confetti source of a local stream: a hand's controller, followed as it moves.
class ControllerConfettiTarget final : public ConfettiManager::SharedTarget
{
public:
    explicit ControllerConfettiTarget(SB::VR::IControllerPtr controller) : m_controller(std::move(controller)) {}
    glm::mat4 GetPoseMatrix() const override { return m_controller->GetTransform(); }
    glm::vec3 GetPosition() const override { return m_controller->GetPosition(); }
    const SB::VR::IControllerPtr& GetController() const { return m_controller; }

private:
    SB::VR::IControllerPtr m_controller;
};
} // namespace

MultiplayerToolLogic::MultiplayerToolLogic(Tool* owner) : ToolComponent(owner)
{
    m_nextIcon = Icon("next_icon.pvr");
    m_confettiIcon = Icon("confetti.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    m_micOffIcon = Icon("micOff.pvr");
    m_micOnIcon = Icon("micOn.pvr");
    m_checkIcon = Icon("checkMark.pvr");
    m_crossIcon = Icon("x.pvr");
}

MultiplayerToolLogic::~MultiplayerToolLogic() = default;

int MultiplayerToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

void MultiplayerToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    if (!radial)
        return;
    radial->SetEntry(RadialMenuComponent::Left, m_previousIcon, "Previous Slide");
    radial->SetEntry(RadialMenuComponent::Right, m_nextIcon, "Next Slide");
    radial->SetEntry(RadialMenuComponent::Center, nullptr, "Cancel");
    radial->SetCallback(RadialMenuComponent::Left, RadialMenuComponent::KindActivate, [this] { PreviousSlide(); });
    radial->SetCallback(RadialMenuComponent::Right, RadialMenuComponent::KindActivate, [this] { NextSlide(); });
}

bool MultiplayerToolLogic::IsUnavailable()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return !client || client->GetState() != MultiplayerClient::STATE_CONNECTED;
}

bool MultiplayerToolLogic::IsConfettiTarget() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    ConfettiManager* confetti = core ? core->GetConfettiManager() : nullptr;
    if (!confetti || !GetOwner()->GetController())
        return false;
    const auto target = std::dynamic_pointer_cast<ControllerConfettiTarget>(confetti->GetSharedTarget());
    return target && target->GetController() == GetOwner()->GetController();
}

void MultiplayerToolLogic::StopConfetti()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    if (ConfettiManager* confetti = core->GetConfettiManager())
        confetti->SetSharedTarget(nullptr);
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client && client->IsActiveState())
        client->UpdateConfetti({0.0, GetOwner()->GetHand()});
}

bool MultiplayerToolLogic::OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                         unsigned button)
{
    (void)controller;
    (void)other;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return false;
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (button == kTrigger)
    {
        ConfettiManager* confetti = core->GetConfettiManager();
        if (confetti && GetOwner()->GetController())
            confetti->SetSharedTarget(std::make_shared<ControllerConfettiTarget>(GetOwner()->GetController()));
        if (client && client->IsActiveState())
            client->UpdateConfetti({client->GetTime(), GetOwner()->GetHand()});
        return true;
    }
    if (button == kGrip)
    {
        StopConfetti();
        return false;
    }
    if (button == kTouchpad)
    {
        const Slide slide = CurrentSlide();
        if (slide.index < slide.count && slide.card && slide.path != m_declinedCard)
        {
            m_normalEntriesShown = false;
            m_declinedCard.clear();
        }
        m_refreshPending = true;
        return true;
    }
    return false;
}

bool MultiplayerToolLogic::OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other,
                                           unsigned button)
{
    (void)controller;
    (void)other;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return false;
    if (button == kTrigger)
    {
        // Only this tool's own stream ends; the stop is announced for this hand in any case.
        if (IsConfettiTarget())
            if (ConfettiManager* confetti = core->GetConfettiManager())
                confetti->SetSharedTarget(nullptr);
        MultiplayerClient* client = core->GetMultiplayerClient();
        if (client && client->IsActiveState())
            client->UpdateConfetti({0.0, GetOwner()->GetHand()});
        return true;
    }
    if (button == kTouchpad)
    {
        if (!m_normalEntriesShown)
            return false;
        SetMuteLabel();
        return true;
    }
    return false;
}

void MultiplayerToolLogic::Update(float dt)
{
    (void)dt;
    if (m_refreshPending)
        RefreshRadialMenu();
    if (!IsConfettiTarget())
        return;
    const std::vector<int>& buttons = GetOwner()->GetController()->GetButtons();
    const bool held = buttons.size() > kTrigger && (buttons[kTrigger] & kPressedBit) != 0;
    if (!held)
        if (ConfettiManager* confetti = GetOwner()->GetCore()->GetConfettiManager())
            confetti->SetSharedTarget(nullptr);
}

MultiplayerToolLogic::Slide MultiplayerToolLogic::CurrentSlide() const
{
    Slide slide;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return slide;
    const SupplementalLibrary* library = core->GetSupplementalLibrary();
    const std::vector<boost::filesystem::path> files =
        library ? library->GetActiveFilesList() : std::vector<boost::filesystem::path>();
    slide.count = int(files.size());
    const SupplementalFileManager* manager = core->GetSupplementalFileManager();
    slide.index = manager ? manager->GetSlideIndex() : slide.count;
    if (slide.index >= 0 && slide.index < slide.count)
    {
        const boost::filesystem::path& file = files[size_t(slide.index)];
        slide.path = file.string();
        slide.card = SupplementalLibrary::GetFileFormat(file) == SupplementalLibrary::Card;
    }
    return slide;
}

void MultiplayerToolLogic::SetMuteLabel()
{
    RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr;
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!radial)
        return;
    if (client && client->GetIsMuted())
        radial->SetEntry(RadialMenuComponent::Down, m_micOnIcon, "Unmute");
    else
        radial->SetEntry(RadialMenuComponent::Down, m_micOffIcon, "Mute");
}

void MultiplayerToolLogic::SetNormalEntries()
{
    if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        radial->SetEntry(RadialMenuComponent::Up, m_confettiIcon, "Party Mode");
        radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { PartyMode(); });
        radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate, [this] { ToggleMute(); });
        SetMuteLabel();
    }
    m_normalEntriesShown = true;
}

void MultiplayerToolLogic::RefreshRadialMenu()
{
    const Slide slide = CurrentSlide();
    if (slide.index == slide.count || m_normalEntriesShown || !slide.card)
        SetNormalEntries();
    else if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenuComponent() : nullptr)
    {
        radial->SetEntry(RadialMenuComponent::Up, m_checkIcon, "Launch Data");
        radial->SetCallback(RadialMenuComponent::Up, RadialMenuComponent::KindActivate, [this] { LaunchCard(); });
        radial->SetEntry(RadialMenuComponent::Down, m_crossIcon, "Don't Launch Data");
        radial->SetCallback(RadialMenuComponent::Down, RadialMenuComponent::KindActivate,
                            [this] { DeclineCardLaunch(); });
    }
    m_refreshPending = false;
}

void MultiplayerToolLogic::PartyMode()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    ConfettiManager* confetti = core->GetConfettiManager();
    if (client && client->IsActiveState())
    {
        client->UpdatePartyMode(client->GetTime());
        // While recording, the shared item is not played back locally: burst here too.
        NarrationPlayer* player = core->GetNarrationPlayer();
        if (player && player->GetState() == kRecording && confetti)
            confetti->Burst();
    }
    else if (confetti)
        confetti->Burst();
}

void MultiplayerToolLogic::ToggleMute()
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    client->SetIsMuted(!client->GetIsMuted());
    client->SetAreMenusDirty({true, true});
}

void MultiplayerToolLogic::StepSlide(bool forward)
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    if (!core)
        return;
    if (Podium* podium = core->GetPodium(); podium && podium->GetMode() != Podium::kRecorderMode)
        podium->SetMode(Podium::kRecorderMode);
    if (Preview* preview = core->GetPreview())
    {
        if (forward)
            preview->Next();
        else
            preview->Previous();
    }
    m_declinedCard.clear();
    m_refreshPending = true;
    m_normalEntriesShown = false;
}

void MultiplayerToolLogic::PreviousSlide() { StepSlide(false); }

void MultiplayerToolLogic::NextSlide() { StepSlide(true); }

void MultiplayerToolLogic::LaunchCard()
{
    m_refreshPending = true;
    m_declinedCard.clear();
    const Slide slide = CurrentSlide();
    if (slide.index < slide.count && slide.card)
    {
        if (SupplementalFileManager* manager = GetOwner()->GetCore()->GetSupplementalFileManager())
            manager->LaunchVXC(slide.path);
        m_normalEntriesShown = false;
    }
}

void MultiplayerToolLogic::DeclineCardLaunch()
{
    m_refreshPending = true;
    m_normalEntriesShown = true;
    const Slide slide = CurrentSlide();
    m_declinedCard = slide.index >= 0 && slide.index < slide.count ? slide.path : std::string();
}
