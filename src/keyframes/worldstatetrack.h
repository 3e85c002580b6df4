// WorldStateTrack: track 1 of the key-frame manager, the user's key frames. Each key frame is a
// snapshot of the shared scene state (StateSync::WorldState) held for its duration; the track
// puts the state of a time back into the application's world state, blending the transformable
// parts between two key frames (see BlendWorldStates), and keeps its key frames in the bound
// project's metadata store after every change.
//
// Stored value, under "<experiment>::worldStateTrack", little-endian:
//
//     int32 count
//     count x { int32 startMs;
//               the world state's stream form (WorldState::WriteStream: the state block's
//               versioned fields, then uint64 28, 28 uint64 item offsets, uint64 item byte
//               count and the item bytes);
//               int32 durationMs }
//
// The count is bounded by the bytes that could hold that many key frames before anything is
// made for them, and a value that does not end exactly after its last key frame (short,
// damaged offsets or sizes, trailing bytes) is refused with a log line: the track stays empty.
//
// Snapshots are deep copies: a key frame never shares bytes with the application's world state,
// and applying one copies its bytes into the application's state in place. Which projects are
// open (items OpenedProject and AttachedProject) is not animated: applying a key frame keeps the
// application's own names, so that playing key frames never closes or opens a project.
//
// Threads: the frame-loop thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "keyframes/itrack.h"
#include "statesync/worldstate.h"

class WorldStateTrack : public ITrack
{
public:
    struct WorldStateKeyFrame
    {
        StateSync::WorldState state;
        int durationMs = 0;
    };
    // The fewest bytes one stored key frame takes: start, the block fields of the oldest layout,
    // an empty item file (count 0 and size 0) and the duration.
    static constexpr size_t kMinStoredKeyFrameSize = 4 + 6556 + 8 + 8 + 4;

    explicit WorldStateTrack(Core* core);

    void InjectDB(ProjectIO::DBAccessor db) override;
    using ITrack::AddKeyFrame;
    void AddKeyFrame(int timeMs, int durationMs, bool keepCurrentHead) override;
    bool MoveKeyFrame(int fromMs, int toMs, int durationMs) override;
    bool DeleteAllKeyFrames() override;
    void DeleteKeyFrame(int timeMs) override;
    void Update(int timeMs) override;
    void SetTime(int timeMs) override;
    int GetEndTime() override;
    glm::ivec2 GetKeyFrameTime(int timeMs) override;
    std::map<int, int> GetKeyFrameTimes() override;

    // Whether the state at the time spins the project (RotationCount above 0).
    bool HasRotationAt(int timeMs);
    // The scene state of a time: a default state without key frames, a held key frame's state,
    // or the blend of a transition.
    StateSync::WorldState GetStateAt(int timeMs) const;
    const std::map<int, WorldStateKeyFrame>& GetKeyFrames() const { return m_keyFrames; }

    // The blend of state a at t0 and state b at t1, at time t (see the header of the .cpp).
    static StateSync::WorldState BlendWorldStates(const StateSync::WorldState& a, int t0,
                                                  const StateSync::WorldState& b, int t1, int t);
    // One shader-uniforms document (JSON object text) blended towards another by the eased
    // factor of t between t0 and t1; an empty or unreadable text counts as absent.
    static std::string BlendShaderUniforms(const std::string& a, const std::string& b, int t0, int t1, int t);

    // A copy of a world state that shares nothing with it (block, items); its audio is silence.
    static StateSync::WorldState DeepCopy(const StateSync::WorldState& state);

    // The stored value of a map of key frames, and its reader (false, logged, out empty when the
    // bytes are not such a value). A key frame outside the bounds of TrackTiming::TimesProblem, or
    // starting where an earlier one does, is left out with a log line naming it.
    static std::string Encode(const std::map<int, WorldStateKeyFrame>& keyFrames);
    static bool Decode(const std::string& bytes, std::map<int, WorldStateKeyFrame>& out);

    // The indicator poses drawn by the last Update (one per key frame) and the current one.
    const std::vector<std::pair<glm::vec3, glm::quat>>& GetIndicatorPoses() const { return m_indicators; }

private:
    void Save();

    Core* m_core;
    std::map<int, WorldStateKeyFrame> m_keyFrames;
    std::vector<std::pair<glm::vec3, glm::quat>> m_indicators;
    std::pair<glm::vec3, glm::quat> m_currentPose{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
    int m_lastAppliedTime = 0;
};
