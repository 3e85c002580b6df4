// HelpMenuState: the help menu (menu type 6). It lists twelve training topics; choosing one plays
// the topic's recorded presentation from the resources ("training/..."), and the exit button or
// the menu button closes the menu. Pages: "HelpMenu.xml" (the list "ScrollList" and the exit
// button, action "help_exit") and "HelpMenuButtonTemplate.xml" (one row: "Button", action
// "help_menu_action", and its label "ButtonLabel").
//
// Threads: the frame-loop thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "menustates/menustate.h"
#include "sbframework/sbbasicevents.h"

class HelpMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction>
{
public:
    struct Topic
    {
        const char* title;
        const char* file; // below "training/"
    };
    // The topics in list order.
    static const Topic kTopics[12];
    // Rows lie this many points apart.
    static constexpr float kRowPitchPoints = 85.0f;

    // Loads the row template.
    explicit HelpMenuState(MenuStateMachine* machine);
    ~HelpMenuState() override;

    void Build() override;
    void OnMenuButton() override;
    bool IsMenuOpen() const override { return true; }
    uint8_t GetType() const override { return 6; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

private:
    std::unique_ptr<SB::GUIElement> m_itemTemplate;
    std::map<std::string, std::function<void(const SB::BasicEvents::GUIAction&)>> m_handlers;
};
