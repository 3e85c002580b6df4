/*
 * Converts a card between its fields and two outside forms: JSON for the host and a flat binary
 * record. The JSON readers work in place, so a field that is absent or of the wrong kind keeps its
 * value, while the binary reader fills a new record and replaces the target whole. Binary items
 * carry no names or tags, so the write and read lists must stay in the same order. The pictures,
 * the image file name and the attached project travel only in the binary form.
 */
#include "cards/cardrecord.h"

#include <json/json.h>

#include "logging.h"
#include "misc/jsonparse.h"

namespace
{
// Writes 16 bytes. Naming the components fixes the stored order x, y, z, w independently of glm,
// whose constructor takes w first.
void WriteQuat(SB::FileHandle& file, const glm::quat& q)
{
    SB::Write(file, q.x);
    SB::Write(file, q.y);
    SB::Write(file, q.z);
    SB::Write(file, q.w);
}

// Must follow WriteQuat's order: a swap would still consume 16 bytes and give a wrong rotation
// without any error.
void ReadQuat(const SB::FileHandle& file, glm::quat& q)
{
    SB::Read(file, q.x);
    SB::Read(file, q.y);
    SB::Read(file, q.z);
    SB::Read(file, q.w);
}

Json::Value Vec(const glm::vec3& v)
{
    Json::Value out(Json::objectValue);
    out["X"] = double(v.x);
    out["Y"] = double(v.y);
    out["Z"] = double(v.z);
    return out;
}

Json::Value Quat(const glm::quat& q)
{
    Json::Value out(Json::objectValue);
    out["X"] = double(q.x);
    out["Y"] = double(q.y);
    out["Z"] = double(q.z);
    out["W"] = double(q.w);
    return out;
}

// One coordinate: a number or a boolean (1 or 0); null and a missing member read 0. Anything
// else leaves the coordinate and is reported.
void Coordinate(const Json::Value& object, const char* key, float& out)
{
    // On a const value this lookup returns null for a missing member and inserts nothing, so
    // absent and null share the first branch.
    const Json::Value& v = object[key];
    if (v.isNull())
        out = 0.0f;
    else if (v.isNumeric() || v.isBool())
        out = v.asFloat();
    else
        Print(PRINT_WARNING, "Card: the coordinate \"%s\" is not a number; it is left as it was", key);
}

// The result tells whether an object was found, not whether each coordinate was usable. A partial
// object still sets all three: {"X": 2} read over a scale of (1, 1, 1) gives (2, 0, 0) and true.
bool ReadVec(const Json::Value& parent, const char* key, glm::vec3& out)
{
    const Json::Value& v = parent[key];
    if (v.isNull())
        return false;
    if (!v.isObject())
    {
        Print(PRINT_WARNING, "Card: \"%s\" is not an object of coordinates; it is left out", key);
        return false;
    }
    Coordinate(v, "X", out.x);
    Coordinate(v, "Y", out.y);
    Coordinate(v, "Z", out.z);
    return true;
}

// As in ReadVec, missing members become 0. That includes W, so an empty object gives (0, 0, 0, 0)
// and not the identity rotation.
bool ReadQuatJson(const Json::Value& parent, const char* key, glm::quat& out)
{
    const Json::Value& v = parent[key];
    if (v.isNull())
        return false;
    if (!v.isObject())
    {
        Print(PRINT_WARNING, "Card: \"%s\" is not an object of coordinates; it is left out", key);
        return false;
    }
    Coordinate(v, "X", out.x);
    Coordinate(v, "Y", out.y);
    Coordinate(v, "Z", out.z);
    Coordinate(v, "W", out.w);
    return true;
}

// The value itself, or, for a string, the JSON its text holds (null when it does not parse).
Json::Value Parsed(const Json::Value& value)
{
    if (!value.isString())
        return value;
    // Only one level of text is unwrapped: a string whose JSON is itself a string comes back as a
    // string, which the callers' object test rejects.
    Json::Value parsed;
    std::string error;
    if (!SB::ParseJSON(value.asString(), parsed, &error))
    {
        Print(PRINT_WARNING, "Card: a pose text does not parse: %s", error.c_str());
        return Json::Value();
    }
    return parsed;
}
} // namespace

Json::Value CardRecord::ToJson() const
{
    Json::Value out(Json::objectValue);
    out["title"] = m_title;
    out["description"] = m_description;
    // The user pose is written whatever m_hasPose says; the flag itself has no JSON member.
    Json::Value pose(Json::objectValue);
    pose["position"] = Vec(m_user_position);
    pose["rotation"] = Quat(m_user_rotation);
    out["pose"] = pose;
    Json::Value scene(Json::objectValue);
    scene["position"] = Vec(m_scene_position);
    scene["rotation"] = Quat(m_scene_rotation);
    scene["scale"] = Vec(m_scene_scale);
    out["scenePose"] = scene;
    // Stays null for empty settings. Text that fails to parse replaces whatever the attempt left
    // here.
    Json::Value settings;
    if (!m_shaderSettings.empty() && !SB::ParseJSON(m_shaderSettings, settings))
        settings = m_shaderSettings;
    out["satelliteData"] = settings;
    out["name"] = m_projectName;
    out["frame"] = m_currentFrame;
    return out;
}

void CardRecord::FromJson(const Json::Value& value)
{
    // Looking up a member by name needs an object or null in JsonCpp, so other kinds must leave
    // here. Only the pose flag changes.
    if (!value.isObject())
    {
        m_hasPose = false;
        return;
    }
    if (value["title"].isString())
        m_title = value["title"].asString();
    if (value["description"].isString())
        m_description = value["description"].asString();
    if (value["name"].isString())
        m_projectName = value["name"].asString();
    // Cleared first, so a reused record does not keep the flag of an earlier load; the pose values
    // themselves stay until overwritten.
    m_hasPose = false;
    if (!value["pose"].isNull())
        m_hasPose = PoseFromJson(value["pose"]);
    // Read after "pose", so where both give a position or rotation, this one wins, and its result
    // decides the flag.
    if (!value["sceneSpec"].isNull())
        m_hasPose = PoseFromJson(value["sceneSpec"]);
    if (!value["scenePose"].isNull())
        ScenePoseFromJson(value["scenePose"]);
    const Json::Value& settings = value["satelliteData"];
    if (settings.isString())
        m_shaderSettings = settings.asString();
    else if (settings.isNumeric() || settings.isBool())
    {
        // The field holds text, so a bare number or boolean is stored as its JSON spelling: true
        // becomes "true". Empty indentation keeps the output on one line.
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        m_shaderSettings = Json::writeString(builder, settings);
    }
    else if (!settings.isNull())
        Print(PRINT_WARNING, "Card: \"satelliteData\" is not a text; the render settings are left as they were");
    const Json::Value& frame = value["frame"];
    // JsonCpp counts null as convertible to int, hence the second test; without it a missing frame
    // would become 0. Booleans give 1 or 0, and a fraction is cut: 2.7 gives 2.
    if (frame.isConvertibleTo(Json::intValue) && !frame.isNull())
        m_currentFrame = frame.asInt();
    else if (!frame.isNull())
        Print(PRINT_WARNING, "Card: \"frame\" is not a whole number; the frame is left as it was");
}

bool CardRecord::PoseFromJson(const Json::Value& value)
{
    const Json::Value pose = Parsed(value);
    if (!pose.isObject())
        return false;
    // Both reads run before the results are joined. Placed directly inside the ||, the rotation
    // would be skipped whenever a position was found.
    const bool position = ReadVec(pose, "position", m_user_position);
    const bool rotation = ReadQuatJson(pose, "rotation", m_user_rotation);
    return position || rotation;
}

void CardRecord::ScenePoseFromJson(const Json::Value& value)
{
    const Json::Value pose = Parsed(value);
    if (!pose.isObject())
        return;
    // The results are dropped because the scene pose has no presence flag; each part that is
    // absent keeps its value.
    ReadVec(pose, "position", m_scene_position);
    ReadQuatJson(pose, "rotation", m_scene_rotation);
    ReadVec(pose, "scale", m_scene_scale);
}

void SB::Serialiser<CardRecord>::Write(FileHandle& file, const CardRecord& card)
{
    // The items up to the pose flag take at least 101 bytes: 68 for the two poses and the scale,
    // 28 for seven string lengths, 4 for the frame and 1 for the flag. kMinSize must follow any
    // change here.
    SB::Write(file, card.m_user_position);
    WriteQuat(file, card.m_user_rotation);
    SB::Write(file, card.m_scene_position);
    WriteQuat(file, card.m_scene_rotation);
    SB::Write(file, card.m_scene_scale);
    SB::Write(file, card.m_title);
    SB::Write(file, card.m_description);
    SB::Write(file, card.m_projectName);
    SB::Write(file, card.m_shaderSettings);
    SB::Write(file, card.m_imageFilename);
    SB::Write(file, card.m_imageDataFull);
    SB::Write(file, card.m_imageDataThumbnail);
    SB::Write(file, card.m_currentFrame);
    SB::Write(file, card.m_hasPose);
    // The attached project travels whenever the card has one, also without a pose.
    if (!card.m_hasPose && !card.m_has_2)
        return;
    // First byte of the block, the one Read probes. With a pose but no attached project it is 0,
    // and Read leaves the rest of the block unread, so nothing may follow a card in the same data.
    SB::Write(file, card.m_has_2);
    SB::Write(file, card.m_position_2);
    WriteQuat(file, card.m_rotation_2);
    SB::Write(file, card.m_scale_2);
    SB::Write(file, card.m_shaderSettings_2);
    SB::Write(file, card.m_projectName_2);
}

void SB::Serialiser<CardRecord>::Read(const FileHandle& file, CardRecord& out)
{
    CardRecord card;
    SB::Read(file, card.m_user_position);
    ReadQuat(file, card.m_user_rotation);
    SB::Read(file, card.m_scene_position);
    ReadQuat(file, card.m_scene_rotation);
    SB::Read(file, card.m_scene_scale);
    SB::Read(file, card.m_title);
    SB::Read(file, card.m_description);
    SB::Read(file, card.m_projectName);
    SB::Read(file, card.m_shaderSettings);
    SB::Read(file, card.m_imageFilename);
    SB::Read(file, card.m_imageDataFull);
    SB::Read(file, card.m_imageDataThumbnail);
    SB::Read(file, card.m_currentFrame);
    SB::Read(file, card.m_hasPose);
    // The optional block: an unchecked probe of its first byte (the end of the data is normal).
    int8_t has2 = 0;
    if (file.ReadByte(has2) && has2 != 0)
    {
        card.m_has_2 = true;
        SB::Read(file, card.m_position_2);
        ReadQuat(file, card.m_rotation_2);
        SB::Read(file, card.m_scale_2);
        SB::Read(file, card.m_shaderSettings_2);
        SB::Read(file, card.m_projectName_2);
    }
    // Replacing the whole record also resets fields the data did not hold, so nothing of the
    // previous card remains.
    out = std::move(card);
}
