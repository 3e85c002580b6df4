// CardRecord: one card, a saved scene state: the user's and the projects' poses, the projects
// it names (by their volume-library keys) with their render settings, and its title and
// pictures. A plain copyable value; copying copies every field.
//
// Binary form (the card store's value and the whole content of a ".vxc" card file), little
// endian through the SB serialiser: user position (3 floats), user rotation (x, y, z, w), scene
// position, scene rotation, scene scale, then the strings title, description, project name,
// shader settings, image file name, full picture, thumbnail (int32 length + bytes each), the
// int32 frame and the bool pose flag: 101 bytes for a default card. An optional block follows
// when the card has a pose or an attached project: the bool attached flag, the attached
// project's position, rotation and scale, its shader settings and its name. A reader takes the
// block when the byte after the pose flag is there and not 0.
//
// JSON form (ToJson/FromJson) for the host: "title", "description", "pose", "scenePose",
// "satelliteData" (the parsed shader settings), "name" and "frame".
#pragma once

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "sbframework/sbfilesystem/sbserialisation.h"

namespace Json
{
class Value;
}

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
    std::string m_imageDataFull;      // base-64 text of a PNG file
    std::string m_imageDataThumbnail; // base-64 text of a PNG file
    int32_t m_currentFrame = -1;
    bool m_hasPose = false;
    bool m_has_2 = false; // the card names an attached project

    // The JSON form (see the header comment). Shader settings that do not parse as JSON are
    // given as their text.
    Json::Value ToJson() const;
    // Fills the fields the JSON form names; the others keep their values. Values of the wrong
    // kind (a string where a number is expected, ...) are left out with a log line.
    void FromJson(const Json::Value& value);
    // Reads "position" and "rotation" (a JSON object, or a string holding one) into the user
    // pose; true when either was there.
    bool PoseFromJson(const Json::Value& value);
    // Reads "position", "rotation" and "scale" into the scene pose.
    void ScenePoseFromJson(const Json::Value& value);
};

namespace SB
{
template <>
struct Serialiser<CardRecord>
{
    static constexpr size_t kMinSize = 101;
    // Items in order; the optional block when the card has a pose or an attached project.
    static void Write(FileHandle& file, const CardRecord& card);
    // Reads into a fresh record which then replaces card: items the data does not hold keep
    // their defaults (each missing one reports "IO Error").
    static void Read(const FileHandle& file, CardRecord& card);
};
} // namespace SB
