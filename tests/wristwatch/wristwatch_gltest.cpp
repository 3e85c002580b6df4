// The wristwatch with its model and digit textures: which displays a clock change rewrites,
// where the watch sits for each headset kind, and the digits its drawing shows.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/picturetestutil.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbscenenode.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "wristwatch/wristwatch.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

const char* const kDisplays[4] = {"segDisplay_0", "segDisplay_1", "segDisplay_2", "segDisplay_3"};

class WristwatchGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        m_core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        m_watch = m_core->GetWristwatch();
        ASSERT_NE(m_watch, nullptr);
        m_watch->SetClock([this] { return m_time; });
        for (const char* name : kDisplays)
        {
            SB::SceneNode* node = m_watch->GetModel()->FindNode(name);
            ASSERT_NE(node, nullptr) << name;
            ASSERT_FALSE(node->m_proxies.empty()) << name;
            ASSERT_NE(node->m_proxies[0].GetMaterial(), nullptr) << name;
        }
    }
    void TearDown() override
    {
        m_core.reset();
        TestUtil::GLTest::TearDown();
    }
    std::shared_ptr<SB::Texture> Shown(int display)
    {
        const auto& textures = m_watch->GetModel()->FindNode(kDisplays[display])->m_proxies[0].GetMaterial()->m_textures;
        return textures.empty() ? nullptr : textures[0];
    }
    // The digit each display shows, -1 for none of the ten (the model's own or a marker).
    std::array<int, 4> Digits()
    {
        std::array<int, 4> digits{};
        for (int i = 0; i < 4; ++i)
        {
            digits[i] = -1;
            for (int d = 0; d < 10; ++d)
                if (Shown(i) == m_watch->GetDigitTextures()[d])
                    digits[i] = d;
        }
        return digits;
    }
    // Puts a marker texture (none of the digits) on every display.
    void Mark()
    {
        for (const char* name : kDisplays)
            m_watch->GetModel()->FindNode(name)->m_proxies[0].GetMaterial()->m_textures.assign(1, nullptr);
    }

    std::unique_ptr<Core> m_core;
    Wristwatch* m_watch = nullptr;
    glm::ivec2 m_time{0, 0};
};
} // namespace

// 09:05 first: the units of hour and minute are written, the tens (0 like the start value) are
// left as the model has them; 00:xx leaves the hour alone until 01:00; 09:59 -> 10:00 rewrites all
// four; 10:00 -> 10:01 only the minute's units.
TEST_F(WristwatchGL, OnlyChangedDigitsAreRewritten)
{
    ASSERT_EQ(m_watch->GetDigitTextures().size(), 10u);
    for (int d = 0; d < 10; ++d)
        ASSERT_NE(m_watch->GetDigitTextures()[d], nullptr) << d;
    const std::shared_ptr<SB::Texture> own0 = Shown(0), own2 = Shown(2);
    m_time = {9, 5};
    m_watch->UpdateTime();
    EXPECT_EQ(Shown(0), own0);
    EXPECT_EQ(Shown(2), own2);
    EXPECT_EQ(Digits()[1], 9);
    EXPECT_EQ(Digits()[3], 5);

    m_time = {9, 59};
    m_watch->UpdateTime();
    Mark();
    m_time = {10, 0};
    m_watch->UpdateTime();
    EXPECT_EQ(Digits(), (std::array<int, 4>{1, 0, 0, 0}));
    Mark();
    m_time = {10, 1};
    m_watch->UpdateTime();
    EXPECT_EQ(Digits(), (std::array<int, 4>{-1, -1, -1, 1}));
}

TEST_F(WristwatchGL, MidnightHourIsLeftUntilOne)
{
    Mark();
    m_time = {0, 37};
    m_watch->UpdateTime();
    EXPECT_EQ(Digits(), (std::array<int, 4>{-1, -1, 3, 7}));
    m_time = {0, 38};
    m_watch->UpdateTime();
    EXPECT_EQ(Digits(), (std::array<int, 4>{-1, -1, 3, 8}));
    m_time = {1, 0};
    m_watch->UpdateTime();
    EXPECT_EQ(Digits(), (std::array<int, 4>{-1, 1, 0, 0}));
}

// HTC and Oculus controllers offset the watch; any other kind wears it at the pose itself.
TEST_F(WristwatchGL, PlacementFollowsTheHeadsetKind)
{
    glm::mat4 pose(1.0f);
    pose[3] = glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    const struct
    {
        int kind;
        glm::vec3 position;
    } cases[] = {{0, {1.0f, 1.985f, 2.99f}}, {1, {1.0f, 1.99f, 2.89f}}, {2, {1.0f, 2.0f, 3.0f}}, {3, {1.0f, 2.0f, 3.0f}}};
    for (const auto& c : cases)
    {
        m_watch->SetHMDType(c.kind);
        m_watch->SetTransform(pose);
        const glm::vec3 placed(*m_watch->GetModel()->GetWorldMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_NEAR(placed.x, c.position.x, 1e-6f) << c.kind;
        EXPECT_NEAR(placed.y, c.position.y, 1e-6f) << c.kind;
        EXPECT_NEAR(placed.z, c.position.z, 1e-6f) << c.kind;
    }
}

// The drawn watch, seen from straight above through an orthographic camera of 10 000 pixels per
// metre, read back and decoded display by display: each of the seven segments is lit or dark at
// its centre (where the model's displays and the digit art put it), and the lit set is read as a
// digit with the usual seven-segment table. 09:47 first shows the model's own "8" on the hour's
// tens (the tens digit 0 equals the start value's), then 9, 4, 7; 10:01 shows 1, 0, 0, 1.
TEST_F(WristwatchGL, DrawnDigitsShowTheClock)
{
    constexpr int kWidth = 480, kHeight = 320;
    constexpr float kHalfWidth = 0.024f, kHalfHeight = 0.016f;
    SB::Camera* camera = m_core->GetCamera();
    ASSERT_NE(camera, nullptr);
    camera->SetMatrices(glm::lookAt(glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f)),
                        glm::ortho(-kHalfWidth, kHalfWidth, -kHalfHeight, kHalfHeight, 0.1f, 2.0f));
    m_watch->SetHMDType(2);
    m_watch->SetTransform(glm::mat4(1.0f));

    SB::FBO target;
    ASSERT_EQ(target.Init(kWidth, kHeight, true, false, true, false), 0);
    TestUtil::TempDir dir;
    auto draw = [&](const std::string& picture)
    {
        target.Bind();
        glViewport(0, 0, kWidth, kHeight);
        glEnable(GL_DEPTH_TEST);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_watch->Draw();
        std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kWidth, kHeight);
        target.Unbind();
        glDisable(GL_DEPTH_TEST);
        EXPECT_TRUE(TestUtil::SavePicture(TestUtil::PictureFolder(dir) / picture, pixels, kWidth, kHeight));
        return pixels;
    };

    // Segment centres in the digit art (x from the left, y from the top, fractions of the image),
    // in the order a to g, and the digits by their lit segments.
    const float segments[7][2] = {{0.5f, 0.1f}, {0.82f, 0.3f}, {0.82f, 0.7f}, {0.5f, 0.9f},
                                  {0.18f, 0.7f}, {0.18f, 0.3f}, {0.5f, 0.5f}};
    const char* const digits[10] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};
    auto decode = [&](const std::vector<uint8_t>& pixels, int display, std::string& lit)
    {
        // Display i spans x0 .. x0 + 0.0075 and -0.0105 .. 0.0105 on the watch's top face.
        const float x0 = -0.019f + float(display) * 0.0095f + (display >= 2 ? 0.002f : 0.0f);
        lit.clear();
        for (int s = 0; s < 7; ++s)
        {
            const float x = x0 + 0.0075f * segments[s][0];
            const float y = 0.0105f - 0.021f * segments[s][1];
            const int px = int((x + kHalfWidth) / (2.0f * kHalfWidth) * kWidth);
            const int py = int((y + kHalfHeight) / (2.0f * kHalfHeight) * kHeight);
            int green = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    green += pixels[(size_t(py + dy) * kWidth + size_t(px + dx)) * 4 + 1];
            if (green / 9 > 128)
                lit += char('a' + s);
        }
        for (int d = 0; d < 10; ++d)
            if (lit == digits[d])
                return d;
        return -1;
    };
    auto shown = [&](const std::vector<uint8_t>& pixels)
    {
        std::array<int, 4> result{};
        std::string lit;
        for (int i = 0; i < 4; ++i)
        {
            result[size_t(i)] = decode(pixels, i, lit);
            EXPECT_NE(result[size_t(i)], -1) << "display " << i << " lit " << lit;
        }
        return result;
    };

    m_time = {9, 47};
    m_watch->UpdateTime();
    std::vector<uint8_t> pixels = draw("watch_0947.png");
    EXPECT_EQ(shown(pixels), (std::array<int, 4>{8, 9, 4, 7}));
    // The case around the displays is drawn, dark; the corners show the clear colour.
    const uint8_t* caseColour = &pixels[(size_t(kHeight / 2) * kWidth + size_t(kWidth / 2)) * 4];
    EXPECT_LT(caseColour[0] + caseColour[1] + caseColour[2], 3 * 80);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);

    m_time = {10, 1};
    m_watch->UpdateTime();
    EXPECT_EQ(shown(draw("watch_1001.png")), (std::array<int, 4>{1, 0, 0, 1}));
}
