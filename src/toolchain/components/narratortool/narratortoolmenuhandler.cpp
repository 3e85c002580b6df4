/*
 * Drives the narrator's menu page: a list of recordings and presentations, playback and recording
 * buttons, a volume slider and a delete button that must be held. Button events arrive in OnEvent,
 * which calls the narration player or presentation manager, or changes the selection and browsing
 * state kept here. Update runs per frame and sets the buttons from the player's state, advances
 * the delete hold and rebuilds the list last. Changes to the list's content set m_listDirty
 * instead of rebuilding on the spot. LoadMenu must have supplied the page and row template before
 * anything can be shown.
 */
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"

#include <cstdio>
#include <map>

#include <boost/algorithm/string/predicate.hpp>

#include "audio/audioscene.h"
#include "capture/capturemanager.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "projects/baseproject.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/narratortool/narratortoollogic.h"
#include "toolchain/components/pointertrigger.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{
// Rows are cloned from this file and their parts found by name: Button, ButtonLabel,
// ButtonIconOpen and ButtonIconClosed. Renaming one there leaves that part of each row unset.
constexpr const char* kRowFile = "NarratorToolButtonTemplate.xml";
// Top folder of the browsable tree, written as a relative path. Folder browsing starts its check
// here and previous_dir stops here.
constexpr const char* kRoot = "narration";
constexpr int kRowFont = 1;
constexpr float kDeletePulse = 1.0f;
// Compared with PresentationManager::GetState(), so it must stay equal to that class's value for a
// running presentation.
constexpr int kPresentationPlaying = 1;

// Indexed directly by the player's state number in Update, so the order must follow the state
// values and there must be an entry for each one up to STATE_RECORDED.
const char* const kStateLabels[] = {"<b><c#FFFFFF88>IDLE</c></b>", "<b><c#FFFFFF88>RECORDING</c></b>",
                                    "<b><c#FFFFFF88>PLAYING</c></b>", "<b><c#FFFFFF88>PAUSED</c></b>",
                                    "<b><c#FFFFFF88>CONFIRM</c></b>"};

using LC = SB::LayoutConstraint;
using Path = boost::filesystem::path;

glm::vec4 GuiColour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }

std::string Volume(float v)
{
    // The buffer size is passed to snprintf, so an oversized number is cut short instead of
    // overrunning. For example, 1.5 becomes "1.5x".
    char text[32];
    std::snprintf(text, sizeof text, "%.1fx", double(v));
    return text;
}

// Compares the text of the paths without regard to case, so "Narration/Intro" equals
// "narration/intro". The file system is not consulted, and a trailing slash makes two paths
// differ.
bool SameFolder(const Path& a, const Path& b) { return boost::iequals(a.generic_string(), b.generic_string()); }

// Reports a request in the wrong state once per run.
void ReportOnce(bool& reported, const char* message)
{
    // The flag belongs to the caller. OnEvent passes function-local statics, so both hands' menus
    // share one report for each message.
    if (reported)
        return;
    reported = true;
    VXASSERT_AT_TEXT("toolchain/components/narratortool/narratortoolmenuhandler", __LINE__, "false", false, "%s",
                     message);
}

// The action text set here comes back as event.name in OnEvent and is matched there as a string,
// with the argument carrying the name or path. Both ends must change together.
void SetRowButton(SB::GUIElement& row, const std::string& action, const std::string& argument)
{
    if (auto* button = dynamic_cast<SB::InteractiveElement*>(row.GetElement("Button")))
    {
        button->SetAction(action);
        button->SetArgument(argument);
    }
}
} // namespace

NarratorToolMenuHandler::NarratorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

NarratorToolMenuHandler::~NarratorToolMenuHandler() = default;

// Looked up on every call instead of being stored, and null without an owner, a core or a player,
// so callers test the result.
NarrationPlayer* NarratorToolMenuHandler::Player() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetNarrationPlayer() : nullptr;
}

// The caller receives ownership of the page, while m_root keeps a plain pointer into it for later
// lookups. If the page does not load, m_root becomes null and the setters that look up elements
// through it do nothing. The row template is kept across calls, and a failed load of it is tried
// again the next time.
std::unique_ptr<SB::GUIElement> NarratorToolMenuHandler::LoadMenu()
{
    // The list row, read with the first page (the GUI files are at hand by then).
    if (!m_rowTemplate)
    {
        m_rowTemplate = GUILoader::GetInstance()->LoadDOC(kRowFile);
        if (!m_rowTemplate)
            Print(PRINT_ERROR, "The narrator's list row \"%s\" did not load", kRowFile);
    }
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kNarrator);
    m_root = page.get();
    if (!m_root)
    {
        Print(PRINT_ERROR, "The narrator's menu \"%s\" did not load", ToolMenuFiles::kNarrator);
        return page;
    }
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_root->GetElement("filter_opened_projects_checkbox")))
        box->SetChecked(m_filterOpenedProjects);
    // This applies the saved volume to the audio scene as well as to the new page's slider and
    // label.
    SetVolume(ConfigManager::GetFloatVariable("narratorVolume"));
    // A new page has no rows yet; the next Update fills it.
    m_listDirty = true;
    return page;
}

// Sets the gain first and then makes the slider and label agree with it, which works without a
// page too. Nothing is saved here; the change_volume action writes the configuration itself.
void NarratorToolMenuHandler::SetVolume(float volume)
{
    if (AudioScene* audio = GetOwner()->GetCore()->GetAudioScene())
        audio->SetUserGain(0, volume);
    if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement("volume_slider")) : nullptr)
        slider->SetValue(volume);
    if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement("volume_value")) : nullptr)
        label->SetText(Volume(volume));
}

// Enables or disables a button and colours it together with its background. A null background name
// skips the background, and an element missing from the page is passed over, so pages may lack
// some buttons.
void NarratorToolMenuHandler::SetButton(const char* button, const char* background, bool on, const char* onButton,
                                        const char* onBackground)
{
    if (!m_root)
        return;
    if (SB::GUIElement* element = m_root->GetElement(button))
    {
        element->SetEnabled(on);
        element->GetProxy().SetColor(GuiColour(on ? onButton : "InactiveLightGray"));
    }
    if (SB::GUIElement* element = background ? m_root->GetElement(background) : nullptr)
        element->GetProxy().SetColor(GuiColour(on ? onBackground : "TransparentGray"));
}

void NarratorToolMenuHandler::SetCaptureButton(bool on)
{
    SetButton("recording_capture_button", "capture_background", on, "RedSolid", "RedButton");
}

void NarratorToolMenuHandler::SetStopButton(bool on)
{
    SetButton("recording_stop_button", "recording_stop_background", on, "RedSolid", "RedButton");
}

void NarratorToolMenuHandler::SetTrimButton(bool on)
{
    SetButton("trim_remaining_button", "trim_remaining_background", on, "RedSolid", "RedButton");
}

void NarratorToolMenuHandler::SetDeleteButton(bool on)
{
    SB::GUIElement* button = m_root ? m_root->GetElement("delete_current_recording_button") : nullptr;
    if (!button)
        return;
    // A presentation cannot be deleted from this menu; DeleteSelected refuses it as well.
    button->SetEnabled(on && !m_presentationSelected);
    button->GetProxy().SetColor(GuiColour(on ? "RedButton" : "TransparentGray"));
}

// Here "on" means there is something to play and "playing" that it is running now. With a
// recording selected and idle, all five buttons are lit. While it plays, only pause/play stays
// lit. With a presentation selected and idle, pause/play and record video are lit, because the
// other three act on a single recording.
void NarratorToolMenuHandler::SetPlaybackButtons(bool on, bool playing)
{
    const bool free = on && !playing && !m_presentationSelected;
    SetButton("recording_pause_play_checkbox", "recording_pause_play_background", on, "AccentSolid", "AccentDarker");
    if (auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement("recording_pause_play_checkbox")) : nullptr)
        box->SetChecked(playing);
    SetButton("play_all_button", "play_all_background", free, "AccentSolid", "AccentDarker");
    SetButton("record_audio_button", "record_audio_background", free, "RedSolid", "RedButton");
    SetButton("restore_state_button", "restore_state_background", free, "AccentSolid", "AccentDarker");
    SetButton("record_video_button", "record_video_background", on && !playing, "RedSolid", "RedButton");
}

void NarratorToolMenuHandler::SetStateDescription(const std::string& label)
{
    if (auto* element = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement("state_description")) : nullptr)
        element->SetText(label);
}

// Starts the delete hold and notes which pointer began it. Update counts the time; the hold ends
// when that pointer's trigger is released, when its matching action arrives in OnEvent, or when
// the time is up.
void NarratorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIPress& event)
{
    if (event.name != "recording_delete_current")
        return;
    m_deleteHoldActive = true;
    m_deletePointer = event.index;
}

// The same name field serves recordings and presentations, so m_presentationSelected decides which
// manager receives it. An empty selection does nothing.
void NarratorToolMenuHandler::PlaySelection()
{
    Core* core = GetOwner()->GetCore();
    if (m_selectedName.empty())
        return;
    if (m_presentationSelected)
    {
        if (PresentationManager* presentations = core->GetPresentationManager())
            presentations->PlayPresentation(m_selectedName, 0);
    }
    else if (NarrationPlayer* player = Player())
    {
        player->Play(m_selectedName);
    }
}

void NarratorToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    NarrationPlayer* player = Player();
    Core* core = GetOwner()->GetCore();
    if (!player || !core)
        return;
    PresentationManager* presentations = core->GetPresentationManager();
    // Read once, before any action runs. The branches below rely on this earlier value even after
    // they have told the player to stop.
    const int state = player->GetState();
    const std::string& action = event.name;
    const bool recordingSelected = !m_selectedName.empty() && !m_presentationSelected;
    if (action == "recording_pause_play")
    {
        if (state == NarrationPlayer::STATE_IDLE)
            PlaySelection();
        else if (state == NarrationPlayer::STATE_PLAYING)
            player->PausePlaying();
        else if (state == NarrationPlayer::STATE_PAUSED)
            player->ResumePlaying();
    }
    else if (action == "play_all")
    {
        const std::vector<std::string> names = player->GetRecordingNames();
        // The selection merely permits the action. Playback starts with the first name in the
        // player's list, not with the selected one.
        if (recordingSelected && !names.empty())
        {
            player->SetIsPlayingAll(true);
            player->Play(names.front());
        }
    }
    else if (action == "recording_capture")
    {
        static bool reported = false;
        if (state == NarrationPlayer::STATE_IDLE)
        {
            // The logic's naming: the script, the project, the time; nothing in a session.
            const NarratorToolLogic* logic = GetOwner()->GetComponent<NarratorToolLogic>();
            // An empty name means recording is refused, and a tool without the logic component is
            // treated the same way, so no countdown starts.
            const std::string name = logic ? logic->RecordingName() : std::string();
            if (!name.empty())
                player->RecordWithCountdown(name);
        }
        else if (state != NarrationPlayer::STATE_RECORDED)
        {
            ReportOnce(reported, "Cannot start recording in current state.");
        }
    }
    else if (action == "recording_stop")
    {
        static bool reported = false;
        if (state == NarrationPlayer::STATE_RECORDING)
        {
            // Taken while the recording is still current, before StopRecording. Folder parts are
            // dropped, so "a/b" selects "b", matching the plain names the rows use.
            m_selectedName = Path(player->GetCurrentRecordingName()).filename().string();
            player->StopRecording();
            m_listDirty = true;
        }
        else if (state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED)
        {
            player->StopPlaying();
            // The narration may be part of a presentation, which has to be stopped separately.
            if (presentations && presentations->GetState() == kPresentationPlaying)
                presentations->StopPlaying();
            const KeyFrameManager* keyFrames = core->GetKeyFrameManager();
            // The player has already been told to stop, but "state" still holds the value from
            // before, so this asks whether playback was running when the button was pressed.
            if (state == NarrationPlayer::STATE_PLAYING && keyFrames && keyFrames->GetIsCapturing())
            {
                if (CaptureManager* capture = core->GetCaptureManager(); capture && capture->GetCaptureReceiver())
                    capture->GetCaptureReceiver()->SetEndTime(0);
                if (SupplementalFileManager* supplemental = core->GetSupplementalFileManager())
                    supplemental->SetDisplayImage(Path());
            }
        }
        else if (state == NarrationPlayer::STATE_IDLE)
        {
            ReportOnce(reported, "Cannot stop recording while idle.");
        }
    }
    else if (action == "trim_remaining")
    {
        if (!m_presentationSelected)
            player->TrimRemaining();
    }
    else if (action == "redub_audio")
    {
        if (recordingSelected)
        {
            player->Play(m_selectedName);
            player->SetIsRedubbingAudio(true);
        }
    }
    else if (action == "recording_delete_current")
    {
        // An action from the other pointer must not cancel a hold it did not start.
        if (event.index == m_deletePointer)
            ResetDeleteHold();
    }
    else if (action == "selected_recording" || action == "selected_presentation")
    {
        // The name and the flag must change together, since the flag tells which kind of item the
        // name refers to.
        m_selectedName = event.argument;
        m_presentationSelected = action == "selected_presentation";
        m_listDirty = true;
        if (m_presentationSelected && presentations)
            presentations->CheckProjects(m_selectedName);
    }
    else if (action == "recording_deleted")
    {
        m_listDirty = true;
    }
    else if (action == "record_video")
    {
        if (!m_selectedName.empty())
        {
            if (m_presentationSelected && presentations)
            {
                // Playback is started first and video recording is then requested on it; the
                // recording branch below keeps the same order.
                presentations->PlayPresentation(m_selectedName, 0);
                presentations->RecordVideo();
            }
            else if (!m_presentationSelected)
            {
                player->Play(m_selectedName);
                player->RecordVideo();
            }
        }
    }
    else if (action == "narration_rootfolder")
    {
        m_narrationsExpanded = !m_narrationsExpanded;
        m_listDirty = true;
    }
    else if (action == "narration_subfolder")
    {
        const Path folder(event.argument);
        // Only folders inside the library are browsed.
        bool inside = !folder.empty() && folder.is_relative() && *folder.begin() == kRoot;
        // A path can begin in the library and still climb out, as "narration/../other" does, so
        // each component is checked.
        for (const Path& part : folder)
            inside = inside && part != "..";
        if (!inside)
        {
            Print(PRINT_WARNING, "The narrator's list stays where it is: \"%s\" is no library folder",
                  event.argument.c_str());
            return;
        }
        m_currentFolder = folder;
        if (SB::GUIElement* back = m_root ? m_root->GetElement("BackButton") : nullptr)
            back->SetVisible(true);
        // The old scroll offset belonged to another folder's rows, so the new list starts at the
        // top.
        if (auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("recordings_scrollwindow")) : nullptr)
            list->SetScrollPosition(0.0f);
        m_listDirty = true;
    }
    else if (action == "previous_dir")
    {
        // Without this stop, the parent of "narration" would be an empty path and browsing would
        // leave the library. From "narration/a/b" the steps are "narration/a", then "narration",
        // then nothing.
        if (SameFolder(m_currentFolder, kRoot))
            return;
        m_currentFolder = m_currentFolder.parent_path();
        m_listDirty = true;
        if (SameFolder(m_currentFolder, kRoot))
            if (SB::GUIElement* back = m_root ? m_root->GetElement("BackButton") : nullptr)
                back->SetVisible(false);
        if (auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("recordings_scrollwindow")) : nullptr)
            list->SetScrollPosition(0.0f);
    }
    else if (action == "presentation_folder")
    {
        m_presentationsExpanded = !m_presentationsExpanded;
        m_listDirty = true;
    }
    else if (action == "filter_opened_projects")
    {
        auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement("filter_opened_projects_checkbox")) : nullptr;
        // The checkbox on the page is preferred, and the event's value is used when the page has
        // none. LoadMenu puts the stored value back on a newly loaded page.
        m_filterOpenedProjects = box ? box->IsChecked() : event.checked;
        m_listDirty = true;
        // The selected item may be hidden by the new filter, so the selection is dropped and the
        // rebuild chooses another.
        m_selectedName.clear();
        m_presentationSelected = false;
    }
    else if (action == "change_volume")
    {
        // NaN compares false with everything and would pass the negative test alone, hence the
        // finite test. Zero is accepted and gives silence.
        if (!std::isfinite(event.value) || event.value < 0.0f)
            return;
        SetVolume(event.value);
        ConfigManager::SetFloatVariable("narratorVolume", event.value);
        ConfigManager::SaveConfig();
        // The gain and the saved value follow every slider event, but the player's callback waits
        // for the event that ends the drag.
        if (!event.inProgress)
            player->PerformVolumeCallback();
    }
    else if (action == "restore_state")
    {
        if (recordingSelected)
            player->RestoreState(m_selectedName);
    }
}

// Clears the flag, the time and the progress bar together, so the next hold starts from zero.
void NarratorToolMenuHandler::ResetDeleteHold()
{
    m_deleteHoldActive = false;
    m_deleteHoldTime = 0.0f;
    if (SB::GUIElement* bar = m_root ? m_root->GetElement("delete_current_recording_progress") : nullptr)
        bar->SetLayoutConstraint(LC::WIDTH, LC::REL, 0.0f);
}

// Called from Update once the hold has lasted long enough. The selection is kept if the library
// does not find or remove the file, and cleared only after a successful removal.
void NarratorToolMenuHandler::DeleteSelected()
{
    Core* core = GetOwner()->GetCore();
    NarrationLibrary* library = core->GetNarrationLibrary();
    // A name that is not one plain file-name component never reaches the library.
    if (!library || m_selectedName.empty() || m_presentationSelected ||
        m_selectedName.find_first_of("/\\") != std::string::npos || m_selectedName == "." || m_selectedName == "..")
    {
        if (!m_selectedName.empty())
            Print(PRINT_WARNING, "No narration deleted: \"%s\" is no narration name", m_selectedName.c_str());
        return;
    }
    // The selection is a bare name, so the extension is added for the lookup: "intro" becomes
    // "intro.vxn".
    const Path path = library->GetPathFromFilename(m_selectedName + ".vxn");
    if (path.empty() || !library->RemoveFile(path))
        return;
    m_listDirty = true;
    // Cleared before the rebuild, which then selects another item instead of keeping a name that
    // no longer exists.
    m_selectedName.clear();
    SB::BasicEvents::GUIAction deleted;
    deleted.name = "recording_deleted";
    deleted.value = 0.0f;
    deleted.inProgress = true;
    SB::EventManager* manager = GetRegisteredManager() ? GetRegisteredManager() : core->GetEventManager();
    // This is the opposite channel to the one this menu's list attaches to, so the deletion is
    // announced on the other hand's side. This menu has already marked its own list.
    if (manager)
        manager->SendEvent(deleted, GetOwner()->GetHand() ? kLeftHandChannel : kRightHandChannel);
    library->NarrationDeletedFromVR();
}

// The order matters. Refresh requests, the state change and a finished delete hold can each mark
// the list, and the rebuild at the end serves them in the same frame. A selection made by that
// rebuild reaches the buttons on the next frame.
void NarratorToolMenuHandler::Update(float dt)
{
    NarrationPlayer* player = Player();
    Core* core = GetOwner()->GetCore();
    if (!player || !core)
        return;
    const int state = player->GetState();
    const bool right = GetOwner()->GetHand();

    // 1. Refresh requests.
    const bool hasProject = core->GetProject() != nullptr;
    // Fires only on the frame the project goes away. The player's own refresh flag is left unread
    // then and is picked up on the next frame.
    if (m_hadProject && !hasProject)
    {
        m_listDirty = true;
    }
    else
    {
        std::pair<bool, bool> dirty = player->GetAreMenusDirty();
        // The first flag belongs to the right hand and the second to the left. This is a reference
        // into the pair, so clearing it and writing the pair back leaves the other hand's request
        // standing.
        bool& mine = right ? dirty.first : dirty.second;
        if (mine)
        {
            if (state == NarrationPlayer::STATE_IDLE)
                m_listDirty = true;
            mine = false;
            player->SetAreMenusDirty(dirty);
        }
    }
    m_hadProject = hasProject;

    // 2. Buttons and label.
    const PresentationManager* presentations = core->GetPresentationManager();
    const MultiplayerClient* client = core->GetMultiplayerClient();
    const int session = client ? client->GetState() : 0;
    const bool selection = !m_selectedName.empty();
    switch (state)
    {
    case NarrationPlayer::STATE_IDLE:
        SetStopButton(false);
        SetPlaybackButtons(selection, false);
        // Capture is off while a session is connected or paused, in keeping with RecordingName,
        // which refuses to name a recording then.
        SetCaptureButton(session != MultiplayerClient::STATE_CONNECTED && session != MultiplayerClient::STATE_PAUSED);
        SetDeleteButton(selection);
        SetTrimButton(false);
        // A recording has just ended, so the list may need a new row.
        if (m_previousState == NarrationPlayer::STATE_RECORDING)
            m_listDirty = true;
        break;
    case NarrationPlayer::STATE_RECORDING:
        SetStopButton(true);
        SetPlaybackButtons(false, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        // The selection follows the running recording, so the new narration is the selected one
        // when recording ends.
        m_selectedName = Path(player->GetCurrentRecordingName()).filename().string();
        m_presentationSelected = false;
        break;
    case NarrationPlayer::STATE_PLAYING:
    case NarrationPlayer::STATE_PAUSED:
        SetStopButton(true);
        SetPlaybackButtons(true, state == NarrationPlayer::STATE_PLAYING);
        SetCaptureButton(false);
        SetDeleteButton(false);
        // Trimming needs a paused narration, and one that is not being played as part of a
        // presentation.
        SetTrimButton(state == NarrationPlayer::STATE_PAUSED &&
                      !(presentations && presentations->GetState() == kPresentationPlaying));
        break;
    case NarrationPlayer::STATE_RECORDED:
        SetStopButton(false);
        SetPlaybackButtons(false, false);
        SetCaptureButton(false);
        SetDeleteButton(false);
        SetTrimButton(false);
        break;
    default:
        Print(PRINT_ERROR, "Unhandled state in NarratorToolMenuHandler::Update()");
        Print(PRINT_ERROR, "File:%s\nline:%d\n", "toolchain/components/narratortool/narratortoolmenuhandler", 137);
        break;
    }
    // Guards the label table, since the default case above lets an unknown state reach this point.
    if (state >= 0 && state <= NarrationPlayer::STATE_RECORDED)
        SetStateDescription(kStateLabels[state]);
    m_previousState = state;

    // 3. The delete hold.
    if (m_deleteHoldActive)
    {
        const SB::VR::IControllerPtr controller = PointerController(GetDevices(), m_deletePointer);
        // The trigger is polled each frame, so letting go ends the hold even when the pointer has
        // left the button and no action arrives.
        if (!IsTriggerPulled(controller))
        {
            ResetDeleteHold();
        }
        else
        {
            m_deleteHoldTime += dt;
            if (m_deleteHoldTime <= kDeleteSeconds)
            {
                // The bar grows by 50 units a second, so half a second of holding sets it to 25.
                // The factor and kDeleteSeconds must be changed together to keep the bar in step
                // with the deletion.
                if (SB::GUIElement* bar = m_root ? m_root->GetElement("delete_current_recording_progress") : nullptr)
                    bar->SetLayoutConstraint(LC::WIDTH, LC::REL, m_deleteHoldTime * 50.0f);
            }
            else
            {
                // Ends the hold before deleting, so one long press removes one narration and not
                // another on the following frame.
                ResetDeleteHold();
                controller->TriggerHapticPulse(kDeletePulse, 0);
                DeleteSelected();
            }
        }
    }

    // 4. The back button.
    if (SB::GUIElement* back = m_root ? m_root->GetElement("BackButton") : nullptr)
        back->SetVisible(!SameFolder(m_currentFolder, kRoot));

    // 5. The volume.
    std::pair<bool, bool> volume = player->GetShouldUpdateVolumeSlider();
    // Either hand's flag makes this menu read the gain again, but it clears its own flag alone, so
    // the other menu still gets its turn. Without an audio scene it falls back to 1.0.
    if (volume.first || volume.second)
    {
        const AudioScene* audio = core->GetAudioScene();
        SetVolume(audio ? audio->GetUserGain(0) : 1.0f);
        (right ? volume.first : volume.second) = false;
        player->SetShouldUpdateVolumeSlider(volume.first, volume.second);
    }

    // 6. The list.
    if (m_listDirty)
    {
        RebuildRecordingList();
        // Cleared even if the rebuild gave up for lack of a page; LoadMenu marks the list again
        // when one is loaded.
        m_listDirty = false;
    }
}

// Discards the rows and builds them anew from top to bottom: the folder heading, its subfolders
// and recordings, then the presentations. It also chooses a selection when there is none, so it
// changes state as well as display.
void NarratorToolMenuHandler::RebuildRecordingList()
{
    Core* core = GetOwner()->GetCore();
    NarrationPlayer* player = Player();
    auto* list = m_root ? dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("recordings_scrollwindow")) : nullptr;
    if (!list || !player || !m_rowTemplate)
        return;
    // Events are detached before the old rows are destroyed and attached again at the end, when
    // the new rows are in place.
    list->DetachEvents();
    list->DeleteChildren();

    const NarrationLibrary* library = core->GetNarrationLibrary();
    const std::vector<std::string> recordings = player->GetRecordingNames();
    const NarrationLibrary::PathList folders = library ? library->GetFolders() : NarrationLibrary::PathList();
    const BaseProject* current = core->GetCurrentProject();
    const BaseProject* attached = core->GetAttachedProject();
    const std::string a = current ? current->GetProjectName() : std::string();
    const std::string b = attached ? attached->GetProjectName() : std::string();

    float y = 0.0f;
    // A row at the current place: its label, which folder mark stays, and its button.
    const auto addRow = [&](const std::string& label, float labelLeft, int keepIcon, const std::string& action,
                            const std::string& argument, bool wholeWidth, bool highlighted, int font) {
        // Everything is captured by reference, so each call places its row at the current y and
        // then moves y down by one row. Calls must therefore be made in display order.
        std::unique_ptr<SB::GUIElement> row = m_rowTemplate->Clone();
        row->SetLayoutConstraint(LC::TOP, LC::PT, y);
        // The template carries both folder marks, and the unwanted ones are removed: 1 keeps the
        // open mark, 2 the closed one, and 0 neither, as for recordings and presentations.
        if (keepIcon != 1)
            row->RemoveElement("ButtonIconOpen");
        if (keepIcon != 2)
            row->RemoveElement("ButtonIconClosed");
        if (auto* text = dynamic_cast<SB::Label*>(row->GetElement("ButtonLabel")))
        {
            // A negative font keeps the template's own, and a negative labelLeft likewise keeps
            // the template's label position.
            font < 0 ? text->SetText(label) : text->SetText(label, font);
            if (labelLeft >= 0.0f)
                text->SetLayoutConstraint(LC::LEFT, LC::REL, labelLeft);
        }
        SetRowButton(*row, action, argument);
        if (SB::GUIElement* button = row->GetElement("Button"))
        {
            if (wholeWidth)
                button->SetLayoutConstraint(LC::LEFT, LC::PT, 0.0f);
            button->SetLayoutConstraint(LC::RIGHT, LC::PT, 0.0f);
            if (highlighted)
                button->GetProxy().SetColor(GuiColour("Accent") * 0.9f);
        }
        list->AddChild(std::move(row));
        y += kRowPoints;
    };

    const std::string folderName = m_currentFolder.filename().string();
    // The library's top folder is shown as "Narrations"; below it the heading is the folder's own
    // name, so "narration/intro" shows "intro".
    addRow(folderName == kRoot ? "Narrations" : folderName, 15.0f, m_narrationsExpanded ? 1 : 2,
           "narration_rootfolder", m_currentFolder.generic_string(), true, false, -1);
    if (m_narrationsExpanded)
    {
        struct Entry
        {
            bool folder;
            Path path;
            std::string name;
        };
        // The map sorts by library index, so folders and recordings appear mixed in the library's
        // order. Two entries with the same index would leave just the later one, so indices must
        // be unique.
        std::map<int, Entry> entries;
        for (const Path& f : folders)
            if (SameFolder(f.parent_path(), m_currentFolder))
                entries[library ? library->GetIndexByPath(f) : 0] = Entry{true, f, f.generic_string()};
        for (const std::string& r : recordings)
        {
            const Path path = library ? library->GetPathFromFilename(r + ".vxn") : Path();
            if (SameFolder(path.parent_path(), m_currentFolder))
                entries[library->GetIndexByPath(path)] = Entry{false, path, r};
        }
        for (const auto& [key, entry] : entries)
        {
            if (entry.folder)
            {
                addRow(entry.path.filename().string(), 15.0f, 2, "narration_subfolder", entry.name, false, false, -1);
                // Adjusts the row addRow has just appended, so no other row may be added in
                // between.
                if (SB::GUIElement* button = list->GetChildren().back()->GetElement("Button"))
                    button->SetLayoutConstraint(LC::LEFT, LC::REL, 3.0f);
                continue;
            }
            if (m_filterOpenedProjects)
            {
                bool needed = false;
                // One open project among those required is enough. A recording that needs "castle"
                // and "ship" is shown when either is open, and one that lists no projects is
                // hidden. Folders are not filtered.
                for (const std::string& project : player->GetRecordingRequiredProjects(entry.name))
                    needed = needed || project == a || project == b;
                if (!needed)
                    continue;
            }
            // Takes the last name in the player's whole list, which need not be the row being
            // added or lie in this folder.
            if (m_selectedName.empty() && !recordings.empty())
            {
                m_selectedName = recordings.back();
                m_presentationSelected = false;
            }
            addRow(entry.name, -1.0f, 0, "selected_recording", entry.name, false,
                   entry.name == m_selectedName && !m_presentationSelected, kRowFont);
        }
    }

    addRow("Presentations", 15.0f, m_presentationsExpanded ? 1 : 2, "presentation_folder", "", true, false, -1);
    const PresentationLibrary* presentationLibrary = core->GetPresentationLibrary();
    const PresentationManager* presentations = core->GetPresentationManager();
    const VolumeLibrary* volumes = core->GetVolumeLibrary();
    if (m_presentationsExpanded && presentationLibrary)
    {
        const PresentationLibrary::PathList files = presentationLibrary->GetFiles();
        for (const Path& p : files)
        {
            if (m_filterOpenedProjects)
            {
                bool kept = false;
                // With the filter on, each presentation file is read again at every rebuild, to
                // turn its project hashes into names. If the manager or the volume library is
                // absent, no presentation passes.
                if (presentations && volumes)
                    for (const auto& project :
                         presentations->ReadPresentationFile(p, SB::Location::ProgramData).projects)
                    {
                        const std::string name = volumes->GetProjectByHash(project.hash).name;
                        // Names a and b are empty when no such project is open, so without the
                        // empty test a nameless project would count as a match.
                        kept = kept || (!name.empty() && (name == a || name == b));
                    }
                if (!kept)
                    continue;
            }
            // Reached with an empty selection only if no recording was chosen above, so recordings
            // take precedence as the default.
            if (m_selectedName.empty())
            {
                m_selectedName = files.back().stem().string();
                m_presentationSelected = true;
            }
            const std::string stem = p.stem().string();
            addRow(stem, -1.0f, 0, "selected_presentation", stem, false, stem == m_selectedName && m_presentationSelected,
                   kRowFont);
        }
    }

    list->SetInternalLength(y - 30.0f);
    list->SetSnapLength(75.0f);
    // Uses the manager this handler is registered with, and the core's if there is none.
    SB::EventManager* manager = GetRegisteredManager() ? GetRegisteredManager() : core->GetEventManager();
    if (manager)
        list->AttachEvents(manager, GetOwner()->GetHand() ? kRightHandChannel : kLeftHandChannel);
}
