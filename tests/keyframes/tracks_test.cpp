// Key-frame tracks without a scene: the timing rules (hold, cut at gaps of 100 ms or less,
// transitions), the camera track's interpolation, edits and stored value, the spherical
// interpolation against scipy's, and the world-state track's blend and stored value, damaged
// values among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "common/testutil.h"
#include "keyframes/cameratrack.h"
#include "keyframes/worldstatetrack.h"
#include "projectfileio/dbaccessor.h"
#include "statesync/worldstate.h"

namespace
{
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;
using StateSync::WorldState;

constexpr float kPi = 3.14159265358979323846f;

glm::mat4 Pose(const glm::vec3& position, float angle, const glm::vec3& axis)
{
    return glm::translate(glm::mat4(1.0f), position) * glm::rotate(glm::mat4(1.0f), angle, axis);
}

void ExpectQuat(const glm::quat& actual, const glm::quat& expected, float tolerance = 1e-5f)
{
    // q and -q are one rotation.
    const float sign = glm::dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance);
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance);
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance);
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance);
}

void ExpectVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Little-endian writers for hand-made stored values.
struct Bytes
{
    std::string data;
    void I32(int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); }
    void U64(uint64_t v) { data.append(reinterpret_cast<const char*>(&v), 8); }
    void F32(float v) { data.append(reinterpret_cast<const char*>(&v), 4); }
};
} // namespace

// ---- Camera track: timing -----------------------------------------------------------------------

TEST(CameraTrack, EmptyTrack)
{
    CameraTrack track(nullptr);
    EXPECT_EQ(track.GetEndTime(), 0);
    EXPECT_EQ(track.GetKeyFrameTime(0), glm::ivec2(-1, -1));
    const CameraTrack::CameraKeyFrame value = track.Evaluate(500);
    ExpectVec(value.cameraPose.position, glm::vec3(0.0f));
    ExpectQuat(value.cameraPose.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(track.GetKeyFrameTimes().empty());
}

// Key frames at 0 and 3000 of duration 0: the midpoint is half way on the position and on the
// shorter arc; at and after 3000 the second pose, before 0 the first.
TEST(CameraTrack, TransitionHoldAndEnds)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(0, 0, Pose(glm::vec3(0.0f), 0.0f, glm::vec3(0, 0, 1)));
    track.AddKeyFrame(3000, 0, Pose(glm::vec3(2.0f, 4.0f, -6.0f), kPi / 2.0f, glm::vec3(0, 0, 1)));
    const struct
    {
        int time;
        glm::vec3 position;
        float angle; // about z
    } cases[] = {{1500, {1.0f, 2.0f, -3.0f}, kPi / 4.0f},
                 {750, {0.5f, 1.0f, -1.5f}, kPi / 8.0f},
                 {3000, {2.0f, 4.0f, -6.0f}, kPi / 2.0f},
                 {9000, {2.0f, 4.0f, -6.0f}, kPi / 2.0f},
                 {-40, {0.0f, 0.0f, 0.0f}, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.time);
        const KeyFramePose pose = track.Evaluate(c.time).cameraPose;
        ExpectVec(pose.position, c.position);
        ExpectQuat(pose.rotation, glm::quat(std::cos(c.angle / 2), 0.0f, 0.0f, std::sin(c.angle / 2)));
    }
    EXPECT_EQ(track.GetEndTime(), 3000);
}

// A gap of 100 ms or less from the end of a hold to the next start is a cut; 101 is blended.
TEST(CameraTrack, CutsAtGapsOfAHundredMillisecondsOrLess)
{
    const struct
    {
        int firstDuration;
        int secondStart;
        int time;
        float expectedX; // position x; the first key frame is at 0, the second at 10
    } cases[] = {
        {0, 1, 0, 0.0f},           // 6000/6001 in miniature: at the first start, the first
        {0, 1, 1, 10.0f},          // switches at the second start
        {1000, 1100, 1050, 0.0f},  // gap 100: held until the second starts
        {1000, 1100, 1099, 0.0f},
        {1000, 1101, 1050, 10.0f * (50.0f / 101.0f) * 1.0f}, // gap 101: a transition
        {2000, 5000, 1000, 0.0f},  // inside the hold
        {2000, 5000, 3500, 5.0f},  // s = 0.5
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.firstDuration << " " << c.secondStart << " " << c.time);
        CameraTrack track(nullptr);
        track.AddKeyFrame(0, c.firstDuration, Pose(glm::vec3(0.0f), 0.0f, glm::vec3(0, 0, 1)));
        track.AddKeyFrame(c.secondStart, 0, Pose(glm::vec3(10.0f, 0.0f, 0.0f), 0.0f, glm::vec3(0, 0, 1)));
        EXPECT_NEAR(track.Evaluate(c.time).cameraPose.position.x, c.expectedX, 1e-4f);
    }
}

// Halfway between q and -q is q (the shorter arc is no turn at all); opposite hemispheres take
// the short way round.
TEST(CameraTrack, ShortestArc)
{
    const glm::quat q = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
    ExpectQuat(KeyFrameSlerp(q, -q, 0.5f), q);
    const glm::quat a = glm::angleAxis(0.2f, glm::vec3(0, 0, 1));
    const glm::quat b = -glm::angleAxis(0.6f, glm::vec3(0, 0, 1));
    ExpectQuat(KeyFrameSlerp(a, b, 0.5f), glm::angleAxis(0.4f, glm::vec3(0, 0, 1)));
}

// The pose form replaces a key frame's poses when the new one starts inside it and ends before
// it ends; otherwise it adds one.
TEST(CameraTrack, AddReplacesOrInserts)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(0, 2000, Pose(glm::vec3(1.0f), 0.0f, glm::vec3(0, 0, 1)));
    track.AddKeyFrame(1000, 0, Pose(glm::vec3(5.0f), 0.0f, glm::vec3(0, 0, 1)));
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 2000}}));
    ExpectVec(track.Evaluate(0).cameraPose.position, glm::vec3(5.0f));
    track.AddKeyFrame(1000, 1500, Pose(glm::vec3(7.0f), 0.0f, glm::vec3(0, 0, 1)));
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 2000}, {1000, 1500}}));
}

// MoveKeyFrame's refusals leave the map as it was.
TEST(CameraTrack, MoveKeyFrameRules)
{
    const std::map<int, int> start{{1000, 500}, {3000, 0}, {6000, 0}};
    const struct
    {
        const char* name;
        int from, to, duration;
        bool moved;
        std::map<int, int> after;
    } cases[] = {
        {"duration only", 3000, 3000, 500, true, {{1000, 500}, {3000, 500}, {6000, 0}}},
        {"duration reaching the next start", 3000, 3000, 3001, false, start},
        {"duration up to the next start", 3000, 3000, 3000, true, {{1000, 500}, {3000, 3000}, {6000, 0}}},
        {"negative target", 3000, -1, 0, false, start},
        {"no key frame there", 2000, 2500, 0, false, start},
        {"inside a hold finds it", 1200, 2000, 500, true, {{2000, 500}, {3000, 0}, {6000, 0}}},
        {"into the previous hold", 3000, 1400, 0, false, start},
        {"onto the previous start", 6000, 3000, 0, false, start},
        {"right after the previous hold", 3000, 1500, 0, true, {{1000, 500}, {1500, 0}, {6000, 0}}},
        {"onto the next start", 3000, 6000, 0, false, start},
        {"span over the next start", 3000, 5000, 1001, false, start},
        {"past the last", 6000, 9000, 100, true, {{1000, 500}, {3000, 0}, {9000, 100}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CameraTrack track(nullptr);
        for (const auto& [s, d] : start)
            track.AddKeyFrame(s, d, Pose(glm::vec3(float(s)), 0.0f, glm::vec3(0, 0, 1)));
        EXPECT_EQ(track.MoveKeyFrame(c.from, c.to, c.duration), c.moved);
        EXPECT_EQ(track.GetKeyFrameTimes(), c.after);
    }
    // A moved key frame keeps its poses.
    CameraTrack track(nullptr);
    track.AddKeyFrame(3000, 0, Pose(glm::vec3(3.0f), 0.0f, glm::vec3(0, 0, 1)));
    ASSERT_TRUE(track.MoveKeyFrame(3000, 4000, 0));
    ExpectVec(track.Evaluate(4000).cameraPose.position, glm::vec3(3.0f));
    // Deleting the key frame that holds a time.
    track.MoveKeyFrame(4000, 4000, 1000);
    track.DeleteKeyFrame(4500);
    EXPECT_TRUE(track.GetKeyFrameTimes().empty());
}

// ---- Camera track: stored value -----------------------------------------------------------------

// The value is the count and 72 bytes per key frame in start order: start, the camera pose (x, y,
// z, quaternion x, y, z, w, scale), the second pose (identity) and the duration.
TEST(CameraTrack, StoredValueLayout)
{
    std::map<int, CameraTrack::CameraKeyFrame> frames;
    CameraTrack::CameraKeyFrame a;
    a.cameraPose.position = glm::vec3(1.5f, -2.0f, 3.25f);
    a.cameraPose.rotation = glm::quat(0.5f, 0.5f, -0.5f, 0.5f); // w, x, y, z
    a.durationMs = 250;
    frames[4000] = a;
    frames[-20] = CameraTrack::CameraKeyFrame();
    const std::string value = CameraTrack::Encode(frames);
    ASSERT_EQ(value.size(), 4u + 2 * 72);
    int32_t i32[1];
    float f[16];
    std::memcpy(i32, value.data(), 4);
    EXPECT_EQ(i32[0], 2);
    std::memcpy(i32, value.data() + 4, 4);
    EXPECT_EQ(i32[0], -20) << "ascending start order";
    const char* second = value.data() + 4 + 72;
    std::memcpy(i32, second, 4);
    EXPECT_EQ(i32[0], 4000);
    std::memcpy(f, second + 4, 64);
    const float expected[16] = {1.5f, -2.0f, 3.25f, 0.5f, -0.5f, 0.5f, 0.5f, 1.0f,
                                0.0f, 0.0f,  0.0f,  0.0f, 0.0f,  0.0f, 1.0f, 1.0f};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(f[k], expected[k]) << "float " << k;
    std::memcpy(i32, second + 68, 4);
    EXPECT_EQ(i32[0], 250);

    // A start before 0 is never reached by the sequence's time: that key frame is left out, with
    // a word.
    TestUtil::LogCapture log;
    std::map<int, CameraTrack::CameraKeyFrame> back;
    ASSERT_TRUE(CameraTrack::Decode(value, back));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(log.Contains("Camera key frame 1 of the stored value (start -20 ms, duration 0 ms) is left out: it "
                             "starts before 0"))
        << log.Text();
    EXPECT_EQ(back[4000].durationMs, 250);
    ExpectVec(back[4000].cameraPose.position, a.cameraPose.position, 0.0f);
    ExpectQuat(back[4000].cameraPose.rotation, a.cameraPose.rotation, 0.0f);
}

// Damaged values are refused whole, with the sizes named, before anything is made from them.
TEST(CameraTrack, DamagedStoredValuesAreRefused)
{
    const std::string good = CameraTrack::Encode({{0, CameraTrack::CameraKeyFrame()}, {10, {}}});
    Bytes huge;
    huge.I32(0x7FFFFFFF);
    Bytes negative;
    negative.I32(-3);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", std::string()},
        {"short count", std::string("\x01\x00", 2)},
        {"huge count", huge.data},
        {"negative count", negative.data},
        {"truncated", good.substr(0, good.size() - 1)},
        {"a trailing byte", good + "x"},
        {"count above the key frames", std::string("\x03\x00\x00\x00", 4) + good.substr(4)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        std::map<int, CameraTrack::CameraKeyFrame> out{{5, {}}};
        EXPECT_FALSE(CameraTrack::Decode(c.bytes, out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(log.Contains("Camera key frames not read")) << log.Text();
    }
    std::map<int, CameraTrack::CameraKeyFrame> out;
    EXPECT_TRUE(CameraTrack::Decode(std::string(4, '\0'), out)) << "no key frames";
    EXPECT_TRUE(out.empty());
}

// ---- Spherical interpolation against scipy ------------------------------------------------------

// scipy.spatial.transform.Slerp over pairs of rotations (near, far, opposite hemispheres, nearly
// equal) at several fractions equals ours within 1e-5 as rotations.
TEST(KeyFrameSlerp, EqualsScipy)
{
    struct Case
    {
        glm::quat a, b;
        float s;
    };
    std::vector<Case> cases;
    const glm::vec3 axes[] = {glm::normalize(glm::vec3(1, 2, 3)), glm::vec3(0, 0, 1), glm::normalize(glm::vec3(-1, 0.5f, 0.2f))};
    const float angles[][2] = {{0.1f, 0.4f}, {0.3f, 2.9f}, {-2.5f, 2.5f}, {1.0f, 1.0001f}, {0.0f, 3.0f}};
    for (const glm::vec3& axisA : axes)
        for (const glm::vec3& axisB : axes)
            for (const auto& angle : angles)
                for (float s : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f})
                    cases.push_back({glm::angleAxis(angle[0], axisA), glm::angleAxis(angle[1], axisB), s});
    std::ostringstream table;
    table.precision(9);
    for (const Case& c : cases)
    {
        const glm::quat r = KeyFrameSlerp(c.a, c.b, c.s);
        table << c.a.x << " " << c.a.y << " " << c.a.z << " " << c.a.w << " " << c.b.x << " " << c.b.y << " "
              << c.b.z << " " << c.b.w << " " << c.s << " " << r.x << " " << r.y << " " << r.z << " " << r.w << "\n";
    }
    TestUtil::TempDir dir;
    const std::string path = (dir.Path() / "slerp.txt").string();
    const std::string text = table.str();
    TestUtil::WriteBytes(path, text.data(), text.size());
    const std::string script = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation, Slerp
rows = np.loadtxt(sys.argv[1], ndmin=2)
worst = 0.0
for row in rows:
    a, b, s, ours = row[0:4], row[4:8], row[8], row[9:13]
    ref = Slerp([0.0, 1.0], Rotation.from_quat([a, b]))([s]).as_quat()[0]
    ours = ours / np.linalg.norm(ours)
    worst = max(worst, min(np.abs(ref - ours).max(), np.abs(ref + ours).max()))
print("worst", worst, len(rows))
sys.exit(0 if worst <= 1e-5 else 1)
)";
    std::string output;
    EXPECT_EQ(TestUtil::RunPython(script, {path}, &output), 0) << output;
    EXPECT_NE(output.find(" " + std::to_string(cases.size())), std::string::npos) << output;
}

// ---- World-state track --------------------------------------------------------------------------

namespace
{
WorldState NewState()
{
    WorldState state;
    state.Init();
    return state;
}

std::string Uniforms(const WorldState& state, int item = Item::ShaderUniforms)
{
    std::string text;
    state.GetItemFile().ReadState(item, text);
    return text;
}
} // namespace

// s = 0.5 gives e = 0.5: a RotationCount of 2 has turned the project one full turn; at s = 0.25
// the turn is 2 pi * 2 * 0.15625 about B's axis through B's pivot.
TEST(WorldStateTrack, SpinOfTheProject)
{
    WorldState a = NewState(), b = NewState();
    const glm::mat4 identity(1.0f);
    a.SetBlockValue(Block::kProjectTransformation, identity);
    b.SetBlockValue(Block::kProjectTransformation, identity);
    b.SetBlockValue(Block::kRotationCount, int32_t(2));
    b.SetBlockValue(Block::kRotationDirection, glm::vec3(0.0f, 0.0f, 2.0f));
    b.SetBlockValue(Block::kRotationPoint, glm::vec3(1.0f, 0.0f, 0.0f));
    const struct
    {
        int t;
        float angle;
    } cases[] = {{500, 2.0f * kPi}, {250, 2.0f * kPi * 2.0f * 0.15625f}, {1000, 4.0f * kPi}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.t);
        const WorldState r = WorldStateTrack::BlendWorldStates(a, 0, b, 1000, c.t);
        const glm::mat4 m = r.GetBlockValue<glm::mat4>(Block::kProjectTransformation);
        // The origin turns about the z axis through (1, 0, 0).
        const glm::vec3 origin(m * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        ExpectVec(origin, glm::vec3(1.0f - std::cos(c.angle), -std::sin(c.angle), 0.0f), 1e-4f);
        EXPECT_EQ(r.GetBlockValue<int32_t>(Block::kRotationCount), 2) << "B's rotation after t0";
        EXPECT_TRUE(r.m_changed);
    }
    const WorldState atStart = WorldStateTrack::BlendWorldStates(a, 0, b, 1000, 0);
    EXPECT_EQ(atStart.GetBlockValue<int32_t>(Block::kRotationCount), 0) << "A's rotation at t0";
}

// Placements blend translation and scale by e and rotation along the shorter arc; cut planes
// and ROI boxes that are zero on either side stay A's; lists blend over their common length.
TEST(WorldStateTrack, BlendOfPlacementsPlanesBoxesAndLists)
{
    WorldState a = NewState(), b = NewState();
    a.SetBlockValue(Block::kMeshTransformation, glm::mat4(1.0f));
    b.SetBlockValue(Block::kMeshTransformation,
                    glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f)) *
                        glm::rotate(glm::mat4(1.0f), kPi / 2.0f, glm::vec3(0, 0, 1)) *
                        glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)));
    a.SetBlockValue(Block::kHeadTransform, glm::mat4(0.0f)); // the default: no viewer yet
    // Planes: 0 blends, 1 is zero in B, 2 is zero in A, 3 has the normal (0, 0, -1).
    a.SetBlockValue(Block::kCutplanes, glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));
    b.SetBlockValue(Block::kCutplanes, glm::vec4(1.0f, 0.0f, 0.0f, 3.0f));
    a.SetBlockValue(Block::kCutplanes + 16, glm::vec4(0.0f, 1.0f, 0.0f, 2.0f));
    b.SetBlockValue(Block::kCutplanes + 32, glm::vec4(0.0f, 1.0f, 0.0f, 2.0f));
    a.SetBlockValue(Block::kCutplanes + 48, glm::vec4(0.0f, 0.0f, -1.0f, 1.0f));
    b.SetBlockValue(Block::kCutplanes + 48, glm::vec4(0.0f, 0.0f, -1.0f, 1.0f));
    b.SetBlockValue(Block::kROI, glm::vec3(1.0f));
    b.SetBlockValue(Block::kROI + 12, glm::vec3(2.0f));
    a.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.2f);
    b.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.6f);
    a.SetBlockValue(Block::kShaderRenderID, int32_t(3));
    b.SetBlockValue(Block::kShaderRenderID, int32_t(5));
    a.m_items.WriteState(Item::TransferFunctionOpacity, std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {1.0f, 1.0f}});
    b.m_items.WriteState(Item::TransferFunctionOpacity,
                         std::vector<std::pair<float, float>>{{0.5f, 1.0f}, {1.0f, 0.0f}, {0.9f, 0.3f}});

    const WorldState r = WorldStateTrack::BlendWorldStates(a, 0, b, 1000, 500);
    const glm::mat4 mesh = r.GetBlockValue<glm::mat4>(Block::kMeshTransformation);
    ExpectVec(glm::vec3(mesh[3]), glm::vec3(2.0f, 0.0f, 0.0f));
    EXPECT_NEAR(glm::length(glm::vec3(mesh[0])), 2.0f, 1e-5f);
    ExpectVec(glm::normalize(glm::vec3(mesh[0])), glm::vec3(std::cos(kPi / 4), std::sin(kPi / 4), 0.0f));
    const glm::mat4 head = r.GetBlockValue<glm::mat4>(Block::kHeadTransform);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            EXPECT_FALSE(std::isnan(head[c][k])) << "a zero head matrix gives no NaN";

    const glm::vec4 p0 = r.GetBlockValue<glm::vec4>(Block::kCutplanes);
    ExpectVec(glm::vec3(p0), glm::vec3(std::sin(kPi / 4), 0.0f, std::cos(kPi / 4)));
    // Translation (0, 0, 1) and (3, 0, 0) meet at (1.5, 0, 0.5): d = its projection on n.
    EXPECT_NEAR(p0.w, glm::dot(glm::vec3(1.5f, 0.0f, 0.5f), glm::vec3(p0)), 1e-5f);
    EXPECT_EQ(r.GetBlockValue<glm::vec4>(Block::kCutplanes + 16), glm::vec4(0.0f, 1.0f, 0.0f, 2.0f));
    EXPECT_EQ(r.GetBlockValue<glm::vec4>(Block::kCutplanes + 32), glm::vec4(0.0f));
    const glm::vec4 down = r.GetBlockValue<glm::vec4>(Block::kCutplanes + 48);
    ExpectVec(glm::vec3(down), glm::vec3(0.0f, 0.0f, -1.0f));
    EXPECT_NEAR(down.w, 1.0f, 1e-5f);

    EXPECT_EQ(r.GetBlockValue<glm::vec3>(Block::kROI), glm::vec3(0.0f)) << "A's box is zero: A's";
    EXPECT_NEAR(r.GetBlockValue<float>(Block::kSurfaceGlobalOpacity), 0.4f, 1e-6f);
    EXPECT_EQ(r.GetBlockValue<int32_t>(Block::kShaderRenderID), 3);
    std::vector<std::pair<float, float>> opacity;
    r.GetItemFile().ReadState(Item::TransferFunctionOpacity, opacity);
    const std::vector<std::pair<float, float>> expected{{0.25f, 0.5f}, {1.0f, 0.5f}, {0.9f, 0.3f}};
    EXPECT_EQ(opacity, expected);

    // Boxes on both sides blend.
    a.SetBlockValue(Block::kROI, glm::vec3(-1.0f));
    const WorldState boxes = WorldStateTrack::BlendWorldStates(a, 0, b, 1000, 500);
    ExpectVec(boxes.GetBlockValue<glm::vec3>(Block::kROI), glm::vec3(0.0f));
    ExpectVec(boxes.GetBlockValue<glm::vec3>(Block::kROI + 12), glm::vec3(1.0f));
}

// Members of one to four numbers blend component by component ("0 1" and "1 3" at e = 0.5 give
// "0.5 2"); anything else keeps the earlier key frame's text; a missing document is the other.
TEST(WorldStateTrack, ShaderUniformBlending)
{
    const std::string a = R"({"u_pair":"0 1","u_one":"2","u_five":"1 2 3 4 5","u_name":"abc","u_only_a":"1"})";
    const std::string b = R"({"u_pair":"1 3","u_one":"4","u_five":"2 3 4 5 6","u_name":"4"})";
    const std::string blended = WorldStateTrack::BlendShaderUniforms(a, b, 0, 1000, 500);
    EXPECT_EQ(blended, R"({"u_five":"1 2 3 4 5","u_name":"abc","u_one":"3","u_only_a":"1","u_pair":"0.5 2"})");
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms("", b, 0, 1000, 500), b);
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms(a, "not json", 0, 1000, 500), a);
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms("", "", 0, 1000, 500), "");

    // Through the world-state blend: the attached uniforms blend when A names an attached project.
    WorldState sa = NewState(), sb = NewState();
    sa.m_items.WriteState(Item::ShaderUniforms, std::string(R"({"u":"0 1"})"));
    sb.m_items.WriteState(Item::ShaderUniforms, std::string(R"({"u":"1 3"})"));
    sa.m_items.WriteState(Item::AttachedShaderUniforms, std::string(R"({"v":"0"})"));
    sb.m_items.WriteState(Item::AttachedShaderUniforms, std::string(R"({"v":"2"})"));
    EXPECT_EQ(Uniforms(WorldStateTrack::BlendWorldStates(sa, 0, sb, 1000, 500)), R"({"u":"0.5 2"})");
    EXPECT_EQ(Uniforms(WorldStateTrack::BlendWorldStates(sa, 0, sb, 1000, 500), Item::AttachedShaderUniforms), "");
    sa.m_items.WriteState(Item::AttachedProject, std::string("second"));
    EXPECT_EQ(Uniforms(WorldStateTrack::BlendWorldStates(sa, 0, sb, 1000, 500), Item::AttachedShaderUniforms),
              R"({"v":"1"})");
}

// The state of a time: held, cut at gaps of 100 ms or less, blended beyond.
TEST(WorldStateTrack, StateAtATime)
{
    // Key frames made directly in the stored form's reader (no core is needed).
    const auto track = [](int firstDuration, int secondStart) {
        std::map<int, WorldStateTrack::WorldStateKeyFrame> frames;
        WorldState a = NewState(), b = NewState();
        a.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.0f);
        b.SetBlockValue(Block::kSurfaceGlobalOpacity, 1.0f);
        frames[0] = {a, firstDuration};
        frames[secondStart] = {b, 0};
        return WorldStateTrack::Encode(frames);
    };
    const struct
    {
        int firstDuration, secondStart, time;
        float opacity;
    } cases[] = {{1000, 1100, 1099, 0.0f}, {1000, 1100, 1100, 1.0f}, {1000, 1101, 1050, -1.0f},
                 {2000, 5000, 1999, 0.0f}, {2000, 5000, 3500, 0.5f}, {2000, 5000, -10, 0.0f},
                 {2000, 5000, 7000, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.firstDuration << " " << c.secondStart << " " << c.time);
        // The key frames reach the track through a store, as a project's do.
        TestUtil::TempDir dir;
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(db.Open(dir.Str(), true, false));
        ASSERT_TRUE(db.Put(db.FullKey("worldStateTrack").c_str(), track(c.firstDuration, c.secondStart)));
        WorldStateTrack t(nullptr);
        t.InjectDB(db);
        ASSERT_EQ(t.GetKeyFrameTimes(), (std::map<int, int>{{0, c.firstDuration}, {c.secondStart, 0}}));
        const float opacity = t.GetStateAt(c.time).GetBlockValue<float>(Block::kSurfaceGlobalOpacity);
        if (c.opacity >= 0.0f)
        {
            EXPECT_NEAR(opacity, c.opacity, 1e-6f);
        }
        else
        {
            // s = 50/101, e = 3s^2 - 2s^3.
            const float s = 50.0f / 101.0f;
            EXPECT_NEAR(opacity, 3 * s * s - 2 * s * s * s, 1e-6f);
        }
    }
    WorldStateTrack empty(nullptr);
    EXPECT_EQ(empty.GetEndTime(), 0);
    EXPECT_EQ(empty.GetKeyFrameTime(5), glm::ivec2(-1, -1));
    EXPECT_EQ(empty.GetStateAt(5).GetBlockValue<int32_t>(Block::kLayoutVersion), Block::kCurrentLayoutVersion);
}

// The stored value round-trips every streamed byte of each key frame's block and its items;
// damaged values (huge count, offsets past the end, truncated) are refused whole.
TEST(WorldStateTrack, StoredValueRoundTripAndDamage)
{
    std::map<int, WorldStateTrack::WorldStateKeyFrame> frames;
    WorldState a = NewState(), b = NewState();
    a.SetBlockValue(Block::kROI, glm::vec3(1.0f, 2.0f, 3.0f));
    a.m_items.WriteState(Item::ShaderUniforms, std::string(R"({"u":"1"})"));
    b.SetBlockValue(Block::kLayoutVersion, int32_t(5));
    b.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.25f);
    frames[100] = {a, 400};
    frames[2000] = {b, 0};
    const std::string value = WorldStateTrack::Encode(frames);
    std::map<int, WorldStateTrack::WorldStateKeyFrame> back;
    ASSERT_TRUE(WorldStateTrack::Decode(value, back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[100].durationMs, 400);
    EXPECT_EQ(std::memcmp(back[100].state.GetBlock(), a.GetBlock(), Block::kSize), 0);
    EXPECT_EQ(Uniforms(back[100].state), R"({"u":"1"})");
    EXPECT_EQ(back[2000].state.GetBlockValue<int32_t>(Block::kLayoutVersion), 5);
    EXPECT_EQ(back[2000].state.GetBlockValue<float>(Block::kSurfaceGlobalOpacity), 0.25f);

    // The count, the first start, the block's first field.
    int32_t count = 0, start = 0;
    std::memcpy(&count, value.data(), 4);
    std::memcpy(&start, value.data() + 4, 4);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(start, 100);

    Bytes huge;
    huge.I32(1 << 30);
    // The first key frame's item offsets start after its start and 7621 block bytes.
    std::string pastEnd = value;
    const size_t offsets = 4 + 4 + 7621 + 8;
    const uint64_t far = uint64_t(1) << 40;
    std::memcpy(&pastEnd[offsets + 8 * 27], &far, 8);
    std::string hugeItems = value;
    std::memcpy(&hugeItems[offsets + 8 * 28], &far, 8);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {{"huge count", huge.data + value.substr(4)},
                 {"item offset past the end", pastEnd},
                 {"item size past the end", hugeItems},
                 {"truncated", value.substr(0, value.size() - 3)},
                 {"cut in the block", value.substr(0, 3000)},
                 {"trailing bytes", value + std::string(8, '\0')}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestUtil::LogCapture log;
        std::map<int, WorldStateTrack::WorldStateKeyFrame> out;
        EXPECT_FALSE(WorldStateTrack::Decode(c.bytes, out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(log.Contains("World-state key frames not read")) << log.Text();
    }
}

// A stored block of version 1 holds only the first table's fields: read back, the mesh placement
// and every later field keep a new state's defaults and the version stays 1; version 5 is
// written up to SurfaceGlobalOpacity.
TEST(WorldStateTrack, OldBlockVersionsKeepLaterDefaults)
{
    const struct
    {
        int version;
        size_t blockBytes;
    } cases[] = {{1, 6556}, {5, 6556 + 128 + 128 + 5 + 4}, {23, 7621}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        WorldState state = NewState();
        state.SetBlockValue(Block::kLayoutVersion, int32_t(c.version));
        state.SetBlockValue(Block::kRotationCount, int32_t(7));
        state.SetBlockValue(Block::kMeshTransformation, glm::mat4(2.0f));
        state.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.5f);
        state.SetBlockValue(Block::kUserEmotions, uint8_t(9));
        state.SetBlockValue(Block::kRoomBrightness, 0.3f);
        const std::string value = WorldStateTrack::Encode({{0, {state, 0}}});
        const size_t items = 8 + 8 * 28 + 8 + state.m_items.m_file.GetSize();
        EXPECT_EQ(value.size(), 4 + 4 + c.blockBytes + items + 4);
        std::map<int, WorldStateTrack::WorldStateKeyFrame> back;
        ASSERT_TRUE(WorldStateTrack::Decode(value, back));
        const WorldState& read = back[0].state;
        EXPECT_EQ(read.GetBlockValue<int32_t>(Block::kLayoutVersion), c.version);
        EXPECT_EQ(read.GetBlockValue<int32_t>(Block::kRotationCount), 7);
        EXPECT_EQ(read.GetBlockValue<glm::mat4>(Block::kMeshTransformation),
                  c.version > 1 ? glm::mat4(2.0f) : glm::mat4(0.0f));
        EXPECT_EQ(read.GetBlockValue<float>(Block::kSurfaceGlobalOpacity), c.version > 4 ? 0.5f : 1.0f);
        EXPECT_EQ(read.GetBlockValue<uint8_t>(Block::kUserEmotions), c.version > 5 ? 9 : 0);
        EXPECT_EQ(read.GetBlockValue<float>(Block::kRoomBrightness), c.version > 12 ? 0.3f : 1.0f);
    }
}

// ---- Both tracks: times of stored key frames ----------------------------------------------------

namespace
{
// A camera track's stored value of key frames given as (start, duration), each with an identity
// pose, laid out by hand: the count, then per key frame its start, 16 floats and its duration.
std::string CameraValue(const std::vector<std::pair<int32_t, int32_t>>& times)
{
    Bytes b;
    b.I32(int32_t(times.size()));
    for (const auto& [start, duration] : times)
    {
        b.I32(start);
        for (int pose = 0; pose < 2; ++pose)
            for (float f : {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f})
                b.F32(f);
        b.I32(duration);
    }
    return b.data;
}

// A world-state track's stored value of the same key frames: written by the track for as many
// distinct starts, then every record's start and duration replaced (the records of equal states
// are of one size).
std::string WorldValue(const std::vector<std::pair<int32_t, int32_t>>& times)
{
    std::map<int, WorldStateTrack::WorldStateKeyFrame> frames;
    for (size_t i = 0; i < times.size(); ++i)
    {
        WorldState state;
        state.Init();
        frames[int(i)] = {state, 0};
    }
    std::string value = WorldStateTrack::Encode(frames);
    const size_t record = times.empty() ? 0 : (value.size() - 4) / times.size();
    for (size_t i = 0; i < times.size(); ++i)
    {
        std::memcpy(&value[4 + i * record], &times[i].first, 4);
        std::memcpy(&value[4 + i * record + record - 4], &times[i].second, 4);
    }
    return value;
}
} // namespace

// Every stored key frame is either loaded or named in the log: a start before 0, a negative
// duration, an end after 24 hours (86,400,000 ms, the longest video) or a start that an earlier
// key frame has taken. The track's end time then never passes 24 hours and no time arithmetic
// overflows (this runs under UBSan).
TEST(KeyFrameTimes, StoredKeyFramesAreLoadedOrReported)
{
    const int kMin = std::numeric_limits<int32_t>::min();
    const struct
    {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> stored; // (start, duration)
        std::map<int, int> loaded;
        std::vector<std::string> reported;
        int endTime;
    } cases[] = {
        {"sound", {{0, 500}, {3000, 0}, {86399000, 1000}}, {{0, 500}, {3000, 0}, {86399000, 1000}}, {}, 86400000},
        {"the least start and duration", {{kMin, kMin}, {1000, 0}}, {{1000, 0}},
         {"key frame 1 of the stored value (start -2147483648 ms, duration -2147483648 ms) is left out: it starts "
          "before 0"},
         1000},
        {"a start far past a day", {{0, 0}, {2147482647, 0}}, {{0, 0}},
         {"key frame 2 of the stored value (start 2147482647 ms, duration 0 ms) is left out: it ends after "
          "86400000 ms"},
         0},
        {"an end just past a day", {{86399999, 2}}, {}, {"key frame 1 of the stored value (start 86399999 ms, duration 2 ms) is left out: it ends"}, 0},
        {"a negative duration", {{100, -5}, {200, 0}}, {{200, 0}},
         {"key frame 1 of the stored value (start 100 ms, duration -5 ms) is left out: its duration is negative"}, 200},
        {"one start three times", {{1000, 0}, {1000, 200}, {5000, 0}, {1000, 0}}, {{1000, 0}, {5000, 0}},
         {"key frame 2 of the stored value (start 1000 ms, duration 200 ms) is left out: an earlier key frame starts "
          "at the same time",
          "key frame 4 of the stored value (start 1000 ms, duration 0 ms) is left out: an earlier"},
         5000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            TestUtil::LogCapture log;
            std::map<int, CameraTrack::CameraKeyFrame> out;
            ASSERT_TRUE(CameraTrack::Decode(CameraValue(c.stored), out));
            std::map<int, int> times;
            for (const auto& [start, keyFrame] : out)
                times[start] = keyFrame.durationMs;
            EXPECT_EQ(times, c.loaded);
            for (const std::string& line : c.reported)
                EXPECT_TRUE(log.Contains("Camera " + line)) << log.Text();
            EXPECT_EQ(c.reported.empty(), !log.Contains("left out")) << log.Text();
        }
        TestUtil::TempDir dir;
        ProjectIO::DBAccessor db;
        ASSERT_TRUE(db.Open(dir.Str(), true, false));
        ASSERT_TRUE(db.Put(db.FullKey("worldStateTrack").c_str(), WorldValue(c.stored)));
        TestUtil::LogCapture log;
        WorldStateTrack track(nullptr);
        track.InjectDB(db);
        EXPECT_EQ(track.GetKeyFrameTimes(), c.loaded);
        for (const std::string& line : c.reported)
            EXPECT_TRUE(log.Contains("World-state " + line)) << log.Text();
        EXPECT_EQ(track.GetEndTime(), c.endTime);
        // Every time the sequence can take, and the times between the key frames.
        for (int t : {0, 1, 999, 1000, 2500, 86400000, std::numeric_limits<int>::max()})
            track.GetStateAt(t);
    }
}

// The blends take any two times: far apart ones give a fraction in [0, 1] without overflow.
TEST(KeyFrameTimes, BlendsOfFarApartTimes)
{
    const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    WorldState a = NewState(), b = NewState();
    a.SetBlockValue(Block::kSurfaceGlobalOpacity, 0.0f);
    b.SetBlockValue(Block::kSurfaceGlobalOpacity, 1.0f);
    // Halfway in time (s = 0.5) is halfway in the eased fraction too.
    const float half = WorldStateTrack::BlendWorldStates(a, kMin, b, kMax, 0).GetBlockValue<float>(Block::kSurfaceGlobalOpacity);
    EXPECT_NEAR(half, 0.5f, 1e-6f);
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms(R"({"u":"0"})", R"({"u":"2"})", kMin, kMax, kMin), R"({"u":"0"})");
    EXPECT_EQ(WorldStateTrack::BlendShaderUniforms(R"({"u":"0"})", R"({"u":"2"})", kMin, kMax, kMax), R"({"u":"2"})");
}

// Edits keep to the same bounds: a key frame that would start before 0, last a negative time or
// end after 24 hours is refused with a word, and the track stays as it was.
TEST(KeyFrameTimes, EditsOutsideTheBoundsAreRefused)
{
    CameraTrack track(nullptr);
    track.AddKeyFrame(86399000, 1000, glm::mat4(1.0f));
    TestUtil::LogCapture log;
    track.AddKeyFrame(86399000, 1001, glm::mat4(1.0f));
    track.AddKeyFrame(2147482647, 0, glm::mat4(1.0f));
    track.AddKeyFrame(-1, 0, glm::mat4(1.0f));
    track.AddKeyFrame(0, -1, glm::mat4(1.0f));
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{86399000, 1000}}));
    EXPECT_FALSE(track.MoveKeyFrame(86399000, 86399001, 1000));
    EXPECT_FALSE(track.MoveKeyFrame(86399000, 86399000, -1));
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{86399000, 1000}}));
    EXPECT_TRUE(log.Contains("Key frame refused (adding a camera key frame at 2147482647 ms, 0 ms long): it ends after"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Key frame refused (moving a key frame at 86399001 ms, 1000 ms long)")) << log.Text();
    EXPECT_TRUE(track.MoveKeyFrame(86399000, 0, 86400000));
    EXPECT_EQ(track.GetEndTime(), 86400000);

    WorldStateTrack world(nullptr);
    world.AddKeyFrame(-5, 0, false);
    EXPECT_TRUE(log.Contains("Key frame refused (adding a world-state key frame at -5 ms, 0 ms long): it starts before 0"))
        << log.Text();
}
