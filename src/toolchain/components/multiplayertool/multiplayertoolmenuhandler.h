// MultiplayerToolMenuHandler: the menu page of the multiplayer tool ("MultiplayerToolMenu.xml").
// It lists the other users of the session, one row each (a copy of
// "MultiplayerUserItemTemplate.xml", 165 points high) with the user's name and colour, a playback
// gain slider with its "%.1fx" value, a teleport button, a mute mark (gain 0) and the teacher
// mark; and it carries the local user's emotion buttons ("neutral", "happy", "sad", "angry",
// "party"), the local mute button, the teacher buttons that show the own menu to everyone and
// take it back, and the disconnect button.
//
// The page is rebuilt when the session's slots, its state or its teacher change, or when this
// hand's refresh flag of the client's pair is set (first: right hand, second: left hand); a change
// made on one hand's page sets the other hand's flag.
//
// What the other users send is checked before use: a missing name is empty, a slot outside
// 0..31 is ignored, a head matrix that is not finite (or looks straight up or down) does not
// move the user. The teacher is present exactly when the shared narration menu state is not 0,
// so the user in slot 0 can be teacher too.
//
// Threads: the frame-loop thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "toolchain/components/toolmenuhandler.h"

class MultiplayerToolMenuHandler : public ToolMenuHandler
{
public:
    // Height of one user row, in points.
    static constexpr float kRowPitch = 165.0f;
    static constexpr int kUserSlots = 32;

    explicit MultiplayerToolMenuHandler(Tool* owner);
    ~MultiplayerToolMenuHandler() override;

    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void Update(float dt) override;

    void RefreshUsersList();
    void RefreshEmotionButtons();
    void RefreshMuteButton();
    // Moves the local user onto user slot's head, looking in its horizontal direction; nothing
    // for a slot out of range, a head that is not finite or looks straight up or down.
    void TeleportToUser(int slot);

    // The emotion id of a name ("neutral" 0 ... "party" 4); 0 for any other text.
    static int EmotionId(const std::string& name);

    SB::GUIElement* GetRoot() const { return m_root; }

private:
    bool RightHand() const;
    void MarkOtherPage();
    void RemoveRows(SB::GUIElement* list);
    void AttachPage();

    SB::GUIElement* m_root = nullptr;
    std::unique_ptr<SB::GUIElement> m_rowTemplate;
    int m_lastState = 255;
    uint32_t m_lastSlots = 0;
    uint16_t m_lastTeacher = 0;
};
