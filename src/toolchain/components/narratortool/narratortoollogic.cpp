/*
 * Drives narration recording and playback from the radial menu and draws the status overlay at the
 * controller. Update reads the player's state on each call, draws the overlay and sets the radial
 * entries that fit the state. The entries' callbacks lead to methods such as Play, Stop or Save,
 * which change the player but not the menu; the next Update picks up the new state. The tools of
 * both hands share the player, including its pair of hide flags for the save prompt, while the
 * previous state is kept per tool.
 */
#include "toolchain/components/narratortool/narratortoollogic.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "audio/audioscene.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "keyframes/keyframemanager.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/podium.h"
#include "presentations/presentationmanager.h"
#include "preview/preview.h"
#include "projects/baseproject.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbtextengine/textengine.h"
#include "teleprompter/teleprompter.h"
#include "toolchain/components/narratortool/levelmeter.h"
#include "toolchain/components/narratortool/narratortoolmenuhandler.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/toolicon.h"
#include "toolchain/tool.h"
#include "virtualdisplay/virtualdisplay.h"
#include "vrselector/vrselector.h"

namespace
{
const glm::ivec4 kMeterBase(200, 0, 0, 255);
const glm::ivec4 kMeterTip(0, 200, 0, 255);
constexpr float kFastForward = 3.0f;
// The podium's recorder mode, in which the slides are stepped.
constexpr int kRecorderMode = 1;
// A presentation plays (PresentationManager::GetState).
constexpr int kPresentationPlaying = 1;
} // namespace

NarratorToolLogic::NarratorToolLogic(Tool* owner) : ToolComponent(owner) {}
NarratorToolLogic::~NarratorToolLogic() = default;

int NarratorToolLogic::GetComponentTypeId()
{
    static const int id = NextComponentTypeId();
    return id;
}

NarrationPlayer* NarratorToolLogic::Player() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    // Null without an owner, core or player; the actions test for it and then do nothing.
    return core ? core->GetNarrationPlayer() : nullptr;
}

NarratorToolMenuHandler* NarratorToolLogic::Menu() const
{
    // Null also when the tool's menu handler is of another type. Play and Update then treat it
    // like an empty selection.
    return dynamic_cast<NarratorToolMenuHandler*>(GetMenuHandler());
}

int NarratorToolLogic::RadialView() const
{
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    // Each hand has its own display view; a missing controller counts as left. Showing, hiding and
    // the visibility test in DrawOverlay must all use this number to mean the same view.
    return controller && controller->IsRight() ? 5 : 4;
}

void NarratorToolLogic::SetViewVisible(bool visible) const
{
    Core* core = GetOwner()->GetCore();
    if (VirtualDisplay* display = core ? core->GetVirtualDisplay() : nullptr)
        display->SetViewVisible(RadialView(), visible);
}

void NarratorToolLogic::Initialize(const pugi::xml_node& element)
{
    (void)element;
    m_blankIcon = Icon("blank.pvr");
    m_playIcon = Icon("playIcon.pvr");
    m_pauseIcon = Icon("pauseIcon.pvr");
    m_captureIcon = Icon("captureIcon.pvr");
    m_stopIcon = Icon("stopIcon.pvr");
    m_nextIcon = Icon("next_icon.pvr");
    m_previousIcon = Icon("previous_icon.pvr");
    m_checkIcon = Icon("checkMark.pvr");
    m_xIcon = Icon("x.pvr");
    if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
        radial->SetLabel(RadialMenuComponent::Center, "Cancel");
    // Must follow the icon loading, since the entries are handed the icons as they are now.
    SetSlideEntries();
}

namespace
{
void SetEntry(RadialMenuComponent* radial, int entry, const std::shared_ptr<SB::Texture>& icon, int kind,
              std::function<void()> action, const char* label)
{
    if (!radial)
        return;
    radial->SetEntry(entry, icon, label);
    // A null action still sets a callback, one that does nothing, so a blank entry cannot run the
    // action it had in an earlier state.
    radial->SetCallback(entry, kind, action ? std::move(action) : [] {});
}
} // namespace

// With enabled false the entry is blank and showPlay has no effect. The callbacks hold this, so
// the radial menu must not run them once this component is gone.
void NarratorToolLogic::SetPlayPauseEntry(bool enabled, bool showPlay)
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    const int kind = RadialMenuComponent::KindActivate;
    if (!enabled)
        SetEntry(radial, RadialMenuComponent::Up, m_blankIcon, kind, nullptr, "");
    else if (showPlay)
        SetEntry(radial, RadialMenuComponent::Up, m_playIcon, kind, [this] { Play(); }, "Play");
    else
        SetEntry(radial, RadialMenuComponent::Up, m_pauseIcon, kind, [this] { Pause(); }, "Pause");
}

void NarratorToolLogic::SetRecordStopEntry(bool enabled, bool showRecord)
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    const int kind = RadialMenuComponent::KindActivate;
    if (!enabled)
        SetEntry(radial, RadialMenuComponent::Down, m_blankIcon, kind, nullptr, "");
    else if (showRecord)
        SetEntry(radial, RadialMenuComponent::Down, m_captureIcon, kind, [this] { StartRecordingNamed(); }, "Record");
    else
        SetEntry(radial, RadialMenuComponent::Down, m_stopIcon, kind, [this] { Stop(); }, "Stop");
}

void NarratorToolLogic::SetSlideEntries()
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    const int kind = RadialMenuComponent::KindActivate;
    SetEntry(radial, RadialMenuComponent::Left, m_previousIcon, kind, [this] { PreviousSlide(); }, "Previous Slide");
    SetEntry(radial, RadialMenuComponent::Right, m_nextIcon, kind, [this] { NextSlide(); }, "Next Slide");
}

// Takes the place of the slide entries during playback, when Slide refuses to step anyway. It uses
// KindHold where the other entries use KindActivate, and leaves no action on the left.
void NarratorToolLogic::SetFastForwardEntries()
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    const int kind = RadialMenuComponent::KindHold;
    SetEntry(radial, RadialMenuComponent::Left, m_blankIcon, kind, nullptr, "");
    SetEntry(radial, RadialMenuComponent::Right, m_nextIcon, kind, [this] { FastForward(); }, "Fast Forward");
}

// Takes over all four outer entries, so neither recording nor slide stepping can be started from
// the radial menu until the take is saved or discarded. Update calls this for as long as the state
// lasts, which also keeps the view visible.
void NarratorToolLogic::SetConfirmEntries()
{
    RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent();
    const int kind = RadialMenuComponent::KindActivate;
    SetEntry(radial, RadialMenuComponent::Right, m_blankIcon, kind, nullptr, "");
    SetEntry(radial, RadialMenuComponent::Left, m_blankIcon, kind, nullptr, "");
    SetEntry(radial, RadialMenuComponent::Up, m_checkIcon, kind, [this] { Save(); }, "Save");
    SetEntry(radial, RadialMenuComponent::Down, m_xIcon, kind, [this] { Discard(); }, "Discard");
    if (GetOwner()->GetController())
        SetViewVisible(true);
}

std::string NarratorToolLogic::RecordingName() const
{
    Core* core = GetOwner()->GetCore();
    if (!core)
        return std::string();
    // The empty name acts as a refusal: StartRecordingNamed starts nothing for it, so this tool
    // makes no recording while a session is connected or paused.
    if (const MultiplayerClient* client = core->GetMultiplayerClient())
    {
        const int state = client->GetState();
        if (state == MultiplayerClient::STATE_CONNECTED || state == MultiplayerClient::STATE_PAUSED)
            return std::string();
    }
    // The name becomes a file name of the library: one component, never a path.
    const Teleprompter* teleprompter = core->GetTeleprompter();
    // An enabled teleprompter with at least one script comes before the project name; the time
    // stamp serves only when there is neither such a script nor a project.
    if (teleprompter && teleprompter->GetIsEnabled() && !teleprompter->GetScriptNames().empty())
        return RayCaster::SafeFileNameComponent(teleprompter->GetScriptName());
    if (const BaseProject* project = core->GetProject())
        return RayCaster::SafeFileNameComponent(project->GetProjectName());
    return NarrationPlayer::GetTimeStampFilename();
}

void NarratorToolLogic::StartRecordingNamed()
{
    NarrationPlayer* player = Player();
    const std::string name = RecordingName();
    if (player && !name.empty())
        player->RecordWithCountdown(name);
}

void NarratorToolLogic::Play()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    // A paused narration is resumed before the menu is looked at, so a selection changed during
    // the pause does not start another one.
    if (player->GetState() == NarrationPlayer::STATE_PAUSED)
    {
        player->ResumePlaying();
        return;
    }
    const NarratorToolMenuHandler* menu = Menu();
    const std::string name = menu ? menu->GetSelectedName() : std::string();
    if (name.empty())
        return;
    // Reached only with a non-empty name, which in turn requires a menu, so the pointer needs no
    // further test.
    if (menu->IsPresentationSelected())
    {
        if (PresentationManager* presentations = GetOwner()->GetCore()->GetPresentationManager())
            presentations->PlayPresentation(name, 0);
    }
    else
    {
        player->Play(name);
    }
}

void NarratorToolLogic::Pause()
{
    if (NarrationPlayer* player = Player())
        player->PausePlaying();
}

// What is ended depends on the state at the time of the call, not on the entry shown. When idle,
// or when a finished take awaits its confirmation, nothing happens.
void NarratorToolLogic::Stop()
{
    NarrationPlayer* player = Player();
    if (!player)
        return;
    const int state = player->GetState();
    if (state == NarrationPlayer::STATE_RECORDING)
    {
        player->StopRecording();
    }
    else if (state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED)
    {
        PresentationManager* presentations = GetOwner()->GetCore()->GetPresentationManager();
        player->StopPlaying();
        // Stopping the player ends the narration only; a presentation that is still playing is
        // stopped as well.
        if (presentations && presentations->GetState() == kPresentationPlaying)
            presentations->StopPlaying();
    }
}

void NarratorToolLogic::FastForward()
{
    const KeyFrameManager* keyFrames = GetOwner()->GetCore()->GetKeyFrameManager();
    NarrationPlayer* player = Player();
    // Fast forward has no effect while key frames are being captured.
    if (!player || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    player->SetNextTimeMultiplier(kFastForward);
    player->SetFastForwardPressed(true);
}

// Steps the preview, but never during playback. The podium is switched to recorder mode first, and
// only when it is in another mode; without a podium the preview is still stepped.
void NarratorToolLogic::Slide(bool next)
{
    const NarrationPlayer* player = Player();
    if (player && player->GetState() == NarrationPlayer::STATE_PLAYING)
        return;
    Core* core = GetOwner()->GetCore();
    if (Podium* podium = core->GetPodium(); podium && podium->GetMode() != kRecorderMode)
        podium->SetMode(kRecorderMode);
    if (Preview* preview = core->GetPreview())
        next ? preview->Next() : preview->Previous();
}

void NarratorToolLogic::NextSlide() { Slide(true); }
void NarratorToolLogic::PreviousSlide() { Slide(false); }

void NarratorToolLogic::Save()
{
    if (NarrationPlayer* player = Player())
    {
        player->SaveRecording();
        // Both halves are set because either hand may be showing the prompt; the tool of each hand
        // hides its own view in Update.
        player->SetHidePrompt({true, true});
    }
}

void NarratorToolLogic::Discard()
{
    if (NarrationPlayer* player = Player())
    {
        player->DiscardRecording();
        player->SetHidePrompt({true, true});
    }
    // Unlike Save, this also drops the selection in the menu, so the Play entry goes blank once
    // the player is idle.
    if (NarratorToolMenuHandler* menu = Menu())
        menu->ClearSelection();
}

std::string NarratorToolLogic::FormatPlayTime(int elapsedSeconds, int totalSeconds)
{
    // Negative times count as 0. Minutes are not carried into hours: 75 of 3725 seconds reads
    // "1:15" and "62:05".
    const int e = elapsedSeconds < 0 ? 0 : elapsedSeconds;
    const int t = totalSeconds < 0 ? 0 : totalSeconds;
    // Large enough for any input: the greatest int gives 35791394 minutes, and with two such times
    // the text has 48 characters.
    char text[96];
    std::snprintf(text, sizeof text, "<c#aaaaaaff>%d:%02d</c> <b>/ %d:%02d</b>", e / 60, e % 60, t / 60, t % 60);
    return text;
}

// Draws up to three things at the pointer: the level meter, the play time and the recording dot.
// Nothing is drawn without a controller or renderer, or while key frames are captured.
void NarratorToolLogic::DrawOverlay(float dt, int state)
{
    Core* core = GetOwner()->GetCore();
    const SB::VR::IControllerPtr& controller = GetOwner()->GetController();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    if (!controller || !renderer || (keyFrames && keyFrames->GetIsCapturing()))
        return;
    glm::vec3 position;
    glm::mat4 m;
    ControllerPoseInScene(*controller, position, m);
    const glm::vec3 p = GetPointerPosition(controller);
    // The controller looks along its negative z axis, hence the sign of f.
    const glm::vec3 x(m[0]), y(m[1]), f = -glm::vec3(m[2]);

    const MultiplayerClient* client = core->GetMultiplayerClient();
    // The meter disappears only when a client exists and is muted. Without an audio scene the
    // level is 0, which leaves bars of almost no length.
    if (!client || !client->GetIsMuted())
    {
        const AudioScene* audio = core->GetAudioScene();
        LevelMeter::Draw(*renderer, p, x, f, audio ? audio->GetCaptureAmplitude() : 0, kMeterBase, kMeterTip);
    }

    const VRSelector* selector = core->GetVRSelector();
    const VirtualDisplay* display = core->GetVirtualDisplay();
    NarrationPlayer* player = Player();
    // The time label needs a visible radial view on the virtual display, so it appears only along
    // with this hand's menu.
    if (player && selector && selector->ShouldUseVirtualDisplay() && display && display->IsViewVisible(RadialView()) &&
        (state == NarrationPlayer::STATE_PLAYING || state == NarrationPlayer::STATE_PAUSED))
    {
        const std::string& name = player->GetPlayingNarrationName();
        const PresentationManager* presentations = core->GetPresentationManager();
        double elapsed = 0.0;
        int total = 0;
        if (presentations && presentations->GetState() == kPresentationPlaying)
        {
            // During a presentation the player's time is added to the time the presentation
            // reports for this narration: 60 and 12.5 seconds make 72.5. The total then belongs to
            // the whole presentation.
            elapsed = name.empty() ? 0.0
                                   : player->GetElapsedSeconds() + presentations->GetElapsedPresentationTime(name);
            total = presentations->GetCurrentPlayingPresentationDuration();
        }
        else
        {
            elapsed = player->GetElapsedSeconds();
            total = int(player->GetRecordingDurationSeconds(name));
        }
        // Converting a NaN or a value beyond the int range is undefined, so such input becomes 0
        // or is capped first. Fractions are dropped: 72.9 shows as 72 seconds.
        const int whole = std::isfinite(elapsed) && elapsed > 0.0 ? int(std::min(elapsed, 1e9)) : 0;
        const std::string text = FormatPlayTime(whole, total);
        TextEngine* engine = TextEngine::GetInstance();
        LabelTextureFactory* labels = core->GetLabelTextureFactory();
        const int font = engine->GetFontId("Large");
        const glm::ivec2 size = engine->MeasureText(text, glm::ivec4(255), font);
        // Text that measures as empty gets no texture and no billboard.
        if (labels && size.x > 0 && size.y > 0)
        {
            std::shared_ptr<SB::Texture> label =
                labels->GetLabelTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size);
            // The label sits 0.075 along the controller's y axis and 0.01 back against the
            // pointing direction.
            renderer->AddVertex(p + y * 0.075f - f * 0.01f, 0.00025f, glm::ivec4(0, 0, 0, 255));
            renderer->SetTexture(label, size, size / 2);
            renderer->EndBillboards();
        }
    }

    if (state == NarrationPlayer::STATE_RECORDING)
    {
        // The phase advances only while recording and is not reset between recordings, so a new
        // one continues where the last pulse stopped.
        m_pulseTime += dt;
        // A value that is not finite would stay so through every later addition and make the
        // conversion to int below undefined; it restarts at 0.
        if (!std::isfinite(m_pulseTime) || m_pulseTime == std::numeric_limits<float>::max())
            m_pulseTime = 0.0f;
        // The absolute sine makes red rise and fall once per pi of summed dt, about 3.14. At 0.5
        // the sine is 0.479, which gives red 122.
        const int red = int(std::floor(std::fabs(std::sin(m_pulseTime)) * 255.0f));
        renderer->AddVertex(p - x * 0.1f + f * 0.005f, LevelMeter::kVertexSize, glm::ivec4(red, 0, 0, 255));
        renderer->EndPoints();
    }
}

void NarratorToolLogic::Update(float dt)
{
    ToolComponent::Update(dt);
    NarrationPlayer* player = Player();
    if (!player)
        return;
    const int state = player->GetState();
    DrawOverlay(dt, state);
    // Defaults for a state the switch does not know; each known state sets both entries again
    // before Update returns.
    SetPlayPauseEntry(true, true);
    SetRecordStopEntry(true, true);
    if (GetOwner()->GetController())
    {
        // The pair holds the right hand first and the left second. Only this hand's half is acted
        // on and cleared: for the right hand {true, true} becomes {false, true}, and the left
        // hand's tool still finds its request. Without a controller the request stays pending.
        std::pair<bool, bool> hide = player->GetHidePrompt();
        bool& mine = GetOwner()->GetController()->IsRight() ? hide.first : hide.second;
        if (mine)
            SetViewVisible(false);
        mine = false;
        player->SetHidePrompt(hide);
    }
    const NarratorToolMenuHandler* menu = Menu();
    switch (state)
    {
    case NarrationPlayer::STATE_IDLE:
        SetRecordStopEntry(true, true);
        // Play is offered only with a selection, since without one it would have nothing to start.
        SetPlayPauseEntry(menu && !menu->GetSelectedName().empty(), true);
        SetSlideEntries();
        break;
    case NarrationPlayer::STATE_RECORDING:
        SetRecordStopEntry(true, false);
        SetPlayPauseEntry(false, true);
        SetSlideEntries();
        break;
    case NarrationPlayer::STATE_PLAYING:
        SetRecordStopEntry(true, false);
        SetPlayPauseEntry(true, false);
        SetFastForwardEntries();
        break;
    case NarrationPlayer::STATE_PAUSED:
        SetRecordStopEntry(true, false);
        SetPlayPauseEntry(true, true);
        SetSlideEntries();
        break;
    case NarrationPlayer::STATE_RECORDED:
        // The radial menu is opened once, on entering this state; without the comparison it would
        // be activated again on each Update.
        if (m_previousState != NarrationPlayer::STATE_RECORDED)
            if (RadialMenuComponent* radial = GetOwner()->GetRadialMenuComponent())
                radial->Activate(GetOwner()->GetHand());
        // This comes after the hide step above and shows the view again, so the prompt stays up
        // until the player has left this state.
        SetConfirmEntries();
        break;
    default:
        Print(PRINT_ERROR, "Unhandled state in NarrationToolLogic::Update()");
        Print(PRINT_ERROR, "File:%s\nline:%d\n", "toolchain/components/narratortool/narratortoollogic", 331);
        break;
    }
    // Must stay behind the switch, which compares the old value with the new state to detect the
    // change.
    m_previousState = state;
}
