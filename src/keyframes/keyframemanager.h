// KeyFrameManager: key-frame animations of the camera and the scene. The key-frame subsystem
// builds the tracks and their playback; so far there are none: GetKeyFrameTrack reports that
// and returns an empty pointer, the tracks end at time 0, no sequence plays and nothing is
// captured. The current time (milliseconds) is kept for those who step it (frame playback).
#pragma once

#include <memory>

#include <glm/vec2.hpp>

#include "keyframes/itrack.h"

class Core;

class KeyFrameManager
{
public:
    explicit KeyFrameManager(Core* core) : m_core(core) {}
    KeyFrameManager(const KeyFrameManager&) = delete;
    KeyFrameManager& operator=(const KeyFrameManager&) = delete;

    // Track index (0 the camera); empty (logged) while tracks are not available.
    std::shared_ptr<ITrack> GetKeyFrameTrack(int index);
    bool GetIsCapturing() const { return false; }
    // (time, duration) of the track's key frame at the current time; (-1, -1) when the track has
    // none there (always, while there are no tracks).
    glm::ivec2 GetKeyFrameTime(int track) const
    {
        (void)track;
        return glm::ivec2(-1, -1);
    }
    bool GetPlayIntroSequence() const { return false; }
    bool GetPlayKeyFrameSequence() const { return false; }
    // End of the key-frame tracks in milliseconds: 0 without key frames.
    int GetEndTime() const { return 0; }
    // The current time in milliseconds.
    int GetCurrentTime() const { return m_currentTimeMs; }
    // Sets the current time; apply would move the scene to the tracks' state at that time
    // (there are no tracks yet).
    void SetTime(int timeMs, bool apply)
    {
        m_currentTimeMs = timeMs;
        (void)apply;
    }
    void SetAreMenusDirty(bool dirty) { m_areMenusDirty = dirty; }
    bool GetAreMenusDirty() const { return m_areMenusDirty; }

private:
    Core* m_core;
    int m_currentTimeMs = 0;
    bool m_areMenusDirty = false;
};
