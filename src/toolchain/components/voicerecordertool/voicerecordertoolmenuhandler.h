// VoiceRecorderToolMenuHandler: the voice recorder tool's menu page ("VoiceRecorderToolMenu.xml"):
// the recorder's state ("state_description"), record and stop buttons (each enabled only where
// it applies) and the list of this run's recordings ("recordings_scrollwindow"), one row per
// MP3 file of the recorder's folder, 85 points apart. A stop from either hand marks both hands'
// lists (the recorder's pair of menu flags: first the right hand's, second the left's); each
// hand's page rebuilds its list when its own flag is set and clears it.
//
// Rows are clones of "NarratorToolButtonTemplate.xml" without its folder icons; they send no
// action of their own. An empty folder gives an empty list whose content length is -30 points.
//
// Ownership: a component of its tool; the page belongs to whoever LoadMenu handed it to (the
// tool bar), so the handler keeps only a pointer into it. Threads: the frame-loop thread.
#pragma once

#include <memory>
#include <string>

#include "toolchain/components/toolmenuhandler.h"

class AudioRecorder;

class VoiceRecorderToolMenuHandler : public ToolMenuHandler
{
public:
    static constexpr float kRowPoints = 85.0f;

    explicit VoiceRecorderToolMenuHandler(Tool* owner);
    ~VoiceRecorderToolMenuHandler() override;

    void OnEvent(const SB::BasicEvents::GUIAction& event) override;
    // Loads the page and marks the list for the next update.
    std::unique_ptr<SB::GUIElement> LoadMenu() override;
    // Buttons and state text, this hand's refresh flag, then the list when it is marked.
    void Update(float dt) override;
    void RebuildRecordingList();

    void SetCaptureButton(bool on);
    void SetStopButton(bool on);
    SB::GUIElement* GetPage() const { return m_root; }
    bool IsListDirty() const { return m_listDirty; }

private:
    AudioRecorder* Recorder() const;
    // Enables or disables a button and colours it and its background.
    void SetButton(const char* button, const char* background, bool on, const char* onButton,
                   const char* onBackground);

    std::unique_ptr<SB::GUIElement> m_rowTemplate;
    SB::GUIElement* m_root = nullptr;
    bool m_listDirty = false;
};
