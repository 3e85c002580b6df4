// The ray caster tool in the right hand of the scripted headset on a converted project: a saved
// site is labelled in the scene with its thickness and basis weight, and "deleteSavedSites"
// takes the sites and their labels away; a save while the site's voxels are still being counted
// waits for the count and keeps the box the site was measured in.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/poolblocker.h"
#include "common/toolrig.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/raycaster/raycaster.h"
#include "sbframework/sbbasicevents.h"
#include "toolchain/components/raycastertoollogic.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class RayCasterToolGL : public TestUtil::ToolRig
{
};
} // namespace

TEST_F(RayCasterToolGL, SavedSitesAreLabelledAndDeletedWithTheirLabels)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    OpenAndEquip("RayCasterTool");
    if (HasFatalFailure())
        return;
    auto* logic = tool->GetComponent<RayCasterToolLogic>();
    auto* menu = tool->GetComponent<RayCasterToolMenuHandler>();
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(menu, nullptr);
    RayCaster* caster = project->GetRayCaster();
    ASSERT_NE(caster, nullptr);

    for (int site = 1; site <= 2; ++site)
    {
        SCOPED_TRACE(site);
        Frame();
        EXPECT_TRUE(logic->OnButtonRelease(Controller(kRight), Controller(kLeft), kTrigger)); // the cast request
        ASSERT_TRUE(caster->IsSiteActive());
        const glm::mat4 box = caster->GetRayTransform();
        // Before the cast's result has come back nothing is saved; then the site is.
        logic->SaveSite();
        ASSERT_EQ(caster->GetSites().size(), size_t(site - 1)) << "saved with an earlier cast's figures";
        const std::vector<float> one(4, 1.0f);
        caster->SetCastResults({one}, {one}, {one}); // what the octree's ray-cast pass hands back
        logic->SaveSite(); // the result is analysed first: the save waits for the voxel count
        caster->WaitForAnalysis();
        logic->SaveSite();
        ASSERT_EQ(caster->GetSites().size(), size_t(site));
        ASSERT_EQ(caster->GetSiteInfoLabels().size(), size_t(site));
        const RayCaster::Label& label = caster->GetSiteInfoLabels().back();
        EXPECT_NE(label.texture, nullptr);
        EXPECT_GT(label.pixelSize.x, 0);
        EXPECT_EQ(label.boxTransform, box) << "by the box the site was measured in";
    }
    // The caster's update draws one label per saved site.
    GeometryRenderer* geometry = core->GetGeometryRenderer();
    geometry->Clear(false);
    caster->Update(0.0f);
    size_t drawn = 0;
    const std::shared_ptr<SB::Texture> first = caster->GetSiteInfoLabels().front().texture;
    EXPECT_EQ(caster->GetSiteInfoLabels().back().texture, first) << "the same figures: one cached label";
    for (const GeometryRenderer::TexturedEntry& entry : geometry->GetBillboards())
        drawn += entry.texture == first;
    EXPECT_EQ(drawn, 2u);

    SB::BasicEvents::GUIAction erase;
    erase.name = "deleteSavedSites";
    menu->OnEvent(erase);
    EXPECT_TRUE(caster->GetSites().empty());
    EXPECT_TRUE(caster->GetSiteInfoLabels().empty());
    geometry->Clear(false);
    caster->Update(0.0f);
    EXPECT_TRUE(geometry->GetBillboards().empty());
}

// "Save Active Site" while the site's voxels are counted (the count held queued behind a busy
// pool) stores nothing: the site stays active, its box and its result stay shown, and the tool
// does not move the box. The save after the count stores the site in the measured box.
TEST_F(RayCasterToolGL, ASaveDuringTheCountWaitsAndKeepsTheBox)
{
    UseTextEngine();
    if (HasFatalFailure())
        return;
    OpenAndEquip("RayCasterTool");
    if (HasFatalFailure())
        return;
    auto* logic = tool->GetComponent<RayCasterToolLogic>();
    ASSERT_NE(logic, nullptr);
    RayCaster* caster = project->GetRayCaster();
    ASSERT_NE(caster, nullptr);
    Frame();
    ASSERT_TRUE(logic->OnButtonRelease(Controller(kRight), Controller(kLeft), kTrigger)); // the cast request
    const glm::mat4 box = caster->GetRayTransform();
    ASSERT_NE(box, glm::mat4(0.0f));
    const glm::vec3 resetExtent = logic->GetSavedExtent();
    logic->SetBoxExtent(glm::vec3(0.2f));
    {
        TestUtil::PoolBlocker blocker;
        // The octree pass's tables: every one of 4 x 4 rays sees the sample from sample 8 to 23.
        std::vector<std::vector<float>> sums(16, std::vector<float>(32, 0.0f)), weights(16, std::vector<float>(32, 1.0f));
        for (std::vector<float>& ray : sums)
            for (int s = 8; s <= 23; ++s)
                ray[size_t(s)] = 100.0f;
        caster->SetCastResults(sums, sums, weights);
        caster->DetectSurfaces();
        ASSERT_TRUE(caster->IsAnalysing());
        const std::vector<glm::vec4> profile = caster->GetProfileTexture();
        ASSERT_TRUE(std::any_of(profile.begin(), profile.end(), [](const glm::vec4& v) { return v.x > 0.0f; }));

        TestUtil::LogCapture log;
        logic->SaveSite();
        EXPECT_TRUE(log.Contains("still being counted")) << log.Text();
        EXPECT_TRUE(caster->GetSites().empty());
        EXPECT_TRUE(caster->GetSiteInfoLabels().empty());
        EXPECT_TRUE(caster->IsSiteActive());
        EXPECT_TRUE(caster->HasCastResult());
        EXPECT_EQ(caster->GetRayTransform(), box);
        EXPECT_TRUE(caster->GetProfileTexture() == profile) << "the menu's plot keeps the profile";
        EXPECT_EQ(logic->GetSavedExtent(), resetExtent) << "nothing saved: the reset values stay";
        Place(kRight, glm::vec3(0.1f, 0.05f, 0.0f)); // the hand moves on: the held cast stays
        Frame();
        EXPECT_EQ(logic->GetRayTransform(), box);
        EXPECT_EQ(caster->GetRayTransform(), box);
        // The caster's update draws the held cast.
        GeometryRenderer* geometry = core->GetGeometryRenderer();
        geometry->Clear(false);
        caster->Update(0.0f);
        EXPECT_FALSE(geometry->GetVertices().empty());
        EXPECT_TRUE(caster->IsAnalysing());
    }
    logic->SaveSite();
    EXPECT_FALSE(caster->IsAnalysing());
    ASSERT_EQ(caster->GetSites().size(), 1u);
    const RayCaster::Site& site = caster->GetSites().begin()->second;
    EXPECT_EQ(site.boxTransform, box) << "the box the site was measured in";
    ASSERT_EQ(caster->GetSiteInfoLabels().size(), 1u);
    EXPECT_EQ(caster->GetSiteInfoLabels().back().boxTransform, box);
    EXPECT_FALSE(caster->IsSiteActive());
    EXPECT_FALSE(caster->HasCastResult());
    EXPECT_EQ(logic->GetSavedExtent(), glm::vec3(0.2f));
}
