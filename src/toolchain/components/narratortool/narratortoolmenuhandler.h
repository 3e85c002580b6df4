// NarratorToolMenuHandler: the narrator tool's menu page ("NarratorToolMenu.xml"): the narration
// state ("state_description"), record, stop, play / pause, play all, trim, redub, restore
// state, record video and delete, a playback volume ("narratorVolume"), a filter that keeps
// only entries of the open projects, and the list of the narration library
// ("recordings_scrollwindow"): a "Narrations" row (open or closed) with the folders and
// recordings of the current folder below it, then a "Presentations" row with the
// presentations, 85 points apart. Clicking a row selects it; the tool's logic plays the
// selection from the radial menu.
//
// Deleting is a hold: a press on the delete button arms it; the pressing hand's trigger must
// stay pulled for more than 2.0 s (the bar "delete_current_recording_progress" fills). Then
// the selected recording's file goes from the library, this hand's list and, through a
// "recording_deleted" action on the other hand's menu channel, the other hand's list are
// rebuilt. A selected name that is not one safe file-name component (a separator, "..") is
// never deleted.
//
// Both hands can carry the tool; the player's per-hand flags (first the right hand's, second
// the left's) ask for a refresh. Ownership: a component of its tool; the page belongs to
// whoever LoadMenu handed it to. Threads: the frame-loop thread.
#pragma once

#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "toolchain/components/toolmenuhandler.h"

class NarrationPlayer;

class NarratorToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kRowPoints = 85.0f;
    static constexpr float kDeleteSeconds = 2.0f;

    explicit NarratorToolMenuHandler(Tool* owner);
    ~NarratorToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    void OnEvent(const SB::BasicEvents::GUIPress& event) override;
    // Loads the page, applies the volume setting and marks the list.
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    void Update(float dt) override;
    void RebuildRecordingList();

    const std::string& GetSelectedName() const { return m_selectedName; }
    bool IsPresentationSelected() const { return m_presentationSelected; }
    void ClearSelection() { m_selectedName.clear(); }
    const boost::filesystem::path& GetCurrentFolder() const { return m_currentFolder; }
    bool IsDeleteHoldActive() const { return m_deleteHoldActive; }
    bool IsListDirty() const { return m_listDirty; }
    SB::GUIElement* GetPage() const { return m_root; }

    // Button setters (enabled colours, or the grey disabled ones).
    void SetCaptureButton(bool on);
    void SetStopButton(bool on);
    void SetTrimButton(bool on);
    void SetDeleteButton(bool on);
    void SetPlaybackButtons(bool on, bool playing);
    void SetStateDescription(const std::string& label);

private:
    NarrationPlayer* Player() const;
    void SetButton(const char* button, const char* background, bool on, const char* onButton,
                   const char* onBackground);
    void ResetDeleteHold();
    void DeleteSelected();
    void PlaySelection();
    void SetVolume(float volume);

    std::unique_ptr<SB::GUIElement> m_rowTemplate;
    SB::GUIElement* m_root = nullptr;
    std::string m_selectedName;
    bool m_presentationSelected = false;
    boost::filesystem::path m_currentFolder{"narration"};
    bool m_narrationsExpanded = true;
    bool m_presentationsExpanded = true;
    bool m_filterOpenedProjects = false;
    bool m_listDirty = false;
    bool m_hadProject = false;
    int m_previousState = 0;
    bool m_deleteHoldActive = false;
    float m_deleteHoldTime = 0.0f;
    int m_deletePointer = 0;
};
