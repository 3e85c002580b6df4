// The avatar manager on a real context with the shipped avatar program: buffers uploaded per
// buffer view (a sparse accessor's patch in the GL copy), a model with an opaque and a
// transparent mesh drawn at a head pose and compared with a numpy ray-cast (avatarreference.py),
// the morph weights the draw sends for mouth openings, blinks and emotions, and each emotion's
// targets and weights seen in where they move a square of the drawn model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "avatarmanager/avatarmanager.h"
#include "avatarmanager/emotionpresets.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
constexpr int kSize = 96;
constexpr float kEyeZ = -0.5f;

std::filesystem::path AvatarFolder()
{
    return std::filesystem::path(SB::FileSystem::GetAbsolutePath("avatars", SB::Location::LocalAppData).string());
}

class AvatarDraw : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        const std::string script = TestUtil::SourceDir() + "/tests/avatarmanager/glbfixtures.py";
        ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " + TestUtil::ShellQuote(script) + " " +
                                       TestUtil::ShellQuote(m_fixtures.Str()) + " 2>&1"),
                  0);
        std::filesystem::create_directories(AvatarFolder());
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, true), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(glm::vec3(0.0f, 0.0f, kEyeZ));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, 1.0f));
        m_camera.SetPerspective(60.0f, 1.0f);
        m_camera.SetClipPlanes(0.01f, 100.0f);
        m_camera.UpdateProjectionMatrix();
        m_camera.UpdateViewMatrix();
    }
    void TearDown() override
    {
        m_target.Unbind();
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        TestUtil::GLTest::TearDown();
    }

    // Installs a fixture as the local avatar and loads it.
    void LoadLocal(AvatarManager& avatars, const std::string& fixture)
    {
        std::filesystem::copy_file(m_fixtures / fixture, AvatarFolder() / "avatar.glb",
                                   std::filesystem::copy_options::overwrite_existing);
        avatars.AddModel(-1);
        avatars.WaitForTasks();
        avatars.Update(0.0f);
        ASSERT_TRUE(avatars.HasUserAvatar(-1));
    }

    glm::vec4 SentMorphWeights()
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("Avatar.fs", "Avatar.vs", "");
        glm::vec4 t(-1.0f);
        glGetUniformfv(shader->GetProgramID(), glGetUniformLocation(shader->GetProgramID(), "u_t"), &t[0]);
        return t;
    }

    TestUtil::TempDir m_fixtures;
    SB::FBO m_target;
    SB::Camera m_camera;
};
} // namespace

TEST_F(AvatarDraw, BuffersHoldEachViewWithTheSparsePatch)
{
    AvatarManager avatars(nullptr);
    LoadLocal(avatars, "sparse.glb");
    const std::vector<uint32_t> buffers = avatars.GetBufferObjects("avatar");
    ASSERT_EQ(buffers.size(), 4u); // positions, sparse indices, sparse values, indices
    float uploaded[9] = {};
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof uploaded, uploaded);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const float expected[9] = {0, 0, 0, 2, 3, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(uploaded[i], expected[i]) << i;
    // A view without a target gets a buffer name and no storage.
    GLint size = -1;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 0);
}

TEST_F(AvatarDraw, OpaqueThenBlendedMeshMatchNumpyRayCast)
{
    AvatarManager avatars(nullptr);
    LoadLocal(avatars, "blend.glb");
    const glm::mat4 head = glm::translate(glm::mat4(1.0f), glm::vec3(0.02f, -0.03f, 0.0f));
    TestUtil::GLDebugCapture errors;
    SB::RenderStats::GetInstance().Update(0.0f);
    avatars.Draw(&m_camera, -1, head, 0.0f, Avatar::Neutral);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 2);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 4);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    const std::filesystem::path folder = TestUtil::PictureFolder(m_fixtures, "avatar");
    const std::filesystem::path drawn = folder / "avatar_blend.png";
    ASSERT_TRUE(TestUtil::SavePicture(drawn, TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize), kSize, kSize));
    std::string verdict;
    ASSERT_EQ(TestUtil::RunCommand("/usr/bin/python3 " +
                                       TestUtil::ShellQuote(TestUtil::SourceDir() + "/tests/avatarmanager/avatarreference.py") +
                                       " " + TestUtil::ShellQuote(drawn.string()) + " " + std::to_string(kSize) + " " +
                                       std::to_string(kEyeZ) + " 0.02 -0.03 2>&1",
                                   &verdict),
              0)
        << verdict;
    int judged = 0, wrong = -1, red = 0, mixed = 0, background = 0;
    ASSERT_EQ(std::sscanf(verdict.c_str(), "{\"judged\": %d, \"wrong\": %d, \"red\": %d, \"mixed\": %d, \"background\": %d",
                          &judged, &wrong, &red, &mixed, &background),
              5)
        << verdict;
    EXPECT_EQ(wrong, 0) << verdict;
    EXPECT_GT(red, 150) << verdict;
    EXPECT_GT(mixed, 150) << verdict;
    EXPECT_GT(background, 1000) << verdict;
}

TEST_F(AvatarDraw, MorphWeightsFollowMouthBlinkAndEmotion)
{
    AvatarManager avatars(nullptr);
    LoadLocal(avatars, "morph.glb");
    const glm::mat4 head(1.0f);
    struct
    {
        float mouth;
        int emotion;
        float timer;
        glm::vec4 sent;
    } cases[] = {
        {0.5f, Avatar::Neutral, 3.0f, {2, 0, 0, 0}},  // clamp(2 x 0.5, 0, 1) x 2
        {0.25f, Avatar::Neutral, 3.0f, {1, 0, 0, 0}},
        {4.0f, Avatar::Smiling, 0.2f, {2, 1, 1, 0}},  // a blink at its peak
        {-1.0f, Avatar::Smiling, 0.1f, {0, 0.5f, 1, 0}},
        {0.0f, Avatar::Asleep, 0.2f, {0, 1, 0, 0}},   // eyes closed, no blink
        {0.0f, Avatar::Angry, 0.2f, {0, 1, 2, 2}},    // holds its weights
        {0.0f, 9, 0.2f, {0, 1, 0, 0}},                // unknown: as neutral, blinking
    };
    for (const auto& c : cases)
    {
        avatars.SetBlinkTimer(-1, c.timer);
        avatars.Draw(&m_camera, -1, head, c.mouth, Avatar::Emotion(c.emotion));
        const glm::vec4 sent = SentMorphWeights();
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(sent[i], c.sent[i]) << "mouth " << c.mouth << " emotion " << c.emotion << " component " << i;
    }
    // A user without a model draws nothing and changes nothing sent.
    glm::vec4 before = SentMorphWeights();
    SB::RenderStats::GetInstance().Update(0.0f);
    avatars.Draw(&m_camera, 7, head, 1.0f, Avatar::Neutral);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 0);
    EXPECT_EQ(SentMorphWeights(), before);
}

// emotions.glb (glbfixtures.py) is a square whose 43 morph targets each move it as a whole: the
// targets the designed presets name by the steps below, every other one out of the picture. The
// drawn square's centre is therefore the sum of (weight x step) over the four targets that an
// emotion feeds to the shader, which shows a wrong target number, a wrong weight, a wrong blink
// rule or one preset drawn for another.
TEST_F(AvatarDraw, EmotionsMoveTheModelByTheirTargetsAndWeights)
{
    const std::pair<int, glm::vec2> steps[] = {{0, {0.045f, 0.0f}},   {1, {0.0f, 0.045f}},    {2, {-0.045f, 0.0f}},
                                               {30, {0.0f, -0.045f}},  {40, {0.045f, 0.045f}}, {41, {-0.045f, 0.045f}},
                                               {42, {0.045f, -0.045f}}};
    const auto step = [&](int target) {
        for (const auto& [number, move] : steps)
            if (number == target)
                return move;
        return glm::vec2(0.0f, -0.25f);
    };
    // Drawn with a mouth opening of 0.25 (target 0 at clamp(2 x 0.25, 0, 1) = 0.5 of its weight)
    // and a blink timer of 0.1 s (a blinking emotion's target 2 at 1 - |1 - 5 x 0.1| = 0.5).
    constexpr float kMouth = 0.25f, kMouthShare = 0.5f, kTimer = 0.1f, kBlink = 0.5f;
    // The plane z = 0 lies 0.5 in front of the eye; the 60-degree picture is 2 x 0.5 x tan(30
    // degrees) = 0.57735 units high there. The model is turned 180 degrees about y, so model +x
    // is drawn to the right, as the camera's right is world -x.
    const float pixelsPerUnit = float(kSize) / (2.0f * -kEyeZ * std::tan(glm::radians(30.0f)));

    AvatarManager avatars(nullptr);
    LoadLocal(avatars, "emotions.glb");
    const std::filesystem::path folder = TestUtil::PictureFolder(m_fixtures, "avatar");
    std::vector<AvatarTest::DesignedPreset> cases(std::begin(AvatarTest::kDesignedPresets),
                                                  std::end(AvatarTest::kDesignedPresets));
    AvatarTest::DesignedPreset unknown = AvatarTest::kDesignedPresets[0];
    unknown.emotion = 9; // drawn as neutral
    cases.push_back(unknown);
    for (const auto& c : cases)
    {
        SCOPED_TRACE("emotion " + std::to_string(c.emotion));
        const glm::vec4 weight(kMouthShare * c.weights.x, c.blink ? kBlink : c.weights.y, c.weights.z, c.weights.w);
        glm::vec2 expected(0.0f);
        for (int i = 0; i < 4; ++i)
            expected += weight[i] * step(c.targets[i]);
        expected = glm::vec2(kSize / 2.0f) + expected * pixelsPerUnit;

        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        avatars.SetBlinkTimer(-1, kTimer);
        avatars.Draw(&m_camera, -1, glm::mat4(1.0f), kMouth, Avatar::Emotion(c.emotion));
        const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
        ASSERT_TRUE(TestUtil::SavePicture(folder / ("avatar_emotion_" + std::to_string(c.emotion) + ".png"), pixels,
                                          kSize, kSize));
        // The centre of the red pixels, in window pixels from the left and from the bottom.
        glm::dvec2 sum(0.0);
        int red = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const uint8_t* p = &pixels[size_t(y * kSize + x) * 4];
                if (p[0] > 200 && p[1] < 50 && p[2] < 50)
                {
                    sum += glm::dvec2(x + 0.5, y + 0.5);
                    ++red;
                }
            }
        // The square is 0.04 x 0.04 units: about 6.7 x 6.7 pixels.
        ASSERT_GE(red, 36) << "the square left the picture";
        EXPECT_LE(red, 64);
        EXPECT_NEAR(sum.x / red, expected.x, 1.0) << "expected centre (" << expected.x << ", " << expected.y << ")";
        EXPECT_NEAR(sum.y / red, expected.y, 1.0) << "expected centre (" << expected.x << ", " << expected.y << ")";
    }
}

TEST_F(AvatarDraw, DamagedGraphsAndIndicesDrawSafely)
{
    AvatarManager avatars(nullptr);
    TestUtil::GLDebugCapture errors;
    // Nodes naming each other: the mesh is drawn once.
    LoadLocal(avatars, "cycle.glb");
    SB::RenderStats::GetInstance().Update(0.0f);
    avatars.Draw(&m_camera, -1, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 1);
    // Indices beyond the vertices: loaded, not drawn.
    LoadLocal(avatars, "badindex.glb");
    SB::RenderStats::GetInstance().Update(0.0f);
    avatars.Draw(&m_camera, -1, glm::mat4(1.0f), 0.0f, Avatar::Neutral);
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 0);
    EXPECT_TRUE(errors.Errors().empty()) << errors.Text();
}
