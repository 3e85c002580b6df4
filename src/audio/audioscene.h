// AudioScene: spatial playback of the users' voices and the scene's sounds. The media
// subsystem builds the playback; so far it keeps its owner, the listener's pose and the device
// selector it is given (none until the media subsystem makes one; not owned).
#pragma once

#include <glm/glm.hpp>

class AudioDeviceSelector;
class Core;

class AudioScene
{
public:
    explicit AudioScene(Core* core) : m_core(core) {}
    AudioScene(const AudioScene&) = delete;
    AudioScene& operator=(const AudioScene&) = delete;

    void SetListenerPosition(glm::vec3 position) { m_position = position; }
    glm::vec3 GetListenerPosition() const { return m_position; }
    // The audio devices in use; null while there is none.
    AudioDeviceSelector* GetDeviceSelector() const { return m_deviceSelector; }
    void SetDeviceSelector(AudioDeviceSelector* selector) { m_deviceSelector = selector; }

private:
    Core* m_core;
    glm::vec3 m_position{0.0f};
    AudioDeviceSelector* m_deviceSelector = nullptr;
};
