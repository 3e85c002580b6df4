/*
 * Moves the animation's clock by two routes: SetTime jumps to a time and then applies the tracks,
 * while Update applies the playing track and then steps the clock. Both load the project frames
 * that match the new time, but only SetTime and DeleteAllKeyFrames also bring the ROI in line with
 * the shared world state. Loops over the tracks start at index 1, which keeps the camera track out
 * of storage and deletion; that track is reached while m_playIntroSequence is set or through an
 * explicit track index. Capturing borrows the projects' render settings and hands them back
 * through two saved slots.
 */
#include "keyframes/keyframemanager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "interactiveobject/interactiveobject.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/worldstate.h"
#include "vrselector/vrselector.h"

namespace
{
// The last time not above t that is a whole multiple of 100 ms (toward zero).
int RoundTo100(int t)
{
    return t - t % 100;
}

VoxelProject* BoundVoxelProject(Core* core)
{
    return core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
}
} // namespace

// The order of this list is the track index used everywhere else: camera first, world states
// second.
KeyFrameManager::KeyFrameManager(Core* core)
    : m_core(core), m_tracks{std::make_shared<CameraTrack>(core), std::make_shared<WorldStateTrack>(core)}
{
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    CreatePivotHandle();
}

KeyFrameManager::~KeyFrameManager() = default;

void KeyFrameManager::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    m_showIndicators = !ConfigManager::GetBoolVariable("hideKeyFrameIndicatorsByDefault");
    for (size_t i = 1; i < m_tracks.size(); ++i)
        m_tracks[i]->InjectDB(db);
}

// Guards the methods that take a track index before they touch m_tracks. The caller passes its own
// name so that the log shows which operation was refused.
bool KeyFrameManager::IsTrackIndex(int track, const char* operation) const
{
    if (track >= 0 && size_t(track) < m_tracks.size())
        return true;
    Print(PRINT_ERROR, "KeyFrameManager::%s: there is no key-frame track %d (tracks are 0 and 1)", operation, track);
    return false;
}

// ---- Time ---------------------------------------------------------------------------------------

int KeyFrameManager::GetEndTime() const
{
    int end = m_tracks[1]->GetEndTime();
    if (m_playIntroSequence)
        end = std::max(end, m_tracks[0]->GetEndTime());
    return end;
}

void KeyFrameManager::UpdateTotalTime()
{
    // The margin is 5% of the previous total, so repeated calls settle instead of growing without
    // end. With a last key frame ending at 20000 and a total of 10000, the first call gives 20500,
    // the next 21025, and the values approach 20000 / 0.95, about 21052.
    const int margin = int(float(m_totalTime) * 0.05f);
    long long total = std::max<long long>(kMinTotalTime, (long long)m_time + margin);
    for (size_t i = 1; i < m_tracks.size(); ++i)
        total = std::max<long long>(total, (long long)m_tracks[i]->GetEndTime() + margin);
    m_totalTime = int(std::min<long long>(total, std::numeric_limits<int>::max()));
}

void KeyFrameManager::LoadFrameForTime()
{
    VoxelProject* bound = BoundVoxelProject(m_core);
    if (!bound)
        return;
    const float seconds = float(m_time) * 0.001f;
    // At 30 frames a second, 2500 ms gives frame 75; a project of 60 frames then wraps to frame
    // 15.
    const int frame = int(bound->GetFrameHzValue() * seconds);
    VoxelProject* attached = m_core->GetAttachedProject();
    if (!attached)
    {
        // A project without frames has nothing to show at any time.
        const int count = bound->GetFrameCount();
        if (frame >= 0 && count > 0)
            bound->LoadFrame(frame % count, true);
        return;
    }
    const int attachedFrame = int(attached->GetFrameHzValue() * seconds);
    // Both projects wrap at the longer of the two frame counts, so they start over at the same
    // index.
    const int count = std::max(bound->GetFrameCount(), attached->GetFrameCount());
    // A zero count must not reach the modulo below, which would divide by zero.
    if (count <= 0)
        return;
    if (frame >= 0)
        bound->LoadFrame(frame % count, true);
    if (attachedFrame >= 0)
        attached->LoadFrame(attachedFrame % count, true);
}

void KeyFrameManager::SyncROIState()
{
    VoxelProject* bound = BoundVoxelProject(m_core);
    if (!bound)
        return;
    VoxelProject* attached = m_core->GetAttachedProject();
    // An attached project's ROI manager takes the place of the bound project's; there is no
    // falling back when the attached one has none.
    ROIManager* roi = attached ? attached->GetROIManager() : bound->GetROIManager();
    const StateSync::WorldState* world = m_core->GetWorldState();
    if (!roi || !world)
        return;
    const glm::vec3 min = world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kROI);
    // The box's second corner lies 12 bytes on, right after the three floats of the first.
    const glm::vec3 max = world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kROI + 12);
    // Two corners that are exactly zero stand for having no ROI. Only the branch that shows the
    // box changes the lock; hiding it leaves the lock as it was.
    if (min != glm::vec3(0.0f) || max != glm::vec3(0.0f))
    {
        roi->SetLocked(false);
        roi->SetIsRoiDrawn(true);
    }
    else
    {
        roi->SetIsRoiDrawn(false);
    }
}

void KeyFrameManager::SetTime(int time, bool applyTracks)
{
    if (time < 0)
        return;
    // The old time is kept before it is overwritten, and the total is recomputed after, because
    // UpdateTotalTime reads m_time.
    m_lastTime = m_time;
    m_time = time;
    UpdateTotalTime();
    if (applyTracks)
    {
        if (m_playIntroSequence)
            ApplyIntroTrack(m_time);
        else
            for (size_t i = 1; i < m_tracks.size(); ++i)
                m_tracks[i]->SetTime(m_time);
    }
    LoadFrameForTime();
    // Comes after the tracks have been applied, so that it reads the shared box as they left it.
    SyncROIState();
}

// The intro takes precedence over the key-frame sequence when both flags are set. With neither set
// the clock stands still, and the indicators are drawn unless a capture is running or requested.
void KeyFrameManager::Update(float deltaSeconds)
{
    bool playing = true;
    if (m_playIntroSequence)
        ApplyIntroTrack(m_time);
    else if (m_playKeyFrameSequence)
        m_tracks[1]->SetTime(m_time);
    else
    {
        playing = false;
        if (!m_isCapturing && !m_shouldStartCapture && m_showIndicators)
            m_tracks[1]->Update(m_time);
    }

    if (playing)
    {
        // A step that is negative or not a number moves nothing.
        const float x = std::isfinite(deltaSeconds) && deltaSeconds > 0.0f ? deltaSeconds * 1000.0f + m_timeRemainder
                                                                           : m_timeRemainder;
        // Only whole milliseconds move the clock, and the fraction is carried on. At 60 updates a
        // second a step is about 16.67 ms: the clock moves 16 and keeps 0.67, so the next update
        // has 17.33 and moves 17. Dropping the fractions would make playback run slow. The cap
        // keeps a huge step within what the conversion to an integer can hold.
        const long long step = (long long)std::min(x, 1e9f);
        const long long next = (long long)m_time + step;
        m_time = int(std::min<long long>(next, std::numeric_limits<int>::max()));
        m_timeRemainder = x - float(step);

        const VRSelector* selector = m_core ? m_core->GetVRSelector() : nullptr;
        // On the virtual display the indicators also show while the key-frame sequence plays,
        // drawn for the time the clock has just reached.
        if (selector && selector->ShouldUseVirtualDisplay() && !m_playIntroSequence && m_showIndicators)
            m_tracks[1]->Update(m_time);

        int end = 0;
        if (m_playIntroSequence)
            end = m_tracks[0]->GetEndTime();
        else
            for (size_t i = 1; i < m_tracks.size(); ++i)
                end = std::max(end, m_tracks[i]->GetEndTime());
        // The end itself is still played, and only a time past it loops. The overshoot is dropped:
        // with an end of 5000, going from 4990 to 5006 restarts at 0. The second test catches a
        // clock held at the int limit, which might equal the end and never pass it.
        if (m_time > end || next > std::numeric_limits<int>::max())
            m_time = 0;
        LoadFrameForTime();
    }

    // Runs on every update, playing or not.
    UpdatePivot();
}

void KeyFrameManager::ApplyIntroTrack(int timeMs)
{
    if (!m_tracks[0]->GetKeyFrameTimes().empty())
        m_tracks[0]->SetTime(timeMs);
}

// ---- Playing ------------------------------------------------------------------------------------

void KeyFrameManager::SetPlayIntroSequence(bool play)
{
    m_playIntroSequence = play;
    // Only the clock is reset: no track is applied, no frame is loaded and the last time stays as
    // it was.
    if (!play)
        m_time = 0;
}

void KeyFrameManager::SetPlayKeyFrameSequence(bool play)
{
    m_playKeyFrameSequence = play;
    // A sequence stopped at 1234 ms leaves the clock at 1200.
    if (!play)
        m_time = RoundTo100(m_time);
}

// ---- Key frames ---------------------------------------------------------------------------------

std::shared_ptr<ITrack> KeyFrameManager::GetKeyFrameTrack(int track)
{
    if (!IsTrackIndex(track, "GetKeyFrameTrack"))
        return nullptr;
    return m_tracks[size_t(track)];
}

glm::ivec2 KeyFrameManager::GetKeyFrameTime(int track)
{
    if (!IsTrackIndex(track, "GetKeyFrameTime"))
        return glm::ivec2(-1, -1);
    return m_tracks[size_t(track)]->GetKeyFrameTime(m_time);
}

// With key frames at 0, 2000 and 5000 and the clock at 2500, forward goes to 5000 and back goes to
// 2000; from 2000 itself, back goes to 0. Without a key frame on that side nothing happens.
void KeyFrameManager::JumpTimeToKeyFrame(int track, bool forward)
{
    if (!IsTrackIndex(track, "JumpTimeToKeyFrame"))
        return;
    const std::map<int, int> times = m_tracks[size_t(track)]->GetKeyFrameTimes();
    if (forward)
    {
        const auto next = times.upper_bound(m_time);
        if (next != times.end())
            SetTime(next->first, true);
    }
    else
    {
        const auto first = times.lower_bound(m_time);
        if (first != times.begin())
            SetTime(std::prev(first)->first, true);
    }
}

void KeyFrameManager::SetTimeAndMoveKeyFrame(int track, int newTime)
{
    if (!IsTrackIndex(track, "SetTimeAndMoveKeyFrame"))
        return;
    ITrack& t = *m_tracks[size_t(track)];
    const glm::ivec2 keyFrame = t.GetKeyFrameTime(m_time);
    const int start = keyFrame.x, duration = keyFrame.y;
    // The shift is measured from the clock, not from the key frame's start, since the clock may
    // stand inside the hold. For a key frame at 2000 lasting 1000, dragging the time from 2500 to
    // 3000 moves its start to 2500.
    const long long delta = (long long)newTime - m_time;
    // A target outside the int range is no time: such a move is refused like any other.
    const auto target = [delta](int from, int& to) {
        const long long value = from + delta;
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return false;
        to = int(value);
        return true;
    };
    int moved = 0;
    // The dragged key frame moves first, so it has to fit between its neighbours where they stand
    // now. When there is none at the current time, start and duration are both -1, and
    // MoveKeyFrame refuses the negative duration.
    if (!target(start, moved) || !t.MoveKeyFrame(start, moved, duration))
        return;
    // The tracks are not applied, because the later key frames have not been shifted yet.
    SetTime(newTime, false);
    // A copy taken after the first move, so the moves below do not disturb the iteration.
    const std::map<int, int> times = t.GetKeyFrameTimes();
    int to = 0;
    if (delta > 0)
    {
        // From the back, so that every target is free when its key frame moves.
        for (auto it = times.rbegin(); it != times.rend() && it->first != moved; ++it)
            if (target(it->first, to))
                t.MoveKeyFrame(it->first, to, it->second);
    }
    else if (delta < 0)
    {
        // Moving earlier goes front to back for the same reason. With key frames at 5000 and 7000,
        // each lasting 1000, and a shift of -1500, the second lands on 5500, which is free only
        // once the first has gone to 3500.
        for (auto it = times.upper_bound(moved); it != times.end(); ++it)
            if (target(it->first, to))
                t.MoveKeyFrame(it->first, to, it->second);
    }
}

void KeyFrameManager::DeleteCurrentKeyFrame(int track)
{
    if (IsTrackIndex(track, "DeleteCurrentKeyFrame"))
        m_tracks[size_t(track)]->DeleteKeyFrame(m_time);
}

void KeyFrameManager::DeleteAllKeyFrames()
{
    for (size_t i = 1; i < m_tracks.size(); ++i)
        m_tracks[i]->DeleteAllKeyFrames();
    if (BaseProject* project = m_core ? m_core->GetProject() : nullptr)
        if (ROIManager* roi = project->GetROIManager())
            roi->ResetROI();
    m_lastTime = m_time;
    m_time = 0;
    UpdateTotalTime();
    // The world-state track is applied even though it has just been emptied, so its SetTime has to
    // cope with having no key frames.
    if (m_playIntroSequence)
        ApplyIntroTrack(0);
    else
        for (size_t i = 1; i < m_tracks.size(); ++i)
            m_tracks[i]->SetTime(0);
    LoadFrameForTime();
    SyncROIState();
}

void KeyFrameManager::ResetUserKeyFrames()
{
    // The closing project's store is let go first, so that emptying the track deletes nothing
    // that the project keeps: its key frames come back when it is opened again.
    m_db = ProjectIO::DBAccessor();
    // Handing over an empty accessor has to come before the delete on the next line, which would
    // otherwise reach the project's store.
    m_tracks[1]->InjectDB(ProjectIO::DBAccessor());
    m_tracks[1]->DeleteAllKeyFrames();
    m_totalTime = kMinTotalTime;
    m_playKeyFrameSequence = false;
    m_time = 0;
    m_areMenusDirty = {true, true};
}

// ---- Capture ------------------------------------------------------------------------------------

void KeyFrameManager::SetIsCapturing(bool capturing)
{
    // Starting a capture that runs changes nothing: the settings saved at its start stay.
    if (capturing && m_isCapturing)
        return;
    m_isCapturing = capturing;
    VoxelProject* bound = BoundVoxelProject(m_core);
    VoxelProject* attached = m_core ? m_core->GetAttachedProject() : nullptr;
    if (capturing)
    {
        // Without the quality setting or a bound project, starting a capture only raises the flag;
        // menus and render settings are left alone.
        if (!ConfigManager::GetBoolVariable("useHighDataQuality") || !bound)
            return;
        if (MenuStateMachine* menus = m_core->GetMenuStateMachine())
            while (menus->AreMenusOpen())
                menus->PopState();
        for (VoxelProject* project : {bound, attached})
        {
            if (!project)
                continue;
            project->GetOctree()->SetCaptureMode(true);
            // Has to run before foveation is switched off, or the saved value would be the
            // capture's own false instead of the user's choice.
            SaveStrideAndFoveation(project);
            project->SetFoveated(false);
        }
        return;
    }
    // The capture may have left the clock between steps, so it goes back to the 100 ms grid.
    m_time = RoundTo100(m_time);
    for (VoxelProject* project : {bound, attached})
    {
        if (!project)
            continue;
        project->GetOctree()->SetCaptureMode(false);
        RestoreStrideAndFoveation(project);
    }
}

void KeyFrameManager::SaveStrideAndFoveation(VoxelProject* project)
{
    if (!project)
        return;
    // The slot follows the project's own attached flag, here and in RestoreStrideAndFoveation, so
    // that a save and its restore meet in the same place.
    const int slot = project->GetIsAttached() ? 1 : 0;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    RenderSchemes::Render::FloatParameter* stride = render ? render->FindFloatParameter("Stride") : nullptr;
    // A slot that holds a saved value keeps it: what comes back is what the user had.
    const bool empty = m_savedStride[slot] == -1.0f;
    if (stride)
    {
        if (empty)
            m_savedStride[slot] = stride->value;
        stride->value = stride->min;
    }
    // Uses the flag read before the stride was stored, as storing it fills the slot and a fresh
    // test would then skip the foveation. With a stride of 2 and a minimum of 0.5, the first call
    // saves 2; a second call finds 0.5 in use and saves nothing.
    if (empty)
        m_savedFoveation[slot] = project->GetIsFoveatedEnabled();
}

void KeyFrameManager::RestoreStrideAndFoveation(VoxelProject* project)
{
    if (!project)
        return;
    const int slot = project->GetIsAttached() ? 1 : 0;
    RenderSchemes* schemes = project->GetRenderSchemes();
    RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
    // The slot is emptied only once its value has been written back. If the current render has no
    // "Stride", the value stays saved for a later restore.
    if (m_savedStride[slot] != -1.0f)
        if (RenderSchemes::Render::FloatParameter* stride = render ? render->FindFloatParameter("Stride") : nullptr)
        {
            stride->value = m_savedStride[slot];
            m_savedStride[slot] = -1.0f;
        }
    project->SetFoveated(m_savedFoveation[slot]);
}

// ---- Display and menus --------------------------------------------------------------------------

void KeyFrameManager::SetAreMenusDirty(bool first, bool second)
{
    m_areMenusDirty = {first, second};
    if (first || second)
        UpdateTotalTime();
}

void KeyFrameManager::ResetCameraTransformation()
{
    // Stops the intro directly, so the clock keeps its time, unlike with
    // SetPlayIntroSequence(false). This happens even without a core.
    m_playIntroSequence = false;
    if (!m_core)
        return;
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    SB::Camera* camera = m_core->GetCamera();
    const VRSelector* selector = m_core->GetVRSelector();
    const MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    if (!world)
        return;
    if (!(selector && selector->ShouldUseVirtualDisplay()))
    {
        if (connected)
        {
            // In a connected session the viewer stays at the head's current x and y, and only the
            // height is set.
            const glm::vec3 h = world->GetWorldHeadPosition();
            world->SetTranslation(glm::vec3(h.x, h.y, 1.5f));
            return;
        }
        world->SetRotation(0.0f);
        if (camera)
            camera->SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        world->SetTranslation(glm::vec3(0.0f, -1.5f, 1.5f));
        return;
    }
    // From here on the virtual display is in use; a running capture keeps its viewpoint.
    if (m_isCapturing)
        return;
    const float z = selector->GetCurrentState() == 2 ? world->GetTranslation().z : 0.0f;
    if (connected)
    {
        const glm::vec3 h = world->GetWorldHeadPosition();
        world->SetTranslation(glm::vec3(h.x, h.y, z));
        return;
    }
    if (const DroneCamera* drone = m_core->GetDroneCamera(); drone && drone->GetIsDroneEnabled())
        return;
    float b = 0.0f;
    if (BaseProject* project = m_core->GetProject())
        if (ITransformation* transformation = project->GetTransformation())
        {
            // The reset comes first, so that the box corner is measured with the project in its
            // default placement.
            transformation->Reset();
            b = transformation->VoxelToWorld(transformation->GetBoundingBox().max).y;
        }
    if (camera)
    {
        glm::vec2 n(camera->GetDirection());
        // Looking straight up or down has no heading: the rotation stays as it is.
        if (glm::length(n) > 0.0f && std::isfinite(n.x) && std::isfinite(n.y))
        {
            n = glm::normalize(n);
            // The angle between the heading and +y has no sign, so the code tries one direction
            // and checks whether it lands on (0, 1). A heading of (1, 0) gives 90 degrees and
            // turns to (0, 1), so the turn is +90; (-1, 0) turns to (0, -1), so the turn is -90.
            // The clamp keeps rounding from pushing acos out of its range.
            const float angle = std::acos(std::clamp(n.y, -1.0f, 1.0f));
            const glm::vec2 turned(n.x * std::cos(angle) - n.y * std::sin(angle),
                                   n.x * std::sin(angle) + n.y * std::cos(angle));
            const float turn = std::abs(turned.x) < 0.0001f && std::abs(1.0f - turned.y) < 0.0001f ? angle : -angle;
            world->SetRotation(world->GetRotationAngle() + turn);
        }
    }
    // The head is read with x and y at zero and the new rotation in place, so that negating its
    // position cancels its own offset. With the head at (0.2, -0.1) and b at 1, the final
    // translation is (-0.2, -1.4), half a unit further along y than the box corner.
    world->SetTranslation(glm::vec3(0.0f, 0.0f, z));
    const glm::vec3 h = world->GetWorldHeadPosition();
    world->SetTranslation(glm::vec3(-h.x, -h.y - (b + 0.5f), z));
}
