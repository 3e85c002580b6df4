// AudioScene: spatial playback of the users' voices and the scene's sounds. The media
// subsystem builds the playback; so far it keeps its owner and the listener's pose.
#pragma once

#include <glm/glm.hpp>

class Core;

class AudioScene
{
public:
    explicit AudioScene(Core* core) : m_core(core) {}
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    void SetListenerPosition(glm::vec3 position) { m_position = position; }
    glm::vec3 GetListenerPosition() const { return m_position; }

private:
    Core* m_core;
    glm::vec3 m_position{0.0f};
};
