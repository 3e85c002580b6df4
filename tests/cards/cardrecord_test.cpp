// The card's binary form (store value and card file) and its JSON form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <json/json.h>

#include "cards/cardrecord.h"
#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
std::string Encode(const CardRecord& card)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), boost::filesystem::path());
    SB::Write(file, card);
    return std::string(file.GetPointerConst(), file.GetSize());
}

CardRecord Decode(const std::string& bytes)
{
    std::string copy = bytes;
    SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), boost::filesystem::path());
    CardRecord card;
    SB::Read(file, card);
    return card;
}

float FloatAt(const std::string& bytes, size_t offset)
{
    float value = 0.0f;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

CardRecord Attached(bool pose, bool has2)
{
    CardRecord card;
    card.m_title = "T";
    card.m_hasPose = pose;
    card.m_has_2 = has2;
    card.m_user_position = glm::vec3(1, 2, 3);
    card.m_position_2 = glm::vec3(4, 5, 6);
    card.m_rotation_2 = glm::quat(0.5f, 0.5f, 0.5f, 0.5f);
    card.m_scale_2 = glm::vec3(2, 2, 2);
    card.m_shaderSettings_2 = "{}";
    card.m_projectName_2 = "Second";
    return card;
}
} // namespace

TEST(CardRecord, DefaultCardIs101BytesAndReadsBackAsDefault)
{
    const std::string bytes = Encode(CardRecord());
    ASSERT_EQ(bytes.size(), 101u);
    // Rotations are stored x, y, z, w: the identity ends in 1.0.
    EXPECT_EQ(FloatAt(bytes, 12), 0.0f);
    EXPECT_EQ(FloatAt(bytes, 24), 1.0f);
    EXPECT_EQ(FloatAt(bytes, 52), 1.0f); // scene rotation w
    EXPECT_EQ(FloatAt(bytes, 56), 1.0f); // scene scale x
    // Seven empty strings, frame -1, no pose.
    EXPECT_EQ(bytes.substr(68, 28), std::string(28, '\0'));
    EXPECT_EQ(bytes.substr(96, 4), std::string("\xff\xff\xff\xff", 4));
    EXPECT_EQ(bytes[100], '\0');
    const CardRecord back = Decode(bytes);
    EXPECT_EQ(back.m_currentFrame, -1);
    EXPECT_FALSE(back.m_hasPose);
    EXPECT_FALSE(back.m_has_2);
    EXPECT_EQ(back.m_user_rotation, glm::quat(1, 0, 0, 0));
    EXPECT_EQ(back.m_scene_scale, glm::vec3(1));
}

TEST(CardRecord, OptionalBlockTable)
{
    struct Case
    {
        bool pose, has2;
        size_t size;
        bool readHas2;
    };
    // Block: bool, 10 floats, "{}" and "Second" as strings: 1 + 40 + 6 + 10 = 57 bytes.
    const Case cases[] = {
        {false, false, 102, false}, // title "T"
        {true, false, 159, false},  // block written, its flag 0: the second project reads as default
        {false, true, 159, true},   // the attached project travels without a pose too
        {true, true, 159, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pose " << c.pose << " has_2 " << c.has2);
        const std::string bytes = Encode(Attached(c.pose, c.has2));
        EXPECT_EQ(bytes.size(), c.size);
        const CardRecord back = Decode(bytes);
        EXPECT_EQ(back.m_hasPose, c.pose);
        EXPECT_EQ(back.m_has_2, c.readHas2);
        EXPECT_EQ(back.m_user_position, glm::vec3(1, 2, 3));
        if (c.readHas2)
        {
            EXPECT_EQ(back.m_position_2, glm::vec3(4, 5, 6));
            EXPECT_EQ(back.m_rotation_2, glm::quat(0.5f, 0.5f, 0.5f, 0.5f));
            EXPECT_EQ(back.m_scale_2, glm::vec3(2));
            EXPECT_EQ(back.m_shaderSettings_2, "{}");
            EXPECT_EQ(back.m_projectName_2, "Second");
        }
        else
        {
            EXPECT_EQ(back.m_position_2, glm::vec3(0));
            EXPECT_EQ(back.m_scale_2, glm::vec3(1));
            EXPECT_EQ(back.m_projectName_2, "");
        }
    }
}

TEST(CardRecord, CutRecordKeepsWhatCameBeforeTheCut)
{
    CardRecord card;
    card.m_title = "Title";
    card.m_description = "Description";
    card.m_projectName = "Brain";
    card.m_currentFrame = 4;
    card.m_hasPose = true;
    const std::string bytes = Encode(card);
    // Poses (68 bytes), the title (4 + 5), then 6 of the description's 15 bytes.
    TestUtil::LogCapture log;
    const CardRecord back = Decode(bytes.substr(0, 68 + 9 + 6));
    EXPECT_EQ(back.m_title, "Title");
    EXPECT_EQ(back.m_description, "");
    EXPECT_EQ(back.m_projectName, "");
    EXPECT_EQ(back.m_currentFrame, -1);
    EXPECT_FALSE(back.m_hasPose);
    EXPECT_FALSE(back.m_has_2);
    EXPECT_TRUE(log.Contains("IO Error")) << log.Text();

    // Cut inside the poses: nothing but defaults, and no crash.
    const CardRecord poses = Decode(bytes.substr(0, 10));
    EXPECT_EQ(poses.m_title, "");
    // A whole record followed by a stray zero byte reads as without the block.
    const CardRecord whole = Decode(Encode(CardRecord()) + std::string(1, '\0'));
    EXPECT_FALSE(whole.m_has_2);
}

TEST(CardRecord, JsonForm)
{
    CardRecord card;
    card.m_title = "Title";
    card.m_description = "D";
    card.m_projectName = "Brain";
    card.m_currentFrame = 3;
    card.m_shaderSettings = R"({"ActiveRenderer":"Surface"})";
    card.m_user_position = glm::vec3(1.5f, 0, 0);
    const Json::Value json = card.ToJson();
    EXPECT_EQ(json["title"].asString(), "Title");
    EXPECT_EQ(json["name"].asString(), "Brain");
    EXPECT_EQ(json["frame"].asInt(), 3);
    EXPECT_EQ(json["pose"]["position"]["X"].asDouble(), 1.5);
    EXPECT_EQ(json["pose"]["rotation"]["W"].asDouble(), 1.0);
    EXPECT_EQ(json["scenePose"]["scale"]["Z"].asDouble(), 1.0);
    EXPECT_EQ(json["satelliteData"]["ActiveRenderer"].asString(), "Surface");
    EXPECT_FALSE(json.isMember("imageDataFull"));

    // Only "frame": the frame, no pose, the strings kept.
    CardRecord frameOnly = card;
    frameOnly.m_hasPose = true;
    Json::Value frame(Json::objectValue);
    frame["frame"] = 7;
    frameOnly.FromJson(frame);
    EXPECT_EQ(frameOnly.m_currentFrame, 7);
    EXPECT_FALSE(frameOnly.m_hasPose);
    EXPECT_EQ(frameOnly.m_title, "Title");
    EXPECT_EQ(frameOnly.m_shaderSettings, card.m_shaderSettings);

    Json::Reader reader;
    Json::Value pose;
    ASSERT_TRUE(reader.parse(R"({"pose": {"rotation": {"X": 0, "Y": 0, "Z": 0.6, "W": 0.8}}})", pose));
    CardRecord posed;
    // A library writes nothing to the host's standard output.
    testing::internal::CaptureStdout();
    posed.FromJson(pose);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(posed.m_hasPose);
    EXPECT_FLOAT_EQ(posed.m_user_rotation.z, 0.6f);
    EXPECT_FLOAT_EQ(posed.m_user_rotation.w, 0.8f);
    pose["sceneSpec"] = Json::Value(Json::objectValue);
    posed.FromJson(pose);
    EXPECT_FALSE(posed.m_hasPose) << "the pose read a second time from an empty \"sceneSpec\"";

    // A pose given as JSON text.
    CardRecord text;
    EXPECT_TRUE(text.PoseFromJson(Json::Value(R"({"position": {"X": 1, "Y": 2, "Z": 3}})")));
    EXPECT_EQ(text.m_user_position, glm::vec3(1, 2, 3));
    // Wrong kinds are left out, never thrown through.
    Json::Value hostile;
    ASSERT_TRUE(reader.parse(R"({"frame": "x", "satelliteData": [1], "pose": {"position": {"X": "a"}}})", hostile));
    CardRecord kept;
    TestUtil::LogCapture log;
    EXPECT_NO_THROW(kept.FromJson(hostile));
    EXPECT_EQ(kept.m_currentFrame, -1);
    EXPECT_EQ(kept.m_shaderSettings, "");
}
