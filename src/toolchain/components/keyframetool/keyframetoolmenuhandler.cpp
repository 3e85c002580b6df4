/*
 * Shows the key frame track on the tool's menu page and carries the page's events back to the
 * KeyFrameManager. LoadMenu keeps pointers into the page, and Update then calls RefreshTimeline
 * each frame to place the cursor and the per-key options, with RebuildTimeline replacing the
 * markers when something changed. Most edits mark the pages of both hands dirty; each page clears
 * its own mark once it has rebuilt, so the other hand's page follows on its next refresh. Deleting
 * all key frames is a hold that a press starts and Update times.
 */
#include "toolchain/components/keyframetool/keyframetoolmenuhandler.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>

#include <boost/filesystem.hpp>

#include "capture/capturemanager.h"
#include "capture/keyframecapturereceiver.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "keyframes/keyframemanager.h"
#include "keyframes/worldstatetrack.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/roommanager.h"
#include "projects/baseproject.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbgui/sbtimeline.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "statesync/worldstate.h"
#include "toolchain/components/defaulttooldevices.h"
#include "toolchain/components/keyframetool/keyframetoollogic.h"
#include "toolchain/components/pointertrigger.h"
#include "toolchain/components/toolmenufiles.h"
#include "toolchain/tool.h"

namespace
{
constexpr const char* kRotationTemplateFile = "RotationKeyframeTemplate.xml";
constexpr int kUserTrack = 1;
constexpr float kDeletePulse = 1.0f;
// The view scrolls by this share per refresh while the cursor is outside [0.3, 0.7] of it.
constexpr float kScrollStep = 0.02f;
// Videos named alike within one second get a counter up to this.
constexpr int kMaxVideoCounter = 9999;

using LC = SB::LayoutConstraint;

glm::vec4 GuiColour(const char* name) { return GUILoader::GetInstance()->GetColorVariable(name); }

// The format must take exactly one double. snprintf cuts the text at 63 characters, so a huge
// value is shortened instead of overrunning the buffer.
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}
} // namespace

KeyFrameToolMenuHandler::KeyFrameToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}

KeyFrameToolMenuHandler::~KeyFrameToolMenuHandler() = default;

KeyFrameManager* KeyFrameToolMenuHandler::Manager() const
{
    Core* core = GetOwner() ? GetOwner()->GetCore() : nullptr;
    return core ? core->GetKeyFrameManager() : nullptr;
}

KeyFrameToolLogic* KeyFrameToolMenuHandler::Logic() const
{
    return GetOwner() ? GetOwner()->GetComponent<KeyFrameToolLogic>() : nullptr;
}

bool KeyFrameToolMenuHandler::IsMyPageDirty() const
{
    const KeyFrameManager* manager = Manager();
    if (!manager)
        return false;
    const std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    // The first mark belongs to the hand for which GetHand() is true, the second to the other one.
    // A manager implies an owner, so GetOwner() needs no test here.
    return GetOwner()->GetHand() ? dirty.first : dirty.second;
}

void KeyFrameToolMenuHandler::ClearMyPageDirty() const
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    // The manager takes both marks together, so the pair is read, one half cleared and both
    // written back. Writing false for both would make the other hand's page miss the change.
    std::pair<bool, bool> dirty = manager->GetAreMenusDirty();
    (GetOwner()->GetHand() ? dirty.first : dirty.second) = false;
    manager->SetAreMenusDirty(dirty.first, dirty.second);
}

// An element that is missing or of another type is skipped, as in SetLabel and SetSlider, so a
// page may leave out a control and callers need no test before or after LoadMenu.
void KeyFrameToolMenuHandler::SetChecked(const char* name, bool checked)
{
    if (auto* box = m_root ? dynamic_cast<SB::CheckBox*>(m_root->GetElement(name)) : nullptr)
        box->SetChecked(checked);
}

void KeyFrameToolMenuHandler::SetLabel(const char* name, const std::string& text)
{
    if (auto* label = m_root ? dynamic_cast<SB::Label*>(m_root->GetElement(name)) : nullptr)
        label->SetText(text);
}

void KeyFrameToolMenuHandler::SetSlider(const char* name, float value)
{
    if (auto* slider = m_root ? dynamic_cast<SB::Slider*>(m_root->GetElement(name)) : nullptr)
        slider->SetValue(value);
}

std::unique_ptr<SB::GUIElement> KeyFrameToolMenuHandler::LoadMenu()
{
    std::unique_ptr<SB::GUIElement> page = GUILoader::GetInstance()->LoadDOC(ToolMenuFiles::kKeyFrame);
    // The caller owns the page and m_root only borrows it, so the page must outlive the calls that
    // use m_root, m_timeline and m_scroll. The latter two are cleared before the early return so
    // that a failed load leaves no pointers into the previous page.
    m_root = page.get();
    m_loaded = false;
    m_timeline = nullptr;
    m_scroll = nullptr;
    if (!m_root)
    {
        Print(PRINT_ERROR, "The key frame tool's menu \"%s\" did not load", ToolMenuFiles::kKeyFrame);
        return page;
    }
    // The rotation bar's template, read with the first page (the GUI files are at hand by then).
    if (!m_rotationTemplate)
    {
        std::unique_ptr<SB::GUIElement> doc = GUILoader::GetInstance()->LoadDOC(kRotationTemplateFile);
        // The loaded document dies at the end of this block, so the bar is cloned out of it. After
        // a failure the template stays empty: AddRotationSpan then adds nothing, and the next
        // LoadMenu tries again.
        if (SB::GUIElement* bar = doc ? doc->GetElement("keyframe_rotation") : nullptr)
            m_rotationTemplate = bar->Clone();
        else
            Print(PRINT_ERROR, "The key frame tool's rotation bar \"%s\" did not load", kRotationTemplateFile);
    }
    m_timeline = dynamic_cast<SB::Timeline*>(m_root->GetElement("keyframe_timeline"));
    m_scroll = dynamic_cast<SB::ScrollWindow*>(m_root->GetElement("keyframe_timeline_scrollwindow"));
    // The markers' material is a GL object: without a context they lay out but draw nothing.
    m_markerMaterial.reset();
    if (SB::GLFunctionsLoaded())
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("Sprite.fs", "Sprite.vs", "");
        if (shader && shader->IsUsable())
            m_markerMaterial =
                SB::MaterialManager::Instance()->CreateMaterial("timeline_event", shader)->CreateInstance("timeline_event");
    }
    if (m_scroll)
        m_scroll->SetSnapLength(FLT_MIN);
    KeyFrameManager* manager = Manager();
    if (GetOwner()->GetController() && manager)
    {
        const bool hand = GetOwner()->GetHand();
        // The stored zoom takes the same path as a slider change, so label, slider, timeline and
        // scroll length agree. It must come before the refresh below, which works out the
        // scrolling from the zoom.
        SetTimelineZoom(ConfigManager::GetFloatVariable(hand ? "timelineZoomR" : "timelineZoomL"), hand);
        for (const char* name : {"keyframe_pause_play_button", "keyframe_capture_button"})
            if (SB::GUIElement* box = m_root->GetElement(name))
                box->SetEnabled(true);
        RefreshTimeline();
        // A new page has no markers yet, while the manager may be neither dirty nor moved, so the
        // rebuild is forced. m_loaded is set only afterwards, which keeps these first rebuilds
        // from detaching the scroll window's events.
        RebuildTimeline(manager->GetTotalTime(), true);
        m_loaded = true;
    }
    return page;
}

void KeyFrameToolMenuHandler::SetTimelineZoom(float zoom, bool hand)
{
    // Zero, negative, infinite and NaN values are refused before anything is stored, so the saved
    // setting and the page keep their old zoom.
    if (!std::isfinite(zoom) || zoom <= 0.0f)
    {
        Print(PRINT_WARNING, "The key frame timeline keeps its zoom: %f is no zoom", double(zoom));
        return;
    }
    ConfigManager::SetFloatVariable(hand ? "timelineZoomR" : "timelineZoomL", zoom);
    ConfigManager::SaveConfig();
    SetLabel("keyframe_timeline_zoom_value", Format("%.1f", double(zoom)));
    SetSlider("keyframe_timeline_zoom_slider", zoom);
    if (m_timeline)
    {
        m_timeline->SetZoom(zoom);
        // The scrolled content grows with the zoom: a timeline 500 wide at zoom 2 gets an inner
        // length of 1000.
        if (m_scroll)
            m_scroll->SetInternalLength(zoom * m_timeline->GetWidth());
    }
}

// Gives the cursor's place in the visible part of the timeline, roughly 0 at its left edge and 1
// at its right, but not clamped. At zoom 2, time 3000 of 6000 and scroll position 0.2 it is 0.95 -
// 0.203 = 0.747, past the 0.7 at which RebuildTimeline scrolls on. The test for a total of zero or
// less prevents a division by zero; the 0 returned then lets the view drift back towards the
// start.
float KeyFrameToolMenuHandler::GetCursorViewFraction() const
{
    const KeyFrameManager* manager = Manager();
    if (!manager || !m_timeline || !m_scroll || manager->GetTotalTime() <= 0)
        return 0.0f;
    return 0.95f * m_timeline->GetZoom() * float(manager->GetTime()) / float(manager->GetTotalTime()) -
           1.015f * m_scroll->GetScrollPosition();
}

// Maps a direction to the name of its button under "360_buttons_root". The comparison is exact, so
// (1, 0, 0) gives "x_pos" while (2, 0, 0) or a slightly tilted axis gives "custom".
std::string KeyFrameToolMenuHandler::RotationButtonName(const glm::vec3& d)
{
    struct Axis
    {
        glm::vec3 direction;
        const char* name;
    };
    static const Axis kAxes[] = {{{1, 0, 0}, "x_pos"},  {{-1, 0, 0}, "x_neg"}, {{0, 1, 0}, "y_pos"},
                                 {{0, -1, 0}, "y_neg"}, {{0, 0, 1}, "z_pos"},  {{0, 0, -1}, "z_neg"}};
    if (d == glm::vec3(0.0f))
        return "";
    for (const Axis& axis : kAxes)
        if (d == axis.direction)
            return axis.name;
    return "custom";
}

void KeyFrameToolMenuHandler::HighlightRotationButton(const std::string& name)
{
    SB::GUIElement* buttons = m_root ? m_root->GetElement("360_buttons_root") : nullptr;
    if (!buttons)
        return;
    const glm::vec4 on = GuiColour("AccentDarker");
    const glm::vec4 off = GuiColour("AccentDark");
    // Each child is set, not just the chosen one, so the button highlighted before is switched off
    // in the same pass. An empty name matches no child and clears them all.
    buttons->ForEachChild([&](SB::GUIElement* child) {
        const bool chosen = !name.empty() && child->GetName() == name;
        child->GetProxy().SetColor(chosen ? on : off);
        if (auto* box = dynamic_cast<SB::CheckBox*>(child))
            box->SetChecked(chosen);
    });
}

void KeyFrameToolMenuHandler::RefreshTimeline()
{
    KeyFrameManager* manager = Manager();
    if (!m_root || !manager)
        return;
    const int t = manager->GetTime();
    // The rebuild comes first because it sets the timeline's duration, which the cursor below is
    // measured against. A changed time forces it even when the page is not marked dirty.
    RebuildTimeline(manager->GetTotalTime(), IsMyPageDirty() || t != manager->GetLastTime());

    const int duration = m_timeline ? m_timeline->GetDuration() : 0;
    // The cursor's left edge is a percentage of the duration: 1500 ms of 6000 ms gives 25. A
    // missing timeline or a zero duration puts it at 0 instead of dividing by zero.
    if (SB::GUIElement* cursor = m_root->GetElement("keyframe_timeline_cursor"))
        cursor->SetLayoutConstraint(LC::LEFT, LC::REL, duration > 0 ? float(t) / float(duration) * 100.0f : 0.0f);
    SetLabel("keyframe_timeline_cursor_label", Format("<b>%.1f</b>", double(t) * 0.001));

    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack);
    // The pair holds the key frame's start in x and its hold in y, both in milliseconds; (-1, -1)
    // means that no key frame covers the time.
    const glm::ivec2 key = track ? track->GetKeyFrameTime(t) : glm::ivec2(-1, -1);
    const bool onKey = key != glm::ivec2(-1, -1);
    if (SB::GUIElement* options = m_root->GetElement("key_event_options"))
        options->SetVisible(onKey);
    bool notFirst = false;
    if (onKey)
    {
        const std::map<int, int> keys = track->GetKeyFrameTimes();
        // A rotation fills the stretch between the previous key frame and this one, so the first
        // key frame has none to offer. The map is sorted by start time, which makes begin() the
        // first.
        notFirst = !keys.empty() && keys.begin()->first != key.x;
    }
    if (SB::GUIElement* buttons = m_root->GetElement("360_buttons_root"))
        buttons->SetVisible(notFirst);
    if (manager->GetShowRotationHandle() != notFirst)
        manager->SetShowRotationHandle(notFirst);
    if (onKey)
    {
        SetSlider("keyframe_hold_slider", float(key.y) * 0.001f);
        SetLabel("keyframe_hold_slider_value", Format("%.1f", double(key.y) * 0.001));
    }
    if (notFirst)
    {
        const StateSync::WorldState* state = GetOwner()->GetCore()->GetWorldState();
        // The highlighted button comes from the shared world state and not from the stored key
        // frame. Without a world state the direction counts as zero.
        const glm::vec3 direction =
            state ? state->GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationDirection) : glm::vec3(0.0f);
        HighlightRotationButton(RotationButtonName(direction));
    }
}

// Runs on each refresh, but only the scrolling and the duration are handled each time. Markers,
// spans and check boxes are replaced when the ticks were rebuilt, the page is dirty or the caller
// forces it.
void KeyFrameToolMenuHandler::RebuildTimeline(int total, bool force)
{
    KeyFrameManager* manager = Manager();
    if (!m_root || !m_timeline || !manager)
        return;
    // The timeline takes no pointer input: its view follows the cursor alone.
    if (m_loaded && m_scroll)
        m_scroll->DetachEvents();
    if (m_scroll)
    {
        // One small step per refresh makes the view glide after the cursor instead of jumping.
        // Going back needs a position above the step, so the subtraction cannot take it below
        // zero.
        const float f = GetCursorViewFraction();
        const float s = m_scroll->GetScrollPosition();
        if (f < 0.3f && s > kScrollStep)
            m_scroll->SetScrollPosition(s - kScrollStep);
        else if (f > 0.7f)
            m_scroll->SetScrollPosition(s + kScrollStep);
    }
    if (m_timeline->WereTicksRebuilt() || IsMyPageDirty() || force)
    {
        // The old items are collected before any is removed, since removing one changes the child
        // list being walked. They are found by the name prefixes that AddKeyFrameMarker and
        // AddRotationSpan give them; changing a prefix there alone would leave stale items on the
        // timeline.
        std::vector<const SB::GUIElement*> old;
        for (const auto& child : m_timeline->GetChildren())
            if (child->GetName().find("keyframe_event") != std::string::npos ||
                child->GetName().find("keyframe_rotation") != std::string::npos)
                old.push_back(child.get());
        for (const SB::GUIElement* child : old)
            m_timeline->RemoveChild(child);

        const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack);
        // This is null when the track is of another kind; the markers are then still drawn, but no
        // rotation spans.
        const auto* worldStates = dynamic_cast<WorldStateTrack*>(track.get());
        // An empty time line has nothing to place: positions are shares of the total time.
        if (track && total > 0)
        {
            const std::map<int, int> keys = track->GetKeyFrameTimes();
            for (auto it = keys.begin(); it != keys.end(); ++it)
            {
                // The first key frame must be skipped: it has no predecessor, and std::prev on
                // begin() is undefined.
                if (it == keys.begin() || !worldStates)
                    continue;
                const auto previous = std::prev(it);
                if (const_cast<WorldStateTrack*>(worldStates)->HasRotationAt(it->first))
                    AddRotationSpan(previous->first + previous->second, it->first, total);
            }
            // Numbers follow the time order and start at 1, so inserting or deleting a key frame
            // renumbers the later ones. That is why all markers are made anew.
            int number = 0;
            for (const auto& [time, hold] : keys)
                AddKeyFrameMarker(time, hold, ++number, total);
        }
        ClearMyPageDirty();
        m_timeline->SetTicksRebuilt(false);

        const KeyFrameToolLogic* logic = Logic();
        // The check boxes are set from the logic and the manager, not from the last click, so a
        // change made on the other hand's page shows here too. The jump buttons turn grey while a
        // key frame is being moved.
        const bool moving = logic && logic->GetMoveKeyFrame();
        SetChecked("move_keyframe_checkbox", moving);
        for (const char* name : {"jump_previous_button", "jump_next_button"})
            if (SB::GUIElement* button = m_root->GetElement(name))
            {
                SB::RenderProxy proxy = button->GetProxy();
                proxy.SetColor(GuiColour(moving ? "InactiveGray" : "Accent"));
                button->SetProxy(proxy);
            }
        SetChecked("keyframe_capture_button", manager->GetIsCapturing());
        SetChecked("keyframe_pause_play_button", manager->GetPlayKeyFrameSequence());
    }
    m_timeline->SetDuration(total);
}

// Adds one numbered marker to the timeline. The total must be above zero, which RebuildTimeline
// has checked, because positions and widths are divided by it.
void KeyFrameToolMenuHandler::AddKeyFrameMarker(int time, int hold, int number, int total)
{
    const std::string name = "keyframe_event_" + std::to_string(time);
    auto marker = std::make_unique<SB::GUIElement>();
    SB::RenderProxy proxy;
    if (m_markerMaterial)
    {
        auto quad = std::make_shared<SB::QuadMesh>();
        const glm::vec2 origin(0.0f), size(1.0f);
        quad->Regenerate(&origin, &size);
        proxy.SetMesh(quad);
        proxy.SetMaterial(m_markerMaterial);
    }
    // Odd and even numbers get different colours, so neighbouring markers can be told apart where
    // they touch.
    proxy.SetColor(GuiColour(number % 2 != 0 ? "AccentSolid" : "AccentBrightSolid"));
    marker->SetProxy(proxy);
    // A key frame without a hold would be zero wide as a share of the timeline, so it gets a fixed
    // width in points. A hold of 600 in a total of 12000 becomes 5 percent.
    if (hold == 0)
        marker->AddLayoutConstraint(LC::WIDTH, LC::PT, kMarkerPoints);
    else
        marker->AddLayoutConstraint(LC::WIDTH, LC::REL, float(hold) / float(total) * 100.0f);
    marker->AddLayoutConstraint(LC::HEIGHT, LC::PT, 40.0f);
    marker->AddLayoutConstraint(LC::TOP, LC::PT, -15.0f);
    marker->AddLayoutConstraint(LC::LEFT, LC::REL, 100.0f / float(total) * float(time));
    marker->SetNameAndActor(name, nullptr);

    auto label = std::make_unique<SB::Label>();
    label->SetText(" " + std::to_string(number) + " ");
    label->AddLayoutConstraint(LC::LEFT, LC::PT, -15.0f);
    label->AddLayoutConstraint(LC::TOP, LC::PT, -3.0f);
    label->AddLayoutConstraint(LC::WIDTH, LC::ABS, 0.0f);
    label->AddLayoutConstraint(LC::HEIGHT, LC::ABS, 0.0f);
    label->SetName(name + "_label");
    marker->AddChild(std::move(label));
    m_timeline->AddChild(std::move(marker));
}

// Adds a bar from start to end, both in milliseconds. With a total of 8000, a span from 1500 to
// 4000 lies at 18.75 percent and is 31.25 percent wide. The template is cloned for each bar and
// stays with the handler.
void KeyFrameToolMenuHandler::AddRotationSpan(int start, int end, int total)
{
    if (!m_rotationTemplate)
        return;
    std::unique_ptr<SB::GUIElement> bar = m_rotationTemplate->Clone();
    bar->SetName("keyframe_rotation_" + std::to_string(start));
    SB::RenderProxy proxy = bar->GetProxy();
    proxy.SetColor(GuiColour("ContrastAccent"));
    bar->SetProxy(proxy);
    bar->SetLayoutConstraint(LC::LEFT, LC::REL, 100.0f / float(total) * float(start));
    bar->SetLayoutConstraint(LC::WIDTH, LC::REL, float(end - start) * 100.0f / float(total));
    m_timeline->AddChild(std::move(bar));
}

// Converts slider seconds to a hold in milliseconds, cut down to whole tenths of a second, or -1
// when the value is unusable: 1.27 gives 1270 and then 1200. The negated comparison also catches
// NaN.
int KeyFrameToolMenuHandler::HoldOfSliderValue(float seconds)
{
    if (!(seconds >= 0.0f) || !std::isfinite(seconds))
        return -1;
    // Rounding comes before the cut to tenths. As a float, 0.7 is slightly less than 0.7, so plain
    // truncation would give 699 and then 600 instead of 700.
    const long long ms = std::llround(double(seconds) * 1000.0);
    if (ms > TrackTiming::kMaxEndMs)
        return -1;
    return int(ms / 100 * 100);
}

void KeyFrameToolMenuHandler::SetHold(float seconds)
{
    const int hold = HoldOfSliderValue(seconds);
    if (hold < 0)
    {
        Print(PRINT_WARNING, "The key frame keeps its hold: %f s is no hold", double(seconds));
        return;
    }
    // Slider and label are updated before the key frame is looked up, so they follow the hand even
    // when the cursor is on no key frame and nothing gets stored.
    SetSlider("keyframe_hold_slider", seconds);
    // The label shows what is stored, not the slider's finer position.
    SetLabel("keyframe_hold_slider_value", Format("%.1f", double(hold) * 0.001));
    KeyFrameManager* manager = Manager();
    const glm::ivec2 key = manager ? manager->GetKeyFrameTime(kUserTrack) : glm::ivec2(-1, -1);
    if (key == glm::ivec2(-1, -1))
        return;
    // The cursor goes to the key frame's start before the hold changes. With a start of 2000 and
    // the cursor at 2800, shortening the hold to 500 would otherwise leave the cursor past the end
    // and hide this key frame's options.
    manager->SetTime(key.x, false);
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack))
        track->MoveKeyFrame(key.x, key.x, hold);
    manager->SetAreMenusDirty(true, true);
}

// Sets or clears the shared rotation and records it at the current time. Unchecked clears it, an
// empty argument takes the direction held by the manager, and a text such as "y_neg" names an axis
// and a sign, here (0, -1, 0).
void KeyFrameToolMenuHandler::Rotate360(bool checked, const std::string& argument)
{
    Core* core = GetOwner()->GetCore();
    KeyFrameManager* manager = Manager();
    MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
    if (!manager || !client)
        return;
    if (!checked)
    {
        client->UpdateRotationCount(0);
        client->UpdateRotationDirection(glm::vec3(0.0f));
    }
    else if (argument.empty())
    {
        client->UpdateRotationCount(1);
        client->UpdateRotationDirection(manager->GetRotationDirection());
    }
    else
    {
        client->UpdateRotationCount(1);
        // The sign is read from the third character on. The length test comes first because
        // std::string::compare throws when its start lies beyond the end of the text.
        const float sign = argument.size() >= 5 && argument.compare(2, 3, "pos") == 0 ? 1.0f : -1.0f;
        switch (argument[0])
        {
        case 'x':
            client->UpdateRotationDirection(glm::vec3(sign, 0.0f, 0.0f));
            break;
        case 'y':
            client->UpdateRotationDirection(glm::vec3(0.0f, sign, 0.0f));
            break;
        case 'z':
            client->UpdateRotationDirection(glm::vec3(0.0f, 0.0f, sign));
            break;
        default:
            break;
        }
    }
    // The client's rotation values are set above, before the key frame is added, so that the
    // recording can take them in. Moving this up would record the previous rotation.
    if (const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack))
        track->AddKeyFrame(manager->GetTime(), 0, false);
    manager->SetAreMenusDirty(true, true);
    RefreshTimeline();
}

// Gives the video size in pixels, or (0, 0) for a resolution out of range, which StartCapture
// treats as a refusal. The two stereo modes listed are square; any other mode text gets 16:9.
glm::ivec2 KeyFrameToolMenuHandler::CaptureSize(const std::string& mode, int resolution)
{
    if (resolution < 1 || resolution > kMaxResolution)
        return glm::ivec2(0);
    if (mode == "Stereo for PC" || mode == "Stereo for Phone")
        return glm::ivec2(resolution, resolution);
    // Multiplying first matters in integer arithmetic, where 16 / 9 alone is 1. A resolution of
    // 1080 gives 1920 wide, and 480 gives 853, rounded down.
    return glm::ivec2(resolution * 16 / 9, resolution);
}

// Finds a free video name made from the current second, inside a folder named after the project if
// there is one. The path is returned without the ".mp4" used in the test, and an empty string
// means that no name was free.
std::string KeyFrameToolMenuHandler::NextVideoPath() const
{
    Core* core = GetOwner()->GetCore();
    BaseProject* project = core ? core->GetProject() : nullptr;
    boost::filesystem::path relative;
    if (project)
        relative /= RayCaster::SafeFileNameComponent(project->GetProjectName());
    const std::string stamp = SB::FileSystem::GenDateTimeSecStr();
    for (int counter = 1; counter <= kMaxVideoCounter; ++counter)
    {
        // The first try is the bare time stamp; later ones append "_2", "_3" and so on up to the
        // limit.
        const std::string name = counter == 1 ? stamp : stamp + "_" + std::to_string(counter);
        const std::string path = SB::FileSystem::GetAbsolutePath(relative / name, SB::Location::UserVideos).string();
        boost::system::error_code error;
        if (!boost::filesystem::exists(path + ".mp4", error))
            return path;
    }
    return std::string();
}

void KeyFrameToolMenuHandler::StartCapture(bool checked)
{
    Core* core = GetOwner()->GetCore();
    KeyFrameManager* manager = Manager();
    CaptureManager* capture = core ? core->GetCaptureManager() : nullptr;
    if (!manager || !capture)
        return;
    if (!checked)
    {
        // Unchecking the button ends the recording: the receiver is taken away before the
        // manager's capturing flag is cleared.
        capture->SetReciever(nullptr);
        manager->SetIsCapturing(false);
        return;
    }
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    const int resolution = ConfigManager::GetIntVariable("videoCaptureResolution");
    const glm::ivec2 size = CaptureSize(mode, resolution);
    const std::string path = NextVideoPath();
    // Size and path are both checked before the time, the playback or the receiver is touched. On
    // a refusal the check box is switched back, since the click has already checked it.
    if (size.x <= 0 || path.empty())
    {
        Print(PRINT_ERROR, "No key frame video recorded: %s",
              path.empty() ? "every video name of this second is taken" : "\"videoCaptureResolution\" is out of range");
        SetChecked("keyframe_capture_button", false);
        return;
    }
    // The recording starts from time 0 with playback off, and the receiver is in place before the
    // start is requested. Here the capture is only asked for; the manager's capturing flag is not
    // set.
    manager->SetTime(0, true);
    manager->SetPlayKeyFrameSequence(false);
    capture->SetReciever(std::make_shared<KeyFrameCaptureReceiver>(path, size, manager->GetEndTime(), core));
    manager->SetShouldStartCapture(true);
    if (RoomManager* room = core->GetRoom())
        room->OpenProgressBar("Recording Keyframe Video");
}

// Dispatches the page's actions by name. Branches that fall out of the chain changed a state shown
// on both pages and reach the dirty marks at the end; those that return have refreshed the page
// themselves, left that to their helper or changed nothing to show.
void KeyFrameToolMenuHandler::OnEvent(const SB::BasicEvents::GUIAction& event)
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    const std::string& action = event.name;
    const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kUserTrack);
    const bool empty = !track || track->GetKeyFrameTimes().empty();
    if (action == "keyframe_timeline_zoom")
    {
        SetTimelineZoom(event.value, GetOwner()->GetHand());
        return;
    }
    if (action == "keyframe_hold")
    {
        SetHold(event.value);
        return;
    }
    if (action == "keyframe_pause_play")
    {
        // Without key frames there is nothing to play, so the check box that the click has just
        // set is cleared again.
        if (empty)
        {
            SetChecked("keyframe_pause_play_button", false);
            return;
        }
        // Move mode must end here: KeyFrameToolLogic::Update moves the key frame under the cursor
        // to the current time each frame, so playback would otherwise drag it along.
        if (KeyFrameToolLogic* logic = Logic())
            logic->SetMoveKeyFrame(false);
        manager->SetPlayKeyFrameSequence(event.checked);
    }
    else if (action == "jump_next" || action == "jump_previous")
    {
        manager->JumpTimeToKeyFrame(kUserTrack, action == "jump_next");
        RefreshTimeline();
        return;
    }
    else if (action == "move_keyframe")
    {
        if (KeyFrameToolLogic* logic = Logic())
            logic->SetMoveKeyFrame(event.checked);
    }
    else if (action == "delete_keyframe")
    {
        manager->DeleteCurrentKeyFrame(kUserTrack);
        manager->SetAreMenusDirty(true, true);
        RefreshTimeline();
        return;
    }
    else if (action == "delete_all_keyframes")
    {
        // The button's own click ends a hold that has not completed.
        if (event.index == m_deleteAllHand)
            ResetDeleteAllProgress();
        return;
    }
    else if (action == "360")
    {
        Rotate360(event.checked, event.argument);
        return;
    }
    else if (action == "keyframe_capture")
    {
        if (empty)
        {
            SetChecked("keyframe_capture_button", false);
            return;
        }
        StartCapture(event.checked);
    }
    else
    {
        return;
    }
    manager->SetAreMenusDirty(true, true);
}

// A press merely arms the deletion and notes which hand made it; Update does the timing. Without a
// project nothing is armed.
void KeyFrameToolMenuHandler::OnEvent(const SB::BasicEvents::GUIPress& event)
{
    Core* core = GetOwner()->GetCore();
    if (event.name != "delete_all_keyframes" || !core || !core->GetProject())
        return;
    m_deleteAllArmed = true;
    m_deleteAllHand = event.index;
}

// Ends a hold, whether by release, by click or by completion. Flag, time and progress bar are
// reset together, so that the next press starts from zero with an empty bar.
void KeyFrameToolMenuHandler::ResetDeleteAllProgress()
{
    m_deleteAllArmed = false;
    m_deleteAllHeld = 0.0f;
    if (SB::GUIElement* bar = m_root ? m_root->GetElement("delete_all_keyframes_progress") : nullptr)
        bar->SetLayoutConstraint(LC::WIDTH, LC::REL, 0.0f);
}

void KeyFrameToolMenuHandler::Update(float dt)
{
    KeyFrameManager* manager = Manager();
    if (m_deleteAllArmed && manager)
    {
        // The trigger of the hand that pressed is polled each frame, so letting go cancels the
        // deletion even if no click reaches the button.
        if (!IsTriggerPulled(PointerController(GetDevices(), m_deleteAllHand)))
        {
            ResetDeleteAllProgress();
        }
        else
        {
            m_deleteAllHeld += dt;
            if (m_deleteAllHeld > kDeleteAllSeconds)
            {
                // The reset comes before the deletion and disarms the hold, so a trigger that
                // stays pulled does not delete again in the next frame; a new press is needed.
                ResetDeleteAllProgress();
                if (const SB::VR::IControllerPtr& own = GetOwner()->GetController())
                    own->TriggerHapticPulse(kDeletePulse, 0);
                manager->DeleteAllKeyFrames();
                // The forced rebuild takes the old markers off this page at once, whether or not
                // it is marked dirty. RefreshTimeline then updates the cursor and hides the
                // options of the key frame that is gone.
                RebuildTimeline(manager->GetTotalTime(), true);
                RefreshTimeline();
            }
            else if (SB::GUIElement* bar = m_root ? m_root->GetElement("delete_all_keyframes_progress") : nullptr)
            {
                // The bar's width is the share of the required time already held, in percent, so
                // half the time fills half the bar.
                bar->SetLayoutConstraint(LC::WIDTH, LC::REL, m_deleteAllHeld / kDeleteAllSeconds * 100.0f);
            }
        }
    }
    // Refreshing each frame is what lets this page notice dirty marks set by the other hand's page
    // and time changes from sliding or playback.
    RefreshTimeline();
}
