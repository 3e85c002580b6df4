// The ray caster tool on an open (empty) voxel project: the maximum distance held for 200
// frames from 0.1 reaches the cap 0.5 after 160 frames of 0.0025, the box-scale clamps, the
// thresholds stored sorted, the figure texts with "units" for a project without a unit, the
// reset values taken over by a saved site, the cast request on trigger release, the flip of
// the locked box, the menus' flag hand-off, and malformed mode arguments ignored.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "projects/raycaster/raycaster.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/radialmenucomponent.h"
#include "toolchain/components/raycastertoollogic.h"
#include "toolchain/tool.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class StillController final : public SB::VR::IController
{
public:
    StillController() : SB::VR::IController("still", 1) { SetIsRight(true); }
    const std::vector<glm::vec2>& GetAxes() override { return axes; }
    const std::vector<int>& GetButtons() override { return buttons; }
    void TriggerHapticPulse(float duration, int) override { pulses.push_back(duration); }
    glm::mat4 GetTransform() override { return rotation; }
    glm::vec3 GetPosition() override { return glm::vec3(0.0f, 0.0f, 1.2f); }

    std::vector<glm::vec2> axes = std::vector<glm::vec2>(5, glm::vec2(0.0f));
    std::vector<int> buttons = std::vector<int>(5, 0);
    std::vector<float> pulses;
    glm::mat4 rotation{1.0f};
};

SB::BasicEvents::GUIAction Action(const char* name, float value = 0.0f, float value2 = 0.0f)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    action.value = value;
    action.value2 = value2;
    return action;
}

class RayCasterTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        core->GetVRWorldTransform()->SetRotation(0.0f);
        core->GetVRWorldTransform()->SetTranslation(glm::vec3(0.0f));
        project = new VoxelProject(core.get(), false);
        project->Init();
        core->SetProject(project);
        tool = std::make_unique<Tool>(core.get(), "RayCasterTool");
        controller = std::make_shared<StillController>();
        tool->SetHand(true);
        tool->SetController(controller);
        logic = tool->AddComponent<RayCasterToolLogic>();
        menu = tool->AddComponent<RayCasterToolMenuHandler>();
    }
    void TearDown() override
    {
        tool.reset();
        core->CloseProjects();
        core.reset();
    }
    RayCaster& Caster() { return *project->GetRayCaster(); }

    std::unique_ptr<Core> core;
    VoxelProject* project = nullptr;
    std::unique_ptr<Tool> tool;
    std::shared_ptr<StillController> controller;
    RayCasterToolLogic* logic = nullptr;
    RayCasterToolMenuHandler* menu = nullptr;
};
} // namespace

TEST_F(RayCasterTool, MaximumDistanceStepsPerFrameUpToItsCap)
{
    EXPECT_EQ(logic->GetBoxExtent(), glm::vec3(0.1f));
    logic->StartIncreasing();
    for (int frame = 1; frame <= 200; ++frame)
    {
        logic->Update(0.5f); // the step is per frame, whatever the frame time
        const float y = logic->GetBoxExtent().y;
        if (frame == 80)
        {
            EXPECT_NEAR(y, 0.3f, 1e-4f);
        }
        if (frame == 158)
        {
            EXPECT_LT(y, 0.4975f);
        }
        if (frame >= 160)
        {
            EXPECT_NEAR(y, 0.5f, 1e-4f) << frame;
        }
        EXPECT_LE(y, 0.5f);
    }
    logic->StartDecreasing();
    for (int frame = 0; frame < 400; ++frame)
        logic->Update(0.016f);
    EXPECT_FLOAT_EQ(logic->GetBoxExtent().y, 0.0025f);
    logic->StopChanging();
    logic->Update(0.016f);
    EXPECT_FLOAT_EQ(logic->GetBoxExtent().y, 0.0025f);
    EXPECT_FLOAT_EQ(logic->GetBoxExtent().x, 0.1f);
}

// "boxScale" sets the x and z half-sizes within 0.0025..0.5 and leaves the maximum distance.
TEST_F(RayCasterTool, BoxScaleClamps)
{
    const std::pair<float, float> cases[] = {{0.001f, 0.0025f}, {0.9f, 0.5f}, {0.25f, 0.25f}, {-3.0f, 0.0025f}};
    for (const auto& [sent, kept] : cases)
    {
        menu->OnEvent(Action("boxScale", sent));
        EXPECT_FLOAT_EQ(logic->GetBoxExtent().x, kept) << sent;
        EXPECT_FLOAT_EQ(logic->GetBoxExtent().z, kept) << sent;
        EXPECT_FLOAT_EQ(logic->GetBoxExtent().y, 0.1f) << sent;
        EXPECT_FLOAT_EQ(logic->GetBoxScale(), kept);
    }
    menu->OnEvent(Action("boxScale", std::nanf("")));
    EXPECT_FLOAT_EQ(logic->GetBoxScale(), 0.0025f);
}

TEST_F(RayCasterTool, ThresholdsAreStoredSorted)
{
    menu->OnEvent(Action("ray_distance_thresholds", 0.7f, 0.2f));
    EXPECT_EQ(Caster().GetDistanceThresholds(), glm::vec2(0.2f, 0.7f));
    menu->OnEvent(Action("ray_distance_thresholds", 0.1f, 0.9f));
    EXPECT_EQ(Caster().GetDistanceThresholds(), glm::vec2(0.1f, 0.9f));
    // The other hand's menu (this tool is the right hand's) is told to refresh.
    EXPECT_EQ(Caster().GetFlags(), std::make_pair(false, true));
}

// Thickness = (t1 - t0) x box y; volume = box z x box x x thickness; "units" without a unit.
TEST(RayCasterToolTexts, FiguresAndUnits)
{
    const glm::vec2 t(0.2f, 0.7f);
    const glm::vec3 b(2.0f, 4.0f, 3.0f);
    EXPECT_EQ(RayCasterToolMenuHandler::ThicknessText(t, b, ""), "Thickness: 2.00 units");
    EXPECT_EQ(RayCasterToolMenuHandler::VolumeText(t, b, ""), "Volume: 12.00 cubic units");
    EXPECT_EQ(RayCasterToolMenuHandler::ThicknessText(t, b, "mm"), "Thickness: 2.00 mm");
    EXPECT_EQ(RayCasterToolMenuHandler::VolumeText(t, b, "mm"), "Volume: 12.00 cubic mm");
    // Face of half-size 0.25 on a stack whose largest side is 10: 4 x 0.0625 x 100 = 25.
    EXPECT_EQ(RayCasterToolMenuHandler::BoxScaleText(0.25f, 10.0f, ""), "25.00 units2");
    EXPECT_EQ(RayCasterToolMenuHandler::BoxScaleText(0.5f, 3.0f, "nm"), "9.00 nm2");
}

// A saved site makes the current extents the reset values; the reset pulses 2.0 and stops the
// distance change.
TEST_F(RayCasterTool, SavedSiteSetsTheResetExtents)
{
    logic->SetBoxExtent({0.2f, 0.3f, 0.2f});
    logic->ResetCaster(); // nothing saved yet: back to the first extents
    EXPECT_EQ(logic->GetBoxExtent(), glm::vec3(0.1f));
    ASSERT_EQ(controller->pulses.size(), 1u);
    EXPECT_EQ(controller->pulses[0], 2.0f);

    logic->SetBoxExtent({0.2f, 0.3f, 0.2f});
    logic->SaveSite(); // no cast requested: nothing saved
    EXPECT_EQ(logic->GetSavedExtent(), glm::vec3(0.1f));
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4)); // the cast request
    EXPECT_TRUE(Caster().IsSiteActive());
    logic->SaveSite(); // the cast has not come back: nothing saved yet
    EXPECT_EQ(logic->GetSavedExtent(), glm::vec3(0.1f));
    const std::vector<float> one(4, 1.0f);
    Caster().SetCastResults({one}, {one}, {one}); // what the octree's ray-cast pass hands back
    logic->SaveSite();
    EXPECT_EQ(logic->GetSavedExtent(), glm::vec3(0.2f, 0.3f, 0.2f));
    logic->SetBoxExtent({0.4f, 0.4f, 0.4f});
    logic->StartIncreasing();
    logic->ResetCaster();
    EXPECT_EQ(logic->GetBoxExtent(), glm::vec3(0.2f, 0.3f, 0.2f));
    logic->Update(0.016f);
    EXPECT_EQ(logic->GetBoxExtent(), glm::vec3(0.2f, 0.3f, 0.2f));
}

// "Save Active Site" after the caster's step dropped the held cast (an export was asked for, which
// clears the cast's box): no site and no labels are made, and the reset extents stay.
TEST_F(RayCasterTool, ASaveAfterTheCastWasDroppedStoresNothing)
{
    logic->SetBoxExtent({0.2f, 0.3f, 0.2f});
    ASSERT_TRUE(logic->OnButtonRelease(controller, nullptr, 4)); // the cast request
    const std::vector<float> one(4, 1.0f);
    Caster().SetCastResults({one}, {one}, {one});
    Caster().RequestExport();
    Caster().Update(0.016f);
    ASSERT_FALSE(Caster().HasCastResult());
    TestUtil::LogCapture log;
    logic->SaveSite();
    EXPECT_TRUE(Caster().GetSites().empty());
    EXPECT_TRUE(Caster().GetSiteInfoLabels().empty());
    EXPECT_FALSE(log.Contains("labels are not made")) << log.Text();
    EXPECT_TRUE(log.Contains("its cast was reset")) << log.Text();
    EXPECT_EQ(logic->GetSavedExtent(), glm::vec3(0.1f)) << "nothing saved: the reset values stay";
}

// A trigger release hands the box to the caster and asks both menus to refresh; other buttons
// and a tool without a controller do nothing.
TEST_F(RayCasterTool, TriggerReleaseRequestsACast)
{
    logic->Update(0.016f);
    const glm::mat4 box = logic->GetRayTransform();
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 3));
    EXPECT_FALSE(Caster().IsSiteActive());
    EXPECT_TRUE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_EQ(Caster().GetRayTransform(), box);
    EXPECT_EQ(Caster().GetFlags(), std::make_pair(true, true));
    tool->SetController(nullptr);
    Caster().SetSiteActive(false);
    EXPECT_FALSE(logic->OnButtonRelease(controller, nullptr, 4));
    EXPECT_FALSE(Caster().IsSiteActive());
}

// In mode 3 the box turns over exactly when the controller's -y axis has a positive component
// along column 1 of the project transform; unlocked it never does. The flip negates the pose's
// y and z columns.
TEST(RayCasterToolBox, CoronalFlip)
{
    const glm::mat4 I(1.0f);
    const glm::vec3 x(1, 0, 0), z(0, 0, 1);
    struct Case
    {
        const char* name;
        glm::mat4 W, G;
        bool flipped;
    };
    const Case cases[] = {
        {"upright", I, I, false},                                                        // -y . y = -1
        {"upside down", glm::rotate(I, glm::radians(180.0f), x), I, true},               // +1
        {"tilted past level", glm::rotate(I, glm::radians(100.0f), x), I, true},         // cos 80 > 0
        {"tilted short of level", glm::rotate(I, glm::radians(80.0f), x), I, false},     // cos 100 < 0
        {"project turned over", I, glm::rotate(I, glm::radians(180.0f), z), true},       // G1 = -y
    };
    for (const Case& c : cases)
    {
        bool flipped = !c.flipped;
        const glm::mat4 pose = RayCasterToolLogic::BoxPose(3, c.W, glm::vec3(0.0f), I, I, c.G, flipped);
        EXPECT_EQ(flipped, c.flipped) << c.name;
        EXPECT_FLOAT_EQ(pose[1][1], c.flipped ? -1.0f : 1.0f) << c.name;
        EXPECT_FLOAT_EQ(pose[2][2], c.flipped ? -1.0f : 1.0f) << c.name;
        bool unlockedFlip = true;
        RayCasterToolLogic::BoxPose(0, c.W, glm::vec3(0.0f), I, I, c.G, unlockedFlip);
        EXPECT_FALSE(unlockedFlip) << c.name;
    }
    // Axial: column 1 becomes (0, 0, 1), column 2 (0, -1, 0); the translation is N p.
    bool flipped = true;
    const glm::mat4 N = glm::translate(I, glm::vec3(5.0f, 6.0f, 7.0f));
    const glm::vec3 p(1.0f, 2.0f, 3.0f);
    const glm::mat4 axial = RayCasterToolLogic::BoxPose(1, glm::rotate(I, glm::radians(90.0f), x), p, N, I, I, flipped);
    EXPECT_EQ(glm::vec3(axial[3]), glm::vec3(6.0f, 8.0f, 10.0f));
    EXPECT_EQ(axial[3][3], 1.0f);
}

// Each hand's menu consumes its own element of the flag pair.
TEST_F(RayCasterTool, MenusConsumeTheirOwnFlag)
{
    Caster().SetFlags(true, true);
    menu->Update(0.016f); // the right hand's menu: element 0
    EXPECT_EQ(Caster().GetFlags(), std::make_pair(false, true));
    menu->Update(0.016f);
    EXPECT_EQ(Caster().GetFlags(), std::make_pair(false, true));
    tool->SetHand(false);
    menu->Update(0.016f);
    EXPECT_EQ(Caster().GetFlags(), std::make_pair(false, false));
}

// Mode arguments that are not whole numbers change nothing.
TEST_F(RayCasterTool, MalformedModeArgumentsAreIgnored)
{
    SB::BasicEvents::GUIAction action = Action("select_ray_lock_mode");
    action.argument = "2";
    menu->OnEvent(action);
    EXPECT_EQ(logic->GetLockMode(), 2);
    for (const char* bad : {"", "x", "3.5", "1e3", "99999999999", " 1"})
    {
        action.argument = bad;
        menu->OnEvent(action);
        EXPECT_EQ(logic->GetLockMode(), 2) << bad;
    }
    action.name = "select_ray_map_mode";
    action.argument = "1";
    menu->OnEvent(action);
    EXPECT_EQ(Caster().GetColorMapMode(), 1);
    action.argument = "one";
    menu->OnEvent(action);
    EXPECT_EQ(Caster().GetColorMapMode(), 1);
}
