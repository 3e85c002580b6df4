// CardRecord: one card, a saved scene state: the user's and the projects' poses, the projects
// it names (by their volume-library keys) with their render settings, and its title and
// pictures. A plain copyable value; copying copies every field.
//
// The card store keeps cards, card files hold them and the host exchanges them; their binary
// and JSON forms are built by the card subsystem. Opening a project by path fills a copy of the
// shared card with the project names and restores it (CardManager::RestoreState).
#pragma once

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

struct CardRecord
{
    glm::vec3 m_user_position{0.0f};                   // the user's head, world space
    glm::quat m_user_rotation{1.0f, 0.0f, 0.0f, 0.0f}; // the user's view rotation
    glm::vec3 m_scene_position{0.0f};                  // the project in the room
    glm::quat m_scene_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scene_scale{1.0f};
    glm::vec3 m_position_2{0.0f}; // the attached project
    glm::quat m_rotation_2{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_scale_2{1.0f};
    std::string m_title;
    std::string m_description;
    std::string m_projectName;   // the project's key in the volume library
    std::string m_projectName_2; // the attached project's key; "\n" when there is none
    std::string m_shaderSettings;
    std::string m_shaderSettings_2;
    std::string m_imageFilename;
    std::string m_imageDataFull;
    std::string m_imageDataThumbnail;
    int32_t m_currentFrame = -1;
    bool m_hasPose = false;
    bool m_has_2 = false; // the card names an attached project
};
