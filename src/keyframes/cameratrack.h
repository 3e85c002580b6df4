// CameraTrack: track 0 of the key-frame manager, camera poses played as the intro flight. The
// application fills it at start-up from the room's camera nodes (pose form of AddKeyFrame, each
// of duration 0); the manager never gives it a store, so the intro lives in memory only.
//
// Between key frames the pose is interpolated (position and scale linearly, rotation along the
// shorter arc, see KeyFrameSlerp); a time inside a hold gives the held pose, before the first key
// frame the first pose, at or after the last start the last pose. Applying a pose turns the
// application camera and the VR world (desktop, or the screen saver), and moves the octree's eye.
//
// Stored value (only once InjectDB has given the track a store), under
// "<experiment>::cameraValueTrack", little-endian, no version number:
//
//     int32 count
//     count x { int32 startMs;
//               float32 cameraPose  position x, y, z, rotation x, y, z, w, scale;
//               float32 secondPose  position x, y, z, rotation x, y, z, w, scale;
//               int32 durationMs }                                  (72 bytes each)
//
// A value whose size is not exactly 4 + 72 x count, or whose count is negative, is refused with
// a log line and the track stays empty; nothing is sized from the count before that check.
//
// Threads: the frame-loop thread.
#pragma once

#include <map>
#include <string>

#include "keyframes/itrack.h"

class CameraTrack : public ITrack
{
public:
    struct CameraKeyFrame
    {
        KeyFramePose cameraPose;
        // Stored, moved and interpolated with the camera pose; nothing reads it.
        KeyFramePose secondPose;
        int durationMs = 0;
    };
    static constexpr size_t kStoredKeyFrameSize = 72;

    explicit CameraTrack(Core* core);

    void InjectDB(ProjectIO::DBAccessor db) override;
    void AddKeyFrame(int timeMs, int durationMs, const glm::mat4& pose) override;
    using ITrack::AddKeyFrame;
    bool MoveKeyFrame(int fromMs, int toMs, int durationMs) override;
    bool DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int timeMs) override;
    void Update(int timeMs) override;
    void SetTime(int timeMs) override;
    int GetEndTime() override;
    glm::ivec2 GetKeyFrameTime(int timeMs) override;
    std::map<int, int> GetKeyFrameTimes() override;

    // The poses at a time (two identity poses without key frames).
    CameraKeyFrame Evaluate(int timeMs) const;
    const std::map<int, CameraKeyFrame>& GetKeyFrames() const { return m_keyFrames; }

    // The stored value of a map of key frames, and its reader: false (logged with the reason, out
    // left empty) when the bytes are not such a value. A key frame outside the bounds of
    // TrackTiming::TimesProblem, or starting where an earlier one does, is left out with a log
    // line naming it.
    static std::string Encode(const std::map<int, CameraKeyFrame>& keyFrames);
    static bool Decode(const std::string& bytes, std::map<int, CameraKeyFrame>& out);

private:
    void Save();

    bool m_hasStore = false;
    Core* m_core;
    std::map<int, CameraKeyFrame> m_keyFrames;
};
