// Podium: the presenter's stand in the presentation room. The presentation subsystem builds it;
// a new podium is not shown.
#pragma once

#include <glm/glm.hpp>

#include "preview/preview.h"

class Core;

class Podium
{
public:
    explicit Podium(Core* core) : m_core(core) {}
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    bool GetIsShown() const { return false; }
    // The preview the podium shows in recorder mode.
    Preview& GetRecorderPreview() { return m_recorderPreview; }

    // The hands' poses in the scene, reported every frame by the object movers for the podium's
    // own update: the right-hand controller's position and orientation, and the left hand's
    // (secondary).
    void SetPosition(const glm::vec3& position) { m_position = position; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    void SetSecondaryPosition(const glm::vec3& position) { m_secondaryPosition = position; }
    void SetSecondaryTransform(const glm::mat4& transform) { m_secondaryTransform = transform; }
    const glm::vec3& GetPosition() const { return m_position; }
    const glm::mat4& GetTransform() const { return m_transform; }
    const glm::vec3& GetSecondaryPosition() const { return m_secondaryPosition; }
    const glm::mat4& GetSecondaryTransform() const { return m_secondaryTransform; }

private:
    Core* m_core;
    Preview m_recorderPreview;
    glm::vec3 m_position{0.0f};
    glm::mat4 m_transform{1.0f};
    glm::vec3 m_secondaryPosition{0.0f};
    glm::mat4 m_secondaryTransform{1.0f};
};
