// The DVID slice tool: the slice record and cut plane for known controller poses (worked out by
// hand), per-frame truncation of the hand's motion, the dial's notch steps with their wrap,
// the hold that hides the slice, the following toggle, the unavailable tool, the menu's
// per-hand settings, and a slice placed and stepped against the fake DVID server on 127.0.0.1:
// the plane the grabber applies is the placed one, and each step fetches the next slice.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/voxels/dvidfixture.h"
#include "foundation/voxels/dvidgrabber.h"
#include "projects/baseproject.h"
#include "projects/usercoordinateframetransformation.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/dvidslicetoollogic.h"
#include "toolchain/tool.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr unsigned kTouchpad = 3, kTrigger = 4;

// A controller at a scripted pose that records its haptic pulses.
class ScriptedController final : public SB::VR::IController
{
public:
    ScriptedController() : SB::VR::IController("scripted", 1) { SetIsRight(true); }
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    const std::vector<int>& GetButtons() override { return buttons; }
    void TriggerHapticPulse(float duration, int axis) override { pulses.push_back({duration, float(axis)}); }
    glm::mat4 GetTransform() override { return rotation; }
    glm::vec3 GetPosition() override { return position; }

    std::vector<glm::vec2> axes = std::vector<glm::vec2>(5, glm::vec2(0.0f));
    std::vector<int> buttons = std::vector<int>(5, 0);
    std::vector<glm::vec2> pulses;
    glm::mat4 rotation{1.0f};
    glm::vec3 position{0.0f};
};

// A project placed at (1, 2, 3) with scale 0.5 and unit voxels: project = 2 (world - (1, 2, 3)).
// It records the cut planes it is given.
class SliceProject final : public BaseProject
{
public:
    explicit SliceProject(Core* core) : BaseProject(core, false)
    {
        placement.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        placement.SetScale(0.5f);
        placement.SetVoxelScale(glm::vec3(1.0f));
        m_transformation = &placement;
    }
    ~SliceProject() override { m_transformation = nullptr; }
    Type GetType() const override { return TYPE_NONE; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}
    void SetCutPlaneObject(const glm::vec4& plane, bool share) override { cutPlanes.push_back({plane, share}); }

    UserCoordinateFrameTransformation placement;
    std::vector<std::pair<glm::vec4, bool>> cutPlanes;
};

::testing::AssertionResult Near(const float* got, const glm::vec3& want)
{
    for (int i = 0; i < 3; ++i)
        if (std::fabs(got[i] - want[i]) > 1e-4f)
            return ::testing::AssertionFailure()
                   << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") instead of (" << want.x << ", "
                   << want.y << ", " << want.z << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Near(const glm::vec4& got, const glm::vec4& want)
{
    if (glm::length(got - want) > 1e-4f)
        return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                             << ") instead of (" << want.x << ", " << want.y << ", " << want.z
                                             << ", " << want.w << ")";
    return ::testing::AssertionSuccess();
}

class DVIDSliceTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        core->GetVRWorldTransform()->SetRotation(0.0f);
        core->GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        project = new SliceProject(core.get());
        core->SetProject(project);
        tool = std::make_unique<Tool>(core.get(), "DVIDSliceTool");
        controller = std::make_shared<ScriptedController>();
        tool->SetHand(true);
        tool->SetController(controller);
        logic = tool->AddComponent<DVIDSliceToolLogic>();
        ConfigManager::SetIntVariable("sliceSizeR", 100);
        ConfigManager::SetIntVariable("sliceDistR", 20);
    }
    void TearDown() override
    {
        tool.reset();
        core->CloseProjects();
        core.reset();
    }
    DVIDGrabber& Grabber() { return *project->GetDVIDGrabber(); }

    std::unique_ptr<Core> core;
    SliceProject* project = nullptr;
    std::unique_ptr<Tool> tool;
    std::shared_ptr<ScriptedController> controller;
    DVIDSliceToolLogic* logic = nullptr;
};
} // namespace

// Known poses on the project at (1, 2, 3), scale 0.5: the slice's corner sits at the pointer,
// its normal is the controller's y axis, its image axes the controller's -x and -z; the cut
// plane faces back against the normal, 0.01 x 20 / 0.5 = 0.4 units in front of the reference.
TEST_F(DVIDSliceTool, PlacementOfKnownPoses)
{
    struct Case
    {
        const char* name;
        float turn; // about z, degrees
        glm::vec3 centre, normal, dim1, dim2;
        glm::vec4 cut;
    };
    const Case cases[] = {
        {"upright", 0.0f, {-49, 1, -49}, {0, 1, 0}, {-1, 0, 0}, {0, 0, -1}, {0, -1, 0, 1.4f}},
        {"turned", 90.0f, {1, -49, -49}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0, -0.6f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const glm::mat4 pose = glm::rotate(glm::mat4(1.0f), glm::radians(c.turn), glm::vec3(0, 0, 1));
        DVIDGrabber::SlicePlane plane{};
        glm::vec4 cut(0.0f);
        ASSERT_TRUE(DVIDSliceToolLogic::ComputePlacement(pose, {1.5f, 2.5f, 3.5f}, *project, 100, 20, plane, cut));
        EXPECT_TRUE(Near(plane.center, c.centre));
        EXPECT_TRUE(Near(plane.normal, c.normal));
        EXPECT_TRUE(Near(plane.dim1, c.dim1));
        EXPECT_TRUE(Near(plane.dim2, c.dim2));
        EXPECT_EQ(plane.width, 100);
        EXPECT_EQ(plane.height, 100);
        EXPECT_TRUE(Near(cut, c.cut));
    }
    // A project twice as large in the scene gets half the distance in project units.
    project->placement.SetScale(1.0f);
    DVIDGrabber::SlicePlane plane{};
    glm::vec4 cut(0.0f);
    ASSERT_TRUE(DVIDSliceToolLogic::ComputePlacement(glm::mat4(1.0f), {1.5f, 2.5f, 3.5f}, *project, 100, 20, plane, cut));
    EXPECT_TRUE(Near(cut, {0, -1, 0, 0.5f + 0.2f}));
}

// Each frame's motion along the normal is truncated toward zero on its own.
TEST(DVIDSliceToolRules, StepsTruncateTowardZero)
{
    const std::pair<float, int> cases[] = {{0.0f, 0}, {0.9f, 0}, {1.0f, 1}, {2.5f, 2},  {-0.99f, 0},
                                           {-1.7f, -1}, {1e12f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& [along, steps] : cases)
        EXPECT_EQ(DVIDSliceToolLogic::StepsAlong({0.0f, 0.0f, along}, {0.0f, 0.0f, 1.0f}), steps) << along;
    EXPECT_EQ(DVIDSliceToolLogic::StepsAlong({3.0f, 3.0f, 0.0f}, glm::normalize(glm::vec3(1, 1, 0))), 4);
}

// Six notches with wrap-around: 0 -> 5 is one back, 5 -> 0 one forward; no move or a jump of two
// steps nothing.
TEST(DVIDSliceToolRules, NotchStepsWrap)
{
    struct Case
    {
        int previous, current, step;
    };
    const Case cases[] = {{0, 1, 1}, {4, 5, 1}, {5, 0, 1}, {1, 0, -1}, {0, 5, -1}, {3, 3, 0}, {1, 3, 0}, {0, 3, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(DVIDSliceToolLogic::NotchStep(c.previous, c.current, 6), c.step) << c.previous << " -> " << c.current;
}

// Without DVID settings the tool is unavailable and a trigger release still stores the record,
// both flags and the cut plane; without a project it is available and does nothing.
TEST_F(DVIDSliceTool, WithoutDvidSettings)
{
    EXPECT_TRUE(logic->IsUnavailable());
    controller->position = {1.5f, 2.5f, 3.5f};
    EXPECT_TRUE(logic->OnButtonPress(controller, nullptr, kTrigger));
    EXPECT_TRUE(logic->IsTriggerHeld());
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, kTrigger));
    EXPECT_TRUE(Grabber().IsEnabled());
    EXPECT_TRUE(Grabber().IsFollowing());
    ASSERT_EQ(project->cutPlanes.size(), 1u);
    EXPECT_TRUE(Near(project->cutPlanes[0].first, {0, -1, 0, 1.4f}));
    EXPECT_FALSE(project->cutPlanes[0].second);
    EXPECT_FALSE(logic->OnButtonPress(controller, nullptr, 2));

    core->CloseProjects();
    EXPECT_FALSE(logic->IsUnavailable());
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, kTrigger));
    logic->Update(0.1f);
}

// A touch-pad hold longer than one second hides the slice with a pulse of 0.5; the release
// toggles following whatever the hold; a hold of a second or less hides nothing.
TEST_F(DVIDSliceTool, HoldHidesAndReleaseTogglesFollowing)
{
    logic->OnButtonRelease(controller, nullptr, kTrigger); // placed: enabled and following
    ASSERT_TRUE(Grabber().IsEnabled());
    controller->pulses.clear();

    EXPECT_TRUE(logic->OnButtonPress(controller, nullptr, kTouchpad));
    for (int i = 0; i < 4; ++i)
        logic->Update(0.25f); // exactly 1.0 s
    EXPECT_TRUE(Grabber().IsEnabled());
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, kTouchpad));
    EXPECT_FALSE(Grabber().IsFollowing());
    EXPECT_TRUE(controller->pulses.empty());

    logic->OnButtonPress(controller, nullptr, kTouchpad);
    for (int i = 0; i < 5; ++i)
        logic->Update(0.25f);
    EXPECT_FALSE(Grabber().IsEnabled());
    ASSERT_EQ(controller->pulses.size(), 1u);
    EXPECT_EQ(controller->pulses[0], glm::vec2(0.5f, 0.0f));
    EXPECT_EQ(logic->GetHoldTime(), 0.0f); // no longer counting once hidden
    logic->OnButtonRelease(controller, nullptr, kTouchpad);
    EXPECT_TRUE(Grabber().IsFollowing());
}

// The menu keeps each hand's size and distance, truncating the slider value.
TEST_F(DVIDSliceTool, MenuStoresTheHandsSettings)
{
    DVIDSliceToolMenuHandler* menu = tool->AddComponent<DVIDSliceToolMenuHandler>();
    SB::BasicEvents::GUIAction action;
    action.name = "slice_size";
    action.value = 317.9f;
    menu->OnEvent(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeR"), 317);
    action.name = "slice_dist";
    action.value = 12.6f;
    menu->OnEvent(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 12);
    action.value = std::numeric_limits<float>::infinity();
    menu->OnEvent(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 12);
    controller->SetIsRight(false);
    action.value = 40.0f;
    menu->OnEvent(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistL"), 40);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 12);
    action.name = "other";
    action.value = 99.0f;
    menu->OnEvent(action);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistL"), 40);
}

// Against the fake DVID server: the placed slice is fetched as placed; while not following, a
// hand motion of 3.4 project units along the normal steps it by 3, and the new slice is fetched.
TEST_F(DVIDSliceTool, PlacedAndSteppedSlicesAreFetched)
{
    TestUtil::TempDir dir;
    const std::filesystem::path log = dir / "requests.log";
    TestUtil::FakeServer server;
    ASSERT_TRUE(server.Start(DvidFixture::kScript, {log.string()}));
    Grabber().InjectDB(DvidFixture::Store(dir, server.Url(), "abc123", "grey image"));
    ASSERT_TRUE(Grabber().IsConfigured());
    EXPECT_FALSE(logic->IsUnavailable());
    auto update = [&] {
        logic->Update(0.016f);
        Grabber().Update(0.016f);
    };

    // Upright, the controller at project (60, 62, 30); the step crosses into the next layer of
    // 64-voxel blocks, which is fetched.
    ConfigManager::SetIntVariable("sliceSizeR", 16);
    controller->position = glm::vec3(1.0f, 2.0f, 3.0f) + 0.5f * glm::vec3(60.0f, 62.0f, 30.0f);
    logic->OnButtonPress(controller, nullptr, kTrigger);
    logic->OnButtonRelease(controller, nullptr, kTrigger);
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return Grabber().GetPlane().width == 16; }, update));
    // The pointer lies 0.05 ahead of the controller; the plane record itself comes from the
    // controller point: corner (60, 62, 30), centre 8 along -x and -z.
    EXPECT_TRUE(Near(Grabber().GetPlane().center, {52, 62, 22}));
    EXPECT_TRUE(Near(Grabber().GetPlane().normal, {0, 1, 0}));
    const size_t fetched = DvidFixture::LogLines(log).size();
    EXPECT_GT(fetched, 0u);

    // Let go of the slice and move the hand 1.7 scene units = 3.4 project units along +y.
    logic->OnButtonPress(controller, nullptr, kTouchpad);
    logic->OnButtonRelease(controller, nullptr, kTouchpad);
    ASSERT_FALSE(Grabber().IsFollowing());
    logic->Update(0.016f); // remembers where the pointer is
    controller->position.y += 1.7f;
    logic->Update(0.016f);
    ASSERT_TRUE(DvidFixture::WaitFor([&] { return Grabber().GetPlane().center[1] > 62.5f; },
                                     [&] { Grabber().Update(0.016f); }));
    EXPECT_TRUE(Near(Grabber().GetPlane().center, {52, 65, 22}));
    EXPECT_GT(DvidFixture::LogLines(log).size(), fetched);
}
