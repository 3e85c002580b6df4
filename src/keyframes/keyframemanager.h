// KeyFrameManager: the clock and owner of a key-frame animation. Core creates one and keeps it.
//
// The clock is int32 milliseconds (m_time) with the fraction of a millisecond carried between
// updates. Two tracks: track 0, the camera track (the intro flight, filled by the application
// from the room's camera nodes, never stored), and track 1, the world-state track (the user's key
// frames, stored in the bound project's metadata store through InjectDB). Operations on the
// user's key frames (the key-frame sequence, deleting all, the total time, the store, the
// indicators) address track 1; the intro addresses track 0; operations taking a track index
// pass it on (an index other than 0 or 1 is logged and does nothing).
//
// Playing: Update (called by the bound project's update with the frame's time step) applies the
// playing track at the current time, then advances the clock, and loops the sequence back to 0
// once the time passes its end; an empty sequence stays at 0. The tracks are applied before the
// clock moves, so what is shown lags the clock by one frame.
//
// Capture: a video capture is requested with SetShouldStartCapture(true); the capture manager
// starts it (SetIsCapturing(true)) on its next off-screen pass and steps the clock with SetTime
// to each frame's time. With the setting "useHighDataQuality" a capture closes the menus and
// switches the bound and the attached project to their finest rendering: the octree's capture
// mode, the render's "Stride" at its minimum and foveation off. Turning capturing on while it is
// on changes nothing, and a saved stride slot is written only while it is empty (-1), so the
// user's settings always come back when the capture ends, however often the capture manager
// asked to start it.
//
// The rotation pivot handle (keyframemanager_pivot.cpp): a grabbable point with an arrow along
// its axis and the label "Pivot Point" about which a key-frame transition spins the project;
// it follows the shared world state's RotationPoint and RotationDirection (voxel coordinates of
// the bound project) and, when the user lets go of it, publishes them and records a world-state
// key frame at the current time.
//
// Threads: the frame-loop thread only; no locks.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "keyframes/itrack.h"
#include "projectfileio/dbaccessor.h"

namespace SB
{
class Texture;
}
class Core;
class InteractivePoint;
class VoxelProject;

class KeyFrameManager
{
public:
    // The shortest time line the key-frame tool shows, in milliseconds.
    static constexpr int kMinTotalTime = 10000;

    explicit KeyFrameManager(Core* core);
    ~KeyFrameManager();
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // A project file was opened: its store goes to the tracks after the first (which load their
    // key frames) and the indicators are shown again unless the settings hide them.
    void InjectDB(ProjectIO::DBAccessor db);

    // ---- Time -------------------------------------------------------------------------------
    int GetTime() const { return m_time; }
    int GetLastTime() const { return m_lastTime; }
    int GetTotalTime() const { return m_totalTime; }
    // The end of track 1 and, while the intro plays, of track 0: the later one; 0 when empty.
    int GetEndTime() const;
    // A negative time is ignored. Otherwise the time moves there (the previous one becomes the
    // last time), the total time is recomputed, the playing track (intro: 0, else 1) is applied
    // when applyTracks is set, movie frames follow and the ROI follows the shared box.
    void SetTime(int time, bool applyTracks);
    // The per-frame step (see the header comment); deltaSeconds is the frame's time step.
    void Update(float deltaSeconds);

    // ---- Playing ----------------------------------------------------------------------------
    bool GetPlayIntroSequence() const { return m_playIntroSequence; }
    // Stopping the intro puts the time back to 0.
    void SetPlayIntroSequence(bool play);
    bool GetPlayKeyFrameSequence() const { return m_playKeyFrameSequence; }
    // Stopping the key-frame sequence rounds the time down to a multiple of 100 ms.
    void SetPlayKeyFrameSequence(bool play);

    // ---- Key frames -------------------------------------------------------------------------
    // The track of an index (0 camera, 1 world states); empty (logged) for another index.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int track);
    // (start, duration) of the track's key frame at the current time, or (-1, -1).
    glm::ivec2 GetKeyFrameTime(int track);
    // To the next (forward) or previous key-frame start strictly after / before the time.
    void JumpTimeToKeyFrame(int track, bool forward);
    // Drags the key frame at the current time to newTime and shifts the later key frames by the
    // same amount; a refused move changes nothing, not even the time.
    void SetTimeAndMoveKeyFrame(int track, int newTime);
    void DeleteCurrentKeyFrame(int track);
    // Deletes the user's key frames (the intro stays), resets the ROI, and puts the time to 0.
    void DeleteAllKeyFrames();
    // A project closed: its key frames go, the sequence stops, the time and total time reset.
    void ResetUserKeyFrames();

    // ---- Capture ----------------------------------------------------------------------------
    bool GetShouldStartCapture() const { return m_shouldStartCapture; }
    void SetShouldStartCapture(bool start) { m_shouldStartCapture = start; }
    bool GetIsCapturing() const { return m_isCapturing; }
    void SetIsCapturing(bool capturing);
    // Keeps the project's "Stride" and foveation to restore after the capture (slot 1 for the
    // attached project, 0 otherwise) and puts the stride at its minimum; a slot that already
    // holds a saved stride keeps it. Null: nothing.
    void SaveStrideAndFoveation(VoxelProject* project);
    // The saved stride of a slot (-1: none); for tests and diagnostics.
    float GetSavedStride(int slot) const { return slot == 0 || slot == 1 ? m_savedStride[slot] : -1.0f; }

    // ---- Display and menus ------------------------------------------------------------------
    bool GetShowIndicators() const { return m_showIndicators; }
    void SetShowIndicators(bool show) { m_showIndicators = show; }
    bool GetUsePrevCamera() const { return m_usePrevCamera; }
    void SetUsePrevCamera(bool use) { m_usePrevCamera = use; }
    std::pair<bool, bool> GetAreMenusDirty() const { return m_areMenusDirty; }
    // Stores both flags; when either is set the total time is recomputed.
    void SetAreMenusDirty(bool first, bool second);
    // Puts the viewer back to the start place for the current device and session.
    void ResetCameraTransformation();

    // ---- Rotation pivot handle --------------------------------------------------------------
    // Shows (and makes grabbable) or hides the handle.
    void SetShowRotationHandle(bool show);
    bool GetShowRotationHandle() const { return m_showRotationHandle; }
    // The handle's axis in the bound project's voxel coordinates, normalised; (0, 0, 0) without
    // a bound project.
    glm::vec3 GetRotationDirection() const;
    const std::shared_ptr<InteractivePoint>& GetPivotPoint() const { return m_pivotPoint; }

private:
    void UpdateTotalTime();
    void LoadFrameForTime();
    void SyncROIState();
    // Applies the intro track (track 0) at the time. An intro without key frames has no pose to
    // show: it moves nothing, rather than pinning the camera to the default pose (looking down
    // at the floor from the room's origin) for as long as the intro plays.
    void ApplyIntroTrack(int timeMs);
    void RestoreStrideAndFoveation(VoxelProject* project);
    void CreatePivotHandle();
    void MakePivotLabel();
    void UpdatePivot();
    bool IsTrackIndex(int track, const char* operation) const;

    Core* m_core;
    ProjectIO::DBAccessor m_db;
    std::vector<std::shared_ptr<ITrack>> m_tracks;
    bool m_playIntroSequence = false;
    bool m_playKeyFrameSequence = false;
    bool m_shouldStartCapture = false;
    bool m_isCapturing = false;
    bool m_showIndicators = true;
    bool m_usePrevCamera = false;
    int m_time = 0;
    int m_lastTime = 0;
    int m_totalTime = kMinTotalTime;
    float m_timeRemainder = 0.0f;
    float m_savedStride[2] = {-1.0f, -1.0f};
    bool m_savedFoveation[2] = {false, false};
    std::pair<bool, bool> m_areMenusDirty{false, false};
    std::shared_ptr<InteractivePoint> m_pivotPoint;
    // The rendered label "Pivot Point" and its size in pixels, made when first drawn.
    std::shared_ptr<SB::Texture> m_pivotLabel;
    glm::ivec2 m_pivotLabelSize{0};
    bool m_isPivotReleasePending = false;
    bool m_showRotationHandle = false;
};
