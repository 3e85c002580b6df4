// MultiplayerToolLogic: the logic of the multiplayer tool, the tool a user holds while sharing a
// scene with other users. It draws nothing of its own; it drives the radial menu and the buttons:
//
//   trigger   confetti streams from this hand's controller while held (announced to the others)
//   grip      stops every local confetti stream
//   radial 0  "Party Mode" (a celebration burst, shared), or "Launch Data" while a card is offered
//   radial 1  "Mute" / "Unmute" the local microphone, or "Don't Launch Data" while offered
//   radial 2  "Previous Slide", 3 "Next Slide" of the supplemental slide show (n slides and the
//             position n that shows none, wrapping)
//   radial 4  "Cancel"
//
// When the slide shown is a card file (".vxc"), entries 0 and 1 offer to open it; a declined card
// is not offered again until the slide changes through this tool. The users' list is the menu
// handler's (MultiplayerToolMenuHandler). The tool is unavailable unless the client is connected.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <memory>
#include <string>

#include "toolchain/toolcomponent.h"

namespace SB
{
class Texture;
}

class MultiplayerToolLogic : public ToolComponent
{
public:
    explicit MultiplayerToolLogic(Tool* owner);
    ~MultiplayerToolLogic() override;
    static int GetComponentTypeId();

    // Trigger (4): confetti follows this controller (true); grip (2): confetti stops (false);
    // touchpad (3): re-arms the card offer (true).
    bool OnButtonPress(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    // Trigger: confetti stops and the stop is announced for this tool's hand (true); touchpad:
    // entry 1 follows the mute flag while the normal entries show (true), else false.
    bool OnButtonRelease(SB::VR::IControllerPtr controller, SB::VR::IControllerPtr other, unsigned button) override;
    void Initialize(const pugi::xml_node& element) override;
    // Rebuilds entries 0 and 1 when asked to, and ends a confetti stream whose trigger is no
    // longer held (a lost release).
    void Update(float dt) override;
    bool HidesDisplay() override { return false; }
    // True unless the multiplayer client is connected.
    bool IsUnavailable() override;

    // --- Radial-menu callbacks ---------------------------------------------------------------
    void PartyMode();
    void ToggleMute();
    void PreviousSlide();
    void NextSlide();
    void LaunchCard();
    void DeclineCardLaunch();
    void RefreshRadialMenu();

    bool GetNormalEntriesShown() const { return m_normalEntriesShown; }
    bool GetRefreshPending() const { return m_refreshPending; }
    const std::string& GetDeclinedCard() const { return m_declinedCard; }
    // Whether the core's confetti target is this tool's controller.
    bool IsConfettiTarget() const;

private:
    // The slide shown (0..n, n = none), the number n of active files and, when the slide is a
    // card, its path.
    struct Slide
    {
        int index = 0;
        int count = 0;
        std::string path;
        bool card = false;
    };
    Slide CurrentSlide() const;
    void SetNormalEntries();
    void SetMuteLabel();
    // Every local stream stops; the stop is announced for this tool's hand.
    void StopConfetti();
    void StepSlide(bool forward);

    bool m_normalEntriesShown = true;
    bool m_refreshPending = true;
    std::string m_declinedCard;

    std::shared_ptr<SB::Texture> m_nextIcon;
    std::shared_ptr<SB::Texture> m_confettiIcon;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_micOffIcon;
    std::shared_ptr<SB::Texture> m_micOnIcon;
    std::shared_ptr<SB::Texture> m_checkIcon;
    std::shared_ptr<SB::Texture> m_crossIcon;
};
