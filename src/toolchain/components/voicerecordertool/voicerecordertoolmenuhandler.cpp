/*
 * Runs the voice recorder's menu page: button actions go to the core's recorder, and Update copies
 * the recorder's state back to the buttons, the state text and the list. LoadMenu must have run
 * before anything shows, since the page lookups start at m_root. The list is rebuilt only when
 * marked, either by this handler or through the recorder's flag for this hand, so a stop on one
 * hand also reaches the other hand's page. Without a recorder, events and updates do nothing.
 */
#include "toolchain/components/voicerecordertool/voicerecordertoolmenuhandler.h"

#include "audio/audiorecorder.h"
#include "core.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"
#include "toolchain/toolconstanttables.h"

namespace
{
constexpr const char* kRowFile = "NarratorToolButtonTemplate.xml";
// The font of a recording's name in its row.
constexpr int kRowFont = 1;

using LC = SB::LayoutConstraint;

glm::vec4 GuiColour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }
} // namespace

VoiceRecorderToolMenuHandler::VoiceRecorderToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

VoiceRecorderToolMenuHandler::~VoiceRecorderToolMenuHandler() = default;

AudioRecorder* VoiceRecorderToolMenuHandler::Recorder() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetAudioRecorder() : nullptr;
}

std::unique_ptr<SB::GUIElement> VoiceRecorderToolMenuHandler::LoadMenu()
{
    // The list row, read with the first page (the GUI files are at hand by then), without its
    // folder marks.
    if (!m_rowTemplate)
    {
        // The template is kept for the handler's lifetime and its folder icons are removed once
        // here, so each clone comes without them. If loading fails it stays null, the list stays
        // empty, and the next LoadMenu tries again.
        m_rowTemplate = GUILoader::GetInstance()->LoadDOC(kRowFile);
        if (m_rowTemplate)
            for (const char* icon : {"ButtonIconOpen", "ButtonIconClosed"})
                m_rowTemplate->RemoveElement(icon);
        else
            Print(PRINT_ERROR, "The voice recorder's list row \"%s\" did not load", kRowFile);
    }
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kVoiceRecorder);
    // The plain pointer is taken before the page is returned, because the return moves ownership
    // to the caller.
    m_root = page.get();
    if (!m_root)
        Print(PRINT_ERROR, "The voice recorder's menu \"%s\" did not load", ToolMenuFiles::kVoiceRecorder);
    // A freshly loaded page has no rows yet, so the next Update must fill it even if no recording
    // has changed.
    m_listDirty = true;
    return page;
}

void VoiceRecorderToolMenuHandler::SetButton(const char* button, const char* background, bool on,
                                             const char* onButton, const char* onBackground)
{
    // Without a page there is nothing to colour; the button and its background are also looked up
    // separately, so a page lacking one of them still gets the other updated.
    if (!m_root)
        return;
    if (SB::GUIElement* element = m_root->GetElement(button))
    {
        element->SetEnabled(on);
        element->GetProxy().SetColor(GuiColour(on ? onButton : "InactiveLightGray"));
    }
    if (SB::GUIElement* element = m_root->GetElement(background))
        element->GetProxy().SetColor(GuiColour(on ? onBackground : "TransparentGray"));
}

void VoiceRecorderToolMenuHandler::SetCaptureButton(bool on)
{
    SetButton("recording_capture_button", "capture_background", on, "RedSolid", "RedButton");
}

void VoiceRecorderToolMenuHandler::SetStopButton(bool on)
{
    SetButton("recording_stop_button", "recording_stop_background", on, "RedSolid", "RedButton");
}

void VoiceRecorderToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    if (event.name == "recording_capture")
    {
        if (!recorder->GetIsRecording())
            recorder->StartRecording();
    }
    else if (event.name == "recording_stop")
    {
        if (recorder->GetIsRecording())
        {
            recorder->StopRecording();
            // This hand is marked directly and again by its flag below; Update merges both marks
            // into a single rebuild.
            m_listDirty = true;
            recorder->SetAreMenusDirty({true, true});
            return;
        }
        // Being static, the flag is shared by both hands' handlers, so a stop with no recording
        // running is reported once per run rather than on each press.
        static bool reported = false;
        if (!reported)
        {
            reported = true;
            VXASSERT(false, "Cannot stop recording in current state.");
        }
    }
}

void VoiceRecorderToolMenuHandler::Update(float dt)
{
    (void)dt;
    AudioRecorder* recorder = Recorder();
    if (!recorder)
        return;
    const bool recording = recorder->GetIsRecording();
    SetStopButton(recording);
    SetCaptureButton(!recording);
    if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement("state_description")) : nullptr)
        label->SetText(recording ? ToolTables::VoiceRecorder::s_recorderRecordingLabel
                                 : ToolTables::VoiceRecorder::s_recorderIdleLabel);
    std::pair<bool, bool> dirty = recorder->GetAreMenusDirty();
    // The reference points into the local copy of the pair, so clearing it and writing the pair
    // back leaves the other hand's flag as it was read. The owner is known to exist because
    // Recorder() found a recorder through it.
    bool& mine = GetOwner()->GetHand() ? dirty.first : dirty.second;
    if (mine)
    {
        mine = false;
        recorder->SetAreMenusDirty(dirty);
        m_listDirty = true;
    }
    if (m_listDirty)
    {
        RebuildRecordingList();
        // The mark is cleared even if the rebuild found no page; LoadMenu sets it again when one
        // arrives.
        m_listDirty = false;
    }
}

void VoiceRecorderToolMenuHandler::RebuildRecordingList()
{
    AudioRecorder* recorder = Recorder();
    auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("recordings_scrollwindow")) : nullptr;
    if (!recorder || !list)
        return;
    // The list is detached from events before its rows are deleted, and attached again at the end,
    // once the new rows are in place, on this hand's channel.
    list->DetachEvents();
    list->DeleteChildren();
    float y = 0.0f;
    if (m_rowTemplate)
        for (const std::string& name : recorder->GetRecordedFiles())
        {
            std::unique_ptr<SB::GUIElement> row = m_rowTemplate->Clone();
            row->ClearLayoutConstraints();
            row->AddLayoutConstraint(LC::LEFT, LC::ABS, 0.0f);
            // Rows are placed by a running offset: the first at 0, the second at 85, the third at
            // 170 points.
            row->AddLayoutConstraint(LC::TOP, LC::PT, y);
            row->AddLayoutConstraint(LC::RIGHT, LC::ABS, 0.0f);
            row->AddLayoutConstraint(LC::HEIGHT, LC::ABS, 0.15f);
            if (auto* label = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
                label->SetText(name, kRowFont);
            list->AddChild(std::move(row));
            y += kRowPoints;
        }
    // After the loop y is the row count times 85, so two rows give a length of 170 - 30 = 140
    // points.
    list->SetInternalLength(y - 30.0f);
    list->SetSnapLength(75.0f);
    const bool right = GetOwner()->GetHand();
    Core* core = GetOwner()->GetCore();
    // The manager this handler is registered with comes first, and the core's is the fallback;
    // with neither, the list is filled but receives no events.
    SB::EventManager* manager = GetRegisteredManager() ? GetRegisteredManager() : core->GetEventManager();
    if (manager)
        list->AttachEvents(manager, right ? kRightHandChannel : kLeftHandChannel);
}
