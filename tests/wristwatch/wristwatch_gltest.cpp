// The wristwatch with its model and digit textures: which displays a clock change rewrites, and
// where the watch sits for each headset kind.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "core.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbscene/sbscenenode.h"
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
