/*
 * Drives the settings menu: a root page with four tab buttons, and a separately loaded page per
 * tab whose scrolling list is lent to the root while that tab is shown. Showing a tab rebuilds a
 * table from action name to handler, and incoming GUI events are dispatched through it. A typical
 * handler writes the configuration, saves it, passes the value on to the room, project or
 * multiplayer session, and updates the label. While a session is connected, several controls show
 * the shared world state in place of the stored configuration. Update polls what changes without a
 * GUI event, such as audio devices and shared cut settings.
 */
#include "menustates/configmenustate.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <regex>

#include "audio/audiodeviceselector.h"
#include "audio/audioscene.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "screensaver/screensaver.h"
#include "statesync/worldstate.h"

namespace
{
constexpr int kUnknownEventLine = 233;

// One tab: its button, the label inside that button, and the label's text in the unselected and
// the selected state.
struct TabRow
{
    const char* button;
    const char* label;
    const char* inactive;
    const char* active;
};
// Indexed by the TAB_ constants, so the order of the rows must stay in step with them.
const TabRow kTabs[4] = {
    {"button_generalTab", "GeneralLabel", "General", "<b><c#e89c38ff>General</c></b>"},
    {"button_octreeTab", "OctreeLabel", "Rendering", "<b><c#e89c38ff>Rendering</c></b>"},
    {"button_captureTab", "VideoLabel", "Video", "<b><c#e89c38ff>Video</c></b>"},
    {"button_audioTab", "AudioLabel", "Audio", "<b><c#e89c38ff>Audio</c></b>"},
};
// The order in which the tab buttons are reset.
const char* const kResetOrder[4] = {"button_octreeTab", "button_captureTab", "button_audioTab", "button_generalTab"};

// Ordered for SkyboxName: entries 0 to 2 are the ids 0 to 2, entry 3 is id -1 and entry 4 is id
// -2.
const char* const kSkyboxNames[5] = {"Nebulae", "Sunny", "Sunset", "None", "Green Screen"};

std::string Format(const char* format, double value)
{
    // Longer results are cut to 63 characters by snprintf, never written past the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The matched text of a device name without its opening parenthesis and, when it ends with one,
// its closing parenthesis; empty without a match.
std::string DisplayName(const std::string& deviceName, const std::regex& expression)
{
    std::smatch match;
    if (!std::regex_search(deviceName, match, expression))
        return "";
    // Both expressions start with a literal parenthesis, so a match has at least one character and
    // substr(1) cannot throw.
    std::string text = match.str(0).substr(1);
    if (!text.empty() && text.back() == ')')
        text.pop_back();
    return text;
}

// A decimal int; false (and nothing stored) for anything else.
bool ParseInt(const std::string& text, int& value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    int parsed = 0;
    // from_chars stops at the first character that does not fit, so the end must be compared too:
    // "1080" passes, while "1080p", " 1080", "+1080" and numbers too large for an int are refused.
    const auto result = std::from_chars(begin, end, parsed);
    if (result.ec != std::errc() || result.ptr != end || text.empty())
        return false;
    value = parsed;
    return true;
}
} // namespace

// Weights of the five bars of the input level meter, from the outer bars to the middle one, which
// reacts most.
const float ConfigMenuState::kMeterFactors[5] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};
// These texts are also the stored values of "videoCaptureMode", and ResolutionsOfMode compares
// against them; changing one here means changing it there and in saved settings.
const char* const ConfigMenuState::kCaptureModes[3] = {"Normal", "Stereo for PC", "Stereo for Phone"};
const int ConfigMenuState::kFrameRates[4] = {24, 30, 45, 60};

ConfigMenuState::ConfigMenuState(MenuStateMachine* machine) : MenuState(machine) {}

ConfigMenuState::~ConfigMenuState()
{
    // The lent list goes home first, so that each page is complete again when its events are
    // detached below.
    ReturnLentList();
    m_handlers.clear();
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    for (std::unique_ptr<SB::GUIElement>* page : {&m_generalPage, &m_renderingPage, &m_videoPage, &m_audioPage,
                                                   &m_inputItemTemplate, &m_outputItemTemplate})
        if (*page)
            (*page)->DetachEvents();
}

// The pointer is borrowed from the member that owns the page. It is null for an unknown tab and
// for a page that did not load.
SB::GUIElement* ConfigMenuState::GetPage(int tab) const
{
    switch (tab)
    {
    case TAB_GENERAL:
        return m_generalPage.get();
    case TAB_RENDERING:
        return m_renderingPage.get();
    case TAB_VIDEO:
        return m_videoPage.get();
    case TAB_AUDIO:
        return m_audioPage.get();
    default:
        return nullptr;
    }
}

void ConfigMenuState::Build()
{
    SB::EventManager* events = MenuState::GetEventManager();
    // The flag keeps a second Build from registering the receiver twice.
    if (events && !m_registered)
    {
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
        m_registered = true;
    }
    GUILoader* loader = GUILoader::GetInstance();
    // Must come before the pages are replaced: it moves the list out of the old root into the old
    // page and clears the note of which tab is lent.
    ReturnLentList();
    m_gui = loader->LoadDOC("ConfigMenu.xml");
    m_generalPage = loader->LoadDOC("ConfigMenu_General.xml");
    m_renderingPage = loader->LoadDOC("ConfigMenu_Octree.xml");
    m_videoPage = loader->LoadDOC("ConfigMenu_VideoCapture.xml");
    m_audioPage = loader->LoadDOC("ConfigMenu_Audio.xml");
    m_inputItemTemplate = loader->LoadDOC("AudioInputListItem.xml");
    m_outputItemTemplate = loader->LoadDOC("AudioOutputListItem.xml");
    if (!m_gui)
        return;
    ResetTabButtons();
    if (SB::GUIElement* button = m_gui->GetElement(kTabs[TAB_GENERAL].button))
    {
        button->GetProxy().SetColor(loader->GetColorVariable("Background"));
        if (auto* label = dynamic_cast<SB::Label*>(button->GetElement(kTabs[TAB_GENERAL].label)))
            label->SetText(kTabs[TAB_GENERAL].active);
        if (SB::GUIElement* line = button->GetElement("ActiveLine"))
            line->SetVisible(false);
    }
    ShowTab();
}

void ConfigMenuState::OnMenuButton() { m_machine->PopState(); }

// Puts all four buttons into the unselected look; the caller then marks one as selected.
// "ActiveLine" works opposite to what its name suggests: it is visible on unselected tabs and
// hidden on the selected one.
void ConfigMenuState::ResetTabButtons()
{
    if (!m_gui)
        return;
    const glm::vec4 faint = GUILoader::GetInstance()->GetColorVariable("FaintBackground");
    for (const char* name : kResetOrder)
        if (SB::GUIElement* button = m_gui->GetElement(name))
        {
            button->GetProxy().SetColor(faint);
            if (SB::GUIElement* line = button->GetElement("ActiveLine"))
                line->SetVisible(true);
        }
    for (const TabRow& row : kTabs)
        SetLabel(row.label, row.inactive);
}

// Selecting the tab that is already shown is allowed and rebuilds it, which is how a "refresh"
// makes the Rendering tab read its values again.
void ConfigMenuState::SelectTab(int tab)
{
    if (tab < 0 || tab > 3 || !m_gui)
        return;
    ResetTabButtons();
    if (SB::GUIElement* button = m_gui->GetElement(kTabs[tab].button))
    {
        button->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable("Background"));
        if (auto* label = dynamic_cast<SB::Label*>(button->GetElement(kTabs[tab].label)))
            label->SetText(kTabs[tab].active);
        if (SB::GUIElement* line = button->GetElement("ActiveLine"))
            line->SetVisible(false);
    }
    m_currentTab = tab;
    ShowTab();
}

// Undoes the loan made by ShowTab: takes the scrolling list out of the root and gives it back to
// the page it came from. Does nothing when no list is lent, so it may be called at any time.
void ConfigMenuState::ReturnLentList()
{
    if (m_lentTab < 0)
        return;
    SB::GUIElement* page = GetPage(m_lentTab);
    // Cleared before the early exit below, so a failed return is not tried again.
    m_lentTab = -1;
    SB::GUIElement* content = m_gui ? m_gui->GetElement("TabContent") : nullptr;
    if (!content)
        return;
    // Events are detached while the list is still inside the content element and is reached along
    // with it.
    content->DetachEvents();
    std::unique_ptr<SB::GUIElement> list = content->RemoveElement("ScrollingList");
    // Ownership moves back to the page. Without a page the list is destroyed at the end of this
    // function.
    if (list && page)
        page->AddChild(std::move(list));
}

// Rebuilds the contents for the current tab in a fixed order: drop the old handlers, swap the lent
// list, attach events, then bind the controls. The binding comes last because it finds controls
// through the root, where they exist only once the list has been lent.
void ConfigMenuState::ShowTab()
{
    m_handlers.clear();
    if (!m_gui)
        return;
    SB::GUIElement* content = m_gui->GetElement("TabContent");
    // The list of the tab shown before goes back to its page; the new tab's list is lent.
    ReturnLentList();
    // Needed although ReturnLentList detaches too: that function leaves early when nothing was
    // lent.
    if (content)
        content->DetachEvents();
    SB::GUIElement* page = GetPage(m_currentTab);
    if (content && page)
        if (std::unique_ptr<SB::GUIElement> list = page->RemoveElement("ScrollingList"))
        {
            content->AddChild(std::move(list));
            // Remembers the owner of the list. The current tab cannot serve for this, since
            // SelectTab has already changed it by the time the list is returned.
            m_lentTab = m_currentTab;
        }
    if (m_currentTab == TAB_AUDIO)
    {
        // The lists are not filled here; Update does that at its next audio refresh, with or
        // without a device change.
        m_rebuildInputList = true;
        m_rebuildOutputList = true;
    }
    // Attached after the list has moved in, so that its controls are included.
    if (content && MenuState::GetEventManager())
        content->AttachEvents(MenuState::GetEventManager(), MenuStateMachine::kStateChannel);
    if (auto* list = dynamic_cast<SB::ScrollWindow*>(m_gui->GetElement("ScrollingList")))
        list->SetSnapLength(1.17549435e-38f);
    // The tab buttons and the close action must work on every tab, and the table was emptied
    // above.
    AddCommonHandlers();
    switch (m_currentTab)
    {
    case TAB_GENERAL:
        ShowGeneralTab();
        break;
    case TAB_RENDERING:
        ShowRenderingTab();
        break;
    case TAB_VIDEO:
        ShowVideoTab();
        break;
    case TAB_AUDIO:
        ShowAudioTab();
        break;
    default:
        break;
    }
}

void ConfigMenuState::AddCommonHandlers()
{
    m_handlers["volaction_close"] = [this](const SB::BasicEvents::GUIAction&) { m_machine->PopState(); };
    m_handlers["button_generalTab"] = [this](const SB::BasicEvents::GUIAction&) { SelectTab(TAB_GENERAL); };
    m_handlers["button_octreeTab"] = [this](const SB::BasicEvents::GUIAction& action) {
        // Other parts send "refresh" after changing the room or the skybox: only a shown
        // Rendering tab re-reads its controls.
        if (action.argument == "refresh" && m_currentTab != TAB_RENDERING)
            return;
        SelectTab(TAB_RENDERING);
    };
    m_handlers["button_captureTab"] = [this](const SB::BasicEvents::GUIAction&) { SelectTab(TAB_VIDEO); };
    m_handlers["button_audioTab"] = [this](const SB::BasicEvents::GUIAction&) { SelectTab(TAB_AUDIO); };
}

// Finds the handler by action name. The table holds the common actions and those of the shown tab,
// so an action that belongs to another tab is logged as unknown and otherwise ignored.
void ConfigMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const auto found = m_handlers.find(action.name);
    if (found == m_handlers.end())
    {
        Print(PRINT_WARNING, "Unknown event: %s", action.name.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, kUnknownEventLine);
        return;
    }
    // A copy: the handler may clear the table (tab switch) or close the menu.
    const Handler handler = found->second;
    // Must stay the last statement: the handler may have closed this menu, so no member may be
    // used after it.
    handler(action);
}

void ConfigMenuState::Update(float elapsedSeconds, SB::Camera*)
{
    if (m_currentTab == TAB_AUDIO)
    {
        m_audioRefreshTimer += elapsedSeconds;
        // Devices and meter are polled at this interval, not in every frame. The timer restarts
        // from zero, so any excess time is dropped.
        if (m_audioRefreshTimer >= kAudioRefreshSeconds)
        {
            m_audioRefreshTimer = 0.0f;
            Core* core = GetCore();
            AudioScene* scene = core ? core->GetAudioScene() : nullptr;
            std::shared_ptr<AudioDeviceSelector> selector = scene ? scene->GetDeviceSelector() : nullptr;
            for (const bool input : {true, false})
            {
                bool& forced = input ? m_rebuildInputList : m_rebuildOutputList;
                // Tested before the selector, so that a forced rebuild also runs without one and
                // then leaves an empty list.
                if (forced)
                {
                    RebuildAudioList(input);
                    forced = false;
                    continue;
                }
                if (!selector)
                    continue;
                const size_t count = input ? selector->GetAvailableInputDeviceNames().size()
                                           : selector->GetAvailableOutputDeviceNames().size();
                const std::string current =
                    input ? selector->GetCurrentInputDeviceName() : selector->GetCurrentOutputDeviceName();
                // Compares with what RebuildAudioList recorded last time. A changed number of
                // devices or another current device triggers a rebuild; otherwise the items and
                // their scroll position are left alone.
                if (static_cast<int>(count) != (input ? m_inputDeviceCount : m_outputDeviceCount) ||
                    current != (input ? m_currentInputDevice : m_currentOutputDevice))
                    RebuildAudioList(input);
            }
            UpdateInputLevelMeter();
        }
    }
    else if (m_currentTab == TAB_GENERAL)
    {
        Core* core = GetCore();
        if (!core)
            return;
        const MultiplayerClient* client = core->GetMultiplayerClient();
        const NarrationPlayer* player = core->GetNarrationPlayer();
        const StateSync::WorldState* world = core->GetWorldState();
        // While connected or while a narration plays, the cut settings come from the shared world
        // state and can change without any action in this menu.
        const bool shared = (client && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
                            (player && player->GetState() == NarrationPlayer::STATE_PLAYING);
        if (shared && world && world->m_changed)
        {
            const float distance = world->GetBlockValue<float>(StateSync::StateBlock::kMeshCutDistance);
            // Only the controls follow the shared values; the user's own stored settings are not
            // overwritten.
            SetChecked("check_cutMesh", world->GetBlockValue<bool>(StateSync::StateBlock::kCutMeshes));
            SetLabel("surfaceCutOffset_label", Format("%.1f", distance));
            SetSliderValue("CutSurfaceOffsetSlider", distance);
        }
    }
}

// ---- Small helpers -----------------------------------------------------------------------------

void ConfigMenuState::Save()
{
    ++m_saveCount;
    ConfigManager::SaveConfig();
}

// Like the two helpers below it, does nothing when the page is not loaded, the control is not in
// the shown tab or it has another type. Handlers can therefore update controls without testing for
// them.
void ConfigMenuState::SetLabel(const char* name, const std::string& text)
{
    if (!m_gui)
        return;
    if (auto* label = dynamic_cast<SB::Label*>(m_gui->GetElement(name)))
        label->SetText(text);
}

void ConfigMenuState::SetChecked(const char* name, bool checked)
{
    if (!m_gui)
        return;
    if (auto* box = dynamic_cast<SB::CheckBox*>(m_gui->GetElement(name)))
        box->SetChecked(checked);
}

void ConfigMenuState::SetSliderValue(const char* name, float value)
{
    if (!m_gui)
        return;
    if (auto* slider = dynamic_cast<SB::Slider*>(m_gui->GetElement(name)))
        slider->SetValue(value);
}

// Shows the stored value of a key and registers the handler that writes it. The order on a click
// is store, save, then the extra step, so the extra step already sees the new configuration.
void ConfigMenuState::BindCheckBox(const char* control, const char* action, const char* key,
                                   std::function<void(bool)> extra)
{
    SetChecked(control, ConfigManager::GetBoolVariable(key));
    // The key is captured as a bare pointer and must outlive the handler; callers pass string
    // literals.
    m_handlers[action] = [this, key, extra](const SB::BasicEvents::GUIAction& event) {
        ConfigManager::SetBoolVariable(key, event.checked);
        Save();
        if (extra)
            extra(event.checked);
    };
}

// Binds a slider, its value label and a configuration key. The initial value is a parameter of its
// own because it may come from the shared world state and not from the key. As with check boxes,
// the names are kept as pointers and must be literals.
void ConfigMenuState::BindSlider(const char* slider, const char* label, const char* action, const char* key,
                                 std::function<std::string(float)> format, float initial,
                                 std::function<void(float)> extra, std::function<void(float)> always)
{
    SetLabel(label, format(initial));
    SetSliderValue(slider, initial);
    m_handlers[action] = [this, slider, label, key, format, extra, always](const SB::BasicEvents::GUIAction& event) {
        // Events during a drag change only the display and run the "always" step. Storing, saving
        // and the "extra" step wait for the final event, so dragging from 20% to 50% writes the
        // file once and not for each value between.
        if (!event.inProgress)
        {
            ConfigManager::SetFloatVariable(key, event.value);
            Save();
            if (extra)
                extra(event.value);
        }
        SetLabel(label, format(event.value));
        SetSliderValue(slider, event.value);
        if (always)
            always(event.value);
    };
}

// True implies that the core and its client exist; callers rely on this when they use the core
// without a test of their own.
bool ConfigMenuState::IsConnected() const
{
    const Core* core = GetCore();
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
}

// Decides whether changes are sent, while IsConnected decides whether shared values are read. True
// again implies a core and a client.
bool ConfigMenuState::IsClientActive() const
{
    const Core* core = GetCore();
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    return client && client->IsActiveState();
}

// In a connected session the shared value wins over the stored one. It carries the keep-floor flag
// as well, so the id has to be separated from it first.
int ConfigMenuState::CurrentSkyboxId() const
{
    const Core* core = GetCore();
    if (IsConnected() && core->GetWorldState())
        return RoomManager::SharedSkyboxIdentifier(
            core->GetWorldState()->GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID));
    return ConfigManager::GetIntVariable("skyboxID");
}

bool ConfigMenuState::CurrentKeepFloor() const
{
    const Core* core = GetCore();
    if (IsConnected() && core->GetWorldState())
        return RoomManager::SharedSkyboxKeepsFloorAndTV(
            core->GetWorldState()->GetBlockValue<int32_t>(StateSync::StateBlock::kSkyboxID));
    const RoomManager* room = core ? core->GetRoom() : nullptr;
    return room && room->GetKeepTVandFloor();
}

void ConfigMenuState::SendSkybox(int id, bool keep)
{
    Core* core = GetCore();
    if (!IsClientActive() || !core)
        return;
    // Id and flag travel in one number, the flag as a flipped bit of value 8: id 1 becomes 9, and
    // id -1 becomes -9. For negative ids the bit is set to begin with, so flipping clears it; a
    // reader must take the sign into account.
    core->GetMultiplayerClient()->UpdateSkyboxID(id ^ (keep ? 8 : 0));
}

// ---- Pure rules --------------------------------------------------------------------------------

std::string ConfigMenuState::SkyboxName(int id)
{
    // Negative ids are mapped behind the three skyboxes: -1 gives 3 (\"None\") and -2 gives 4
    // (\"Green Screen\"). An id below -2 or an index from 5 up is \"Unknown\".
    const int index = id >= 0 ? id : 2 - id;
    if (id < -2 || index >= 5)
        return "Unknown";
    return kSkyboxNames[index];
}

int ConfigMenuState::NextSkybox(int id)
{
    // Cycles 0, 1, 2, -1 and back to 0: from 2 the sum is 3, which stands for \"None\" and becomes
    // -1; from -1 it is 0.
    const int next = (id + 1) % 4;
    return next == 3 ? -1 : next;
}

// The reverse cycle: 0 goes to -1 without a special case, and -1 goes to 2.
int ConfigMenuState::PreviousSkybox(int id) { return id == -1 ? 2 : id - 1; }

std::string ConfigMenuState::TableModeName(int mode)
{
    switch (mode)
    {
    case 1:
        return "Conference";
    case 2:
        return "Round Table";
    case 3:
        return "Interview";
    default:
        return "OFF";
    }
}

// The number of chairs a table mode allows for a wanted number. With 12 wanted, a conference gets
// 10 and a round table 8; an interview has 2 whatever is wanted, and without a table there are
// none.
int ConfigMenuState::ChairsForMode(int mode, int wanted)
{
    switch (mode)
    {
    case 1:
        return std::min(wanted, 10);
    case 2:
        return std::min(wanted, 8);
    case 3:
        return 2;
    default:
        return 0;
    }
}

std::string ConfigMenuState::InputDisplayName(const std::string& deviceName)
{
    // The closing parenthesis is optional, so a name that was cut short still gives a text: both
    // "Mic (USB Audio)" and "Mic (USB Audio" become "USB Audio".
    static const std::regex expression(R"(\(.*\)?)", std::regex::ECMAScript);
    return DisplayName(deviceName, expression);
}

std::string ConfigMenuState::OutputDisplayName(const std::string& deviceName)
{
    // Here the closing parenthesis is required: "Speakers (USB Audio)" gives "USB Audio", but the
    // same name without its last character gives an empty text.
    static const std::regex expression(R"(\(.*\))", std::regex::ECMAScript);
    return DisplayName(deviceName, expression);
}

// The list is never empty, since an unknown mode gets the normal one; RefreshCaptureLabels depends
// on that. Heights are unique within a list, which lets the configuration store the height alone.
std::vector<ConfigMenuState::CaptureResolution> ConfigMenuState::ResolutionsOfMode(const std::string& mode)
{
    if (mode == "Stereo for PC")
        return {{"4096 x 4096", 4096, 4096}, {"5120 x 5120", 5120, 5120}};
    if (mode == "Stereo for Phone")
        return {{"2048 x 2048", 2048, 2048}};
    return {{"1280 x 720", 1280, 720}, {"1920 x 1080", 1920, 1080}, {"2560 x 1440", 2560, 1440}};
}

// ---- General tab -------------------------------------------------------------------------------

void ConfigMenuState::ShowGeneralTab()
{
    struct Row
    {
        const char* control;
        const char* action;
        const char* key;
    };
    // Check boxes that do no more than store their value. Control, action and key can differ, as
    // in "check_renderInsideOfMeshes", "renderInsideOfMeshes" and "renderMeshBackFaces", so all
    // three are spelled out.
    static const Row plain[] = {
        {"check_swc_loop", "loop_control", "loopControl"},
        {"check_component_color", "single_color_swc", "componentColoring"},
        {"scaleBar", "scaleBar", "scaleBar"},
        {"distanceFade", "distanceFade", "distanceFade"},
        {"RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
        {"demoMode", "demoMode", "demoMode"},
        {"cutSWC", "cutSWC", "cutSWC"},
        {"check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
        {"check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
        {"check_showCitation", "showCitation", "showCitation"},
        {"check_showLabels", "showLabels", "showLabels"},
        {"check_watertight", "watertightROI", "watertight"},
        {"check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
        {"check_easierTouchpadControls", "easierTouchpadControls", "easierTouchpadControls"},
        {"check_hideKeyFrameIndicatorsByDefault", "hideKeyFrameIndicatorsByDefault",
         "hideKeyFrameIndicatorsByDefault"},
        {"check_swipeToRotate", "swipeToRotate", "swipeToRotate"},
        {"check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
        {"check_usePodium", "usePodium", "usePodium"},
    };
    for (const Row& row : plain)
        BindCheckBox(row.control, row.action, row.key);

    Core* core = GetCore();
    const MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    const StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
    // The same condition as in Update, so that the first display and later refreshes use the same
    // source.
    const bool sharedCut = world && ((client && client->GetState() == MultiplayerClient::STATE_CONNECTED) ||
                                     (player && player->GetState() == NarrationPlayer::STATE_PLAYING));

    // Cut meshes: shared while connected or while a narration plays.
    BindCheckBox("check_cutMesh", "volaction_cutMesh", "cutMesh", [this](bool cut) {
        if (Core* c = GetCore(); c && c->GetMultiplayerClient())
            c->GetMultiplayerClient()->UpdateCutMeshes(cut);
    });
    // Runs after the binding, which has just shown the stored value, and replaces it with the
    // shared one.
    if (sharedCut)
        SetChecked("check_cutMesh", world->GetBlockValue<bool>(StateSync::StateBlock::kCutMeshes));

    // Interpolation: the texture caches are reset before the key changes.
    BindCheckBox("check_interpolateVoxels", "interpolateVoxels", "interpolateVoxels");
    // Replaces the handler registered one line above; that binding is used only to show the stored
    // value. Its handler would store the key first, whereas the caches have to be reset before.
    m_handlers["interpolateVoxels"] = [this](const SB::BasicEvents::GUIAction& event) {
        if (Core* c = GetCore())
        {
            if (auto* project = dynamic_cast<VoxelProject*>(c->GetProject()); project && project->GetOctree())
                project->GetOctree()->ResetTextureCache();
            // A project attached to the core has its own octree and therefore its own cache.
            if (VoxelProject* attached = c->GetAttachedProject(); attached && attached->GetOctree())
                attached->GetOctree()->ResetTextureCache();
        }
        ConfigManager::SetBoolVariable("interpolateVoxels", event.checked);
        Save();
    };

    // Colour-blind mode: the channel colours of the project current at the time of the event.
    BindCheckBox("check_colorBlind", "colorBlind", "useColorBlindMode", [this](bool on) {
        VoxelProject* project = GetCurrentProject();
        if (!project)
            return;
        using C = VoxelProject::Colors;
        if (on)
        {
            // With fewer than two channels, turning the mode on leaves the colours as they are.
            if (project->GetChannelCount() < 2)
                return;
            const C colours[4] = {VoxelProject::VIOLET, VoxelProject::YELLOW, VoxelProject::LIGHT_BLUE,
                                  VoxelProject::BLUE};
            for (int channel = 0; channel < 4; ++channel)
                project->SetColorIdForChannel(channel, colours[channel]);
        }
        else
        {
            const C colours[4] = {VoxelProject::RED, VoxelProject::GREEN, VoxelProject::BLUE, VoxelProject::VIOLET};
            for (int channel = 0; channel < 4; ++channel)
                project->SetColorIdForChannel(channel, colours[channel]);
        }
    });

    // Sliders with their value labels.
    const auto times = [](float v) { return Format("%.1fx", v); };
    const auto oneDecimal = [](float v) { return Format("%.1f", v); };
    // Values are fractions: 0.5 is shown as "50%".
    const auto percent = [](float v) { return Format("%.0f%%", v * 100.0); };
    BindSlider("RadiusSizeSlider", "radius_multiplier_value", "radiusMultiplier", "radiusMultiplier", times,
               ConfigManager::GetFloatVariable("radiusMultiplier"));
    const float cutDistance = sharedCut ? world->GetBlockValue<float>(StateSync::StateBlock::kMeshCutDistance)
                                        : ConfigManager::GetFloatVariable("surfaceCutOffset");
    // The new distance goes to the session from the \"extra\" step, so others receive the final
    // value and not each position of the drag.
    BindSlider("CutSurfaceOffsetSlider", "surfaceCutOffset_label", "surfaceCutOffset", "surfaceCutOffset",
               oneDecimal, cutDistance, [this](float value) {
                   if (Core* c = GetCore(); c && c->GetMultiplayerClient())
                       c->GetMultiplayerClient()->UpdateMeshCutDistance(value);
               });
    BindSlider("menuBrightnessSlider", "menuBrightnessValue", "menuBrightness", "menuBrightness", percent,
               ConfigManager::GetFloatVariable("menuBrightness"));
    BindSlider("headClippingRadiusSlider", "headClippingRadiusValue", "headClippingRadius", "headClippingRadius",
               times, ConfigManager::GetFloatVariable("headClippingRadius"));
    BindSlider("controllerSmoothingSlider", "controllerSmoothingValue", "controllerSmoothingSlider",
               "controllerSmoothing", oneDecimal, ConfigManager::GetFloatVariable("controllerSmoothing"));

    // The difference shader: absent without a project or for colour renders.
    if (!m_differenceShaderRemoved)
    {
        VoxelProject* project = GetCurrentProject();
        RenderSchemes::Render* render =
            project && project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender() : nullptr;
        if (!render || render->IsOptionEnabled("COLORRGB"))
        {
            // The General tab's list is lent to the root while this runs.
            if (SB::GUIElement* box = m_gui->GetElement("check_useDifferenceShader"))
            {
                // Detached before removal, because the removed element is not kept and is
                // destroyed at once.
                box->DetachEvents();
                m_gui->RemoveElement("check_useDifferenceShader");
            }
            if (SB::GUIElement* label = m_gui->GetElement("useDifferenceShaderLabel"))
                label->SetVisible(false);
            m_differenceShaderRemoved = true;
        }
        else
            SetChecked("check_useDifferenceShader", render->IsOptionEnabled("DIFF"));
    }
    // The option is switched on the render itself and not stored in the configuration, which is
    // why the check box above is read from the render.
    m_handlers["useDifferenceShader"] = [this](const SB::BasicEvents::GUIAction& event) {
        VoxelProject* project = GetCurrentProject();
        RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
        if (!schemes)
            return;
        if (RenderSchemes::Render* render = schemes->GetRender(schemes->GetCurrentRenderID()))
            render->EnableOption("DIFF", event.checked, true);
    };

    // Exhibit mode closes this menu and the one beneath it.
    m_handlers["button_startExhibitMode"] = [this](const SB::BasicEvents::GUIAction&) {
        if (Core* c = GetCore(); c && c->GetScreenSaver())
            c->GetScreenSaver()->SetIsExhibitMode(true);
        // A local copy, because the first PopState may end this menu, and the second must not read
        // a member of it.
        MenuStateMachine* machine = m_machine;
        machine->PopState();
        machine->PopState();
    };
}

// ---- Rendering tab -----------------------------------------------------------------------------

void ConfigMenuState::ShowRenderingTab()
{
    BindCheckBox("check_showSubBoundingBoxes", "showSubBoundingBoxes", "showSubBoundBoxs");
    BindCheckBox("check_forceIsotropicity", "forceIsotropicity", "forceIsotropicity");
    BindCheckBox("check_enable_fxaa", "enableFXAA", "FXAA");
    BindCheckBox("check_enable_msaa", "enableMSAA", "MSAA");

    // Working-set stop, cycling within 0.1 to 2.0.
    SetLabel("label_workingset_size", Format("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    m_handlers["volaction_inc_workingset"] = [this](const SB::BasicEvents::GUIAction&) {
        float value = ConfigManager::GetFloatVariable("blockStop") + 0.1f;
        // Steps past an end wrap around: 2.0 goes up to 2.1 and so to 0.1.
        if (value > 2.0f)
            value = 0.1f;
        ConfigManager::SetFloatVariable("blockStop", value);
        Save();
        SetLabel("label_workingset_size", Format("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    };
    m_handlers["volaction_dec_workingset"] = [this](const SB::BasicEvents::GUIAction&) {
        float value = ConfigManager::GetFloatVariable("blockStop") - 0.1f;
        // The way down wraps too: 0.1 would become 0 and turns into 2.0. Written as a negation so
        // that a NaN also ends up at 2.0.
        if (!(value >= 0.1f))
            value = 2.0f;
        ConfigManager::SetFloatVariable("blockStop", value);
        Save();
        SetLabel("label_workingset_size", Format("%.3f ", ConfigManager::GetFloatVariable("blockStop")));
    };

    // Maximum depth, 0 ("None") to 10.
    const auto depthText = [](int level) { return level == 0 ? std::string("None") : std::to_string(level); };
    SetLabel("label_maxdepth", depthText(ConfigManager::GetIntVariable("maxLevel")));
    // One loop registers both directions, with the step captured by value.
    for (const int step : {1, -1})
        m_handlers[step > 0 ? "volaction_inc_maxdepth" : "volaction_dec_maxdepth"] =
            [this, step, depthText](const SB::BasicEvents::GUIAction&) {
                // Unlike the working-set value this one stops at its ends: 10 stays 10 on the way
                // up and 0 stays 0 on the way down.
                const int value = std::clamp(ConfigManager::GetIntVariable("maxLevel") + step, 0, 10);
                ConfigManager::SetIntVariable("maxLevel", value);
                Save();
                SetLabel("label_maxdepth", depthText(value));
            };

    // Skybox and room.
    Core* core = GetCore();
    RoomManager* room = core ? core->GetRoom() : nullptr;
    // Chooses the source for the controls below: shared world state when true, otherwise the local
    // room and configuration. It also guarantees a core, which the later uses do not test again.
    const bool connected = IsConnected() && core->GetWorldState();
    const int skybox = CurrentSkyboxId();
    const bool keep = CurrentKeepFloor();
    const bool roomOn = connected ? core->GetWorldState()->GetBlockValue<bool>(StateSync::StateBlock::kIsRoomOn)
                                  : (room && room->GetRoomVisibilityState());
    SetChecked("check_enable_greenscreen", skybox == -2);
    SetChecked("check_keepTVandFloor", keep);
    SetChecked("check_showRoom", roomOn);
    SetLabel("label_skybox_name", SkyboxName(skybox));

    for (const bool forwards : {true, false})
        m_handlers[forwards ? "skybox_next" : "skybox_prev"] = [this, forwards](const SB::BasicEvents::GUIAction&) {
            const int id = CurrentSkyboxId();
            // The green screen is left through its own check box only; the arrows do nothing while
            // it is on.
            if (id == -2)
                return;
            const int next = forwards ? NextSkybox(id) : PreviousSkybox(id);
            ConfigManager::SetIntVariable("skyboxID", next);
            Save();
            SetLabel("label_skybox_name", SkyboxName(next));
            Core* c = GetCore();
            if (RoomManager* r = c ? c->GetRoom() : nullptr)
                r->HideWindows(next < 0);
            // The keep-floor flag shares a number with the id, so the current one has to be sent
            // along or it would be lost.
            SendSkybox(next, CurrentKeepFloor());
        };
    m_handlers["enableGreenScreen"] = [this](const SB::BasicEvents::GUIAction& event) {
        // Unticking leads to \"None\" (-1), not back to the skybox shown before the green screen.
        const int id = event.checked ? -2 : -1;
        ConfigManager::SetIntVariable("skyboxID", id);
        Save();
        // Read once before sending, so that the session and the local room get the same value.
        const bool keepFloor = CurrentKeepFloor();
        SendSkybox(id, keepFloor);
        Core* c = GetCore();
        if (RoomManager* r = c ? c->GetRoom() : nullptr)
            r->KeepFloorAndTV(keepFloor);
        SetLabel("label_skybox_name", SkyboxName(id));
    };
    m_handlers["keepTVandFloor"] = [this](const SB::BasicEvents::GUIAction& event) {
        const int id = CurrentSkyboxId();
        Core* c = GetCore();
        if (RoomManager* r = c ? c->GetRoom() : nullptr)
            r->KeepFloorAndTV(event.checked);
        // The flag cannot be sent alone; the unchanged skybox id goes with it.
        SendSkybox(id, event.checked);
    };
    m_handlers["showRoom"] = [this](const SB::BasicEvents::GUIAction& event) {
        Core* c = GetCore();
        if (RoomManager* r = c ? c->GetRoom() : nullptr)
            r->SetRoomVisibleState(event.checked);
        if (c && c->GetMultiplayerClient())
            c->GetMultiplayerClient()->UpdateIsRoomOn(event.checked);
    };

    // Brightness and foveation.
    const auto percent = [](float v) { return Format("%.0f%%", v * 100.0); };
    BindSlider("skyboxBrightnessSlider", "skyboxBrightnessValue", "skyboxBrightness", "skyboxBrightness", percent,
               ConfigManager::GetFloatVariable("skyboxBrightness"));
    const float roomBrightness = connected
                                     ? core->GetWorldState()->GetBlockValue<float>(StateSync::StateBlock::kRoomBrightness)
                                     : ConfigManager::GetFloatVariable("roomBrightness");
    BindSlider("roomBrightnessSlider", "roomBrightnessValue", "roomBrightness", "roomBrightness", percent,
               roomBrightness, [this](float value) {
                   // Setting a brightness by hand ends the automatic one. This has to reach three
                   // places: the configuration, the session and the check box.
                   ConfigManager::SetBoolVariable("useAutoRoomBrightness", false);
                   Save();
                   if (IsClientActive())
                   {
                       // The automatic mode is switched off in the session before the new value is
                       // sent.
                       GetCore()->GetMultiplayerClient()->UpdateAutoBrightness(false);
                       GetCore()->GetMultiplayerClient()->UpdateRoomBrightnessValue(value);
                   }
                   SetChecked("check_manual_brightness", false);
               });
    BindSlider(
        "FoveationSlider", "FoveationValue", "Foveation", "voxelDistortionCoeff",
        [](float v) { return Format("%.0f%%", (v - 1.0) * 33.333332); },
        ConfigManager::GetFloatVariable("voxelDistortionCoeff"), nullptr, [this](float) {
            Core* c = GetCore();
            if (!c)
                return;
            // Each project is given its own current state again, also during a drag, so foveation
            // is turned neither on nor off here.
            if (auto* project = dynamic_cast<VoxelProject*>(c->GetProject()))
                project->SetFoveated(project->GetIsFoveatedEnabled());
            if (VoxelProject* attached = c->GetAttachedProject())
                attached->SetFoveated(attached->GetIsFoveatedEnabled());
        });
    // Despite its name, this check box shows whether the automatic brightness is on.
    SetChecked("check_manual_brightness",
               connected ? core->GetWorldState()->GetBlockValue<bool>(StateSync::StateBlock::kUseAutoBrightness)
                         : ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    m_handlers["autoBrightness"] = [this](const SB::BasicEvents::GUIAction& event) {
        ConfigManager::SetBoolVariable("useAutoRoomBrightness", event.checked);
        Save();
        if (IsClientActive())
            GetCore()->GetMultiplayerClient()->UpdateAutoBrightness(event.checked);
        SetChecked("check_manual_brightness", event.checked);
    };

    // Table and chairs of the room.
    if (room)
    {
        const int mode = room->GetTableMode();
        // Brings the chair count in line with modes that fix it: 2 for an interview, 0 without a
        // table or for an unknown mode. The other two modes keep their count.
        if (mode == 3)
            room->SetChairCount(2);
        else if (mode == 0 || mode > 3)
            room->SetChairCount(0);
        SetLabel("label_table", TableModeName(mode));
        SetLabel("chair_label", std::to_string(room->GetChairCount()));
    }
    // This and the next lambda give the starting point for a step. In a connected session that is
    // the shared value, so a press continues from what all participants see and not from the local
    // room.
    const auto sharedTable = [this]() {
        Core* c = GetCore();
        if (IsConnected() && c->GetWorldState())
            return static_cast<int>(c->GetWorldState()->GetBlockValue<uint8_t>(StateSync::StateBlock::kFurnitureSettingID));
        return c && c->GetRoom() ? c->GetRoom()->GetTableMode() : 0;
    };
    const auto sharedChairs = [this]() {
        Core* c = GetCore();
        if (IsConnected() && c->GetWorldState())
            return static_cast<int>(c->GetWorldState()->GetBlockValue<uint8_t>(StateSync::StateBlock::kChairCount));
        return c && c->GetRoom() ? c->GetRoom()->GetChairCount() : 0;
    };
    for (const bool forwards : {true, false})
        m_handlers[forwards ? "table_next" : "table_prev"] = [this, forwards, sharedTable](
                                                                 const SB::BasicEvents::GUIAction&) {
            Core* c = GetCore();
            RoomManager* r = c ? c->GetRoom() : nullptr;
            if (!r)
                return;
            const int current = sharedTable();
            // Cycles through the modes 0 to 3 in both directions: 3 goes on to 0, and 0 goes back
            // to 3.
            const int next = forwards ? (current + 1 < 4 ? current + 1 : 0) : (current == 0 ? 3 : current - 1);
            r->SetTableSeating(static_cast<uint8_t>(next));
            SetLabel("label_table", TableModeName(next));
            // A change to Conference keeps the chairs, since its limit of 10 is the highest. The
            // other modes may hold fewer: going from 10 chairs to a round table leaves 8.
            if (next != 1)
            {
                r->SetChairCount(ChairsForMode(next, r->GetChairCount()));
                SetLabel("chair_label", std::to_string(r->GetChairCount()));
            }
            // The layout is computed last, once both table and chair count have their new values.
            r->UpdateChairLayout();
            if (IsClientActive())
            {
                c->GetMultiplayerClient()->UpdateConferenceTableID(static_cast<uint8_t>(next));
                c->GetMultiplayerClient()->UpdateChairCount(static_cast<uint8_t>(r->GetChairCount()));
            }
        };
    for (const bool add : {true, false})
        m_handlers[add ? "add_chair" : "remove_chair"] = [this, add, sharedChairs](const SB::BasicEvents::GUIAction&) {
            Core* c = GetCore();
            RoomManager* r = c ? c->GetRoom() : nullptr;
            if (!r)
                return;
            const uint8_t current = static_cast<uint8_t>(sharedChairs());
            uint8_t count = static_cast<uint8_t>(add ? current + 1 : current - 1);
            if (add)
            {
                // Adding to 31 chairs gives 32, which starts again at 0.
                if (count >= 32)
                    count = 0;
                r->SetChairCount(count);
            }
            // The table mode has the last word: an eleventh chair at a conference table is cut
            // back to 10, and an interview stays at 2. The label and the session then take the
            // count from the room, not the wanted number.
            r->SetChairCount(ChairsForMode(r->GetTableMode(), count));
            SetLabel("chair_label", std::to_string(r->GetChairCount()));
            r->UpdateChairLayout();
            if (IsClientActive())
                c->GetMultiplayerClient()->UpdateChairCount(static_cast<uint8_t>(r->GetChairCount()));
        };
}

// ---- Video tab ---------------------------------------------------------------------------------

void ConfigMenuState::RefreshCaptureLabels()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    m_captureResolutions = ResolutionsOfMode(mode);
    SetLabel("label_current_capture_mode", mode);
    const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
    // A stored height that is not in the list shows the first entry; the configuration itself is
    // not changed by that.
    const CaptureResolution* shown = &m_captureResolutions.front();
    for (const CaptureResolution& entry : m_captureResolutions)
        if (entry.height == height)
        {
            shown = &entry;
            break;
        }
    SetLabel("label_current_resolution", shown->label);
    // A frame rate outside the list is shown as it is stored.
    SetLabel("label_current_framerate", std::to_string(ConfigManager::GetIntVariable("captureFrameRate")));
}

void ConfigMenuState::ShowVideoTab()
{
    const float bitRate = ConfigManager::GetFloatVariable("captureBitRateMbps");
    SetLabel("capture_bitRate_value", Format("%.1f Mbps", bitRate));
    SetSliderValue("BitRateSlider", bitRate);
    const float smoothing = ConfigManager::GetFloatVariable("cameraSmoothing");
    SetLabel("camera_smoothing_value", Format("%.1f", smoothing));
    SetSliderValue("CameraSmoothingSlider", smoothing);
    SetChecked("check_dataQuality", ConfigManager::GetBoolVariable("useHighDataQuality"));
    SetChecked("check_msaa", ConfigManager::GetBoolVariable("useMSAA"));
    RefreshCaptureLabels();

    // Used by the handlers below to refuse changes to the recording settings while a capture runs.
    const auto capturing = [this]() {
        Core* c = GetCore();
        return c && c->GetKeyFrameManager() && c->GetKeyFrameManager()->GetIsCapturing();
    };
    // Stepping by 2 in a ring of three is one step back: from \"Normal\" (0) it leads to index 2,
    // \"Stereo for Phone\".
    for (const int step : {1, 2})
        m_handlers[step == 1 ? "vidcapture_increase_state" : "vidcapture_decrease_state"] =
            [this, step, capturing](const SB::BasicEvents::GUIAction&) {
                if (capturing())
                    return;
                const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
                // An unknown mode keeps 3, which the remainder treats like index 0: up leads to 1,
                // down to 2.
                int index = 3;
                for (int i = 0; i < 3; ++i)
                    if (mode == kCaptureModes[i])
                        index = i;
                ConfigManager::SetStringVariable("videoCaptureMode", kCaptureModes[(index + step) % 3]);
                Save();
                // The first refresh loads the resolutions of the new mode, so that front() below
                // is one of them: a change to \"Stereo for PC\" stores 4096. The second refresh
                // then shows the stored resolution.
                RefreshCaptureLabels();
                ConfigManager::SetIntVariable("videoCaptureResolution", m_captureResolutions.front().height);
                Save();
                RefreshCaptureLabels();
            };
    for (const bool up : {true, false})
        m_handlers[up ? "vidcapture_increase_resolution" : "vidcapture_decrease_resolution"] =
            [this, up, capturing](const SB::BasicEvents::GUIAction&) {
                if (capturing() || m_captureResolutions.empty())
                    return;
                const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
                const size_t n = m_captureResolutions.size();
                size_t index = 0;
                for (size_t i = 0; i < n; ++i)
                    if (m_captureResolutions[i].height == height)
                    {
                        index = i;
                        break;
                    }
                // Adding n before subtracting keeps the unsigned index from going below zero: in
                // the normal mode, 720 (index 0) steps down to (0 + 3 - 1) % 3 = 2, which is 1440.
                const size_t next = up ? (index + 1) % n : (index + n - 1) % n;
                ConfigManager::SetIntVariable("videoCaptureResolution", m_captureResolutions[next].height);
                Save();
                RefreshCaptureLabels();
            };
    // As with the modes, a step of 3 in a ring of four is one step back.
    for (const int step : {1, 3})
        m_handlers[step == 1 ? "vidcapture_increase_framerate" : "vidcapture_decrease_framerate"] =
            [this, step, capturing](const SB::BasicEvents::GUIAction&) {
                if (capturing())
                    return;
                const int rate = ConfigManager::GetIntVariable("captureFrameRate");
                // 4 marks a rate outside the list and acts like index 0: a stored 25 goes up to 30
                // (5 % 4 = 1) and down to 60 (7 % 4 = 3).
                int index = 4;
                for (int i = 0; i < 4; ++i)
                    if (rate == kFrameRates[i])
                        index = i;
                const int next = kFrameRates[(index + step) % 4];
                SetLabel("label_current_framerate", std::to_string(next));
                ConfigManager::SetIntVariable("captureFrameRate", next);
                Save();
            };
    // Not made with BindSlider, because a running capture must refuse the change; the slider is
    // then put back to the stored bit rate.
    m_handlers["captureBitRate"] = [this, capturing](const SB::BasicEvents::GUIAction& event) {
        if (capturing())
        {
            SetSliderValue("BitRateSlider", ConfigManager::GetFloatVariable("captureBitRateMbps"));
            return;
        }
        if (!event.inProgress)
        {
            ConfigManager::SetFloatVariable("captureBitRateMbps", event.value);
            Save();
        }
        SetLabel("capture_bitRate_value", Format("%.1f Mbps", event.value));
        SetSliderValue("BitRateSlider", event.value);
    };
    BindSlider("CameraSmoothingSlider", "camera_smoothing_value", "captureCameraSmoothing", "cameraSmoothing",
               [](float v) { return Format("%.1f", v); }, smoothing);
    m_handlers["captureDataQuality"] = [this, capturing](const SB::BasicEvents::GUIAction& event) {
        if (capturing())
        {
            // The box has already changed its mark when the event arrives, so refusing means
            // setting it back to the opposite.
            SetChecked("check_dataQuality", !event.checked);
            return;
        }
        ConfigManager::SetBoolVariable("useHighDataQuality", event.checked);
        Save();
    };
    // A key of its own: the \"MSAA\" check box on the Rendering tab writes a different one.
    m_handlers["useMSAA"] = [this](const SB::BasicEvents::GUIAction& event) {
        ConfigManager::SetBoolVariable("useMSAA", event.checked);
        Save();
    };
    // The action name is also the configuration key. The value comes as text in the event's
    // argument, and text that is not a whole number changes nothing.
    for (const char* key : {"stereoResolution", "captureResolution"})
        m_handlers[key] = [this, key](const SB::BasicEvents::GUIAction& event) {
            int value = 0;
            if (!ParseInt(event.argument, value))
            {
                Print(PRINT_WARNING, "ConfigMenuState: %s ignores the argument \"%s\" (not a decimal integer)", key,
                      event.argument.c_str());
                return;
            }
            ConfigManager::SetIntVariable(key, value);
            Save();
            RefreshCaptureLabels();
        };
}

// ---- Audio tab ---------------------------------------------------------------------------------

void ConfigMenuState::ShowAudioTab()
{
    for (const bool input : {true, false})
        m_handlers[input ? "select_audio_input" : "select_audio_output"] = [this, input](
                                                                               const SB::BasicEvents::GUIAction& event) {
            Core* c = GetCore();
            AudioScene* scene = c ? c->GetAudioScene() : nullptr;
            std::shared_ptr<AudioDeviceSelector> selector = scene ? scene->GetDeviceSelector() : nullptr;
            if (!selector)
                return;
            // The argument is the full device name that RebuildAudioList put on the list item. A
            // device that cannot be opened is not stored as the default.
            const bool opened = input ? selector->SetInputDevice(event.argument) : selector->SetOutputDevice(event.argument);
            if (!opened)
                return;
            (input ? m_rebuildInputList : m_rebuildOutputList) = true;
            ConfigManager::SetStringVariable(input ? "defaultAudioInput" : "defaultAudioOutput", event.argument);
            Save();
        };
    m_handlers["button_audioOutputTest"] = [this](const SB::BasicEvents::GUIAction&) {
        Core* c = GetCore();
        if (AudioScene* scene = c ? c->GetAudioScene() : nullptr)
            scene->QueueTone();
    };
    m_handlers["useSpatialAudio"] = [this](const SB::BasicEvents::GUIAction& event) {
        ConfigManager::SetBoolVariable("useSpatialAudio", event.checked);
        Save();
        Core* c = GetCore();
        if (AudioScene* scene = c ? c->GetAudioScene() : nullptr)
            scene->SetUseSpatialAudio(event.checked);
    };
    SetChecked("check_useSpatialAudio", ConfigManager::GetBoolVariable("useSpatialAudio"));
}

void ConfigMenuState::RebuildAudioInputList() { RebuildAudioList(true); }

void ConfigMenuState::RebuildAudioOutputList() { RebuildAudioList(false); }

// Fills one of the two device lists from scratch. Without a selector the names are empty, so the
// list is cleared. Outside the Audio tab it does nothing.
void ConfigMenuState::RebuildAudioList(bool input)
{
    if (m_currentTab != TAB_AUDIO || !m_audioPage)
        return;
    Core* core = GetCore();
    AudioScene* scene = core ? core->GetAudioScene() : nullptr;
    std::shared_ptr<AudioDeviceSelector> selector = scene ? scene->GetDeviceSelector() : nullptr;
    const std::string current = selector ? (input ? selector->GetCurrentInputDeviceName()
                                                  : selector->GetCurrentOutputDeviceName())
                                         : std::string();
    const std::vector<std::string> names =
        selector ? (input ? selector->GetAvailableInputDeviceNames() : selector->GetAvailableOutputDeviceNames())
                 : std::vector<std::string>();
    // The list is lent to the root while the tab is shown.
    const char* containerName = input ? "audio_input_list_container" : "audio_output_list_container";
    SB::GUIElement* container = m_gui ? m_gui->GetElement(containerName) : nullptr;
    if (!container)
        container = m_audioPage->GetElement(containerName);
    // Recorded even when no container is found, because Update compares against these values to
    // notice a change.
    if (input)
    {
        m_inputDeviceCount = static_cast<int>(names.size());
        m_currentInputDevice = current;
    }
    else
    {
        m_outputDeviceCount = static_cast<int>(names.size());
        m_currentOutputDevice = current;
    }
    if (!container)
        return;
    // The old items are detached from the event manager before they are deleted, so that it keeps
    // no link to them.
    container->ForEachChild([](SB::GUIElement* child) { child->DetachEvents(); });
    container->DeleteChildren();
    const SB::GUIElement* itemTemplate = input ? m_inputItemTemplate.get() : m_outputItemTemplate.get();
    const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("Accent");
    // Without a template no items are made and the list stays empty.
    for (size_t i = 0; i < names.size() && itemTemplate; ++i)
    {
        const std::string& name = names[i];
        std::unique_ptr<SB::GUIElement> item = itemTemplate->Clone();
        item->SetLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::PT,
                                  kItemTopPoints * static_cast<float>(i));
        if (SB::GUIElement* root = item->GetElement("item_root"))
        {
            if (auto* interactive = dynamic_cast<SB::InteractiveElement*>(root))
                interactive->SetArgument(name);
            if (name == current)
                root->GetProxy().SetColor(accent);
            // The new name makes the root of each item distinct within the list. Each clone starts
            // with the plain name, so the lookup above works for the next one.
            root->SetName("item_root_" + name);
        }
        if (auto* label = dynamic_cast<SB::Label*>(item->GetElement("item_name")))
            label->SetText(input ? InputDisplayName(name) : OutputDisplayName(name));
        if (SB::EventManager* events = MenuState::GetEventManager())
            item->AttachEvents(events, MenuStateMachine::kStateChannel);
        container->AddChild(std::move(item));
    }
    if (auto* window = dynamic_cast<SB::ScrollWindow*>(container))
    {
        // The scroll length grows with the number of devices, and snapping by the same pitch makes
        // scrolling stop at whole items.
        window->SetInternalLength(kListPitchPoints * static_cast<float>(names.size()));
        window->SetScrollRate(0.2f);
        window->SetSnapLength(kListPitchPoints);
    }
}

void ConfigMenuState::UpdateInputLevelMeter()
{
    if (!m_gui)
        return;
    Core* core = GetCore();
    const AudioScene* scene = core ? core->GetAudioScene() : nullptr;
    // At least 1, also without an audio scene, so the bars never fall below their resting height.
    const float level = std::max(1.0f, scene ? static_cast<float>(scene->GetCaptureAmplitude()) : 1.0f);
    for (int i = 0; i < 5; ++i)
    {
        const std::string name = "input" + std::to_string(i + 1);
        SB::GUIElement* bar = m_gui->GetElement(name);
        if (!bar && m_audioPage)
            bar = m_audioPage->GetElement(name);
        if (bar)
            bar->SetLayoutConstraint(SB::LayoutConstraint::HEIGHT, SB::LayoutConstraint::REL,
                                     std::min(level * kMeterFactors[i] + 0.05f, 1.0f) * 100.0f);
    }
}
