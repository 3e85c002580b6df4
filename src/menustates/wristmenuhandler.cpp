/*
 * Turns the wrist page's check-box and selection actions into changes of the core's projects, then
 * reports each change back on the wrist channel. The event receiver parses the argument text
 * first, so the toggle methods get numbers only. Channel toggles go to the current render scheme,
 * selections to the main and attached projects. The answers carry names the receiver does not
 * handle, so they start no second toggle here. The page and the core are plain pointers shared by
 * the methods, and either may be null.
 */
#include "menustates/wristmenuhandler.h"

#include <charconv>

#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "keyframes/itrack.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguielement.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"

namespace
{
// The shared-state key-frame track.
constexpr int kStateTrack = 1;
// The value a channel's remembered intensity is reset to when it is switched off elsewhere.
constexpr float kResetSliderValue = 3.0f;

// Null without a page, without an element of that name, or when the element is not a check box, so
// callers test the result. Channel 2 looks up "Checkbox2".
SB::CheckBox* Box(SB::GUIElement* page, int channel)
{
    return page ? dynamic_cast<SB::CheckBox*>(page->GetElement("Checkbox" + std::to_string(channel))) : nullptr;
}

// Each step passes a null on, so a non-null result also proves that the core is non-null;
// ToggleChannel relies on this.
RenderSchemes::Render* CurrentRender(const Core* core)
{
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    return schemes ? schemes->GetCurrentRender() : nullptr;
}
} // namespace

WristMenuHandler::WristMenuHandler(Core* core) : m_core(core)
{
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->AddReceiver<SB::BasicEvents::GUIAction>(this, kWristChannel);
}

WristMenuHandler::~WristMenuHandler()
{
    // The core is used again here, so it must outlive the handler.
    if (SB::EventManager* events = m_core ? m_core->GetEventManager() : nullptr)
        events->RemoveReceiver<SB::BasicEvents::GUIAction>(this);
}

std::optional<int> WristMenuHandler::ParseIndex(const std::string& text, int low, int high)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // The pointer check refuses trailing text: "2x" stops at the "x". from_chars skips no white
    // space and takes no plus sign, so " 2" and "+2" fail too, and a number too large for int sets
    // the error. With the range 0 to 3, "3" gives 3 and "4" gives nothing.
    if (text.empty() || error != std::errc() || ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

void WristMenuHandler::SetPage(SB::GUIElement* page)
{
    // The pointer is kept for later events, so a page must be replaced or cleared with null before
    // it is destroyed.
    m_page = page;
    if (m_page)
        RefreshColours();
}

void WristMenuHandler::RefreshColours()
{
    if (!m_page || !m_core || !m_core->GetProject() || m_core->GetAttachedProject())
        return;
    const VoxelProject* project = BaseProject::ToVoxelProject(m_core->GetProject());
    if (!project)
        return;
    // Stops at four channels even when the project has more, since the page has no further boxes.
    for (int channel = 0; channel < project->GetChannelCount() && channel < 4; ++channel)
        if (SB::CheckBox* box = Box(m_page, channel))
            box->GetProxy().SetColor(glm::vec4(project->GetColorForChannel(channel), 1.0f));
}

void WristMenuHandler::SetChannelCheckbox(int channel, bool off)
{
    if ((m_core && m_core->GetAttachedProject()) || channel < 0 || channel > 3)
        return;
    // The reset needs no page: the render's value changes even when there is no box to update.
    if (off)
        if (RenderSchemes::Render* render = CurrentRender(m_core))
            render->SetSliderValue(channel, kResetSliderValue);
    if (SB::CheckBox* box = Box(m_page, channel))
        box->SetChecked(!off);
}

void WristMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    if (action.name == "ToggleChn")
    {
        const std::optional<int> channel = ParseIndex(action.argument, 0, 3);
        if (!channel)
        {
            Print(PRINT_WARNING, "WristMenuHandler: ignored \"ToggleChn\" for the channel \"%s\" (0 to 3)",
                  action.argument.c_str());
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            return;
        }
        ToggleChannel(action, *channel);
    }
    else if (action.name == "ToggleSelection")
    {
        // The full int range means only text that is not an int is refused here; ToggleSelection
        // decides which numbers have a branch.
        const std::optional<int> selection = ParseIndex(action.argument, INT32_MIN, INT32_MAX);
        if (!selection)
        {
            Print(PRINT_WARNING, "WristMenuHandler: ignored \"ToggleSelection\" with the argument \"%s\"",
                  action.argument.c_str());
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            return;
        }
        ToggleSelection(*selection);
    }
}

void WristMenuHandler::ToggleChannel(const SB::BasicEvents::GUIAction& action, int channel)
{
    // A relayed action only mirrors a state set elsewhere, so it returns before the render, the
    // key frames or the event manager is touched. The exact comparison works because a float holds
    // -999 exactly.
    if (action.value == kRelayMark)
    {
        if (SB::CheckBox* box = Box(m_page, channel))
            box->SetChecked(action.checked);
        return;
    }
    if (!m_page)
        return;
    RenderSchemes::Render* render = CurrentRender(m_core);
    if (!render)
        return;
    const bool on = action.checked;
    // Saved before the toggle below, while the channel's intensity has not yet been switched off.
    if (!on)
        render->SaveSliderValue(channel);
    render->ToggleIntensityByChannel(channel, on, m_core);
    if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
    {
        // A time of (-1, -1) counts as no key frame; otherwise the toggle is also recorded on the
        // state track at that time.
        const glm::ivec2 time = keyFrames->GetKeyFrameTime(kStateTrack);
        if (time != glm::ivec2(-1, -1))
            if (std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(kStateTrack))
                track->AddKeyFrame(time.x, time.y, false);
    }
    SB::BasicEvents::GUIAction answer;
    answer.name = "checkbox_channel_select";
    answer.argument = action.argument;
    answer.checked = on;
    // Read after the toggle: a channel switched on reports its slider value, one switched off
    // reports the fixed off intensity.
    answer.value = on ? render->GetSliderValues()[channel] : RenderSchemes::kIntensityOff;
    answer.value2 = kRelayMark;
    if (SB::EventManager* events = m_core->GetEventManager())
        events->SendEvent(answer, kWristChannel);
}

void WristMenuHandler::ToggleSelection(int selection)
{
    if (!m_core)
        return;
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    VoxelProject* attached = m_core->GetAttachedProject();
    // Runs for both projects before the selection is looked at, so it happens whichever branch
    // follows.
    if (main)
        main->DilateMasks(false);
    if (attached)
        attached->DilateMasks(false);
    // Selecting one project clears the other's current flag, mesh-only movement and bounding-box
    // fade. The attached project is unbound in this branch and the next, so it is then edited on
    // its own.
    if (selection == 0 && main)
    {
        if (attached)
        {
            attached->SetIsCurrent(false);
            attached->SetIsBound(false);
            attached->SetMoveMeshOnly(false);
            attached->StopFadingBoundingBox();
        }
        main->SetIsCurrent(true);
        main->CreateHistogram();
        main->CalculateColoc();
        main->FadeBoundingBox();
    }
    else if (selection == 1 && attached)
    {
        attached->SetIsCurrent(true);
        attached->SetIsBound(false);
        attached->CreateHistogram();
        attached->CalculateColoc();
        attached->FadeBoundingBox();
        if (main)
        {
            main->SetIsCurrent(false);
            main->SetMoveMeshOnly(false);
            main->StopFadingBoundingBox();
        }
    }
    else if (selection == 2)
    {
        // With both selected, the core resets the selection state, both bounding boxes fade, and
        // the histogram and colocalisation are computed from the main project only.
        m_core->ResetProjectSelection();
        if (main)
        {
            main->CreateHistogram();
            main->CalculateColoc();
            main->FadeBoundingBox();
        }
        if (attached)
            attached->FadeBoundingBox();
    }
    // Sent after the projects have changed, so receivers that query them see the new selection.
    SB::BasicEvents::GUIAction answer;
    answer.name = "wrist_selection_action";
    answer.argument = std::to_string(selection);
    if (SB::EventManager* events = m_core->GetEventManager())
        events->SendEvent(answer, kWristChannel);
}
