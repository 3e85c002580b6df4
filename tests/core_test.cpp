// The core object as far as it is built: what it creates with and without graphics, the input
// manager's registration, the project binding, and the order in which it lets go.
#include <gtest/gtest.h>

#include <memory>

#include "core.h"
#include "inputmanager/inputmanager.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbvrworldtransform.h"

namespace
{
using namespace SB::BasicEvents;

// A project of another kind: no voxel project behind it.
class OtherProject : public BaseProject
{
public:
    explicit OtherProject(int* destroyed) : m_destroyed(destroyed) {}
    ~OtherProject() override { ++*m_destroyed; }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}

private:
    int* m_destroyed;
};

class SomeVoxelProject : public VoxelProject
{
public:
    explicit SomeVoxelProject(int* destroyed) : m_destroyed(destroyed) {}
    ~SomeVoxelProject() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class CountingClient : public MultiplayerClient
{
public:
    explicit CountingClient(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingClient() override { ++*m_destroyed; }
    int GetState() const override { return 0; }
    int GetUserId() const override { return 0; }
    uint32_t GetClientSlots() const override { return 0; }
    void UpdateUserGeometry(const std::string&) override {}
    void UpdateCutplanes(std::vector<glm::vec4>&) override {}
    void UpdateShaderUniforms(const std::string&) override {}
    void UpdateAttachedShaderUniforms(const std::string&) override {}
    void UpdateShaderVariant(int) override {}
    void UpdateAttachedShaderVariant(int) override {}

private:
    int* m_destroyed;
};

TEST(Core, WithoutGraphicsNothingIsCreated)
{
    for (const Core* core : {new Core(), new Core(glm::ivec2(96, 96), false)})
    {
        EXPECT_EQ(core->GetEventManager(), nullptr);
        EXPECT_EQ(core->GetInputManager(), nullptr);
        EXPECT_EQ(core->GetVRWorldTransform(), nullptr);
        EXPECT_EQ(core->GetCamera(), nullptr);
        EXPECT_EQ(core->GetMaterialFactory(), nullptr);
        EXPECT_EQ(core->GetMultiplayerClient(), nullptr);
        EXPECT_EQ(core->GetGeometryRenderer(), nullptr);
        EXPECT_EQ(core->GetUserGeometrySync(), nullptr);
        EXPECT_EQ(core->GetNarrationPlayer(), nullptr);
        EXPECT_EQ(core->GetWorldState(), nullptr);
        EXPECT_EQ(core->GetProject(), nullptr);
        EXPECT_EQ(core->GetCurrentProject(), nullptr);
        delete core;
    }
}

TEST(Core, WithGraphicsTheInputManagerListensToKeysButtonsAndTheWheel)
{
    Core core(glm::ivec2(96, 96), true);
    ASSERT_NE(core.GetEventManager(), nullptr);
    ASSERT_NE(core.GetInputManager(), nullptr);
    ASSERT_NE(core.GetVRWorldTransform(), nullptr);
    ASSERT_NE(core.GetCamera(), nullptr);
    EXPECT_EQ(core.GetMaterialFactory(), nullptr) << "no GL context: no materials to build";
    EXPECT_EQ(core.GetVRWorldTransform()->GetTranslation(), glm::vec3(0.0f));

    struct Counter
    {
        int calls = 0;
        void Fire() { ++calls; }
    } key, button, wheel;
    InputManager* input = core.GetInputManager();
    input->AddCallback(8, new InputCallback<Counter>(InputManager::Press, &key, &Counter::Fire));
    input->AddCallback(2, new InputCallback<Counter>(InputManager::Release, &button, &Counter::Fire));
    input->AddCallback(InputManager::kScrollCode,
                       new InputCallback<Counter>(InputManager::ScrollDown, &wheel, &Counter::Fire));
    // Registered with every channel: a send on any channel reaches it.
    core.GetEventManager()->SendEvent(OnKeyEvent{8, 69, 1}, 0x40);
    core.GetEventManager()->SendEvent(OnMouseButtonEvent{2, 2}, 0x01);
    core.GetEventManager()->SendEvent(OnScrollEvent{-1.0f, true, 0}, 0x80);
    EXPECT_EQ(key.calls, 1);
    EXPECT_EQ(button.calls, 1);
    EXPECT_EQ(wheel.calls, 1);
}

TEST(Core, BindsOneProjectAtATimeAndOwnsIt)
{
    int destroyed = 0;
    {
        Core core(glm::ivec2(96, 96), true);
        auto* first = new SomeVoxelProject(&destroyed);
        core.SetProject(first);
        EXPECT_EQ(core.GetProject(), first);
        EXPECT_EQ(core.GetCurrentProject(), first);
        core.SetProject(first); // the same project again is kept, not deleted
        EXPECT_EQ(destroyed, 0);

        // A project of another kind is bound, but there is no voxel project to work on.
        auto* other = new OtherProject(&destroyed);
        core.SetProject(other);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(core.GetProject(), other);
        EXPECT_EQ(core.GetCurrentProject(), nullptr);

        core.CloseProjects();
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(core.GetProject(), nullptr);

        core.SetProject(new SomeVoxelProject(&destroyed));
        core.SetMultiplayerClient(std::make_unique<CountingClient>(&destroyed));
        core.SetMultiplayerClient(std::make_unique<CountingClient>(&destroyed));
        EXPECT_EQ(destroyed, 3);
    }
    // The bound project and the client go with the core.
    EXPECT_EQ(destroyed, 5);
}
} // namespace
