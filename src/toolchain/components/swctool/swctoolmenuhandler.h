// SWCToolMenuHandler: the options menu of the SWC tool ("SWCToolMenu.xml"): for the hand that
// holds the tool, the controller cut plane, the radius lock, the assisted-tracing channel and
// patch size; the list of SWC types to trace with (from the setting "swcTypes", "number:name"
// entries separated by ";"), each in its type's colour; and the edit-type switch. Option
// changes are saved at once and apply to the menu's hand only.
//
// The page's root belongs to whoever shows it (the menu-state machine); the handler keeps a
// plain pointer to the root it loaded last.
// Threads: the frame-loop thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "toolchain/components/toolmenuhandler.h"

class SWCToolLogic;

class SWCToolMenuHandler : public ToolMenuHandler
{
public:
    using ToolMenuHandler::ToolMenuHandler;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // The wrist menu's project choice ("wrist_selection_action") puts the logic back to Idle, so
    // that no trace of the other project's graph is extended.
    bool ListensOnChannel32() override { return true; }
    // The wrist menu was rebuilt: both hands' assisted tracing off, the logic back to Idle.
    void ResetMenu() override { ResetAssistedTracing(); }
    void ResetAssistedTracing();

    // Shows the options 0 (off) to channelCount of "channel_list", the selected one checked.
    void UpdateChannelList(int selected, int channelCount);
    // Ticks "edit_node_type_checkbox" when the logic edits types.
    void UpdateEditTypeCheckbox();
    SWCToolLogic* GetLogic() const;
    int GetChannelCount() const { return m_channelCount; }

    // The entries of "swcTypes": (type number, name); entries without ":" or a leading number
    // are left out.
    static std::vector<std::pair<int, std::string>> SWCTypes();

private:
    bool RightHand() const;
    void ShowPatchSize(float size);

    SB::GUIElement* m_menu = nullptr;
    SB::GUIElement* m_channelList = nullptr;
    int m_channelCount = 0;
};
