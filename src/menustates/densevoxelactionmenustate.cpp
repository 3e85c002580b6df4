/*
 * Drives the menu page shown over an open volume project. Build binds the page's controls and
 * fills a table from action names to handlers; each incoming GUI action is looked up there and
 * run. Handlers act on m_project at once, but many only set m_needsRebuild, and the next Update
 * regenerates the panels, so the controls are not replaced while one of their own actions is being
 * handled. Update also keeps the frame label and option boxes in step with the project. m_project,
 * m_frameSlider and m_frameLabel are plain pointers, not owned here, and m_project must be set
 * before a handler runs.
 */
#include "menustates/densevoxelactionmenustate.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "core.h"
#include "foundation/meshset/meshset.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "menustates/colorswitchmenustate.h"
#include "menustates/configmenustate.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/meshreviewmenustate.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "tablet/tablet.h"

namespace
{
// The shared-state key-frame track.
constexpr int kStateTrack = 1;
// The backdrop colours are stored gamma-encoded (1 / 2.2).
constexpr float kBackdropGamma = 0.45454544f;

// Writes the render as compact JSON: no indentation, no line breaks.
std::string CompactJson(const Json::Value& value)
{
    // An empty indentation also removes the line breaks, so an object comes out as
    // {"a":1,"b":[1,2]}; the builder's default would spread it over several lines.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}
} // namespace

void RefreshCurrentKeyFrame(MenuState* state)
{
    // Any missing link, from the state to the core to the key-frame manager, ends the call
    // quietly, so callers need no checks of their own.
    Core* core = state ? state->GetCore() : nullptr;
    KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const glm::ivec2 time = keyFrames->GetKeyFrameTime(kStateTrack);
    // The pair (-1, -1) stands for no key frame at the current time; going on would record one at
    // an invalid position.
    if (time == glm::ivec2(-1, -1))
        return;
    // The position just read is handed back unchanged, so the existing key frame is recorded again
    // and no second one appears beside it.
    if (std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(kStateTrack))
        track->AddKeyFrame(time.x, time.y, false);
}

DenseVoxelActionMenuState::DenseVoxelActionMenuState(MenuStateMachine* machine) : MenuState(machine)
{
    GUILoader* loader = GUILoader::GetInstance();
    m_dividerTemplate = loader->LoadDOC("DividerTemplate.xml");
    // The item is lifted out of its page: RemoveElement hands it over to the member, and the rest
    // of the page is freed when this block ends.
    if (std::unique_ptr<SB::GUIElement> palette = loader->LoadDOC("PaletteItemTemplate.xml"))
        m_paletteItemTemplate = palette->RemoveElement("Palette");
    m_sliderTemplate = loader->LoadDOC("SliderTemplate.xml");
    m_doubleSliderTemplate = loader->LoadDOC("DoubleSliderTemplate.xml");
    m_channelControlsTemplate = loader->LoadDOC("ChannelControls.xml");
}

DenseVoxelActionMenuState::~DenseVoxelActionMenuState()
{
    // The handlers capture this and the labels are plain pointers into page elements, so both
    // tables are emptied before the members they refer to are destroyed.
    m_handlers.clear();
    m_valueLabels.clear();
    if (SB::EventManager* events = MenuState::GetEventManager())
    {
        // The voice receiver may already have been removed by the close command, which unregisters
        // before it pops the menu.
        events->RemoveReceiver<VoiceCmd::VoiceCommandEvent>(this);
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
    }
}

RenderSchemes::Render* DenseVoxelActionMenuState::CurrentRender() const
{
    // Gives null without a project, without schemes or without a current render, so the result has
    // to be checked before use.
    RenderSchemes* schemes = m_project ? m_project->GetRenderSchemes() : nullptr;
    return schemes ? schemes->GetCurrentRender() : nullptr;
}

int DenseVoxelActionMenuState::DataType() const
{
    // Without an open project the answer is 0, the same number as UINT8, so a caller cannot tell
    // the two cases apart by this value.
    return m_project && m_project->IsOpen() ? static_cast<int>(m_project->GetProjectFile().GetDataType()) : 0;
}

void DenseVoxelActionMenuState::SetLabel(SB::GUIElement* element, const std::string& text)
{
    // The cast yields null both for a null element and for one that is not a label, so either is
    // skipped.
    if (auto* label = dynamic_cast<SB::Label*>(element))
        label->SetText(text, kLabelFont);
}

void DenseVoxelActionMenuState::SetLabel(const std::string& key, const std::string& text)
{
    // Which labels exist depends on what the last rebuild generated; a key without a label is
    // ignored and not added to the map.
    const auto found = m_valueLabels.find(key);
    if (found != m_valueLabels.end())
        SetLabel(found->second, text);
}

void DenseVoxelActionMenuState::ColourElement(const std::string& name, const std::string& colourVariable)
{
    if (SB::GUIElement* element = m_gui ? m_gui->GetElement(name) : nullptr)
        element->GetProxy().SetColor(GUILoader::GetInstance()->GetColorVariable(colourVariable));
}

template <typename T> T* DenseVoxelActionMenuState::Open() { return m_machine->PushState<T>(); }

void DenseVoxelActionMenuState::RefreshKeyFrame() { RefreshCurrentKeyFrame(this); }

void DenseVoxelActionMenuState::ShareRender(const RenderSchemes::Render& render)
{
    Core* core = GetCore();
    if (!core)
        return;
    // While a narration plays nothing is sent, and the test comes before the render is turned into
    // text, so that work is saved too.
    if (const NarrationPlayer* narration = core->GetNarrationPlayer())
        if (narration->GetState() == NarrationPlayer::STATE_PLAYING)
            return;
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (!client)
        return;
    const std::string text = CompactJson(render.Serialize());
    // The attached project has its own call, so its settings do not overwrite those shared for the
    // first project.
    if (m_project && m_project->GetIsAttached())
        client->UpdateAttachedShaderUniforms(text);
    else
        client->UpdateShaderUniforms(text);
}

void DenseVoxelActionMenuState::AfterChange(bool released)
{
    // The key frame follows each change, while the histogram and colocalisation wait for the
    // release, so a drag does not recompute them at every step.
    RefreshKeyFrame();
    if (released)
        if (VoxelProject* current = GetCurrentProject())
        {
            current->UpdateHistogram(false);
            current->CalculateColoc();
        }
}

// ---- Build, update, covering -------------------------------------------------------------------

void DenseVoxelActionMenuState::Build()
{
    m_project = GetCurrentProject();
    // Without a project neither the receivers nor the handlers are set up, so the menu stays
    // inert; Update returns early for the same reason.
    if (!m_project)
        return;
    m_project->CreateHistogram();
    // The mesh-review menu opens over this one once it is built (the first Update), never onto a
    // half-built state.
    if (const std::shared_ptr<MeshSet> meshes = m_project->GetMeshSetPtr())
        m_meshReviewPending = meshes->GetMeshReviewMode();

    m_gui = GUILoader::GetInstance()->LoadDOC("VolumeActionMenu.xml");
    if (SB::EventManager* events = MenuState::GetEventManager())
    {
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
        events->AddReceiver<VoiceCmd::VoiceCommandEvent>(this, 255);
    }
    if (!m_gui)
    {
        Print(PRINT_ERROR, "DenseVoxelActionMenuState: the page VolumeActionMenu.xml did not load");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        // The receivers are already registered at this point, so the table is filled even without
        // a page; otherwise each action, closing included, would be reported as unknown.
        FillHandlers();
        return;
    }
    if (auto* rate = dynamic_cast<SB::Slider*>(m_gui->GetElement("FrameHzSlider")))
    {
        rate->SetValue(1.0f);
        // The handler truncates the slider value to an index, so the range ends half a step above
        // the last one. With an index end of 5 the range is 0 to 4.5, and 4.5 truncates to 4, the
        // last index; a range up to 5 would reach an index that does not exist.
        rate->SetRange(0.0f, static_cast<float>(m_project->GetFrameHzIndexEnd()) - 0.5f);
        // The real index is set after the range, so that it is placed on the new scale.
        rate->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
    }
    m_frameSliderHeld = false;
    m_frameSlider = m_gui->GetElement("FrameSlider");
    m_frameLabel = m_gui->GetElement("Framelabel");
    // Frames count from 0: ten frames give a range of 0 to 9, and a count of 0 gives 0 to 0
    // instead of a negative end.
    if (auto* frames = dynamic_cast<SB::Slider*>(m_frameSlider))
        frames->SetRange(0.0f, static_cast<float>(std::max(m_project->GetFrameCount() - 1, 0)));
    // Taken out of the page, the template is not displayed with it, and with its events detached
    // it does not react to input; the member now owns it.
    m_checkBoxTemplate = m_gui->RemoveElement("CheckBoxTemplate");
    if (m_checkBoxTemplate)
        m_checkBoxTemplate->DetachEvents();
    if (GetCore() && GetCore()->GetAttachedProject())
        ColourElement("ThumbnailBackground", "Accent");
    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    BuildRenderSliders();
    const char* backdrops[3] = {"Background", "SliderPanel", "SliderBox"};
    for (int i = 0; i < 3; ++i)
        if (SB::GUIElement* element = m_gui->GetElement(backdrops[i]))
        {
            // Raises red, green and blue to 1 / 2.2 and leaves alpha as it is: a channel of 0.25
            // is stored as about 0.53. An element missing from the page leaves its entry
            // untouched.
            const glm::vec4 c = element->GetProxy().GetColor();
            m_backdropColors[i] = glm::vec4(std::pow(c.r, kBackdropGamma), std::pow(c.g, kBackdropGamma),
                                            std::pow(c.b, kBackdropGamma), c.a);
        }
    FillHandlers();
}

void DenseVoxelActionMenuState::Update(float, SB::Camera*)
{
    if (!m_project)
        return;
    if (m_meshReviewPending)
    {
        // Cleared before the push, so the review menu opens once and does not come back at each
        // Update after the user closes it. A mirror state drops the request without opening
        // anything.
        m_meshReviewPending = false;
        if (!IsMirror())
            Open<MeshReviewMenuState>();
    }
    if (m_needsRebuild)
    {
        // Cleared before the rebuild, so a request raised during the rebuild survives until the
        // next Update.
        m_needsRebuild = false;
        BuildRenderSliders();
    }
    else if (m_project->AreMovieControlsDirty())
    {
        // The flag must be cleared before the call, because UpdateMovieControls sets it again
        // while the rate slider is being dragged; the other order would lose that request.
        m_project->SetAreMovieControlsDirty(false);
        UpdateMovieControls();
    }
    // During a drag the project still has the old frame loaded, so writing its number here would
    // pull the slider out of the user's hand.
    if (!m_frameSliderHeld)
        SetFrameLabel(m_project->GetCurrentFrameId(), true);
    UpdateOptionCheckBoxes();
}

void DenseVoxelActionMenuState::Deactivate()
{
    if (m_gui)
        m_gui->DetachEvents();
    if (SB::EventManager* events = MenuState::GetEventManager())
    {
        // Removing and adding again moves the registration from all channels to the wrist channel.
        // The voice registration is left alone, so the close command is still heard while this
        // menu is covered.
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, MenuStateMachine::kWristChannel);
    }
}

void DenseVoxelActionMenuState::Activate()
{
    MenuState::Activate();
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, 255);
    // The render may have changed while the menu was covered, for instance through the wrist
    // channel, so the panels are regenerated.
    m_needsRebuild = true;
}

void DenseVoxelActionMenuState::OnMenuButton() { m_machine->PopState(); }

// ---- Dispatch ------------------------------------------------------------------------------------

void DenseVoxelActionMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    const auto found = m_handlers.find(action.name);
    if (found == m_handlers.end())
    {
        Print(PRINT_WARNING, "Unknown event: %s", action.name.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, 1261);
        return;
    }
    // A handler may close this menu: it runs on its own copy.
    const Handler handler = found->second;
    handler(action);
}

void DenseVoxelActionMenuState::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    if (event.kind != kCloseVoiceKind)
        return;
    // Fetched before the pop, which may destroy this state: after PopState only this local and the
    // event are used, no member.
    SB::EventManager* events = MenuState::GetEventManager();
    // Unregistering comes before the event is sent on; otherwise the command would return here and
    // pop a second menu.
    if (events)
        events->RemoveReceiver<VoiceCmd::VoiceCommandEvent>(this);
    m_machine->PopState();
    // The other listeners hear the command too (this state no longer does).
    if (events)
        events->SendEvent(event, 255);
}

void DenseVoxelActionMenuState::FillHandlers()
{
    // The handlers capture this, so the table must not outlive the state.
    m_handlers.clear();
    auto& h = m_handlers;
    h["volaction_close"] = [this](const auto&) { OnClose(); };
    h["palette"] = [this](const auto& a) { OnPalette(a); };
    h["volaction_loop"] = [this](const auto&) {
        m_project->ToggleLoop();
        UpdateMovieControls();
    };
    h["mm_help"] = [this](const auto&) { Open<HelpMenuState>(); };
    h["volaction_play_movie"] = [this](const auto&) {
        m_project->SetPlayState(!m_project->IsPlaying(), true);
        m_needsRebuild = true;
    };
    h["volaction_previous_frame"] = [this](const auto&) {
        m_project->LoadPreviousFrame();
        m_needsRebuild = true;
    };
    h["volaction_next_frame"] = [this](const auto&) {
        m_project->LoadNextFrame();
        m_needsRebuild = true;
    };
    h["frameHzSlider"] = [this](const auto& a) { OnFrameHzSlider(a); };
    h["volaction_colorSwitch"] = [this](const auto&) { Open<ColorSwitchMenuState>(); };
    h["volaction_transferFunction"] = [this](const auto&) { OnTransferFunction(); };
    h["slider_action_frame"] = [this](const auto& a) { OnFrameSlider(a); };
    // Only marks the panels as stale; several such requests before the next Update lead to a
    // single rebuild.
    h["volaction_regen_content"] = [this](const auto&) { m_needsRebuild = true; };
    h["volaction_config"] = [this](const auto&) { Open<ConfigMenuState>(); };
    h["volaction_save"] = [this](const auto&) { OnSave(); };
    h["volaction_show_tablet"] = [this](const auto& a) { OnShowTablet(a); };
    h["channel_select"] = [this](const auto& a) { OnChannelSelect(a); };
    h["checkbox_channel_select"] = [this](const auto& a) { OnChannelCheckBox(a); };
    h["slider_action"] = [this](const auto& a) { OnSlider(a); };
    h["wrist_slider_action"] = [this](const auto& a) { OnWristSlider(a); };
    h["double_slider_action"] = [this](const auto& a) { OnDoubleSlider(a); };
    h["wrist_selection_action"] = [this](const auto&) {
        // The selection may have changed which project is current, so the pointer is read anew;
        // the handlers that use m_project then act on the newly chosen one.
        m_project = GetCurrentProject();
        if (!m_project)
            return;
        // The two projects may differ in length, so the slider's range is set again from the new
        // frame count.
        if (auto* frames = dynamic_cast<SB::Slider*>(m_frameSlider))
            frames->SetRange(0.0f, static_cast<float>(std::max(m_project->GetFrameCount() - 1, 0)));
        m_needsRebuild = true;
    };
    h["checkbox_action"] = [this](const auto& a) { OnCheckBoxAction(a); };
    h["update_shader_settings"] = [this](const auto&) { m_needsRebuild = true; };
    h["shader_preset"] = [this](const auto& a) { OnShaderPreset(a); };
    h["auto_window"] = [this](const auto&) {
        if (VoxelProject* current = GetCurrentProject())
            current->AutoWindow();
    };
    h["auto_threshold"] = [this](const auto&) {
        if (VoxelProject* current = GetCurrentProject())
            current->AutoThreshold();
    };
    h["first_project_settings"] = [this](const auto& a) { OnProjectSettings(false, a); };
    h["second_project_settings"] = [this](const auto& a) { OnProjectSettings(true, a); };
}

// ---- Time series ---------------------------------------------------------------------------------

void DenseVoxelActionMenuState::SetFrameLabel(int frame, bool moveSlider)
{
    if (m_frameLabel)
    {
        char text[64];
        std::snprintf(text, sizeof text, "<b>Frame:</b> %d ", frame);
        SetLabel(m_frameLabel, text);
    }
    // Callers reacting to the slider itself pass false, so the handle stays where the user put it.
    if (moveSlider)
        if (auto* slider = dynamic_cast<SB::Slider*>(m_frameSlider))
            slider->SetValue(static_cast<float>(frame));
}

void DenseVoxelActionMenuState::OnFrameSlider(const SB::BasicEvents::GUIAction& action)
{
    // A value that is not a number or is infinite has no integer counterpart, and converting it
    // would be undefined.
    if (!std::isfinite(action.value))
        return;
    // The clamp keeps the value within the range of int before the conversion, and truncation
    // drops the fraction: 7.9 means frame 7.
    const int frame = static_cast<int>(std::trunc(std::clamp(action.value, -1.0e9f, 1.0e9f)));
    // Dragging only rewrites the label; the frame is loaded once, by the event that ends the drag.
    if (!action.inProgress)
    {
        m_project->LoadFrame(frame, true);
        m_project->UpdateKeyFrameTime();
        UpdateMovieControls();
    }
    // Written after UpdateMovieControls, which puts the project's current frame in the label, so
    // the text ends up with the frame the user asked for.
    SetFrameLabel(frame, false);
    // While this is set, Update leaves the frame label and slider alone; the final event clears
    // it.
    m_frameSliderHeld = action.inProgress;
}

void DenseVoxelActionMenuState::OnFrameHzSlider(const SB::BasicEvents::GUIAction& action)
{
    const int end = m_project->GetFrameHzIndexEnd();
    // An end of 0 would make the remainder below a division by zero.
    if (end <= 0 || !std::isfinite(action.value))
        return;
    // With an end of 5, a value of 4.5 gives index 4, 5.0 wraps to 0, and -1.2 gives -1, which the
    // next test rejects.
    const int index = static_cast<int>(std::trunc(std::clamp(action.value, -1.0e9f, 1.0e9f))) % end;
    // Many drag events truncate to the index already set; these are dropped, so the project is
    // changed only when the index really moves.
    if (index < 0 || index == m_project->GetFrameHzIndex())
        return;
    m_project->SetFrameHzIndex(index, true);
    UpdateMovieControls();
}

void DenseVoxelActionMenuState::UpdateMovieControls()
{
    if (!m_project || !m_gui)
        return;
    SetFrameLabel(m_project->GetCurrentFrameId(), true);
    if (auto* play = dynamic_cast<SB::CheckBox*>(m_gui->GetElement("PlayPauseCheckBox")))
        play->SetChecked(m_project->IsPlaying());
    if (auto* loop = dynamic_cast<SB::CheckBox*>(m_gui->GetElement("LoopCheckBox")))
        loop->SetChecked(!m_project->IsLooping());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f <b>Hz</b>", static_cast<double>(m_project->GetFrameHzValue()));
    SetLabel(m_gui->GetElement("FrameHzLabel"), text);
    if (auto* rate = dynamic_cast<SB::Slider*>(m_gui->GetElement("FrameHzSlider")))
    {
        // The handle is not moved under the user's hand. Marking the controls dirty makes a later
        // Update try again, until the drag is over and the slider can settle on the stored index.
        if (rate->IsDragging())
            m_project->SetAreMovieControlsDirty(true);
        else
            rate->SetValue(static_cast<float>(m_project->GetFrameHzIndex()));
    }
}

// ---- Comparison, tablet, saving, closing ---------------------------------------------------------

void DenseVoxelActionMenuState::OnProjectSettings(bool second, const SB::BasicEvents::GUIAction& action)
{
    Core* core = GetCore();
    // Both projects are needed: without a volume project in first place, or without an attached
    // one, there is nothing to choose between.
    VoxelProject* first = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    VoxelProject* other = core ? core->GetAttachedProject() : nullptr;
    if (!first || !other)
        return;
    VoxelProject* chosen = second ? other : first;
    VoxelProject* left = second ? first : other;
    if (!second)
    {
        first->DilateMasks(false);
        other->DilateMasks(false);
    }
    // The project being left gives up its current mark before the chosen one takes it, so the two
    // are not marked at the same time.
    left->SetIsCurrent(false);
    left->SetMoveMeshOnly(false);
    chosen->SetIsCurrent(true);
    chosen->CreateHistogram();
    chosen->CalculateColoc();
    chosen->FadeBoundingBox();
    left->StopFadingBoundingBox();
    ColourElement(second ? "SecondThumbnailBackground" : "ThumbnailBackground", "Accent");
    ColourElement(second ? "ThumbnailBackground" : "SecondThumbnailBackground", "Line");
    // The choice is announced as an event on the wrist channel instead of switching m_project
    // here. This menu handles the same action itself: its handler rereads the current project,
    // resets the frame range and asks for a rebuild.
    SB::BasicEvents::GUIAction selection;
    selection.name = "wrist_selection_action";
    selection.argument = action.argument;
    selection.value = 0.0f;
    selection.inProgress = true;
    if (SB::EventManager* events = MenuState::GetEventManager())
        events->SendEvent(selection, MenuStateMachine::kWristChannel);
}

void DenseVoxelActionMenuState::OnShowTablet(const SB::BasicEvents::GUIAction& action)
{
    Core* core = GetCore();
    Tablet* tablet = core ? core->GetTablet() : nullptr;
    if (tablet)
    {
        tablet->SetVisible(action.checked);
        if (action.checked)
        {
            // The histogram and colocalisation are brought up to date when the tablet is shown,
            // not when it is hidden.
            if (VoxelProject* current = GetCurrentProject())
            {
                current->CreateHistogram();
                current->CalculateColoc();
            }
            glm::mat4 view(1.0f);
            // The inverse of the view matrix is the camera's place in the world. Without a camera
            // the identity stays, and the tablet is placed relative to the world origin.
            if (const SB::Camera* camera = core->GetCamera())
                view = glm::inverse(camera->GetViewMatrix());
            // The offset runs along the camera's own axes: 0.05 to the left, 0.4 down and 0.75
            // forward, since the view looks along negative z.
            glm::mat4 place = glm::translate(view, glm::vec3(-0.05f, -0.4f, -0.75f));
            // The angles are in radians: 180 degrees about z, then 200 about y, then 72 about x.
            // Each turn applies to the axes left by the one before, so changing their order
            // changes the final pose.
            place = glm::rotate(place, 3.1415927f, glm::vec3(0.0f, 0.0f, 1.0f));
            place = glm::rotate(place, 3.4906588f, glm::vec3(0.0f, 1.0f, 0.0f));
            place = glm::rotate(place, 1.2566371f, glm::vec3(1.0f, 0.0f, 0.0f));
            tablet->SetTransformation(place);
        }
    }
    m_needsRebuild = true;
}

void DenseVoxelActionMenuState::OnSave()
{
    // Takes back the Accent colour that MarkUnsaved gives the icon after an edit.
    ColourElement("Save icon", "AccentDark");
    m_project->SaveShaderSettings();
    m_project->SaveCutPlanes();
    m_project->SaveCutPlanesColorList();
    // The axis index belongs to multivariate data, so it is saved only for a project that has
    // some.
    if (!m_project->GetMultivariateData().empty())
        m_project->SaveMVDAxisIndex();
}

void DenseVoxelActionMenuState::OnClose()
{
    Core* core = GetCore();
    if (!core)
        return;
    // Playback is stopped before the shared values are cleared and the project is left.
    if (NarrationPlayer* narration = core->GetNarrationPlayer())
        if (narration->GetState() == 2 || narration->GetState() == 3)
            narration->StopPlaying();
    if (PresentationManager* presentations = core->GetPresentationManager())
        if (presentations->GetState() == 1)
            presentations->StopPlaying();
    MultiplayerClient* client = core->GetMultiplayerClient();
    if (client && client->IsActiveState())
    {
        // Clears what this user shared about both projects: a lone line break for the project
        // entries, empty texts for the settings and palettes, and -1 for the numbers and matrices.
        client->UpdateOpenedProject("\n");
        client->UpdateAttachedProject("\n");
        client->UpdateShaderUniforms("");
        client->UpdateAttachedShaderUniforms("");
        client->UpdateShaderVariant(-1);
        client->UpdateAttachedShaderVariant(-1);
        client->UpdateColorMatrix(glm::ivec4(-1));
        client->UpdateAttachedColorMatrix(glm::ivec4(-1));
        client->UpdateColorPalette(-1);
        client->UpdateNewColorPalette("");
        client->UpdateAttachedColorPalette(-1);
        client->UpdateNewAttachedColorPalette("");
        // Connected, the session closes the project for everyone (and so here too).
        if (client->GetState() != MultiplayerClient::STATE_RECORDING)
            return;
    }
    m_project->SetPlayState(false, true);
    // The first pop may destroy this state, so the machine is kept in a local and m_machine is not
    // read again. The first pop takes off this menu, the second the state beneath it.
    MenuStateMachine* machine = m_machine;
    machine->PopState();
    machine->PopState();
}
