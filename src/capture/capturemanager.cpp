/*
 * Passes rendered, grabbed or ready-made pictures to the installed receiver and keeps the last one
 * handed over. The drawing half and Update meet in the key-frame manager's capturing flag:
 * DoOffScreenRender raises it, Update steps the recorded clock while it is set and lowers it once
 * the receiver is done. A missing core, key-frame manager or player counts as not capturing or not
 * playing, so plain snapshots work without them.
 */
#include "capture/capturemanager.h"

#include "configsettings/configmanager.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "keyframes/keyframemanager.h"
#include "narration/narrationplayer.h"
#include "presentations/presentationmanager.h"
#include "presentations/roommanager.h"
#include "statesync/worldstate.h"
#include "vxapplication.h"

namespace
{
constexpr float kCaptureFieldOfView = 60.0f;
// The translation column of user slot 0's head matrix in the state block.
constexpr size_t kHeadTranslation = StateSync::StateBlock::kHeadTransform + 48;

// The setting is read again for each call, so a change applies from the next picture; a value
// other than these two means a mono picture.
bool IsStereoMode()
{
    const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
    return mode == "Stereo for PC" || mode == "Stereo for Phone";
}

bool NarrationPlays(const Core* core)
{
    const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
    return narration && narration->GetState() == NarrationPlayer::STATE_PLAYING;
}

bool PresentationPlays(const Core* core)
{
    const PresentationManager* presentations = core ? core->GetPresentationManager() : nullptr;
    return presentations && presentations->GetState() == 1;
}
} // namespace

void CaptureManager::PushAudioBuffer(const void* data, int byteCount)
{
    if (m_receiver)
        m_receiver->PushAudioBuffer(data, byteCount);
}

bool CaptureManager::PushCapturedFrame(const Raster& picture)
{
    // The receiver stays alive through its callback even if the callback installs another.
    std::shared_ptr<CaptureReciever> receiver = m_receiver;
    if (!receiver || receiver->IsDone() || !receiver->IsFrameNeeded())
        return false;
    // Stored before the hand-over, so a callback that reads GetLastRaster already gets this
    // picture; the two render paths store theirs afterwards.
    m_lastRaster = picture;
    receiver->PushFrame(picture);
    return true;
}

void CaptureManager::DoOffScreenRender(vxApplication* app)
{
    std::shared_ptr<CaptureReciever> receiver = m_receiver;
    if (!receiver || !receiver->IsOffscreen() || !app)
        return;
    const glm::ivec2 size = receiver->GetSize();
    const bool alpha = receiver->IsAlphaNeeded();
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    // A receiver that needs no picture yet, such as one waiting for queued meshes, also ends up
    // here, before anything is rendered.
    if ((keyFrames && keyFrames->GetShouldStartCapture()) || !receiver->IsFrameNeeded())
    {
        // The capture starts; its first picture comes with the next frame.
        if (keyFrames)
        {
            keyFrames->SetIsCapturing(true);
            keyFrames->SetShouldStartCapture(false);
        }
        return;
    }
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    Raster picture = capturing && IsStereoMode() ? app->OffScreenRenderStereoVR(size, alpha)
                                                 : app->OffScreenRender(size, alpha, kCaptureFieldOfView);
    // capturing implies a key-frame manager, which came from m_core, so m_core is not null in this
    // block.
    if (capturing && (NarrationPlays(m_core) || PresentationPlays(m_core)))
    {
        const StateSync::WorldState* world = m_core->GetWorldState();
        const glm::vec4 head = world ? world->GetBlockValue<glm::vec4>(kHeadTranslation) : glm::vec4(0.0f);
        const NarrationPlayer* narration = m_core->GetNarrationPlayer();
        // The comparison covers all four components: a head at the origin of an ordinary transform
        // has the column (0, 0, 0, 1) and passes, while an all-zero column or a missing world
        // state does not.
        if (head == glm::vec4(0.0f) || (narration && !narration->GetHasAppliedViewerPosition()))
        {
            // The viewer is not placed yet: a skipped frame.
            receiver->PushFrame(Raster());
            return;
        }
    }
    receiver->PushFrame(picture);
    m_lastRaster = picture;
}

void CaptureManager::OnScreenRenderDone(vxApplication* app)
{
    std::shared_ptr<CaptureReciever> receiver = m_receiver;
    if (!receiver || receiver->IsOffscreen() || !receiver->IsFrameNeeded() || !app)
        return;
    Raster picture = app->GrabScreen(receiver->GetSize(), receiver->IsAlphaNeeded());
    receiver->PushFrame(picture);
    m_lastRaster = picture;
}

void CaptureManager::Update(float dt)
{
    if (!m_receiver)
        return;
    const bool narration = NarrationPlays(m_core);
    const bool presentation = PresentationPlays(m_core);
    KeyFrameManager* keyFrames = m_core ? m_core->GetKeyFrameManager() : nullptr;
    if (m_receiver->IsDone())
    {
        if (keyFrames && keyFrames->GetIsCapturing())
        {
            keyFrames->SetIsCapturing(false);
            if (RoomManager* room = m_core->GetRoom())
                room->UpdateDisplayContent();
            // A narration that is still playing keeps its time and menus as they are; otherwise
            // the key-frame clock goes back to 0.
            if (!narration)
            {
                keyFrames->SetAreMenusDirty(true, true);
                keyFrames->SetTime(0, false);
            }
        }
        const DroneCamera* drone = m_core ? m_core->GetDroneCamera() : nullptr;
        if (drone && drone->GetIsDroneEnabled())
            m_receiver = drone->GetCaptureReceiver();
        else
            m_receiver.reset();
        if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr; room && room->HasProgressBar())
            room->CloseProgressBar();
        // A drone receiver installed just above gets its first Update on the next call.
        return;
    }
    // The clock stands still while the receiver waits, so no recorded time passes without a
    // picture.
    if (keyFrames && keyFrames->GetIsCapturing() && m_receiver->IsFrameNeeded())
    {
        const float next = m_receiver->GetNextFrameTime();
        NarrationPlayer* player = m_core->GetNarrationPlayer();
        // The time is set absolutely, so truncation does not add up: at 30 frames per second,
        // frames 1 and 2 give 33 and 66 ms. Players take a step instead: with next at 2.0 s, a
        // presentation at 1.2 s and a player at 0.7 s, the step is 0.1 s.
        if (!narration && !presentation)
            keyFrames->SetTime(int(next * 1000.0f), true);
        else if (presentation && player)
            player->Update(float(double(next) - (m_core->GetPresentationManager()->GetElapsedSeconds() +
                                                 player->GetElapsedSeconds())));
        else if (player)
            player->Update(float(double(next) - player->GetElapsedSeconds()));
    }
    m_receiver->Update(dt);
}
