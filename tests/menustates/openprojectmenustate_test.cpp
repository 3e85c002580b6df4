// The open-project state: it binds a project only three states deep, pushes and pops its voice
// grammar state, turns the project while keypad keys are held (1 radian per second, checked
// against rotations computed here), forgets held keys when covered, and closes the projects when
// it goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/engineenvironment.h"
#include "core.h"
#include "inputmanager/inputmanager.h"
#include "menustates/helpmenustate.h"
#include "menustates/menustatemachine.h"
#include "menustates/openprojectmenustate.h"
#include "menustates/rootmenustate.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

class OpenProjectStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GUILoader::GetInstance()->SetSchemePath("Menus/");
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        menus = core->GetMenuStateMachine();
        menus->PushState<RootMenuState>();
    }
    OpenProjectMenuState* OpenThreeDeep()
    {
        menus->PushState<HelpMenuState>(); // stands in for the main menu
        return menus->PushState<OpenProjectMenuState>();
    }
    void Key(int32_t code, int32_t action) { core->GetInputManager()->Dispatch(code, action); }
    glm::mat4 Rotation() const { return core->GetProject()->GetTransformation()->GetRotation(); }

    std::unique_ptr<Core> core;
    MenuStateMachine* menus = nullptr;
};

TEST_F(OpenProjectStateTest, BindsAProjectOnlyThreeStatesDeep)
{
    const std::vector<int> grammarBefore = core->GetVoiceCommandManager()->GetRuleStack();
    menus->PushState<OpenProjectMenuState>();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack(), grammarBefore);
    menus->PopState();
    menus->Update(0.0f, nullptr);

    OpenThreeDeep();
    ASSERT_TRUE(menus->IsThirdLevel());
    ASSERT_NE(core->GetProject(), nullptr);
    ASSERT_FALSE(core->GetVoiceCommandManager()->GetRuleStack().empty());
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack().back(), 2);
    EXPECT_FALSE(menus->AreMenusOpen());

    // Leaving pops the grammar state at once; the projects close when the state is deleted.
    menus->PopState();
    EXPECT_EQ(core->GetVoiceCommandManager()->GetRuleStack(), grammarBefore);
    EXPECT_NE(core->GetProject(), nullptr);
    menus->Update(0.0f, nullptr);
    EXPECT_EQ(core->GetProject(), nullptr);
}

TEST_F(OpenProjectStateTest, KeypadKeysTurnTheProjectOneRadianPerSecond)
{
    OpenThreeDeep();
    ASSERT_NE(core->GetProject(), nullptr);
    const float a = 0.5f;
    const float c = std::cos(a), s = std::sin(a);
    struct Row
    {
        int32_t key;
        glm::vec3 in;
        glm::vec3 out; // where the project's rotation takes `in` after 0.5 s
    };
    const Row rows[] = {
        {OpenProjectMenuState::kKeypad6, {0, 1, 0}, {0, c, s}},  // +x
        {OpenProjectMenuState::kKeypad4, {0, 1, 0}, {0, c, -s}}, // -x
        {OpenProjectMenuState::kKeypad8, {0, 0, 1}, {s, 0, c}},  // +y
        {OpenProjectMenuState::kKeypad2, {0, 0, 1}, {-s, 0, c}}, // -y
        {OpenProjectMenuState::kKeypad7, {1, 0, 0}, {c, s, 0}},  // +z
        {OpenProjectMenuState::kKeypad1, {1, 0, 0}, {c, -s, 0}}, // -z
    };
    // The project starts turned a quarter about (0, 0.6, 0.8), written out by Rodrigues' formula
    // (n n^T + [n]x): a key turns it about its own axis, so `in` goes first through the key's
    // turn, then through the start turn.
    const glm::vec3 n(0.0f, 0.6f, 0.8f);
    const glm::mat3 start(glm::vec3(n.x * n.x, n.y * n.x + n.z, n.z * n.x - n.y),
                          glm::vec3(n.x * n.y - n.z, n.y * n.y, n.z * n.y + n.x),
                          glm::vec3(n.x * n.z + n.y, n.y * n.z - n.x, n.z * n.z));
    for (const glm::mat3& before : {glm::mat3(1.0f), start})
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << row.key << (before == start ? " turned" : ""));
            core->GetProject()->GetTransformation()->SetRotation(glm::mat4(before));
            Key(row.key, InputManager::Press);
            menus->Update(a, nullptr);
            Key(row.key, InputManager::Release);
            menus->Update(a, nullptr); // released: no further turn
            const glm::vec3 got = glm::vec3(Rotation() * glm::vec4(row.in, 0.0f));
            const glm::vec3 expected = before * row.out;
            EXPECT_NEAR(got.x, expected.x, 1e-5f);
            EXPECT_NEAR(got.y, expected.y, 1e-5f);
            EXPECT_NEAR(got.z, expected.z, 1e-5f);
        }

    // Both keys of an axis cancel out.
    core->GetProject()->GetTransformation()->SetRotation(glm::mat4(1.0f));
    Key(OpenProjectMenuState::kKeypad4, InputManager::Press);
    Key(OpenProjectMenuState::kKeypad6, InputManager::Press);
    menus->Update(a, nullptr);
    const glm::vec3 y = glm::vec3(Rotation() * glm::vec4(0, 1, 0, 0));
    EXPECT_NEAR(y.y, 1.0f, 1e-6f);
    Key(OpenProjectMenuState::kKeypad4, InputManager::Release);
    Key(OpenProjectMenuState::kKeypad6, InputManager::Release);
}

TEST_F(OpenProjectStateTest, AKeyHeldWhileAMenuCoversTheStateIsForgotten)
{
    OpenProjectMenuState* open = OpenThreeDeep();
    core->GetProject()->GetTransformation()->SetRotation(glm::mat4(1.0f));
    // One key of each axis is held.
    const int32_t keys[3] = {OpenProjectMenuState::kKeypad6, OpenProjectMenuState::kKeypad8,
                             OpenProjectMenuState::kKeypad7};
    for (const int32_t key : keys)
        Key(key, InputManager::Press);
    EXPECT_EQ(open->GetRotationKeys(0), 2);
    EXPECT_EQ(open->GetRotationKeys(1), 2);
    EXPECT_EQ(open->GetRotationKeys(2), 2);
    menus->PushState<HelpMenuState>();
    // The releases go unseen while the help menu is on top.
    for (const int32_t key : keys)
        Key(key, InputManager::Release);
    menus->PopState();
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(open->GetRotationKeys(axis), 0) << axis;
    menus->Update(1.0f, nullptr);
    const glm::mat4 r = Rotation();
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(r[c][row], c == row ? 1.0f : 0.0f, 1e-6f) << c << " " << row;
}

TEST_F(OpenProjectStateTest, CloseAllClosesTheProjects)
{
    OpenThreeDeep();
    ASSERT_NE(core->GetProject(), nullptr);
    menus->CloseAll();
    EXPECT_EQ(core->GetProject(), nullptr);
    EXPECT_EQ(menus->GetStateCount(), 0u);
}
} // namespace
