// ITrack: one track of a key-frame animation. A track keeps its key frames in an ordered map from
// start time (int32 milliseconds) to a value held for that key frame's duration, blends between
// the end of one hold and the start of the next, applies the value of a time to the scene, draws
// indicators of its key frames and may keep them in the project's metadata store.
//
// Timing rules every track shares (TrackTiming below): the key frame "at" a time is the first
// one, in start order, that starts exactly there or holds it strictly inside its span; between
// key frame A and the next one B, a gap of 100 ms or less from the end of A's hold to B's start
// is a cut (A's value until B starts), a longer gap is a transition.
//
// The KeyFrameManager owns one track of each kind (track 0 CameraTrack, track 1 WorldStateTrack)
// and calls them through this interface. Threads: the frame-loop thread only; no locks.
#pragma once

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "projectfileio/dbaccessor.h"

class Core;

class ITrack
{
public:
    ITrack() = default;
    virtual ~ITrack() = default;
    ITrack(const ITrack&) = delete;
    ITrack& operator=(const ITrack&) = delete;

    // Binds the track to a project's metadata store (sharing it) and loads its stored key frames.
    virtual void InjectDB(ProjectIO::DBAccessor db) = 0;
    // The pose form: a key frame from a 4 x 4 pose. Tracks without poses log that the addition
    // is not implemented and change nothing. Every track refuses (and logs) a key frame outside
    // [0, TrackTiming::kMaxEndMs].
    virtual void AddKeyFrame(int timeMs, int durationMs, const glm::mat4& pose);
    // The state form: a key frame from the current scene. Tracks without scene states log that
    // the addition is not implemented and change nothing.
    virtual void AddKeyFrame(int timeMs, int durationMs, bool keepCurrentHead);
    // Moves (or, when toMs is the key frame's own start, re-times) the key frame at fromMs to
    // toMs with durationMs; false when toMs is negative, the key frame would end after
    // TrackTiming::kMaxEndMs or have a negative duration, no key frame is at fromMs, or the
    // result would overlap a neighbour or share its start.
    virtual bool MoveKeyFrame(int fromMs, int toMs, int durationMs) = 0;
    // Empties the track (and its stored value); what the result means is the track's.
    virtual bool DeleteAllKeyFrames() = 0;
    // Removes the key frame at timeMs (see the timing rules); nothing when there is none.
    virtual void DeleteKeyFrame(int timeMs) = 0;
    // Draws the track's indicators for the time.
    virtual void Update(int timeMs) = 0;
    // Applies the value of the time to the scene.
    virtual void SetTime(int timeMs) = 0;
    // Start plus duration of the last key frame; 0 without key frames.
    virtual int GetEndTime() = 0;
    // (start, duration) of the key frame at timeMs; (-1, -1) when there is none.
    virtual glm::ivec2 GetKeyFrameTime(int timeMs) = 0;
    // start -> duration of every key frame.
    virtual std::map<int, int> GetKeyFrameTimes() = 0;

protected:
    ProjectIO::DBAccessor m_db;
};

// One pose of a camera key frame.
struct KeyFramePose
{
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // (x, y, z, w) = (0, 0, 0, 1)
    float scale = 1.0f;
};

// A frustum of the bound project's projection at a pose, in colour, with an optional label
// above it; nothing without a bound project or a geometry renderer. Both tracks draw their
// indicators with it.
void DrawCameraIndicator(Core* core, const glm::vec3& position, const glm::quat& rotation, const glm::ivec3& colour,
                         const std::string& label);

// The timing rules shared by the tracks, over any map from start to a value with a durationMs.
namespace TrackTiming
{
// The latest time a key frame may reach (its start plus its duration): 24 hours, the longest
// video the command line records (its --seconds). Key frames start at 0 or later: the sequence's
// time never goes below 0.
inline constexpr int kMaxEndMs = 24 * 60 * 60 * 1000;

// Empty when a key frame from startMs lasting durationMs lies within [0, kMaxEndMs]; otherwise
// what is wrong with it.
std::string TimesProblem(long long startMs, long long durationMs);

// Enters a key frame read from a stored value (the index-th of the value) into loaded, or logs
// why it is left out: times outside the bounds above, or a start another key frame has already
// taken (the first one read keeps it). what names the track ("Camera", "World-state").
template <typename Map, typename Value>
bool AdmitStored(Map& loaded, const char* what, int index, int startMs, Value&& value);

// Whether a key frame asked for by a caller (an edit) may start at startMs and last durationMs;
// logs the refusal, naming the operation.
bool EditAllowed(const char* operation, long long startMs, long long durationMs);

// The key frame at timeMs: starting there, or start < timeMs < start + duration.
template <typename Map>
typename Map::iterator Find(Map& keyFrames, int timeMs)
{
    for (auto it = keyFrames.begin(); it != keyFrames.end(); ++it)
    {
        const long long start = it->first, end = start + it->second.durationMs;
        if (start == timeMs || (start < timeMs && timeMs < end))
            return it;
    }
    return keyFrames.end();
}

// The key frame whose value a new one at timeMs with durationMs replaces: starting there, or
// start < timeMs with the new span ending before the old one ends.
template <typename Map>
typename Map::iterator FindReplaced(Map& keyFrames, int timeMs, int durationMs)
{
    for (auto it = keyFrames.begin(); it != keyFrames.end(); ++it)
    {
        const long long start = it->first;
        if (start == timeMs ||
            (start < timeMs && (long long)timeMs + durationMs < start + (long long)it->second.durationMs))
            return it;
    }
    return keyFrames.end();
}

// MoveKeyFrame's rules: on success the key frame at fromMs starts at toMs with durationMs.
template <typename Map>
bool Move(Map& keyFrames, int fromMs, int toMs, int durationMs)
{
    if (toMs < 0 || !EditAllowed("moving a key frame", toMs, durationMs))
        return false;
    auto k = Find(keyFrames, fromMs);
    if (k == keyFrames.end())
        return false;
    if (k != keyFrames.begin())
    {
        auto p = std::prev(k);
        if ((long long)toMs < (long long)p->first + p->second.durationMs || toMs == p->first)
            return false;
    }
    if (auto n = std::next(k); n != keyFrames.end())
        if ((long long)n->first < (long long)toMs + durationMs || n->first == toMs)
            return false;
    if (toMs == k->first)
    {
        k->second.durationMs = durationMs;
        return true;
    }
    auto value = std::move(k->second);
    value.durationMs = durationMs;
    keyFrames.erase(k);
    keyFrames[toMs] = std::move(value);
    return true;
}

// Where a time falls between the key frames (the map must not be empty): a single key frame's
// value (a == b), or a transition from a at holdEnd to b at b's start with s in (0, 1).
template <typename Map>
struct Span
{
    typename Map::const_iterator a, b;
    int holdEnd = 0;
    bool blend = false;
    float s = 0.0f;
};

template <typename Map>
Span<Map> Locate(const Map& keyFrames, int timeMs)
{
    Span<Map> span;
    auto b = keyFrames.upper_bound(timeMs);
    if (b == keyFrames.end())
    {
        span.a = span.b = std::prev(b);
        return span;
    }
    if (b == keyFrames.begin())
    {
        span.a = span.b = b;
        return span;
    }
    auto a = std::prev(b);
    const long long holdEnd = (long long)a->first + a->second.durationMs;
    span.a = span.b = a;
    // holdEnd + 100 >= b's start also catches a hold ending at or after it.
    if (holdEnd == b->first || timeMs < holdEnd || holdEnd + 100 >= b->first)
        return span;
    span.b = b;
    // A negative duration (from a damaged value) may put the hold's end below any int time.
    span.holdEnd = int(std::max<long long>(holdEnd, std::numeric_limits<int>::min()));
    span.blend = true;
    span.s = float(double(timeMs - holdEnd) / double(b->first - holdEnd));
    return span;
}
// Start plus duration of the last key frame, kept within the int range; 0 without key frames.
template <typename Map>
int EndTime(const Map& keyFrames)
{
    if (keyFrames.empty())
        return 0;
    const auto& last = *keyFrames.rbegin();
    const long long end = (long long)last.first + last.second.durationMs;
    return int(std::clamp<long long>(end, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void ReportLeftOut(const char* what, int index, int startMs, int durationMs, const std::string& why);

template <typename Map, typename Value>
bool AdmitStored(Map& loaded, const char* what, int index, int startMs, Value&& value)
{
    std::string why = TimesProblem(startMs, value.durationMs);
    if (why.empty() && loaded.count(startMs))
        why = "an earlier key frame starts at the same time";
    if (!why.empty())
    {
        ReportLeftOut(what, index, startMs, value.durationMs, why);
        return false;
    }
    loaded.emplace(startMs, std::forward<Value>(value));
    return true;
}
} // namespace TrackTiming

// Spherical interpolation of unit quaternions along the shorter arc: the second is negated when
// their dot product is negative; above a cosine of 1 - float epsilon the components are mixed
// linearly (without normalising), otherwise (sin((1 - s)θ) q0 + sin(sθ) q1) / sin θ.
glm::quat KeyFrameSlerp(const glm::quat& q0, const glm::quat& q1, float s);
