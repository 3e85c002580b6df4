// ITrack: one track of key frames (track 0 moves the camera). The key-frame subsystem builds the
// tracks.
#pragma once

#include <glm/glm.hpp>

class ITrack
{
public:
    virtual ~ITrack() = default;
    // Adds a key frame at time (ms) with the value of the track's kind.
    virtual void AddKeyFrame(int time, int kind, const glm::mat4& value) = 0;
    // Records the key frame at time (ms) with that duration again from the current scene.
    virtual void RecaptureKeyFrame(int time, int duration, bool flag) = 0;
};
