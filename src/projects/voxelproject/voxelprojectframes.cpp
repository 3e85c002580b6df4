// Frames and playback of the voxel project: stepping through the frames of a movie, the
// playback rate, the per-frame movie clock, and following the movie state shared by the other
// users of a session (or by a replayed narration).
#include <cmath>

#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/octreedriver.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbreport.h"
#include "screensaver/screensaver.h"
#include "statesync/worldstate.h"

namespace
{
// The rate-table index of any integer: a true modulo, so every index selects an entry.
int WrapRateIndex(int index, int count) { return ((index % count) + count) % count; }
} // namespace

bool VoxelProject::IsNarrationReplaying() const
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    return player && player->GetState() == NarrationPlayer::STATE_PLAYING;
}

void VoxelProject::SetPlayState(bool playing, bool share)
{
    m_isPlaying = playing;
    if (!share)
        return;
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
        return;
    if (m_isAttached)
        client->UpdateIsAttachedMoviePlaying(playing);
    else
        client->UpdateIsMoviePlaying(playing);
    if (!playing)
    {
        if (m_isAttached)
            client->UpdateAttachedTimepointID(m_currentFrameId);
        else
            client->UpdateTimepointID(m_currentFrameId);
    }
}

void VoxelProject::SetFrameHzIndex(int index, bool share)
{
    m_playbackRateIndex = WrapRateIndex(index, GetFrameHzIndexEnd());
    UpdateKeyFrameTime();
    if (!share)
        return;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        if (m_isAttached)
            client->UpdateAttachedFrameHz(uint8_t(m_playbackRateIndex));
        else
            client->UpdateFrameHz(uint8_t(m_playbackRateIndex));
    }
}

void VoxelProject::ResetFrameHz()
{
    m_playbackRateIndex = kDefaultPlaybackRateIndex;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
    {
        if (m_isAttached)
            client->UpdateAttachedFrameHz(uint8_t(m_playbackRateIndex));
        else
            client->UpdateFrameHz(uint8_t(m_playbackRateIndex));
    }
}

void VoxelProject::UpdateKeyFrameTime()
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (!keyFrames)
        return;
    const int timeMs = int(m_framePosition * 1000.0f / GetFrameHzValue());
    if (keyFrames->GetPlayIntroSequence() || keyFrames->GetPlayKeyFrameSequence() || keyFrames->GetIsCapturing())
        return;
    keyFrames->SetTime(timeMs, false);
    keyFrames->SetAreMenusDirty(true, true);
}

void VoxelProject::SwitchFrame(bool forward)
{
    const int n = GetFrameCount();
    if (n == 1)
    {
        Print(PRINT_WARNING, "Can not load next frame! There only one frame.");
        SB::ReportLocation("projects/voxelproject/voxelproject", __LINE__);
        return;
    }
    if (n < 1)
        return;
    m_framePosition += forward ? 1.0f : -1.0f;
    int target = int(std::lround(m_framePosition));
    UpdateKeyFrameTime();

    // Without a key-frame manager the time is the one it would have been given.
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const int t = keyFrames ? keyFrames->GetTime() : int(m_framePosition * 1000.0f / GetFrameHzValue());
    const int e = keyFrames ? keyFrames->GetEndTime() : 0;
    const bool intro = keyFrames && keyFrames->GetPlayIntroSequence();
    bool clamped = false;
    if (target >= n && m_isLooping && t > e)
        target = 0, clamped = true;
    else if (target >= n && !m_isLooping && t > e)
        target = n - 1, clamped = true;
    else if (target < 0)
        target = m_isLooping ? n - 1 : 0, clamped = true;
    else if (target >= n && !intro)
        return;
    // A step that stops at an end keeps the position on that end, so that the next step the
    // other way moves at once.
    if (clamped && !m_isLooping)
        m_framePosition = float(target);
    LoadFrame(((target % n) + n) % n, true);
}

// ---- Per frame ----------------------------------------------------------------------------------

void VoxelProject::UpdatePlaybackClock(float dt)
{
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    // A captured narration advances by one video frame per drawn frame.
    const int captureRate = capturing && IsNarrationReplaying() ? ConfigManager::GetIntVariable("captureFrameRate") : 0;
    m_stepAccumulator += captureRate > 0 ? 1.0f / float(captureRate) : dt;

    ScreenSaver* screenSaver = m_core ? m_core->GetScreenSaver() : nullptr;
    const bool screenSaverOn = screenSaver && screenSaver->GetIsScreenSaverOn();
    m_octree->SetUseEyePosition(capturing);
    m_octree->SetUseHeadClipping(!(capturing || screenSaverOn));
}

void VoxelProject::StepMovie()
{
    const float period = 1.0f / GetFrameHzValue();
    if (!(m_stepAccumulator > period) || !m_isPlaying)
    {
        // Not playing: the clock keeps running, so the first step after playing starts comes
        // as soon as the time since the last step allows.
        if (!m_isPlaying)
            m_isStalling = false;
        return;
    }
    m_stepAccumulator = 0.0f;
    if (m_currentFrameId != m_frameIdLastTestedForStalling)
    {
        m_isStalling = m_octree->GetNotReadyCount() != 0;
        m_frameIdLastTestedForStalling = m_currentFrameId;
    }
    if (GetFrameCount() <= 1 || m_frameLoadState != FRAME_LOADED)
        return;
    if (m_isLooping)
    {
        SwitchFrame(true);
        return;
    }
    // Ping-pong between the first and the last frame.
    if (m_isPlayingForward)
    {
        if (m_currentFrameId >= GetFrameCount() - 1)
        {
            m_isPlayingForward = false;
            SwitchFrame(false);
        }
        else
            SwitchFrame(true);
    }
    else
    {
        if (m_currentFrameId > 0)
            SwitchFrame(false);
        else
        {
            m_isPlayingForward = true;
            SwitchFrame(true);
        }
    }
}

void VoxelProject::FollowSharedMovieState()
{
    if (!m_core)
        return;
    MultiplayerClient* client = m_core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == MultiplayerClient::STATE_CONNECTED;
    if (!connected && !IsNarrationReplaying())
        return;
    StateSync::WorldState* world = m_core->GetWorldState();
    if (!world)
        return;

    const bool playing = world->GetIsMoviePlaying(m_isAttached);
    if (playing != m_isPlaying)
    {
        m_isPlaying = playing;
        m_areMovieControlsDirty = true;
    }
    const int sharedRate = int(world->GetFrameHz(m_isAttached));
    if (sharedRate != m_playbackRateIndex)
    {
        m_playbackRateIndex = WrapRateIndex(sharedRate, GetFrameHzIndexEnd());
        UpdateKeyFrameTime();
        m_areMovieControlsDirty = true;
    }
    const int sharedFrame = world->GetTimepointID(m_isAttached);
    if (!m_isPlaying && sharedFrame != m_currentFrameId)
    {
        // A frame outside the project is ignored; the controls show the state either way.
        if (sharedFrame >= 0 && sharedFrame < GetFrameCount())
            LoadFrame(sharedFrame, false);
        m_areMovieControlsDirty = true;
    }
}
