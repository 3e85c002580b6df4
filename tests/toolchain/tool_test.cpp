// Tools and their components: the input order and what DispatchInput hands to whom, storage
// keys drawn once per class from one counter (under eight threads), replacement under one key,
// the one-time scene display, and the pointer point and pointer ray of a controller.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbvr/vrcontroller.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/swipecontrolcomponent.h"
#include "toolchain/components/teleportcomponent.h"
#include "toolchain/tool.h"

namespace
{
TestUtil::EngineEnvironment* const g_environment = static_cast<TestUtil::EngineEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment));

// The calls of one dispatch, by the slot of the component called.
std::vector<int> g_calls;

// A component of a key of its own per slot that records its calls and answers as scripted.
template <int Slot>
class Recording final : public ToolComponent
{
public:
    using ToolComponent::ToolComponent;
    static int GetComponentTypeId()
    {
        static const int id = NextComponentTypeId();
        return id;
    }
    bool OnButtonPress(SB::VR::IControllerPtr, SB::VR::IControllerPtr, unsigned) override
    {
        g_calls.push_back(Slot);
        return answer;
    }
    bool answer = false;
};

template <int Slot>
ToolComponent* AddRecording(Tool& tool, bool answer)
{
    Recording<Slot>* component = tool.AddComponent<Recording<Slot>>();
    component->answer = answer;
    return component;
}
using Adder = ToolComponent* (*)(Tool&, bool);
const std::array<Adder, 5> kAdders = {&AddRecording<0>, &AddRecording<1>, &AddRecording<2>, &AddRecording<3>,
                                      &AddRecording<4>};

// Keys in slot order, so that a tool's component vector holds slot 0 first.
void DrawSlotKeys()
{
    Recording<0>::GetComponentTypeId();
    Recording<1>::GetComponentTypeId();
    Recording<2>::GetComponentTypeId();
    Recording<3>::GetComponentTypeId();
    Recording<4>::GetComponentTypeId();
}

// A scene that counts the displays it creates and may hide its display.
class CountingScene final : public DefaultToolScene
{
public:
    using DefaultToolScene::DefaultToolScene;
    void CreateDisplay(bool rightHand) override
    {
        ++displays;
        lastHand = rightHand;
    }
    bool HidesDisplay() override { return hides; }
    int displays = 0;
    bool lastHand = false;
    bool hides = false;
};

constexpr auto A = ToolComponent::Always;
constexpr auto Q = ToolComponent::Queue;
} // namespace

// One table of dispatches: which components are called in which order, and the result.
TEST(ToolDispatch, AlwaysComponentsOrAndQueueComponentsStopAtTheFirstThatUsesTheEvent)
{
    DrawSlotKeys();
    struct Part
    {
        int slot;
        ToolComponent::InputMode mode;
        int priority;
        bool answer;
    };
    const struct
    {
        const char* name;
        std::vector<Part> parts;
        std::vector<int> calls;
        bool result;
    } cases[] = {
        {"every Always component is called; the result is the OR", {{0, A, 0, false}, {1, A, 0, true}, {2, A, 0, false}},
         {0, 1, 2}, true},
        {"Always components that use nothing", {{0, A, 0, false}, {1, A, 0, false}}, {0, 1}, false},
        {"Queue 5 uses it: Queue 1 is not called", {{0, Q, 1, true}, {1, Q, 5, true}}, {1}, true},
        {"Queue 5 passes: Queue 1 decides", {{0, Q, 1, true}, {1, Q, 5, false}}, {1, 0}, true},
        {"no Queue component uses it", {{0, Q, 1, false}, {1, Q, 5, false}}, {1, 0}, false},
        {"an Always component that uses it keeps it from every Queue component, wherever it stands",
         {{0, Q, 5, true}, {1, Q, 1, true}, {2, A, 0, true}}, {2}, true},
        {"an Always component that passes: the Queue follows", {{0, Q, 0, true}, {1, A, 0, false}}, {1, 0}, true},
        {"a negative priority comes after 0", {{0, Q, -1, false}, {1, Q, 0, false}}, {1, 0}, false},
        {"equal priorities keep the component order", {{0, Q, 2, false}, {1, Q, 2, false}, {2, Q, 2, true}, {3, Q, 2, false}},
         {0, 1, 2}, true},
        {"Always components keep their order, before any priority",
         {{0, Q, 9, false}, {1, A, 0, false}, {2, A, 0, false}}, {1, 2, 0}, false},
        {"priorities 7, 0, -3: the first user ends the walk", {{0, Q, -3, true}, {1, Q, 7, false}, {2, Q, 0, true}},
         {1, 2}, true},
        {"a tool without components", {}, {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Tool tool(nullptr, "t");
        for (const Part& part : c.parts)
        {
            ToolComponent* component = kAdders[size_t(part.slot)](tool, part.answer);
            component->SetInputMode(part.mode);
            component->SetPriority(part.priority);
        }
        tool.RebuildInputOrder();
        EXPECT_EQ(tool.GetInputOrder().size(), c.parts.size());
        g_calls.clear();
        const bool result = tool.DispatchInput([](std::shared_ptr<ToolComponent> component)
                                               { return component->OnButtonPress(nullptr, nullptr, 4); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_calls, c.calls);
    }
}

// Eight threads ask for the keys of six classes at once, in different orders: each class gets one
// key, the same in every thread, and no two classes share one. The counter itself hands every
// value out once.
TEST(ToolComponentKeys, EachClassDrawsOneKeyUnderEightThreads)
{
    constexpr int kThreads = 8;
    using KeyOf = int (*)();
    const std::array<KeyOf, 6> classes = {&DefaultToolScene::GetComponentTypeId,
                                          &SwipeControlComponent::GetComponentTypeId,
                                          &TeleportComponent::GetComponentTypeId, &Recording<10>::GetComponentTypeId,
                                          &Recording<11>::GetComponentTypeId, &Recording<12>::GetComponentTypeId};
    std::array<std::array<int, 6>, kThreads> seen{};
    std::array<std::vector<int>, kThreads> drawn;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                ready.fetch_add(1);
                while (ready.load() < kThreads)
                    std::this_thread::yield();
                for (size_t i = 0; i < classes.size(); ++i)
                {
                    const size_t which = (i + size_t(t)) % classes.size();
                    seen[size_t(t)][which] = classes[which]();
                }
                for (int i = 0; i < 2000; ++i)
                    drawn[size_t(t)].push_back(NextComponentTypeId());
            });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]) << "thread " << t;
    EXPECT_EQ(std::set<int>(seen[0].begin(), seen[0].end()).size(), classes.size());
    std::set<int> all;
    for (const auto& values : drawn)
        all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), size_t(kThreads) * 2000);
    // Later calls answer the key drawn first.
    for (size_t i = 0; i < classes.size(); ++i)
        EXPECT_EQ(classes[i](), seen[0][i]);
}

// Two scenes listed for one tool: the second replaces the first (a derived scene shares the
// scene key) and only it is in the input order. An accessor never grows the vector.
TEST(ToolComponents, ASecondComponentOfOneKeyReplacesTheFirst)
{
    Tool tool(nullptr, "t");
    std::weak_ptr<ToolComponent> first;
    tool.AddComponent<DefaultToolScene>();
    first = tool.GetComponents()[size_t(DefaultToolScene::GetComponentTypeId())];
    CountingScene* second = tool.AddComponent<CountingScene>();
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(tool.GetScene(), second);
    tool.RebuildInputOrder();
    ASSERT_EQ(tool.GetInputOrder().size(), 1u);
    EXPECT_EQ(tool.GetInputOrder()[0].get(), second);

    const size_t size = tool.GetComponents().size();
    EXPECT_EQ(tool.GetComponent<TeleportComponent>(), nullptr);
    EXPECT_EQ(tool.GetComponentAt(int(size) + 10), nullptr);
    EXPECT_EQ(tool.GetComponentAt(-1), nullptr);
    EXPECT_EQ(tool.GetComponents().size(), size);
    EXPECT_EQ(tool.GetSwipeControl(), nullptr);
    EXPECT_EQ(second->GetScene(), second);
}

// The display is created once, for the tool's hand; without a scene, or with a scene that hides
// its display, nothing happens and the flag stays set; set again, it is made again.
TEST(ToolComponents, PrepareSceneCreatesTheDisplayOnce)
{
    Tool bare(nullptr, "bare");
    bare.PrepareScene();
    EXPECT_TRUE(bare.IsDisplayPending());

    Tool tool(nullptr, "t");
    tool.SetHand(true);
    CountingScene* scene = tool.AddComponent<CountingScene>();
    scene->hides = true;
    tool.PrepareScene();
    EXPECT_EQ(scene->displays, 0);
    EXPECT_TRUE(tool.IsDisplayPending());
    scene->hides = false;
    tool.PrepareScene();
    tool.PrepareScene();
    EXPECT_EQ(scene->displays, 1);
    EXPECT_TRUE(scene->lastHand);
    EXPECT_FALSE(tool.IsDisplayPending());
    tool.SetHand(false);
    tool.SetDisplayPending(true);
    tool.PrepareScene();
    EXPECT_EQ(scene->displays, 2);
    EXPECT_FALSE(scene->lastHand);

    // The base component hides; the default scene shows.
    EXPECT_TRUE(Recording<0>(&tool).HidesDisplay());
    EXPECT_FALSE(DefaultToolScene(&tool).HidesDisplay());
    EXPECT_FALSE(Recording<0>(&tool).IsUnavailable());
}

TEST(ToolComponents, DisplayInformationComesBackInItsOrder)
{
    Tool tool(nullptr, "CountingTool");
    tool.SetDisplayInfo("Icons/counting.pvr", "Counting Tool", "Counts things.");
    std::string icon, name, description;
    tool.GetDisplayInfo(icon, name, description);
    EXPECT_EQ(icon, "Icons/counting.pvr");
    EXPECT_EQ(name, "Counting Tool");
    EXPECT_EQ(description, "Counts things.");
    EXPECT_EQ(tool.GetDisplayInfoList(), (std::vector<std::string>{"Icons/counting.pvr", "Counting Tool", "Counts things."}));
    EXPECT_EQ(tool.GetName(), "CountingTool");
    EXPECT_EQ(tool.GetLabelState(), 0);
    EXPECT_EQ(tool.GetToolchain(), nullptr);
}

namespace
{
class PointerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::LoadConfig();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        tool = std::make_unique<Tool>(core.get(), "t");
        component = tool->AddComponent<Recording<0>>();
        controller = std::make_shared<SB::VR::VRController>("hand", 1, true);
    }
    void TearDown() override
    {
        tool.reset();
        core.reset();
    }
    std::unique_ptr<Core> core;
    std::unique_ptr<Tool> tool;
    ToolComponent* component = nullptr;
    std::shared_ptr<SB::VR::VRController> controller;
};
} // namespace

// At rest at the origin the point is 0.05 in front of the tip; the orientation's translation
// column adds to the position; the world transform (a quarter turn about z, then a shift) maps
// the point into the scene.
TEST_F(PointerTest, PointerPointLiesJustInFrontOfTheTip)
{
    const struct
    {
        glm::vec3 position;
        glm::mat4 orientation;
        float angle;
        glm::vec3 shift;
        glm::vec3 expected;
    } cases[] = {
        {{0, 0, 0}, glm::mat4(1.0f), 0.0f, {0, 0, 0}, {0, 0, -0.05f}},
        {{1, 0, 0}, glm::mat4(1.0f), 1.5707964f, {1, 2, 3}, {1, 3, 2.95f}},
        // Pointing along +x (its backward axis is -x): the point is 0.05 along +x.
        {{0, 0, 1}, glm::rotate(glm::mat4(1.0f), -1.5707964f, glm::vec3(0, 1, 0)), 0.0f, {0, 0, 0}, {0.05f, 0, 1}},
        {{0, 0, 0}, glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0, 0)), 0.0f, {0, 0, 0}, {0.1f, 0, -0.05f}},
    };
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    for (const auto& c : cases)
    {
        controller->SetPosition(c.position);
        controller->SetTransform(c.orientation);
        world->SetRotation(c.angle);
        world->SetTranslation(c.shift);
        const glm::vec3 p = component->GetPointerPosition(controller);
        EXPECT_NEAR(p.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(p.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(p.z, c.expected.z, 1e-6f);
    }
    EXPECT_EQ(component->GetPointerPosition(nullptr), glm::vec3(0.0f));
    // No project: the zero vector.
    EXPECT_EQ(component->GetPointerPositionInProject(controller), glm::vec3(0.0f));
}

// In the current project's voxel space: the project placed at (1, 0, 0) with scale 0.5 maps the
// point (0, 0, -0.05) to ((0 - 1) / 0.5, 0, -0.05 / 0.5).
TEST_F(PointerTest, PointerPointInTheProjectIsInVoxelCoordinates)
{
    auto* project = new VoxelProject(core.get(), false);
    project->Init();
    core->SetProject(project);
    ITransformation* placement = project->GetTransformation();
    ASSERT_NE(placement, nullptr);
    placement->SetPosition(glm::vec3(1.0f, 0.0f, 0.0f));
    placement->SetRotation(glm::mat4(1.0f));
    placement->SetScale(0.5f);
    placement->SetVoxelScale(glm::vec3(1.0f));
    const glm::vec3 p = component->GetPointerPositionInProject(controller);
    EXPECT_NEAR(p.x, -2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, -0.1f, 1e-5f);
}

// The pointer ray: two opaque vertices from 0.05 to the length ahead (1000 for a length of 0 or
// less), closed as one line strip; shared, the ray is also recorded for the other users.
TEST_F(PointerTest, PointerLineRunsFromTheTipToItsLength)
{
    GeometryRenderer* renderer = core->GetGeometryRenderer();
    UserGeometrySync* sync = core->GetUserGeometrySync();
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(sync, nullptr);
    controller->SetPosition(glm::vec3(0.0f, 0.0f, 1.0f));
    const struct
    {
        float length;
        float far;
    } cases[] = {{2.0f, 2.0f}, {0.0f, 1000.0f}, {-3.0f, 1000.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        renderer->Clear(false);
        component->DrawPointerLine(controller, c.length, 0.004f, glm::ivec3(10, 20, 30), false);
        const auto& vertices = renderer->GetVertices();
        ASSERT_EQ(vertices.size(), 2u);
        EXPECT_NEAR(vertices[0].position.z, 1.0f - 0.05f, 1e-6f);
        EXPECT_NEAR(vertices[1].position.z, 1.0f - c.far, 1e-3f);
        EXPECT_FLOAT_EQ(vertices[0].position.x, 0.0f);
        EXPECT_EQ(vertices[1].size, 0.004f);
        EXPECT_EQ(vertices[1].color[0], 10);
        EXPECT_EQ(vertices[1].color[2], 30);
        EXPECT_EQ(vertices[1].color[3], 255);
        EXPECT_EQ(renderer->GetGlowLineIndices(), (std::vector<uint32_t>{0, 1}));
        EXPECT_EQ(renderer->GetBatchStart(), 2);
    }
    EXPECT_TRUE(sync->GetText().empty());
    renderer->Clear(false);
    component->DrawPointerLine(controller, 2.0f, 0.004f, glm::ivec3(10, 20, 30), true);
    EXPECT_NE(sync->GetText().find("l:"), std::string::npos) << sync->GetText();
    component->DrawPointerLine(nullptr, 2.0f, 0.004f, glm::ivec3(1), false);
    EXPECT_EQ(renderer->GetVertices().size(), 2u);
}
