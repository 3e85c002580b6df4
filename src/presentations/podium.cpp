/*
 * Runs a virtual desk of touch buttons, handles and labels that controls narration, slides,
 * scripts, the teleprompter and the studio camera. Each button passes its name to Action, which
 * changes the podium's state or calls the matching service of the core. Update then reads that
 * state: it places the play button and microphone, decides whether the podium shows, and hands
 * over to ColourAndShowButtons and LayOutDesk. LayOutDesk has the buttons refill the instance
 * lists that Draw renders, so Draw belongs after Update.
 */
#include "presentations/podium.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/narrationlibrary.h"
#include "datalibraries/teleprompterscriptlibrary.h"
#include "dronecamera/dronecamera.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imagerender.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "keyframes/keyframemanager.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/podiumbutton.h"
#include "presentations/presentationmodels.h"
#include "presentations/presentationmanager.h"
#include "preview/presentationpreview.h"
#include "projects/baseproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbscene/sbscene.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "sbframework/sbvrworldtransform.h"
#include "teleprompter/teleprompter.h"
#include "vrselector/vrselector.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace
{
// Read by ColourAndShowButtons each frame. A SPECIAL button starts every frame hidden and shows
// only if a later step turns it on: the two recording decisions in ColourAndShowButtons, the two
// reset buttons in LayOutDesk.
enum Shown
{
    RECORDER,
    VIEWER,
    ALL,
    SPECIAL, // decided by a state of its own (below)
};

// The name is the key that ties a row to m_buttons, to its branch in Action and to its colour, so
// renaming a row means changing all of these. Angle is in degrees along the arc and radius is the
// distance from the arc's centre.
struct ButtonRow
{
    const char* name;
    const char* label; // empty: an icon stands there instead
    const char* font;
    float angle, radius;
    Shown shown;
};

// The table of the header comment; labels that change with a state are set every frame.
constexpr ButtonRow kButtons[] = {
    {"prevSlide", "", "Medium", 60, 0.6f, RECORDER},
    {"nextSlide", "", "Medium", 50, 0.6f, RECORDER},
    {"autoScroll", "Auto Scroll OFF", "Medium", 125, 0.7f, RECORDER},
    {"prevScript", "", "Medium", 130, 0.6f, RECORDER},
    {"nextScript", "", "Medium", 120, 0.6f, RECORDER},
    {"record", "Record OFF", "Medium", 90, 0.5f, RECORDER},
    {"recordAccept", "Keep Narration", "Medium", 80, 0.5f, SPECIAL},
    {"recordDecline", "Delete Narration", "Medium", 100, 0.5f, SPECIAL},
    {"minimize", "Minimize Podium", "Medium", 130, 0.5f, ALL},
    {"fullScript", "Display Full Script", "Medium", 120, 0.5f, RECORDER},
    {"toggleTeleprompter", "Toggle Teleprompter", "Medium", 105, 0.6f, RECORDER},
    {"toggleDroneCamera", "Toggle Studio Camera", "Medium", 105, 0.7f, RECORDER},
    {"toggleFixedPosition", "Toggle Fixed Location", "Medium", 50, 0.5f, ALL},
    {"resetPosition", "Reset Podium Position", "ControllerLabel", 0, 0.0f, SPECIAL},
    {"showPreview", "Show Slides", "Medium", 65, 0.5f, ALL},
    {"stateSwitch", "Current Mode: Recorder", "Medium", 90, 0.7f, ALL},
    {"togglePlay", "Paused", "Medium", 90, 0.5f, VIEWER},
    {"stop", "Stop", "Medium", 105, 0.5f, VIEWER},
    {"toggleFastForward", "Fast Forward", "Medium", 80, 0.5f, VIEWER},
    {"resetTeleprompterPosition", "Reset Teleprompter", "Medium", 70, 0.7f, SPECIAL},
};

constexpr float kSixtyDegrees = 1.0471976f;
const glm::vec4 kRed(1.0f, 0.0f, 0.0f, 1.0f);

glm::vec4 Colour(const char* name)
{
    return GUILoader::GetInstance()->GetColorVariable(name);
}

// Gives a zero vector for a zero or non-finite length, so no NaN reaches the frames built from it.
// For example, (3, 4, 0) becomes (0.6, 0.8, 0).
glm::vec3 Normalised(const glm::vec3& v)
{
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}


// Without a core or a player the state counts as idle, so a state other than idle proves that both
// exist. Update relies on this when it uses m_core after testing for playing.
int NarrationStateOf(Core* core)
{
    const NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
    return player ? player->GetState() : NarrationPlayer::STATE_IDLE;
}
} // namespace

Podium::Podium(Core* core)
    : m_core(core), m_podiumHandle(std::make_shared<InteractivePoint>()),
      m_teleprompterHandle(std::make_shared<InteractivePoint>()), m_cameraHandle(std::make_shared<InteractivePoint>()),
      m_playTouchPoint(std::make_shared<FixedInteractivePoint>()),
      m_microphoneTouchPoint(std::make_shared<FixedInteractivePoint>()),
      m_scenesPreview(std::make_unique<PresentationPreview>())
{
    // Must be loaded before CreateButtons, which hands this one model to every button.
    m_buttonModel.reset(LoadPresentationModel(core, "models/Podium/Button.bdae", false));
    m_deskModel.reset(LoadPresentationModel(core, "models/Podium/HalfSquareTorus.bdae", true));
    m_playButtonModel.reset(LoadPresentationModel(core, "models/PlayPauseButton/PlayButton.bdae", true));
    m_microphoneModel.reset(LoadPresentationModel(core, "models/Microphone/Microphone.bdae", true));
    m_podiumOffset = ConfigManager::GetVec2Variable("podiumOffset");
    if (core && SB::GLFunctionsLoaded())
    {
        m_previousIcon = SB::TextureManager::GetInstance()->GetTexture("previous_icon.pvr", true);
        m_nextIcon = SB::TextureManager::GetInstance()->GetTexture("next_icon.pvr", true);
    }
    // These texts are the keys that DrawLabel looks up. A label drawn anywhere else needs its text
    // added here, or nothing appears.
    for (const char* text : {"Scripts", "Slides", "Move Teleprompter", "Move Studio Camera", "Move Podium", "Resume"})
    {
        Label& label = m_labels[text];
        label.texture = PodiumButton::MakeLabelTexture(core, text, "Medium", label.size);
    }
    // Nothing shows before the first update says so.
    for (SB::SceneNode* model : {m_deskModel.get(), m_playButtonModel.get(), m_microphoneModel.get()})
        if (model)
            model->m_visible = false;

    // Has to run before the touch points are added to the object scene below, since that loop
    // walks m_buttons.
    CreateButtons();
    m_podiumHandle->SetRadius(0.03f);
    m_playTouchPoint->SetRadius(0.045f);
    m_playTouchPoint->SetOnGrabCallback([this] { Action("play"); });
    m_microphoneTouchPoint->SetRadius(0.042f);
    m_microphoneTouchPoint->SetOnGrabCallback([this] { Action("microphone"); });
    // Nothing can be grabbed until Update enables the points that belong to the current state.
    for (const std::shared_ptr<InteractivePoint>& point :
         {m_podiumHandle, m_teleprompterHandle, m_cameraHandle,
          std::static_pointer_cast<InteractivePoint>(m_playTouchPoint),
          std::static_pointer_cast<InteractivePoint>(m_microphoneTouchPoint)})
        point->m_enabled = false;
    if (ObjectScene* objects = core ? core->GetObjectScene() : nullptr)
    {
        for (const auto& [name, button] : m_buttons)
            objects->AddObject(button->GetTouchPoint());
        for (const std::shared_ptr<InteractiveObject>& object :
             {std::static_pointer_cast<InteractiveObject>(m_podiumHandle), std::static_pointer_cast<InteractiveObject>(m_teleprompterHandle),
              std::static_pointer_cast<InteractiveObject>(m_cameraHandle), std::static_pointer_cast<InteractiveObject>(m_playTouchPoint),
              std::static_pointer_cast<InteractiveObject>(m_microphoneTouchPoint)})
            objects->AddObject(object);
    }

    // Remembers the preview the core had at this moment as the slides preview. SetMode swaps
    // between it and the podium's own scenes preview, and the destructor puts it back.
    m_slidesPreview = core ? core->GetPreview() : nullptr;
    m_scenesPreview->SetCore(core);
    m_scenesPreview->Init();
}

Podium::~Podium()
{
    ConfigManager::SetVec2Variable("podiumOffset", m_podiumOffset);
    ConfigManager::SaveConfig();
    // The scenes preview is owned here and dies with the podium, so the core must not be left
    // pointing at it.
    if (m_core && m_core->GetPreview() == m_scenesPreview.get())
        m_core->SetPreview(m_slidesPreview);
}

// Builds one button per table row. Arc buttons keep (angle, radius, 0) as their placement, while a
// button marked m_absolute keeps a world position there instead, which LayOutDesk fills in for
// resetPosition.
void Podium::CreateButtons()
{
    for (const ButtonRow& row : kButtons)
    {
        auto button = std::make_unique<PodiumButton>(m_core, m_buttonModel.get());
        button->m_placement = glm::vec3(row.angle, row.radius, 0.0f);
        // Rows with an empty label show no text; LayOutDesk draws a page icon at their spot on the
        // arc.
        button->m_showLabel = row.label[0] != '\0';
        if (button->m_showLabel)
            button->SetLabel(row.label, row.font);
        const std::string name = row.name;
        // The name is captured by value, so each callback keeps its own copy after the loop has
        // moved on.
        button->SetCallback([this, name] { Action(name); });
        m_buttons[row.name] = std::move(button);
    }
    PodiumButton* minimize = m_buttons["minimize"].get();
    minimize->m_sphereSize = 0.015f;
    PodiumButton* reset = m_buttons["resetPosition"].get();
    reset->m_sphereSize = 0.015f;
    reset->m_useModel = false;
    reset->m_absolute = true;
}

std::shared_ptr<SB::Texture> Podium::GetLabelTexture(const std::string& text) const
{
    const auto found = m_labels.find(text);
    return found == m_labels.end() ? nullptr : found->second.texture;
}

void Podium::DrawHandle(const glm::vec3& position) const
{
    if (GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        geometry->AddVertex(position, kHandleSize, kHandleColour);
        geometry->EndSWCSpheres();
    }
}

// Two vertices make one segment, from the joystick's rest point to the grabbed handle.
// EndLineStrip closes it, so the next line isn't joined to this one.
void Podium::DrawJoystickLine(const glm::vec3& rest, const glm::vec3& handle) const
{
    if (GeometryRenderer* geometry = m_core ? m_core->GetGeometryRenderer() : nullptr)
    {
        geometry->AddVertex(rest, kJoystickLineWidth, kJoystickLineColour);
        geometry->AddVertex(handle, kJoystickLineWidth, kJoystickLineColour);
        geometry->EndLineStrip();
    }
}

void Podium::DrawLabel(const std::string& text, const glm::vec3& position)
{
    const auto found = m_labels.find(text);
    if (found != m_labels.end())
        PodiumButton::DrawBillboard(m_core, found->second.texture, found->second.size, position,
                                    PodiumButton::kLabelScale);
}

// Uses find because indexing the map with an unknown name would insert a null button, which the
// loops over m_buttons would then dereference.
PodiumButton* Podium::GetButton(const std::string& name) const
{
    const auto found = m_buttons.find(name);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

Preview* Podium::GetScenesPreview() const
{
    return m_scenesPreview.get();
}

// Any value is stored, but only the two known modes switch something. Viewer mode makes the scenes
// preview current, shows images of PresentationPreview::kKind and hides kind 0; recorder mode does
// the reverse with the slides preview. The arc's angles are reset in both cases, because the set
// of images has changed.
void Podium::SetMode(int mode)
{
    m_mode = mode;
    if (mode != kViewerMode && mode != kRecorderMode)
        return;
    const bool viewer = mode == kViewerMode;
    if (m_core)
    {
        Preview* preview = viewer ? static_cast<Preview*>(m_scenesPreview.get()) : m_slidesPreview;
        if (preview)
            m_core->SetPreview(preview);
        if (ImageRender* images = m_core->GetImageRender())
        {
            images->SetKindShown(viewer ? PresentationPreview::kKind : 0, true);
            images->SetKindShown(viewer ? 0 : PresentationPreview::kKind, false);
        }
        if (ImageArc* arc = m_core->GetImageArc())
            arc->ResetAngles();
    }
}

// --- Actions ------------------------------------------------------------------------------------

void Podium::ToggleAutoScroll()
{
    Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    if (!teleprompter)
        return;
    teleprompter->ToggleAutoScroll();
    // The label follows the state read back from the teleprompter after the toggle, so the two
    // agree even if the toggle had no effect.
    m_buttons["autoScroll"]->SetLabel(teleprompter->GetIsAutoScroll() ? "Auto Scroll ON" : "Auto Scroll OFF", "Medium");
}

// Steps the teleprompter's script by step (wrapping) through the library's names; nothing when
// the current name is not among them. Backwards, a scroll at its limit rewinds the script instead.
static void StepScript(Teleprompter* teleprompter, int step)
{
    if (!teleprompter)
        return;
    const std::vector<std::string> names = teleprompter->GetScriptNames();
    const auto current = std::find(names.begin(), names.end(), teleprompter->GetScriptName());
    if (current == names.end())
        return;
    if (step < 0 && teleprompter->IsScrollAtLimit())
    {
        teleprompter->ResetScroll();
        return;
    }
    const long count = long(names.size());
    // Adding count keeps the value from going negative before the last remainder. With 3 names,
    // stepping -1 from index 0 gives (0 - 1 + 3) % 3 = 2, and stepping 1 from index 2 gives (2 + 1
    // + 3) % 3 = 0. Count can't be 0 here, because the current name was found in the list.
    const long next = ((current - names.begin()) + step % count + count) % count;
    teleprompter->SetScript(names[size_t(next)]);
}

void Podium::PreviousScript()
{
    StepScript(m_core ? m_core->GetTeleprompter() : nullptr, -1);
}

void Podium::NextScript()
{
    StepScript(m_core ? m_core->GetTeleprompter() : nullptr, 1);
}

// Stopping is tested first, so a running recording can be ended whatever the session state is.
// Starting one is refused while the multiplayer client is connected or paused.
void Podium::ToggleRecording()
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (!player)
        return;
    if (player->GetState() == NarrationPlayer::STATE_RECORDING)
    {
        player->StopRecording();
        return;
    }
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const int state = client ? client->GetState() : 0;
    if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_PAUSED)
        return;
    // Named after the script on the teleprompter, else the open project, else the time; the
    // player turns the name into one plain file name when it saves.
    const Teleprompter* teleprompter = m_core->GetTeleprompter();
    std::string name;
    if (teleprompter && teleprompter->GetIsEnabled() && !teleprompter->GetScriptNames().empty())
        name = teleprompter->GetScriptName();
    if (name.empty())
        if (const BaseProject* project = m_core->GetProject())
            name = project->GetProjectName();
    if (name.empty())
        name = NarrationPlayer::GetTimeStampFilename();
    player->RecordWithCountdown(name);
}

// Pauses or resumes a narration that is under way. When idle it starts the last name in the
// library's list, without folder and extension: "talks/intro.abc" plays as "intro". Other states,
// such as recording, are left alone.
void Podium::TogglePlay()
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (!player)
        return;
    switch (player->GetState())
    {
    case NarrationPlayer::STATE_PAUSED: player->ResumePlaying(); break;
    case NarrationPlayer::STATE_PLAYING: player->PausePlaying(); break;
    case NarrationPlayer::STATE_IDLE:
    {
        const NarrationLibrary* library = m_core->GetNarrationLibrary();
        const std::vector<std::string> names = library ? library->GetFileNames() : std::vector<std::string>();
        if (!names.empty())
            player->Play(boost::filesystem::path(names.back()).stem().string());
        break;
    }
    default: break;
    }
}

// Maps a button's name to its effect. Several branches also test for the object they need, so when
// it is absent the name falls through the remaining tests and nothing happens. "toggleFastForward"
// has no branch because it works while held, which LayOutDesk checks each frame.
void Podium::Action(const std::string& name)
{
    if (!m_core)
        return;
    NarrationPlayer* player = m_core->GetNarrationPlayer();
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    Preview* preview = m_core->GetPreview();
    ImageArc* arc = m_core->GetImageArc();
    const SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (name == "prevSlide" && preview)
        preview->Previous();
    else if (name == "nextSlide" && preview)
        preview->Next();
    else if (name == "autoScroll")
        ToggleAutoScroll();
    else if (name == "prevScript")
        PreviousScript();
    else if (name == "nextScript")
        NextScript();
    else if (name == "record")
        ToggleRecording();
    else if (name == "recordAccept" && player)
    {
        player->SaveRecording();
        player->SetHidePrompt({true, true});
    }
    else if (name == "recordDecline" && player)
    {
        player->DiscardRecording();
        player->SetHidePrompt({true, true});
    }
    else if (name == "minimize")
    {
        m_expanded = !m_expanded;
        if (arc)
            arc->SetIsVisible(m_expanded);
        if (preview)
            preview->SetShown(m_expanded);
    }
    else if (name == "fullScript" && teleprompter)
        teleprompter->SetSingleScript(!teleprompter->GetSingleScript());
    else if (name == "toggleTeleprompter" && teleprompter)
        teleprompter->SetIsEnabled(!teleprompter->GetIsEnabled());
    else if (name == "toggleDroneCamera")
    {
        if (DroneCamera* drone = m_core->GetDroneCamera())
            drone->SetDroneEnabled(!drone->GetIsDroneEnabled());
    }
    else if (name == "toggleFixedPosition")
    {
        // Saved at once, so the choice outlasts the session; LayOutDesk reads it every frame.
        ConfigManager::SetBoolVariable("toggleFixedLocation", !ConfigManager::GetBoolVariable("toggleFixedLocation"));
        ConfigManager::SaveConfig();
    }
    else if (name == "resetPosition" && world)
    {
        // Puts the desk 0.5 along the world's y axis and 0.3 below the head: a head at (0, 0, 1.7)
        // gives (0, 0.5, 1.4). The handle moves too because, in fixed mode, LayOutDesk takes the
        // desk's position from the handle.
        m_deskPosition = world->GetWorldHeadPosition() + glm::vec3(0.0f, 0.5f, -0.3f);
        m_podiumHandle->SetRotationAndPosition(m_deskPosition, glm::mat4(1.0f));
    }
    else if (name == "showPreview")
    {
        m_slidesShown = !m_slidesShown;
        if (arc)
            arc->SetIsVisible(m_slidesShown);
        if (preview)
            preview->SetShown(m_slidesShown);
        // The image kind depends on the mode, so the button toggles slides in recorder mode and
        // scenes otherwise.
        if (ImageRender* images = m_core->GetImageRender())
            images->SetKindShown(m_mode == kRecorderMode ? 0 : PresentationPreview::kKind, m_slidesShown);
    }
    else if (name == "stateSwitch")
    {
        // Going back to recorder mode needs an idle narration. During playback Update would switch
        // to viewer mode again on the next frame.
        if (m_mode == kRecorderMode)
            SetMode(kViewerMode);
        else if (NarrationStateOf(m_core) == NarrationPlayer::STATE_IDLE)
            SetMode(kRecorderMode);
    }
    else if (name == "togglePlay")
        TogglePlay();
    else if (name == "stop" && player)
    {
        PresentationManager* presentations = m_core->GetPresentationManager();
        // Read before the player stops, so that whatever stopping does can't influence the
        // decision.
        const bool presenting = presentations && presentations->GetState() == 1;
        player->StopPlaying();
        if (presenting)
            presentations->StopPlaying();
    }
    else if (name == "resetTeleprompterPosition" && teleprompter && world)
    {
        // The teleprompter lands one unit from the head, opposite to the eye matrix's third axis.
        const glm::vec3 back = Normalised(glm::vec3(world->GetWorldEyeMatrix()[2]));
        teleprompter->SetPosition(world->GetWorldHeadPosition() - back);
    }
    else if (name == "play" && player && player->GetState() == NarrationPlayer::STATE_PAUSED)
        player->ResumePlaying();
    else if (name == "microphone")
    {
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
            client->SetIsMuted(!client->GetIsMuted());
    }
}

// --- Per frame ----------------------------------------------------------------------------------

void Podium::HideEverything()
{
    // Leaves the play button and microphone alone, since Update has already set them for this
    // frame. The mode and m_expanded are kept too, so the podium comes back as it was.
    if (Preview* preview = m_core ? m_core->GetPreview() : nullptr)
        preview->SetShown(false);
    if (m_deskModel)
        m_deskModel->m_visible = false;
    for (const auto& [name, button] : m_buttons)
        button->SetVisible(false);
    m_podiumHandle->m_enabled = false;
    m_teleprompterHandle->m_enabled = false;
    m_cameraHandle->m_enabled = false;
    m_shown = false;
}

// Works in layers, each overriding the one before: the table's rule, then the recording decision
// buttons, then the minimised state. The minimised step must stay last so that it also hides the
// decision buttons. LayOutDesk runs afterwards and may still change the reset buttons and the fast
// forward colour.
void Podium::ColourAndShowButtons(int narrationState)
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    const bool recording = narrationState == NarrationPlayer::STATE_RECORDING;
    const bool playing = narrationState == NarrationPlayer::STATE_PLAYING;
    const bool autoScroll = teleprompter && teleprompter->GetIsAutoScroll();
    const glm::vec4 malibu = Colour("Malibu"), cerise = Colour("Cerise"), yellow = Colour("YellowSea");
    for (const ButtonRow& row : kButtons)
    {
        PodiumButton& button = *m_buttons[row.name];
        bool shown = false;
        switch (row.shown)
        {
        case RECORDER: shown = m_mode == kRecorderMode; break;
        case VIEWER: shown = m_mode == kViewerMode; break;
        case ALL: shown = true; break;
        case SPECIAL: break;
        }
        button.SetVisible(shown);
        const std::string name = row.name;
        if (name == "nextSlide" || name == "nextScript" || name == "recordAccept")
            button.m_colour = malibu;
        else if (name == "prevSlide" || name == "prevScript" || name == "recordDecline" || name == "showPreview" ||
                 name == "stop")
            button.m_colour = cerise;
        else if (name == "autoScroll")
            button.m_colour = autoScroll ? malibu : cerise;
        else if (name == "record")
            button.m_colour = recording ? malibu : cerise;
        else if (name == "togglePlay")
            button.m_colour = playing ? malibu : cerise;
        else if (name == "toggleFastForward")
            button.m_colour = cerise;
        else
            button.m_colour = yellow;
    }
    // Keep and delete are offered only between the end of a recording and the choice, in either
    // mode.
    const bool awaitingDecision = narrationState == NarrationPlayer::STATE_RECORDED;
    m_buttons["recordAccept"]->SetVisible(awaitingDecision);
    m_buttons["recordDecline"]->SetVisible(awaitingDecision);
    m_buttons["record"]->SetLabel(recording ? "Record ON" : "Record OFF", "Medium");
    m_buttons["togglePlay"]->SetLabel(playing ? "Playing" : "Paused", "Medium");
    m_buttons["showPreview"]->SetLabel(m_mode == kRecorderMode ? "Show Slides" : "Show Scenes", "Medium");
    m_buttons["stateSwitch"]->SetLabel(m_mode == kRecorderMode ? "Current Mode: Recorder" : "Current Mode: Viewer",
                                       "Medium");
    if (m_expanded)
        m_buttons["minimize"]->SetLabel("Minimize Podium", "Medium");
    else
    {
        m_buttons["minimize"]->SetLabel("Maximize Podium", "ControllerLabel");
        m_buttons["minimize"]->m_colour = kRed;
        // Minimised, only the maximise button shows.
        for (const auto& [name, button] : m_buttons)
            button->SetVisible(name == "minimize");
    }
    (void)player;
}

// The order matters. The play button and microphone come first, so they still work when the podium
// is hidden. The early returns follow, then the forced viewer mode, so that button colours and
// labels match the mode used for layout.
void Podium::Update(float seconds)
{
    // Seconds scales the desk's turning and the joystick steps, so one NaN here would stay in
    // those positions for good.
    if (!std::isfinite(seconds))
        seconds = 0.0f;
    const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
    const bool vr = selector && selector->ShouldUseVirtualDisplay();
    const int n = NarrationStateOf(m_core);
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int c = client ? client->GetState() : 0;

    // The play button, while a narration is paused.
    const bool playShown = n == NarrationPlayer::STATE_PAUSED && vr;
    m_playTouchPoint->m_enabled = playShown;
    if (m_playButtonModel)
        m_playButtonModel->m_visible = playShown;
    if (playShown)
    {
        // The button sits 0.1 along the anchor's x axis and 0.05 back along its z axis. With an
        // identity rotation and the anchor at (1, 2, 1), that is (1.1, 2, 0.95). The label goes
        // another 0.1 back along z.
        const glm::mat4& r = m_playAnchorRotation;
        const glm::vec3 origin =
            glm::vec3(r[3]) + 0.1f * glm::vec3(r[0]) - 0.05f * glm::vec3(r[2]) + m_playAnchorPosition;
        glm::mat4 transform = r;
        transform[3] = glm::vec4(origin, 1.0f);
        if (m_playButtonModel)
        {
            m_playButtonModel->m_localMatrices[0] = transform;
            m_playButtonModel->MarkDirty();
        }
        m_playTouchPoint->SetRotationAndPosition(origin, glm::mat4(1.0f));
        DrawLabel("Resume", origin - 0.1f * glm::vec3(transform[2]));
    }

    // The microphone, in a session.
    const bool micShown = c == MultiplayerClient::STATE_CONNECTED && vr;
    m_microphoneTouchPoint->m_enabled = micShown;
    if (m_microphoneModel)
    {
        m_microphoneModel->m_visible = micShown;
        const bool muted = client && client->GetIsMuted();
        if (SB::SceneNode* sign = m_microphoneModel->FindNode("MicSign"))
        {
            sign->m_visible = muted;
            for (SB::RenderProxy& proxy : sign->m_proxies)
                proxy.SetColor(kRed);
        }
        if (SB::SceneNode* mic = m_microphoneModel->FindNode("Mic"))
            for (SB::RenderProxy& proxy : mic->m_proxies)
                proxy.SetColor(muted ? kRed : glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    }
    if (micShown)
    {
        // Scaling shortens the axes as well, so the offsets below shrink with it. For an anchor
        // with unit axes x has length 0.6, which puts the model 0.105 from the anchor and the
        // touch point 0.114.
        glm::mat4 m = glm::scale(m_micAnchorRotation, glm::vec3(0.6f));
        const glm::vec3 x(m[0]);
        m[3] = glm::vec4(m_micAnchorPosition - 0.175f * x, 1.0f);
        if (m_microphoneModel)
        {
            m_microphoneModel->m_localMatrices[0] = m;
            m_microphoneModel->MarkDirty();
        }
        m_microphoneTouchPoint->SetRotationAndPosition(m_micAnchorPosition - 0.19f * x, glm::mat4(1.0f));
    }

    if (!ConfigManager::GetBoolVariable("usePodium") ||
        (m_core && m_core->GetNarrationPlayer() && m_core->GetNarrationPlayer()->InterfacesShouldHide()))
    {
        HideEverything();
        return;
    }
    const KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (keyFrames && keyFrames->GetIsCapturing())
    {
        // During a capture only the preview is hidden. The rest of the desk keeps the state of the
        // last full update, because nothing below runs.
        if (Preview* preview = m_core->GetPreview())
            preview->SetShown(false);
        return;
    }
    // Playback belongs to viewer mode, whoever started it, so a recorder podium is switched over
    // and the studio camera is turned off.
    if (n == NarrationPlayer::STATE_PLAYING && m_mode != kViewerMode)
    {
        SetMode(kViewerMode);
        if (DroneCamera* drone = m_core->GetDroneCamera(); drone && drone->GetIsDroneEnabled())
            drone->SetDroneEnabled(false);
    }

    ColourAndShowButtons(n);
    // Outside the virtual display the desk is still laid out below, but it stays hidden and its
    // handle can't be grabbed.
    m_shown = m_expanded && vr;
    if (m_deskModel)
        m_deskModel->m_visible = m_shown;
    m_podiumHandle->m_enabled = m_shown;
    if (Preview* preview = m_core ? m_core->GetPreview() : nullptr)
        preview->SetShown(m_shown);
    // Both handles start disabled each frame; LayOutDesk enables them again only in recorder mode,
    // while the thing they move is on.
    m_teleprompterHandle->m_enabled = false;
    m_cameraHandle->m_enabled = false;

    if (m_expanded || !vr)
    {
        LayOutDesk(seconds, n);
        return;
    }
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr)
        arc->SetIsVisible(false);
    m_slidesShown = false;
    PodiumButton& minimize = *m_buttons["minimize"];
    // While minimised the button leaves the arc and follows the controller anchor, so its
    // placement becomes a world position and Update gets a zero origin. LayOutDesk undoes these
    // settings once the podium is expanded.
    minimize.m_absolute = true;
    minimize.m_useModel = false;
    minimize.m_placement = m_playAnchorPosition + glm::vec3(m_playAnchorRotation * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f));
    minimize.m_frame = m_playAnchorRotation;
    minimize.Update(glm::vec3(0.0f));
}

// Works out the desk's direction, position and axes first, because everything after is placed
// relative to them. Buttons are updated last, once their frames, placements, colours and
// visibility are settled.
void Podium::LayOutDesk(float seconds, int narrationState)
{
    // The minimise button is back on the arc (it sits on the controller only while minimised).
    PodiumButton& minimize = *m_buttons["minimize"];
    minimize.m_absolute = false;
    minimize.m_useModel = true;
    minimize.m_placement = glm::vec3(130.0f, 0.5f, 0.0f);
    const SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
    const SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    const glm::vec3 h = world ? world->GetWorldHeadPosition() : glm::vec3(0.0f);
    glm::vec3 v = camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f);
    // Only the heading counts, so tilting the head doesn't tilt the desk. Looking straight up or
    // down leaves a zero vector, for which Normalised returns zero again.
    v.z = 0.0f;
    v = Normalised(v);

    // The desk follows the view only beyond 60 degrees, at a rate proportional to the frame time.
    if (m_forward == glm::vec3(0.0f))
        m_forward = v;
    else if (std::acos(std::clamp(glm::dot(m_forward, v), -1.0f, 1.0f)) > kSixtyDegrees)
        m_forward = Normalised(m_forward + (v - m_forward) * seconds);
    // This is forward turned a quarter clockwise seen from above: (0, 1, 0) gives (1, 0, 0). The
    // cross product of side and forward then points up the z axis.
    m_side = Normalised(glm::vec3(m_forward.y, -m_forward.x, 0.0f));

    // A dragged handle is stored as an offset from the head, so the desk keeps its distance and
    // height when the user walks. With the head at (0, 0, 1.7), the view along y and the handle at
    // (0.2, 0.5, 1.2), the offset is 0.5 ahead and -0.5 in height; the 0.2 sideways is dropped.
    // The distance never goes below 0, so the desk can't end up behind the view.
    if (m_podiumHandle->m_grabbed)
    {
        const glm::vec3 handle = m_podiumHandle->m_position;
        m_podiumOffset.y = handle.z - h.z;
        glm::vec3 flat = handle - h;
        flat.z = 0.0f;
        m_podiumOffset.x = std::max(glm::dot(flat, v), 0.0f);
    }
    m_deskPosition = h + m_forward * m_podiumOffset.x + glm::vec3(0.0f, 0.0f, m_podiumOffset.y);
    glm::mat4 frame(glm::vec4(Normalised(m_side), 0.0f), glm::vec4(Normalised(m_forward), 0.0f),
                    glm::vec4(Normalised(glm::cross(m_side, m_forward)), 0.0f), glm::vec4(m_deskPosition, 1.0f));

    const bool fixed = ConfigManager::GetBoolVariable("toggleFixedLocation");
    m_buttons["resetPosition"]->SetVisible(fixed && m_expanded);
    // In fixed mode the handle leads and the desk follows it, both in position and in rotation. A
    // handle still at exactly the origin counts as not yet placed and takes the computed desk
    // position once.
    if (fixed)
    {
        if (m_podiumHandle->m_position == glm::vec3(0.0f))
            m_podiumHandle->SetRotationAndPosition(m_deskPosition, glm::mat4(1.0f));
        else
            m_deskPosition = m_podiumHandle->m_position;
        glm::mat4 rotation = m_podiumHandle->m_rotation;
        // Clears any translation, so the product below only turns the small offset between handle
        // and desk.
        rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        frame = rotation;
        frame[3] = glm::vec4(m_podiumHandle->m_position + glm::vec3(rotation * glm::vec4(0.0f, 0.05f, -0.02f, 0.0f)), 1.0f);
    }
    if (m_deskModel)
    {
        glm::mat4 desk = frame;
        desk[3] -= glm::vec4(0.0f, 0.0f, 0.02f, 0.0f);
        m_deskModel->m_localMatrices[0] = desk;
        m_deskModel->MarkDirty();
    }
    // The handle's label, 0.04 along its up axis (straight up unless the desk stays at its handle).
    DrawLabel("Move Podium", m_deskPosition + 0.04f * (fixed ? glm::vec3(frame[2]) : glm::vec3(0.0f, 0.0f, 1.0f)));
    // From here on the frame is a pure rotation, and users add m_deskPosition themselves. This
    // must follow the desk model's matrix, which needs the translation.
    frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // A spot on the arc round P - 0.6 forward (angle in degrees from the side axis about the up
    // axis), lifted along the up axis.
    const auto arcPoint = [&](float degrees, float radius, float lift) {
        const glm::vec3 side(frame[0]), forward(frame[1]), up(frame[2]);
        const glm::vec3 direction(glm::rotate(glm::mat4(1.0f), glm::radians(degrees), up) * glm::vec4(side, 0.0f));
        // At 90 degrees with radius 0.6 the direction equals forward, so the two 0.6 terms cancel
        // and the point is the desk position plus the lift. At 0 degrees the point lies 0.6 to the
        // side and 0.6 back.
        return m_deskPosition - 0.6f * forward + radius * direction + lift * up;
    };

    Teleprompter* teleprompter = m_core ? m_core->GetTeleprompter() : nullptr;
    DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr;
    if (m_mode == kRecorderMode)
    {
        m_teleprompterHandle->m_enabled = teleprompter && teleprompter->GetIsEnabled();
        m_cameraHandle->m_enabled = drone && drone->GetIsDroneEnabled();
        // The page icons beside the script and slide buttons, and the two rows' names.
        const glm::ivec2 icon(kIconTexels);
        // The angles and the radius repeat those of the previous and next rows in kButtons, so
        // moving such a button means moving its icon here too.
        for (float degrees : {130.0f, 60.0f})
            PodiumButton::DrawBillboard(m_core, m_previousIcon, icon, arcPoint(degrees, 0.6f, 0.05f), kIconScale);
        for (float degrees : {120.0f, 50.0f})
            PodiumButton::DrawBillboard(m_core, m_nextIcon, icon, arcPoint(degrees, 0.6f, 0.05f), kIconScale);
        // The row names stand midway between their two buttons: 125 lies between 130 and 120, and
        // 55 between 60 and 50.
        DrawLabel("Scripts", arcPoint(125.0f, 0.6f, 0.05f));
        DrawLabel("Slides", arcPoint(55.0f, 0.6f, 0.05f));
    }
    if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr; arc && m_slidesShown)
    {
        // As many slots as images are shown, up to five, every frame: the arc lowers its count
        // to the images it has, so a count left to it never grows again.
        const ImageRender* render = m_core->GetImageRender();
        const int shown = render ? static_cast<int>(render->GetShownImages(false).size()) : 0;
        arc->SetImageCount(std::min(shown, ImageArc::kMaxSlots));
        arc->SetPosition(m_deskPosition);
        arc->SetRotation(frame);
        arc->SetRadius(0.6f);
    }
    // Runs after the minimise button has been put back on the arc, so that it gets the desk's
    // frame as well.
    for (const auto& [name, button] : m_buttons)
        if (!button->m_absolute || name == "resetPosition")
            button->m_frame = frame;

    // The reset button sits on the controller.
    const glm::vec3 anchor = m_playAnchorPosition + glm::vec3(m_playAnchorRotation * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f));
    PodiumButton& reset = *m_buttons["resetPosition"];
    reset.m_placement = anchor;
    reset.m_frame = m_playAnchorRotation;
    // Without a fixed location the handle follows the desk. This has to come after the grab code
    // above, which reads where the user dragged it.
    if (!fixed)
        m_podiumHandle->SetRotationAndPosition(m_deskPosition, glm::mat4(1.0f));
    DrawHandle(m_podiumHandle->m_position);

    // The teleprompter's and the studio camera's handles work as joysticks from their rest points.
    const glm::vec3 up(frame[2]);
    // The angle is in radians here, unlike in arcPoint. The two handles use 75 and 90 degrees, the
    // same as their labels, which float at a lift of 0.15 against 0.1 for the rest point.
    const auto restPoint = [&](float angle) {
        return m_deskPosition + glm::vec3(frame * glm::vec4(0.0f, -0.6f, 0.1f, 1.0f)) +
               0.6f * glm::vec3(glm::rotate(glm::mat4(1.0f), angle, up) * glm::vec4(m_side, 0.0f));
    };
    // The distance from the rest point acts as a speed: a handle held 0.2 away for half a second
    // moves its target by 0.1 in total, whatever the frame rate. On release the handle returns to
    // its rest point and the target stays where it is.
    const auto joystick = [&](InteractivePoint& handle, float angle, auto move) {
        const glm::vec3 rest = restPoint(angle);
        if (handle.m_grabbed)
        {
            DrawJoystickLine(rest, handle.m_position);
            move((handle.m_position - rest) * seconds);
        }
        else
        {
            handle.SetRotationAndPosition(rest, glm::mat4(1.0f));
        }
        DrawHandle(handle.m_position);
    };
    if (teleprompter && teleprompter->GetIsEnabled())
        DrawLabel("Move Teleprompter", arcPoint(75.0f, 0.6f, 0.15f));
    if (drone && drone->GetIsDroneEnabled() && m_mode == kRecorderMode)
        DrawLabel("Move Studio Camera", arcPoint(90.0f, 0.6f, 0.15f));
    if (teleprompter && teleprompter->GetIsEnabled() && m_teleprompterHandle->m_enabled)
        joystick(*m_teleprompterHandle, 1.3089969f,
                 [&](const glm::vec3& step) { teleprompter->SetPosition(teleprompter->GetPosition() + step); });
    if (drone && drone->GetIsDroneEnabled() && m_mode == kRecorderMode)
        joystick(*m_cameraHandle, 1.5707964f,
                 [&](const glm::vec3& step) { drone->SetDronePosition(drone->GetDronePosition() + step); });

    // Fast forward while the button is held.
    PodiumButton& fastForward = *m_buttons["toggleFastForward"];
    // Set again on every frame while the button is held. The highlight needs no reset, because
    // ColourAndShowButtons gives the button its normal colour at the start of the next frame.
    if (fastForward.GetTouchPoint()->m_grabbed)
    {
        fastForward.m_colour = Colour("Malibu");
        if (NarrationPlayer* player = m_core->GetNarrationPlayer())
        {
            player->SetNextTimeMultiplier(3.0f);
            player->SetFastForwardPressed(true);
        }
    }
    m_buttons["resetTeleprompterPosition"]->SetVisible(teleprompter && teleprompter->GetIsEnabled() && m_expanded);
    (void)narrationState;

    // The buttons fill the button model's instance lists again.
    if (m_buttonModel)
    {
        // Must happen before the button updates below; otherwise last frame's instances would
        // remain beside the new ones. Colours are cleared along with the matrices so that both
        // lists start again at the same index.
        m_buttonModel->m_localMatrices.clear();
        for (const char* name : PodiumButton::kInstanceNodes)
            if (SB::SceneNode* node = m_buttonModel->FindNode(name); node && !node->m_proxies.empty())
                node->m_proxies.front().ClearColors();
    }
    for (const auto& [name, button] : m_buttons)
        button->Update(button->m_absolute ? glm::vec3(0.0f) : m_deskPosition);
}

// Draws the desk, then all buttons at once: each child of the button model is one mesh drawn with
// an instance per button.
void Podium::Draw(SB::RenderQueue& queue)
{
    const SB::Camera* camera = m_core ? m_core->GetCamera() : nullptr;
    if (!camera || !SB::GLFunctionsLoaded())
        return;
    if (m_deskModel)
    {
        queue.AddNode(*m_deskModel);
        queue.Draw(*camera);
    }
    if (!m_buttonModel || m_buttonModel->m_localMatrices.empty())
        return;
    const std::vector<glm::mat4>& instances = m_buttonModel->m_localMatrices;
    for (int i = 0; i < m_buttonModel->GetChildCount(); ++i)
    {
        SB::SceneNode& child = *m_buttonModel->GetChild(i);
        if (child.m_proxies.empty() || !child.m_proxies.front().GetMesh())
            continue;
        const glm::mat4 local = child.m_localMatrices.empty() ? glm::mat4(1.0f) : child.m_localMatrices.front();
        std::vector<glm::mat4> composed;
        // Each instance is the button's transform applied after the child's own, so a part keeps
        // its place within the button.
        for (const glm::mat4& t : instances)
            composed.push_back(t * local);
        std::vector<glm::vec4> colours = child.m_proxies.front().GetColors();
        // The mesh gets bare pointers and a count, so there must be at least one colour per
        // matrix. With 12 matrices and 10 colours, two white entries are added; a longer list is
        // never cut.
        colours.resize(std::max(colours.size(), composed.size()), glm::vec4(1.0f));
        const std::shared_ptr<SB::IMesh>& mesh = child.m_proxies.front().GetMesh();
        // Count, colours and matrices are set and uploaded before the draw, and within this pass,
        // because both arrays are local to it.
        mesh->SetInstanceCount(int(composed.size()));
        mesh->SetInstanceColors(colours.data());
        mesh->UploadInstanceColors();
        mesh->SetInstanceMatrices(composed.data());
        mesh->UploadInstanceMatrices();
        queue.AddNode(child);
        queue.Draw(*camera);
    }
}
