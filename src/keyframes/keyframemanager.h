// KeyFrameManager: key-frame animations of the camera and the scene. The key-frame subsystem
// builds the tracks and their playback; so far there are none: GetKeyFrameTrack reports that
// and returns an empty pointer.
#pragma once

#include <memory>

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

private:
    Core* m_core;
};
