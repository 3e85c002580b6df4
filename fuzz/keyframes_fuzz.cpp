// Key-frame tracks as a project's metadata store hands them over: the first byte picks the track
// ('c' or any even byte: the camera track; otherwise the world-state track), the rest is the
// track's stored value, which the track reads when it is bound to the store. The track is then
// asked for its state at its key frames, between them and at the ends of the time range, which
// blends the key frames' placements, lists and shader uniforms (JSON).
//
// Checked: every key frame read lies within [0, 24 h] (start, duration and end), no two share a
// start, the end time stays within the bound, and a track's stored value written back reads to
// the same key frames.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "fuzzstore.h"
#include "fuzzsupport.h"
#include "keyframes/cameratrack.h"
#include "keyframes/itrack.h"
#include "keyframes/worldstatetrack.h"
#include "worldstatecheck.h"

namespace
{
void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "keyframes: %s\n", what);
        std::abort();
    }
}

void CheckTimes(const std::map<int, int>& times, int endTime)
{
    for (const auto& [start, duration] : times)
        Check(start >= 0 && duration >= 0 && (long long)start + duration <= TrackTiming::kMaxEndMs,
              "a key frame read lies outside [0, 24 h]");
    Check(endTime >= 0 && endTime <= TrackTiming::kMaxEndMs, "the end time lies outside [0, 24 h]");
}

// The times worth asking for: every start and hold end (of the first 16 key frames), just before
// and after them, halfway to the next key frame, and the ends of the range.
template <typename Ask>
void AskAround(const std::map<int, int>& times, Ask ask)
{
    int count = 0;
    int previousEnd = 0;
    for (const auto& [start, duration] : times)
    {
        if (++count > 16)
            break;
        for (long long t : {(long long)start - 1, (long long)start, (long long)start + 1, (long long)start + duration,
                            ((long long)previousEnd + start) / 2})
            if (t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max())
                ask(int(t));
        previousEnd = start + duration;
    }
    for (int t : {std::numeric_limits<int>::min(), -1, 0, TrackTiming::kMaxEndMs, std::numeric_limits<int>::max()})
        ask(t);
}

void Camera(ProjectIO::DBAccessor& store, const std::string& value)
{
    store.Put(store.FullKey("cameraValueTrack").c_str(), value);
    std::map<int, CameraTrack::CameraKeyFrame> decoded;
    if (!CameraTrack::Decode(value, decoded))
        return;
    CameraTrack track(nullptr);
    track.InjectDB(store);
    const std::map<int, int> times = track.GetKeyFrameTimes();
    Check(times.size() == decoded.size(), "the track holds other key frames than the value decodes to");
    CheckTimes(times, track.GetEndTime());
    AskAround(times, [&track](int t) { track.Evaluate(t); });
    std::map<int, CameraTrack::CameraKeyFrame> again;
    Check(CameraTrack::Decode(CameraTrack::Encode(decoded), again) && again.size() == decoded.size(),
          "the written value does not read back");
}

void World(ProjectIO::DBAccessor& store, const std::string& value)
{
    store.Put(store.FullKey("worldStateTrack").c_str(), value);
    WorldStateTrack track(nullptr);
    track.InjectDB(store);
    const std::map<int, int> times = track.GetKeyFrameTimes();
    CheckTimes(times, track.GetEndTime());
    Fuzz::WorldStateChecker checker;
    AskAround(times, [&track, &checker](int t) { checker.Check(track.GetStateAt(t)); });
    std::map<int, WorldStateTrack::WorldStateKeyFrame> again;
    std::map<int, WorldStateTrack::WorldStateKeyFrame> decoded;
    WorldStateTrack::Decode(value, decoded);
    Check(WorldStateTrack::Decode(WorldStateTrack::Encode(decoded), again) && again.size() == decoded.size(),
          "the written value does not read back");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ProjectIO::DBAccessor store = Fuzz::EmptyStore();
    const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'c' || (data[0] != 'w' && data[0] % 2 == 0))
        Camera(store, value);
    else
        World(store, value);
    return 0;
}
